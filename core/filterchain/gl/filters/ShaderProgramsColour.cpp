// The colour programs: colouring of a 16-bit signal through a colour table, the colour-space and
// numeric conversions, black and white, the byte swap, and the overlay blend.
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/gl/filters/detail/ShaderTextParts.h"

// Full-range YCbCr to RGB, unclamped: Y + 1.402 Cr', Y - 0.34414 Cb' - 0.71414 Cr', Y + 1.772 Cb'
// with the chroma centred on 0.5.
#define CALVORA_JFIF_TO_RGB                                                                                \
    "vec3 jfifToRgb(vec3 c) {\n"                                                                           \
    "    float cb = c.y - 0.5;\n"                                                                          \
    "    float cr = c.z - 0.5;\n"                                                                          \
    "    return vec3(c.x + 1.402 * cr, c.x - 0.34414 * cb - 0.71414 * cr, c.x + 1.772 * cb);\n"           \
    "}\n"
// BT.601 studio-range YCbCr to RGB, unclamped: the luma from 16/255 scaled by 1.164, the chroma
// centred on 0.5.
#define CALVORA_601_TO_RGB                                                                                 \
    "vec3 studioToRgb(vec3 c) {\n"                                                                         \
    "    float y = (c.x - 0.0625) * 1.164;\n"                                                              \
    "    float cb = c.y - 0.5;\n"                                                                          \
    "    float cr = c.z - 0.5;\n"                                                                          \
    "    return vec3(y + 1.596 * cr, y - 0.391 * cb - 0.813 * cr, y + 2.018 * cb);\n"                      \
    "}\n"
// RGB to full-range YCbCr in the fixed-point weights over 65536 of the bytes scaled by 256,
// (77 R + 150 G + 29 B + 16) / 65536 and the chroma rows around 0.5, unclamped. The weights
// are applied to the 0 … 1 channels over 256, which is the same sum, and the offsets are
// written as their quotients (16 / 65536, 32896 / 65536), so that no term leaves medium
// precision's range.
#define CALVORA_RGB_TO_JFIF                                                                                \
    "vec3 rgbToJfif(vec3 c) {\n"                                                                           \
    "    return vec3(dot(vec3(77.0, 150.0, 29.0), c) / 256.0 + 0.000244140625,\n"                      \
    "                dot(vec3(-43.0, -85.0, 128.0), c) / 256.0 + 0.501953125,\n"                 \
    "                dot(vec3(128.0, -107.0, -21.0), c) / 256.0 + 0.501953125);\n"               \
    "}\n"
// RGB (0 … 1) to full-range YCbCr with the luma weights 0.299, 0.587, 0.114, clamped.
#define CALVORA_RGB_TO_JFIF_CLAMPED                                                                        \
    "vec3 rgbToJfifClamped(vec3 c) {\n"                                                                    \
    "    return clamp(vec3(dot(vec3(0.299, 0.587, 0.114), c),\n"                                          \
    "                      dot(vec3(-0.1687, -0.3313, 0.5), c) + 0.5,\n"                                  \
    "                      dot(vec3(0.5, -0.4187, -0.0813), c) + 0.5), 0.0, 1.0);\n"                      \
    "}\n"
// Full-range YCbCr to HSV (all three in 0 … 1) through the RGB held to 0 … 1, and HSV to
// full-range YCbCr. A YCbCr triple outside the RGB cube would otherwise give a saturation above 1
// and the hue of a colour no display shows: its HSV would not come back to the colour shown.
#define CALVORA_JFIF_TO_HSV                                                                                \
    CALVORA_JFIF_TO_RGB                                                                                    \
    "vec3 jfifToHsv(vec3 c) {\n"                                                                           \
    "    vec3 rgb = clamp(jfifToRgb(c), 0.0, 1.0);\n"                                                      \
    "    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);\n"                                               \
    "    vec4 p = rgb.z <= rgb.y ? vec4(rgb.y, rgb.z, K.x, K.y) : vec4(rgb.z, rgb.y, K.w, K.z);\n"         \
    "    vec4 q = p.x <= rgb.x ? vec4(rgb.x, p.y, p.z, p.x) : vec4(p.x, p.y, p.w, rgb.x);\n"               \
    "    float d = q.x - min(q.w, q.y);\n"                                                                 \
    "    float e = 1.0e-10;\n"                                                                             \
    "    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);\n"                      \
    "}\n"
#define CALVORA_HSV_TO_JFIF                                                                                \
    CALVORA_RGB_TO_JFIF_CLAMPED                                                                            \
    "vec3 hsvToJfif(vec3 c) {\n"                                                                           \
    "    vec3 P = abs(fract(vec3(c.x) + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);\n"                  \
    "    return rgbToJfifClamped(c.z * mix(vec3(1.0), clamp(P - 1.0, 0.0, 1.0), c.y));\n"                 \
    "}\n"
// Bilinear interpolation of an unsigned-integer texture at pixel centres: p = uv × size − 0.5
// (size = textureWidth, textureHeight), weighted by p's fraction between the pixel whose centre
// lies at (floor(p) + 0.5) × (texelW, texelH) and its neighbours one step (texelW, texelH) on,
// each held to the edge.
#define CALVORA_BILINEAR_FETCH                                                                             \
    "uniform highp float texelW;\n"                                                                        \
    "uniform highp float texelH;\n"                                                                        \
    "uniform highp float textureWidth;\n"                                                                  \
    "uniform highp float textureHeight;\n"                                                                 \
    "float texelAt(highp usampler2D image, vec2 uv, vec2 size) {\n"                                        \
    "    ivec2 i = clamp(ivec2(floor(uv * size)), ivec2(0), ivec2(size) - 1);\n"                           \
    "    return float(texelFetch(image, i, 0).x);\n"                                                       \
    "}\n"                                                                                                  \
    "float bilinearFetch(highp usampler2D image, vec2 uv) {\n"                                             \
    "    vec2 size = vec2(textureWidth, textureHeight);\n"                                                 \
    "    vec2 p = uv * size - 0.5;\n"                                                                      \
    "    vec2 base = floor(p);\n"                                                                          \
    "    vec2 f = p - base;\n"                                                                             \
    "    vec2 at = (base + 0.5) * vec2(texelW, texelH);\n"                                                 \
    "    float tl = texelAt(image, at, size);\n"                                                           \
    "    float tr = texelAt(image, at + vec2(texelW, 0.0), size);\n"                                       \
    "    float bl = texelAt(image, at + vec2(0.0, texelH), size);\n"                                       \
    "    float br = texelAt(image, at + vec2(texelW, texelH), size);\n"                                    \
    "    return mix(mix(tl, tr, f.x), mix(bl, br, f.x), f.y);\n"                                           \
    "}\n"
// The colouring of a signal through the table texture, read with texelFetch at the integer
// column and row.
#define CALVORA_IR_HEAD                                                                                    \
    CALVORA_ES3_RGB_HEAD                                                                                   \
    "uniform highp usampler2D s_inputImage;\n"                                                             \
    "uniform highp sampler2D s_LUT;\n"                                                                     \
    "uniform int width;\n"                                                                                 \
    "vec3 colourOf(int index) {\n"                                                                         \
    "    return texelFetch(s_LUT, ivec2(index % width, index / width), 0).xyz;\n"                          \
    "}\n"
#define CALVORA_IR_PLAIN_SIGNAL "    int signal = int(texture(s_inputImage, v_texCoord).x);\n"
#define CALVORA_IR_BILINEAR_SIGNAL                                                                         \
    "    int signal = int(clamp(floor(bilinearFetch(s_inputImage, v_texCoord) + 0.5), 0.0, 65535.0));\n"

namespace quarn::filterChain {

char const* const fIRColorizationShader = CALVORA_IR_HEAD
    "uniform int uLUTShift;\n"
    "void main() {\n" CALVORA_IR_PLAIN_SIGNAL
    "    outColor = colourOf(signal >> uLUTShift);\n"
    "}\n";
char const* const fIRColorizationBilinearShader = CALVORA_IR_HEAD CALVORA_BILINEAR_FETCH
    "uniform int uLUTShift;\n"
    "void main() {\n" CALVORA_IR_BILINEAR_SIGNAL
    "    outColor = colourOf(signal >> uLUTShift);\n"
    "}\n";
char const* const fIRColorizationNoShiftShader = CALVORA_IR_HEAD
    "void main() {\n" CALVORA_IR_PLAIN_SIGNAL
    "    outColor = colourOf(signal);\n"
    "}\n";
char const* const fIRColorizationBilinearNoShiftShader = CALVORA_IR_HEAD CALVORA_BILINEAR_FETCH
    "void main() {\n" CALVORA_IR_BILINEAR_SIGNAL
    "    outColor = colourOf(signal);\n"
    "}\n";

// One conversion body in both dialects. The conversions compute in medium precision (ES 1.00
// with medium-precision intermediates), their plain sampler2D medium by the default the ES 3.00
// head sets; the HSV forms in high precision on ES 3. Every target of these programs is an 8-bit
// normalised image, whose store holds each channel to 0 … 1: the YCbCr-to-RGB programs leave
// that clamp to the store rather than compute it again (a clamp in medium precision is by far
// the dearest step of such a program on a software renderer).
#define CALVORA_CONVERSION_WITH(es3Head, es2Head, name, functions, expression)                             \
    char const* const name = es3Head CALVORA_NORMALISED_INPUT functions                                    \
        "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = " expression "; }\n";             \
    char const* const name##_ES2 = es2Head CALVORA_NORMALISED_INPUT functions                              \
        "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = " expression "; }\n";
#define CALVORA_ES3_MEDIUM_HEAD                                                                            \
    "#version 300 es\n"                                                                                    \
    "precision mediump float;\n"                                                                           \
    "precision mediump int;\n"                                                                             \
    "precision mediump sampler2D;\n"                                                                       \
    "#define TEX texture\n"                                                                                \
    "#define SAMPLER_PRECISION\n"                                                                          \
    "in vec2 v_texCoord;\n"
#define CALVORA_ES2_MEDIUM_HEAD                                                                            \
    "precision mediump float;\n"                                                                           \
    "#define TEX texture2D\n"                                                                              \
    "#define SAMPLER_PRECISION\n"                                                                          \
    "varying vec2 v_texCoord;\n"
#define CALVORA_ES3_MEDIUM_FRAGMENT_HEAD CALVORA_ES3_MEDIUM_HEAD "layout(location = 0) out vec4 outColor;\n"
#define CALVORA_ES3_MEDIUM_RGB_HEAD CALVORA_ES3_MEDIUM_HEAD "layout(location = 0) out vec3 outColor;\n"
#define CALVORA_ES2_MEDIUM_FRAGMENT_HEAD CALVORA_ES2_MEDIUM_HEAD "#define outColor gl_FragColor\n"
#define CALVORA_ES2_MEDIUM_RGB_HEAD CALVORA_ES2_MEDIUM_HEAD "#define outColor gl_FragColor.rgb\n"
#define CALVORA_CONVERSION(name, functions, expression)                                                    \
    CALVORA_CONVERSION_WITH(CALVORA_ES3_MEDIUM_FRAGMENT_HEAD, CALVORA_ES2_MEDIUM_FRAGMENT_HEAD, name, functions, \
                            expression)
#define CALVORA_RGB_CONVERSION(name, functions, expression)                                                \
    CALVORA_CONVERSION_WITH(CALVORA_ES3_MEDIUM_RGB_HEAD, CALVORA_ES2_MEDIUM_RGB_HEAD, name, functions, expression)

CALVORA_CONVERSION(fYCbCrJFIFToBGRAFragment, CALVORA_JFIF_TO_RGB, "vec4(jfifToRgb(c.xyz).zyx, 1.0)")
CALVORA_CONVERSION(fYCbCr601ToBGRAFragment, CALVORA_601_TO_RGB, "vec4(studioToRgb(c.xyz).zyx, 1.0)")
CALVORA_CONVERSION(fRGBToBGRAFragment, "", "vec4(c.zyx, 1.0)")
CALVORA_CONVERSION(fRGBToRGBAFragment, "", "vec4(c.xyz, 1.0)")
CALVORA_RGB_CONVERSION(fYCbCrJFIFToRGBFragment, CALVORA_JFIF_TO_RGB, "jfifToRgb(c.xyz)")
CALVORA_RGB_CONVERSION(fYCbCr601ToRGBFragment, CALVORA_601_TO_RGB, "studioToRgb(c.xyz)")
CALVORA_RGB_CONVERSION(fYCbCrJFIFToBGRFragment, CALVORA_JFIF_TO_RGB, "jfifToRgb(c.xyz).zyx")
CALVORA_RGB_CONVERSION(fYCbCr601ToBGRFragment, CALVORA_601_TO_RGB, "studioToRgb(c.xyz).zyx")
CALVORA_CONVERSION(fYCbCrJFIFToRGBAFragment, CALVORA_JFIF_TO_RGB, "vec4(jfifToRgb(c.xyz), 1.0)")
CALVORA_CONVERSION(fYCbCr601ToRGBAFragment, CALVORA_601_TO_RGB, "vec4(studioToRgb(c.xyz), 1.0)")
char const* const fYCbCrJFIFToHSVFragment = CALVORA_ES3_RGB_HEAD CALVORA_NORMALISED_INPUT CALVORA_JFIF_TO_HSV
    "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = jfifToHsv(c.xyz); }\n";
char const* const fYCbCrJFIFToHSVFragment_ES2 = CALVORA_ES2_MEDIUM_RGB_HEAD CALVORA_NORMALISED_INPUT
    CALVORA_JFIF_TO_HSV "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = jfifToHsv(c.xyz); }\n";
// On ES 3 the HSV bytes go to RGB bytes as the CPU conversion's OpenCV form computes them
// (full range over 255 hue steps: h = 6 H / 255, its sector, v = V / 255, s = S / 255 and the
// bytes trunc(255 x) of v, v (1 - s) and v times the factors 1 - s f and 1 - s (1 - f), which
// the filter uploads), then to YCbCr. ES 2 computes the RGB from H, S and V directly.
char const* const fHSVToYCbCrJFIFFragment = CALVORA_ES3_RGB_HEAD CALVORA_NORMALISED_INPUT CALVORA_BYTES
    CALVORA_RGB_TO_JFIF_CLAMPED
    "uniform highp sampler2D s_hsvFactors;\n"
    "vec3 hsvToRgbBytes(vec3 c) {\n"
    "    ivec3 b = ivec3(bytesOf(c));\n"
    "    float sector = floor(float(b.x) * (6.0 / 255.0));\n"
    "    float s = float(b.y) * (1.0 / 255.0);\n"
    "    float v = float(b.z) * (1.0 / 255.0);\n"
    "    float p = v * (1.0 - s);\n"
    "    float q = v * texelFetch(s_hsvFactors, ivec2(b.x, b.y), 0).x;\n"
    "    float t = v * texelFetch(s_hsvFactors, ivec2(256 + b.x, b.y), 0).x;\n"
    "    int k = int(sector) % 6;\n"
    "    vec3 rgb = k == 0 ? vec3(v, t, p) : k == 1 ? vec3(q, v, p) : k == 2 ? vec3(p, v, t)\n"
    "             : k == 3 ? vec3(p, q, v) : k == 4 ? vec3(t, p, v) : vec3(v, p, q);\n"
    "    return trunc(rgb * 255.0);\n"
    "}\n"
    "void main() {\n"
    "    vec4 c = TEX(s_inputImage, v_texCoord);\n"
    "    outColor = rgbToJfifClamped(hsvToRgbBytes(c.xyz) / 255.0);\n"
    "}\n";
char const* const fHSVToYCbCrJFIFFragment_ES2 = CALVORA_ES2_MEDIUM_RGB_HEAD CALVORA_NORMALISED_INPUT
    CALVORA_HSV_TO_JFIF "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = hsvToJfif(c.xyz); }\n";
CALVORA_RGB_CONVERSION(fRGBToYCbCrJFIFFragment, CALVORA_RGB_TO_JFIF, "rgbToJfif(c.xyz)")
CALVORA_RGB_CONVERSION(fSimpleFragment_BW, "", "vec3(c.x, 0.5, 0.5)")

// The numeric conversions and the byte swap write the first component only: their one-channel
// targets keep no other.
char const* const fConvert16uC1To32fC1Fragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "uniform highp usampler2D s_inputImage;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() { outColor.x = float(texture(s_inputImage, v_texCoord).x); }\n";

char const* const fConvertCounts16uC1To32fC1Fragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "uniform highp usampler2D s_inputImage;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out vec4 outPixel;\n"
    "void main() { outPixel.x = float(texture(s_inputImage, v_texCoord).x); }\n";

// Rounded to the nearest integer, halves to even, saturated; NaN gives 0. Only the first
// component is written: the u16c1 target keeps no other.
char const* const fConvert32fC1To16uC1Fragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out uvec4 outPixel;\n"
    "void main() {\n"
    "    float v = texture(s_inputImage, v_texCoord).x;\n"
    "    v = isnan(v) ? 0.0 : clamp(v, 0.0, 65535.0);\n"
    "    outPixel.x = uint(roundEven(v));\n"
    "}\n";

// Medium-precision unsigned integers hold 0 … 65535.
char const* const fEndianSwapFragment =
    "#version 300 es\n"
    "precision mediump float;\n"
    "precision mediump int;\n"
    "uniform mediump usampler2D s_inputImage;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out uvec4 outColor;\n"
    "void main() {\n"
    "    uint w = texture(s_inputImage, v_texCoord).x;\n"
    "    outColor.x = ((w & 0xFFu) << 8) | ((w & 0xFF00u) >> 8);\n"
    "}\n";


// The overlay blend: each of the four components becomes mix(image, overlay, overlay.a), so an
// overlay alpha of 0 leaves the image and 1 replaces it; a three-channel target keeps the first
// three. The overlay's colour is drawn red first for a ycbcrJfif image, so with jfifImage 1 it
// is taken to full-range YCbCr before the mix (mixed as drawn, white would come out magenta).
// Medium precision on ES 3.00; high-precision locals on ES 1.00 where the device has them.
#define CALVORA_OVERLAY_BLEND                                                                              \
    "uniform SAMPLER_PRECISION sampler2D s_inputImage1;\n"                                                 \
    "uniform SAMPLER_PRECISION sampler2D s_inputImage2;\n"                                                 \
    "uniform float jfifImage;\n"                                                                           \
    CALVORA_RGB_TO_JFIF_CLAMPED                                                                            \
    "void main() {\n"                                                                                      \
    "    vec4 image = TEX(s_inputImage1, v_texCoord);\n"                                                   \
    "    vec4 overlay = TEX(s_inputImage2, v_texCoord);\n"                                                 \
    "    if (jfifImage > 0.5) overlay.rgb = rgbToJfifClamped(overlay.rgb);\n"                              \
    "    outColor = mix(image, overlay, overlay.a);\n"                                                     \
    "}\n"
char const* const gl_alpha_blend_shader_es3 = CALVORA_ES3_MEDIUM_FRAGMENT_HEAD CALVORA_OVERLAY_BLEND;
char const* const gl_alpha_blend_shader_es2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_OVERLAY_BLEND;

}  // namespace quarn::filterChain

#undef CALVORA_OVERLAY_BLEND
#undef CALVORA_CONVERSION
#undef CALVORA_ES3_MEDIUM_HEAD
#undef CALVORA_ES2_MEDIUM_HEAD
#undef CALVORA_ES3_MEDIUM_FRAGMENT_HEAD
#undef CALVORA_ES3_MEDIUM_RGB_HEAD
#undef CALVORA_ES2_MEDIUM_FRAGMENT_HEAD
#undef CALVORA_ES2_MEDIUM_RGB_HEAD
#undef CALVORA_RGB_TO_JFIF_CLAMPED
#undef CALVORA_RGB_CONVERSION
#undef CALVORA_CONVERSION_WITH
#undef CALVORA_IR_BILINEAR_SIGNAL
#undef CALVORA_IR_PLAIN_SIGNAL
#undef CALVORA_IR_HEAD
#undef CALVORA_BILINEAR_FETCH
#undef CALVORA_HSV_TO_JFIF
#undef CALVORA_JFIF_TO_HSV
#undef CALVORA_RGB_TO_JFIF
#undef CALVORA_601_TO_RGB
#undef CALVORA_JFIF_TO_RGB
