#pragma once

// The CPU threshold filter: replaces the pixels of a u16c1, s32c1 or f32c1 image that meet
// the comparison of "thresholdMode" by a fixed value, into the filter's own output or,
// delivered in place to an inline filter, in the received buffer. The output's colour space
// is left as it is (undefined unless its owner sets one).
//
// The four values are read at each computing run and converted to the pixel type (getAs:
// float, int or unsigned short; an integer -1 reads as 65535 on u16c1). Comparisons are made
// in the pixel type; on f32c1 they are ordered, so a NaN pixel is never replaced. Modes 6 and
// 7 apply their lower rule first and their upper rule to what it left; mode 7 compares with
// "or equal" on both sides. Mode 0 and any other value have no rule: in place the image stays
// as it is, out of place the output is a copy of the input.
//
// Changing a value does not mark the filter dirty: it takes effect with the next new frame.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/ThresholdFilter.h"

namespace quarn::filterChain {

class CPUThresholdFilter : public CPUFilter, public ThresholdFilter {
public:
    static Filter* create();

    CPUThresholdFilter();
    ~CPUThresholdFilter() override;

    void release() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The filter's part in the common run (see the source).
    CPURunSteps<CPUThresholdFilter> steps();

    // The thresholded input into output, or into the input itself.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);

    // Writes the mode's result of every source pixel into destination (the same buffer in
    // place); false when the mode has no rule.
    bool threshold(CPUBuffer const& source, CPUBuffer& destination) const;
    template <typename T>
    bool thresholdAs(CPUBuffer const& source, CPUBuffer& destination) const;

    CPUBuffer output_;
};

}  // namespace quarn::filterChain
