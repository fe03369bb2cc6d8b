#pragma once

// What the GL fusion filters share, as operations on the parts each filter holds in its own
// layout (its pending images, its inner resize, its colour-table texture): the frame of a run
// (a repeated set of a clean filter delivers the previous output again without drawing; a drawn
// set fuses with the context current into a u8c3 output of the fitted size, stamped with the IR
// frame's index, and is delivered in place), the fit of the two images to one size, and the
// loading of a colour table. The base holds no data of its own.
//
// Held inputs are the senders' buffers: a delivered buffer must stay alive until the set it
// belongs to has been fused.

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/GLFusionInputs.h"
#include "core/filterchain/gl/filters/GLFusionResize.h"

#include <cstdint>
#include <functional>

namespace quarn::filterChain {

class ColorLut;

class GLFusionFilter : public GLFilter {
protected:
    GLFusionFilter();
    ~GLFusionFilter() override;

    // The images of a set, brought to one size.
    struct FittedImages {
        GLBuffer const* ir = nullptr;
        GLBuffer const* visual = nullptr;
    };

    // errc 1 for a missing image; the context's errc 13; a clean filter with an unchanged set
    // delivers the previous output; else draw() runs with the context current and its output
    // is delivered. Nothing is delivered when it fails; no exception leaves (errc 7).
    template <typename Draw>
    FilterResult fuseAndDeliver(GLBuffer const* ir, GLBuffer const* visual, bool unchanged, OutputPin& output,
                                Draw&& draw);
    // How a visual image of another size meets the IR image's size.
    enum class VisualFit {
        resized,    // brought to it by the inner resize
        stretched,  // sampled linearly over its whole extent by the fusion pass
    };
    // With useVisualDimensions the IR image brought to the visual image's size by the filter's
    // resize filter and its sink (fitFusionImage); else the visual image fitted to the IR image's
    // size as visualFit says. A visual buffer of another size is left sampled linearly, as the
    // fusions sample the image they stretch (the inner resize may have left it at nearest for its
    // own program).
    FilterResult fitImages(ResizeFilter* resize, BufferSinkFilter* sink, GLBuffer const& ir, GLBuffer const& visual,
                           bool useVisualDimensions, VisualFit visualFit, FittedImages& fitted);
    // The u8c3 output at the fitted size in the colour space, one pass over the fitted images
    // (and the third texture on unit 3), the output stamped with the frame index, the filter
    // clean.
    FilterResult drawFused(FittedImages const& fitted, ColorSpaceType colorSpace, GLBuffer const* third,
                           std::uint64_t frameIndex);
    // draw() with the context current (made current for it when none is); errc 13 when no
    // context can be made current.
    FilterResult drawWithContextCurrent(std::function<FilterResult()> const& draw);
    // errc 2 (logged under signature) for a table too short for its shift, which no texture
    // takes; success otherwise.
    FilterResult checkColorTable(ColorLut const& lut, char const* signature);
    // Makes the texture hold the table, with the context current; false (logged under
    // signature) when it cannot.
    bool loadColorTable(GLBuffer& texture, ColorLut const& lut, char const* signature);
};

template <typename Draw>
FilterResult GLFusionFilter::fuseAndDeliver(GLBuffer const* ir, GLBuffer const* visual, bool unchanged,
                                            OutputPin& output, Draw&& draw) {
    if (ir == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    FilterResult const drawn = guarded([&]() -> FilterResult {
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        if (!isDirty() && unchanged) return {};
        return drawWithContextCurrent([&draw]() -> FilterResult { return draw(); });
    });
    if (!isSuccess(drawn)) return drawn;
    return output.deliverInline(getOutputBuffer());
}

}  // namespace quarn::filterChain
