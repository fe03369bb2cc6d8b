// The super-resolution programs: the 3 × 3 window, the Sobel edge map, trilateral sharpening,
// back-projection stages, trilateral up-sampling and the unit-range maps around it.
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/gl/filters/detail/ShaderTextParts.h"

namespace quarn::filterChain {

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

// Sum of the absolute responses of the vertical, diagonal, horizontal and anti-diagonal Sobel
// kernels on the first channel, with its weight exp(−alpha × edge); the third and fourth
// components are not written.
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
    "    outColorEdgeExp.xy = vec2(edge, exp(-alpha * edge));\n"
    "}\n";

// The IR image (unit 1) averaged over the 3 × 3 window with weights exp(−alpha × (E − E_min))
// of the edge map (unit 2): relative to the window's smallest edge, so that the sum of the
// weights is at least 1 and strong edges everywhere cannot divide 0 by 0. Only the first
// component is written. The samplers are declared highp: without a qualifier a fragment
// program's samplers are lowp, which would read the IR values and edges at low precision.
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
    "    outColor.x = sum / weights;\n"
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
    "    outColor.x = weights > 0.0 ? sum / weights : 0.0;\n"
    "}\n";

// The body of the trilateral up-sampling programs, finished by FINISH (below). Output pixel
// (x, y) samples the float image at p = grid.xy × (x, y) − grid.z and one pixel further along
// each axis, forward (TAP_STEP 1) or back (TAP_STEP −1) (each tap interpolated bilinearly in
// the program, its position held to the image),
// with the edge strength E and weight W of the edge map there. The spatial weights are W (in
// the normalised form without best quality W times the bilinear weights of p's fraction); the
// mean is Σ w f / (Σ w + 1e-6); best quality weights again with exp(−beta × E × (f − mean)²).
#define CALVORA_TRILATERAL_BODY                                                                            \
    "uniform highp sampler2D s_inputF;\n"                                                                  \
    "uniform highp sampler2D s_inputEdgeExp;\n"                                                            \
    "uniform vec4 grid;\n"                                                                                 \
    "uniform float beta;\n"                                                                                \
    "struct Tap { float value; float edge; float weight; vec2 fraction; };\n"                              \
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
    "    return Tap(top + f.y * (bottom - top), e.x, e.y, f);\n"                                           \
    "}\n"                                                                                                  \
    "float weightedMean(vec4 v, vec4 w) {\n"                                                               \
    "    return (v.x * w.x + v.y * w.y + v.z * w.z + v.w * w.w) / (w.x + w.y + w.z + w.w + 1e-6);\n"       \
    "}\n"                                                                                                  \
    "void main() {\n"                                                                                      \
    "    vec2 p = grid.xy * floor(gl_FragCoord.xy) - grid.z;\n"                                            \
    "    Tap t0 = tapAt(p);\n"                                                                             \
    "    Tap t1 = tapAt(p + vec2(TAP_STEP, 0.0));\n"                                                       \
    "    Tap t2 = tapAt(p + vec2(0.0, TAP_STEP));\n"                                                       \
    "    Tap t3 = tapAt(p + vec2(TAP_STEP, TAP_STEP));\n"                                                  \
    "    vec4 v = vec4(t0.value, t1.value, t2.value, t3.value);\n"                                         \
    "    vec4 e = vec4(t0.edge, t1.edge, t2.edge, t3.edge);\n"                                             \
    "    vec4 w = vec4(t0.weight, t1.weight, t2.weight, t3.weight);\n"                                     \
    "#if BILINEAR_WEIGHTS\n"                                                                               \
    "    float dx = t0.fraction.x;\n"                                                                      \
    "    float dy = t0.fraction.y;\n"                                                                      \
    "    w *= vec4((1.0 - dx) * (1.0 - dy), dx * (1.0 - dy), dy * (1.0 - dx), dx * dy);\n"                \
    "#endif\n"                                                                                             \
    "    float mean = weightedMean(v, w);\n"                                                               \
    "#if BEST_QUALITY\n"                                                                                   \
    "    vec4 d = v - mean;\n"                                                                             \
    "    mean = weightedMean(v, w * exp(-(beta * e * (d * d))));\n"                                         \
    "#endif\n"                                                                                             \
    "    FINISH\n"                                                                                         \
    "}\n"
#define CALVORA_TRILATERAL_HEAD(best, bilinear, step, finish)                                              \
    "#version 300 es\n"                                                                                    \
    "precision highp float;\n"                                                                             \
    "precision highp int;\n"                                                                               \
    "#define BEST_QUALITY " best "\n"                                                                      \
    "#define BILINEAR_WEIGHTS " bilinear "\n"                                                              \
    "#define TAP_STEP " step "\n"                                                                          \
    "#define FINISH " finish "\n"
// The count (the mean, or minValIn + range × mean in the normalised forms) goes to the first
// component of an unsigned colour output: a uvec3 in the programs without the range weights,
// a uvec4 in the best-quality ones.
#define CALVORA_TRILATERAL_COUNTS(best, bilinear, step, value, output, uniforms)                           \
    CALVORA_TRILATERAL_HEAD(best, bilinear, step, "outColor.x = uint(clampCount(" value "));")             \
    "layout(location = 0) out " output " outColor;\n" uniforms                                             \
    "float clampCount(float x) { return x > 0.0 ? min(x, 65535.0) : 0.0; }\n" CALVORA_TRILATERAL_BODY
#define CALVORA_TRILATERAL_RANGE "uniform float range;\nuniform float minValIn;\n"

// Only the best-quality form without normalisation takes its three further taps back from p.
char const* const fSuperResUpSampleStr = CALVORA_TRILATERAL_COUNTS("0", "0", "1.0", "mean", "uvec3", "");
char const* const fSuperResUpSampleNormalizedStr =
    CALVORA_TRILATERAL_COUNTS("0", "1", "1.0", "minValIn + range * mean", "uvec3", CALVORA_TRILATERAL_RANGE);
char const* const fSuperResUpSampleBestQualityStr =
    CALVORA_TRILATERAL_COUNTS("1", "0", "-1.0", "mean", "uvec4", "");
char const* const fSuperResUpSampleBestQualityNormalizedStr =
    CALVORA_TRILATERAL_COUNTS("1", "0", "1.0", "minValIn + range * mean", "uvec4", CALVORA_TRILATERAL_RANGE);
// The forms without normalisation, drawn from a frame's unit range and mapped back.
char const* const fSuperResUpSampleFromUnitRangeStr =
    CALVORA_TRILATERAL_COUNTS("0", "0", "1.0", "minValIn + range * mean", "uvec3", CALVORA_TRILATERAL_RANGE);
char const* const fSuperResUpSampleBestQualityFromUnitRangeStr =
    CALVORA_TRILATERAL_COUNTS("1", "0", "-1.0", "minValIn + range * mean", "uvec4", CALVORA_TRILATERAL_RANGE);

// The doubling of the iterative mode, drawn with vShaderStr3x3 into an image twice the input a
// side: the best-quality mean as a float, held to the range of the nine values the image has at
// the nine neighbour coordinates (texelWidth and texelHeight apart around the output pixel's
// centre, in the doubled image's texture coordinates), each sampled on the grid at its position
// in output pixels. The form for contexts that cannot filter float textures linearly holds the
// mean to the range of its four interpolated values instead.
#define CALVORA_TRILATERAL_ITERATIVE(finish)                                                               \
    CALVORA_TRILATERAL_HEAD("1", "0", "1.0", finish)                                                              \
    "layout(location = 0) out vec4 outColor;\n" CALVORA_WINDOW_3X3_INPUTS                                  \
    "uniform highp float texelWidth;\n"                                                                    \
    "uniform highp float texelHeight;\n" CALVORA_TRILATERAL_BODY
char const* const fSuperResIterativeUpSampleStr = CALVORA_TRILATERAL_ITERATIVE(
    "vec2 n[9] = vec2[9](textureCoordinate0x0, textureCoordinate1x0, textureCoordinate2x0, "
    "textureCoordinate0x1, textureCoordinate1x1, textureCoordinate2x1, "
    "textureCoordinate0x2, textureCoordinate1x2, textureCoordinate2x2); "
    "vec2 outputSize = 2.0 * vec2(textureSize(s_inputF, 0)); "
    "float low = t0.value; float high = t0.value; "
    "for (int k = 0; k < 9; ++k) { "
    "float s = tapAt(grid.xy * (n[k] * outputSize - 0.5) - grid.z).value; "
    "low = min(low, s); high = max(high, s); } "
    "outColor.x = clamp(mean, low, high);");
char const* const fSuperResIterativeUpSampleSWBilinearInterpolationStr = CALVORA_TRILATERAL_ITERATIVE(
    "outColor.x = clamp(mean, min(min(v.x, v.y), min(v.z, v.w)), max(max(v.x, v.y), max(v.z, v.w)));");
#undef CALVORA_TRILATERAL_ITERATIVE

// (I + affine.x) × affine.y + affine.z of a float image, read exactly (texelFetch).
char const* const fAffine32fC1 = CALVORA_ES3_FRAGMENT_HEAD
    "uniform highp sampler2D s_inputImage1;\n"
    "uniform vec4 affine;\n"
    "void main() {\n"
    "    float value = texelFetch(s_inputImage1, ivec2(gl_FragCoord.xy), 0).x;\n"
    "    outColor = vec4((value + affine.x) * affine.y + affine.z, 0.0, 0.0, 1.0);\n"
    "}\n";

// The normalisation of a float image to its unit range, (I − minValue) × range with range =
// 1 / (max − min), and its inverse I × range + minValue with range = max − min; I the first
// channel of s_inputImage at v_texCoord (run by custom filters, which sample with nearest
// filtering).
char const* const fNormalizeC32fC1Fragment = CALVORA_ES3_FRAGMENT_HEAD
    "uniform highp sampler2D s_inputImage;\n"
    "uniform float minValue;\n"
    "uniform float range;\n"
    "void main() { outColor.x = (texture(s_inputImage, v_texCoord).x - minValue) * range; }\n";
char const* const fDenormalizeC32fC1Fragment = CALVORA_ES3_FRAGMENT_HEAD
    "uniform highp sampler2D s_inputImage;\n"
    "uniform float minValue;\n"
    "uniform float range;\n"
    "void main() { outColor.x = texture(s_inputImage, v_texCoord).x * range + minValue; }\n";

// Bilinear enlargement by pixel centres, rounded to counts: the four taps are the texel centres
// around the sample position, one texel apart, read with nearest filtering.
char const* const fUpscaleAndConvert32fC1To16uC1Fragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "uniform float texelWidth;\n"
    "uniform float texelHeight;\n"
    "uniform float textureWidth;\n"
    "uniform float textureHeight;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out uvec4 outPixel;\n"
    "void main() {\n"
    "    vec2 size = vec2(textureWidth, textureHeight);\n"
    "    vec2 p = clamp(v_texCoord * size - 0.5, vec2(0.0), size - 1.0);\n"
    "    vec2 whole = floor(p);\n"
    "    vec2 f = p - whole;\n"
    "    vec2 uv = (whole + 0.5) * vec2(texelWidth, texelHeight);\n"
    "    float tl = texture(s_inputImage, uv).x;\n"
    "    float tr = texture(s_inputImage, uv + vec2(texelWidth, 0.0)).x;\n"
    "    float bl = texture(s_inputImage, uv + vec2(0.0, texelHeight)).x;\n"
    "    float br = texture(s_inputImage, uv + vec2(texelWidth, texelHeight)).x;\n"
    "    float v = mix(mix(tl, tr, f.x), mix(bl, br, f.x), f.y);\n"
    "    v = isnan(v) ? 0.0 : clamp(v, 0.0, 65535.0);\n"
    "    outPixel.x = uint(roundEven(v));\n"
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

}  // namespace quarn::filterChain

#undef CALVORA_TRILATERAL_RANGE
#undef CALVORA_TRILATERAL_COUNTS
#undef CALVORA_TRILATERAL_HEAD
#undef CALVORA_TRILATERAL_BODY
