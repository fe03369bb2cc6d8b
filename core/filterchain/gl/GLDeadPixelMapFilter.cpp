/*
 * Builds a map of pixels that stand out from their surroundings in a 16-bit infrared frame, as one
 * byte per pixel that grows towards 255 while the pixel keeps standing out. A pass reads the frame
 * and the map of the pass before, tests eight directions around the pixel and blends the verdict
 * into the old value. prepareInput readies the old map before drawing, preProcessing and
 * postProcessing put it in the place of the second input, and postProcessing then takes the output
 * over as the next old map. firstFrame_ ties these steps together: while it is set the map is
 * cleared and the uniforms are sent. It needs an ES 3 context.
 */
#include "core/filterchain/gl/GLDeadPixelMapFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLContext.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

namespace {

// The centre, its eight neighbours and the eight pixels two steps away in the same
// directions: textureCoordinate<c>x<r> is the texel (c − 2, r − 2) away from the centre.
char const* const vShaderStrDeadPixelMap5x5 =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTex;\n"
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
    "vec2 at(float dx, float dy) { return vTex + vec2(dx * texelWidth, dy * texelHeight); }\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    v_texCoord = vTex;\n"
    "    textureCoordinate0x0 = at(-2.0, -2.0);\n"
    "    textureCoordinate2x0 = at(0.0, -2.0);\n"
    "    textureCoordinate4x0 = at(2.0, -2.0);\n"
    "    textureCoordinate1x1 = at(-1.0, -1.0);\n"
    "    textureCoordinate2x1 = at(0.0, -1.0);\n"
    "    textureCoordinate3x1 = at(1.0, -1.0);\n"
    "    textureCoordinate0x2 = at(-2.0, 0.0);\n"
    "    textureCoordinate1x2 = at(-1.0, 0.0);\n"
    "    textureCoordinate2x2 = vTex;\n"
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

// The shader computes (damping * previous + (32 - damping) * update) / 32, so a damping outside 0
// to 32 would give one of the two weights a negative sign. 0 takes the new verdict at once and 32
// keeps the old value. With damping 24 and a pixel detected from an empty map, the first result is
// 8 * 255 / 32 = 63 and the second (24 * 63 + 2040) / 32 = 111.
bool deadPixelDampingFits(int damping) { return damping >= 0 && damping <= 32; }

}  // namespace

// The caller owns the new filter and ends it through release().
Filter* GLDeadPixelMapFilter::create() { return new GLDeadPixelMapFilter(); }

// The map pin is u8c1 while the input is u16c1, matching the single byte that the shader writes.
// The table entries bind to this object's getters and setters, so the parameters can be reached by
// these names.
GLDeadPixelMapFilter::GLDeadPixelMapFilter()
    : input_(addInputPin("input", this, DeviceType::gpuOpengl, PixelType::u16c1, {})),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u8c1, {})) {
    setName("DeadPixelMapFilter");
    using Self = GLDeadPixelMapFilter;
    setParameterTable(ParameterTable({
        ParameterTable::entry<int>("highDamping", this, &Self::getHighDamping, &Self::setHighDamping),
        ParameterTable::entry<int>("mediumDamping", this, &Self::getMediumDamping, &Self::setMediumDamping),
        ParameterTable::entry<int>("lowDamping", this, &Self::getLowDamping, &Self::setLowDamping),
        ParameterTable::entry<int>("noDetectionDamping", this, &Self::getNoDetectionDamping,
                                   &Self::setNoDetectionDamping),
        ParameterTable::entry<int>("dpkSpatialLowThreshold", this, &Self::getSpatialLowThreshold,
                                   &Self::setSpatialLowThreshold),
        ParameterTable::entry<int>("dpkSpatialMediumThreshold", this, &Self::getSpatialMediumThreshold,
                                   &Self::setSpatialMediumThreshold),
        ParameterTable::entry<int>("dpkSpatialHighThreshold", this, &Self::getSpatialHighThreshold,
                                   &Self::setSpatialHighThreshold),
    }));
}

GLDeadPixelMapFilter::~GLDeadPixelMapFilter() = default;

char const* GLDeadPixelMapFilter::getDescription() const { return "A filter that creates a dead pixel map"; }

void GLDeadPixelMapFilter::release() { delete this; }

// Both flags are needed: firstFrame_ makes prepareInput clear the accumulated map, and the dirty
// flag marks the filter's result as outdated.
void GLDeadPixelMapFilter::reset() {
    firstFrame_ = true;
    setDirty(true);
}

// A real change drops the history, because the old map was built up with other values. Writing the
// value a field already has returns early and keeps the map, so repeating a setting costs nothing.
void GLDeadPixelMapFilter::store(int& field, int value) {
    if (field == value) return;
    field = value;
    reset();
}

bool GLDeadPixelMapFilter::compileShaders() { return compileShadersInContext(); }

// Compiles the program and fetches its uniform locations, which have to be renewed with every new
// program. Failure of any kind, exceptions included, comes back as false.
bool GLDeadPixelMapFilter::init() {
    try {
        if (getContextRef().getMajorVersion() <= 2) return false;  // integer textures need ES 3
        if (!initWithProgram(vShaderStrDeadPixelMap5x5, fDeadPixelMapShaderStr5x5)) return false;
        locations_.previousMap = getUniformLocation("s_prevPixelMap");
        locations_.irImage = getUniformLocation("s_irImage");
        locations_.texelWidth = getUniformLocation("texelWidth");
        locations_.texelHeight = getUniformLocation("texelHeight");
        locations_.dampings = getUniformLocation("dampings");
        locations_.thresholds = getUniformLocation("thresholds");
        // A freshly linked program has its uniforms at zero, so this flag makes
        // setOpenGLParameters send them even if the filter is not dirty. It also starts the map
        // anew.
        firstFrame_ = true;
        return true;
    } catch (...) {
        return false;
    }
}

// Reads the size of the output buffer, which must therefore exist with its final size before this
// runs. For a 640 pixel wide output one texel step is 1 / 640 = 0.0015625 in texture coordinates.
void GLDeadPixelMapFilter::setOpenGLParameters() {
    // The program keeps its uniforms, so an ordinary following frame skips the sending. A changed
    // setting or output size has to raise one of these flags to reach the shader.
    if (!isDirty() && !firstFrame_ && !isVertexRefresh()) return;
    GLBuffer const& output = getOutputBuffer();
    glUniform1f(locations_.texelWidth, 1.0f / static_cast<float>(output.width));
    glUniform1f(locations_.texelHeight, 1.0f / static_cast<float>(output.height));
    // Unit 1 holds the frame and unit 2 the old map, in line with the second input slot that
    // preProcessing fills with previousMap_.
    glUniform1i(locations_.irImage, 1);
    glUniform1i(locations_.previousMap, 2);
    // The order is fixed by the shader, which reads x as high, y as medium, z as low and w as no
    // detection. A high count of 8 selects x; a high count of 7 or a medium count of 8 selects y;
    // the remaining detections select z.
    glUniform4i(locations_.dampings, highDamping_, mediumDamping_, lowDamping_, noDetectionDamping_);
    // Here the order is low, medium, high. A direction compares the centre and the opposite
    // neighbour with a line drawn through the far and near pixels. On an even ramp of 100, 110,
    // 120, 130 both deviations are 0 and nothing counts. With a centre of 1000 among pixels of 100
    // the result is 900 - 0 = 900, which counts for each threshold below 900.
    glUniform3i(locations_.thresholds, spatialLowThreshold_, spatialMediumThreshold_, spatialHighThreshold_);
}

// The second argument is ignored and the old map takes its place, so the base handles the map like
// an ordinary second input.
void GLDeadPixelMapFilter::preProcessing(GLBuffer const* in1, GLBuffer const*, GLBuffer const* in3) {
    GLFilter::preProcessing(in1, &previousMap_, in3);
}

// Hands the base the same three buffers as preProcessing did, and replaces previousMap_ only
// afterwards, so that the base still sees the map the pass has read.
void GLDeadPixelMapFilter::postProcessing(GLBuffer const* in1, GLBuffer const*, GLBuffer const* in3) {
    GLFilter::postProcessing(in1, &previousMap_, in3);
    previousMap_ = getOutputBuffer();  // the next frame continues from this map
    // Cleared after drawing and not before, so a frame that fails earlier leaves the flag set and
    // the next one starts from a cleared map again.
    firstFrame_ = false;
}

// Gives the caller an exact error on ES 2, where init can answer no more than false.
FilterResult GLDeadPixelMapFilter::checkInput(Buffer const&) {
    if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    return {};
}

// The four dampings are tested together before a frame is drawn, so a single value outside 0 to 32
// refuses the frame with invalidParameter.
FilterResult GLDeadPixelMapFilter::checkBeforeDraw(GLBuffer const&) {
    for (int damping : {highDamping_, mediumDamping_, lowDamping_, noDetectionDamping_}) {
        if (!deadPixelDampingFits(damping)) return reportFailure(errc::invalidParameter);
    }
    return {};
}

// The map has one entry per input pixel, which lets the shader read the old map at the same
// coordinate as the centre pixel.
FilterResult GLDeadPixelMapFilter::outputFormat(GLBuffer const& input, OutputFormat& format) {
    format.width = input.width;
    format.height = input.height;
    format.pixelType = PixelType::u8c1;
    return {};
}

// The comparison must precede create, which is given the new size and would hide the change. If a
// 320 x 240 map meets a 640 x 480 frame, resized is true and the map is zeroed; with an equal size
// and type it keeps its history unless firstFrame_ is set.
void GLDeadPixelMapFilter::prepareInput(GLBuffer& input) {
    // A new size starts from an empty map, as a first frame does.
    bool const resized = previousMap_.width != input.width || previousMap_.height != input.height ||
                         previousMap_.pixelType != PixelType::u8c1;
    // The map gets the filter's current context before create, since its texture must be usable in
    // the context that draws with it.
    previousMap_.setContext(getContext());
    previousMap_.create(input.width, input.height, PixelType::u8c1, {});
    if (firstFrame_ || resized) previousMap_.zero();
}

// The early return reports success and touches neither the map nor firstFrame_, so skipped frames
// leave the history as it was.
FilterResult GLDeadPixelMapFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return {};  // an inactive map filter takes the frame and delivers nothing
    return runSingleInput(object, *this);
}

}  // namespace quarn::filterChain
