// The sampling programs of the geometric filters (affine transform, resize, rotate), the plain
// copies, and the on-screen sink's programs.
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/gl/filters/detail/ShaderTextParts.h"

// Resampling at pixel centres, shared by the geometric filters: the texel at an integer index
// comes from the texture at that texel's centre (the input is set to nearest filtering), clamped
// to the edge, or the constant borderColor outside the input when borderMode is 1. The sample
// position is the output pixel's centre mapped by (mapX, mapY) (pixel-centre coordinates): in
// float when positionSteps is 0, so that a mapping of whole and half steps (a copy, a right
// angle, an enlargement by two) hits its positions exactly, where the quad's interpolated
// texture coordinate would fall a hair short of them; else in fixed point as cv::warpAffine
// computes it: each part in 1/1024 of a pixel, the sum rounded to 1/positionSteps of a texel.
// The bodies serve both dialects and every sampler type (TEX and the sampler are given by the
// head).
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
    "    vec2 o = gl_FragCoord.xy - 0.5;\n"                                                                \
    "    if (positionSteps <= 0.0)\n"                                                                      \
    "        return vec2(mapX.x * o.x + mapX.y * o.y + mapX.z, mapY.x * o.x + mapY.y * o.y + mapY.z);\n"  \
    "    vec2 rowPart = floor((vec2(mapX.y, mapY.y) * o.y + vec2(mapX.z, mapY.z)) * 1024.0 + 0.5);\n"     \
    "    vec2 columnPart = floor(vec2(mapX.x, mapY.x) * o.x * 1024.0 + 0.5);\n"                           \
    "    float unit = 1024.0 / positionSteps;\n"                                                           \
    "    return floor((rowPart + columnPart + 0.5 * unit) / unit) / positionSteps;\n"                      \
    "}\n"
#define CALVORA_NEAREST_SAMPLE "vec4 sampleValue() { return tap(floor(samplePosition() + 0.5)); }\n"
// The bilinear mix of the texel at floor(p) and its neighbours, each found by neighbour(b, by):
// by index for the normalised forms, one texel step (texelWidth, texelHeight) on from the
// texel's centre for the integer and float forms.
#define CALVORA_BILINEAR_BODY                                                                              \
    "vec4 sampleValue() {\n"                                                                               \
    "    vec2 p = samplePosition();\n"                                                                     \
    "    vec2 b = floor(p);\n"                                                                             \
    "    vec2 f = p - b;\n"                                                                                \
    "    return mix(mix(tap(neighbour(b, vec2(0.0))), tap(neighbour(b, vec2(1.0, 0.0))), f.x),\n"          \
    "               mix(tap(neighbour(b, vec2(0.0, 1.0))), tap(neighbour(b, vec2(1.0))), f.x), f.y);\n"    \
    "}\n"
#define CALVORA_BILINEAR_SAMPLE "vec2 neighbour(vec2 b, vec2 by) { return b + by; }\n" CALVORA_BILINEAR_BODY
#define CALVORA_BILINEAR_TEXEL_SAMPLE                                                                      \
    "uniform float texelWidth;\n"                                                                          \
    "uniform float texelHeight;\n"                                                                         \
    "vec2 neighbour(vec2 b, vec2 by) {\n"                                                                  \
    "    vec2 texel = vec2(texelWidth, texelHeight);\n"                                                    \
    "    vec2 uv = (b + 0.5) * texel + by * texel;\n"                                                      \
    "    return floor(uv * vec2(textureWidth, textureHeight));\n"                                          \
    "}\n" CALVORA_BILINEAR_BODY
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

#define CALVORA_WRITE_SAMPLE "void main() { outColor = sampleValue(); }\n"
// The float forms of one channel write its first component; the unsigned forms write the count
// to the first component of their uvec3: the sample's integer part (a blend is truncated, a
// nearest sample is a whole count already), held to the 16-bit range.
#define CALVORA_WRITE_FIRST "void main() { outColor.x = sampleValue().x; }\n"
#define CALVORA_WRITE_COUNTS "void main() { outColor.x = uint(clamp(sampleValue().x, 0.0, 65535.0)); }\n"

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

char const* const fSimpleFragment_8uC4 = CALVORA_ES3_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT
    "void main() { outColor = TEX(s_inputImage, v_texCoord); }\n";
// The ES 1.00 copy draws only normalised images (no float image is drawn on ES 2), so it
// computes in medium precision.
char const* const fSimpleFragment_8uC4_ES2 = "precision mediump float;\n"
                                             "varying vec2 v_texCoord;\n" CALVORA_SINK_INPUT
                                             "void main() { gl_FragColor = texture2D(s_inputImage, v_texCoord); }\n";
char const* const fSimpleFragment_32fC1 = CALVORA_ES3_FRAGMENT_HEAD CALVORA_NORMALISED_INPUT
    "void main() { outColor = TEX(s_inputImage, v_texCoord); }\n";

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
    CALVORA_ES3_FRAGMENT_HEAD CALVORA_SAMPLING("sampler2D") CALVORA_BILINEAR_TEXEL_SAMPLE CALVORA_WRITE_FIRST;
char const* const fBiCubicFragment_32fC1 =
    CALVORA_ES3_FRAGMENT_HEAD CALVORA_SAMPLING("sampler2D") CALVORA_CUBIC_SAMPLE CALVORA_WRITE_FIRST;
char const* const fSimpleFragment_16uC1 =
    CALVORA_ES3_UNSIGNED_HEAD CALVORA_SAMPLING("usampler2D") CALVORA_NEAREST_SAMPLE CALVORA_WRITE_COUNTS;
char const* const fBilinearFragment_16uC1 =
    CALVORA_ES3_UNSIGNED_HEAD CALVORA_SAMPLING("usampler2D") CALVORA_BILINEAR_TEXEL_SAMPLE CALVORA_WRITE_COUNTS;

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

}  // namespace quarn::filterChain

#undef CALVORA_NORMALISED_SAMPLING
#undef CALVORA_SINK_BSPLINE
#undef CALVORA_SINK_INPUT
#undef CALVORA_SINK_ES2_HEAD
#undef CALVORA_SINK_ES3_OUTPUT
#undef CALVORA_SINK_ES3_HEAD
#undef CALVORA_WRITE_COUNTS
#undef CALVORA_WRITE_FIRST
#undef CALVORA_WRITE_SAMPLE
#undef CALVORA_CUBIC_SAMPLE
#undef CALVORA_BILINEAR_SAMPLE
#undef CALVORA_BILINEAR_TEXEL_SAMPLE
#undef CALVORA_BILINEAR_BODY
#undef CALVORA_NEAREST_SAMPLE
#undef CALVORA_SAMPLING
