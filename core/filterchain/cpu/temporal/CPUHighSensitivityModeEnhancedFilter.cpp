#include "core/filterchain/cpu/temporal/CPUHighSensitivityModeEnhancedFilter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/FrameHistory.h"
#include "core/filterchain/cpu/detail/ReferenceAlignment.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"
#include "core/imageprocessing/ImageStabilization.h"

namespace quarn::filterChain {

namespace {

// v truncated toward zero and saturated to the int range; NaN gives 0. Converting a NaN, or a
// value beyond the int range, to int is undefined: a NaN in Q (its minimum or maximum) would
// otherwise set the quantization range to arbitrary ends.
int enhancedTruncatedInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// The two frame-sized intermediate images of enhancedFilter. The filter keeps one pair
// between frames: fresh frame-sized temporaries are handed back to the system when freed,
// and touching their new pages every frame costs many times the filtering itself.
struct EnhancedFilterImages {
    cv::Mat scaled;
    cv::Mat filtered;
};

// The 5 x 5 (or kernel x kernel) box mean, or the impulse minus it, over source / 65535,
// scaled back by 65535.
void enhancedFilter(cv::Mat const& source, cv::Mat& destination, int kernel, bool highPass,
                    EnhancedFilterImages& images) {
    source.convertTo(images.scaled, CV_32F, 1.0 / 65535.0, 0.0);
    float const share = 1.0f / static_cast<float>(kernel * kernel);
    cv::Mat coefficients(kernel, kernel, CV_32F, cv::Scalar(highPass ? -share : share));
    if (highPass) coefficients.at<float>(kernel / 2, kernel / 2) += 1.0f;
    cv::filter2D(images.scaled, images.filtered, CV_32F, coefficients, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    images.filtered.convertTo(destination, CV_32F, 65535.0, 0.0);
}

// Each value of the row replaced by the first of the levels above it; a value at or above
// every level, or NaN, stays. Walking the levels from the last to the first and keeping each
// one above the value leaves the first such level, without branches, so that the loop
// vectorises.
void quantizeEnhancedRow(float* values, int width, std::array<float, 16> const& levels) {
    for (int x = 0; x < width; ++x) {
        float quantized = values[x];
        for (int k = 15; k >= 0; --k) quantized = levels[k] > values[x] ? levels[k] : quantized;
        values[x] = quantized;
    }
}

}  // namespace

struct CPUHighSensitivityModeEnhancedFilter::Impl_ {
    // EW, HP and G at the frame's size; the other images take the size of what writes them.
    void allocateBuffers(int width, int height) {
        for (cv::Mat* image : {&edgeWeight, &highPass, &gained, &lowPassed}) image->create(height, width, CV_32F);
    }

    // destination = 65535 · (kernel ∗ (source / 65535)) with a kernel x kernel box mean
    // (FilterLP) or the unit impulse minus it (FilterHP); replicated borders, float output.
    void FilterLP(cv::Mat const& source, cv::Mat& destination, int kernel) {
        enhancedFilter(source, destination, kernel, false, filterImages);
    }
    void FilterHP(cv::Mat const& source, cv::Mat& destination, int kernel) {
        enhancedFilter(source, destination, kernel, true, filterImages);
    }

    // First edge step: EW from the high-pass of O (only with edgedetection).
    void runEdgeDetection(float edgeGain, float edgeDiv, bool edgedetection) {
        if (!edgedetection) return;
        FilterHP(original, highPass, 5);
        absHighPass = cv::abs(highPass);
        FilterLP(absHighPass, edgeWeight, 5);
        float const bound = static_cast<float>(cv::mean(edgeWeight)[0]) * edgeGain;
        float const offEdge = 1.0f / edgeDiv;
        for (int y = 0; y < edgeWeight.rows; ++y) {
            auto* w = edgeWeight.ptr<float>(y);
            for (int x = 0; x < edgeWeight.cols; ++x) w[x] = w[x] > bound ? 1.0f : offEdge;
        }
    }

    // The earlier frame aligned onto the current one: the earlier frame itself when it needs
    // no shift, so that an unshifted reference costs no copies; otherwise a copy of current
    // with the earlier frame moved onto it. The input's pixels are never written: an f32c1
    // input is the sender's own buffer, which other receivers of the same output read and the
    // sender delivers again for a repeated frame; written, they would get the aligned earlier
    // frame in place of the current one.
    cv::Mat const& runImageStabilization(cv::Mat const& current, cv::Mat const& reference, bool useStabilization) {
        cv::Point const shift = detail::alignmentShift(stabilizer, current, reference, useStabilization);
        if (shift == cv::Point()) return reference;
        current.copyTo(aligned);
        detail::moveOnto(reference, aligned, shift);
        return aligned;
    }

    // D from the aligned reference and the current frame, both blurred first when asked.
    void runGaussianBlur(cv::Mat const& reference, bool gaussianBlur) {
        if (gaussianBlur) {
            cv::GaussianBlur(reference, blurredReference, cv::Size(3, 3), 4.0, 4.0);
            cv::GaussianBlur(original, blurredOriginal, cv::Size(3, 3), 4.0, 4.0);
            cv::absdiff(blurredReference, blurredOriginal, difference);
        } else {
            cv::absdiff(reference, original, difference);
        }
    }

    // Second edge step: E = D · EW with edgedetection, else E is D itself (the same pixels).
    void runEdgeDetection(bool edgedetection) {
        if (!edgedetection) {
            weightedDifference = difference;
            return;
        }
        // E gets storage of its own again after a frame in which it was D.
        if (weightedDifference.data == difference.data) weightedDifference.release();
        cv::multiply(difference, edgeWeight, weightedDifference, 1.0);
    }

    // Gain step: G = diffGain · E + diffOffset over the rows and columns of E.
    void runGainOffset(float diffGain, float diffOffset) {
        cv::Mat const& weighted = weightedDifference;
        parallelForRows(weighted.rows, [&](int y) {
            auto const* e = weighted.ptr<float>(y);
            auto* g = gained.ptr<float>(y);
            for (int x = 0; x < weighted.cols; ++x) g[x] = diffGain * e[x] + diffOffset;
        });
    }

    // Quantization step on Q.
    void lutCompensation(int lutMax, int lutMin, bool lutMinMax) {
        CPUHighSensitivityModeEnhancedFilter::lutCompensation(quantized, lutMax, lutMin, lutMinMax);
    }

    // Blend step: output = f · O + (1 - f) · (g · Q) over the rows and columns of O, written at
    // the output's stride; an output of another size or type is not written.
    void postProcessing(CPUBuffer& output, float orignalImageFactor, float edgeMapGain) {
        if (output.pixelType != PixelType::f32c1 || output.width != original.cols || output.height != original.rows) {
            return;
        }
        cv::Mat target = detail::writableMatrixOver(output);
        float const mapFactor = 1.0f - orignalImageFactor;
        parallelForRows(original.rows, [&](int y) {
            auto const* o = original.ptr<float>(y);
            auto const* q = quantized.ptr<float>(y);
            auto* out = target.ptr<float>(y);
            for (int x = 0; x < original.cols; ++x) {
                out[x] = orignalImageFactor * o[x] + mapFactor * (edgeMapGain * q[x]);
            }
        });
    }

    imageProcessing::ImageStabilization stabilizer;
    // The working images, in the order of the steps that write them.
    cv::Mat edgeWeight;        // EW
    cv::Mat highPass;          // HP
    cv::Mat absHighPass;       // A_HP
    cv::Mat original;          // O: a header over the input's pixels
    cv::Mat aligned;           // the earlier frame aligned onto O, when shifted
    cv::Mat blurredReference;  // B_R
    cv::Mat blurredOriginal;   // B_O
    cv::Mat weightedDifference;  // E
    cv::Mat difference;        // D
    cv::Mat quantized;         // Q
    cv::Mat gained;            // G
    cv::Mat lowPassed;         // L
    EnhancedFilterImages filterImages;  // the intermediates of the two box filters
};

Filter* CPUHighSensitivityModeEnhancedFilter::create() { return new CPUHighSensitivityModeEnhancedFilter(); }

CPUHighSensitivityModeEnhancedFilter::CPUHighSensitivityModeEnhancedFilter()
    : HighSensitivityModeEnhancedFilter(DeviceType::cpu, {}), impl_(std::make_unique<Impl_>()),
      history_(std::make_unique<detail::FrameHistory>()) {}

CPUHighSensitivityModeEnhancedFilter::~CPUHighSensitivityModeEnhancedFilter() = default;

void CPUHighSensitivityModeEnhancedFilter::release() { delete this; }

void CPUHighSensitivityModeEnhancedFilter::reset() {
    history_->clear();
    setDirty(true);
}

FilterResult CPUHighSensitivityModeEnhancedFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, output_, *getOutputPin())
                           .reads(PixelType::f32c1)
                           .convertsTo(PixelType::f32c1)
                           .computes<&CPUHighSensitivityModeEnhancedFilter::compute>()
                           .stampsInputFrameId());
}

void CPUHighSensitivityModeEnhancedFilter::lutCompensation(cv::Mat& values, int lutMax, int lutMin, bool lutMinMax) {
    int low = lutMin;
    int high = lutMax;
    if (lutMinMax) {
        double smallest = 0;
        double largest = 0;
        cv::minMaxLoc(values, &smallest, &largest);
        low = enhancedTruncatedInt(static_cast<float>(smallest));
        high = enhancedTruncatedInt(static_cast<float>(largest));
    }
    float const step = std::floor(static_cast<float>(static_cast<std::int64_t>(high) - low) * 0.0625f);
    std::array<float, 16> levels{};
    for (int k = 0; k < 16; ++k) levels[k] = static_cast<float>(low) + static_cast<float>(k) * step;
    for (int y = 0; y < values.rows; ++y) {
        auto* v = values.ptr<float>(y);
        detail::runVectorised([&] { quantizeEnhancedRow(v, values.cols, levels); });
    }
}

FilterResult CPUHighSensitivityModeEnhancedFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, PixelType::f32c1);
    if (!isSuccess(created)) return created;
    std::size_t const capacity = static_cast<std::size_t>(std::max(getDelay(), 1)) + 1;
    Impl_& impl = *impl_;
    detail::FrameHistory& history = *history_;
    if (!history.stage(input)) return reportFailure(errc::cpuBufferCreationFailed);
    if (!history.fullWithStaged(capacity)) {
        output.zero();
        history.commit(capacity);
        return {};
    }

    impl.allocateBuffers(input.width, input.height);
    impl.original = detail::matrixOver(input);
    cv::Mat const earlier = detail::matrixOver(history.oldestWithStaged(capacity));
    bool const edges = getEdgedetection();
    impl.runEdgeDetection(getEdgeGain(), getEdgeDiv(), edges);
    impl.runGaussianBlur(impl.runImageStabilization(impl.original, earlier, getUseStabilization()),
                         getUseGaussBlur());
    impl.runEdgeDetection(edges);
    impl.runGainOffset(getDiffGain(), getDiffOffset());
    impl.FilterLP(impl.gained, impl.lowPassed, 5);
    cv::threshold(impl.lowPassed, impl.quantized, getLpDiffthreshold(), 512.0, cv::THRESH_TOZERO);
    impl.lutCompensation(getLutMax(), getLutMin(), getLutMinMax());
    impl.postProcessing(output, getOrignalImageFactor(), getEdgeMapGain());
    impl.original.release();
    history.commit(capacity);
    return {};
}

}  // namespace quarn::filterChain
