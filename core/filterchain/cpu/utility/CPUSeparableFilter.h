#pragma once

// The CPU separable filter: cv::sepFilter2D of an f32c1 image with "colKernel" along each row
// and "rowKernel" along each column, both read with length "kernelSize", anchored at
// ("anchorX", "anchorY") (any negative anchor: the centre; one past the kernel throws the
// image library's cv::Exception), reflecting at the borders without repeating the edge pixel.
// errc 3 when a kernel is missing or "kernelSize" is below 1 or differs from either stored
// kernel's length: nothing is read past a kernel.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/SeparableFilter.h"

namespace quarn::filterChain {

class CPUSeparableFilter : public CPUFilter, public SeparableFilter {
public:
    static Filter* create();

    CPUSeparableFilter();
    ~CPUSeparableFilter() override;

    void release() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // Whether the kernel parameters fit the input (errc 3 otherwise).
    bool parametersFit(CPUBuffer const& input) const;
    // Filters the input into output with both kernels.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    CPUBuffer output_;
};

}  // namespace quarn::filterChain
