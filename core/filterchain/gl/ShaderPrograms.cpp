/*
 * Holds the GLSL texts of the filter programs as string constants and finds them by name. The
 * vertex texts pass position and texture coordinate through, and the fragment texts sample
 * s_inputImage at v_texCoord to copy it, convert its colours or number format, swap its bytes, or
 * colour a signal through a table texture. Macros join the shared functions into each text at
 * compile time, so the file makes no GL calls and keeps no changing state. A vertex and a fragment
 * text of the same dialect go together into Shader::createFromString, since GLSL ES does not link
 * the two versions with each other.
 */
#include "core/filterchain/gl/ShaderPrograms.h"

#include <cstring>

// Shared pieces of the texts, joined at compile time. The two dialect headers define TEX,
// VARYING and the output so that one body serves both.
#define CALVORA_ES3_FRAGMENT_HEAD                                                                          \
    "#version 300 es\n"                                                                                    \
    "precision highp float;\n"                                                                             \
    "precision highp int;\n"                                                                               \
    "#define TEX texture\n"                                                                                \
    "#define SAMPLER_PRECISION highp\n"                                                                    \
    "in vec2 v_texCoord;\n"                                                                                \
    "layout(location = 0) out vec4 outColor;\n"
// Without a #version line a text is GLSL ES 1.00, where highp is optional in fragment shaders,
// hence the test. That dialect has no declared outputs, so outColor becomes gl_FragColor and the
// shared bodies can assign to it unchanged. SAMPLER_PRECISION expands to nothing here and leaves
// the sampler at the language's default precision.
#define CALVORA_ES2_FRAGMENT_HEAD                                                                          \
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"                                                                  \
    "precision highp float;\n"                                                                             \
    "#else\n"                                                                                              \
    "precision mediump float;\n"                                                                           \
    "#endif\n"                                                                                             \
    "#define TEX texture2D\n"                                                                              \
    "#define SAMPLER_PRECISION\n"                                                                          \
    "#define outColor gl_FragColor\n"                                                                      \
    "varying vec2 v_texCoord;\n"
// An 8-bit normalised channel with byte k is sampled as k / 255, and bytesOf turns it back into k,
// so the integer steps below start from whole bytes. In studioToRgb black (16, 128, 128) gives red
// floor((4768 + 52352 - 56937) / 256) = floor(183 / 256) = 0, and white (235, 128, 128) gives
// floor(65445 / 256) = 255.
#define CALVORA_NORMALISED_INPUT "uniform SAMPLER_PRECISION sampler2D s_inputImage;\n"
// A normalised channel as its byte value.
#define CALVORA_BYTES                                                                                      \
    "vec3 bytesOf(vec3 c) { return floor(c * 255.0 + 0.5); }\n"
// Full-range YCbCr to RGB in the integer steps of the CPU conversion (floor of exact quotients
// of integers, as an arithmetic shift does), clamped and normalised.
#define CALVORA_JFIF_TO_RGB                                                                                \
    CALVORA_BYTES                                                                                          \
    "vec3 jfifToRgb(vec3 c) {\n"                                                                           \
    "    vec3 b = bytesOf(c);\n"                                                                           \
    "    float y = b.x; float cb = b.y - 128.0; float cr = b.z - 128.0;\n"                                 \
    "    float r = y + cr + floor(cr / 4.0) + floor(cr / 8.0) + floor(cr / 32.0);\n"                       \
    "    float g = y - floor((23.0 * cr + 11.0 * cb) / 32.0);\n"                                           \
    "    float bl = y + floor(113.0 * cb / 64.0);\n"                                                       \
    "    return clamp(vec3(r, g, bl), 0.0, 255.0) / 255.0;\n"                                              \
    "}\n"
// BT.601 studio-range YCbCr to RGB, the CPU conversion's integer steps.
#define CALVORA_601_TO_RGB                                                                                 \
    CALVORA_BYTES                                                                                          \
    "vec3 studioToRgb(vec3 c) {\n"                                                                         \
    "    vec3 b = bytesOf(c);\n"                                                                           \
    "    float r = floor((298.0 * b.x + 409.0 * b.z - 56937.0) / 256.0);\n"                                \
    "    float g = floor((298.0 * b.x - 100.0 * b.y - 208.0 * b.z + 34813.0) / 256.0);\n"                  \
    "    float bl = floor((298.0 * b.x + 517.0 * b.y - 70766.0) / 256.0);\n"                               \
    "    return clamp(vec3(r, g, bl), 0.0, 255.0) / 255.0;\n"                                              \
    "}\n"
// RGB to full-range YCbCr, the CPU conversion's integer steps (results lie in 0 … 255).
#define CALVORA_RGB_TO_JFIF                                                                                \
    CALVORA_BYTES                                                                                          \
    "vec3 rgbToJfif(vec3 c) {\n"                                                                           \
    "    vec3 b = bytesOf(c);\n"                                                                           \
    "    float y = floor((76.0 * b.x + 150.0 * b.y + 29.0 * b.z + 128.0) / 256.0);\n"                      \
    "    float cb = 128.0 + floor((-43.0 * b.x - 84.0 * b.y + 127.0 * b.z + 128.0) / 256.0);\n"            \
    "    float cr = 128.0 + floor((127.0 * b.x - 106.0 * b.y - 21.0 * b.z + 128.0) / 256.0);\n"            \
    "    return clamp(vec3(y, cb, cr), 0.0, 255.0) / 255.0;\n"                                             \
    "}\n"
// Full-range YCbCr to HSV (all three in 0 … 1) and back. To HSV goes through the clamped RGB of
// the CPU conversion's integer steps (jfifToRgb), as the CPU conversion goes through its RGB
// bytes: an out-of-gamut colour takes the hue and saturation of the colour it is shown as.
#define CALVORA_JFIF_TO_HSV                                                                                \
    CALVORA_JFIF_TO_RGB                                                                                    \
    "vec3 jfifToHsv(vec3 c) {\n"                                                                           \
    "    vec3 rgb = jfifToRgb(c);\n"                                                                       \
    "    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);\n"                                               \
    "    vec4 p = rgb.z <= rgb.y ? vec4(rgb.y, rgb.z, K.x, K.y) : vec4(rgb.z, rgb.y, K.w, K.z);\n"         \
    "    vec4 q = p.x <= rgb.x ? vec4(rgb.x, p.y, p.z, p.x) : vec4(p.x, p.y, p.w, rgb.x);\n"               \
    "    float d = q.x - min(q.w, q.y);\n"                                                                 \
    "    float e = 1.0e-10;\n"                                                                             \
    "    return clamp(vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x), 0.0, 1.0);\n"      \
    "}\n"
// Works in fractions, not in the integer steps of the other conversions, and so needs no bytesOf.
// P holds the distance of the hue from each primary on a circle of 6: hue 0 gives P = (3, 1, 1),
// which clamps to pure red (1, 0, 0), and hue 1/3 gives green. Saturation then mixes from white to
// that colour, and value scales it. Full green becomes y = 0.587, cb = 0.5 - 0.3313 = 0.1687 and
// cr = 0.5 - 0.4187 = 0.0813; any grey keeps both chroma values at 0.5.
#define CALVORA_HSV_TO_JFIF                                                                                \
    "vec3 hsvToJfif(vec3 c) {\n"                                                                           \
    "    vec3 P = abs(fract(vec3(c.x) + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);\n"                  \
    "    vec3 rgb = c.z * mix(vec3(1.0), clamp(P - 1.0, 0.0, 1.0), c.y);\n"                                \
    "    float y = 0.299 * rgb.x + 0.587 * rgb.y + 0.114 * rgb.z;\n"                                       \
    "    float cb = -0.1687 * rgb.x - 0.3313 * rgb.y + 0.5 * rgb.z + 0.5;\n"                               \
    "    float cr = 0.5 * rgb.x - 0.4187 * rgb.y - 0.0813 * rgb.z + 0.5;\n"                                \
    "    return clamp(vec3(y, cb, cr), 0.0, 1.0);\n"                                                       \
    "}\n"
// Bilinear interpolation of an unsigned-integer texture at pixel centres: p = uv × size − 0.5,
// the four texels around p clamped to the edge, weighted by p's fraction.
#define CALVORA_BILINEAR_FETCH                                                                             \
    "float bilinearFetch(highp usampler2D image, vec2 uv) {\n"                                             \
    "    ivec2 size = textureSize(image, 0);\n"                                                            \
    "    vec2 p = uv * vec2(size) - 0.5;\n"                                                                \
    "    vec2 base = floor(p);\n"                                                                          \
    "    vec2 f = p - base;\n"                                                                             \
    "    ivec2 last = size - 1;\n"                                                                         \
    "    ivec2 lo = clamp(ivec2(base), ivec2(0), last);\n"                                                 \
    "    ivec2 hi = clamp(ivec2(base) + 1, ivec2(0), last);\n"                                             \
    "    float tl = float(texelFetch(image, lo, 0).x);\n"                                                  \
    "    float tr = float(texelFetch(image, ivec2(hi.x, lo.y), 0).x);\n"                                   \
    "    float bl = float(texelFetch(image, ivec2(lo.x, hi.y), 0).x);\n"                                   \
    "    float br = float(texelFetch(image, hi, 0).x);\n"                                                  \
    "    return mix(mix(tl, tr, f.x), mix(bl, br, f.x), f.y);\n"                                           \
    "}\n"
// The colouring of a signal through the table texture, read with texelFetch at the integer
// column and row.
#define CALVORA_IR_HEAD                                                                                    \
    CALVORA_ES3_FRAGMENT_HEAD                                                                              \
    "uniform highp usampler2D s_inputImage;\n"                                                             \
    "uniform highp sampler2D s_LUT;\n"                                                                     \
    "uniform int width;\n"                                                                                 \
    "vec4 colourOf(int index) {\n"                                                                         \
    "    return vec4(texelFetch(s_LUT, ivec2(index % width, index / width), 0).xyz, 1.0);\n"               \
    "}\n"
// An unsigned-integer texture cannot be filtered by GL: with a linear filter it counts as
// incomplete, so the caller has to set nearest filtering. The value read is the raw signal, not a
// fraction of 1.
#define CALVORA_IR_PLAIN_SIGNAL "    int signal = int(texture(s_inputImage, v_texCoord).x);\n"
// Needs CALVORA_BILINEAR_FETCH earlier in the same text. The signal is interpolated before the
// table lookup, so a point between two pixels takes the colour of a signal between theirs and not
// a blend of two table colours. In an image 4 pixels wide, u = 0.5 gives p = 1.5, halfway between
// columns 1 and 2; signals of 100 and 103 there make 101.5, which rounds to 102. At u = 0, p is
// -0.5 and both columns clamp to 0, so the edge pixel is kept.
#define CALVORA_IR_BILINEAR_SIGNAL                                                                         \
    "    int signal = int(clamp(floor(bilinearFetch(s_inputImage, v_texCoord) + 0.5), 0.0, 65535.0));\n"

namespace quarn::filterChain {

// The attribute locations are fixed at 0 and 1, so vertex data can be set up without asking the
// program for them. Positions have to arrive in clip space already, as no matrix is applied. The
// #version line must remain the first line of the text, and v_texCoord must keep the name that the
// fragment texts declare, or the link fails.
char const* const vIdentityShaderStr =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTex;\n"
    "out vec2 v_texCoord;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    v_texCoord = vTex;\n"
    "}\n";

// GLSL ES 1.00 has no layout qualifier, and Shader::createFromString binds no attribute locations,
// so the linker picks them. Code that draws with this text has to ask getAttributeLocation for
// vPosition and vTex after each build.
char const* const vIdentityShader_ES2 =
    "attribute vec4 vPosition;\n"
    "attribute vec2 vTex;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    v_texCoord = vTex;\n"
    "}\n";

// Passes all four channels on unchanged, the alpha included, unlike the conversions below, which
// write a constant fourth channel.
char const* const fSimpleFragment_8uC4 = CALVORA_ES3_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT
    "void main() { outColor = TEX(s_inputImage, v_texCoord); }\n";
// The same body under the ES 1.00 head, where TEX becomes texture2D.
char const* const fSimpleFragment_8uC4_ES2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT
    "void main() { outColor = TEX(s_inputImage, v_texCoord); }\n";

// The table is laid out in rows of width entries. Signal 5000 with uLUTShift 2 gives index 1250,
// and with a width of 1024 that is column 226 of row 1. The caller has to set width before
// drawing, because a uniform starts at 0 and would be the divisor. The table needs (65535 >>
// uLUTShift) + 1 entries to cover each 16-bit signal, since texelFetch outside the texture gives
// undefined values.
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
// The signal itself is the index, so a table for the full 16-bit range has 65536 entries: with a
// width of 1024, signal 65535 reads column 1023 of row 63. This text declares no uLUTShift, so its
// location is -1.
char const* const fIRColorizationNoShiftShader = CALVORA_IR_HEAD
    "void main() {\n" CALVORA_IR_PLAIN_SIGNAL
    "    outColor = colourOf(signal);\n"
    "}\n";
// Rounding and clamping keep the index within 0 … 65535, so this form needs no larger table than
// the plain one without a shift.
char const* const fIRColorizationBilinearNoShiftShader = CALVORA_IR_HEAD CALVORA_BILINEAR_FETCH
    "void main() {\n" CALVORA_IR_BILINEAR_SIGNAL
    "    outColor = colourOf(signal);\n"
    "}\n";

// One conversion body in both dialects.
#define CALVORA_CONVERSION(name, functions, expression)                                                    \
    char const* const name = CALVORA_ES3_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT functions                  \
        "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = " expression "; }\n";             \
    char const* const name##_ES2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT functions            \
        "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = " expression "; }\n";

// Each line defines two constants, the ES 3.00 text under the given name and the ES 1.00 text
// under that name with _ES2. Function sets that use bytesOf each bring their own copy, so joining
// two of them in one text would define it twice and fail to compile. The swizzle .zyx puts blue
// first. For YCbCr bytes (100, 128, 228), cr is 100, red is 100 + 100 + 25 + 12 + 3 = 240, green
// is 100 - 71 = 29 and blue is 100, so the BGRA form writes 100, 29, 240, 255.
CALVORA_CONVERSION(fYCbCrJFIFToBGRAFragment, CALVORA_JFIF_TO_RGB, "vec4(jfifToRgb(c.xyz).zyx, 1.0)")
CALVORA_CONVERSION(fYCbCr601ToBGRAFragment, CALVORA_601_TO_RGB, "vec4(studioToRgb(c.xyz).zyx, 1.0)")
CALVORA_CONVERSION(fRGBToBGRAFragment, "", "vec4(c.zyx, 1.0)")
// The fourth byte is 15, as the CPU conversion writes it (255 for the BGRA and YCbCr forms).
CALVORA_CONVERSION(fRGBToRGBAFragment, "", "vec4(c.xyz, 15.0 / 255.0)")
CALVORA_CONVERSION(fYCbCrJFIFToRGBFragment, CALVORA_JFIF_TO_RGB, "vec4(jfifToRgb(c.xyz), 1.0)")
CALVORA_CONVERSION(fYCbCr601ToRGBFragment, CALVORA_601_TO_RGB, "vec4(studioToRgb(c.xyz), 1.0)")
CALVORA_CONVERSION(fYCbCrJFIFToBGRFragment, CALVORA_JFIF_TO_RGB, "vec4(jfifToRgb(c.xyz).zyx, 1.0)")
CALVORA_CONVERSION(fYCbCr601ToBGRFragment, CALVORA_601_TO_RGB, "vec4(studioToRgb(c.xyz).zyx, 1.0)")
CALVORA_CONVERSION(fYCbCrJFIFToRGBAFragment, CALVORA_JFIF_TO_RGB, "vec4(jfifToRgb(c.xyz), 1.0)")
CALVORA_CONVERSION(fYCbCr601ToRGBAFragment, CALVORA_601_TO_RGB, "vec4(studioToRgb(c.xyz), 1.0)")
CALVORA_CONVERSION(fYCbCrJFIFToHSVFragment, CALVORA_JFIF_TO_HSV, "vec4(jfifToHsv(c.xyz), 1.0)")
CALVORA_CONVERSION(fHSVToYCbCrJFIFFragment, CALVORA_HSV_TO_JFIF, "vec4(hsvToJfif(c.xyz), 1.0)")
CALVORA_CONVERSION(fRGBToYCbCrJFIFFragment, CALVORA_RGB_TO_JFIF, "vec4(rgbToJfif(c.xyz), 1.0)")
CALVORA_CONVERSION(fSimpleFragment_BW, "", "vec4(c.x, 128.0 / 255.0, 128.0 / 255.0, 1.0)")

char const* const fConvert16uC1To32fC1Fragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "uniform highp usampler2D s_inputImage;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() { outColor = vec4(float(texture(s_inputImage, v_texCoord).x), 0.0, 0.0, 1.0); }\n";

// Rounded to the nearest integer, halves to even, saturated; NaN gives 0.
char const* const fConvert32fC1To16uC1Fragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out uvec4 outColor;\n"
    "void main() {\n"
    "    float v = texture(s_inputImage, v_texCoord).x;\n"
    "    v = isnan(v) ? 0.0 : clamp(v, 0.0, 65535.0);\n"
    "    outColor = uvec4(uint(roundEven(v)), 0u, 0u, 1u);\n"
    "}\n";

// Swaps the two bytes of a 16-bit value: 0x1234 gives 0x3400 | 0x12 = 0x3412, and a second pass
// restores it. The masks drop whatever lies above bit 15. The output is unsigned integer, so the
// render target must have an unsigned-integer format. There is no ES 1.00 twin, because that
// dialect has neither integer textures nor bit operations on them.
char const* const fEndianSwapFragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "uniform highp usampler2D s_inputImage;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out uvec4 outColor;\n"
    "void main() {\n"
    "    uint w = texture(s_inputImage, v_texCoord).x;\n"
    "    outColor = uvec4(((w & 0xFFu) << 8) | ((w & 0xFF00u) >> 8), 0u, 0u, 1u);\n"
    "}\n";

namespace {

struct NamedShaderProgram {
    char const* name;
    // Points at the constant rather than at the characters; findShaderProgram follows it once and
    // so returns the same pointer that the constant holds.
    char const* const* text;
};

// The # operator turns the identifier itself into the name, so renaming a constant also changes
// the string that findShaderProgram accepts for it.
#define CALVORA_NAMED(text) {#text, &text}
// A text that is missing here still works through its constant but cannot be found by name, so
// each new constant needs an entry, and one made by CALVORA_CONVERSION needs two.
NamedShaderProgram const shaderProgramTable[] = {
    CALVORA_NAMED(vIdentityShaderStr),
    CALVORA_NAMED(vIdentityShader_ES2),
    CALVORA_NAMED(fSimpleFragment_8uC4),
    CALVORA_NAMED(fSimpleFragment_8uC4_ES2),
    CALVORA_NAMED(fIRColorizationShader),
    CALVORA_NAMED(fIRColorizationBilinearShader),
    CALVORA_NAMED(fIRColorizationNoShiftShader),
    CALVORA_NAMED(fIRColorizationBilinearNoShiftShader),
    CALVORA_NAMED(fYCbCrJFIFToBGRAFragment),
    CALVORA_NAMED(fYCbCrJFIFToBGRAFragment_ES2),
    CALVORA_NAMED(fYCbCr601ToBGRAFragment),
    CALVORA_NAMED(fYCbCr601ToBGRAFragment_ES2),
    CALVORA_NAMED(fRGBToBGRAFragment),
    CALVORA_NAMED(fRGBToBGRAFragment_ES2),
    CALVORA_NAMED(fRGBToRGBAFragment),
    CALVORA_NAMED(fRGBToRGBAFragment_ES2),
    CALVORA_NAMED(fYCbCrJFIFToRGBFragment),
    CALVORA_NAMED(fYCbCrJFIFToRGBFragment_ES2),
    CALVORA_NAMED(fYCbCr601ToRGBFragment),
    CALVORA_NAMED(fYCbCr601ToRGBFragment_ES2),
    CALVORA_NAMED(fYCbCrJFIFToBGRFragment),
    CALVORA_NAMED(fYCbCrJFIFToBGRFragment_ES2),
    CALVORA_NAMED(fYCbCr601ToBGRFragment),
    CALVORA_NAMED(fYCbCr601ToBGRFragment_ES2),
    CALVORA_NAMED(fYCbCrJFIFToRGBAFragment),
    CALVORA_NAMED(fYCbCrJFIFToRGBAFragment_ES2),
    CALVORA_NAMED(fYCbCr601ToRGBAFragment),
    CALVORA_NAMED(fYCbCr601ToRGBAFragment_ES2),
    CALVORA_NAMED(fYCbCrJFIFToHSVFragment),
    CALVORA_NAMED(fYCbCrJFIFToHSVFragment_ES2),
    CALVORA_NAMED(fHSVToYCbCrJFIFFragment),
    CALVORA_NAMED(fHSVToYCbCrJFIFFragment_ES2),
    CALVORA_NAMED(fRGBToYCbCrJFIFFragment),
    CALVORA_NAMED(fRGBToYCbCrJFIFFragment_ES2),
    CALVORA_NAMED(fConvert16uC1To32fC1Fragment),
    CALVORA_NAMED(fConvert32fC1To16uC1Fragment),
    CALVORA_NAMED(fSimpleFragment_BW),
    CALVORA_NAMED(fSimpleFragment_BW_ES2),
    CALVORA_NAMED(fEndianSwapFragment),
};
#undef CALVORA_NAMED

}  // namespace

// Compares whole names, case included, one entry after another: fSimpleFragment_BW does not match
// fSimpleFragment_BW_ES2. A null or unknown name gives null, which Shader::createFromString turns
// into a failed build. The text returned is a string constant that the caller must not free.
char const* findShaderProgram(char const* name) {
    if (name == nullptr) return nullptr;
    for (auto const& program : shaderProgramTable) {
        if (std::strcmp(program.name, name) == 0) return *program.text;
    }
    return nullptr;
}

}  // namespace quarn::filterChain

#undef CALVORA_CONVERSION
#undef CALVORA_IR_BILINEAR_SIGNAL
#undef CALVORA_IR_PLAIN_SIGNAL
#undef CALVORA_IR_HEAD
#undef CALVORA_BILINEAR_FETCH
#undef CALVORA_HSV_TO_JFIF
#undef CALVORA_JFIF_TO_HSV
#undef CALVORA_RGB_TO_JFIF
#undef CALVORA_601_TO_RGB
#undef CALVORA_JFIF_TO_RGB
#undef CALVORA_BYTES
#undef CALVORA_NORMALISED_INPUT
#undef CALVORA_ES2_FRAGMENT_HEAD
#undef CALVORA_ES3_FRAGMENT_HEAD
