#pragma once

// The CPU row and column sum filter: the sum of every column ("rowColSumMode" 0) or of every
// row (any other mode) of an f32c1 image, accumulated in single precision from 0 in row or
// column order, as a one-row f32c1 image.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/RowColSumFilter.h"

namespace quarn::filterChain {

class CPURowColSumFilter : public CPUFilter, public RowColSumFilter {
public:
    static Filter* create();

    CPURowColSumFilter();
    ~CPURowColSumFilter() override;

    void release() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // The column or row sums of the input into output.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    CPUBuffer output_;
};

}  // namespace quarn::filterChain
