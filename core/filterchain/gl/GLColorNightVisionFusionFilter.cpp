/*
 * Pairs a u16c1 infrared image with a u8c3 visual image and renders both through one shader pass
 * into a u8c3 output. updateImpl collects the images until the pair is complete, then update
 * either reuses the last output or has draw make a new one, and delivers it. draw brings both
 * images to one size and reads the infrared one back to the host for its value range.
 * measureSignal stores that range in minSignal_ and factor_, which setOpenGLParameters sends to
 * the shader, so it has to run before the pass.
 */
#include "core/filterchain/gl/GLColorNightVisionFusionFilter.h"

#include "core/filterchain/GLBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/GLContextGuard.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>

#include <cmath>

namespace quarn::filterChain {

Filter* GLColorNightVisionFusionFilter::create() { return new GLColorNightVisionFusionFilter(); }

GLColorNightVisionFusionFilter::GLColorNightVisionFusionFilter()
    : ColorNightVisionFusionFilter(DeviceType::gpuOpengl),
      inputs_(getInputPinIR(), PixelType::u16c1, getInputPinVisual(), PixelType::u8c3),
      resize_(InterpolationType::linear) {}

GLColorNightVisionFusionFilter::~GLColorNightVisionFusionFilter() = default;

// Deletes the object itself, so it must have come from new, as in create, and must not be touched
// afterwards.
void GLColorNightVisionFusionFilter::release() { delete this; }

bool GLColorNightVisionFusionFilter::compileShaders() { return compileShadersInContext(); }

bool GLColorNightVisionFusionFilter::init() {
    try {
        if (!initWithProgram(vIdentityShaderStr, fColorNightVisionFragment)) return false;
        // Uniform locations belong to one linked program, so they are looked up after it is built
        // and must be fetched again if it is ever relinked.
        irLocation_ = getUniformLocation("s_inputImage");
        visualLocation_ = getUniformLocation("s_visualImage");
        blendLocation_ = getUniformLocation("blend");
        minSignalLocation_ = getUniformLocation("minSignal");
        factorLocation_ = getUniformLocation("factor");
        return true;
    } catch (...) {
        return false;
    }
}

void GLColorNightVisionFusionFilter::setOpenGLParameters() {
    // A sampler uniform takes a texture unit number: the pass must have the infrared texture on
    // unit 1 and the visual one on unit 2.
    glUniform1i(irLocation_, 1);
    glUniform1i(visualLocation_, 2);
    glUniform1f(blendLocation_, getBlending());
    glUniform1f(minSignalLocation_, minSignal_);
    glUniform1f(factorLocation_, factor_);
}

FilterResult GLColorNightVisionFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    FilterResult const taken = guarded([&]() -> FilterResult {
        if (!isSuccess(verifyGlContext(dynamic_cast<GLBuffer const*>(&object)))) {
            return reportFailure(errc::noOpenGlContext);
        }
        // u16c1 lives in an integer texture, which needs ES 3, so an older context is refused
        // before an image is taken.
        if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        return inputs_.take(*this, object, pin);
    });
    // A first image without its partner ends here with the result of take, and nothing is drawn.
    if (!isSuccess(taken) || !inputs_.complete()) return taken;
    GLBuffer const* ir = inputs_.ir();
    GLBuffer const* visual = inputs_.visual();
    inputs_.clear();
    return update(ir, visual);
}

FilterResult GLColorNightVisionFusionFilter::update(GLBuffer const* ir, GLBuffer const* visual) {
    if (ir == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    FilterResult const drawn = guarded([&]() -> FilterResult {
        if (!isSuccess(verifyGlContext(ir))) return reportFailure(errc::noOpenGlContext);
        // With unchanged settings and the same two frames, drawing is skipped but the result is
        // still a success, so the existing output is delivered again.
        if (!isDirty() && ir->getFrameId() == getSrcPreviousFrameIR() &&
            visual->getFrameId() == getSrcPreviousFrameVisual()) {
            return {};
        }
        if (std::isnan(getBlending())) {
            detail::logError("GLColorNightVisionFusionFilter::update", "The blend is not a number");
            return reportFailure(errc::invalidParameter);
        }
        return draw(*ir, *visual);
    });
    if (!isSuccess(drawn)) return drawn;
    return getOutputPin()->deliverInline(getOutputBuffer());
}

FilterResult GLColorNightVisionFusionFilter::measureSignal(GLBuffer const& ir) {
    // No asynchronous parameters are passed: a download ring would hand back an earlier frame, and
    // the range would not fit this image.
    if (!ir.download(hostSignal_)) {
        detail::logError("GLColorNightVisionFusionFilter::update", "The IR image could not be read back");
        return reportFailure(errc::executionFailed);
    }
    double smallest = 0.0;
    double largest = 0.0;
    cv::minMaxLoc(hostSignal_, &smallest, &largest);
    minSignal_ = static_cast<float>(smallest);
    // Scales the value range to 255: with values from 1000 to 1510 the factor is 255 / 510 = 0.5.
    // A flat image gets 0 instead of a division by zero.
    factor_ = largest > smallest ? 255.0f / static_cast<float>(largest - smallest) : 0.0f;
    return {};
}

FilterResult GLColorNightVisionFusionFilter::draw(GLBuffer const& ir, GLBuffer const& visual) {
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    GLBuffer const* fittedIr = &ir;
    GLBuffer const* fittedVisual = &visual;
    FilterResult const fitted = getUseVisualDimensions()
                                    ? resize_.fit(*this, ir, visual.width, visual.height, fittedIr)
                                    : resize_.fit(*this, visual, ir.width, ir.height, fittedVisual);
    if (!isSuccess(fitted)) return fitted;
    // Measured after the fit, so the range comes from the pixels the pass reads.
    FilterResult const measured = measureSignal(*fittedIr);
    if (!isSuccess(measured)) return measured;
    FilterResult const created = createOutput(fittedIr->width, fittedIr->height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    GLBuffer& output = getOutputBuffer();
    output.colorSpace = visual.colorSpace;
    drawPass(fittedIr->width, fittedIr->height, fittedIr, fittedVisual);

    // Recorded only at the end: an earlier failure return leaves the old ids and the dirty flag,
    // so the next update with these frames does not skip drawing.
    setSrcPreviousFrameIR(ir.getFrameId());
    setSrcPreviousFrameVisual(visual.getFrameId());
    output.updateTimeStamp();
    output.setFrameIndex(ir.getFrameIndex());
    setDirty(false);
    return {};
}

}  // namespace quarn::filterChain
