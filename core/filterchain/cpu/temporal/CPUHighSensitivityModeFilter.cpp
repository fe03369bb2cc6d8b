#include "core/filterchain/cpu/temporal/CPUHighSensitivityModeFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <optional>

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

// The amplified step of an absolute difference: trunc(diffRange · difference) / 32, negative
// and NaN products giving 0 and products from 4096 on giving 128, where 128 + q and 127 - q
// saturate to 255 and 0 alike.
inline int amplifiedStep(float diffRange, int absoluteDifference) {
    float product = diffRange * static_cast<float>(absoluteDifference);
    product = product > 0.0f ? product : 0.0f;
    product = product < 4096.0f ? product : 4096.0f;
    return static_cast<int>(product) >> 5;
}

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
        int const keep = kWithEdges ? static_cast<int>((currentEdges[x] | referenceEdges[x]) == 0) : 1;
        int const d = (difference < 0 ? -difference : difference) * keep;
        int const warmer = static_cast<int>(difference >= 0) * keep;
        int const q = amplifiedStep(diffRange, d);
        int value = 127 + warmer + (2 * warmer - 1) * q;
        value = value < 0 ? 0 : value;
        value = value > 255 ? 255 : value;
        out[x] = static_cast<std::uint16_t>(value);
    }
}

// The amplified step of one diffRange in 16-bit integers: min(amplifiedStep(diffRange, a),
// 127) == min(((min(a, saturation) << preShift) · multiplier >> 16) >> postShift, 127) for every 16-bit
// difference a, checked over all of them. Beyond 127 the mapped value saturates anyway, so
// the row needs neither float conversions nor wider lanes; fit() finds no such form for some
// values (small or oddly rounded ranges), and the float row runs then.
struct IntegerStep {
    static constexpr int kLargest = 127;

    // Fits the form to diffRange; false when no shifts and multiplier give every step exactly.
    bool fit(float diffRange) {
        auto step = [diffRange](int a) { return std::min(amplifiedStep(diffRange, a), kLargest); };
        int const largestDifference = 65535;
        saturation = largestDifference;
        for (int a = 0; a <= largestDifference; ++a) {
            if (step(a) == kLargest) {
                saturation = static_cast<std::uint16_t>(a);
                break;
            }
        }
        // The factors x with floor(a · x) == step(a) for every a below the saturation, and
        // floor(a · x) >= 127 at it (the result is clamped), form the interval lowest <= x <
        // highest, kept as fractions.
        std::uint64_t lowNumerator = 0, lowDenominator = 1, highNumerator = 1u << 16, highDenominator = 1;
        for (std::uint64_t a = 1; a <= saturation; ++a) {
            auto const q = static_cast<std::uint64_t>(step(static_cast<int>(a)));
            if (q * lowDenominator > lowNumerator * a) lowNumerator = q, lowDenominator = a;
            bool const clamped = q == kLargest && a == saturation;
            if (!clamped && (q + 1) * highDenominator < highNumerator * a) highNumerator = q + 1, highDenominator = a;
        }
        preShift = 0;
        while (preShift < 15 && (static_cast<std::uint32_t>(saturation) << (preShift + 1)) <= 0xFFFFu) ++preShift;
        bool found = false;
        // x = multiplier / 2^(16 + postShift - preShift): the finest grid first.
        for (int post = 15; post >= 0 && !found; --post) {
            int const bits = 16 + post - preShift;
            std::uint64_t const m = ((lowNumerator << bits) + lowDenominator - 1) / lowDenominator;
            if (m <= 0xFFFFu && m * highDenominator < (highNumerator << bits)) {
                multiplier = static_cast<std::uint16_t>(m);
                postShift = post;
                found = true;
            }
        }
        if (!found) return false;
        for (int a = 0; a <= largestDifference; ++a) {
            if (apply(static_cast<std::uint16_t>(a)) != step(a)) return false;
        }
        return true;
    }

    int apply(std::uint16_t absoluteDifference) const {
        std::uint32_t const clamped = absoluteDifference < saturation ? absoluteDifference : saturation;
        auto const scaled = static_cast<std::uint16_t>(clamped << preShift);
        auto const high = static_cast<std::uint16_t>((static_cast<std::uint32_t>(scaled) * multiplier) >> 16);
        return std::min(high >> postShift, kLargest);
    }

    std::uint16_t saturation = 0;
    std::uint16_t multiplier = 0;
    int preShift = 0;
    int postShift = 0;
};

// sensitiveDifferenceRow with the step in 16-bit integers, from column `first` on: the same
// values, in fewer and narrower operations.
void integerDifferenceTail(std::uint16_t const* current, std::uint16_t const* reference,
                           std::uint8_t const* currentEdges, std::uint8_t const* referenceEdges,
                           std::uint16_t* out, int first, int width, IntegerStep const& step) {
    for (int x = first; x < width; ++x) {
        std::uint16_t const c = current[x];
        std::uint16_t const r = reference[x];
        bool const keep = currentEdges == nullptr || (currentEdges[x] | referenceEdges[x]) == 0;
        auto const a = static_cast<std::uint16_t>(keep ? (c >= r ? c - r : r - c) : 0);
        auto const q = step.apply(a);
        out[x] = static_cast<std::uint16_t>((c >= r && keep) ? 128 + q : 127 - q);
    }
}

// integerDifferenceTail's values sixteen pixels at a time; returns the columns done.
QUARN_TARGET_AVX2 int integerDifferenceAvx2(std::uint16_t const* current, std::uint16_t const* reference,
                                            std::uint8_t const* currentEdges, std::uint8_t const* referenceEdges,
                                            std::uint16_t* out, int width, IntegerStep const& step) {
    __m256i const zero = _mm256_setzero_si256();
    __m256i const saturation = _mm256_set1_epi16(static_cast<short>(step.saturation));
    __m256i const multiplier = _mm256_set1_epi16(static_cast<short>(step.multiplier));
    __m128i const preShift = _mm_cvtsi32_si128(step.preShift);
    __m128i const postShift = _mm_cvtsi32_si128(step.postShift);
    __m256i const warmBase = _mm256_set1_epi16(128);
    __m256i const coldBase = _mm256_set1_epi16(127);
    __m256i const largest = _mm256_set1_epi16(IntegerStep::kLargest);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i const c = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(current + x));
        __m256i const r = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(reference + x));
        __m256i const above = _mm256_subs_epu16(c, r);
        __m256i const below = _mm256_subs_epu16(r, c);
        __m256i difference = _mm256_or_si256(above, below);
        __m256i warmer = _mm256_cmpeq_epi16(below, zero);
        if (currentEdges != nullptr) {
            __m128i const edges = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(currentEdges + x)),
                                               _mm_loadu_si128(reinterpret_cast<__m128i const*>(referenceEdges + x)));
            __m256i const keep = _mm256_cmpeq_epi16(_mm256_cvtepu8_epi16(edges), zero);
            difference = _mm256_and_si256(difference, keep);
            warmer = _mm256_and_si256(warmer, keep);
        }
        __m256i const scaled = _mm256_sll_epi16(_mm256_min_epu16(difference, saturation), preShift);
        __m256i const q =
            _mm256_min_epu16(_mm256_srl_epi16(_mm256_mulhi_epu16(scaled, multiplier), postShift), largest);
        __m256i const value =
            _mm256_blendv_epi8(_mm256_sub_epi16(coldBase, q), _mm256_add_epi16(warmBase, q), warmer);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), value);
    }
    return x;
}

void integerDifferenceRow(std::uint16_t const* current, std::uint16_t const* reference,
                          std::uint8_t const* currentEdges, std::uint8_t const* referenceEdges,
                          std::uint16_t* out, int width, IntegerStep const& step) {
    int const done = detail::avx2Chosen()
                         ? integerDifferenceAvx2(current, reference, currentEdges, referenceEdges, out, width, step)
                         : 0;
    integerDifferenceTail(current, reference, currentEdges, referenceEdges, out, done, width, step);
}

}  // namespace

struct CPUHighSensitivityModeFilter::Impl_ {
    // The earlier frame aligned onto the current one, in a working buffer of its own (u16c1,
    // the current image's size); null when that buffer cannot be made. The input is not the
    // target: a u16c1 input is the sender's own buffer, which other receivers of the same
    // output read and the sender delivers again for a repeated frame; written, they would get
    // the aligned earlier frame in place of the current one.
    CPUBuffer const* runImageStabilization(cv::Mat const& current, cv::Mat const& reference, bool enabled) {
        if (!aligned.create(current.cols, current.rows, PixelType::u16c1, {})) return nullptr;
        cv::Mat target = detail::writableMatrixOver(aligned);
        current.copyTo(target);
        detail::moveOnto(reference, target, detail::alignmentShift(stabilizer, current, reference, enabled));
        return &aligned;
    }

    // The mapped difference of two u16c1 images into output, all of one size; images of
    // another size or type leave output unwritten.
    void gasDetectionFilter(CPUBuffer const& currentImage, CPUBuffer const& referenceImage, CPUBuffer& outputImage,
                            float diffRange, bool useEdgeDetection) {
        for (CPUBuffer const* image : {&currentImage, &referenceImage, static_cast<CPUBuffer const*>(&outputImage)}) {
            if (image->pixelType != PixelType::u16c1 || image->width != currentImage.width ||
                image->height != currentImage.height) {
                return;
            }
        }
        cv::Mat const current = detail::matrixOver(currentImage);
        cv::Mat const reference = detail::matrixOver(referenceImage);
        cv::Mat output = detail::writableMatrixOver(outputImage);
        if (useEdgeDetection) {
            createEdgeMap(current, currentEdges, 32.0f, kEdgeCountThreshold);
            createEdgeMap(reference, referenceEdges, 32.0f, kEdgeCountThreshold);
        }
        bool const integer = integerStepFor(diffRange);
        IntegerStep const step = integerStep;
        parallelForRows(current.rows, [&](int y) {
            auto const* c = current.ptr<std::uint16_t>(y);
            auto const* r = reference.ptr<std::uint16_t>(y);
            auto* out = output.ptr<std::uint16_t>(y);
            std::uint8_t const* ce = useEdgeDetection ? currentEdges.ptr<std::uint8_t>(y) : nullptr;
            std::uint8_t const* re = useEdgeDetection ? referenceEdges.ptr<std::uint8_t>(y) : nullptr;
            if (integer) return integerDifferenceRow(c, r, ce, re, out, current.cols, step);
            detail::runVectorised([&] {
                if (useEdgeDetection) {
                    sensitiveDifferenceRow<true>(c, r, ce, re, out, current.cols, diffRange);
                } else {
                    sensitiveDifferenceRow<false>(c, r, ce, re, out, current.cols, diffRange);
                }
            });
        });
    }

    // Whether the integer step fits diffRange, fitting it when diffRange changed.
    bool integerStepFor(float diffRange) {
        if (!fittedRange || std::memcmp(&*fittedRange, &diffRange, sizeof diffRange) != 0) {
            integerStepFits = integerStep.fit(diffRange);
            fittedRange = diffRange;
        }
        return integerStepFits;
    }

    // map (CV_8U, the image's size) = 1 on the image's edges, else 0 (see the class).
    static void createEdgeMap(cv::Mat const& image, cv::Mat& map, float meanFactor, float countThreshold);

    imageProcessing::ImageStabilization stabilizer;
    detail::FrameHistory history;
    CPUBuffer aligned;
    cv::Mat currentEdges;
    cv::Mat referenceEdges;
    IntegerStep integerStep;
    std::optional<float> fittedRange;  // the diffRange integerStep was fitted to
    bool integerStepFits = false;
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
    return run(object, CPURunSteps(*this, output_, *getOutputPin())
                           .reads(PixelType::u16c1)
                           .convertsTo(PixelType::u16c1)
                           .computes<&CPUHighSensitivityModeFilter::compute>()
                           .stampsInputFrameId());
}

FilterResult CPUHighSensitivityModeFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, PixelType::u16c1);
    if (!isSuccess(created)) return created;
    std::size_t const capacity = static_cast<std::size_t>(std::max(getDelay(), 0)) + 1;
    if (!impl_->history.stage(input)) return reportFailure(errc::cpuBufferCreationFailed);
    if (impl_->history.fullWithStaged(capacity)) {
        CPUBuffer const& earlier = impl_->history.oldestWithStaged(capacity);
        CPUBuffer const* reference = &earlier;
        if (getUseStabilization()) {
            reference = impl_->runImageStabilization(detail::matrixOver(input), detail::matrixOver(earlier), true);
            if (reference == nullptr) return reportFailure(errc::cpuBufferCreationFailed);
        }
        impl_->gasDetectionFilter(input, *reference, output, getDiffRange(), getUseEdgeDetection());
    } else {
        output.zero();
    }
    impl_->history.commit(capacity);
    return {};
}

void CPUHighSensitivityModeFilter::createEdgeMap(cv::Mat const& image, cv::Mat& map, float meanFactor,
                                                 float countThreshold) {
    Impl_::createEdgeMap(image, map, meanFactor, countThreshold);
}

void CPUHighSensitivityModeFilter::Impl_::createEdgeMap(cv::Mat const& image, cv::Mat& map, float meanFactor,
                                                        float countThreshold) {
    cv::Mat values;
    image.convertTo(values, CV_32F);
    cv::Mat sums;
    cv::filter2D(values, sums, CV_32F, cv::Mat::ones(5, 5, CV_32F), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::Mat const measure = cv::abs(sums - 25.0f * values);
    auto const pixels = static_cast<float>(image.rows * image.cols);
    float const total = static_cast<float>(cv::sum(measure)[0]);
    float const bound =
        std::trunc(meanFactor / 64.0f * total) / std::exp2(std::trunc(std::log2(pixels)));
    cv::Mat outstanding;
    cv::threshold(measure - bound, outstanding, 0.0, 1.0, cv::THRESH_BINARY);
    cv::Mat weights = cv::Mat::ones(5, 5, CV_32F);
    weights.at<float>(2, 2) = 8.0f;
    cv::Mat counts;
    cv::filter2D(outstanding, counts, CV_32F, weights, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::Mat marked;
    cv::threshold(counts - countThreshold, marked, 0.0, 1.0, cv::THRESH_BINARY);
    marked.convertTo(map, CV_8U);
}

}  // namespace quarn::filterChain
