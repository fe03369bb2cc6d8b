#pragma once

// The CPU histogram filter: counts the values of a region of a u16c1 or f32c1 image into
// "numBins" s32c1 bins of the interface's bin width, adding every computed frame to the counts
// of the earlier ones; a bin saturates at 65535. The counts start from zero at the first run,
// after a change of "numBins" and after reset().
//
// Region: from ("roiX", "roiY") (negative: 0; at most the last column or row) over "roiWidth"
// × "roiHeight" (0: up to the image's edge; negative: nothing), cut at the image's edges, all
// in 64 bits. Value: the 16-bit value, or the largest integer not above the float (NaN and
// floats beyond the 32-bit integers are not counted). With "useClipLimit" only values within
// "lowClipLimit" … "highClipLimit" count. Bin: the value shifted right by 4 for the bin width
// 16, else the value divided by the bin width (truncated toward zero; 0 for width 0); a value
// whose bin lies outside 0 … numBins − 1 is not counted.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/HistogramFilter.h"

#include <cstdint>

namespace quarn::filterChain {

class CPUHistogramFilter : public CPUFilter, public HistogramFilter {
public:
    static Filter* create();

    CPUHistogramFilter();
    ~CPUHistogramFilter() override;

    void release() override;

    // Zeroes the counts.
    void reset() override;

    // Adds one plane's counts (clip limits applied) to bins, numBins of them, saturating at
    // 65535; stride in bytes.
    void calculateHistogram(float const* data, int stride, int width, int height, int* bins) const;
    void calculateHistogram(unsigned short const* data, int stride, int width, int height, int* bins) const;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // Adds the input's counts to the histogram (output).
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    bool counts(std::int64_t value) const;
    void addSaturated(std::uint32_t const* frameCounts, int* bins) const;

    CPUBuffer histogram_;
};

}  // namespace quarn::filterChain
