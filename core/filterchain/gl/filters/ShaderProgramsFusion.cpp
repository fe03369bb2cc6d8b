// The fusion programs of an IR image with a visual image: blending, thermal, picture in picture,
// Vantix and colour night vision.
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/gl/filters/detail/ShaderTextParts.h"

namespace quarn::filterChain {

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
    "    outColor = clamp(mixed, 0.0, 255.0) / 255.0;\n"                                        \
    "}\n"
char const* const fBlendingFusionFragment = CALVORA_ES3_RGB_HEAD CALVORA_BLENDING_FUSION;
char const* const fBlendingFusionFragment_ES2 = CALVORA_ES2_RGB_HEAD CALVORA_BLENDING_FUSION;

// The colour-table lookup of the thermal and picture-in-picture fusions: s_inputImage1 the
// u16c1 signal, s_inputImage2 the visual image, s_LUT one entry per texel, LUTWidth a row.
#define CALVORA_LUT_FUSION_HEAD                                                                            \
    CALVORA_ES3_RGB_HEAD                                                                                   \
    "uniform highp usampler2D s_inputImage1;\n"                                                            \
    "uniform sampler2D s_inputImage2;\n"                                                                   \
    "uniform sampler2D s_LUT;\n"                                                                           \
    "uniform int uLUTShift;\n"                                                                             \
    "uniform int LUTWidth;\n"                                                                              \
    "vec3 tableColour(int signal) {\n"                                                                     \
    "    int s = signal >> uLUTShift;\n"                                                                   \
    "    return texelFetch(s_LUT, ivec2(s % LUTWidth, s / LUTWidth), 0).xyz;\n"                            \
    "}\n"                                                                                                  \
    "vec3 visualColour() { return texture(s_inputImage2, v_texCoord).xyz; }\n"                              \
    "int signalHere() { return int(texture(s_inputImage1, v_texCoord).x); }\n"

// Thermal fusion: the table colour where fusionLow <= signal <= fusionHigh, the visual elsewhere.
char const* const fThermalFusionFragment = CALVORA_LUT_FUSION_HEAD
    "uniform int fusionLow;\n"
    "uniform int fusionHigh;\n"
    "void main() {\n"
    "    int signal = signalHere();\n"
    "    outColor = signal >= fusionLow && signal <= fusionHigh ? tableColour(signal) : visualColour();\n"
    "}\n";

// Picture in picture: inside the rectangle roiFirst … roiLast (fractions of the drawn image,
// both bounds included, tested at the pixel centres) the IR image, coloured through the table
// or as it is; the visual image elsewhere.
#define CALVORA_PIP_WINDOW                                                                                 \
    "uniform highp float roiFirstX;\n"                                                                     \
    "uniform highp float roiFirstY;\n"                                                                     \
    "uniform highp float roiLastX;\n"                                                                      \
    "uniform highp float roiLastY;\n"                                                                      \
    "bool insideWindow() {\n"                                                                              \
    "    return v_texCoord.x >= roiFirstX && v_texCoord.x <= roiLastX && v_texCoord.y >= roiFirstY &&\n"   \
    "           v_texCoord.y <= roiLastY;\n"                                                               \
    "}\n"
char const* const fPipFusionLutFragment = CALVORA_LUT_FUSION_HEAD CALVORA_PIP_WINDOW
    "void main() { outColor = insideWindow() ? tableColour(signalHere()) : visualColour(); }\n";
#define CALVORA_PIP_PLAIN                                                                                  \
    "uniform sampler2D s_inputImage1;\n"                                                                   \
    "uniform sampler2D s_inputImage2;\n"                                                                   \
    CALVORA_PIP_WINDOW                                                                                     \
    "void main() {\n"                                                                                      \
    "    vec3 colour = insideWindow() ? TEX(s_inputImage1, v_texCoord).rgb : TEX(s_inputImage2, v_texCoord).rgb;\n" \
    "    outColor = colour;\n"                                                                  \
    "}\n"
char const* const fPipFusionFragment = CALVORA_ES3_RGB_HEAD CALVORA_PIP_PLAIN;
char const* const fPipFusionFragment_ES2 = CALVORA_ES2_RGB_HEAD CALVORA_PIP_PLAIN;

// Vantix fusion, in bytes: the IR luma plus alpha × d, d the visual luma minus the blurred one
// limited to minValue … maxValue, the sum limited to minY … maxY (the limits are fractions of
// the unit range) and rounded by the 8-bit store; the IR chroma stays.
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
    "    float detail = clamp(visual - blurred, minValue * 255.0, maxValue * 255.0);\n"                    \
    "    float luma = floor(ir.x * 255.0 + 0.5) + alpha * detail;\n"                                       \
    "    outColor = vec4(clamp(luma, minY * 255.0, maxY * 255.0) / 255.0, ir.yzw);\n"                      \
    "}\n"
char const* const fVantixFusionFragment = CALVORA_ES3_FRAGMENT_HEAD CALVORA_VANTIX_FUSION;
char const* const fVantixFusionFragment_ES2 = CALVORA_ES2_FRAGMENT_HEAD CALVORA_VANTIX_FUSION;

// Colour night vision on an HSV visual image: the value byte becomes round(blend × I + (1 −
// blend) × V), I = (signal − minSignal) × 255 × factor (0 … 255, factor = 1 / (largest −
// smallest)), halves up; hue and saturation stay.
// The plain form reads the signal at the pixel; the bilinear form interpolates it between the
// four texels around the pixel centre (p = uv × size − 0.5, taps one texel, texelW and
// texelH, apart, the edge texel repeated beyond the border).
#define CALVORA_NIGHT_VISION(uniforms, signal)                                                             \
    CALVORA_ES3_RGB_HEAD                                                                                   \
    "uniform highp usampler2D s_inputImage;\n"                                                             \
    "uniform sampler2D s_visualImage;\n"                                                                   \
    "uniform float blend;\n"                                                                               \
    "uniform float minSignal;\n"                                                                           \
    "uniform float factor;\n"                                                                              \
    uniforms                                                                                               \
    "void main() {\n"                                                                                      \
    signal                                                                                                 \
    "    vec3 hsv = texture(s_visualImage, v_texCoord).xyz;\n"                                             \
    "    float value = floor(hsv.z * 255.0 + 0.5);\n"                                                      \
    "    float fused = ((signal - minSignal) * 255.0 * factor) * blend + (1.0 - blend) * value;\n"         \
    "    outColor = vec3(hsv.xy, clamp(floor(fused + 0.49999997), 0.0, 255.0) / 255.0);\n"                \
    "}\n"
char const* const fColorNightVisionFragment =
    CALVORA_NIGHT_VISION("", "    float signal = float(texture(s_inputImage, v_texCoord).x);\n");
char const* const fColorNightVisionBilinearFragment = CALVORA_NIGHT_VISION(
    "uniform float texelW;\n"
    "uniform float texelH;\n"
    "uniform float textureWidth;\n"
    "uniform float textureHeight;\n",
    "    vec2 texel = vec2(texelW, texelH);\n"
    "    vec2 p = v_texCoord * vec2(textureWidth, textureHeight) - 0.5;\n"
    "    vec2 base = floor(p);\n"
    "    vec2 f = p - base;\n"
    "    vec2 tlAt = (base + 0.5) * texel;\n"
    "    float tl = float(texture(s_inputImage, tlAt).x);\n"
    "    float tr = float(texture(s_inputImage, tlAt + vec2(texelW, 0.0)).x);\n"
    "    float bl = float(texture(s_inputImage, tlAt + vec2(0.0, texelH)).x);\n"
    "    float br = float(texture(s_inputImage, tlAt + texel).x);\n"
    "    float signal = mix(mix(tl, tr, f.x), mix(bl, br, f.x), f.y);\n");

}  // namespace quarn::filterChain

#undef CALVORA_NIGHT_VISION
#undef CALVORA_VANTIX_FUSION
#undef CALVORA_PIP_PLAIN
#undef CALVORA_PIP_WINDOW
#undef CALVORA_LUT_FUSION_HEAD
#undef CALVORA_BLENDING_FUSION
