// The arithmetic programs (an image with a constant, two float images texel by texel) and the
// reduction steps of float images.
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/gl/filters/detail/ShaderTextParts.h"

// Arithmetic with a constant "value". 8-bit texels on the normalised scale (0.0 … 1.0 for
// 0 … 255), so "value" is on that scale too, and the store converts the result. 16-bit texels
// as raw counts: the sampler returns them at medium precision, taken into a highp uint before
// they become a float (a mediump float holds counts only to 2048); the result is clamped to
// 0 … 65535 (NaN: 0), since converting a value outside the range is undefined, and truncated
// to an unsigned count. Floats as they are. Each program writes the first component only
// (gl_FragColor.x in ES 1.00). Each operation is an expression of the texel a and "value". A
// division by 0 on 8- and 16-bit texels gives what the clamp makes of the quotient, tested in
// the program since GLSL leaves it unspecified: the type's maximum for a texel above 0, else 0.
#define CALVORA_CONSTANT_8U(head, op)                                                                      \
    head "uniform sampler2D s_inputImage;\n"                                                               \
    "uniform highp float value;\n"                                                                         \
    "void main() { float a = TEX(s_inputImage, v_texCoord).x; outColor.x = " op "; }\n"
#define CALVORA_CONSTANT_16U(op)                                                                           \
    CALVORA_ES3_UNSIGNED_HEAD                                                                              \
    "uniform mediump usampler2D s_inputImage;\n"                                                           \
    "uniform highp float value;\n"                                                                         \
    "void main() {\n"                                                                                      \
    "    uint count = texture(s_inputImage, v_texCoord).x;\n"                                              \
    "    float a = float(count);\n"                                                                        \
    "    float r = " op ";\n"                                                                              \
    "    outColor.x = uint(isnan(r) ? 0.0 : clamp(r, 0.0, 65535.0));\n"                                   \
    "}\n"
#define CALVORA_CONSTANT_32F(op)                                                                           \
    CALVORA_ES3_RGB_HEAD CALVORA_NORMALISED_INPUT                                                          \
    "uniform highp float value;\n"                                                                         \
    "void main() { float a = TEX(s_inputImage, v_texCoord).x; outColor.x = " op "; }\n"
#define CALVORA_CONSTANT_PROGRAMS(name, op8, op16, op32)                                                   \
    char const* const f##name##C8uC1Fragment = CALVORA_CONSTANT_8U(CALVORA_ES3_FRAGMENT_HEAD, op8);        \
    char const* const f##name##C8uC1Fragment_ES2 = CALVORA_CONSTANT_8U(CALVORA_ES2_FRAGMENT_HEAD, op8);    \
    char const* const f##name##C16uC1Fragment = CALVORA_CONSTANT_16U(op16);                                \
    char const* const f##name##C32fC1Fragment = CALVORA_CONSTANT_32F(op32);
#define CALVORA_CONSTANT_QUOTIENT(maximum) "(value == 0.0 ? (a > 0.0 ? " maximum " : 0.0) : a / value)"
// Two float images combined texel by texel, the first component written. The samplers are
// high precision: set as the default for samplers (sums and differences) or on the two
// uniforms (products and quotients).
#define CALVORA_PAIR_SAMPLERS_BY_DEFAULT                                                                   \
    "precision highp sampler2D;\n"                                                                         \
    "uniform sampler2D s_inputImage1;\n"                                                                   \
    "uniform sampler2D s_inputImage2;\n"
#define CALVORA_PAIR_SAMPLERS_ON_UNIFORMS                                                                  \
    "uniform highp sampler2D s_inputImage1;\n"                                                             \
    "uniform highp sampler2D s_inputImage2;\n"
#define CALVORA_PAIR_PROGRAM(name, samplers, op)                                                           \
    char const* const f##name##32fC1Fragment = CALVORA_ES3_FRAGMENT_HEAD samplers                          \
        "void main() {\n"                                                                                  \
        "    float a = texture(s_inputImage1, v_texCoord).x;\n"                                            \
        "    float b = texture(s_inputImage2, v_texCoord).x;\n"                                            \
        "    outColor.x = a " op " b;\n"                                                                   \
        "}\n";

// One reduction step: each output pixel combines the 2 × 2 block of source texels that maps
// onto it, one texel (texelWidth, texelHeight) apart. v_texCoord is the block's centre (the
// filter maps the quad onto the region the pass reduces), so the four reads fall on texel
// centres half a texel to either side of it, and nearest sampling reads each texel exactly.
// Each program writes the components of its result only: the value in x, or the pair in x and y.
#define CALVORA_REDUCTION(combine)                                                                         \
    "#version 300 es\n"                                                                                    \
    "precision highp float;\n"                                                                             \
    "precision highp int;\n"                                                                               \
    "uniform highp sampler2D s_inputImage;\n"                                                              \
    "uniform highp float texelWidth;\n"                                                                    \
    "uniform highp float texelHeight;\n"                                                                   \
    "uniform highp float sumScale;\n"                                                                      \
    "in vec2 v_texCoord;\n"                                                                                \
    "layout(location = 0) out vec4 outColor;\n"                                                            \
    "void main() {\n"                                                                                      \
    "    vec2 first = v_texCoord - 0.5 * vec2(texelWidth, texelHeight);\n"                                 \
    "    vec4 a = texture(s_inputImage, first);\n"                                                         \
    "    vec4 b = texture(s_inputImage, first + vec2(texelWidth, 0.0));\n"                                 \
    "    vec4 c = texture(s_inputImage, first + vec2(0.0, texelHeight));\n"                                \
    "    vec4 d = texture(s_inputImage, first + vec2(texelWidth, texelHeight));\n"                         \
    combine                                                                                                \
    "}\n"

namespace quarn::filterChain {

CALVORA_CONSTANT_PROGRAMS(Add, "a + value", "a + value", "a + value")
CALVORA_CONSTANT_PROGRAMS(Mul, "a * value", "a * value", "a * value")
CALVORA_CONSTANT_PROGRAMS(Div, CALVORA_CONSTANT_QUOTIENT("1.0"), CALVORA_CONSTANT_QUOTIENT("65535.0"), "a / value")
CALVORA_CONSTANT_PROGRAMS(Sub, "a - value", "a - value", "a - value")
CALVORA_PAIR_PROGRAM(Add, CALVORA_PAIR_SAMPLERS_BY_DEFAULT, "+")
CALVORA_PAIR_PROGRAM(Mul, CALVORA_PAIR_SAMPLERS_ON_UNIFORMS, "*")
CALVORA_PAIR_PROGRAM(Div, CALVORA_PAIR_SAMPLERS_ON_UNIFORMS, "/")
CALVORA_PAIR_PROGRAM(Sub, CALVORA_PAIR_SAMPLERS_BY_DEFAULT, "-")

char const* const fMinReduction32fC1Fragment =
    CALVORA_REDUCTION("    outColor.x = min(min(a.x, b.x), min(c.x, d.x));\n");
char const* const fMaxReduction32fC1Fragment =
    CALVORA_REDUCTION("    outColor.x = max(max(a.x, b.x), max(c.x, d.x));\n");
char const* const fSumReduction32fC1Fragment =
    CALVORA_REDUCTION("    outColor.x = (a.x + b.x + c.x + d.x) * sumScale;\n");
char const* const fMinMaxReduction32fC1Fragment =
    CALVORA_REDUCTION("    outColor.x = min(min(a.x, b.x), min(c.x, d.x));\n"
                      "    outColor.y = max(max(a.y, b.y), max(c.y, d.y));\n");
char const* const fMinMaxReductionFirstStage32fC1Fragment =
    CALVORA_REDUCTION("    outColor.x = min(min(a.x, b.x), min(c.x, d.x));\n"
                      "    outColor.y = max(max(a.x, b.x), max(c.x, d.x));\n");

}  // namespace quarn::filterChain

#undef CALVORA_REDUCTION
#undef CALVORA_PAIR_PROGRAM
#undef CALVORA_PAIR_SAMPLERS_ON_UNIFORMS
#undef CALVORA_PAIR_SAMPLERS_BY_DEFAULT
#undef CALVORA_CONSTANT_PROGRAMS
#undef CALVORA_CONSTANT_32F
#undef CALVORA_CONSTANT_16U
#undef CALVORA_CONSTANT_8U
