#pragma once

// The pieces that the shader texts of every family share: the fragment heads of the two
// dialects and the output each declares, the normalised input sampler and the byte value of a
// normalised channel. Each family file (ShaderPrograms<Family>.cpp) joins them to its own texts
// at compile time; the macros stay defined, since a unity batch includes this header once for
// all the files it joins.
//
// A program declares the output its filter's table gives it: four float components (the
// ES 3.00 head outColor, all of gl_FragColor in ES 1.00), three (a vec3 outColor in ES 3.00,
// gl_FragColor.rgb in ES 1.00, whose alpha the program leaves unwritten), or an unsigned
// integer uvec3 of which the program writes the first component. The inputs of a fragment
// program over the 3 × 3 window of vShaderStr3x3 are shared too.

// ES 3.00 without an output.
#define CALVORA_ES3_HEAD                                                                                   \
    "#version 300 es\n"                                                                                    \
    "precision highp float;\n"                                                                             \
    "precision highp int;\n"                                                                               \
    "#define TEX texture\n"                                                                                \
    "#define SAMPLER_PRECISION highp\n"                                                                    \
    "in vec2 v_texCoord;\n"
#define CALVORA_ES3_FRAGMENT_HEAD CALVORA_ES3_HEAD "layout(location = 0) out vec4 outColor;\n"
#define CALVORA_ES3_RGB_HEAD CALVORA_ES3_HEAD "layout(location = 0) out vec3 outColor;\n"
#define CALVORA_ES3_UNSIGNED_HEAD CALVORA_ES3_HEAD "layout(location = 0) out uvec3 outColor;\n"
// ES 1.00 without an output: outColor names the part of gl_FragColor a program writes.
#define CALVORA_ES2_HEAD                                                                                   \
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"                                                                  \
    "precision highp float;\n"                                                                             \
    "#else\n"                                                                                              \
    "precision mediump float;\n"                                                                           \
    "#endif\n"                                                                                             \
    "#define TEX texture2D\n"                                                                              \
    "#define SAMPLER_PRECISION\n"                                                                          \
    "varying vec2 v_texCoord;\n"
#define CALVORA_ES2_FRAGMENT_HEAD CALVORA_ES2_HEAD "#define outColor gl_FragColor\n"
#define CALVORA_ES2_RGB_HEAD CALVORA_ES2_HEAD "#define outColor gl_FragColor.rgb\n"
#define CALVORA_NORMALISED_INPUT "uniform SAMPLER_PRECISION sampler2D s_inputImage;\n"
// A normalised channel as its byte value.
#define CALVORA_BYTES                                                                                      \
    "vec3 bytesOf(vec3 c) { return floor(c * 255.0 + 0.5); }\n"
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
