/*
 * Shared steps of the GL fusions: bring the infrared and visual images to fitting sizes, draw them
 * into one output, and check or load a colour table. The pointers in FittedImages link the first
 * two steps, since fitImages chooses them and drawFused reads the output size from the infrared
 * one.
 */
#include "core/filterchain/gl/filters/GLFusionFilter.h"

#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ColorTableTexture.h"

namespace quarn::filterChain {

GLFusionFilter::GLFusionFilter() = default;

GLFusionFilter::~GLFusionFilter() = default;

FilterResult GLFusionFilter::fitImages(ResizeFilter* resize, BufferSinkFilter* sink, GLBuffer const& ir,
                                       GLBuffer const& visual,
                                       bool useVisualDimensions, VisualFit visualFit, FittedImages& fitted) {
    // Both start as the unscaled inputs, so a path that resizes nothing still leaves valid
    // pointers. They are borrowed, and the buffers must outlive the draw.
    fitted = {&ir, &visual};
    if (useVisualDimensions) {
        // With ir 320x240 and visual 1440x1080, ir is requested at 1440x1080, which then becomes
        // the output size.
        return fitFusionImage(*this, resize, sink, ir, visual.width, visual.height, fitted.ir);
    }
    if (visual.width == ir.width && visual.height == ir.height) return {};
    if (visualFit == VisualFit::resized) {
        FilterResult const fits = fitFusionImage(*this, resize, sink, visual, ir.width, ir.height, fitted.visual);
        if (!isSuccess(fits)) return fits;
    }
    visual.getRenderProperties()->setUseInterpolation(true);
    return {};
}

FilterResult GLFusionFilter::drawFused(FittedImages const& fitted, ColorSpaceType colorSpace, GLBuffer const* third,
                                       std::uint64_t frameIndex) {
    FilterResult const created = createOutput(fitted.ir->width, fitted.ir->height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    GLBuffer& output = getOutputBuffer();
    output.colorSpace = colorSpace;
    drawPass(fitted.ir->width, fitted.ir->height, fitted.ir, fitted.visual, third);
    output.updateTimeStamp();
    output.setFrameIndex(frameIndex);
    // Reached only after the draw, so a refused output leaves the filter dirty.
    setDirty(false);
    return {};
}

FilterResult GLFusionFilter::drawWithContextCurrent(std::function<FilterResult()> const& draw) {
    // The guard has to live until draw returns, as the body's GL calls need the context current.
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    return draw();
}

FilterResult GLFusionFilter::checkColorTable(ColorLut const& lut, char const* signature) {
    if (colorTableFits(lut)) return {};
    detail::logError(signature, colorTableRefusal(lut));
    return reportFailure(errc::invalidInput);
}

// A failure is only logged here; unlike checkColorTable, the caller must turn false into a
// FilterResult itself.
bool GLFusionFilter::loadColorTable(GLBuffer& texture, ColorLut const& lut, char const* signature) {
    errc const uploaded = uploadColorTable(texture, lut, getContext());
    if (uploaded == errc{}) return true;
    detail::logError(signature, uploaded == errc::invalidInput ? colorTableRefusal(lut)
                                                               : "The color table could not be uploaded");
    return false;
}

}  // namespace quarn::filterChain
