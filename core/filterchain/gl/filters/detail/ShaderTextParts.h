#pragma once

// The pieces that the shader texts of every family share: the fragment heads of the two
// dialects (ES 3.00 with a normalised or float output, the same with an unsigned integer output;
// ES 1.00), the normalised input sampler and the byte value of a normalised channel. Each family
// file (ShaderPrograms<Family>.cpp) joins them to its own texts at compile time; the macros stay
// defined, since a unity batch includes this header once for all the files it joins.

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
#define CALVORA_ES3_UNSIGNED_HEAD                                                                          \
    "#version 300 es\n"                                                                                    \
    "precision highp float;\n"                                                                             \
    "precision highp int;\n"                                                                               \
    "#define TEX texture\n"                                                                                \
    "#define SAMPLER_PRECISION highp\n"                                                                    \
    "in vec2 v_texCoord;\n"                                                                                \
    "layout(location = 0) out uvec4 outColor;\n"
