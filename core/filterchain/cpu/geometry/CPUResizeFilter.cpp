#include "core/filterchain/cpu/geometry/CPUResizeFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/geometry/Resize.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quarn::filterChain {

namespace {

// int(factor × length) in single precision, or nothing when that is below 1, not finite or
// beyond the int range: converting such a float to int is undefined, and no buffer of that
// size can be made.
quarn::optional<int> resizeFilterLength(float factor, int length) {
    float const scaled = factor * static_cast<float>(length);
    if (!std::isfinite(scaled) || scaled < 1.0f || scaled >= 2147483648.0f) return {};
    return static_cast<int>(scaled);
}

// The integer part of a reciprocal factor (toward zero), saturated to the int range and 0 for
// NaN: converting a float outside the range to int is undefined.
int resizeBoxStep(float reciprocal) {
    if (std::isnan(reciprocal)) return 0;
    if (reciprocal >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (reciprocal <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(reciprocal);
}

cv::Mat resizeMatrixOver(CPUBuffer const& buffer) {
    return cv::Mat(buffer.height, buffer.width, Buffer::getOCVTypeFromBuffer(buffer.pixelType),
                   const_cast<std::uint8_t*>(buffer.getData()), static_cast<std::size_t>(buffer.stride));
}

float const* resizeFloatRow(CPUBuffer const& buffer, int row) {
    return reinterpret_cast<float const*>(buffer.getData() + static_cast<std::ptrdiff_t>(row) * buffer.stride);
}

float* resizeFloatRow(CPUBuffer& buffer, int row) {
    return reinterpret_cast<float*>(buffer.getData() + static_cast<std::ptrdiff_t>(row) * buffer.stride);
}

// The first row (column) of block index: trunc(step × index), or length when that product is
// NaN (an infinite step times 0) or lies at or past the input's end. A step of 0 or a tiny
// factor saturates to an odd step, so such starts reach the block mean; converting an infinite,
// NaN or too large float to an integer is undefined, and a block starting there is empty anyway.
std::int64_t resizeBlockStart(float step, int index, int length) {
    float const start = step * static_cast<float>(index);
    if (!(start < static_cast<float>(length))) return length;
    return static_cast<std::int64_t>(start);
}

// Block means: d × g blocks whose first row and column are trunc(f × r) and trunc(a × c),
// summed row by row in single precision and divided by a × f; blocks are cut at the input's
// edges.
void resizeBlockMean(CPUBuffer const& source, CPUBuffer& destination, float a, float f, int d, int g) {
    float const area = a * f;
    for (int r = 0; r < destination.height; ++r) {
        float* out = resizeFloatRow(destination, r);
        // No rows or no columns to add: every sum is 0, divided by a × f like any other (-0
        // where a × f is negative).
        if (g <= 0 || d <= 0) {
            std::fill(out, out + destination.width, 0.0f / area);
            continue;
        }
        std::int64_t const firstRow = resizeBlockStart(f, r, source.height);
        std::int64_t const endRow = std::min<std::int64_t>(firstRow + g, source.height);
        for (int c = 0; c < destination.width; ++c) {
            std::int64_t const firstColumn = resizeBlockStart(a, c, source.width);
            std::int64_t const endColumn = std::min<std::int64_t>(firstColumn + d, source.width);
            float sum = 0.0f;
            for (std::int64_t y = firstRow; y < endRow; ++y) {
                float const* in = resizeFloatRow(source, static_cast<int>(y));
                for (std::int64_t x = firstColumn; x < endColumn; ++x) sum += in[x];
            }
            out[c] = sum / area;
        }
    }
}

// The tent accumulation: every input value v = in(i, j) is added to output (r0, c0), (r0, c1),
// (r1, c0) and (r1, c1) in that order, the values taken row by row, so each output element
// receives its values one float addition at a time in input order.
void resizeTent(CPUBuffer const& source, CPUBuffer& destination, float a, float f, int d, int g) {
    int const width = destination.width;
    int const height = destination.height;
    // A step of 0 or below takes index 0, so that nothing is written before the output.
    auto lowIndex = [](int i, int step, int last) { return step > 0 ? std::min(i / step, last) : 0; };
    auto highIndex = [](int i, int step, int last) {
        return step > 0 ? static_cast<int>(std::min<std::int64_t>((std::int64_t{i} + step - 1) / step, last)) : 0;
    };
    for (int r = 0; r < height; ++r) {
        float* out = resizeFloatRow(destination, r);
        std::fill(out, out + width, 0.0f);
    }

    int const columns = std::max(source.width - 1, 0);
    std::vector<int> firstColumn(static_cast<std::size_t>(columns));
    std::vector<int> secondColumn(static_cast<std::size_t>(columns));
    for (int j = 0; j < columns; ++j) {
        firstColumn[static_cast<std::size_t>(j)] = lowIndex(j, d, width - 1);
        secondColumn[static_cast<std::size_t>(j)] = highIndex(j, d, width - 1);
    }
    for (int i = 0; i + 1 < source.height; ++i) {
        float const* in = resizeFloatRow(source, i);
        float* first = resizeFloatRow(destination, lowIndex(i, g, height - 1));
        float* second = resizeFloatRow(destination, highIndex(i, g, height - 1));
        for (int j = 0; j < columns; ++j) {
            float const v = in[j];
            int const c0 = firstColumn[static_cast<std::size_t>(j)];
            int const c1 = secondColumn[static_cast<std::size_t>(j)];
            first[c0] += v;
            first[c1] += v;
            second[c0] += v;
            second[c1] += v;
        }
    }

    constexpr float borderWeight = 1.3333334f;
    constexpr float cornerWeight = 1.7777778f;
    float const factor = 1.0f / (a * f * 4.0f);
    for (int r = 0; r < height; ++r) {
        bool const borderRow = r == 0 || r == height - 1;
        float* out = resizeFloatRow(destination, r);
        for (int c = 0; c < width; ++c) {
            bool const borderColumn = c == 0 || c == width - 1;
            float const weight = borderRow && borderColumn ? cornerWeight
                                 : borderRow || borderColumn ? borderWeight
                                                             : 1.0f;
            out[c] = out[c] * factor * weight;
        }
    }
}

}  // namespace

Filter* CPUResizeFilter::create() { return new CPUResizeFilter(); }

// Every pixel type but f16c1.
CPUResizeFilter::CPUResizeFilter() : ResizeFilter(DeviceType::cpu, EnumFlags<PixelType>::fromValue(1535)) {}

CPUResizeFilter::~CPUResizeFilter() = default;

void CPUResizeFilter::release() { delete this; }

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUResizeFilter> CPUResizeFilter::steps() {
    return CPURunSteps(*this, output_, *getOutputPin())
        .reads<&CPUResizeFilter::acceptedPixelTypes>()
        .fits<&CPUResizeFilter::parametersFit>()
        .computes<&CPUResizeFilter::compute>()
        .inPlace<&CPUResizeFilter::computeInPlace, &CPUResizeFilter::worksInPlace>();
}

FilterResult CPUResizeFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, steps());
}

FilterResult CPUResizeFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, steps());
}

EnumFlags<PixelType> CPUResizeFilter::acceptedPixelTypes() const { return getInputPin()->getPixelTypes(); }

bool CPUResizeFilter::parametersFit(CPUBuffer const& input) const {
    if (getInterpolation() == InterpolationType::box && input.pixelType != PixelType::f32c1) return false;
    // The image library resizes 32-bit integers by nearest neighbour only.
    if (input.pixelType == PixelType::s32c1 && toCvInterpolationFlags(getInterpolation()) != cv::INTER_NEAREST) {
        return false;
    }
    return resizeFilterLength(getScaleFactorX(), input.width) && resizeFilterLength(getScaleFactorY(), input.height);
}

bool CPUResizeFilter::worksInPlace(bool inPlaceRequested) const {
    return inPlaceRequested && getInterpolation() != InterpolationType::box;
}

FilterResult CPUResizeFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    int const width = *resizeFilterLength(getScaleFactorX(), input.width);
    int const height = *resizeFilterLength(getScaleFactorY(), input.height);
    FilterResult const created = createOutput(output, width, height, input.pixelType);
    if (!isSuccess(created)) return created;
    output.colorSpace = input.colorSpace;
    if (getInterpolation() == InterpolationType::box) {
        boxFilter(input, output);
    } else {
        cv::Mat to = resizeMatrixOver(output);
        cv::resize(resizeMatrixOver(input), to, to.size(), 0.0, 0.0, toCvInterpolationFlags(getInterpolation()));
    }
    return {};
}

FilterResult CPUResizeFilter::computeInPlace(CPUBuffer& input) {
    int const width = *resizeFilterLength(getScaleFactorX(), input.width);
    int const height = *resizeFilterLength(getScaleFactorY(), input.height);
    FrameId const received = input.getFrameId();
    CPUBuffer copy(input);
    // A copy that cannot be made leaves it empty: re-creating the input would then free the
    // frame, and resizing an empty copy throws. The frame stays as it was.
    if (copy.isEmpty()) return reportFailure(errc::cpuBufferCreationFailed);
    FilterResult const created = createOutput(input, width, height, copy.pixelType);
    if (!isSuccess(created)) {
        // Nothing is lost when the new size cannot be had.
        input = std::move(copy);
        input.setFrameId(received);
        return created;
    }
    cv::Mat to = resizeMatrixOver(input);
    cv::resize(resizeMatrixOver(copy), to, to.size(), 0.0, 0.0, toCvInterpolationFlags(getInterpolation()));
    return {};
}

void CPUResizeFilter::boxFilter(CPUBuffer const& source, CPUBuffer& destination) const {
    if (source.pixelType != PixelType::f32c1 || destination.pixelType != PixelType::f32c1 || source.isEmpty() ||
        destination.isEmpty()) {
        return;
    }
    float const a = 1.0f / getScaleFactorX();
    float const f = 1.0f / getScaleFactorY();
    int const d = resizeBoxStep(a);
    int const g = resizeBoxStep(f);
    // Odd steps, negative ones too, take the block mean (a step of 0 or below gives sums of 0).
    if (d % 2 != 0 && g % 2 != 0) {
        resizeBlockMean(source, destination, a, f, d, g);
    } else {
        resizeTent(source, destination, a, f, d, g);
    }
}

}  // namespace quarn::filterChain
