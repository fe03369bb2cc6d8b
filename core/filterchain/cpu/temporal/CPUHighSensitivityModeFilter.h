#pragma once

// The CPU high-sensitivity mode filter: makes changes of a few counts in a u16c1 infrared
// stream visible (other pixel types are converted to u16c1 where the framework can).
//
// Every output pixel (u16c1, values 0 … 255) is the signed difference between the current
// frame and the frame received "delay" runs earlier (a negative delay counts as 0),
// amplified by "diffRange" and mapped around mid-grey: with d = |current - earlier| and
// q = trunc(diffRange · d) / 32, 128 + q where the current frame is not below the earlier
// one and 127 - q where it is, saturating at 255 and 0 beyond trunc(diffRange · d) = 4095.
// Equal pixels give 128. With "useStabilization" the earlier frame is first aligned to the
// current one by whole pixels (shifts of 32 or more not applied; the uncovered strip keeps
// the current values and so shows 128); the input buffer itself is never written. With
// "useEdgeDetection" pixels on an edge of either frame (27 of the 32 weighted 5 x 5 votes of
// pixels that stand out from their neighbourhood) show 127. The first "delay" runs after
// construction or reset() (a change of "delay" resets) deliver zeros. The output carries the
// input's FrameId (time stamp and frame index).
//
// Errors, logged, nothing delivered and the history unchanged: errc 2 for an input that is
// not a non-empty u16c1 buffer after conversion; errc 24 for a buffer that cannot be made.

#include <memory>

#include <opencv2/core/mat.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/temporal/HighSensitivityModeFilter.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::filterChain {

class CPUHighSensitivityModeFilter : public CPUFilter, public HighSensitivityModeFilter {
public:
    static Filter* create();

    CPUHighSensitivityModeFilter();
    ~CPUHighSensitivityModeFilter() override;

    void release() override;
    // Empties the history: the next "delay" runs deliver zeros.
    void reset() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend struct CPUHighSensitivityModeFilterTestAccess;  // checks the edge map on its own

    // A pixel is an edge pixel when its weighted count of outstanding neighbours exceeds this.
    static constexpr float kEdgeCountThreshold = 26.0f;

    // map (CV_8U, the image's size) = 1 where the weighted 5 x 5 count (centre 8, others 1) of
    // pixels whose |5 x 5 sum - 25 · value| exceeds the scaled mean of that measure
    // (meanFactor / 64 · its sum / 2^trunc(log2(pixels))) is above countThreshold, else 0;
    // borders replicated.
    static void createEdgeMap(cv::Mat const& image, cv::Mat& map, float meanFactor, float countThreshold);

    // Stages the input in the history and computes into output once the history is full.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    CPUBuffer output_;
};

}  // namespace quarn::filterChain
