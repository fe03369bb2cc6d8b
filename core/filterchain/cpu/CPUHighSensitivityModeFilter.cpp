/*
 * Shows small changes over time by subtracting an earlier frame from the current one and mapping
 * the amplified difference around mid-grey, as values 0 to 255 in a 16-bit output. Each run stages
 * its input in the frame history and, once that history spans the delay, compares the input with
 * the oldest frame held, which can first be aligned onto it. Edge pixels of both frames can be
 * masked out. Until the history is long enough, the output is zero.
 */
#include "core/filterchain/cpu/CPUHighSensitivityModeFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/ParallelFor.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/FrameHistory.h"
#include "core/filterchain/cpu/detail/KernelSupport.h"
#include "core/filterchain/cpu/detail/ReferenceAlignment.h"
#include "core/imageprocessing/ImageStabilization.h"

namespace quarn::filterChain {

namespace {

// One row of the difference step: the amplified difference of each pixel mapped around
// mid-grey, 128 + q where the current value is not below the reference and 127 - q where it
// is; with edge maps, a pixel on an edge of either frame shows 127. Branch-free integer and
// float arithmetic, so that the loop vectorises.
template <bool kWithEdges>
void sensitiveDifferenceRow(std::uint16_t const* current, std::uint16_t const* reference,
                            std::uint8_t const* currentEdges, std::uint8_t const* referenceEdges,
                            std::uint16_t* out, int width, float diffRange) {
    for (int x = 0; x < width; ++x) {
        int const difference = static_cast<int>(current[x]) - static_cast<int>(reference[x]);
        // The edge pointers are read only in the edge-map form, which is why the other form can be
        // called with null pointers.
        int const keep = kWithEdges ? static_cast<int>((currentEdges[x] | referenceEdges[x]) == 0) : 1;
        int const d = (difference < 0 ? -difference : difference) * keep;
        int const warmer = static_cast<int>(difference >= 0) * keep;
        float product = diffRange * static_cast<float>(d);
        // Truncated toward zero, negative and NaN products giving 0; from 4096 on, q = 128
        // and the clamp below saturates to 255 or 0 alike.
        product = product > 0.0f ? product : 0.0f;
        product = product < 4096.0f ? product : 4096.0f;
        // The shift divides by 32. With diffRange 4 and a difference of 40 the product is 160 and
        // q is 5, giving 133, or 122 for a difference of -40.
        int const q = static_cast<int>(product) >> 5;
        int value = 127 + warmer + (2 * warmer - 1) * q;
        value = value < 0 ? 0 : value;
        value = value > 255 ? 255 : value;
        out[x] = static_cast<std::uint16_t>(value);
    }
}

}  // namespace

struct CPUHighSensitivityModeFilter::Impl_ {
    // The earlier frame aligned onto the current one, in a working image of its own.
    cv::Mat const& runImageStabilization(cv::Mat const& current, cv::Mat const& reference, bool enabled) {
        // Starting from the current frame gives the image its size and type, and any pixel that
        // moveOnto leaves unwritten then compares equal to the current frame instead of showing a
        // false change.
        current.copyTo(aligned);
        detail::moveOnto(reference, aligned, detail::alignmentShift(stabilizer, current, reference, enabled));
        return aligned;
    }

    void gasDetectionFilter(cv::Mat const& current, cv::Mat const& reference, cv::Mat& output, float diffRange,
                            bool useEdgeDetection) {
        // Both maps are finished before the rows are shared out, because the parallel loop only
        // reads them.
        if (useEdgeDetection) {
            createEdgeMap(current, currentEdges, 32.0f, kEdgeCountThreshold);
            createEdgeMap(reference, referenceEdges, 32.0f, kEdgeCountThreshold);
        }
        parallelForRows(current.rows, [&](int y) {
            auto const* c = current.ptr<std::uint16_t>(y);
            auto const* r = reference.ptr<std::uint16_t>(y);
            auto* out = output.ptr<std::uint16_t>(y);
            detail::runVectorised([&] {
                if (useEdgeDetection) {
                    sensitiveDifferenceRow<true>(c, r, currentEdges.ptr<std::uint8_t>(y),
                                                 referenceEdges.ptr<std::uint8_t>(y), out, current.cols, diffRange);
                } else {
                    sensitiveDifferenceRow<false>(c, r, nullptr, nullptr, out, current.cols, diffRange);
                }
            });
        });
    }

    imageProcessing::ImageStabilization stabilizer;
    detail::FrameHistory history;
    cv::Mat aligned;
    cv::Mat currentEdges;
    cv::Mat referenceEdges;
};

Filter* CPUHighSensitivityModeFilter::create() { return new CPUHighSensitivityModeFilter(); }

CPUHighSensitivityModeFilter::CPUHighSensitivityModeFilter()
    : HighSensitivityModeFilter(DeviceType::cpu, {}), impl_(std::make_unique<Impl_>()) {}

CPUHighSensitivityModeFilter::~CPUHighSensitivityModeFilter() = default;

void CPUHighSensitivityModeFilter::release() { delete this; }

void CPUHighSensitivityModeFilter::reset() {
    impl_->history.clear();
    setDirty(true);
}

FilterResult CPUHighSensitivityModeFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, *this);
}

FilterResult CPUHighSensitivityModeFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, PixelType::u16c1);
    if (!isSuccess(created)) return created;
    // The current frame counts as well, so a delay of 3 needs 4 frames, the oldest lying 3 frames
    // back. A negative delay acts as 0.
    std::size_t const capacity = static_cast<std::size_t>(std::max(getDelay(), 0)) + 1;
    if (!impl_->history.stage(input)) return reportFailure(errc::cpuBufferCreationFailed);
    if (impl_->history.fullWithStaged(capacity)) {
        cv::Mat const current = detail::matrixOver(input);
        cv::Mat const earlier = detail::matrixOver(impl_->history.oldestWithStaged(capacity));
        cv::Mat const& reference = getUseStabilization()
                                       ? impl_->runImageStabilization(current, earlier, true)
                                       : earlier;
        cv::Mat out = detail::writableMatrixOver(output);
        impl_->gasDetectionFilter(current, reference, out, getDiffRange(), getUseEdgeDetection());
    } else {
        output.zero();
    }
    // Committed only after the difference is written, since the reference may still be read from a
    // frame the history holds.
    impl_->history.commit(capacity);
    return {};
}

// Marks with 1 the pixels where strong local contrast clusters, judged against a bound taken from
// the whole image.
void CPUHighSensitivityModeFilter::createEdgeMap(cv::Mat const& image, cv::Mat& map, float meanFactor,
                                                 float countThreshold) {
    cv::Mat values;
    image.convertTo(values, CV_32F);
    cv::Mat sums;
    cv::filter2D(values, sums, CV_32F, cv::Mat::ones(5, 5, CV_32F), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    // Subtracting 25 times the pixel from its 5 × 5 sum makes a flat area measure 0; a lone pixel
    // 10 above flat surroundings measures 240.
    cv::Mat const measure = cv::abs(sums - 25.0f * values);
    auto const pixels = static_cast<float>(image.rows * image.cols);
    float const total = static_cast<float>(cv::sum(measure)[0]);
    // The divisor is the largest power of two not above the pixel count: for 640 × 480 it is
    // 262144 instead of 307200, so meanFactor 32 puts the bound at about 0.59 of the mean measure.
    float const bound =
        std::trunc(meanFactor / 64.0f * total) / std::exp2(std::trunc(std::log2(pixels)));
    cv::Mat outstanding;
    cv::threshold(measure - bound, outstanding, 0.0, 1.0, cv::THRESH_BINARY);
    cv::Mat weights = cv::Mat::ones(5, 5, CV_32F);
    // A pixel above the bound counts 8 for itself and 1 for each such neighbour, so counts run
    // from 0 to 32 and countThreshold has to be below 32 for anything to be marked.
    weights.at<float>(2, 2) = 8.0f;
    cv::Mat counts;
    cv::filter2D(outstanding, counts, CV_32F, weights, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::Mat marked;
    cv::threshold(counts - countThreshold, marked, 0.0, 1.0, cv::THRESH_BINARY);
    marked.convertTo(map, CV_8U);
}

}  // namespace quarn::filterChain
