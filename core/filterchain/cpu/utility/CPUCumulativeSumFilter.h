#pragma once

// The CPU cumulative sum filter: the running sum along the first row of an f32c1 or s32c1
// image, as a one-row image of the input's width and pixel type (further rows are not read).
// Floats add in single precision; 32-bit integers wrap in two's complement.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/CumulativeSumFilter.h"

namespace quarn::filterChain {

class CPUCumulativeSumFilter : public CPUFilter, public CumulativeSumFilter {
public:
    static Filter* create();

    CPUCumulativeSumFilter();
    ~CPUCumulativeSumFilter() override;

    void release() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // The running sum of the input's first row into output.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    CPUBuffer output_;
};

}  // namespace quarn::filterChain
