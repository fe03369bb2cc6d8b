#pragma once

// The CPU enhanced high-sensitivity mode filter: blends a quantized map of small changes
// into an f32c1 infrared stream (other pixel types are converted to f32c1 where the
// framework can). The output is f32c1 of the input's size.
//
// For each frame O and the frame R received "delay" runs earlier (a delay of 0 or less
// counts as 1):
// 1. with "edgedetection", an edge weight EW: 1 where the 5 x 5 low-pass of the magnitude of
//    O's 5 x 5 high-pass exceeds "edgeGain" times its mean, 1 / "edgeDiv" elsewhere;
// 2. A = R aligned onto O by whole pixels with "useStabilization" (shifts of 32 or more not
//    applied; the uncovered strip keeps O's values), else R; the input is never written;
// 3. D = |A - O|, or with "gaussianBlur" the same of both blurred 3 x 3 with sigma 4;
// 4. E = D · EW (or D), G = "diffGain" · E + "diffOffset", L = 5 x 5 low-pass of G;
// 5. Q = L where L > "lpDiffthreshold", else 0;
// 6. Q quantized to 16 levels lo + k · floor((hi - lo) / 16), lo = "lutMin" and hi =
//    "lutMax" (with "lutMinMax" the truncated minimum and maximum of Q): every value takes
//    the first level above it; values at or above every level, and NaN, stay;
// 7. output = f · O + (1 - f) · g · Q, f = "orignalImageFactor", g = "edgeMapGain".
// The first "delay" runs after construction or reset() (a change of "delay" resets) deliver
// zeros. The output carries the input's FrameId (time stamp and frame index).
//
// Errors, logged, nothing delivered and the history unchanged: errc 2 for an input that is
// not a non-empty f32c1 buffer after conversion; errc 24 for a buffer that cannot be made.

#include <memory>

#include <opencv2/core/mat.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/temporal/HighSensitivityModeEnhancedFilter.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::filterChain {

namespace detail {
class FrameHistory;
}  // namespace detail

class CPUHighSensitivityModeEnhancedFilter : public CPUFilter, public HighSensitivityModeEnhancedFilter {
public:
    static Filter* create();

    CPUHighSensitivityModeEnhancedFilter();
    ~CPUHighSensitivityModeEnhancedFilter() override;

    void release() override;
    // Empties the history: the next "delay" runs deliver zeros.
    void reset() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend struct CPUHighSensitivityModeEnhancedFilterTestAccess;  // checks the quantization on its own

    // The quantization of step 6 in place on an f32 image. Integer truncations saturate to
    // the int range; NaN gives 0 (converting a NaN to int is undefined).
    static void lutCompensation(cv::Mat& values, int lutMax, int lutMin, bool lutMinMax);

    // Stages the input in the history and computes into output once the history is full.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    CPUBuffer output_;
    // The earlier inputs, oldest first; its staged frame is the copy of the current input,
    // committed only once a run has computed.
    quarn::propagate_const<std::unique_ptr<detail::FrameHistory>> history_;
};

}  // namespace quarn::filterChain
