#pragma once

// The CPU gas detector by thresholded frame difference: finds gas in a stream of f32c1
// thermal images (other pixel types are converted to f32c1 where the framework can).
//
// Each frame is compared with the frame received "delay" runs earlier (a negative delay
// counts as 0), moved onto it first with "useStabilization". The difference over the
// analysis area, damped on the edges of either frame when "edgeFactor" is above 0, is
// smoothed by a Gaussian of "winSize" pixels and "sigma"; values below the frame's signal
// range / 1000 + "sensitivityThreshold" (every negative one included) become 0, and the rest
// are scaled so that the largest smoothed magnitude maps to 255. The output is f32c1 of the
// input's size; it is 0 for the first "delay" runs after construction or reset() (a change
// of "delay" resets).
//
// Errors, logged, nothing delivered and the history unchanged: errc 2 for an input that is
// not a non-empty f32c1 buffer after conversion; errc 3 for a "winSize" that is even, below
// 1 or above the smaller side; errc 7 for a failed inner run; errc 24 for a buffer that
// cannot be made.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/temporal/GasDetectionDifferenceFilter.h"

#include <memory>

namespace quarn::filterChain {

namespace detail {
class FrameHistory;
class GasDifferenceStage;
}  // namespace detail

class CPUGasDetectionDifferenceFilter : public CPUFilter, public GasDetectionDifferenceFilter {
public:
    static Filter* create();

    CPUGasDetectionDifferenceFilter();
    ~CPUGasDetectionDifferenceFilter() override;

    void release() override;
    // Empties the history: the next "delay" runs deliver zeros.
    void reset() override;

    // ---- The steps of the detection, on f32c1 buffers of one size ----
    // Each element-wise step marks the buffer it writes as changed, so that an inner filter
    // run on it next never takes it for a frame it has seen.

    // Moves reference onto current when "useStabilization" is set: the shift (whole pixels,
    // searched within ±32, a component of 32 or more not applied) such that current shows at
    // (x, y) what reference showed at (x - dx, y - dy); the strip the moved reference leaves
    // uncovered takes current's values.
    void runImageStabilization(CPUBuffer const& current, CPUBuffer& reference);
    // out = a - b for x0 <= x < x1 and y0 <= y < y1 (end positions); other pixels untouched.
    static void subtract(CPUBuffer const& a, CPUBuffer const& b, CPUBuffer& out, int x0, int y0, int x1, int y1);
    // image = 5 x 5 box mean of |5 x 5 box mean of image - image|, borders mirrored without
    // the edge pixel repeated; scratch is working space of the image's size.
    static void edgeDetection(CPUBuffer& image, CPUBuffer& scratch);
    // dst = dst + src; dst = |src|; dst = dst · (1 - src).
    static void add(CPUBuffer const& src, CPUBuffer& dst);
    static void abs(CPUBuffer const& src, CPUBuffer& dst);
    static void subtractAndMultiply(CPUBuffer const& src, CPUBuffer& dst);
    // The largest value of the buffer.
    static float calculateMax(CPUBuffer const& buffer);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // Whether "winSize" fits the input (errc 3 otherwise).
    bool parametersFit(CPUBuffer const& input) const;
    // Stages the input in the history and detects into output once the history is full.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    // The detection of a full history into output; signalRange is the input's max - min.
    FilterResult detect(CPUBuffer const& input, CPUBuffer const& earlier, float signalRange, CPUBuffer& output);

    // The stabilizer and the inner filters, the Gaussian among them.
    std::unique_ptr<detail::GasDifferenceStage> stage_;
    std::unique_ptr<detail::FrameHistory> history_;
    CPUBuffer output_;
};

}  // namespace quarn::filterChain
