/*
 * Fuses a raw IR image with an HSV visual image in one ES 3 pass, scaling the IR signal by the
 * range measured on the same frame. Arrivals are paired in two slots and handed to update, which
 * skips nothing itself but tells fuseAndDeliver whether the pair repeats the last one. A drawn
 * pair passes through a fixed order: sizes, program mode, output, program, signal range, pass.
 * Mode and range travel between these steps as members, so each must be set before the step that
 * reads it: bilinearMode_ before init, minSignal_ and factor_ before setOpenGLParameters.
 */
#include "core/filterchain/gl/filters/GLColorNightVisionFusionFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/gl/filters/detail/TeardownRecord.h"

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <utility>

namespace quarn::filterChain {

Filter* GLColorNightVisionFusionFilter::create() { return new GLColorNightVisionFusionFilter(); }

// This body runs before the host image is freed. The block is declared ahead of the resize members
// and members are destroyed in reverse order, so its note follows those of the sink and the resize
// filter.
GLColorNightVisionFusionFilter::UniformBlock::~UniformBlock() { detail::noteTeardown("uniform block"); }

GLColorNightVisionFusionFilter::GLColorNightVisionFusionFilter()
    : ColorNightVisionFusionFilter(DeviceType::gpuOpengl) {
    makeFusionResize(InterpolationType::linear, resizeFilter_, resizeSink_);
    // The first pair chooses its mode and builds the matching program.
    setReinitialize(true);
}

GLColorNightVisionFusionFilter::~GLColorNightVisionFusionFilter() {
    // The sink first, then the resize filter; the uniform block with its host image goes last.
    resizeSink_.reset();
    detail::noteTeardown("resize sink");
    resizeFilter_.reset();
    detail::noteTeardown("resize filter");
}

void GLColorNightVisionFusionFilter::release() { delete this; }

bool GLColorNightVisionFusionFilter::compileShaders() { return compileShadersInContext(); }

bool GLColorNightVisionFusionFilter::init() {
    try {
        // The mode is read at build time, so a change of bilinearMode_ takes effect only through a
        // new build, which chooseMode requests.
        char const* const fragment = bilinearMode_ ? fColorNightVisionBilinearFragment : fColorNightVisionFragment;
        return initWithProgram(vIdentityShaderStr, fragment, [this] {
            block_.inputImage = getUniformLocation("s_inputImage");
            block_.visualImage = getUniformLocation("s_visualImage");
            block_.blend = getUniformLocation("blend");
            block_.minSignal = getUniformLocation("minSignal");
            block_.factor = getUniformLocation("factor");
            // The plain program gets -1 here, a location that glUniform calls silently ignore, so
            // no location of an earlier bilinear program remains.
            block_.textureWidth = bilinearMode_ ? getUniformLocation("textureWidth") : -1;
            block_.textureHeight = bilinearMode_ ? getUniformLocation("textureHeight") : -1;
            block_.texelW = bilinearMode_ ? getUniformLocation("texelW") : -1;
            block_.texelH = bilinearMode_ ? getUniformLocation("texelH") : -1;
        });
    } catch (...) {
        return false;
    }
}

void GLColorNightVisionFusionFilter::setOpenGLParameters() {
    // Every pass: minSignal and factor are measured on each frame, which on a clean filter
    // brings no dirty mark.
    glUniform1i(block_.inputImage, 1);
    glUniform1i(block_.visualImage, 2);
    glUniform1f(block_.blend, getBlending());
    glUniform1f(block_.minSignal, minSignal_);
    glUniform1f(block_.factor, factor_);
    if (bilinearMode_) {
        // The size of the IR image drawn, as last given to the vertex buffers.
        float const width = static_cast<float>(inputWidth());
        float const height = static_cast<float>(inputHeight());
        glUniform1f(block_.textureWidth, width);
        glUniform1f(block_.textureHeight, height);
        // One texel as a fraction of the image: at 640 × 512 the steps are 1/640 = 0.0015625 and
        // 1/512 = 0.001953125. Both sizes must be non-zero.
        glUniform1f(block_.texelW, 1.0f / width);
        glUniform1f(block_.texelH, 1.0f / height);
    }
}

void GLColorNightVisionFusionFilter::chooseMode(GLBuffer const& ir, GLBuffer const& visual) {
    // With the flag set, an IR image of 640 × 480 and a visual image of 1920 × 1080 give true;
    // equal sizes give false even with the flag.
    bool const enlarged = getUseVisualDimensions() && (ir.width != visual.width || ir.height != visual.height);
    // Without this return every drawn pair would ask for a rebuild.
    if (enlarged == bilinearMode_) return;
    bilinearMode_ = enlarged;
    setReinitialize(true);
}

FilterResult GLColorNightVisionFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    FilterResult const taken = guarded([&]() -> FilterResult {
        // Given no context, the filter makes its own through the context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        // The version is tested before the pin is looked at, so a refusal here leaves both slots
        // as they were. It needs the context that the check above provides.
        if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        bool const isIr = &pin == getInputPinIR();
        if (!isIr && &pin != getInputPinVisual()) return reportFailure(errc::invalidInputPin);
        return GLFusionInputs::takeInto(*this, object, isIr, isIr ? PixelType::u16c1 : PixelType::u8c3,
                                        isIr ? pendingIr_ : pendingVisual_);
    });
    if (!isSuccess(taken) || pendingIr_ == nullptr || pendingVisual_ == nullptr) return taken;
    GLBuffer const* ir = std::exchange(pendingIr_, nullptr);
    GLBuffer const* visual = std::exchange(pendingVisual_, nullptr);
    return update(ir, visual);
}

FilterResult GLColorNightVisionFusionFilter::update(GLBuffer const* ir, GLBuffer const* visual) {
    bool const unchanged = ir != nullptr && visual != nullptr && ir->getFrameId() == getSrcPreviousFrameIR() &&
                           visual->getFrameId() == getSrcPreviousFrameVisual();
    return fuseAndDeliver(ir, visual, unchanged, *getOutputPin(), [&] { return draw(*ir, *visual); });
}

FilterResult GLColorNightVisionFusionFilter::measureSignal(GLBuffer const& ir) {
    if (!ir.download(block_.hostSignal)) {
        detail::logError("GLColorNightVisionFusionFilter::update", "The IR image could not be read back");
        return reportFailure(errc::executionFailed);
    }
    double smallest = 0.0;
    double largest = 0.0;
    // minMaxLoc needs a single-channel image, which the u16c1 input is. Values up to 65535 fit a
    // float exactly, so the narrowing below loses nothing.
    cv::minMaxLoc(block_.hostSignal, &smallest, &largest);
    minSignal_ = static_cast<float>(smallest);
    // Signals from 7000 to 9000 give 1 / 2000 = 0.0005, so 8000 lies at (8000 − 7000) × 0.0005 =
    // 0.5 of the range. A flat frame gets 0 instead of a division by zero.
    factor_ = largest > smallest ? 1.0f / static_cast<float>(largest - smallest) : 0.0f;
    return {};
}

FilterResult GLColorNightVisionFusionFilter::draw(GLBuffer const& ir, GLBuffer const& visual) {
    // A NaN weight would spoil both terms of the blend, so the pair is refused before any resize,
    // build or read-back.
    if (std::isnan(getBlending())) {
        detail::logError("GLColorNightVisionFusionFilter::update", "The blend is not a number");
        return reportFailure(errc::invalidParameter);
    }
    // The sizes first (the IR image enlarged where it is drawn at the visual size, and the
    // program for that), then the program, then the signal range.
    FittedImages fitted;
    FilterResult const fits =
        fitImages(resizeFilter_.get(), resizeSink_.get(), ir, visual, getUseVisualDimensions(),
                  VisualFit::stretched, fitted);
    if (!isSuccess(fits)) return fits;
    // Takes the received images: fitted.ir may already have the visual size, and comparing that
    // would hide the enlargement. It must precede prepareProgram, which acts on the rebuild
    // request.
    chooseMode(ir, visual);
    FilterResult const created = createOutput(fitted.ir->width, fitted.ir->height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    // Reads the received image because linear enlargement can smooth away the extremes. It has to
    // come before the pass, which sends the two results as uniforms.
    FilterResult const measured = measureSignal(ir);
    if (!isSuccess(measured)) return measured;
    // The colour space follows the visual image, which supplies hue and saturation, while the
    // frame index follows the IR image.
    FilterResult const drawn = drawFused(fitted, visual.colorSpace, nullptr, ir.getFrameIndex());
    if (!isSuccess(drawn)) return drawn;
    // Reached only after a successful pass; after a failure the old ids stay, and the same pair
    // sent again does not count as unchanged on their account.
    setSrcPreviousFrameIR(ir.getFrameId());
    setSrcPreviousFrameVisual(visual.getFrameId());
    return {};
}

}  // namespace quarn::filterChain
