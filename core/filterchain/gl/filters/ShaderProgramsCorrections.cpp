// The correction programs: lens correction by a displacement map, the dead-pixel map and the
// replacement of dead pixels.
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/gl/filters/detail/ShaderTextParts.h"

namespace quarn::filterChain {

// The output pixel at its exact centre (gl_FragCoord) moved by the displacement (texture units
// times the size: pixels), clamped into the image; bilinear between the four pixels around
// it, taken at the centre of the lower one and one texel step (texelWidth, texelHeight) on,
// the upper neighbours clamped to the last column and row; truncated to counts.
char const* const fLcfMapFragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "in vec2 v_texCoord;\n"
    "uniform highp usampler2D s_inputImage;\n"
    "uniform highp sampler2D s_delta;\n"
    "uniform highp float texelWidth;\n"
    "uniform highp float texelHeight;\n"
    "uniform highp float textureWidth;\n"
    "uniform highp float textureHeight;\n"
    "layout(location = 0) out uvec3 outColor;\n"
    "// The pixel whose centre a tap coordinate names, held to the last column and row.\n"
    "float at(vec2 uv, vec2 size) {\n"
    "    return float(texelFetch(s_inputImage, min(ivec2(uv * size), ivec2(size) - 1), 0).x);\n"
    "}\n"
    "void main() {\n"
    "    vec2 size = vec2(textureWidth, textureHeight);\n"
    "    ivec2 pixel = ivec2(gl_FragCoord.xy);\n"
    "    vec2 p = gl_FragCoord.xy - 0.5 + texelFetch(s_delta, pixel, 0).xy * size;\n"
    "    p = clamp(p, vec2(0.0), size - 1.0);\n"
    "    vec2 whole = floor(p);\n"
    "    vec2 t = p - whole;\n"
    "    vec2 uv = (whole + 0.5) * vec2(texelWidth, texelHeight);\n"
    "    float p00 = at(uv, size); float p10 = at(uv + vec2(texelWidth, 0.0), size);\n"
    "    float p01 = at(uv + vec2(0.0, texelHeight), size);\n"
    "    float p11 = at(uv + vec2(texelWidth, texelHeight), size);\n"
    "    float top = (1.0 - t.x) * p00 + t.x * p10;\n"
    "    float bottom = (1.0 - t.x) * p01 + t.x * p11;\n"
    "    float v = (1.0 - t.y) * top + t.y * bottom;\n"
    "    outColor.x = uint(clamp(v, 0.0, 65535.0));\n"
    "}\n";

// The centre, its eight neighbours and the eight pixels two steps away in the same
// directions: textureCoordinate<c>x<r> is the texel (c − 2, r − 2) away from the centre.
char const* const vShaderStrDeadPixelMap5x5 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTexCoord;\n"
    "uniform mediump float texelWidth;\n"
    "uniform mediump float texelHeight;\n"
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
// hold 16 bits only, and 3 × 65535 needs more); floats carry bytes only, so medium precision.
// The previous map byte is read rounded, through a highp sampler (the default lowp one holds
// a byte only to about one step); the new byte is written to the first component only.
char const* const fDeadPixelMapShaderStr5x5 =
    "#version 300 es\n"
    "precision mediump float;\n"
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
    "uniform mediump usampler2D s_irImage;\n"
    "uniform highp sampler2D s_prevPixelMap;\n"
    "uniform highp int highDamping;\n"
    "uniform highp int mediumDamping;\n"
    "uniform highp int lowDamping;\n"
    "uniform highp int noDetectionDamping;\n"
    "uniform highp ivec3 thresholds;\n"  // low, medium, high
    "layout(location = 0) out vec4 outColor;\n"
    "int pixel(vec2 uv) { uint v = texture(s_irImage, uv).x; return int(v); }\n"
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
    "    int damping = noDetectionDamping;\n"
    "    if (sumHigh >= 6 || sumMed >= 7 || sumLow >= 8) {\n"
    "        update = 255;\n"
    "        if (sumHigh >= 8) damping = highDamping;\n"
    "        else if (sumHigh == 7 || sumMed >= 8) damping = mediumDamping;\n"
    "        else damping = lowDamping;\n"
    "    }\n"
    "    int previous = int(floor(texture(s_prevPixelMap, v_texCoord).x * 255.0 + 0.5));\n"
    "    int next = (damping * previous + (32 - damping) * update) / 32;\n"
    "    outColor.x = float(next) / 255.0;\n"
    "}\n";

// A marked pixel (map byte above deadPixelValue × 255, both read exactly as bytes) takes the
// truncated mean of its row neighbours; at the first and the last column the missing neighbour
// is the pixel itself, and only the first component is written; any other pixel is the input
// texel. Integers are highp: left + right needs 17 bits. Floats carry bytes only, so medium
// precision; the map is read through a highp sampler (the default lowp one holds a byte only
// to about one step, which would move marks across the threshold). The threshold's byte is
// worked out in high precision like the map's: the same byte, without the conversions to and
// from medium precision that a software renderer spends on it at every pixel.
char const* const fDeadPixelReplacementAverage =
    "#version 300 es\n"
    "precision mediump float;\n"
    "precision highp int;\n"
    "in vec2 v_texCoord;\n"
    "uniform mediump usampler2D s_inputImage;\n"
    "uniform highp sampler2D s_deadPixelMap;\n"
    "uniform float deadPixelValue;\n"
    "layout(location = 0) out uvec4 outPixel;\n"
    "void main() {\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "    int last = textureSize(s_inputImage, 0).x - 1;\n"
    "    int mark = int(floor(texelFetch(s_deadPixelMap, p, 0).x * 255.0 + 0.5));\n"
    "    highp float threshold = deadPixelValue;\n"
    "    if (mark > int(floor(threshold * 255.0 + 0.5))) {\n"
    "        int left = max(p.x - 1, 0);\n"
    "        int right = min(p.x + 1, last);\n"
    "        uint l = texelFetch(s_inputImage, ivec2(left, p.y), 0).x;\n"
    "        uint r = texelFetch(s_inputImage, ivec2(right, p.y), 0).x;\n"
    "        outPixel.x = (l + r) / 2u;\n"
    "    } else {\n"
    "        outPixel = texelFetch(s_inputImage, p, 0);\n"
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

}  // namespace quarn::filterChain
