/*
 * Maintains a dead-pixel map across frames by feeding the result of each pass into the next one.
 * For a frame, prepareInput sizes the previous map and clears it when needed, preProcessing puts
 * it in the place of the second input, and postProcessing stores the new output as the next
 * previous map. The flag firstFrame_ ties this together: reset, a changed parameter and a program
 * build raise it, and a completed pass lowers it. While raised, it makes prepareInput clear the
 * map and setOpenGLParameters send every uniform.
 */
#include "core/filterchain/gl/filters/GLDeadPixelMapFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/GLRunSteps.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

Filter* GLDeadPixelMapFilter::create() { return new GLDeadPixelMapFilter(); }

GLDeadPixelMapFilter::GLDeadPixelMapFilter() {
    addInputPin("input", this, DeviceType::gpuOpengl, PixelType::u16c1, {});
    addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u8c1, {});
    setName("DeadPixelMapFilter");
}

GLDeadPixelMapFilter::~GLDeadPixelMapFilter() = default;

char const* GLDeadPixelMapFilter::getDescription() const { return "A filter that creates a dead pixel map"; }

void GLDeadPixelMapFilter::release() { delete this; }

ParameterTable<GLDeadPixelMapFilter> const& GLDeadPixelMapFilter::parameterTable() {
    using F = GLDeadPixelMapFilter;
    using T = ParameterTable<F>;
    // Every setter listed here ends in store, so a change made by parameter name restarts the map
    // just as a direct setter call does.
    static T const table{
        T::entry<&F::getHighDamping, &F::setHighDamping, int>("highDamping"),
        T::entry<&F::getMediumDamping, &F::setMediumDamping, int>("mediumDamping"),
        T::entry<&F::getLowDamping, &F::setLowDamping, int>("lowDamping"),
        T::entry<&F::getNoDetectionDamping, &F::setNoDetectionDamping, int>("noDetectionDamping"),
        T::entry<&F::getSpatialLowThreshold, &F::setSpatialLowThreshold, int>("dpkSpatialLowThreshold"),
        T::entry<&F::getSpatialMediumThreshold, &F::setSpatialMediumThreshold, int>("dpkSpatialMediumThreshold"),
        T::entry<&F::getSpatialHighThreshold, &F::setSpatialHighThreshold, int>("dpkSpatialHighThreshold"),
    };
    return table;
}

int GLDeadPixelMapFilter::getParameterCount() const { return parameterTable().count(); }

void GLDeadPixelMapFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLDeadPixelMapFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLDeadPixelMapFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void GLDeadPixelMapFilter::reset() {
    // The map is not cleared here; the flag leaves that to prepareInput at the next frame.
    firstFrame_ = true;
    setDirty(true);
}

void GLDeadPixelMapFilter::store(int& field, int value) {
    // Writing the value already held must not reach reset, or a caller repeating its settings
    // would throw away the accumulated map.
    if (field == value) return;
    field = value;
    reset();
}

bool GLDeadPixelMapFilter::compileShaders() { return compileShadersInContext(); }

bool GLDeadPixelMapFilter::init() {
    try {
        GLFilter::init();
        // The program is GLSL ES 3.00 (integer textures) on every context; frames on ES 2 are
        // refused before they reach it.
        return buildProgram(vShaderStrDeadPixelMap5x5, fDeadPixelMapShaderStr5x5, [&] {
            locations_.previousMap = getUniformLocation("s_prevPixelMap");
            locations_.irImage = getUniformLocation("s_irImage");
            locations_.texelWidth = getUniformLocation("texelWidth");
            locations_.texelHeight = getUniformLocation("texelHeight");
            locations_.highDamping = getUniformLocation("highDamping");
            locations_.mediumDamping = getUniformLocation("mediumDamping");
            locations_.lowDamping = getUniformLocation("lowDamping");
            locations_.noDetectionDamping = getUniformLocation("noDetectionDamping");
            locations_.thresholds = getUniformLocation("thresholds");
            // A newly linked program has all its uniforms at zero, so the flag makes
            // setOpenGLParameters send them even if no parameter has changed.
            firstFrame_ = true;
        });
    } catch (...) {
        return false;
    }
}

void GLDeadPixelMapFilter::setOpenGLParameters() {
    if (!isDirty() && !firstFrame_ && !isVertexRefresh()) return;
    GLBuffer const& output = getOutputBuffer();
    // One texel's width in normalised texture coordinates: an output 640 pixels wide gives 1/640 =
    // 0.0015625.
    glUniform1f(locations_.texelWidth, 1.0f / static_cast<float>(output.width));
    glUniform1f(locations_.texelHeight, 1.0f / static_cast<float>(output.height));
    glUniform1i(locations_.irImage, 1);
    // Unit 2 is where the previous map is read, next to the infrared frame on unit 1; the two
    // numbers must match the units the textures are bound to.
    glUniform1i(locations_.previousMap, 2);
    glUniform1i(locations_.highDamping, highDamping_);
    glUniform1i(locations_.mediumDamping, mediumDamping_);
    glUniform1i(locations_.lowDamping, lowDamping_);
    glUniform1i(locations_.noDetectionDamping, noDetectionDamping_);
    // The three thresholds share one ivec3, so their order here is part of the contract with the
    // shader.
    glUniform3i(locations_.thresholds, spatialLowThreshold_, spatialMediumThreshold_, spatialHighThreshold_);
}

void GLDeadPixelMapFilter::preProcessing(GLBuffer const* in1, GLBuffer const*, GLBuffer const* in3) {
    // The caller's second buffer is ignored and the filter's own map takes its place.
    GLFilter::preProcessing(in1, &previousMap_, in3);
}

void GLDeadPixelMapFilter::postProcessing(GLBuffer const* in1, GLBuffer const*, GLBuffer const* in3) {
    // The base call gets the same map as in preProcessing, so it has to come before previousMap_
    // is overwritten below.
    GLFilter::postProcessing(in1, &previousMap_, in3);
    previousMap_ = getOutputBuffer();  // the next frame continues from this map
    // Lowered only here, so a frame that fails earlier leaves the flag raised and the next one
    // still starts from an empty map.
    firstFrame_ = false;
}

FilterResult GLDeadPixelMapFilter::checkInput() {
    // The version is tested without looking at the frame, so an ES 2 context gives this error
    // whatever the input holds.
    if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    return {};
}

void GLDeadPixelMapFilter::prepareInput(GLBuffer const& input) {
    // A new size starts from an empty map, as a first frame does.
    bool const resized = previousMap_.width != input.width || previousMap_.height != input.height ||
                         previousMap_.pixelType != PixelType::u8c1;
    // The map needs the filter's context before create can make its storage there.
    previousMap_.setContext(getContext());
    previousMap_.create(input.width, input.height, PixelType::u8c1, {});
    // The comparison with the old size had to be made before create changed it. Going from 640 x
    // 480 to 320 x 240 clears the map; a further 320 x 240 frame after a completed pass does not.
    if (firstFrame_ || resized) previousMap_.zero();
}

FilterResult GLDeadPixelMapFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return {};  // an inactive map filter takes the frame and delivers nothing
    return runSingleInput(object, GLRunSteps(*this, lastFrame_, *static_cast<OutputPin*>(getPin("output")))
                                      .reads(PixelType::u16c1)
                                      .checksContext<&GLDeadPixelMapFilter::checkInput>()
                                      .outputs(PixelType::u8c1)
                                      .prepares<&GLDeadPixelMapFilter::prepareInput>());
}

}  // namespace quarn::filterChain
