#pragma once

// The CPU Gauss filter: cv::GaussianBlur of an f32c1 image with a "kernelSize" square kernel,
// "sigmaX" and "sigmaY" (0: as sigmaX), reflecting at the borders without repeating the
// edge pixel. An even or negative "kernelSize", or 0 without a positive "sigmaX", gives
// errc 3; so does a kernel (given, or derived from the sigmas as 8 sigma + 1 when
// "kernelSize" is 0) wider than 65537 taps, whose table and running time would exhaust the
// machine. Kernels wider than the image reflect at its borders again and again.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/GaussFilter.h"

namespace quarn::filterChain {

class CPUGaussFilter : public CPUFilter, public GaussFilter {
public:
    static Filter* create();

    CPUGaussFilter();
    ~CPUGaussFilter() override;

    void release() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // Whether the kernel parameters fit the input (errc 3 otherwise).
    bool parametersFit(CPUBuffer const& input) const;
    // Blurs the input into output.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    CPUBuffer output_;
};

}  // namespace quarn::filterChain
