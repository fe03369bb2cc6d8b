/*
 * Draws a three-channel 8-bit image through one fixed fragment program into an output of the same
 * pixel type. runSingleInput drives the run; init chooses the shader pair by the context's version
 * and stores the sampler's location, which preProcessing then writes once the program is new.
 */
#include "core/filterchain/gl/filters/GLBlackAndWhiteFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/GLRunSteps.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

Filter* GLBlackAndWhiteFilter::create() { return new GLBlackAndWhiteFilter(); }

GLBlackAndWhiteFilter::GLBlackAndWhiteFilter()
    : input_(addInputPin("input", this, DeviceType::gpuOpengl, PixelType::u8c3, {})),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u8c3, {})) {
    setName("BlackAndWhiteFilter");
    // Asks for the input to go on to the output while the filter is inactive, which works without
    // conversion because both pins are u8c3.
    input_->forwardOnInactiveFilterTo(output_);
}

GLBlackAndWhiteFilter::~GLBlackAndWhiteFilter() = default;

char const* GLBlackAndWhiteFilter::getDescription() const {
    return "A filter that transform a color image to black and white";
}

void GLBlackAndWhiteFilter::release() { delete this; }

bool GLBlackAndWhiteFilter::compileShaders() { return compileShadersInContext(); }

bool GLBlackAndWhiteFilter::init() {
    try {
        bool const es3 = getContextRef().getMajorVersion() > 2;
        // Passed on as a callback because a uniform location can be queried only after the program
        // has been linked.
        auto const lookUpUniforms = [this] { *inputLocation_ = getUniformLocation("s_inputImage"); };
        return es3 ? initWithProgram(vIdentityShaderStr, fSimpleFragment_BW, lookUpUniforms)
                   : initWithProgram(vIdentityShader_ES2, fSimpleFragment_BW_ES2, lookUpUniforms);
    } catch (...) {
        return false;
    }
}

// There is no parameter to upload; the one uniform, the sampler, is written in preProcessing.
void GLBlackAndWhiteFilter::setOpenGLParameters() {}

void GLBlackAndWhiteFilter::preProcessing(GLBuffer const* in1, GLBuffer const* in2, GLBuffer const* in3) {
    GLFilter::preProcessing(in1, in2, in3);
    // The input sampler reads unit 1, where preProcessing binds the input. The program keeps
    // the value, so it is written only while the program is new.
    if (isVertexRefresh()) glUniform1i(*inputLocation_, 1);
}

FilterResult GLBlackAndWhiteFilter::updateImpl(Object const& object, InputPin const&) {
    // The u8c3 named for both sides matches the pins made in the constructor, so a change of type
    // has to be made in both places.
    return runSingleInput(object, GLRunSteps(*this, lastFrame_, *output_)
                                      .reads(PixelType::u8c3)
                                      .outputs(PixelType::u8c3)
                                      .takesInputColourSpace());
}

}  // namespace quarn::filterChain
