/*
 * Finds gas by comparing each thermal frame with one received a set number of runs earlier. A
 * frame is staged in the history, compared with the oldest one held once enough have arrived, and
 * committed only after everything has succeeded; until then the output is zeros. The comparison
 * passes through one stage object whose current, reference and difference buffers are reused from
 * frame to frame, so its steps must keep their order: load, stabilise, subtract, damp, smooth,
 * threshold, scale. The public step methods mostly forward to that stage.
 */
#include "core/filterchain/cpu/temporal/CPUGasDetectionDifferenceFilter.h"


#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/FrameHistory.h"
#include "core/filterchain/cpu/temporal/detail/GasDifferenceStage.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/imageprocessing/Reduction.h"

namespace quarn::filterChain {

Filter* CPUGasDetectionDifferenceFilter::create() { return new CPUGasDetectionDifferenceFilter(); }

CPUGasDetectionDifferenceFilter::CPUGasDetectionDifferenceFilter()
    : GasDetectionDifferenceFilter(DeviceType::cpu, {}),
      stage_(std::make_unique<detail::GasDifferenceStage>(*this, "CPUGaussFilter")),
      history_(std::make_unique<detail::FrameHistory>()) {}

// Defined here because the header only forward-declares the stage and history types, and
// unique_ptr needs them complete to delete them.
CPUGasDetectionDifferenceFilter::~CPUGasDetectionDifferenceFilter() = default;

// Pairs with the new in create(): the filter must live on the heap, and no pointer to it may be
// used afterwards.
void CPUGasDetectionDifferenceFilter::release() { delete this; }

// The last output was computed from frames that are now forgotten, so the filter is marked dirty
// along with emptying the history.
void CPUGasDetectionDifferenceFilter::reset() {
    history_->clear();
    setDirty(true);
}

void CPUGasDetectionDifferenceFilter::runImageStabilization(CPUBuffer const& current, CPUBuffer& reference) {
    stage_->stabilize(current, reference, getUseStabilization());
}

void CPUGasDetectionDifferenceFilter::subtract(CPUBuffer const& a, CPUBuffer const& b, CPUBuffer& out,
                                               int x0, int y0, int x1, int y1) {
    detail::GasDifferenceStage::subtract(a, b, out, x0, y0, x1, y1);
}

void CPUGasDetectionDifferenceFilter::edgeDetection(CPUBuffer& image, CPUBuffer& scratch) {
    detail::GasDifferenceStage::edgeMeasure(image, scratch);
}

void CPUGasDetectionDifferenceFilter::add(CPUBuffer const& src, CPUBuffer& dst) {
    detail::GasDifferenceStage::add(src, dst);
}

void CPUGasDetectionDifferenceFilter::abs(CPUBuffer const& src, CPUBuffer& dst) {
    detail::GasDifferenceStage::abs(src, dst);
}

void CPUGasDetectionDifferenceFilter::subtractAndMultiply(CPUBuffer const& src, CPUBuffer& dst) {
    detail::GasDifferenceStage::subtractAndMultiply(src, dst);
}

float CPUGasDetectionDifferenceFilter::calculateMax(CPUBuffer const& buffer) {
    return detail::GasDifferenceStage::maximum(buffer);
}

FilterResult CPUGasDetectionDifferenceFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, output_, *dynamic_cast<OutputPin*>(getPin("output")))
                           .reads(PixelType::f32c1)
                           .convertsTo(PixelType::f32c1)
                           .fits<&CPUGasDetectionDifferenceFilter::parametersFit>()
                           .computes<&CPUGasDetectionDifferenceFilter::compute>());
}

// For a 640 x 480 input the odd sizes 1 to 479 pass. An empty input has a smaller side of 0, so
// every size fails.
bool CPUGasDetectionDifferenceFilter::parametersFit(CPUBuffer const& input) const {
    int const winSize = getWinSize();
    return winSize >= 1 && winSize % 2 == 1 && winSize <= std::min(input.width, input.height);
}

FilterResult CPUGasDetectionDifferenceFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    // The staged frame counts towards the capacity: a delay of 3 gives 4, so three runs deliver
    // zeros and the fourth is compared with the first.
    std::size_t const capacity = static_cast<std::size_t>(std::max(getDelay(), 0)) + 1;
    if (!history_->stage(input)) return reportFailure(errc::cpuBufferCreationFailed);
    FilterResult const created = createOutput(output, input.width, input.height, PixelType::f32c1);
    if (!isSuccess(created)) return created;
    if (history_->fullWithStaged(capacity)) {
        float low = 0.0f;
        float high = 0.0f;
        imageProcessing::Reduction::minMax(reinterpret_cast<float const*>(input.getData()), input.stride, low, high,
                                           input.width, input.height);
        FilterResult const detected = detect(input, history_->oldestWithStaged(capacity), high - low, output);
        if (!isSuccess(detected)) return detected;
    } else {
        output.zero();
    }
    // Reached only on success, including the zero-filled runs. Each earlier return skips it, so a
    // failed frame does not count towards the delay.
    history_->commit(capacity);
    return {};
}

FilterResult CPUGasDetectionDifferenceFilter::detect(CPUBuffer const& input, CPUBuffer const& earlier,
                                                     float signalRange, CPUBuffer& output) {
    FilterResult const loaded = stage_->load(input, earlier);
    if (!isSuccess(loaded)) return loaded;
    runImageStabilization(stage_->current(), stage_->reference());
    stage_->subtract(getWinSize());
    // A failed inner run (damping, smoothing, threshold or scaling) fails the frame with its
    // error: carrying on would deliver an undamped difference, or the previous frame's output,
    // as this frame's success.
    if (getEdgeFactor() > 0) {
        FilterResult const damped = stage_->dampEdges(getEdgeFactor());
        if (!isSuccess(damped)) return damped;
    }

    // The Gaussian works out of place: the smoothed difference is its own output buffer.
    FilterBufferSinkConnector& gauss = *stage_->smoothing();
    gauss.setParameter(Parameter("kernelSize", getWinSize()));
    gauss.setParameter(Parameter("sigmaX", getSigma()));
    // The same difference buffer is rewritten for every frame, so it is marked changed before the
    // Gaussian sees it again.
    stage_->difference().setDirty();
    auto* smoothed = dynamic_cast<CPUBuffer*>(gauss.updateInlineIntoInlined(stage_->difference()));
    if (smoothed == nullptr) return reportFailure(errc::executionFailed);

    // The reference frame is no longer needed once the difference is taken and damped, so its
    // buffer holds the magnitudes.
    CPUBuffer& magnitude = stage_->reference();
    abs(*smoothed, magnitude);
    // Taken before the threshold removes negative values, so a strong negative change also sets
    // the scale: with smoothed values -10 and 5, the scale is 25.5 and the 5, if kept, becomes
    // 127.5.
    float const largest = calculateMax(magnitude);

    // A signal range of 500 with a sensitivity threshold of 1 gives a limit of 1.5.
    FilterResult const thresholded =
        stage_->zeroBelow(*smoothed, signalRange / 1000.0f + static_cast<float>(getSensitivityThreshold()));
    if (!isSuccess(thresholded)) return thresholded;
    // An infinite maximum scales by 0: its own pixels become NaN, which the gas colorizer paints
    // as no gas, and every finite value becomes 0.
    float const scale = largest != 0.0f ? 255.0f / largest : 1.0f;
    FilterResult const scaled = stage_->multiply(*smoothed, scale);
    if (!isSuccess(scaled)) return scaled;
    detail::copyPixels(*smoothed, output);
    return {};
}

}  // namespace quarn::filterChain
