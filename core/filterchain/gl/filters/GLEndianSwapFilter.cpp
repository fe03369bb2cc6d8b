#include "core/filterchain/gl/filters/GLEndianSwapFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/GLRunSteps.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

Filter* GLEndianSwapFilter::create() { return new GLEndianSwapFilter(); }

GLEndianSwapFilter::GLEndianSwapFilter()
    : input_(addInputPin("input", this, DeviceType::gpuOpengl, PixelType::u16c1, {})),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u16c1, {})) {
    setName("EndianSwapFilter");
    input_->forwardOnInactiveFilterTo(output_);
}

GLEndianSwapFilter::~GLEndianSwapFilter() = default;

char const* GLEndianSwapFilter::getDescription() const { return "A filter that performs an endian swap of the pixels"; }

void GLEndianSwapFilter::release() { delete this; }

bool GLEndianSwapFilter::compileShaders() { return compileShadersInContext(); }

bool GLEndianSwapFilter::init() {
    try {
        GLFilter::init();
        // The program is GLSL ES 3.00 (integer textures) on every context; frames on ES 2 are
        // refused before they reach it.
        return buildProgram(vIdentityShaderStr, fEndianSwapFragment, [&] {
            *inputLocation_ = getUniformLocation("s_inputImage");
        });
    } catch (...) {
        return false;
    }
}

void GLEndianSwapFilter::setOpenGLParameters() {}

void GLEndianSwapFilter::preProcessing(GLBuffer const* in1, GLBuffer const* in2, GLBuffer const* in3) {
    GLFilter::preProcessing(in1, in2, in3);
    // The input sampler reads unit 1, where preProcessing binds the input. The program keeps
    // the value, so it is written only while the program is new.
    if (isVertexRefresh()) glUniform1i(*inputLocation_, 1);
}

FilterResult GLEndianSwapFilter::checkInput() {
    if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    return {};
}

FilterResult GLEndianSwapFilter::updateImpl(Object const& object, InputPin const&) {
    return runSingleInput(object, GLRunSteps(*this, lastFrame_, *output_)
                                      .reads(PixelType::u16c1)
                                      .checksContext<&GLEndianSwapFilter::checkInput>()
                                      .outputs(PixelType::u16c1));
}

}  // namespace quarn::filterChain
