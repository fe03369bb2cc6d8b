#include "core/filterchain/cpu/correction/CPUImageStabilizationFilter.h"

#include <algorithm>
#include <cstdlib>

#include <opencv2/core.hpp>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"

namespace quarn::filterChain {

namespace {

cv::Mat stabilizationMatOver(CPUBuffer const& buffer) {
    int const type = buffer.pixelType == PixelType::u16c1 ? CV_16UC1 : CV_32FC1;
    return cv::Mat(buffer.height, buffer.width, type, const_cast<std::uint8_t*>(buffer.getData()),
                   static_cast<std::size_t>(buffer.stride));
}

// One component of the estimate as applied: 0 when its magnitude reaches the bound.
int appliedStabilizationShift(int estimate, int maxShift) { return std::abs(estimate) < maxShift ? estimate : 0; }

}  // namespace

Filter* CPUImageStabilizationFilter::create() { return new CPUImageStabilizationFilter(); }

CPUImageStabilizationFilter::CPUImageStabilizationFilter()
    : ImageStabilizationFilter(DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1) {}

CPUImageStabilizationFilter::~CPUImageStabilizationFilter() = default;

void CPUImageStabilizationFilter::release() { delete this; }

void CPUImageStabilizationFilter::reset() {
    firstFrame_ = true;
    setDirty(true);
}

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUImageStabilizationFilter> CPUImageStabilizationFilter::steps() {
    return CPURunSteps(*this, output_, *getOutputPin())
        .readsAlongPin(*getInputPin(), {PixelType::u16c1, PixelType::f32c1})
        .computes<&CPUImageStabilizationFilter::compute>()
        .inPlace<&CPUImageStabilizationFilter::computeInPlace>();
}

FilterResult CPUImageStabilizationFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, steps());
}

FilterResult CPUImageStabilizationFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, steps());
}

bool CPUImageStabilizationFilter::startsReference() const { return firstFrame_ || reference_.getData() == nullptr; }

FilterResult CPUImageStabilizationFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    OutputShape const before = shapeOf(output);
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    if (startsReference()) {
        FilterResult const kept = keepReference(input);
        if (!isSuccess(kept)) return kept;
        output = input;
        return {};
    }
    stabilizeInto(input, output, before);
    return keepReference(input);
}

FilterResult CPUImageStabilizationFilter::computeInPlace(CPUBuffer& input) {
    OutputShape const before = shapeOf(output_);
    FilterResult const created = createOutput(output_, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    if (startsReference()) return keepReference(input);
    stabilizeInto(input, output_, before);
    FilterResult const kept = keepReference(input);
    if (!isSuccess(kept)) return kept;
    // The input takes the output whole, as out of place the output is delivered: its colour
    // space too. Only the rows' pixels are written, never a caller's row padding.
    input = output_;
    return {};
}

void CPUImageStabilizationFilter::stabilizeInto(CPUBuffer const& input, CPUBuffer& output,
                                                OutputShape const& before) {
    cv::Mat const current = stabilizationMatOver(input);
    stabilizer_.maxShift = getMaxShift();
    // Compared before the output's pixels are touched: a negative bound throws. The output was
    // made for this frame already. Still of the last frame's size and type, it keeps that
    // frame's result for a repeat; made anew, it holds none, and since the throw leaves the
    // FrameId and the dirty flag as they were, a repeat of the last frame would be answered
    // with it, unwritten, as a success: that frame is forgotten then. A reference of another
    // size is refused.
    bool found = false;
    try {
        found = stabilizer_.update(current, stabilizationMatOver(reference_));
    } catch (...) {
        if (lostLastResult(before, output)) setSrcPreviousFrame(FrameId{});
        throw;
    }
    output.zero();
    output.setFrameIndex(input.getFrameIndex());
    if (!found) return;
    setDx(stabilizer_.dx);
    setDy(stabilizer_.dy);

    // Output (x, y) = input (x + sx, y + sy) wherever that lies inside the frame.
    int const sx = appliedStabilizationShift(stabilizer_.dx, getMaxShift());
    int const sy = appliedStabilizationShift(stabilizer_.dy, getMaxShift());
    int const width = input.width - std::abs(sx);
    int const height = input.height - std::abs(sy);
    if (width <= 0 || height <= 0) return;
    cv::Mat moved = stabilizationMatOver(output);
    current(cv::Rect(std::max(sx, 0), std::max(sy, 0), width, height))
        .copyTo(moved(cv::Rect(std::max(-sx, 0), std::max(-sy, 0), width, height)));
}

FilterResult CPUImageStabilizationFilter::keepReference(CPUBuffer const& input) {
    FilterResult const created = createOutput(reference_, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    // The pixels of each row only: a caller's buffer may end at its last pixel, before the
    // padding a stride would give its last row.
    detail::copyPixels(input, reference_);
    firstFrame_ = false;
    return {};
}

}  // namespace quarn::filterChain
