#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/detail/LayerHooks.h"

#include <cstring>
#include <iterator>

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
// Full-range YCbCr to RGB bytes by the integer steps of the CPU conversion's in-place form
// (its own constants, which can differ from jfifToRgb's by one or two).
#define CALVORA_JFIF_IN_PLACE_TO_RGB                                                                       \
    CALVORA_BYTES                                                                                          \
    "vec3 jfifToRgbBytes(vec3 c) {\n"                                                                      \
    "    vec3 b = bytesOf(c);\n"                                                                           \
    "    float r = floor((256.0 * b.x + 359.0 * b.z - 45813.0) / 256.0);\n"                               \
    "    float g = floor((256.0 * b.x - 88.0 * b.y - 183.0 * b.z + 34796.0) / 256.0);\n"                  \
    "    float bl = floor((256.0 * b.x + 454.0 * b.y - 57937.0) / 256.0);\n"                              \
    "    return clamp(vec3(r, g, bl), 0.0, 255.0);\n"                                                      \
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
// Back goes through the RGB bytes and the integer steps to YCbCr (rgbToJfif), as the CPU
// conversion goes through its RGB bytes.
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
#define CALVORA_HSV_TO_JFIF                                                                                \
    CALVORA_RGB_TO_JFIF                                                                                    \
    "vec3 hsvToJfif(vec3 c) {\n"                                                                           \
    "    vec3 P = abs(fract(vec3(c.x) + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);\n"                  \
    "    return rgbToJfif(c.z * mix(vec3(1.0), clamp(P - 1.0, 0.0, 1.0), c.y));\n"                         \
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
#define CALVORA_IR_PLAIN_SIGNAL "    int signal = int(texture(s_inputImage, v_texCoord).x);\n"
#define CALVORA_IR_BILINEAR_SIGNAL                                                                         \
    "    int signal = int(clamp(floor(bilinearFetch(s_inputImage, v_texCoord) + 0.5), 0.0, 65535.0));\n"

// Resampling at pixel centres, shared by the geometric filters: the texel at an integer index
// comes from the texture at that texel's centre (the input is set to nearest filtering), clamped
// to the edge, or the constant borderColor outside the input when borderMode is 1. The sample
// position is p = v_texCoord × size − 0.5 (pixel-centre coordinates) when positionSteps is 0;
// else the output pixel's position mapped by (mapX, mapY) in fixed point as cv::warpAffine
// computes it: each part in 1/1024 of a pixel, the sum rounded to 1/positionSteps of a texel. The bodies serve both dialects and every sampler
// type (TEX and the sampler are given by the head).
#define CALVORA_SAMPLING(sampler)                                                                          \
    "uniform SAMPLER_PRECISION " sampler " s_inputImage;\n"                                                \
    "uniform float textureWidth;\n"                                                                        \
    "uniform float textureHeight;\n"                                                                       \
    "uniform float borderMode;\n"                                                                          \
    "uniform vec4 borderColor;\n"                                                                          \
    "uniform float positionSteps;\n"                                                                       \
    "vec4 tap(vec2 index) {\n"                                                                             \
    "    vec2 size = vec2(textureWidth, textureHeight);\n"                                                 \
    "    if (borderMode > 0.5 && (index.x < 0.0 || index.y < 0.0 || index.x >= size.x || index.y >= size.y))\n" \
    "        return borderColor;\n"                                                                        \
    "    return vec4(TEX(s_inputImage, (clamp(index, vec2(0.0), size - 1.0) + 0.5) / size));\n"            \
    "}\n"                                                                                                  \
    "uniform vec3 mapX;\n"                                                                                 \
    "uniform vec3 mapY;\n"                                                                                 \
    "vec2 samplePosition() {\n"                                                                            \
    "    if (positionSteps <= 0.0) return v_texCoord * vec2(textureWidth, textureHeight) - 0.5;\n"         \
    "    vec2 o = gl_FragCoord.xy - 0.5;\n"                                                                \
    "    vec2 rowPart = floor((vec2(mapX.y, mapY.y) * o.y + vec2(mapX.z, mapY.z)) * 1024.0 + 0.5);\n"     \
    "    vec2 columnPart = floor(vec2(mapX.x, mapY.x) * o.x * 1024.0 + 0.5);\n"                           \
    "    float unit = 1024.0 / positionSteps;\n"                                                           \
    "    return floor((rowPart + columnPart + 0.5 * unit) / unit) / positionSteps;\n"                      \
    "}\n"
#define CALVORA_NEAREST_SAMPLE "vec4 sampleValue() { return tap(floor(samplePosition() + 0.5)); }\n"
#define CALVORA_BILINEAR_SAMPLE                                                                            \
    "vec4 sampleValue() {\n"                                                                               \
    "    vec2 p = samplePosition();\n"                                                                     \
    "    vec2 b = floor(p);\n"                                                                             \
    "    vec2 f = p - b;\n"                                                                                \
    "    return mix(mix(tap(b), tap(b + vec2(1.0, 0.0)), f.x),\n"                                          \
    "               mix(tap(b + vec2(0.0, 1.0)), tap(b + vec2(1.0, 1.0)), f.x), f.y);\n"                   \
    "}\n"
// Keys' cubic convolution with a = −0.75 over the 4 × 4 texels around the position.
#define CALVORA_CUBIC_SAMPLE                                                                               \
    "vec4 keysWeights(float t) {\n"                                                                        \
    "    float a = -0.75;\n"                                                                               \
    "    float x0 = t + 1.0;\n"                                                                            \
    "    float x2 = 1.0 - t;\n"                                                                            \
    "    float w0 = ((a * x0 - 5.0 * a) * x0 + 8.0 * a) * x0 - 4.0 * a;\n"                                 \
    "    float w1 = ((a + 2.0) * t - (a + 3.0)) * t * t + 1.0;\n"                                          \
    "    float w2 = ((a + 2.0) * x2 - (a + 3.0)) * x2 * x2 + 1.0;\n"                                       \
    "    return vec4(w0, w1, w2, 1.0 - w0 - w1 - w2);\n"                                                   \
    "}\n"                                                                                                  \
    "vec4 cubicRow(vec2 b, float dy, vec4 w) {\n"                                                          \
    "    return w.x * tap(b + vec2(-1.0, dy)) + w.y * tap(b + vec2(0.0, dy)) +\n"                          \
    "           w.z * tap(b + vec2(1.0, dy)) + w.w * tap(b + vec2(2.0, dy));\n"                            \
    "}\n"                                                                                                  \
    "vec4 sampleValue() {\n"                                                                               \
    "    vec2 p = samplePosition();\n"                                                                     \
    "    vec2 b = floor(p);\n"                                                                             \
    "    vec4 wx = keysWeights(p.x - b.x);\n"                                                              \
    "    vec4 wy = keysWeights(p.y - b.y);\n"                                                              \
    "    return wy.x * cubicRow(b, -1.0, wx) + wy.y * cubicRow(b, 0.0, wx) +\n"                            \
    "           wy.z * cubicRow(b, 1.0, wx) + wy.w * cubicRow(b, 2.0, wx);\n"                              \
    "}\n"
#define CALVORA_ES3_UNSIGNED_HEAD                                                                          \
    "#version 300 es\n"                                                                                    \
    "precision highp float;\n"                                                                             \
    "precision highp int;\n"                                                                               \
    "#define TEX texture\n"                                                                                \
    "#define SAMPLER_PRECISION highp\n"                                                                    \
    "in vec2 v_texCoord;\n"                                                                                \
    "layout(location = 0) out uvec4 outColor;\n"
#define CALVORA_WRITE_SAMPLE "void main() { outColor = sampleValue(); }\n"
#define CALVORA_WRITE_COUNTS "void main() { outColor = uvec4(clamp(floor(sampleValue() + 0.5), 0.0, 65535.0)); }\n"

// Arithmetic with a constant "value". 8-bit texels in counts (the byte value of the
// normalised texel), results rounded halves to even and saturated; 16-bit texels in counts,
// results rounded halves to even and clamped to 0 … 65535 (NaN: 0); floats as they are.
#define CALVORA_ROUND_HALF_EVEN                                                                            \
    "float roundHalfEven(float v) {\n"                                                                     \
    "    float f = floor(v);\n"                                                                            \
    "    float d = v - f;\n"                                                                               \
    "    if (d != 0.5) return floor(v + 0.5);\n"                                                           \
    "    return mod(f, 2.0) == 0.0 ? f : f + 1.0;\n"                                                       \
    "}\n"
#define CALVORA_CONSTANT_8U(head, op)                                                                      \
    head CALVORA_NORMALISED_INPUT CALVORA_ROUND_HALF_EVEN                                                  \
    "uniform highp float value;\n"                                                                         \
    "void main() {\n"                                                                                      \
    "    float a = floor(TEX(s_inputImage, v_texCoord).x * 255.0 + 0.5);\n"                                \
    "    float r = clamp(roundHalfEven(a " op " value), 0.0, 255.0);\n"                                    \
    "    outColor = vec4(r / 255.0, 0.0, 0.0, 1.0);\n"                                                     \
    "}\n"
#define CALVORA_CONSTANT_16U(op)                                                                           \
    CALVORA_ES3_UNSIGNED_HEAD                                                                              \
    "uniform highp usampler2D s_inputImage;\n"                                                             \
    "uniform highp float value;\n"                                                                         \
    "void main() {\n"                                                                                      \
    "    float r = float(texture(s_inputImage, v_texCoord).x) " op " value;\n"                             \
    "    r = isnan(r) ? 0.0 : clamp(roundEven(r), 0.0, 65535.0);\n"                                       \
    "    outColor = uvec4(uint(r), 0u, 0u, 1u);\n"                                                         \
    "}\n"
#define CALVORA_CONSTANT_32F(op)                                                                           \
    CALVORA_ES3_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT                                                     \
    "uniform highp float value;\n"                                                                         \
    "void main() { outColor = vec4(TEX(s_inputImage, v_texCoord).x " op " value, 0.0, 0.0, 1.0); }\n"
#define CALVORA_CONSTANT_PROGRAMS(name, op)                                                                \
    char const* const f##name##C8uC1Fragment = CALVORA_CONSTANT_8U(CALVORA_ES3_FRAGMENT_HEAD, op);         \
    char const* const f##name##C8uC1Fragment_ES2 = CALVORA_CONSTANT_8U(CALVORA_ES2_FRAGMENT_HEAD, op);     \
    char const* const f##name##C16uC1Fragment = CALVORA_CONSTANT_16U(op);                                  \
    char const* const f##name##C32fC1Fragment = CALVORA_CONSTANT_32F(op);
// Two float images combined texel by texel.
#define CALVORA_PAIR_PROGRAM(name, op)                                                                     \
    char const* const f##name##32fC1Fragment = CALVORA_ES3_FRAGMENT_HEAD                                   \
        "uniform highp sampler2D s_inputImage1;\n"                                                         \
        "uniform highp sampler2D s_inputImage2;\n"                                                         \
        "void main() {\n"                                                                                  \
        "    float a = texture(s_inputImage1, v_texCoord).x;\n"                                            \
        "    float b = texture(s_inputImage2, v_texCoord).x;\n"                                            \
        "    outColor = vec4(a " op " b, 0.0, 0.0, 1.0);\n"                                                \
        "}\n";

// One reduction step: each output pixel combines the 2 × 2 block of source texels at twice its
// own position, read with texelFetch, so a pass reads exactly the region it reduces whatever
// the size of the source texture.
#define CALVORA_REDUCTION(combine)                                                                         \
    "#version 300 es\n"                                                                                    \
    "precision highp float;\n"                                                                             \
    "precision highp int;\n"                                                                               \
    "uniform highp sampler2D s_inputImage;\n"                                                              \
    "uniform highp float sumScale;\n"                                                                      \
    "layout(location = 0) out vec4 outColor;\n"                                                            \
    "void main() {\n"                                                                                      \
    "    ivec2 o = 2 * ivec2(gl_FragCoord.xy);\n"                                                          \
    "    vec4 a = texelFetch(s_inputImage, o, 0);\n"                                                       \
    "    vec4 b = texelFetch(s_inputImage, o + ivec2(1, 0), 0);\n"                                         \
    "    vec4 c = texelFetch(s_inputImage, o + ivec2(0, 1), 0);\n"                                         \
    "    vec4 d = texelFetch(s_inputImage, o + ivec2(1, 1), 0);\n"                                         \
    "    outColor = " combine ";\n"                                                                        \
    "}\n"

// Convolution of a float image with an N × N kernel as given: row i of the kernel weighs the
// texels i − r rows from the centre, column j those j − r columns (r = (N − 1) / 2), beyond the
// edge the edge texel; no normalisation, no clamping.
#define CALVORA_CONVOLUTION(taps, radius)                                                                  \
    "#version 300 es\n"                                                                                    \
    "precision highp float;\n"                                                                             \
    "precision highp int;\n"                                                                               \
    "uniform highp sampler2D s_inputImage;\n"                                                              \
    "uniform highp float kernel[" taps "];\n"                                                              \
    "layout(location = 0) out vec4 outColor;\n"                                                            \
    "const int R = " radius ";\n"                                                                          \
    "void main() {\n"                                                                                      \
    "    ivec2 last = textureSize(s_inputImage, 0) - 1;\n"                                                 \
    "    ivec2 centre = ivec2(gl_FragCoord.xy);\n"                                                         \
    "    float sum = 0.0;\n"                                                                               \
    "    int k = 0;\n"                                                                                     \
    "    for (int i = -R; i <= R; ++i) {\n"                                                                \
    "        for (int j = -R; j <= R; ++j) {\n"                                                            \
    "            ivec2 p = clamp(centre + ivec2(j, i), ivec2(0), last);\n"                                 \
    "            sum += kernel[k] * texelFetch(s_inputImage, p, 0).x;\n"                                   \
    "            ++k;\n"                                                                                   \
    "        }\n"                                                                                          \
    "    }\n"                                                                                              \
    "    outColor = vec4(sum, 0.0, 0.0, 1.0);\n"                                                           \
    "}\n"

// The sink's fragment texts in both dialects. A three-channel program writes three components:
// outColor is a vec3 in ES 3.00 and only gl_FragColor.xyz is written in ES 1.00, so the target's
// fourth component is not written by the program.
#define CALVORA_SINK_ES3_HEAD(precision)                                                                   \
    "#version 300 es\n"                                                                                    \
    "precision " precision " float;\n"                                                                     \
    "#define TEX texture\n"                                                                                \
    "in vec2 v_texCoord;\n"
#define CALVORA_SINK_ES3_OUTPUT(type) "layout(location = 0) out " #type " outColor;\n"
#define CALVORA_SINK_ES2_HEAD                                                                              \
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"                                                                  \
    "precision highp float;\n"                                                                             \
    "#else\n"                                                                                              \
    "precision mediump float;\n"                                                                           \
    "#endif\n"                                                                                             \
    "#define TEX texture2D\n"                                                                              \
    "varying vec2 v_texCoord;\n"
#define CALVORA_SINK_INPUT "uniform sampler2D s_inputImage;\n"
// The cubic B-spline from four linear samples of the given type (the first components of each
// texel, by the swizzle): the weights of the four taps per axis fold into two linear reads
// each, placed between the taps by their weights.
#define CALVORA_SINK_BSPLINE(type, swizzle)                                                                \
    "uniform float textureWidth;\n"                                                                        \
    "uniform float textureHeight;\n"                                                                       \
    "vec4 splineWeights(float f) {\n"                                                                      \
    "    vec4 n = vec4(1.0, 2.0, 3.0, 4.0) - f;\n"                                                         \
    "    vec4 s = n * n * n;\n"                                                                            \
    "    float x = s.x;\n"                                                                                 \
    "    float y = s.y - 4.0 * s.x;\n"                                                                     \
    "    float z = s.z - 4.0 * s.y + 6.0 * s.x;\n"                                                         \
    "    float w = 6.0 - x - y - z;\n"                                                                     \
    "    return vec4(x, y, z, w) / 6.0;\n"                                                                 \
    "}\n"                                                                                                  \
    #type " splineSample(vec2 t) {\n"                                                                      \
    "    vec2 size = vec2(textureWidth, textureHeight);\n"                                                 \
    "    vec2 p = t * size - 0.5;\n"                                                                       \
    "    vec2 f = fract(p);\n"                                                                             \
    "    p -= f;\n"                                                                                        \
    "    vec4 xw = splineWeights(f.x);\n"                                                                  \
    "    vec4 yw = splineWeights(f.y);\n"                                                                  \
    "    vec4 c = p.xxyy + vec4(-0.5, 1.5, -0.5, 1.5);\n"                                                  \
    "    vec4 s = vec4(xw.x + xw.y, xw.z + xw.w, yw.x + yw.y, yw.z + yw.w);\n"                             \
    "    vec4 o = (c + vec4(xw.y, xw.w, yw.y, yw.w) / s) / size.xxyy;\n"                                   \
    "    " #type " a = TEX(s_inputImage, o.xz)" #swizzle ";\n"                                              \
    "    " #type " b = TEX(s_inputImage, o.yz)" #swizzle ";\n"                                              \
    "    " #type " d = TEX(s_inputImage, o.xw)" #swizzle ";\n"                                              \
    "    " #type " e = TEX(s_inputImage, o.yw)" #swizzle ";\n"                                              \
    "    float sx = s.x / (s.x + s.y);\n"                                                                  \
    "    float sy = s.z / (s.z + s.w);\n"                                                                  \
    "    return mix(mix(e, d, sx), mix(b, a, sx), sy);\n"                                                  \
    "}\n"

namespace quarn::filterChain {

char const* const vIdentityShaderStr =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTex;\n"
    "out vec2 v_texCoord;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    v_texCoord = vTex;\n"
    "}\n";

char const* const vIdentityShader_ES2 =
    "attribute vec4 vPosition;\n"
    "attribute vec2 vTex;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    v_texCoord = vTex;\n"
    "}\n";

char const* const fSimpleFragment_8uC4 = CALVORA_ES3_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT
    "void main() { outColor = TEX(s_inputImage, v_texCoord); }\n";
char const* const fSimpleFragment_8uC4_ES2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT
    "void main() { outColor = TEX(s_inputImage, v_texCoord); }\n";
char const* const fSimpleFragment_32fC1 = CALVORA_ES3_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT
    "void main() { outColor = TEX(s_inputImage, v_texCoord); }\n";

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

// One conversion body in both dialects.
#define CALVORA_CONVERSION(name, functions, expression)                                                    \
    char const* const name = CALVORA_ES3_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT functions                  \
        "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = " expression "; }\n";             \
    char const* const name##_ES2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT functions            \
        "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = " expression "; }\n";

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
CALVORA_CONVERSION(fYCbCrJFIFToRGBInPlaceFragment, CALVORA_JFIF_IN_PLACE_TO_RGB, "vec4(jfifToRgbBytes(c.xyz) / 255.0, 1.0)")
CALVORA_CONVERSION(fYCbCrJFIFToBGRInPlaceFragment, CALVORA_JFIF_IN_PLACE_TO_RGB,
                   "vec4(jfifToRgbBytes(c.xyz).zyx / 255.0, 1.0)")
CALVORA_CONVERSION(fYCbCr601ToRGBAFragment, CALVORA_601_TO_RGB, "vec4(studioToRgb(c.xyz), 1.0)")
// On ES 3 the integer RGB to HSV steps of the CPU conversion (256 hue steps a turn, the
// divisor tables' entries 255 × 4096 / v and 256 × 4096 / (6 d) rounded to the nearest
// integer, as OpenCV builds them); ES 2, without exact integers, keeps the float form.
char const* const fYCbCrJFIFToHSVFragment = CALVORA_ES3_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT CALVORA_JFIF_TO_RGB
    "vec3 jfifToHsvSteps(vec3 c) {\n"
    "    ivec3 b = ivec3(bytesOf(jfifToRgb(c)));\n"
    "    int v = max(b.r, max(b.g, b.b));\n"
    "    int d = v - min(b.r, min(b.g, b.b));\n"
    "    int s = v == 0 ? 0 : (d * ((2088960 + v) / (2 * v)) + 2048) >> 12;\n"
    "    int h = b.r >= max(b.g, b.b) ? b.g - b.b : (b.g == v ? b.b - b.r + 2 * d : b.r - b.g + 4 * d);\n"
    "    int x = h * (d == 0 ? 0 : (2097152 + 6 * d) / (12 * d)) + 2048;\n"
    "    int hue = (x >> 12) + (x < 0 ? 256 : 0);\n"
    "    return vec3(float(clamp(hue, 0, 255)), float(clamp(s, 0, 255)), float(v)) / 255.0;\n"
    "}\n"
    "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = vec4(jfifToHsvSteps(c.xyz), 1.0); }\n";
char const* const fYCbCrJFIFToHSVFragment_ES2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT CALVORA_JFIF_TO_HSV
    "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = vec4(jfifToHsv(c.xyz), 1.0); }\n";
// On ES 3 the CPU conversion's HSV to RGB bytes (OpenCV's full-range form over 255 hue steps:
// h = 6 H / 255, its sector, v = V / 255, s = S / 255 and the bytes trunc(255 x) of v, v (1 -
// s) and v times the factors 1 - s f and 1 - s (1 - f), which the filter uploads), then the
// integer steps to YCbCr. ES 2 keeps the float form.
char const* const fHSVToYCbCrJFIFFragment = CALVORA_ES3_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT CALVORA_RGB_TO_JFIF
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
    "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = vec4(rgbToJfif(hsvToRgbBytes(c.xyz) / 255.0), 1.0); }\n";
char const* const fHSVToYCbCrJFIFFragment_ES2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT CALVORA_HSV_TO_JFIF
    "void main() { vec4 c = TEX(s_inputImage, v_texCoord); outColor = vec4(hsvToJfif(c.xyz), 1.0); }\n";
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
    "layout(location = 0) out uvec4 outPixel;\n"
    "void main() {\n"
    "    float v = texture(s_inputImage, v_texCoord).x;\n"
    "    v = isnan(v) ? 0.0 : clamp(v, 0.0, 65535.0);\n"
    "    outPixel = uvec4(uint(roundEven(v)), 0u, 0u, 1u);\n"
    "}\n";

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

// The resampling programs; the normalised and float ones in both dialects.
#define CALVORA_NORMALISED_SAMPLING(name, kernel)                                                          \
    char const* const name =                                                                               \
        CALVORA_ES3_FRAGMENT_HEAD CALVORA_SAMPLING("sampler2D") kernel CALVORA_WRITE_SAMPLE;               \
    char const* const name##_ES2 =                                                                         \
        CALVORA_ES2_FRAGMENT_HEAD CALVORA_SAMPLING("sampler2D") kernel CALVORA_WRITE_SAMPLE;
CALVORA_NORMALISED_SAMPLING(fNearestFragment_8uC4, CALVORA_NEAREST_SAMPLE)
CALVORA_NORMALISED_SAMPLING(fBilinearFragment_8uC4, CALVORA_BILINEAR_SAMPLE)
CALVORA_NORMALISED_SAMPLING(fBiCubicFragment_8uC4, CALVORA_CUBIC_SAMPLE)
// The same sampling of float images (f32c1), ES 3.00 only.
char const* const fBilinearFragment_32fC1 =
    CALVORA_ES3_FRAGMENT_HEAD CALVORA_SAMPLING("sampler2D") CALVORA_BILINEAR_SAMPLE CALVORA_WRITE_SAMPLE;
char const* const fBiCubicFragment_32fC1 =
    CALVORA_ES3_FRAGMENT_HEAD CALVORA_SAMPLING("sampler2D") CALVORA_CUBIC_SAMPLE CALVORA_WRITE_SAMPLE;
char const* const fSimpleFragment_16uC1 =
    CALVORA_ES3_UNSIGNED_HEAD CALVORA_SAMPLING("usampler2D") CALVORA_NEAREST_SAMPLE CALVORA_WRITE_COUNTS;
char const* const fBilinearFragment_16uC1 =
    CALVORA_ES3_UNSIGNED_HEAD CALVORA_SAMPLING("usampler2D") CALVORA_BILINEAR_SAMPLE CALVORA_WRITE_COUNTS;

CALVORA_CONSTANT_PROGRAMS(Add, "+")
CALVORA_CONSTANT_PROGRAMS(Mul, "*")
CALVORA_CONSTANT_PROGRAMS(Div, "/")
CALVORA_CONSTANT_PROGRAMS(Sub, "-")
CALVORA_PAIR_PROGRAM(Add, "+")
CALVORA_PAIR_PROGRAM(Mul, "*")
CALVORA_PAIR_PROGRAM(Div, "/")
CALVORA_PAIR_PROGRAM(Sub, "-")

char const* const fMinReduction32fC1Fragment =
    CALVORA_REDUCTION("vec4(min(min(a.x, b.x), min(c.x, d.x)), 0.0, 0.0, 1.0)");
char const* const fMaxReduction32fC1Fragment =
    CALVORA_REDUCTION("vec4(max(max(a.x, b.x), max(c.x, d.x)), 0.0, 0.0, 1.0)");
char const* const fSumReduction32fC1Fragment =
    CALVORA_REDUCTION("vec4((a.x + b.x + c.x + d.x) * sumScale, 0.0, 0.0, 1.0)");
char const* const fMinMaxReduction32fC1Fragment = CALVORA_REDUCTION(
    "vec4(min(min(a.x, b.x), min(c.x, d.x)), max(max(a.y, b.y), max(c.y, d.y)), 0.0, 1.0)");
char const* const fMinMaxReductionFirstStage32fC1Fragment = CALVORA_REDUCTION(
    "vec4(min(min(a.x, b.x), min(c.x, d.x)), max(max(a.x, b.x), max(c.x, d.x)), 0.0, 1.0)");

char const* const fConvolutionShaderStr3x3_32fC1 = CALVORA_CONVOLUTION("9", "1");
char const* const fConvolutionShaderStr5x5_32fC1 = CALVORA_CONVOLUTION("25", "2");
char const* const fConvolutionShaderStr7x7_32fC1 = CALVORA_CONVOLUTION("49", "3");
char const* const fConvolutionShaderStr9x9_32fC1 = CALVORA_CONVOLUTION("81", "4");
char const* const fConvolutionShaderStr11x11_32fC1 = CALVORA_CONVOLUTION("121", "5");
char const* const fConvolutionShaderStr15x15_32fC1 = CALVORA_CONVOLUTION("225", "7");

// The 7 × 7 convolution with every tap coordinate computed in the vertex stage, for contexts
// with at least 49 varying vectors: textureCoordinate<k> is the output texel moved by column
// k % 7 − 3 (texelWidth steps) and row k / 7 − 3 (texelHeight steps); the fragment stage
// fetches them (nearest filtering, edge texels repeated by the texture's clamping) and sums
// kernel[k] × texel in the order of fConvolutionShaderStr7x7_32fC1, so both give the same bits.
char const* const vShaderStr7x7 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform highp float texelWidth;\n"
    "uniform highp float texelHeight;\n"
    "out vec2 textureCoordinate0;\n"
    "out vec2 textureCoordinate1;\n"
    "out vec2 textureCoordinate2;\n"
    "out vec2 textureCoordinate3;\n"
    "out vec2 textureCoordinate4;\n"
    "out vec2 textureCoordinate5;\n"
    "out vec2 textureCoordinate6;\n"
    "out vec2 textureCoordinate7;\n"
    "out vec2 textureCoordinate8;\n"
    "out vec2 textureCoordinate9;\n"
    "out vec2 textureCoordinate10;\n"
    "out vec2 textureCoordinate11;\n"
    "out vec2 textureCoordinate12;\n"
    "out vec2 textureCoordinate13;\n"
    "out vec2 textureCoordinate14;\n"
    "out vec2 textureCoordinate15;\n"
    "out vec2 textureCoordinate16;\n"
    "out vec2 textureCoordinate17;\n"
    "out vec2 textureCoordinate18;\n"
    "out vec2 textureCoordinate19;\n"
    "out vec2 textureCoordinate20;\n"
    "out vec2 textureCoordinate21;\n"
    "out vec2 textureCoordinate22;\n"
    "out vec2 textureCoordinate23;\n"
    "out vec2 textureCoordinate24;\n"
    "out vec2 textureCoordinate25;\n"
    "out vec2 textureCoordinate26;\n"
    "out vec2 textureCoordinate27;\n"
    "out vec2 textureCoordinate28;\n"
    "out vec2 textureCoordinate29;\n"
    "out vec2 textureCoordinate30;\n"
    "out vec2 textureCoordinate31;\n"
    "out vec2 textureCoordinate32;\n"
    "out vec2 textureCoordinate33;\n"
    "out vec2 textureCoordinate34;\n"
    "out vec2 textureCoordinate35;\n"
    "out vec2 textureCoordinate36;\n"
    "out vec2 textureCoordinate37;\n"
    "out vec2 textureCoordinate38;\n"
    "out vec2 textureCoordinate39;\n"
    "out vec2 textureCoordinate40;\n"
    "out vec2 textureCoordinate41;\n"
    "out vec2 textureCoordinate42;\n"
    "out vec2 textureCoordinate43;\n"
    "out vec2 textureCoordinate44;\n"
    "out vec2 textureCoordinate45;\n"
    "out vec2 textureCoordinate46;\n"
    "out vec2 textureCoordinate47;\n"
    "out vec2 textureCoordinate48;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    textureCoordinate0 = vTexCoord + vec2(-3.0 * texelWidth, -3.0 * texelHeight);\n"
    "    textureCoordinate1 = vTexCoord + vec2(-2.0 * texelWidth, -3.0 * texelHeight);\n"
    "    textureCoordinate2 = vTexCoord + vec2(-1.0 * texelWidth, -3.0 * texelHeight);\n"
    "    textureCoordinate3 = vTexCoord + vec2(0.0 * texelWidth, -3.0 * texelHeight);\n"
    "    textureCoordinate4 = vTexCoord + vec2(1.0 * texelWidth, -3.0 * texelHeight);\n"
    "    textureCoordinate5 = vTexCoord + vec2(2.0 * texelWidth, -3.0 * texelHeight);\n"
    "    textureCoordinate6 = vTexCoord + vec2(3.0 * texelWidth, -3.0 * texelHeight);\n"
    "    textureCoordinate7 = vTexCoord + vec2(-3.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate8 = vTexCoord + vec2(-2.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate9 = vTexCoord + vec2(-1.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate10 = vTexCoord + vec2(0.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate11 = vTexCoord + vec2(1.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate12 = vTexCoord + vec2(2.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate13 = vTexCoord + vec2(3.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate14 = vTexCoord + vec2(-3.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate15 = vTexCoord + vec2(-2.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate16 = vTexCoord + vec2(-1.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate17 = vTexCoord + vec2(0.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate18 = vTexCoord + vec2(1.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate19 = vTexCoord + vec2(2.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate20 = vTexCoord + vec2(3.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate21 = vTexCoord + vec2(-3.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate22 = vTexCoord + vec2(-2.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate23 = vTexCoord + vec2(-1.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate24 = vTexCoord + vec2(0.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate25 = vTexCoord + vec2(1.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate26 = vTexCoord + vec2(2.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate27 = vTexCoord + vec2(3.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate28 = vTexCoord + vec2(-3.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate29 = vTexCoord + vec2(-2.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate30 = vTexCoord + vec2(-1.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate31 = vTexCoord + vec2(0.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate32 = vTexCoord + vec2(1.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate33 = vTexCoord + vec2(2.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate34 = vTexCoord + vec2(3.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate35 = vTexCoord + vec2(-3.0 * texelWidth, 2.0 * texelHeight);\n"
    "    textureCoordinate36 = vTexCoord + vec2(-2.0 * texelWidth, 2.0 * texelHeight);\n"
    "    textureCoordinate37 = vTexCoord + vec2(-1.0 * texelWidth, 2.0 * texelHeight);\n"
    "    textureCoordinate38 = vTexCoord + vec2(0.0 * texelWidth, 2.0 * texelHeight);\n"
    "    textureCoordinate39 = vTexCoord + vec2(1.0 * texelWidth, 2.0 * texelHeight);\n"
    "    textureCoordinate40 = vTexCoord + vec2(2.0 * texelWidth, 2.0 * texelHeight);\n"
    "    textureCoordinate41 = vTexCoord + vec2(3.0 * texelWidth, 2.0 * texelHeight);\n"
    "    textureCoordinate42 = vTexCoord + vec2(-3.0 * texelWidth, 3.0 * texelHeight);\n"
    "    textureCoordinate43 = vTexCoord + vec2(-2.0 * texelWidth, 3.0 * texelHeight);\n"
    "    textureCoordinate44 = vTexCoord + vec2(-1.0 * texelWidth, 3.0 * texelHeight);\n"
    "    textureCoordinate45 = vTexCoord + vec2(0.0 * texelWidth, 3.0 * texelHeight);\n"
    "    textureCoordinate46 = vTexCoord + vec2(1.0 * texelWidth, 3.0 * texelHeight);\n"
    "    textureCoordinate47 = vTexCoord + vec2(2.0 * texelWidth, 3.0 * texelHeight);\n"
    "    textureCoordinate48 = vTexCoord + vec2(3.0 * texelWidth, 3.0 * texelHeight);\n"
    "}\n";

char const* const fOptimizedConvolutionShaderStr7x7_32fC1 =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "uniform float kernel[49];\n"
    "in vec2 textureCoordinate0;\n"
    "in vec2 textureCoordinate1;\n"
    "in vec2 textureCoordinate2;\n"
    "in vec2 textureCoordinate3;\n"
    "in vec2 textureCoordinate4;\n"
    "in vec2 textureCoordinate5;\n"
    "in vec2 textureCoordinate6;\n"
    "in vec2 textureCoordinate7;\n"
    "in vec2 textureCoordinate8;\n"
    "in vec2 textureCoordinate9;\n"
    "in vec2 textureCoordinate10;\n"
    "in vec2 textureCoordinate11;\n"
    "in vec2 textureCoordinate12;\n"
    "in vec2 textureCoordinate13;\n"
    "in vec2 textureCoordinate14;\n"
    "in vec2 textureCoordinate15;\n"
    "in vec2 textureCoordinate16;\n"
    "in vec2 textureCoordinate17;\n"
    "in vec2 textureCoordinate18;\n"
    "in vec2 textureCoordinate19;\n"
    "in vec2 textureCoordinate20;\n"
    "in vec2 textureCoordinate21;\n"
    "in vec2 textureCoordinate22;\n"
    "in vec2 textureCoordinate23;\n"
    "in vec2 textureCoordinate24;\n"
    "in vec2 textureCoordinate25;\n"
    "in vec2 textureCoordinate26;\n"
    "in vec2 textureCoordinate27;\n"
    "in vec2 textureCoordinate28;\n"
    "in vec2 textureCoordinate29;\n"
    "in vec2 textureCoordinate30;\n"
    "in vec2 textureCoordinate31;\n"
    "in vec2 textureCoordinate32;\n"
    "in vec2 textureCoordinate33;\n"
    "in vec2 textureCoordinate34;\n"
    "in vec2 textureCoordinate35;\n"
    "in vec2 textureCoordinate36;\n"
    "in vec2 textureCoordinate37;\n"
    "in vec2 textureCoordinate38;\n"
    "in vec2 textureCoordinate39;\n"
    "in vec2 textureCoordinate40;\n"
    "in vec2 textureCoordinate41;\n"
    "in vec2 textureCoordinate42;\n"
    "in vec2 textureCoordinate43;\n"
    "in vec2 textureCoordinate44;\n"
    "in vec2 textureCoordinate45;\n"
    "in vec2 textureCoordinate46;\n"
    "in vec2 textureCoordinate47;\n"
    "in vec2 textureCoordinate48;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() {\n"
    "    float sum = 0.0;\n"
    "    sum += kernel[0] * texture(s_inputImage, textureCoordinate0).x;\n"
    "    sum += kernel[1] * texture(s_inputImage, textureCoordinate1).x;\n"
    "    sum += kernel[2] * texture(s_inputImage, textureCoordinate2).x;\n"
    "    sum += kernel[3] * texture(s_inputImage, textureCoordinate3).x;\n"
    "    sum += kernel[4] * texture(s_inputImage, textureCoordinate4).x;\n"
    "    sum += kernel[5] * texture(s_inputImage, textureCoordinate5).x;\n"
    "    sum += kernel[6] * texture(s_inputImage, textureCoordinate6).x;\n"
    "    sum += kernel[7] * texture(s_inputImage, textureCoordinate7).x;\n"
    "    sum += kernel[8] * texture(s_inputImage, textureCoordinate8).x;\n"
    "    sum += kernel[9] * texture(s_inputImage, textureCoordinate9).x;\n"
    "    sum += kernel[10] * texture(s_inputImage, textureCoordinate10).x;\n"
    "    sum += kernel[11] * texture(s_inputImage, textureCoordinate11).x;\n"
    "    sum += kernel[12] * texture(s_inputImage, textureCoordinate12).x;\n"
    "    sum += kernel[13] * texture(s_inputImage, textureCoordinate13).x;\n"
    "    sum += kernel[14] * texture(s_inputImage, textureCoordinate14).x;\n"
    "    sum += kernel[15] * texture(s_inputImage, textureCoordinate15).x;\n"
    "    sum += kernel[16] * texture(s_inputImage, textureCoordinate16).x;\n"
    "    sum += kernel[17] * texture(s_inputImage, textureCoordinate17).x;\n"
    "    sum += kernel[18] * texture(s_inputImage, textureCoordinate18).x;\n"
    "    sum += kernel[19] * texture(s_inputImage, textureCoordinate19).x;\n"
    "    sum += kernel[20] * texture(s_inputImage, textureCoordinate20).x;\n"
    "    sum += kernel[21] * texture(s_inputImage, textureCoordinate21).x;\n"
    "    sum += kernel[22] * texture(s_inputImage, textureCoordinate22).x;\n"
    "    sum += kernel[23] * texture(s_inputImage, textureCoordinate23).x;\n"
    "    sum += kernel[24] * texture(s_inputImage, textureCoordinate24).x;\n"
    "    sum += kernel[25] * texture(s_inputImage, textureCoordinate25).x;\n"
    "    sum += kernel[26] * texture(s_inputImage, textureCoordinate26).x;\n"
    "    sum += kernel[27] * texture(s_inputImage, textureCoordinate27).x;\n"
    "    sum += kernel[28] * texture(s_inputImage, textureCoordinate28).x;\n"
    "    sum += kernel[29] * texture(s_inputImage, textureCoordinate29).x;\n"
    "    sum += kernel[30] * texture(s_inputImage, textureCoordinate30).x;\n"
    "    sum += kernel[31] * texture(s_inputImage, textureCoordinate31).x;\n"
    "    sum += kernel[32] * texture(s_inputImage, textureCoordinate32).x;\n"
    "    sum += kernel[33] * texture(s_inputImage, textureCoordinate33).x;\n"
    "    sum += kernel[34] * texture(s_inputImage, textureCoordinate34).x;\n"
    "    sum += kernel[35] * texture(s_inputImage, textureCoordinate35).x;\n"
    "    sum += kernel[36] * texture(s_inputImage, textureCoordinate36).x;\n"
    "    sum += kernel[37] * texture(s_inputImage, textureCoordinate37).x;\n"
    "    sum += kernel[38] * texture(s_inputImage, textureCoordinate38).x;\n"
    "    sum += kernel[39] * texture(s_inputImage, textureCoordinate39).x;\n"
    "    sum += kernel[40] * texture(s_inputImage, textureCoordinate40).x;\n"
    "    sum += kernel[41] * texture(s_inputImage, textureCoordinate41).x;\n"
    "    sum += kernel[42] * texture(s_inputImage, textureCoordinate42).x;\n"
    "    sum += kernel[43] * texture(s_inputImage, textureCoordinate43).x;\n"
    "    sum += kernel[44] * texture(s_inputImage, textureCoordinate44).x;\n"
    "    sum += kernel[45] * texture(s_inputImage, textureCoordinate45).x;\n"
    "    sum += kernel[46] * texture(s_inputImage, textureCoordinate46).x;\n"
    "    sum += kernel[47] * texture(s_inputImage, textureCoordinate47).x;\n"
    "    sum += kernel[48] * texture(s_inputImage, textureCoordinate48).x;\n"
    "    outColor = vec4(sum, 0.0, 0.0, 1.0);\n"
    "}\n";

// Box taps for custom passes: the vertex programs pass the N tap coordinates of one axis
// (textureCoordinate0 … N − 1, the middle one named textureCenter), one step (texelHeight for
// the 1 × N columns, texelWidth for the N × 1 rows) apart, centred on the texel; the fragment
// programs average the N texels (all four components). Edge texels repeat (the texture's
// clamping); nearest filtering reads the texels exactly.
char const* const vShaderStr1x5 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform highp float texelHeight;\n"
    "out vec2 textureCoordinate0;\n"
    "out vec2 textureCoordinate1;\n"
    "out vec2 textureCenter;\n"
    "out vec2 textureCoordinate3;\n"
    "out vec2 textureCoordinate4;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(0.0, texelHeight);\n"
    "    textureCoordinate0 = vTexCoord + -2.0 * step;\n"
    "    textureCoordinate1 = vTexCoord + -1.0 * step;\n"
    "    textureCenter = vTexCoord;\n"
    "    textureCoordinate3 = vTexCoord + 1.0 * step;\n"
    "    textureCoordinate4 = vTexCoord + 2.0 * step;\n"
    "}\n";

char const* const vShaderStr1x5_ES2 =
    "attribute vec4 vPosition;\n"
    "attribute vec2 vTex;\n"
    "uniform mediump float texelHeight;\n"
    "varying vec2 textureCoordinate0;\n"
    "varying vec2 textureCoordinate1;\n"
    "varying vec2 textureCenter;\n"
    "varying vec2 textureCoordinate3;\n"
    "varying vec2 textureCoordinate4;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(0.0, texelHeight);\n"
    "    textureCoordinate0 = vTex + -2.0 * step;\n"
    "    textureCoordinate1 = vTex + -1.0 * step;\n"
    "    textureCenter = vTex;\n"
    "    textureCoordinate3 = vTex + 1.0 * step;\n"
    "    textureCoordinate4 = vTex + 2.0 * step;\n"
    "}\n";

char const* const vShaderStr5x1 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform highp float texelWidth;\n"
    "out vec2 textureCoordinate0;\n"
    "out vec2 textureCoordinate1;\n"
    "out vec2 textureCenter;\n"
    "out vec2 textureCoordinate3;\n"
    "out vec2 textureCoordinate4;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(texelWidth, 0.0);\n"
    "    textureCoordinate0 = vTexCoord + -2.0 * step;\n"
    "    textureCoordinate1 = vTexCoord + -1.0 * step;\n"
    "    textureCenter = vTexCoord;\n"
    "    textureCoordinate3 = vTexCoord + 1.0 * step;\n"
    "    textureCoordinate4 = vTexCoord + 2.0 * step;\n"
    "}\n";

char const* const vShaderStr5x1_ES2 =
    "attribute vec4 vPosition;\n"
    "attribute vec2 vTex;\n"
    "uniform mediump float texelWidth;\n"
    "varying vec2 textureCoordinate0;\n"
    "varying vec2 textureCoordinate1;\n"
    "varying vec2 textureCenter;\n"
    "varying vec2 textureCoordinate3;\n"
    "varying vec2 textureCoordinate4;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(texelWidth, 0.0);\n"
    "    textureCoordinate0 = vTex + -2.0 * step;\n"
    "    textureCoordinate1 = vTex + -1.0 * step;\n"
    "    textureCenter = vTex;\n"
    "    textureCoordinate3 = vTex + 1.0 * step;\n"
    "    textureCoordinate4 = vTex + 2.0 * step;\n"
    "}\n";

char const* const fSeparableConvolutionShaderStr5x5 =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "in vec2 textureCoordinate0;\n"
    "in vec2 textureCoordinate1;\n"
    "in vec2 textureCenter;\n"
    "in vec2 textureCoordinate3;\n"
    "in vec2 textureCoordinate4;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() {\n"
    "    vec4 sum = vec4(0.0);\n"
    "    sum += texture(s_inputImage, textureCoordinate0);\n"
    "    sum += texture(s_inputImage, textureCoordinate1);\n"
    "    sum += texture(s_inputImage, textureCenter);\n"
    "    sum += texture(s_inputImage, textureCoordinate3);\n"
    "    sum += texture(s_inputImage, textureCoordinate4);\n"
    "    outColor = sum * (1.0 / 5.0);\n"
    "}\n";

char const* const fSeparableConvolutionShaderStr5x5_ES2 =
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "precision highp float;\n"
    "#else\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D s_inputImage;\n"
    "varying vec2 textureCoordinate0;\n"
    "varying vec2 textureCoordinate1;\n"
    "varying vec2 textureCenter;\n"
    "varying vec2 textureCoordinate3;\n"
    "varying vec2 textureCoordinate4;\n"
    "void main() {\n"
    "    vec4 sum = vec4(0.0);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate0);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate1);\n"
    "    sum += texture2D(s_inputImage, textureCenter);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate3);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate4);\n"
    "    gl_FragColor = sum * (1.0 / 5.0);\n"
    "}\n";

char const* const vShaderStr1x7 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform highp float texelHeight;\n"
    "out vec2 textureCoordinate0;\n"
    "out vec2 textureCoordinate1;\n"
    "out vec2 textureCoordinate2;\n"
    "out vec2 textureCenter;\n"
    "out vec2 textureCoordinate4;\n"
    "out vec2 textureCoordinate5;\n"
    "out vec2 textureCoordinate6;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(0.0, texelHeight);\n"
    "    textureCoordinate0 = vTexCoord + -3.0 * step;\n"
    "    textureCoordinate1 = vTexCoord + -2.0 * step;\n"
    "    textureCoordinate2 = vTexCoord + -1.0 * step;\n"
    "    textureCenter = vTexCoord;\n"
    "    textureCoordinate4 = vTexCoord + 1.0 * step;\n"
    "    textureCoordinate5 = vTexCoord + 2.0 * step;\n"
    "    textureCoordinate6 = vTexCoord + 3.0 * step;\n"
    "}\n";

char const* const vShaderStr1x7_ES2 =
    "attribute vec4 vPosition;\n"
    "attribute vec2 vTex;\n"
    "uniform mediump float texelHeight;\n"
    "varying vec2 textureCoordinate0;\n"
    "varying vec2 textureCoordinate1;\n"
    "varying vec2 textureCoordinate2;\n"
    "varying vec2 textureCenter;\n"
    "varying vec2 textureCoordinate4;\n"
    "varying vec2 textureCoordinate5;\n"
    "varying vec2 textureCoordinate6;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(0.0, texelHeight);\n"
    "    textureCoordinate0 = vTex + -3.0 * step;\n"
    "    textureCoordinate1 = vTex + -2.0 * step;\n"
    "    textureCoordinate2 = vTex + -1.0 * step;\n"
    "    textureCenter = vTex;\n"
    "    textureCoordinate4 = vTex + 1.0 * step;\n"
    "    textureCoordinate5 = vTex + 2.0 * step;\n"
    "    textureCoordinate6 = vTex + 3.0 * step;\n"
    "}\n";

char const* const vShaderStr7x1 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform highp float texelWidth;\n"
    "out vec2 textureCoordinate0;\n"
    "out vec2 textureCoordinate1;\n"
    "out vec2 textureCoordinate2;\n"
    "out vec2 textureCenter;\n"
    "out vec2 textureCoordinate4;\n"
    "out vec2 textureCoordinate5;\n"
    "out vec2 textureCoordinate6;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(texelWidth, 0.0);\n"
    "    textureCoordinate0 = vTexCoord + -3.0 * step;\n"
    "    textureCoordinate1 = vTexCoord + -2.0 * step;\n"
    "    textureCoordinate2 = vTexCoord + -1.0 * step;\n"
    "    textureCenter = vTexCoord;\n"
    "    textureCoordinate4 = vTexCoord + 1.0 * step;\n"
    "    textureCoordinate5 = vTexCoord + 2.0 * step;\n"
    "    textureCoordinate6 = vTexCoord + 3.0 * step;\n"
    "}\n";

char const* const vShaderStr7x1_ES2 =
    "attribute vec4 vPosition;\n"
    "attribute vec2 vTex;\n"
    "uniform mediump float texelWidth;\n"
    "varying vec2 textureCoordinate0;\n"
    "varying vec2 textureCoordinate1;\n"
    "varying vec2 textureCoordinate2;\n"
    "varying vec2 textureCenter;\n"
    "varying vec2 textureCoordinate4;\n"
    "varying vec2 textureCoordinate5;\n"
    "varying vec2 textureCoordinate6;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(texelWidth, 0.0);\n"
    "    textureCoordinate0 = vTex + -3.0 * step;\n"
    "    textureCoordinate1 = vTex + -2.0 * step;\n"
    "    textureCoordinate2 = vTex + -1.0 * step;\n"
    "    textureCenter = vTex;\n"
    "    textureCoordinate4 = vTex + 1.0 * step;\n"
    "    textureCoordinate5 = vTex + 2.0 * step;\n"
    "    textureCoordinate6 = vTex + 3.0 * step;\n"
    "}\n";

char const* const fSeparableConvolutionShaderStr7x7 =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "in vec2 textureCoordinate0;\n"
    "in vec2 textureCoordinate1;\n"
    "in vec2 textureCoordinate2;\n"
    "in vec2 textureCenter;\n"
    "in vec2 textureCoordinate4;\n"
    "in vec2 textureCoordinate5;\n"
    "in vec2 textureCoordinate6;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() {\n"
    "    vec4 sum = vec4(0.0);\n"
    "    sum += texture(s_inputImage, textureCoordinate0);\n"
    "    sum += texture(s_inputImage, textureCoordinate1);\n"
    "    sum += texture(s_inputImage, textureCoordinate2);\n"
    "    sum += texture(s_inputImage, textureCenter);\n"
    "    sum += texture(s_inputImage, textureCoordinate4);\n"
    "    sum += texture(s_inputImage, textureCoordinate5);\n"
    "    sum += texture(s_inputImage, textureCoordinate6);\n"
    "    outColor = sum * (1.0 / 7.0);\n"
    "}\n";

char const* const fSeparableConvolutionShaderStr7x7_ES2 =
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "precision highp float;\n"
    "#else\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D s_inputImage;\n"
    "varying vec2 textureCoordinate0;\n"
    "varying vec2 textureCoordinate1;\n"
    "varying vec2 textureCoordinate2;\n"
    "varying vec2 textureCenter;\n"
    "varying vec2 textureCoordinate4;\n"
    "varying vec2 textureCoordinate5;\n"
    "varying vec2 textureCoordinate6;\n"
    "void main() {\n"
    "    vec4 sum = vec4(0.0);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate0);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate1);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate2);\n"
    "    sum += texture2D(s_inputImage, textureCenter);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate4);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate5);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate6);\n"
    "    gl_FragColor = sum * (1.0 / 7.0);\n"
    "}\n";

char const* const vShaderStr1x9 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform highp float texelHeight;\n"
    "out vec2 textureCoordinate0;\n"
    "out vec2 textureCoordinate1;\n"
    "out vec2 textureCoordinate2;\n"
    "out vec2 textureCoordinate3;\n"
    "out vec2 textureCenter;\n"
    "out vec2 textureCoordinate5;\n"
    "out vec2 textureCoordinate6;\n"
    "out vec2 textureCoordinate7;\n"
    "out vec2 textureCoordinate8;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(0.0, texelHeight);\n"
    "    textureCoordinate0 = vTexCoord + -4.0 * step;\n"
    "    textureCoordinate1 = vTexCoord + -3.0 * step;\n"
    "    textureCoordinate2 = vTexCoord + -2.0 * step;\n"
    "    textureCoordinate3 = vTexCoord + -1.0 * step;\n"
    "    textureCenter = vTexCoord;\n"
    "    textureCoordinate5 = vTexCoord + 1.0 * step;\n"
    "    textureCoordinate6 = vTexCoord + 2.0 * step;\n"
    "    textureCoordinate7 = vTexCoord + 3.0 * step;\n"
    "    textureCoordinate8 = vTexCoord + 4.0 * step;\n"
    "}\n";

char const* const vShaderStr1x9_ES2 =
    "attribute vec4 vPosition;\n"
    "attribute vec2 vTex;\n"
    "uniform mediump float texelHeight;\n"
    "varying vec2 textureCoordinate0;\n"
    "varying vec2 textureCoordinate1;\n"
    "varying vec2 textureCoordinate2;\n"
    "varying vec2 textureCoordinate3;\n"
    "varying vec2 textureCenter;\n"
    "varying vec2 textureCoordinate5;\n"
    "varying vec2 textureCoordinate6;\n"
    "varying vec2 textureCoordinate7;\n"
    "varying vec2 textureCoordinate8;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(0.0, texelHeight);\n"
    "    textureCoordinate0 = vTex + -4.0 * step;\n"
    "    textureCoordinate1 = vTex + -3.0 * step;\n"
    "    textureCoordinate2 = vTex + -2.0 * step;\n"
    "    textureCoordinate3 = vTex + -1.0 * step;\n"
    "    textureCenter = vTex;\n"
    "    textureCoordinate5 = vTex + 1.0 * step;\n"
    "    textureCoordinate6 = vTex + 2.0 * step;\n"
    "    textureCoordinate7 = vTex + 3.0 * step;\n"
    "    textureCoordinate8 = vTex + 4.0 * step;\n"
    "}\n";

char const* const vShaderStr9x1 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform highp float texelWidth;\n"
    "out vec2 textureCoordinate0;\n"
    "out vec2 textureCoordinate1;\n"
    "out vec2 textureCoordinate2;\n"
    "out vec2 textureCoordinate3;\n"
    "out vec2 textureCenter;\n"
    "out vec2 textureCoordinate5;\n"
    "out vec2 textureCoordinate6;\n"
    "out vec2 textureCoordinate7;\n"
    "out vec2 textureCoordinate8;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(texelWidth, 0.0);\n"
    "    textureCoordinate0 = vTexCoord + -4.0 * step;\n"
    "    textureCoordinate1 = vTexCoord + -3.0 * step;\n"
    "    textureCoordinate2 = vTexCoord + -2.0 * step;\n"
    "    textureCoordinate3 = vTexCoord + -1.0 * step;\n"
    "    textureCenter = vTexCoord;\n"
    "    textureCoordinate5 = vTexCoord + 1.0 * step;\n"
    "    textureCoordinate6 = vTexCoord + 2.0 * step;\n"
    "    textureCoordinate7 = vTexCoord + 3.0 * step;\n"
    "    textureCoordinate8 = vTexCoord + 4.0 * step;\n"
    "}\n";

char const* const vShaderStr9x1_ES2 =
    "attribute vec4 vPosition;\n"
    "attribute vec2 vTex;\n"
    "uniform mediump float texelWidth;\n"
    "varying vec2 textureCoordinate0;\n"
    "varying vec2 textureCoordinate1;\n"
    "varying vec2 textureCoordinate2;\n"
    "varying vec2 textureCoordinate3;\n"
    "varying vec2 textureCenter;\n"
    "varying vec2 textureCoordinate5;\n"
    "varying vec2 textureCoordinate6;\n"
    "varying vec2 textureCoordinate7;\n"
    "varying vec2 textureCoordinate8;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    vec2 step = vec2(texelWidth, 0.0);\n"
    "    textureCoordinate0 = vTex + -4.0 * step;\n"
    "    textureCoordinate1 = vTex + -3.0 * step;\n"
    "    textureCoordinate2 = vTex + -2.0 * step;\n"
    "    textureCoordinate3 = vTex + -1.0 * step;\n"
    "    textureCenter = vTex;\n"
    "    textureCoordinate5 = vTex + 1.0 * step;\n"
    "    textureCoordinate6 = vTex + 2.0 * step;\n"
    "    textureCoordinate7 = vTex + 3.0 * step;\n"
    "    textureCoordinate8 = vTex + 4.0 * step;\n"
    "}\n";

char const* const fSeparableConvolutionShaderStr9x9 =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "in vec2 textureCoordinate0;\n"
    "in vec2 textureCoordinate1;\n"
    "in vec2 textureCoordinate2;\n"
    "in vec2 textureCoordinate3;\n"
    "in vec2 textureCenter;\n"
    "in vec2 textureCoordinate5;\n"
    "in vec2 textureCoordinate6;\n"
    "in vec2 textureCoordinate7;\n"
    "in vec2 textureCoordinate8;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() {\n"
    "    vec4 sum = vec4(0.0);\n"
    "    sum += texture(s_inputImage, textureCoordinate0);\n"
    "    sum += texture(s_inputImage, textureCoordinate1);\n"
    "    sum += texture(s_inputImage, textureCoordinate2);\n"
    "    sum += texture(s_inputImage, textureCoordinate3);\n"
    "    sum += texture(s_inputImage, textureCenter);\n"
    "    sum += texture(s_inputImage, textureCoordinate5);\n"
    "    sum += texture(s_inputImage, textureCoordinate6);\n"
    "    sum += texture(s_inputImage, textureCoordinate7);\n"
    "    sum += texture(s_inputImage, textureCoordinate8);\n"
    "    outColor = sum * (1.0 / 9.0);\n"
    "}\n";

char const* const fSeparableConvolutionShaderStr9x9_ES2 =
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "precision highp float;\n"
    "#else\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D s_inputImage;\n"
    "varying vec2 textureCoordinate0;\n"
    "varying vec2 textureCoordinate1;\n"
    "varying vec2 textureCoordinate2;\n"
    "varying vec2 textureCoordinate3;\n"
    "varying vec2 textureCenter;\n"
    "varying vec2 textureCoordinate5;\n"
    "varying vec2 textureCoordinate6;\n"
    "varying vec2 textureCoordinate7;\n"
    "varying vec2 textureCoordinate8;\n"
    "void main() {\n"
    "    vec4 sum = vec4(0.0);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate0);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate1);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate2);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate3);\n"
    "    sum += texture2D(s_inputImage, textureCenter);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate5);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate6);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate7);\n"
    "    sum += texture2D(s_inputImage, textureCoordinate8);\n"
    "    gl_FragColor = sum * (1.0 / 9.0);\n"
    "}\n";

// The 25 tap coordinates of a 5 × 5 window for a fragment stage that reads them:
// textureCoordinate<k> is the output texel moved by column k % 5 − 2 (texelWidth steps) and row
// k / 5 − 2 (texelHeight steps).
char const* const vShaderStr5x5 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform highp float texelWidth;\n"
    "uniform highp float texelHeight;\n"
    "out vec2 textureCoordinate0;\n"
    "out vec2 textureCoordinate1;\n"
    "out vec2 textureCoordinate2;\n"
    "out vec2 textureCoordinate3;\n"
    "out vec2 textureCoordinate4;\n"
    "out vec2 textureCoordinate5;\n"
    "out vec2 textureCoordinate6;\n"
    "out vec2 textureCoordinate7;\n"
    "out vec2 textureCoordinate8;\n"
    "out vec2 textureCoordinate9;\n"
    "out vec2 textureCoordinate10;\n"
    "out vec2 textureCoordinate11;\n"
    "out vec2 textureCoordinate12;\n"
    "out vec2 textureCoordinate13;\n"
    "out vec2 textureCoordinate14;\n"
    "out vec2 textureCoordinate15;\n"
    "out vec2 textureCoordinate16;\n"
    "out vec2 textureCoordinate17;\n"
    "out vec2 textureCoordinate18;\n"
    "out vec2 textureCoordinate19;\n"
    "out vec2 textureCoordinate20;\n"
    "out vec2 textureCoordinate21;\n"
    "out vec2 textureCoordinate22;\n"
    "out vec2 textureCoordinate23;\n"
    "out vec2 textureCoordinate24;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    textureCoordinate0 = vTexCoord + vec2(-2.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate1 = vTexCoord + vec2(-1.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate2 = vTexCoord + vec2(0.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate3 = vTexCoord + vec2(1.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate4 = vTexCoord + vec2(2.0 * texelWidth, -2.0 * texelHeight);\n"
    "    textureCoordinate5 = vTexCoord + vec2(-2.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate6 = vTexCoord + vec2(-1.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate7 = vTexCoord + vec2(0.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate8 = vTexCoord + vec2(1.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate9 = vTexCoord + vec2(2.0 * texelWidth, -1.0 * texelHeight);\n"
    "    textureCoordinate10 = vTexCoord + vec2(-2.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate11 = vTexCoord + vec2(-1.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate12 = vTexCoord + vec2(0.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate13 = vTexCoord + vec2(1.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate14 = vTexCoord + vec2(2.0 * texelWidth, 0.0 * texelHeight);\n"
    "    textureCoordinate15 = vTexCoord + vec2(-2.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate16 = vTexCoord + vec2(-1.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate17 = vTexCoord + vec2(0.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate18 = vTexCoord + vec2(1.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate19 = vTexCoord + vec2(2.0 * texelWidth, 1.0 * texelHeight);\n"
    "    textureCoordinate20 = vTexCoord + vec2(-2.0 * texelWidth, 2.0 * texelHeight);\n"
    "    textureCoordinate21 = vTexCoord + vec2(-1.0 * texelWidth, 2.0 * texelHeight);\n"
    "    textureCoordinate22 = vTexCoord + vec2(0.0 * texelWidth, 2.0 * texelHeight);\n"
    "    textureCoordinate23 = vTexCoord + vec2(1.0 * texelWidth, 2.0 * texelHeight);\n"
    "    textureCoordinate24 = vTexCoord + vec2(2.0 * texelWidth, 2.0 * texelHeight);\n"
    "}\n";

// The mean of the 2 × 2 block at the texel (texelWidth, texelHeight one step; edge texels
// repeated), first channel: the averaging stage of a back-projection.
char const* const fBoxFilter_32fC1 =
    "#version 300 es\n"
    "precision mediump float;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "uniform highp float texelWidth;\n"
    "uniform highp float texelHeight;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() {\n"
    "    vec2 uv = v_texCoord;\n"
    "    float sum = texture(s_inputImage, uv).x + texture(s_inputImage, uv + vec2(texelWidth, 0.0)).x +\n"
    "                texture(s_inputImage, uv + vec2(0.0, texelHeight)).x +\n"
    "                texture(s_inputImage, uv + vec2(texelWidth, texelHeight)).x;\n"
    "    outColor = vec4(0.25 * sum, 0.0, 0.0, 1.0);\n"
    "}\n";

// One axis of a box blur: the mean of `taps` texels along (axisX, axisY), the first `anchor`
// texels before the output's own position; beyond the edge the texels mirrored about the edge
// texel (reflect-101).
char const* const fSeparableBoxFragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "uniform int taps;\n"
    "uniform int anchor;\n"
    "uniform int axisX;\n"
    "uniform int axisY;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "int reflect101(int i, int n) {\n"
    "    if (n == 1) return 0;\n"
    "    int period = 2 * n - 2;\n"
    "    i = abs(i) % period;\n"
    "    return i < n ? i : period - i;\n"
    "}\n"
    "void main() {\n"
    "    ivec2 size = textureSize(s_inputImage, 0);\n"
    "    ivec2 centre = ivec2(gl_FragCoord.xy);\n"
    "    ivec2 axis = ivec2(axisX, axisY);\n"
    "    vec4 sum = vec4(0.0);\n"
    "    for (int k = 0; k < taps; ++k) {\n"
    "        ivec2 p = centre + axis * (k - anchor);\n"
    "        sum += texelFetch(s_inputImage, ivec2(reflect101(p.x, size.x), reflect101(p.y, size.y)), 0);\n"
    "    }\n"
    "    outColor = sum / float(taps);\n"
    "}\n";

// The overlay blend: where the overlay's coverage byte is set, each colour byte becomes
// round(imageWeight × image + (1 − imageWeight) × overlay) (as the CPU
// rounds: plus 0.49999997, truncated), the image's bytes
// elsewhere. A ycbcrJfif image (jfifImage 1) goes to R, G, B by the in-place JFIF steps, is
// blended and comes back by the integer luma-chroma steps of the CPU overlay; opaqueOutput 1 gives every pixel alpha 1.
#define CALVORA_OVERLAY_BLEND                                                                              \
    "uniform SAMPLER_PRECISION sampler2D s_inputImage1;\n"                                                 \
    "uniform SAMPLER_PRECISION sampler2D s_inputImage2;\n"                                                 \
    "uniform float imageWeight;\n"                                                                         \
    "uniform float jfifImage;\n"                                                                           \
    "uniform float opaqueOutput;\n"                                                                        \
    CALVORA_JFIF_IN_PLACE_TO_RGB                                                                           \
    "vec3 blendBytes(vec3 image, vec3 overlay) {\n"                                                        \
    "    return clamp(floor(imageWeight * image + (1.0 - imageWeight) * overlay + 0.49999997), 0.0, 255.0);\n" \
    "}\n"                                                                                                  \
    "void main() {\n"                                                                                      \
    "    vec4 image = TEX(s_inputImage1, v_texCoord);\n"                                                   \
    "    vec4 overlay = TEX(s_inputImage2, v_texCoord);\n"                                                 \
    "    float alpha = opaqueOutput > 0.5 ? 1.0 : image.a;\n"                                              \
    "    if (overlay.a <= 0.0) {\n"                                                                        \
    "        outColor = vec4(image.rgb, alpha);\n"                                                         \
    "        return;\n"                                                                                    \
    "    }\n"                                                                                              \
    "    vec3 cover = bytesOf(overlay.rgb);\n"                                                             \
    "    if (jfifImage < 0.5) {\n"                                                                         \
    "        outColor = vec4(blendBytes(bytesOf(image.rgb), cover) / 255.0, alpha);\n"                    \
    "        return;\n"                                                                                    \
    "    }\n"                                                                                              \
    "    vec3 c = blendBytes(jfifToRgbBytes(image.rgb), cover);\n"                                          \
    "    float y = floor((77.0 * c.r + 150.0 * c.g + 29.0 * c.b + 128.0) / 256.0);\n"                      \
    "    float cb = floor((-43.0 * c.r - 85.0 * c.g + 128.0 * c.b + 32896.0) / 256.0);\n"                  \
    "    float cr = floor((128.0 * c.r - 107.0 * c.g - 21.0 * c.b + 32896.0) / 256.0);\n"                  \
    "    outColor = vec4(clamp(vec3(y, cb, cr), 0.0, 255.0) / 255.0, alpha);\n"                            \
    "}\n"
char const* const gl_alpha_blend_shader_es3 = CALVORA_ES3_FRAGMENT_HEAD CALVORA_OVERLAY_BLEND;
char const* const gl_alpha_blend_shader_es2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_OVERLAY_BLEND;

// Blending fusion, in bytes: round(blend × ir + (1 − blend) × visual), halves up, saturated.
#define CALVORA_BLENDING_FUSION                                                                            \
    "uniform SAMPLER_PRECISION sampler2D s_inputImage;\n"                                                  \
    "uniform SAMPLER_PRECISION sampler2D s_visualImage;\n"                                                 \
    "uniform float blend;\n"                                                                               \
    CALVORA_BYTES                                                                                          \
    "void main() {\n"                                                                                      \
    "    vec3 ir = bytesOf(TEX(s_inputImage, v_texCoord).rgb);\n"                                          \
    "    vec3 visual = bytesOf(TEX(s_visualImage, v_texCoord).rgb);\n"                                     \
    "    vec3 mixed = floor(blend * ir + (1.0 - blend) * visual + 0.49999997);\n"                          \
    "    outColor = vec4(clamp(mixed, 0.0, 255.0) / 255.0, 1.0);\n"                                        \
    "}\n"
char const* const fBlendingFusionFragment = CALVORA_ES3_FRAGMENT_HEAD CALVORA_BLENDING_FUSION;
char const* const fBlendingFusionFragment_ES2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_BLENDING_FUSION;

// The colour-table lookup of the thermal and picture-in-picture fusions: s_inputImage1 the
// u16c1 signal, s_inputImage2 the visual image, s_LUT one entry per texel, LUTWidth a row.
#define CALVORA_LUT_FUSION_HEAD                                                                            \
    CALVORA_ES3_FRAGMENT_HEAD                                                                              \
    "uniform highp usampler2D s_inputImage1;\n"                                                            \
    "uniform highp sampler2D s_inputImage2;\n"                                                             \
    "uniform highp sampler2D s_LUT;\n"                                                                     \
    "uniform int uLUTShift;\n"                                                                             \
    "uniform int LUTWidth;\n"                                                                              \
    "vec4 tableColour(int signal) {\n"                                                                     \
    "    int s = signal >> uLUTShift;\n"                                                                   \
    "    return vec4(texelFetch(s_LUT, ivec2(s % LUTWidth, s / LUTWidth), 0).xyz, 1.0);\n"                 \
    "}\n"                                                                                                  \
    "vec4 visualColour() { return vec4(texture(s_inputImage2, v_texCoord).xyz, 1.0); }\n"                   \
    "int signalHere() { return int(texture(s_inputImage1, v_texCoord).x); }\n"

// Thermal fusion: the table colour where fusionLow <= signal <= fusionHigh, the visual elsewhere.
char const* const fThermalFusionFragment = CALVORA_LUT_FUSION_HEAD
    "uniform int fusionLow;\n"
    "uniform int fusionHigh;\n"
    "void main() {\n"
    "    int signal = signalHere();\n"
    "    outColor = signal >= fusionLow && signal <= fusionHigh ? tableColour(signal) : visualColour();\n"
    "}\n";

// Picture in picture: inside the pixel rectangle roiFirst … roiLast (both corners included,
// pixel indices of the output) the IR image, coloured through the table or as it is; the
// visual image elsewhere.
#define CALVORA_PIP_WINDOW                                                                                 \
    "uniform float roiFirstX;\n"                                                                           \
    "uniform float roiFirstY;\n"                                                                           \
    "uniform float roiLastX;\n"                                                                            \
    "uniform float roiLastY;\n"                                                                            \
    "bool insideWindow() {\n"                                                                              \
    "    vec2 p = floor(gl_FragCoord.xy);\n"                                                               \
    "    return p.x >= roiFirstX && p.x <= roiLastX && p.y >= roiFirstY && p.y <= roiLastY;\n"             \
    "}\n"
char const* const fPipFusionLutFragment = CALVORA_LUT_FUSION_HEAD CALVORA_PIP_WINDOW
    "void main() { outColor = insideWindow() ? tableColour(signalHere()) : visualColour(); }\n";
#define CALVORA_PIP_PLAIN                                                                                  \
    "uniform SAMPLER_PRECISION sampler2D s_inputImage1;\n"                                                 \
    "uniform SAMPLER_PRECISION sampler2D s_inputImage2;\n"                                                 \
    CALVORA_PIP_WINDOW                                                                                     \
    "void main() {\n"                                                                                      \
    "    vec3 colour = insideWindow() ? TEX(s_inputImage1, v_texCoord).rgb : TEX(s_inputImage2, v_texCoord).rgb;\n" \
    "    outColor = vec4(colour, 1.0);\n"                                                                  \
    "}\n"
char const* const fPipFusionFragment = CALVORA_ES3_FRAGMENT_HEAD CALVORA_PIP_PLAIN;
char const* const fPipFusionFragment_ES2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_PIP_PLAIN;

// Vantix fusion, in bytes: the IR luma plus trunc(alpha × d), d the visual luma minus the
// blurred one limited to −128 … 127, the sum limited to 16 … 235; the IR chroma stays.
#define CALVORA_VANTIX_FUSION                                                                              \
    "uniform SAMPLER_PRECISION sampler2D s_inputImage;\n"                                                  \
    "uniform SAMPLER_PRECISION sampler2D s_visualImage;\n"                                                 \
    "uniform SAMPLER_PRECISION sampler2D s_convolvedVisualImage;\n"                                        \
    "uniform float alpha;\n"                                                                               \
    "uniform float minY;\n"                                                                                \
    "uniform float maxY;\n"                                                                                \
    "uniform float minValue;\n"                                                                            \
    "uniform float maxValue;\n"                                                                            \
    CALVORA_BYTES                                                                                          \
    "void main() {\n"                                                                                      \
    "    vec4 ir = TEX(s_inputImage, v_texCoord);\n"                                                       \
    "    float visual = floor(TEX(s_visualImage, v_texCoord).x * 255.0 + 0.5);\n"                          \
    "    float blurred = floor(TEX(s_convolvedVisualImage, v_texCoord).x * 255.0 + 0.5);\n"                \
    "    float detail = clamp(visual - blurred, minValue, maxValue);\n"                                    \
    "    float weighted = alpha * detail;\n"                                                               \
    "    float luma = floor(ir.x * 255.0 + 0.5) + sign(weighted) * floor(abs(weighted));\n"                \
    "    outColor = vec4(clamp(luma, minY, maxY) / 255.0, ir.yzw);\n"                                      \
    "}\n"
char const* const fVantixFusionFragment = CALVORA_ES3_FRAGMENT_HEAD CALVORA_VANTIX_FUSION;
char const* const fVantixFusionFragment_ES2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_VANTIX_FUSION;

// Colour night vision on an HSV visual image: the value byte becomes round(blend × I + (1 −
// blend) × V), I = (signal − minSignal) × factor (0 … 255), halves up; hue and saturation stay.
char const* const fColorNightVisionFragment = CALVORA_ES3_FRAGMENT_HEAD
    "uniform highp usampler2D s_inputImage;\n"
    "uniform highp sampler2D s_visualImage;\n"
    "uniform float blend;\n"
    "uniform float minSignal;\n"
    "uniform float factor;\n"
    "void main() {\n"
    "    float signal = float(texture(s_inputImage, v_texCoord).x);\n"
    "    vec3 hsv = texture(s_visualImage, v_texCoord).xyz;\n"
    "    float value = floor(hsv.z * 255.0 + 0.5);\n"
    "    float fused = ((signal - minSignal) * factor) * blend + (1.0 - blend) * value;\n"
    "    outColor = vec4(hsv.xy, clamp(floor(fused + 0.49999997), 0.0, 255.0) / 255.0, 1.0);\n"
    "}\n";

// The on-screen sink's programs: the simple three-channel one computes in medium precision, the
// bicubic ones in high precision. (Its simple four-channel program is fSimpleFragment_8uC4, which
// the resampling filters also run on float images, so it keeps high precision.)
char const* const fSimpleFragment_8uC3 = CALVORA_SINK_ES3_HEAD("mediump") CALVORA_SINK_ES3_OUTPUT(vec3)
    CALVORA_SINK_INPUT "void main() { outColor = TEX(s_inputImage, v_texCoord).xyz; }\n";
char const* const fSimpleFragment_8uC3_ES2 =
    CALVORA_SINK_ES2_HEAD CALVORA_SINK_INPUT "void main() { gl_FragColor.xyz = TEX(s_inputImage, v_texCoord).xyz; }\n";
char const* const fSinkSplineFragment_8uC4 = CALVORA_SINK_ES3_HEAD("highp") CALVORA_SINK_ES3_OUTPUT(vec4)
    CALVORA_SINK_INPUT CALVORA_SINK_BSPLINE(vec4, ) "void main() { outColor = splineSample(v_texCoord); }\n";
char const* const fSinkSplineFragment_8uC4_ES2 = CALVORA_SINK_ES2_HEAD CALVORA_SINK_INPUT CALVORA_SINK_BSPLINE(vec4, )
    "void main() { gl_FragColor = splineSample(v_texCoord); }\n";
char const* const fBiCubicFragment_8uC3 = CALVORA_SINK_ES3_HEAD("highp") CALVORA_SINK_ES3_OUTPUT(vec3)
    CALVORA_SINK_INPUT CALVORA_SINK_BSPLINE(vec3, .xyz) "void main() { outColor = splineSample(v_texCoord); }\n";
char const* const fBiCubicFragment_8uC3_ES2 = CALVORA_SINK_ES2_HEAD CALVORA_SINK_INPUT CALVORA_SINK_BSPLINE(vec3, .xyz)
    "void main() { gl_FragColor.xyz = splineSample(v_texCoord); }\n";

// The output pixel at its exact centre (gl_FragCoord) moved by the displacement (texture units
// times the size: pixels), clamped into the image; bilinear between the four pixels around
// it, the upper neighbours clamped to the last column and row; truncated to counts.
char const* const fLcfMapFragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "in vec2 v_texCoord;\n"
    "uniform highp usampler2D s_inputImage;\n"
    "uniform highp sampler2D s_delta;\n"
    "uniform highp float textureWidth;\n"
    "uniform highp float textureHeight;\n"
    "layout(location = 0) out uvec4 outColor;\n"
    "float at(ivec2 p) { return float(texelFetch(s_inputImage, p, 0).x); }\n"
    "void main() {\n"
    "    vec2 size = vec2(textureWidth, textureHeight);\n"
    "    ivec2 pixel = ivec2(gl_FragCoord.xy);\n"
    "    vec2 p = gl_FragCoord.xy - 0.5 + texelFetch(s_delta, pixel, 0).xy * size;\n"
    "    p = clamp(p, vec2(0.0), size - 1.0);\n"
    "    ivec2 i = ivec2(p);\n"
    "    vec2 t = p - vec2(i);\n"
    "    ivec2 j = min(i + 1, ivec2(size) - 1);\n"
    "    float p00 = at(i); float p10 = at(ivec2(j.x, i.y));\n"
    "    float p01 = at(ivec2(i.x, j.y)); float p11 = at(j);\n"
    "    float v = (1.0 - t.x) * (t.y * p01 + (1.0 - t.y) * p00) + t.x * ((1.0 - t.y) * p10 + t.y * p11);\n"
    "    outColor = uvec4(uint(clamp(v, 0.0, 65535.0)), 0u, 0u, 1u);\n"
    "}\n";

// The centre, its eight neighbours and the eight pixels two steps away in the same
// directions: textureCoordinate<c>x<r> is the texel (c − 2, r − 2) away from the centre.
char const* const vShaderStrDeadPixelMap5x5 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform highp float texelWidth;\n"
    "uniform highp float texelHeight;\n"
    "out highp vec2 v_texCoord;\n"
    "out highp vec2 textureCoordinate0x0;\n"
    "out highp vec2 textureCoordinate2x0;\n"
    "out highp vec2 textureCoordinate4x0;\n"
    "out highp vec2 textureCoordinate1x1;\n"
    "out highp vec2 textureCoordinate2x1;\n"
    "out highp vec2 textureCoordinate3x1;\n"
    "out highp vec2 textureCoordinate0x2;\n"
    "out highp vec2 textureCoordinate1x2;\n"
    "out highp vec2 textureCoordinate2x2;\n"
    "out highp vec2 textureCoordinate3x2;\n"
    "out highp vec2 textureCoordinate4x2;\n"
    "out highp vec2 textureCoordinate1x3;\n"
    "out highp vec2 textureCoordinate2x3;\n"
    "out highp vec2 textureCoordinate3x3;\n"
    "out highp vec2 textureCoordinate0x4;\n"
    "out highp vec2 textureCoordinate2x4;\n"
    "out highp vec2 textureCoordinate4x4;\n"
    "vec2 at(float dx, float dy) { return vTexCoord + vec2(dx * texelWidth, dy * texelHeight); }\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    v_texCoord = vTexCoord;\n"
    "    textureCoordinate0x0 = at(-2.0, -2.0);\n"
    "    textureCoordinate2x0 = at(0.0, -2.0);\n"
    "    textureCoordinate4x0 = at(2.0, -2.0);\n"
    "    textureCoordinate1x1 = at(-1.0, -1.0);\n"
    "    textureCoordinate2x1 = at(0.0, -1.0);\n"
    "    textureCoordinate3x1 = at(1.0, -1.0);\n"
    "    textureCoordinate0x2 = at(-2.0, 0.0);\n"
    "    textureCoordinate1x2 = at(-1.0, 0.0);\n"
    "    textureCoordinate2x2 = vTexCoord;\n"
    "    textureCoordinate3x2 = at(1.0, 0.0);\n"
    "    textureCoordinate4x2 = at(2.0, 0.0);\n"
    "    textureCoordinate1x3 = at(-1.0, 1.0);\n"
    "    textureCoordinate2x3 = at(0.0, 1.0);\n"
    "    textureCoordinate3x3 = at(1.0, 1.0);\n"
    "    textureCoordinate0x4 = at(-2.0, 2.0);\n"
    "    textureCoordinate2x4 = at(0.0, 2.0);\n"
    "    textureCoordinate4x4 = at(2.0, 2.0);\n"
    "}\n";

// The eight-direction test and the damped update, in highp integers (mediump integers may
// hold 16 bits only, and 3 × 65535 needs more). The previous map byte is read rounded.
char const* const fDeadPixelMapShaderStr5x5 =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "in highp vec2 v_texCoord;\n"
    "in highp vec2 textureCoordinate0x0;\n"
    "in highp vec2 textureCoordinate2x0;\n"
    "in highp vec2 textureCoordinate4x0;\n"
    "in highp vec2 textureCoordinate1x1;\n"
    "in highp vec2 textureCoordinate2x1;\n"
    "in highp vec2 textureCoordinate3x1;\n"
    "in highp vec2 textureCoordinate0x2;\n"
    "in highp vec2 textureCoordinate1x2;\n"
    "in highp vec2 textureCoordinate2x2;\n"
    "in highp vec2 textureCoordinate3x2;\n"
    "in highp vec2 textureCoordinate4x2;\n"
    "in highp vec2 textureCoordinate1x3;\n"
    "in highp vec2 textureCoordinate2x3;\n"
    "in highp vec2 textureCoordinate3x3;\n"
    "in highp vec2 textureCoordinate0x4;\n"
    "in highp vec2 textureCoordinate2x4;\n"
    "in highp vec2 textureCoordinate4x4;\n"
    "uniform highp usampler2D s_irImage;\n"
    "uniform highp sampler2D s_prevPixelMap;\n"
    "uniform highp ivec4 dampings;\n"    // high, medium, low, no detection
    "uniform highp ivec3 thresholds;\n"  // low, medium, high
    "layout(location = 0) out vec4 outColor;\n"
    "int pixel(vec2 uv) { return int(texture(s_irImage, uv).x); }\n"
    // far, near and opposite of one direction; the counts of low, medium and high deviations.
    "ivec3 direction(int c, int f, int n, int o) {\n"
    "    int ls = abs(c - (2 * n - f)) - abs(o - (3 * n - 2 * f));\n"
    "    return ivec3(ls > thresholds.x ? 1 : 0, ls > thresholds.y ? 1 : 0, ls > thresholds.z ? 1 : 0);\n"
    "}\n"
    "void main() {\n"
    "    int c = pixel(textureCoordinate2x2);\n"
    "    int nw = pixel(textureCoordinate1x1); int n = pixel(textureCoordinate2x1);\n"
    "    int ne = pixel(textureCoordinate3x1); int w = pixel(textureCoordinate1x2);\n"
    "    int e = pixel(textureCoordinate3x2); int sw = pixel(textureCoordinate1x3);\n"
    "    int s = pixel(textureCoordinate2x3); int se = pixel(textureCoordinate3x3);\n"
    "    ivec3 sums = direction(c, pixel(textureCoordinate0x0), nw, se)\n"
    "               + direction(c, pixel(textureCoordinate2x0), n, s)\n"
    "               + direction(c, pixel(textureCoordinate4x0), ne, sw)\n"
    "               + direction(c, pixel(textureCoordinate0x2), w, e)\n"
    "               + direction(c, pixel(textureCoordinate4x2), e, w)\n"
    "               + direction(c, pixel(textureCoordinate0x4), sw, ne)\n"
    "               + direction(c, pixel(textureCoordinate2x4), s, n)\n"
    "               + direction(c, pixel(textureCoordinate4x4), se, nw);\n"
    "    int sumLow = sums.x; int sumMed = sums.y; int sumHigh = sums.z;\n"
    "    int update = 0;\n"
    "    int damping = dampings.w;\n"
    "    if (sumHigh >= 6 || sumMed >= 7 || sumLow >= 8) {\n"
    "        update = 255;\n"
    "        if (sumHigh >= 8) damping = dampings.x;\n"
    "        else if (sumHigh == 7 || sumMed >= 8) damping = dampings.y;\n"
    "        else damping = dampings.z;\n"
    "    }\n"
    "    int previous = int(floor(texture(s_prevPixelMap, v_texCoord).x * 255.0 + 0.5));\n"
    "    int next = (damping * previous + (32 - damping) * update) / 32;\n"
    "    outColor = vec4(float(next) / 255.0, 0.0, 0.0, 1.0);\n"
    "}\n";

// A marked pixel (map byte above deadPixelValue, read exactly) takes the truncated mean of its
// row neighbours; column 0 uses column 1 on both sides, the last column the one before it.
// Integers are highp: left + right needs 17 bits.
char const* const fDeadPixelReplacementAverage =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "in vec2 v_texCoord;\n"
    "uniform highp usampler2D s_inputImage;\n"
    "uniform highp sampler2D s_deadPixelMap;\n"
    "uniform highp int deadPixelValue;\n"
    "layout(location = 0) out uvec4 outPixel;\n"
    "void main() {\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "    int last = textureSize(s_inputImage, 0).x - 1;\n"
    "    int mark = int(floor(texelFetch(s_deadPixelMap, p, 0).x * 255.0 + 0.5));\n"
    "    if (mark > deadPixelValue) {\n"
    "        int left = p.x == 0 ? 1 : p.x - 1;\n"
    "        int right = p.x == last ? last - 1 : p.x + 1;\n"
    "        uint sum = texelFetch(s_inputImage, ivec2(left, p.y), 0).x +\n"
    "                   texelFetch(s_inputImage, ivec2(right, p.y), 0).x;\n"
    "        outPixel = uvec4(sum / 2u, 0u, 0u, 1u);\n"
    "    } else {\n"
    "        outPixel = uvec4(texelFetch(s_inputImage, p, 0).x, 0u, 0u, 1u);\n"
    "    }\n"
    "}\n";

// The row neighbours of a texel: v_textureCoordinateL and v_textureCoordinateR one texel
// (texelWidth) left and right of v_texCoord.
char const* const vShaderStrNeighbor =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform mediump float texelWidth;\n"
    "out vec2 v_textureCoordinateL;\n"
    "out vec2 v_texCoord;\n"
    "out vec2 v_textureCoordinateR;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    v_textureCoordinateL = vTexCoord + vec2(-texelWidth, 0.0);\n"
    "    v_texCoord = vTexCoord;\n"
    "    v_textureCoordinateR = vTexCoord + vec2(texelWidth, 0.0);\n"
    "}\n";

// The nine neighbour coordinates of a 3 × 3 window.
char const* const vShaderStr3x3 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform highp float texelWidth;\n"
    "uniform highp float texelHeight;\n"
    "out vec2 v_texCoord;\n"
    "out vec2 textureCoordinate0x0;\n"
    "out vec2 textureCoordinate1x0;\n"
    "out vec2 textureCoordinate2x0;\n"
    "out vec2 textureCoordinate0x1;\n"
    "out vec2 textureCoordinate1x1;\n"
    "out vec2 textureCoordinate2x1;\n"
    "out vec2 textureCoordinate0x2;\n"
    "out vec2 textureCoordinate1x2;\n"
    "out vec2 textureCoordinate2x2;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    v_texCoord = vTexCoord;\n"
    "    vec2 dx = vec2(texelWidth, 0.0);\n"
    "    vec2 dy = vec2(0.0, texelHeight);\n"
    "    textureCoordinate0x0 = vTexCoord - dx - dy;\n"
    "    textureCoordinate1x0 = vTexCoord - dy;\n"
    "    textureCoordinate2x0 = vTexCoord + dx - dy;\n"
    "    textureCoordinate0x1 = vTexCoord - dx;\n"
    "    textureCoordinate1x1 = vTexCoord;\n"
    "    textureCoordinate2x1 = vTexCoord + dx;\n"
    "    textureCoordinate0x2 = vTexCoord - dx + dy;\n"
    "    textureCoordinate1x2 = vTexCoord + dy;\n"
    "    textureCoordinate2x2 = vTexCoord + dx + dy;\n"
    "}\n";

// The inputs of a fragment program over the 3 × 3 window.
#define CALVORA_WINDOW_3X3_INPUTS                                                                          \
    "in vec2 v_texCoord;\n"                                                                                \
    "in vec2 textureCoordinate0x0;\n"                                                                      \
    "in vec2 textureCoordinate1x0;\n"                                                                      \
    "in vec2 textureCoordinate2x0;\n"                                                                      \
    "in vec2 textureCoordinate0x1;\n"                                                                      \
    "in vec2 textureCoordinate1x1;\n"                                                                      \
    "in vec2 textureCoordinate2x1;\n"                                                                      \
    "in vec2 textureCoordinate0x2;\n"                                                                      \
    "in vec2 textureCoordinate1x2;\n"                                                                      \
    "in vec2 textureCoordinate2x2;\n"

// Sum of the absolute responses of the vertical, diagonal, horizontal and anti-diagonal Sobel
// kernels on the first channel, with its weight exp(−alpha × edge).
char const* const fSuperResSobelStr3x3 =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "uniform float alpha;\n"
    CALVORA_WINDOW_3X3_INPUTS
    "layout(location = 0) out vec4 outColorEdgeExp;\n"
    "float at(vec2 c) { return texture(s_inputImage, c).x; }\n"
    "void main() {\n"
    "    float a00 = at(textureCoordinate0x0);\n"
    "    float a10 = at(textureCoordinate1x0);\n"
    "    float a20 = at(textureCoordinate2x0);\n"
    "    float a01 = at(textureCoordinate0x1);\n"
    "    float a21 = at(textureCoordinate2x1);\n"
    "    float a02 = at(textureCoordinate0x2);\n"
    "    float a12 = at(textureCoordinate1x2);\n"
    "    float a22 = at(textureCoordinate2x2);\n"
    "    float r1 = -a00 - 2.0 * a10 - a20 + a02 + 2.0 * a12 + a22;\n"
    "    float r2 = -2.0 * a00 - a10 - a01 + a21 + a12 + 2.0 * a22;\n"
    "    float r3 = -a00 + a20 - 2.0 * a01 + 2.0 * a21 - a02 + a22;\n"
    "    float r4 = a10 + 2.0 * a20 - a01 + a21 - 2.0 * a02 - a12;\n"
    "    float edge = abs(r1) + abs(r2) + abs(r3) + abs(r4);\n"
    "    outColorEdgeExp = vec4(edge, exp(-alpha * edge), 0.0, 0.0);\n"
    "}\n";

// The IR image (unit 1) averaged over the 3 × 3 window with weights exp(−alpha × (E − E_min))
// of the edge map (unit 2): relative to the window's smallest edge, so that the sum of the
// weights is at least 1 and strong edges everywhere cannot divide 0 by 0.
char const* const fVisAidedTrilateralSharpCalcExpStr3x3 =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform highp sampler2D s_inputImageIR;\n"
    "uniform highp sampler2D s_inputImageVisExp;\n"
    "uniform float alpha;\n"
    CALVORA_WINDOW_3X3_INPUTS
    "layout(location = 0) out vec4 outColor;\n"
    "void main() {\n"
    "    vec2 c[9] = vec2[9](textureCoordinate0x0, textureCoordinate1x0, textureCoordinate2x0,\n"
    "                        textureCoordinate0x1, textureCoordinate1x1, textureCoordinate2x1,\n"
    "                        textureCoordinate0x2, textureCoordinate1x2, textureCoordinate2x2);\n"
    "    float e[9];\n"
    "    float smallest = texture(s_inputImageVisExp, c[0]).x;\n"
    "    for (int k = 0; k < 9; ++k) {\n"
    "        e[k] = texture(s_inputImageVisExp, c[k]).x;\n"
    "        smallest = min(smallest, e[k]);\n"
    "    }\n"
    "    float sum = 0.0;\n"
    "    float weights = 0.0;\n"
    "    for (int k = 0; k < 9; ++k) {\n"
    "        float w = exp(-alpha * (e[k] - smallest));\n"
    "        sum += w * texture(s_inputImageIR, c[k]).x;\n"
    "        weights += w;\n"
    "    }\n"
    "    outColor = vec4(sum / weights, 0.0, 0.0, 1.0);\n"
    "}\n";

// The convolved image inside the interior rectangle, the source outside it.
char const* const fIbpKeepBorder32fC1 = CALVORA_ES3_FRAGMENT_HEAD
    "uniform highp sampler2D s_inputImage1;\n"
    "uniform highp sampler2D s_inputImage2;\n"
    "uniform vec4 interior;\n"
    "void main() {\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "    vec2 q = vec2(p);\n"
    "    bool inside = all(greaterThanEqual(q, interior.xy)) && all(lessThanEqual(q, interior.zw));\n"
    "    float value = inside ? texelFetch(s_inputImage1, p, 0).x : texelFetch(s_inputImage2, p, 0).x;\n"
    "    outColor = vec4(value, 0.0, 0.0, 1.0);\n"
    "}\n";

// The overlap-weighted mean of the source rectangle an output pixel covers.
char const* const fIbpAreaReduction32fC1 = CALVORA_ES3_FRAGMENT_HEAD
    "uniform highp sampler2D s_inputImage1;\n"
    "uniform vec4 area;\n"
    "void main() {\n"
    "    vec2 sourceSize = area.xy;\n"
    "    vec2 areaScale = area.zw;\n"
    "    vec2 lo = floor(gl_FragCoord.xy) * areaScale;\n"
    "    vec2 hi = min(lo + areaScale, sourceSize);\n"
    "    ivec2 last = ivec2(sourceSize) - 1;\n"
    "    float sum = 0.0;\n"
    "    float weights = 0.0;\n"
    "    for (int y = int(floor(lo.y)); float(y) < hi.y; ++y) {\n"
    "        float wy = min(hi.y, float(y + 1)) - max(lo.y, float(y));\n"
    "        for (int x = int(floor(lo.x)); float(x) < hi.x; ++x) {\n"
    "            float w = wy * (min(hi.x, float(x + 1)) - max(lo.x, float(x)));\n"
    "            if (w <= 0.0) continue;\n"
    "            sum += w * texelFetch(s_inputImage1, clamp(ivec2(x, y), ivec2(0), last), 0).x;\n"
    "            weights += w;\n"
    "        }\n"
    "    }\n"
    "    outColor = vec4(weights > 0.0 ? sum / weights : 0.0, 0.0, 0.0, 1.0);\n"
    "}\n";

// The body of the trilateral up-sampling programs, finished by FINISH (below).
#define CALVORA_TRILATERAL_BODY                                                                            \
    "uniform highp sampler2D s_inputF;\n"                                                                  \
    "uniform highp sampler2D s_inputEdgeExp;\n"                                                            \
    "uniform vec4 grid;\n"                                                                                 \
    "uniform vec4 factor;\n"                                                                               \
    "struct Tap { float value; float edge; float weight; };\n"                                             \
    "Tap tapAt(vec2 p) {\n"                                                                                \
    "    ivec2 size = textureSize(s_inputF, 0);\n"                                                         \
    "    vec2 v = min(max(p, vec2(0.0)), vec2(size - 1));\n"                                               \
    "    vec2 whole = floor(v);\n"                                                                         \
    "    vec2 f = v - whole;\n"                                                                            \
    "    ivec2 i0 = ivec2(whole);\n"                                                                       \
    "    ivec2 i1 = min(i0 + 1, size - 1);\n"                                                              \
    "    float a = texelFetch(s_inputF, i0, 0).x;\n"                                                       \
    "    float b = texelFetch(s_inputF, ivec2(i1.x, i0.y), 0).x;\n"                                        \
    "    float c = texelFetch(s_inputF, ivec2(i0.x, i1.y), 0).x;\n"                                        \
    "    float d = texelFetch(s_inputF, i1, 0).x;\n"                                                       \
    "    vec2 ea = texelFetch(s_inputEdgeExp, i0, 0).xy;\n"                                                \
    "    vec2 eb = texelFetch(s_inputEdgeExp, ivec2(i1.x, i0.y), 0).xy;\n"                                 \
    "    vec2 ec = texelFetch(s_inputEdgeExp, ivec2(i0.x, i1.y), 0).xy;\n"                                 \
    "    vec2 ed = texelFetch(s_inputEdgeExp, i1, 0).xy;\n"                                                \
    "    float top = a + f.x * (b - a);\n"                                                                 \
    "    float bottom = c + f.x * (d - c);\n"                                                              \
    "    vec2 etop = ea + f.x * (eb - ea);\n"                                                              \
    "    vec2 ebottom = ec + f.x * (ed - ec);\n"                                                           \
    "    vec2 e = etop + f.y * (ebottom - etop);\n"                                                        \
    "    return Tap(top + f.y * (bottom - top), e.x, e.y);\n"                                              \
    "}\n"                                                                                                  \
    "float weightedMean(vec4 v, vec4 w) {\n"                                                               \
    "    return (v.x * w.x + v.y * w.y + v.z * w.z + v.w * w.w) / (w.x + 1e-6 + w.y + w.z + w.w);\n"       \
    "}\n"                                                                                                  \
    "void main() {\n"                                                                                      \
    "    vec2 p = grid.xy * floor(gl_FragCoord.xy) - grid.z;\n"                                            \
    "    Tap t0 = tapAt(p);\n"                                                                             \
    "    Tap t1 = tapAt(p + vec2(1.0, 0.0));\n"                                                            \
    "    Tap t2 = tapAt(p + vec2(0.0, 1.0));\n"                                                            \
    "    Tap t3 = tapAt(p + vec2(1.0, 1.0));\n"                                                            \
    "    vec4 v = vec4(t0.value, t1.value, t2.value, t3.value);\n"                                         \
    "    vec4 e = vec4(t0.edge, t1.edge, t2.edge, t3.edge);\n"                                             \
    "    vec4 w = vec4(t0.weight, t1.weight, t2.weight, t3.weight);\n"                                     \
    "    float mean = weightedMean(v, w);\n"                                                               \
    "#if BEST_QUALITY\n"                                                                                   \
    "    vec4 d = v - mean;\n"                                                                             \
    "    mean = weightedMean(v, w * exp(-((d * d) * (e * factor.x))));\n"                                  \
    "#endif\n"                                                                                             \
    "    FINISH\n"                                                                                         \
    "}\n"
#define CALVORA_TRILATERAL_HEAD(best, finish)                                                              \
    "#version 300 es\n"                                                                                    \
    "precision highp float;\n"                                                                             \
    "precision highp int;\n"                                                                               \
    "#define BEST_QUALITY " best "\n"                                                                      \
    "#define FINISH " finish "\n"
// The count goes to the first component of an unsigned colour output: a uvec3 in the programs
// without the range weights, a uvec4 in the best-quality ones.
#define CALVORA_TRILATERAL_COUNTS(best, value, output, rest)                                               \
    CALVORA_TRILATERAL_HEAD(best, "outColor = " output "(uint(clampCount(" value ")), " rest ");")         \
    "layout(location = 0) out " output " outColor;\n"                                                      \
    "float clampCount(float x) { return x > 0.0 ? min(x, 65535.0) : 0.0; }\n" CALVORA_TRILATERAL_BODY

char const* const fSuperResUpSampleStr = CALVORA_TRILATERAL_COUNTS("0", "mean", "uvec3", "0u, 0u");
char const* const fSuperResUpSampleNormalizedStr =
    CALVORA_TRILATERAL_COUNTS("0", "factor.z + factor.y * mean", "uvec3", "0u, 0u");
char const* const fSuperResUpSampleBestQualityStr = CALVORA_TRILATERAL_COUNTS("1", "mean", "uvec4", "0u, 0u, 1u");
char const* const fSuperResUpSampleBestQualityNormalizedStr =
    CALVORA_TRILATERAL_COUNTS("1", "factor.z + factor.y * mean", "uvec4", "0u, 0u, 1u");
#define CALVORA_TRILATERAL_ITERATIVE                                                                       \
    CALVORA_TRILATERAL_HEAD("1", "outColor = vec4(clamp(mean, min(min(v.x, v.y), min(v.z, v.w)), "          \
                                 "max(max(v.x, v.y), max(v.z, v.w))), 0.0, 0.0, 1.0);")                    \
    "layout(location = 0) out vec4 outColor;\n" CALVORA_TRILATERAL_BODY
char const* const fSuperResIterativeUpSampleStr = CALVORA_TRILATERAL_ITERATIVE;
// The body interpolates its taps in the program (texelFetch) whether or not the texture unit
// filters floats linearly, so the form for contexts without that is the same text.
char const* const fSuperResIterativeUpSampleSWBilinearInterpolationStr = CALVORA_TRILATERAL_ITERATIVE;
#undef CALVORA_TRILATERAL_ITERATIVE

// (I + affine.x) × affine.y + affine.z: the normalisation of a float image to its unit range
// (affine = (−min, 1 / (max − min), 0)) and back (affine = (0, max − min, min)).
#define CALVORA_AFFINE_32F                                                                                 \
    CALVORA_ES3_FRAGMENT_HEAD                                                                              \
    "uniform highp sampler2D s_inputImage1;\n"                                                             \
    "uniform vec4 affine;\n"                                                                               \
    "void main() {\n"                                                                                      \
    "    float value = texelFetch(s_inputImage1, ivec2(gl_FragCoord.xy), 0).x;\n"                          \
    "    outColor = vec4((value + affine.x) * affine.y + affine.z, 0.0, 0.0, 1.0);\n"                      \
    "}\n"
char const* const fAffine32fC1 = CALVORA_AFFINE_32F;
char const* const fNormalizeC32fC1Fragment = CALVORA_AFFINE_32F;
char const* const fDenormalizeC32fC1Fragment = CALVORA_AFFINE_32F;
#undef CALVORA_AFFINE_32F

// Bilinear enlargement by pixel centres, taps read with texelFetch, rounded to counts.
char const* const fUpscaleAndConvert32fC1To16uC1Fragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out uvec4 outPixel;\n"
    "void main() {\n"
    "    ivec2 size = textureSize(s_inputImage, 0);\n"
    "    vec2 p = clamp(v_texCoord * vec2(size) - 0.5, vec2(0.0), vec2(size - 1));\n"
    "    vec2 whole = floor(p);\n"
    "    vec2 f = p - whole;\n"
    "    ivec2 i0 = ivec2(whole);\n"
    "    ivec2 i1 = min(i0 + 1, size - 1);\n"
    "    float tl = texelFetch(s_inputImage, i0, 0).x;\n"
    "    float tr = texelFetch(s_inputImage, ivec2(i1.x, i0.y), 0).x;\n"
    "    float bl = texelFetch(s_inputImage, ivec2(i0.x, i1.y), 0).x;\n"
    "    float br = texelFetch(s_inputImage, i1, 0).x;\n"
    "    float v = mix(mix(tl, tr, f.x), mix(bl, br, f.x), f.y);\n"
    "    v = isnan(v) ? 0.0 : clamp(v, 0.0, 65535.0);\n"
    "    outPixel = uvec4(uint(roundEven(v)), 0u, 0u, 1u);\n"
    "}\n";

// 16-bit counts (an integer image) mapped onto the unit range: (count + affine.x) × affine.y,
// read exactly from the integer texture.
char const* const fCountsToUnitRange = CALVORA_ES3_FRAGMENT_HEAD
    "uniform highp usampler2D s_inputImage1;\n"
    "uniform vec4 affine;\n"
    "void main() {\n"
    "    float count = float(texelFetch(s_inputImage1, ivec2(gl_FragCoord.xy), 0).x);\n"
    "    outColor = vec4((count + affine.x) * affine.y, 0.0, 0.0, 1.0);\n"
    "}\n";

// A unit-range float image mapped back to 16-bit counts: affine.z + affine.y × value, held to
// 0 … 65535 and truncated (NaN: 0).
char const* const fUnitRangeToCounts =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "uniform highp sampler2D s_inputImage1;\n"
    "uniform vec4 affine;\n"
    "layout(location = 0) out uvec4 outColor;\n"
    "void main() {\n"
    "    float value = affine.z + affine.y * texelFetch(s_inputImage1, ivec2(gl_FragCoord.xy), 0).x;\n"
    "    outColor = uvec4(uint(value > 0.0 ? min(value, 65535.0) : 0.0), 0u, 0u, 1u);\n"
    "}\n";

// The anti-aliasing pass's vertex program: the texel's corner one half texel plus the
// sub-pixel shift up and left.
char const* const vAntiAliasingShaderStr =
    "#version 300 es\n"
    "precision highp float;\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTex;\n"
    "uniform float rt_w;\n"
    "uniform float rt_h;\n"
    "uniform float FXAA_SUBPIX_SHIFT;\n"
    "out vec2 v_texCoord;\n"
    "out vec4 v_posPos;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    v_texCoord = vTex;\n"
    "    v_posPos.xy = vTex;\n"
    "    v_posPos.zw = vTex - vec2(rt_w, rt_h) * (0.5 + FXAA_SUBPIX_SHIFT);\n"
    "}\n";

// Blends along the local edge direction found from the lumas of the 2 × 2 corner texels,
// keeping the narrower blend where the wider one leaves the neighbourhood's luma range.
char const* const fAntiAliasingShaderStr =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "uniform float rt_w;\n"
    "uniform float rt_h;\n"
    "uniform float FXAA_SPAN_MAX;\n"
    "uniform float FXAA_REDUCE_MUL;\n"
    "in vec2 v_texCoord;\n"
    "in vec4 v_posPos;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "vec3 T(vec2 c) { return textureLod(s_inputImage, c, 0.0).rgb; }\n"
    "float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }\n"
    "void main() {\n"
    "    vec2 rcp = vec2(rt_w, rt_h);\n"
    "    vec2 p = v_posPos.xy;\n"
    "    vec2 q = v_posPos.zw;\n"
    "    float nw = luma(T(q));\n"
    "    float ne = luma(textureLodOffset(s_inputImage, q, 0.0, ivec2(1, 0)).rgb);\n"
    "    float sw = luma(textureLodOffset(s_inputImage, q, 0.0, ivec2(0, 1)).rgb);\n"
    "    float se = luma(textureLodOffset(s_inputImage, q, 0.0, ivec2(1, 1)).rgb);\n"
    "    float m = luma(T(p));\n"
    "    float lumaMin = min(m, min(min(nw, ne), min(sw, se)));\n"
    "    float lumaMax = max(m, max(max(nw, ne), max(sw, se)));\n"
    "    vec2 dir = vec2(-((nw + ne) - (sw + se)), (nw + sw) - (ne + se));\n"
    "    float dirReduce = max((nw + ne + sw + se) * 0.25 * FXAA_REDUCE_MUL, 1.0 / 128.0);\n"
    "    float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + dirReduce);\n"
    "    dir = clamp(dir * rcpDirMin, vec2(-FXAA_SPAN_MAX), vec2(FXAA_SPAN_MAX)) * rcp;\n"
    "    vec3 a = 0.5 * (T(p + dir * (1.0 / 3.0 - 0.5)) + T(p + dir * (2.0 / 3.0 - 0.5)));\n"
    "    vec3 b = a * 0.5 + 0.25 * (T(p + dir * (0.0 / 3.0 - 0.5)) + T(p + dir * (3.0 / 3.0 - 0.5)));\n"
    "    float lumaB = luma(b);\n"
    "    outColor = vec4((lumaB < lumaMin || lumaB > lumaMax) ? a : b, 1.0);\n"
    "}\n";

namespace {

struct NamedShaderProgram {
    char const* name;
    char const* const* text;
};

#define CALVORA_NAMED(text) {#text, &text}
NamedShaderProgram const shaderProgramTable[] = {
    CALVORA_NAMED(vIdentityShaderStr),
    CALVORA_NAMED(vIdentityShader_ES2),
    CALVORA_NAMED(fSimpleFragment_8uC4),
    CALVORA_NAMED(fSimpleFragment_8uC4_ES2),
    CALVORA_NAMED(fSimpleFragment_32fC1),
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
    CALVORA_NAMED(fYCbCrJFIFToRGBInPlaceFragment),
    CALVORA_NAMED(fYCbCrJFIFToRGBInPlaceFragment_ES2),
    CALVORA_NAMED(fYCbCrJFIFToBGRInPlaceFragment),
    CALVORA_NAMED(fYCbCrJFIFToBGRInPlaceFragment_ES2),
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
    CALVORA_NAMED(fNearestFragment_8uC4),
    CALVORA_NAMED(fNearestFragment_8uC4_ES2),
    CALVORA_NAMED(fBilinearFragment_8uC4),
    CALVORA_NAMED(fBilinearFragment_8uC4_ES2),
    CALVORA_NAMED(fBiCubicFragment_8uC4),
    CALVORA_NAMED(fBiCubicFragment_8uC4_ES2),
    CALVORA_NAMED(fBilinearFragment_32fC1),
    CALVORA_NAMED(fBiCubicFragment_32fC1),
    CALVORA_NAMED(fSimpleFragment_16uC1),
    CALVORA_NAMED(fBilinearFragment_16uC1),
    CALVORA_NAMED(fSeparableBoxFragment),
    CALVORA_NAMED(vShaderStr1x5),
    CALVORA_NAMED(vShaderStr1x5_ES2),
    CALVORA_NAMED(vShaderStr5x1),
    CALVORA_NAMED(vShaderStr5x1_ES2),
    CALVORA_NAMED(fSeparableConvolutionShaderStr5x5),
    CALVORA_NAMED(fSeparableConvolutionShaderStr5x5_ES2),
    CALVORA_NAMED(vShaderStr1x7),
    CALVORA_NAMED(vShaderStr1x7_ES2),
    CALVORA_NAMED(vShaderStr7x1),
    CALVORA_NAMED(vShaderStr7x1_ES2),
    CALVORA_NAMED(fSeparableConvolutionShaderStr7x7),
    CALVORA_NAMED(fSeparableConvolutionShaderStr7x7_ES2),
    CALVORA_NAMED(vShaderStr1x9),
    CALVORA_NAMED(vShaderStr1x9_ES2),
    CALVORA_NAMED(vShaderStr9x1),
    CALVORA_NAMED(vShaderStr9x1_ES2),
    CALVORA_NAMED(fSeparableConvolutionShaderStr9x9),
    CALVORA_NAMED(fSeparableConvolutionShaderStr9x9_ES2),
    CALVORA_NAMED(fConvolutionShaderStr3x3_32fC1),
    CALVORA_NAMED(fConvolutionShaderStr5x5_32fC1),
    CALVORA_NAMED(fConvolutionShaderStr7x7_32fC1),
    CALVORA_NAMED(fConvolutionShaderStr9x9_32fC1),
    CALVORA_NAMED(fConvolutionShaderStr11x11_32fC1),
    CALVORA_NAMED(fConvolutionShaderStr15x15_32fC1),
    CALVORA_NAMED(vShaderStr7x7),
    CALVORA_NAMED(fOptimizedConvolutionShaderStr7x7_32fC1),
    CALVORA_NAMED(vShaderStr5x5),
    CALVORA_NAMED(fBoxFilter_32fC1),
    CALVORA_NAMED(fMinReduction32fC1Fragment),
    CALVORA_NAMED(fMaxReduction32fC1Fragment),
    CALVORA_NAMED(fSumReduction32fC1Fragment),
    CALVORA_NAMED(fMinMaxReduction32fC1Fragment),
    CALVORA_NAMED(fMinMaxReductionFirstStage32fC1Fragment),
    CALVORA_NAMED(fAddC8uC1Fragment),
    CALVORA_NAMED(fAddC8uC1Fragment_ES2),
    CALVORA_NAMED(fAddC16uC1Fragment),
    CALVORA_NAMED(fAddC32fC1Fragment),
    CALVORA_NAMED(fMulC8uC1Fragment),
    CALVORA_NAMED(fMulC8uC1Fragment_ES2),
    CALVORA_NAMED(fMulC16uC1Fragment),
    CALVORA_NAMED(fMulC32fC1Fragment),
    CALVORA_NAMED(fDivC8uC1Fragment),
    CALVORA_NAMED(fDivC8uC1Fragment_ES2),
    CALVORA_NAMED(fDivC16uC1Fragment),
    CALVORA_NAMED(fDivC32fC1Fragment),
    CALVORA_NAMED(fSubC8uC1Fragment),
    CALVORA_NAMED(fSubC8uC1Fragment_ES2),
    CALVORA_NAMED(fSubC16uC1Fragment),
    CALVORA_NAMED(fSubC32fC1Fragment),
    CALVORA_NAMED(fAdd32fC1Fragment),
    CALVORA_NAMED(fMul32fC1Fragment),
    CALVORA_NAMED(fDiv32fC1Fragment),
    CALVORA_NAMED(fSub32fC1Fragment),
    CALVORA_NAMED(gl_alpha_blend_shader_es3),
    CALVORA_NAMED(gl_alpha_blend_shader_es2),
    CALVORA_NAMED(fBlendingFusionFragment),
    CALVORA_NAMED(fBlendingFusionFragment_ES2),
    CALVORA_NAMED(fThermalFusionFragment),
    CALVORA_NAMED(fPipFusionLutFragment),
    CALVORA_NAMED(fPipFusionFragment),
    CALVORA_NAMED(fPipFusionFragment_ES2),
    CALVORA_NAMED(fVantixFusionFragment),
    CALVORA_NAMED(fVantixFusionFragment_ES2),
    CALVORA_NAMED(fColorNightVisionFragment),
    CALVORA_NAMED(vShaderStr3x3),
    CALVORA_NAMED(fSuperResSobelStr3x3),
    CALVORA_NAMED(fVisAidedTrilateralSharpCalcExpStr3x3),
    CALVORA_NAMED(fIbpKeepBorder32fC1),
    CALVORA_NAMED(fIbpAreaReduction32fC1),
    CALVORA_NAMED(fSuperResUpSampleStr),
    CALVORA_NAMED(fSuperResUpSampleNormalizedStr),
    CALVORA_NAMED(fSuperResUpSampleBestQualityStr),
    CALVORA_NAMED(fSuperResUpSampleBestQualityNormalizedStr),
    CALVORA_NAMED(fSuperResIterativeUpSampleStr),
    CALVORA_NAMED(fSuperResIterativeUpSampleSWBilinearInterpolationStr),
    CALVORA_NAMED(fUpscaleAndConvert32fC1To16uC1Fragment),
    CALVORA_NAMED(fAffine32fC1),
    CALVORA_NAMED(fNormalizeC32fC1Fragment),
    CALVORA_NAMED(fDenormalizeC32fC1Fragment),
    CALVORA_NAMED(fCountsToUnitRange),
    CALVORA_NAMED(fUnitRangeToCounts),
    CALVORA_NAMED(fSimpleFragment_8uC3),
    CALVORA_NAMED(fSimpleFragment_8uC3_ES2),
    CALVORA_NAMED(fBiCubicFragment_8uC3),
    CALVORA_NAMED(fBiCubicFragment_8uC3_ES2),
    CALVORA_NAMED(fSinkSplineFragment_8uC4),
    CALVORA_NAMED(fSinkSplineFragment_8uC4_ES2),
    CALVORA_NAMED(fLcfMapFragment),
    CALVORA_NAMED(vShaderStrDeadPixelMap5x5),
    CALVORA_NAMED(fDeadPixelMapShaderStr5x5),
    CALVORA_NAMED(fDeadPixelReplacementAverage),
    CALVORA_NAMED(vShaderStrNeighbor),
    CALVORA_NAMED(vAntiAliasingShaderStr),
    CALVORA_NAMED(fAntiAliasingShaderStr),
};
#undef CALVORA_NAMED

}  // namespace

std::vector<char const*> shaderProgramNames() {
    std::vector<char const*> names;
    names.reserve(std::size(shaderProgramTable));
    for (auto const& program : shaderProgramTable) names.push_back(program.name);
    return names;
}

char const* findShaderProgram(char const* name) {
    if (name == nullptr) return nullptr;
    for (auto const& program : shaderProgramTable) {
        if (std::strcmp(program.name, name) == 0) return *program.text;
    }
    return nullptr;
}

char const* detail::findShaderProgramText(char const* name) { return findShaderProgram(name); }

}  // namespace quarn::filterChain

#undef CALVORA_WINDOW_3X3_INPUTS
#undef CALVORA_SINK_BSPLINE
#undef CALVORA_SINK_INPUT
#undef CALVORA_SINK_ES2_HEAD
#undef CALVORA_SINK_ES3_OUTPUT
#undef CALVORA_SINK_ES3_HEAD
#undef CALVORA_TRILATERAL_COUNTS
#undef CALVORA_TRILATERAL_HEAD
#undef CALVORA_TRILATERAL_BODY
#undef CALVORA_VANTIX_FUSION
#undef CALVORA_PIP_PLAIN
#undef CALVORA_PIP_WINDOW
#undef CALVORA_LUT_FUSION_HEAD
#undef CALVORA_BLENDING_FUSION
#undef CALVORA_OVERLAY_BLEND
#undef CALVORA_CONVERSION
#undef CALVORA_NORMALISED_SAMPLING
#undef CALVORA_CONVOLUTION
#undef CALVORA_REDUCTION
#undef CALVORA_PAIR_PROGRAM
#undef CALVORA_CONSTANT_PROGRAMS
#undef CALVORA_CONSTANT_32F
#undef CALVORA_CONSTANT_16U
#undef CALVORA_CONSTANT_8U
#undef CALVORA_ROUND_HALF_EVEN
#undef CALVORA_WRITE_COUNTS
#undef CALVORA_WRITE_SAMPLE
#undef CALVORA_ES3_UNSIGNED_HEAD
#undef CALVORA_CUBIC_SAMPLE
#undef CALVORA_BILINEAR_SAMPLE
#undef CALVORA_NEAREST_SAMPLE
#undef CALVORA_SAMPLING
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
