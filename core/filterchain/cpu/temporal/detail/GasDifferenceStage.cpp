/*
 * Turns a current frame and an earlier one into a signed difference image, in steps the owner
 * calls one by one. load() comes first, because it takes both frames and sizes the working
 * buffers. Alignment rewrites the reference and so has to precede the subtraction, while edge
 * damping has to follow it, since it uses both frames as workspace and destroys their pixels.
 * Plain pixel arithmetic runs through OpenCV directly on the buffers; scaling and thresholding go
 * through two inner filters working in place.
 */
#include "core/filterchain/cpu/temporal/detail/GasDifferenceStage.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/ReferenceAlignment.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"
#include "core/imageprocessing/Reduction.h"

namespace quarn::filterChain::detail {

namespace {

// The multiplying arithmetic-constant filter of the stage.
constexpr int gasStageMultiplication = 2;
// Threshold modes of the inner threshold filter.
constexpr int gasStageThresholdGreater = 2;
constexpr int gasStageThresholdLess = 4;

// Normalised, so a flat area keeps its value; the reflected border reads column 1 for column -1.
// Source and destination are separate buffers in both uses.
void gasStageBoxMean(cv::Mat const& source, cv::Mat& destination) {
    cv::boxFilter(source, destination, CV_32F, cv::Size(5, 5), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
}

}  // namespace

GasDifferenceStage::GasDifferenceStage(CPUFilter& owner, char const* smoothingType)
    : owner_(owner),
      smoothing_(smoothingType != nullptr ? std::make_unique<FilterBufferSinkConnector>(smoothingType) : nullptr),
      threshold_("CPUThresholdFilter"),
      arithmetic_("CPUArithmeticConstantFilter") {
    threshold_.setInline(true);
    arithmetic_.setInline(true);
    // Set once here; multiply() changes only the factor.
    arithmetic_.setParameter(Parameter("arithmeticOperation", gasStageMultiplication));
}

FilterResult GasDifferenceStage::load(CPUBuffer const& input, CPUBuffer const& earlier) {
    current_ = input;
    reference_ = earlier;
    bool shaped = current_.getData() != nullptr && reference_.getData() != nullptr;
    for (CPUBuffer* buffer : {&stabilizationScratch_, &difference_, &edgeScratch_}) {
        // After a first failure the && skips the remaining creations, and the frames taken above
        // stay assigned.
        shaped = shaped && buffer->create(input.width, input.height, PixelType::f32c1, {});
    }
    if (!shaped) return owner_.reportFailure(errc::cpuBufferCreationFailed);
    return {};
}

void GasDifferenceStage::stabilize(CPUBuffer const& current, CPUBuffer& reference, bool enabled) {
    cv::Point const shift = alignmentShift(stabilizer_, matrixOver(current), matrixOver(reference), enabled);
    // Unshifted, the moved reference is the reference itself.
    if (shift != cv::Point() &&
        stabilizationScratch_.create(reference.width, reference.height, PixelType::f32c1, {})) {
        // The reference must be saved before current overwrites it. Pre-filling with current makes
        // the strip that the move leaves uncovered subtract to 0 instead of showing a false
        // change.
        copyPixels(reference, stabilizationScratch_);
        copyPixels(current, reference);
        cv::Mat moved = writableMatrixOver(reference);
        moveOnto(matrixOver(stabilizationScratch_), moved, shift);
    }
    reference.setDirty();
}

// The border outside the window margin stays 0, hence the clearing first. With winSize 5 and a
// width of 640, columns 2 to 634 are written, as the end 635 is exclusive.
void GasDifferenceStage::subtract(int winSize) {
    difference_.zero();
    int const first = (winSize - 1) / 2;
    subtract(current_, reference_, difference_, first, first, current_.width - winSize, current_.height - winSize);
}

// Computes a - b with x1 and y1 exclusive, clamped to the smallest buffer; an empty area writes no
// pixels.
void GasDifferenceStage::subtract(CPUBuffer const& a, CPUBuffer const& b, CPUBuffer& out, int x0, int y0, int x1,
                                  int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min({x1, a.width, b.width, out.width});
    y1 = std::min({y1, a.height, b.height, out.height});
    if (x1 > x0 && y1 > y0) {
        cv::Rect const area(x0, y0, x1 - x0, y1 - y0);
        cv::Mat target = writableMatrixOver(out)(area);
        cv::subtract(matrixOver(a)(area), matrixOver(b)(area), target);
    }
    out.setDirty();
}

void GasDifferenceStage::add(CPUBuffer const& src, CPUBuffer& dst) {
    cv::Mat target = writableMatrixOver(dst);
    cv::add(target, matrixOver(src), target);
    dst.setDirty();
}

void GasDifferenceStage::mul(CPUBuffer const& src, CPUBuffer& dst) {
    cv::Mat target = writableMatrixOver(dst);
    cv::multiply(target, matrixOver(src), target);
    dst.setDirty();
}

void GasDifferenceStage::abs(CPUBuffer const& src, CPUBuffer& dst) {
    cv::Mat target = writableMatrixOver(dst);
    cv::absdiff(matrixOver(src), cv::Scalar::all(0), target);
    dst.setDirty();
}

// Scales dst by 1 - src: a mask of 0 keeps the value, 1 clears it, and 0.25 turns 8 into 6. src
// must cover at least the size of dst.
void GasDifferenceStage::subtractAndMultiply(CPUBuffer const& src, CPUBuffer& dst) {
    // In one pass, without a frame-sized temporary.
    cv::Mat damped = writableMatrixOver(dst);
    cv::Mat const mask = matrixOver(src);
    for (int y = 0; y < damped.rows; ++y) {
        auto* d = damped.ptr<float>(y);
        auto const* m = mask.ptr<float>(y);
        runVectorised([&] {
            for (int x = 0; x < damped.cols; ++x) {
                float const keep = 1.0f - m[x];
                d[x] = d[x] * keep;
            }
        });
    }
    dst.setDirty();
}

// Builds the mask in current_ from the summed edge measures of both frames. With edgeFactor 4 and
// a strongest edge of 20 the factor is 0.2: an edge of 2 gives 0.4 and keeps 0.6 of the
// difference, while edges from 5 up reach 1 and clear it. Even the undamped return leaves both
// frames overwritten, so load() is needed before the next subtraction.
FilterResult GasDifferenceStage::dampEdges(int edgeFactor) {
    edgeMeasure(reference_, edgeScratch_);
    edgeMeasure(current_, edgeScratch_);
    add(reference_, current_);
    float const strongest = maximum(current_);
    // Only a positive, finite E_max scales the edges into a mask. At 0 or NaN (no measurable
    // edge) the factor edgeFactor / E_max is infinite or NaN and the mask NaN at every pixel;
    // at +∞ (a frame holding ±∞) the factor is 0, which damps no finite edge, while 0 · ∞ =
    // NaN wherever the edge measure is infinite. Either way the damping would write NaN into
    // the difference, so it is left undamped.
    if (!(strongest > 0.0f) || !std::isfinite(strongest)) return {};

    FilterResult const scaled = multiply(current_, static_cast<float>(edgeFactor) / strongest);
    if (!isSuccess(scaled)) return scaled;
    // zeroBelow() shares this filter and switches its mode, so the mode is set again on each call.
    threshold_.setParameter(Parameter("thresholdMode", gasStageThresholdGreater));
    threshold_.setParameter(Parameter("thresholdMaxValue", 1.0f));
    threshold_.setParameter(Parameter("maxValue", 1.0f));
    FilterResult const clipped = runInPlace(threshold_, current_);
    if (!isSuccess(clipped)) return clipped;

    subtractAndMultiply(current_, difference_);
    return {};
}

FilterResult GasDifferenceStage::multiply(CPUBuffer& buffer, float factor) {
    arithmetic_.setParameter(Parameter("value", factor));
    return runInPlace(arithmetic_, buffer);
}

FilterResult GasDifferenceStage::zeroBelow(CPUBuffer& buffer, float bound) {
    threshold_.setParameter(Parameter("thresholdMode", gasStageThresholdLess));
    threshold_.setParameter(Parameter("thresholdMinValue", bound));
    threshold_.setParameter(Parameter("minValue", 0.0f));
    return runInPlace(threshold_, buffer);
}

// Callers go on reading buffer afterwards, so the result has to land there; the returned pointer
// serves only as the failure check.
FilterResult GasDifferenceStage::runInPlace(FilterBufferSinkConnector& inner, CPUBuffer& buffer) {
    // A new FrameId, so that the inner filter never takes rewritten pixels for a frame it has
    // already seen.
    buffer.setDirty();
    if (inner.updateInline(buffer) == nullptr) return owner_.reportFailure(errc::executionFailed);
    return {};
}

// Replaces image by the local mean of its distance from its own local mean, so flat areas give 0.
// A lone 25 on a zero background has mean 1, distances of 24 at the centre and 1 at its 24
// neighbours, and ends as 48 / 25 = 1.92 there.
void GasDifferenceStage::edgeMeasure(CPUBuffer& image, CPUBuffer& scratch) {
    cv::Mat picture = writableMatrixOver(image);
    cv::Mat work = writableMatrixOver(scratch);
    gasStageBoxMean(picture, work);
    cv::absdiff(work, picture, work);
    gasStageBoxMean(work, picture);
    image.setDirty();
}

float GasDifferenceStage::maximum(CPUBuffer const& buffer) {
    float low = 0.0f;
    float high = 0.0f;
    imageProcessing::Reduction::minMax(reinterpret_cast<float const*>(buffer.getData()), buffer.stride, low, high,
                                       buffer.width, buffer.height);
    return high;
}

}  // namespace quarn::filterChain::detail
