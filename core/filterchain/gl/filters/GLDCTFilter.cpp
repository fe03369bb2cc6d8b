/*
 * Draws an f32c1 image into an f32c1 output with a fixed copy program, under a direction flag that
 * does not alter the pixels. Parameter calls go through one static table to the flag's getter and
 * setter, and a changed flag requests a rebuild. For each frame updateImpl gives GLRunSteps the
 * pixel types and checkInput; init finds the sampler's location and setOpenGLParameters points it
 * at texture unit 1.
 */
#include "core/filterchain/gl/filters/GLDCTFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/GLRunSteps.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

Filter* GLDCTFilter::create() { return new GLDCTFilter(); }

GLDCTFilter::GLDCTFilter() {
    InputPin* input = addInputPin("input", this, DeviceType::gpuOpengl, PixelType::f32c1, {});
    OutputPin* output = addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::f32c1, {});
    setName("DCTFilter");
    input->forwardOnInactiveFilterTo(output);
}

GLDCTFilter::~GLDCTFilter() = default;

char const* GLDCTFilter::getDescription() const { return "A filter that performs a DCT on the image"; }

void GLDCTFilter::release() { delete this; }

ParameterTable<GLDCTFilter> const& GLDCTFilter::parameterTable() {
    using F = GLDCTFilter;
    using T = ParameterTable<F>;
    // Built once, at the first call, and shared by all instances; it holds no values, so get and
    // set are handed the filter to work on.
    static T const table{
        T::entry<&F::getIsForward, &F::setIsForward, bool>("isForward"),
    };
    return table;
}

int GLDCTFilter::getParameterCount() const { return parameterTable().count(); }

void GLDCTFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLDCTFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLDCTFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void GLDCTFilter::setIsForward(bool isForward) {
    // Setting the current direction again returns here and costs no rebuild.
    if (isForward == isForward_) return;
    isForward_ = isForward;
    setReinitialize(true);
    setDirty(true);
}

bool GLDCTFilter::compileShaders() { return compileShadersInContext(); }

bool GLDCTFilter::init() {
    try {
        // The base initialisation runs first and its result is not used; whether init succeeds is
        // decided by the version test and buildProgram.
        GLFilter::init();
        // The program is GLSL ES 3.00 (float render targets): an ES 2 context builds nothing.
        if (getContextRef().getMajorVersion() <= 2) return false;
        // Both directions draw the same copy program.
        return buildProgram(vIdentityShaderStr, fSimpleFragment_32fC1, [&] {
            *inputLocation_ = getUniformLocation("s_inputImage");
        });
    } catch (...) {
        // An exception from the base class, the context or the build becomes a plain false for the
        // caller.
        return false;
    }
}

void GLDCTFilter::setOpenGLParameters() {
    // The sampler's unit is kept in the program, so it is sent only after a change or a vertex
    // refresh.
    if (isDirty() || isVertexRefresh()) glUniform1i(*inputLocation_, 1);
}

FilterResult GLDCTFilter::checkInput(Buffer const& input) {
    // The buffer is checked before the version, so a wrong type reads errc 2 on every context.
    if (input.isEmpty() || input.pixelType != PixelType::f32c1) return reportFailure(errc::invalidInput);
    if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    return {};
}

FilterResult GLDCTFilter::updateImpl(Object const& object, InputPin const&) {
    // The pin is looked up by the name given in the constructor, so the two strings must stay
    // equal.
    return runSingleInput(object, GLRunSteps(*this, lastFrame_, static_cast<OutputPin&>(*getPin("output")))
                                      .reads(PixelType::f32c1)
                                      .checksInput<&GLDCTFilter::checkInput>()
                                      .outputs(PixelType::f32c1));
}

}  // namespace quarn::filterChain
