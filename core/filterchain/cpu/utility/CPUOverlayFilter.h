#pragma once

// The CPU overlay filter: blends the overlay that the interface draws for the pipeline's
// current frame onto a colourised image (u8c3 or u8c4), into a buffer of its own
// (updateImpl) or in place into the arriving buffer (updateInlineImpl, while the filter is
// inline). The blend is blendOverlay's, with the parameter "alpha" as the image's weight.
//
// A drawn overlay is used only when it has the image's width and height and four bytes per
// pixel; otherwise the frame counts as one without an overlay and one line is logged. An
// unchanged input (same frame id, filter clean) is delivered again without drawing: in place
// the input as it arrives (unless that frame was last blended into the result buffer: it is
// then blended in place), otherwise the previous result (for the frame last blended in place,
// the result is first copied from that frame).

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/OverlayFilter.h"

namespace quarn::filterChain {

class CPUOverlayFilter : public CPUFilter, public OverlayFilter {
public:
    static Filter* create();

    CPUOverlayFilter();
    ~CPUOverlayFilter() override;

    void release() override;

protected:
    // errc 6 for an inactive filter, errc 2 for an input that is not a non-empty u8c3 or u8c4
    // buffer of a type the input pin accepts at the time of the run, errc 22 outside a
    // pipeline (each logged); errc 24 (logged) when the result cannot be created; else the
    // delivery's result.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The run of both: in place (the object arrived writable through updateInlineImpl) the
    // arriving buffer is blended and delivered, otherwise the result buffer.
    FilterResult updateImpl(Object const& object, InputPin const& pin, bool inPlace);

    CPUBuffer result_;
};

}  // namespace quarn::filterChain
