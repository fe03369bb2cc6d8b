#include "core/filterchain/gl/filters/GLOverlayFilter.h"

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/utility/OverlayBlend.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <cstring>

namespace quarn::filterChain {

Filter* GLOverlayFilter::create() { return new GLOverlayFilter(); }

GLOverlayFilter::GLOverlayFilter()
    : OverlayFilter(DeviceType::gpuOpengl, EnumFlags<PixelType>(PixelType::u8c3, PixelType::u8c4)) {
    setDisplayWidthPx(480);
    setDisplayHeightPx(640);
}

GLOverlayFilter::~GLOverlayFilter() = default;

void GLOverlayFilter::release() { delete this; }

bool GLOverlayFilter::compileShaders() { return compileShadersInContext(); }

bool GLOverlayFilter::init() {
    try {
        GLFilter::init();
        // Both dialects' texts; the base compiles the pair of the context's version.
        auto const text = [](char const* source) {
            return quarn::span<unsigned char const>(reinterpret_cast<unsigned char const*>(source),
                                                    std::strlen(source) + 1);
        };
        if (!GLFilter::compileShaders(text(vIdentityShaderStr), text(vIdentityShader_ES2),
                                      text(gl_alpha_blend_shader_es3), text(gl_alpha_blend_shader_es2))) {
            return false;
        }
        locations_->inputImage1 = getUniformLocation("s_inputImage1");
        locations_->inputImage2 = getUniformLocation("s_inputImage2");
        jfifLocation_ = getUniformLocation("jfifImage");
        setInitialized(true);
        setVertexRefresh(true);
        setReinitialize(false);
        return true;
    } catch (...) {
        return false;
    }
}

void GLOverlayFilter::setOpenGLParameters() {
    // The sampler units change only with a new program.
    if (isDirty() || isVertexRefresh()) {
        glUniform1i(locations_->inputImage1, 1);
        glUniform1i(locations_->inputImage2, 2);
    }
    // Every pass: the colour-space uniform follows each frame's form, which a new frame of the
    // same size changes without a dirty mark.
    glUniform1f(jfifLocation_, jfifImage_);
}

FilterResult GLOverlayFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    FilterResult const drawn = guarded([&]() -> FilterResult {
        // Given no context, the filter makes its own through the context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        GLBuffer const* input = convertBuffer(object, PixelType::undefined);
        if (input == nullptr || input->isEmpty() || !pin.getPixelTypes().contains(input->pixelType)) {
            return reportFailure(errc::invalidInput);
        }
        if (getPipeline() == nullptr) return reportFailure(errc::notInPipeline);
        if (!isDirty() && input->getFrameId() == getSrcPreviousFrame()) return {};
        return draw(*input);
    });
    if (!isSuccess(drawn)) return drawn;
    return static_cast<OutputPin*>(getPin("output"))->deliverInline(getOutputBuffer());
}

FilterResult GLOverlayFilter::draw(GLBuffer const& input) {
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    FilterResult const created = createOutput(input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    GLBuffer& output = getOutputBuffer();
    output.colorSpace = input.colorSpace;
    createVertexBuffers(input.width, input.height, output.width, output.height);

    prepareOverlay(input);
    jfifImage_ = input.colorSpace == ColorSpaceType::ycbcrJfif ? 1.0f : 0.0f;
    // The overlay texture is an input of the drawing only: the pass after it ends with the
    // image alone.
    preProcessing(&input, &overlayTexture_, nullptr);
    runShaders();
    postProcessing(&input, nullptr, nullptr);

    setSrcPreviousFrame(input.getFrameId());
    output.updateTimeStamp();
    output.setFrameIndex(input.getFrameIndex());
    setDirty(false);
    return {};
}

void GLOverlayFilter::prepareOverlay(GLBuffer const& input) {
    overlayTexture_.setContext(getContext());
    quarn::optional<CPUBufferView> overlay;
    {
        // The host form the drawing call sizes the overlay by, released right after it; the
        // overlay itself belongs to the interface.
        CPUBuffer host(input.width, input.height, input.pixelType);
        host.colorSpace = input.colorSpace;
        overlay = usableOverlay(host, getOverlay(host));
    }
    if (overlay && overlayTexture_.upload(*overlay)) return;
    // Nothing to blend: a transparent overlay leaves every pixel as it is.
    overlayTexture_.create(input.width, input.height, PixelType::u8c4, {});
    overlayTexture_.zero();
}

}  // namespace quarn::filterChain
