/*
 * Splits a u16c1 or f32c1 image into a float low pass and the remaining high pass, by a guided
 * filter that takes the image as its own guide. updateImpl() checks the input, plan() picks a
 * working size and one of three paths, and compute() runs it. The shown steps find coefficients
 * (a, b) per working pixel, average them, enlarge them where the working size differs from the
 * input's, and apply a · I + b to the full-size input. The intermediate images are members reused
 * for different contents from step to step, so the order of the calls matters.
 */
#include "core/filterchain/cpu/utility/CPUGuidedFilter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/imageprocessing/GeometricTransforms.h"
#include "core/imageprocessing/InterpolationType.h"

namespace quarn::filterChain {

namespace {

// The general path's window and the single-precision factor of its means.
constexpr int kGuidedWindow = 7;
// 3: the window of pixel x spans x − 3 … x + 3. It is also the number of reflected rows that
// boxFilterRow adds above and below the image.
constexpr int kGuidedRadius = kGuidedWindow / 2;
// Applied once along the rows and once along the columns, so that a sum over 49 pixels is divided
// by 7 twice.
constexpr float kGuidedScale = 1.0f / 7.0f;

// Calls visit(T{}) with T the element type of a single-channel input: float for f32c1, else
// unsigned 16-bit.
template <typename Visit>
void guidedVisitInput(CPUBuffer const& input, Visit const& visit) {
    if (input.pixelType == PixelType::f32c1) {
        visit(float{});
    } else {
        // Every type but f32c1 is read as 16-bit here; updateImpl lets only u16c1 and f32c1
        // through. The value passed is just a carrier of the type, which the callers recover with
        // decltype.
        visit(std::uint16_t{});
    }
}

// A column index reflected at both edges without repeating the edge pixel.
int guidedReflect(int x, int size) {
    // For size 10, column −2 becomes 2 and column 11 becomes 7. One reflection is enough only if
    // the size is at least 4, as the offsets reach 3 pixels beyond an edge.
    if (x < 0) return -x;
    if (x >= size) return 2 * size - 2 - x;
    return x;
}

// trunc(size / df) in single precision; 0 when df is not a finite positive number or the
// result is not a positive int. A factor below 1 samples the image up before the windows run.
int guidedWorkingSize(int size, float downscaleFactor) {
    if (!std::isfinite(downscaleFactor) || !(downscaleFactor > 0.0f)) return 0;
    // 641 pixels at df 2 give 320, and 100 pixels at df 0.5 give 200.
    float const scaled = std::trunc(static_cast<float>(size) / downscaleFactor);
    // As a float the largest int rounds up to 2^31, so the >= also refuses the first value that
    // the cast to int could not hold.
    if (!(scaled >= 1.0f) || scaled >= static_cast<float>(std::numeric_limits<int>::max())) return 0;
    return static_cast<int>(scaled);
}

// The source index of each output index of the nearest-neighbour thinning by df: the nearest
// integer (halves away from zero) of df · i − shift, limited to the source.
std::vector<int> guidedThinningIndices(int outputSize, int sourceSize, float downscaleFactor, float shift) {
    std::vector<int> indices(static_cast<std::size_t>(outputSize));
    for (int i = 0; i < outputSize; ++i) {
        float const position = std::round(downscaleFactor * static_cast<float>(i) - shift);
        // The limits are applied while the position is still a float, so only a value inside the
        // source is cast. With df 2.5, shift 0 and 10 source pixels, the four outputs read 0, 3, 5
        // and 8.
        indices[static_cast<std::size_t>(i)] =
            position <= 0.0f ? 0 : position >= static_cast<float>(sourceSize - 1) ? sourceSize - 1
                                                                                 : static_cast<int>(position);
    }
    return indices;
}

// The sampling of an input at the plan's working size: identity at df 1. Any other factor
// samples by the rule, also where the working size is the input's (df just below 1).
struct GuidedSampling {
    // The sampling is separable: working pixel (y, x) is read from input row rows[y] and column
    // columns[x], and the lengths of the two lists are the working height and width.
    std::vector<int> rows;
    std::vector<int> columns;
};

GuidedSampling guidedSamplingOf(CPUBuffer const& input, CPUGuidedFilter::Plan const& plan, float downscaleFactor) {
    GuidedSampling sampling;
    if (downscaleFactor == 1.0f) {
        sampling.rows.resize(static_cast<std::size_t>(input.height));
        sampling.columns.resize(static_cast<std::size_t>(input.width));
        for (int y = 0; y < input.height; ++y) sampling.rows[static_cast<std::size_t>(y)] = y;
        for (int x = 0; x < input.width; ++x) sampling.columns[static_cast<std::size_t>(x)] = x;
        return sampling;
    }
    // The scale is output size over input size, the inverse of df: df 2 gives 0.5. Both axes share
    // it.
    float const scale = 1.0f / downscaleFactor;
    float shiftX = 0.0f;
    float shiftY = 0.0f;
    imageProcessing::GeometricTransforms::calculateAdjustedShift(scale, scale, shiftX, shiftY,
                                                                 InterpolationType::nearest);
    sampling.rows = guidedThinningIndices(plan.workHeight, input.height, downscaleFactor, shiftY);
    sampling.columns = guidedThinningIndices(plan.workWidth, input.width, downscaleFactor, shiftX);
    return sampling;
}

// The vertical 7-row means of both channels of the row means at (x, y), rows y … y + 6.
std::pair<float, float> guidedColumnMeans(detail::BufferRows<float const> const& rowMeans, int y, int x) {
    // rowMeans carries three extra rows on top, so its rows y … y + 6 are the image rows y − 3 … y
    // + 3 and the window is centred on image row y.
    float m0 = 0.0f;
    float m1 = 0.0f;
    for (int i = 0; i < kGuidedWindow; ++i) {
        float const* in = rowMeans[y + i];
        m0 += in[2 * x];
        m1 += in[2 * x + 1];
    }
    return {m0 * kGuidedScale, m1 * kGuidedScale};
}

// The guided filter's (a, b) from the window means m of I and s of I²: the variance v = s − m²,
// a = v / (v + ε) and b = m·(1 − a).
void guidedCoefficients(float m, float s, float epsilon, float* ab) {
    // With m = 10, s = 104 and ε = 4 the variance is 4, a is 0.5 and b is 5. In a flat window with
    // a positive ε, a is 0 and b is the mean, so the pixel is smoothed fully; where the variance
    // is far above ε, a nears 1 and the pixel is kept.
    float const variance = s - m * m;
    float const a = variance / (variance + epsilon);
    ab[0] = a;
    ab[1] = m * (1.0f - a);
}

// Calls write(y, x, v) for every pixel of the sampled image, v the input value as float.
template <typename Write>
void guidedSample(CPUBuffer const& input, GuidedSampling const& sampling, Write const& write) {
    guidedVisitInput(input, [&](auto element) {
        using T = decltype(element);
        int const width = static_cast<int>(sampling.columns.size());
        for (int y = 0; y < static_cast<int>(sampling.rows.size()); ++y) {
            // The row pointer is fetched once per working row; rows and columns may repeat in the
            // lists when the image is sampled up.
            T const* in = detail::bufferRow<T>(input, sampling.rows[static_cast<std::size_t>(y)]);
            for (int x = 0; x < width; ++x) write(y, x, static_cast<float>(in[sampling.columns[static_cast<std::size_t>(x)]]));
        }
    });
}

}  // namespace

CPUGuidedFilter::Plan CPUGuidedFilter::plan(int width, int height, int kernelSize, float downscaleFactor) {
    Plan plan;
    plan.workWidth = guidedWorkingSize(width, downscaleFactor);
    plan.workHeight = guidedWorkingSize(height, downscaleFactor);
    // A size below 1 marks unusable parameters. The caller must check for it before using the rest
    // of the plan; updateImpl turns it into errc::invalidParameter.
    if (plan.workWidth < 1 || plan.workHeight < 1) return plan;
    // The kernel shrinks with the image: kernelSize 16 at df 4 gives a half width of 2 and a
    // window of 5. The half width is at least 1, so the window is odd and never below 3, and the
    // upper bound keeps the cast within int. Only the tiled runs take this window; the general
    // path has its fixed 7.
    float const half = std::trunc(static_cast<float>(kernelSize) / downscaleFactor * 0.5f);
    plan.window = 2 * static_cast<int>(std::fmin(std::fmax(half, 1.0f), 1.0e6f)) + 1;
    // The larger tile is preferred and the working size must be a whole number of tiles in both
    // directions. 1920 × 1080 takes 160 × 24 tiles, since 1080 is no multiple of 32 but is 45 ·
    // 24; a width of 641 fits neither tile and sends the frame to the general path.
    plan.tileWidth = plan.workWidth % 160 == 0 ? 160 : plan.workWidth % 120 == 0 ? 120 : 0;
    plan.tileHeight = plan.workHeight % 32 == 0 ? 32 : plan.workHeight % 24 == 0 ? 24 : 0;
    if (plan.tileWidth == 0 || plan.tileHeight == 0) {
        plan.tileWidth = 0;
        plan.tileHeight = 0;
        plan.path = Plan::Path::general;
    } else {
        plan.path = downscaleFactor == 1.0f ? Plan::Path::tiled : Plan::Path::reducedTiled;
    }
    return plan;
}

Filter* CPUGuidedFilter::create() { return static_cast<CPUFilter*>(new CPUGuidedFilter()); }

CPUGuidedFilter::CPUGuidedFilter()
    : GuidedFilter(DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1),
      resizeConnector_(std::make_unique<FilterBufferSinkConnector>("CPUResizeFilter")) {
    // The interpolation is set once here, while the scale factors are set in upsample() before
    // each run, as they follow the downscale factor.
    resizeConnector_->setParameter(Parameter::fromEnum("interpolation", InterpolationType::linear));
}

CPUGuidedFilter::~CPUGuidedFilter() = default;

void CPUGuidedFilter::release() { delete this; }

FilterResult CPUGuidedFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) {
        // An inactive filter passes the received object itself to both outputs, high pass first; a
        // failure there keeps the low pass from being delivered.
        FilterResult const high = getHpOutputPin()->deliver(object);
        if (!isSuccess(high)) return high;
        return getLpOutputPin()->deliver(object);
    }
    CPUBuffer const* input = convertBuffer(object, PixelType::undefined);
    if (input == nullptr || input->isEmpty() ||
        (input->pixelType != PixelType::u16c1 && input->pixelType != PixelType::f32c1)) {
        return reportFailure(errc::invalidInput);
    }
    // A frame already computed, with the filter not dirty, skips to the deliveries below, which
    // send highPass_ and lowPass_ again as they are.
    if (isDirty() || getSrcPreviousFrame() != input->getFrameId()) {
        Plan const chosen = plan(input->width, input->height, getKernelSize(), getDownscaleFactor());
        if (chosen.workWidth < 1 || chosen.workHeight < 1) return reportFailure(errc::invalidParameter);
        FilterResult const computed = compute(*input, chosen);
        if (!isSuccess(computed)) {
            // The outputs may already be re-made for the refused frame and hold nothing of
            // it: the last computed frame, should it come back, is computed again rather than
            // delivered from them.
            setDirty(true);
            return computed;
        }
        // Recorded only after a successful run, so that a failed frame is never taken for the one
        // held in the outputs.
        setSrcPreviousFrame(input->getFrameId());
        for (CPUBuffer* output : {&highPass_, &lowPass_}) {
            output->setDirty();
            output->setFrameIndex(input->getFrameIndex());
        }
        setDirty(false);
    }
    FilterResult const high = getHpOutputPin()->deliverInline(highPass_);
    if (!isSuccess(high)) return high;
    return getLpOutputPin()->deliverInline(lowPass_);
}

// Both outputs are made at the input's size whatever the working size, because the coefficients
// are enlarged and not the result. The general path needs 7 working columns and 4 rows; with fewer
// rows, the three reflected rows at each edge could not be taken from inside the image.
FilterResult CPUGuidedFilter::compute(CPUBuffer const& input, Plan const& plan) {
    // Refused before the outputs are touched: they keep the last computed frame.
    if (plan.path == Plan::Path::general && (plan.workWidth < kGuidedWindow || plan.workHeight < 4)) {
        return reportFailure(errc::invalidInput);
    }
    for (CPUBuffer* output : {&highPass_, &lowPass_}) {
        FilterResult const created = createOutput(*output, input.width, input.height, PixelType::f32c1);
        if (!isSuccess(created)) return created;
    }
    switch (plan.path) {
    case Plan::Path::tiled:
        runTiledBoxFilterAB(input, coefficientImage_, getSmoothingFactor(), plan.tileWidth, plan.tileHeight,
                            plan.window);
        runTiledBoxFilterLpHp(input, coefficientImage_, lowPass_, highPass_, plan.tileWidth, plan.tileHeight,
                              plan.window);
        return {};
    case Plan::Path::reducedTiled: return computeReducedTiled(input, plan);
    case Plan::Path::general: break;
    }
    return computeGeneral(input, plan);
}

// Two box passes, each along rows and then columns: the first over (I, I²) to get (a, b), the
// second over (a, b) to smooth them. coefficientImage_ holds the row means of both passes and is
// therefore 6 rows higher than the working image; the second pass may overwrite it because
// boxFilterColAB has consumed the first by then.
FilterResult CPUGuidedFilter::computeGeneral(CPUBuffer const& input, Plan const& plan) {
    FilterResult created = createOutput(workingImage_, plan.workWidth, plan.workHeight, PixelType::f32c2);
    if (isSuccess(created)) {
        created = createOutput(coefficientImage_, plan.workWidth, plan.workHeight + 2 * kGuidedRadius,
                               PixelType::f32c2);
    }
    if (isSuccess(created)) {
        created = createOutput(secondCoefficientImage_, plan.workWidth, plan.workHeight, PixelType::f32c2);
    }
    if (!isSuccess(created)) return created;

    createInputBuffer32fC2(input, workingImage_);
    boxFilterRow(workingImage_, coefficientImage_);
    boxFilterColAB(coefficientImage_, secondCoefficientImage_);
    boxFilterRow(secondCoefficientImage_, coefficientImage_);
    // At equal sizes no enlarging is needed, and the last column pass is joined with applying the
    // coefficients. A factor just below 1 can also end here: 100 / 0.999 is cut to 100.
    if (plan.workWidth == input.width && plan.workHeight == input.height) {
        boxFilterColLp(input, coefficientImage_, lowPass_);
        createHpBuffer(input, lowPass_, highPass_);
        return {};
    }
    boxFilterColMeans(coefficientImage_, secondCoefficientImage_);
    return applyEnlarged(input, secondCoefficientImage_);
}

// Thins the image to f32c1, computes (a, b) tile by tile into secondCoefficientImage_, and smooths
// them into coefficientImage_. Source and target differ at each step.
FilterResult CPUGuidedFilter::computeReducedTiled(CPUBuffer const& input, Plan const& plan) {
    FilterResult created = createOutput(workingImage_, plan.workWidth, plan.workHeight, PixelType::f32c1);
    if (isSuccess(created)) {
        created = createOutput(secondCoefficientImage_, plan.workWidth, plan.workHeight, PixelType::f32c2);
    }
    if (isSuccess(created)) {
        created = createOutput(coefficientImage_, plan.workWidth, plan.workHeight, PixelType::f32c2);
    }
    if (!isSuccess(created)) return created;
    createInputBuffer(input, workingImage_);
    runTiledBoxFilterAB(workingImage_, secondCoefficientImage_, getSmoothingFactor(), plan.tileWidth,
                        plan.tileHeight, plan.window);
    runTiledBoxFilter(secondCoefficientImage_, coefficientImage_, plan.tileWidth, plan.tileHeight, plan.window);
    return applyEnlarged(input, coefficientImage_);
}

FilterResult CPUGuidedFilter::applyEnlarged(CPUBuffer const& input, CPUBuffer const& coefficients) {
    // The low pass has to come first, since the high pass is the input minus it.
    if (!createLpBuffer(input, coefficients, lowPass_)) return reportFailure(errc::executionFailed);
    createHpBuffer(input, lowPass_, highPass_);
    return {};
}

// Gives false when the coefficients cannot be enlarged or a buffer cannot be made. Each pixel of
// the full-size input is weighted by its own enlarged pair, so detail lost in thinning still
// enters through I: a = 0.5, b = 50 and I = 120 give 110.
bool CPUGuidedFilter::createLpBuffer(CPUBuffer const& input, CPUBuffer const& coefficients, CPUBuffer& lowPass) {
    CPUBuffer const* enlarged = upsample(coefficients);
    if (enlarged != nullptr && (enlarged->width != input.width || enlarged->height != input.height)) {
        // A size that is no multiple of df: the enlarged coefficients are brought to exactly the
        // input's size, so that every input pixel has its own (a, b).
        if (!exactSizeCoefficients_.create(input.width, input.height, PixelType::f32c2, {})) return false;
        // The matrix lies over the buffer's own memory. It already has the size and type that
        // cv::resize produces, so the call writes there and does not allocate another image. A
        // width of 641 at df 2 needs this: 320 working columns times 2 are only 640.
        cv::Mat to = detail::writableMatrixOver(exactSizeCoefficients_);
        cv::resize(detail::matrixOver(*enlarged), to, to.size(), 0.0, 0.0, cv::INTER_LINEAR);
        enlarged = &exactSizeCoefficients_;
    }
    // This test also catches a null from upsample(), which skips the size correction above.
    if (enlarged == nullptr || !lowPass.create(input.width, input.height, PixelType::f32c1, {})) return false;
    detail::BufferRows<float const> const coefficientRows(*enlarged);
    detail::BufferRows<float> const lowRows(lowPass);
    guidedVisitInput(input, [&](auto element) {
        using T = decltype(element);
        detail::BufferRows<T const> const inputRows(input);
        for (int y = 0; y < input.height; ++y) {
            T const* in = inputRows[y];
            float const* ab = coefficientRows[y];
            float* low = lowRows[y];
            for (int x = 0; x < input.width; ++x) low[x] = ab[2 * x] * static_cast<float>(in[x]) + ab[2 * x + 1];
        }
    });
    return true;
}

void CPUGuidedFilter::createInputBuffer(CPUBuffer const& input, CPUBuffer& thinned) const {
    float const downscaleFactor = getDownscaleFactor();
    // At factor 1 nothing is sampled and thinned keeps its contents. computeReducedTiled does not
    // come here with that factor, because plan() chooses its path only for others.
    if (downscaleFactor == 1.0f) {
        thinned.setDirty();
        return;
    }
    Plan const working = plan(input.width, input.height, getKernelSize(), downscaleFactor);
    if (!thinned.create(working.workWidth, working.workHeight, PixelType::f32c1, {})) return;
    detail::BufferRows<float> const rows(thinned);
    guidedSample(input, guidedSamplingOf(input, working, downscaleFactor),
                 [&](int y, int x, float v) { rows[y][x] = v; });
    thinned.setDirty();
}

void CPUGuidedFilter::createInputBuffer32fC2(CPUBuffer const& input, CPUBuffer& pairs) const {
    // The plan is derived again from the same parameters, so its size agrees with the one
    // computeGeneral used for its buffers.
    Plan const working = plan(input.width, input.height, getKernelSize(), getDownscaleFactor());
    if (!pairs.create(working.workWidth, working.workHeight, PixelType::f32c2, {})) return;
    detail::BufferRows<float> const rows(pairs);
    guidedSample(input, guidedSamplingOf(input, working, getDownscaleFactor()), [&](int y, int x, float v) {
        float* out = rows[y] + 2 * x;
        out[0] = v;
        // The square is taken after sampling, so both means in the variance cover the same pixels:
        // a value of 3 is stored as (3, 9).
        out[1] = v * v;
    });
}

// Averages each row over 7 columns and writes it 3 rows lower, leaving room for the reflected rows
// that the column passes read without any edge test. pairs and rowMeans must be different buffers,
// as input pixels are still read after output pixels have been written.
void CPUGuidedFilter::boxFilterRow(CPUBuffer const& pairs, CPUBuffer& rowMeans) {
    int const width = pairs.width;
    int const height = pairs.height;
    if (!rowMeans.create(width, height + 2 * kGuidedRadius, PixelType::f32c2, {})) return;
    auto const sumInto = [](float const* in, float* out, int x, int size) {
        float s0 = 0.0f;
        float s1 = 0.0f;
        for (int tap = -kGuidedRadius; tap <= kGuidedRadius; ++tap) {
            // For column 0 the taps read columns 3, 2, 1, 0, 1, 2, 3.
            int const source = guidedReflect(x + tap, size);
            s0 += in[2 * source];
            s1 += in[2 * source + 1];
        }
        out[2 * x] = s0 * kGuidedScale;
        out[2 * x + 1] = s1 * kGuidedScale;
    };
    for (int y = 0; y < height; ++y) {
        float const* in = detail::bufferRow<float>(pairs, y);
        float* out = detail::bufferRow<float>(rowMeans, y + kGuidedRadius);
        for (int x = 0; x < kGuidedRadius; ++x) sumInto(in, out, x, width);
        // The inner columns by a running sum: columns 0 … 6 for column 3, then each next
        // column subtracts the pixel leaving the window and adds the one entering it.
        float s0 = 0.0f;
        float s1 = 0.0f;
        // The second condition holds only from width 7 on; a narrower row has no inner column and
        // must not be read up to column 6.
        for (int x = 0; x < kGuidedWindow && kGuidedRadius < width - kGuidedRadius; ++x) {
            s0 += in[2 * x];
            s1 += in[2 * x + 1];
        }
        for (int x = kGuidedRadius; x < width - kGuidedRadius; ++x) {
            // Column 3 uses the starting sum as it is; column 4 drops column 0 and takes in column
            // 7. The sums start afresh in each row, so rounding errors do not pass from one row to
            // the next.
            if (x > kGuidedRadius) {
                int const leaving = x - kGuidedRadius - 1;
                int const entering = x + kGuidedRadius;
                s0 -= in[2 * leaving];
                s0 += in[2 * entering];
                s1 -= in[2 * leaving + 1];
                s1 += in[2 * entering + 1];
            }
            out[2 * x] = s0 * kGuidedScale;
            out[2 * x + 1] = s1 * kGuidedScale;
        }
        // The maximum keeps this loop from repeating the left edge's columns in a narrow row: at
        // width 5 it starts at 3, not 2.
        for (int x = std::max(kGuidedRadius, width - kGuidedRadius); x < width; ++x) sumInto(in, out, x, width);
    }
    // The rows above and below, reflected without repeating the edge row.
    auto const copyRow = [&](int to, int from) {
        std::memcpy(detail::bufferRow<std::uint8_t>(rowMeans, to), detail::bufferRow<std::uint8_t>(rowMeans, from),
                    static_cast<std::size_t>(rowMeans.stride));
    };
    // Runs after all image rows are written, since it copies finished means. With height 10 the
    // image fills rows 3 … 12; for i = 1, row 2 is copied from row 4 and row 13 from row 11.
    for (int i = 1; i <= kGuidedRadius; ++i) {
        copyRow(kGuidedRadius - i, kGuidedRadius + i);
        copyRow(height - 1 + kGuidedRadius + i, height - 1 + kGuidedRadius - i);
    }
}

void CPUGuidedFilter::boxFilterColAB(CPUBuffer const& rowMeans, CPUBuffer& coefficients) const {
    int const width = rowMeans.width;
    int const height = rowMeans.height - 2 * kGuidedRadius;
    if (!coefficients.create(width, height, PixelType::f32c2, {})) return;
    float const epsilon = getSmoothingFactor();
    detail::BufferRows<float const> const rows(rowMeans);
    for (int y = 0; y < height; ++y) {
        float* out = detail::bufferRow<float>(coefficients, y);
        for (int x = 0; x < width; ++x) {
            auto const [m, s] = guidedColumnMeans(rows, y, x);
            guidedCoefficients(m, s, epsilon, out + 2 * x);
        }
    }
}

// Applies the same formula as boxFilterColAB to means already averaged in both directions, such as
// those from boxFilterColMeans, so there are no extra rows to remove.
void CPUGuidedFilter::createIntermediateBuffer(CPUBuffer const& means, CPUBuffer& coefficients) const {
    if (!coefficients.create(means.width, means.height, PixelType::f32c2, {})) return;
    float const epsilon = getSmoothingFactor();
    detail::BufferRows<float const> const in(means);
    detail::BufferRows<float> const out(coefficients);
    for (int y = 0; y < means.height; ++y) {
        for (int x = 0; x < means.width; ++x) guidedCoefficients(in[y][2 * x], in[y][2 * x + 1], epsilon, out[y] + 2 * x);
    }
}

// Finishes the smoothing of (a, b) at the working size and stores the pairs, since they must be
// enlarged before they can meet the input's pixels.
void CPUGuidedFilter::boxFilterColMeans(CPUBuffer const& rowMeans, CPUBuffer& means) {
    int const width = rowMeans.width;
    int const height = rowMeans.height - 2 * kGuidedRadius;
    if (!means.create(width, height, PixelType::f32c2, {})) return;
    detail::BufferRows<float const> const rows(rowMeans);
    for (int y = 0; y < height; ++y) {
        float* out = detail::bufferRow<float>(means, y);
        for (int x = 0; x < width; ++x) {
            auto const [m0, m1] = guidedColumnMeans(rows, y, x);
            out[2 * x] = m0;
            out[2 * x + 1] = m1;
        }
    }
    means.setDirty();
}

// Averages (a, b) down the columns and applies them to the pixel in one step. This needs rowMeans
// to have the input's width and 6 rows more than its height.
void CPUGuidedFilter::boxFilterColLp(CPUBuffer const& input, CPUBuffer const& rowMeans, CPUBuffer& lowPass) {
    if (!lowPass.create(input.width, input.height, PixelType::f32c1, {})) return;
    detail::BufferRows<float const> const rows(rowMeans);
    guidedVisitInput(input, [&](auto element) {
        using T = decltype(element);
        for (int y = 0; y < input.height; ++y) {
            T const* in = detail::bufferRow<T>(input, y);
            float* out = detail::bufferRow<float>(lowPass, y);
            for (int x = 0; x < input.width; ++x) {
                auto const [a, b] = guidedColumnMeans(rows, y, x);
                out[x] = a * static_cast<float>(in[x]) + b;
            }
        }
    });
}

// The high pass is what the low pass leaves, so the two add up to the input apart from rounding.
// It can be negative: input 100 with low pass 110 gives −10, which the float output holds.
void CPUGuidedFilter::createHpBuffer(CPUBuffer const& input, CPUBuffer const& lowPass, CPUBuffer& highPass) {
    if (!highPass.create(input.width, input.height, PixelType::f32c1, {})) return;
    guidedVisitInput(input, [&](auto element) {
        using T = decltype(element);
        for (int y = 0; y < input.height; ++y) {
            T const* in = detail::bufferRow<T>(input, y);
            float const* low = detail::bufferRow<float>(lowPass, y);
            float* out = detail::bufferRow<float>(highPass, y);
            for (int x = 0; x < input.width; ++x) out[x] = static_cast<float>(in[x]) - low[x];
        }
    });
}

CPUBuffer const* CPUGuidedFilter::upsample(CPUBuffer const& coefficients) {
    // At factor 1 the caller gets its own coefficients back, not a copy.
    if (getDownscaleFactor() == 1.0f) return &coefficients;
    resizeConnector_->setParameter(Parameter("scaleFactorX", getDownscaleFactor()));
    resizeConnector_->setParameter(Parameter("scaleFactorY", getDownscaleFactor()));
    auto const* enlarged = dynamic_cast<CPUBuffer const*>(resizeConnector_->update(coefficients));
    // The caller reads two floats per pixel, so a result of another type is refused like a missing
    // or empty one; applyEnlarged reports the null as errc::executionFailed.
    if (enlarged == nullptr || enlarged->pixelType != PixelType::f32c2 || enlarged->isEmpty()) return nullptr;
    return enlarged;
}

}  // namespace quarn::filterChain
