#pragma once

// The CPU box filter: cv::boxFilter over every channel of an image of any pixel type but
// f16c1, with the window that "kernelType" names (7 × 7 for a type without a window), the
// anchor ("anchorX", "anchorY"; -1 centres it in that direction), the mean or, without
// "normalize", the sum of the window, and borders reflected without repeating the edge pixel.
// Integer results are rounded and saturated as OpenCV does. No in-place form.
//
// The output keeps its own colour space. An anchor outside the window makes cv::boxFilter
// throw: the cv::Exception leaves the run, nothing is delivered, and the last processed frame
// and the dirty flag stay as they were. The 7 × 7 paths for f32c2 and f32c4 always centre the
// window.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/BoxFilter.h"

namespace quarn::filterChain {

class CPUBoxFilter : public CPUFilter, public BoxFilter {
public:
    static Filter* create();

    CPUBoxFilter();
    ~CPUBoxFilter() override;

    void release() override;

    // The centred 7 × 7 box filter of a two- or four-channel float image into out, which has
    // in's size and pixel type. cv::Exception passes.
    void boxFilter7x7f32C2(CPUBuffer const& in, CPUBuffer& out) const;
    void boxFilter7x7f32C4(CPUBuffer const& in, CPUBuffer& out) const;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // The box-filtered input into output.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    // Whether the fixed, centred 7 × 7 path serves this input.
    bool usesCentredPath(CPUBuffer const& input) const;
    void filterCentred7x7(CPUBuffer const& in, CPUBuffer& out) const;

    CPUBuffer output_;
};

}  // namespace quarn::filterChain
