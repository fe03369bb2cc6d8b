#include "core/filterchain/gl/filters/GLEndianSwapFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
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

// The filter's part in the common run of GLFilter, made for each run, so that its hooks take
// no slots in the filter's own virtual table.
class GLEndianSwapFilter::Steps final : public GLFilter::SingleInputSteps {
public:
    explicit Steps(GLEndianSwapFilter& filter) : filter_(filter) {}

    EnumFlags<PixelType> acceptedPixelTypes() const override { return PixelType::u16c1; }
    FilterResult checkContext() override { return filter_.checkInput(); }
    FilterResult outputFormat(GLBuffer const& input, OutputFormat& format) override {
        format.width = input.width;
        format.height = input.height;
        format.pixelType = PixelType::u16c1;
        return {};
    }
    FrameId previousFrame() const override { return filter_.lastFrame_; }
    void setPreviousFrame(FrameId frame) override { filter_.lastFrame_ = frame; }
    OutputPin& outputPin() override { return *filter_.output_; }

private:
    GLEndianSwapFilter& filter_;
};

FilterResult GLEndianSwapFilter::updateImpl(Object const& object, InputPin const&) {
    Steps steps(*this);
    return runSingleInput(object, steps);
}

}  // namespace quarn::filterChain
