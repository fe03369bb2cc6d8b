/*
 * Keeps a running histogram of pixel values in histogram_, which outlives the frame and is the one
 * piece of state the methods here share. For a frame, compute() sizes that buffer, clears it when
 * its shape changed or a reset is pending, cuts the region to the image and picks the counting
 * overload by pixel type. Each overload counts the frame into a fresh 32-bit table, and
 * addSaturated() then folds that table into the stored bins. Clearing must come before counting,
 * or the new frame's counts would be lost.
 */
#include "core/filterchain/cpu/utility/CPUHistogramFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quarn::filterChain {

namespace {

// Every 16-bit value shifted right by 4 lands in 0 … 4095, so with this many bins the fast path
// needs no range check.
constexpr int histogramFastBins = 4096;

// The half-open range [first, end) of one axis of the region.
struct HistogramSpan {
    int first = 0;
    int end = 0;
};

// The length runs from the clamped start, not from the given offset: for size 100, offset −5 with
// length 10 gives [0, 10), and offset 90 with length 20 gives [90, 100).
HistogramSpan histogramSpanOf(int offset, int length, int size) {
    std::int64_t const first = std::min<std::int64_t>(std::max(offset, 0), size - 1);
    std::int64_t end = size;
    if (length < 0) end = first;
    if (length > 0) end = std::min<std::int64_t>(first + length, size);
    return {static_cast<int>(first), static_cast<int>(std::max(end, first))};
}

// The bin of a value: with width 16 the value shifted right by 4 (rounding toward minus
// infinity, so negative values fall below bin 0); with any other width the quotient truncated
// toward zero, and 0 for width 0.
std::int64_t histogramBinOf(std::int32_t value, int binWidth) {
    // The negative branch rounds down by hand: −1 gives −(16 / 16) = −1, −16 gives −(31 / 16) = −1
    // and −17 gives −2. Widening first keeps 15 − value from overflowing at the lowest int.
    if (binWidth == 16) return value >= 0 ? value / 16 : -((15 - static_cast<std::int64_t>(value)) / 16);
    if (binWidth == 0) return 0;
    // Truncation puts small negatives into bin 0 (−3 / 10 = 0), unlike width 16. The 64-bit
    // division also holds the lowest int divided by −1.
    return static_cast<std::int64_t>(value) / binWidth;
}

}  // namespace

Filter* CPUHistogramFilter::create() { return new CPUHistogramFilter(); }

CPUHistogramFilter::CPUHistogramFilter() : HistogramFilter(DeviceType::cpu, {}) {}

CPUHistogramFilter::~CPUHistogramFilter() = default;

void CPUHistogramFilter::release() { delete this; }

// The types listed here must match compute(), which reads anything other than u16c1 as float.
FilterResult CPUHistogramFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, histogram_, *dynamic_cast<OutputPin*>(getPin("output")))
                           .reads({PixelType::u16c1, PixelType::f32c1})
                           .computes<&CPUHistogramFilter::compute>());
}

void CPUHistogramFilter::reset() {
    if (histogram_.getData() != nullptr) histogram_.zero();
    setResetPending(false);
}

// One unsigned comparison tests both limits, because a value under the low limit wraps to a huge
// offset. With limits 100 … 200 the range is 100: 150 gives 50 and counts, 99 gives 4294967295 and
// does not.
bool CPUHistogramFilter::counts(std::int64_t value) const {
    if (!getUseClipLimit()) return true;
    auto const offset = static_cast<std::uint32_t>(value - getLowClipLimit());
    auto const range = static_cast<std::uint32_t>(static_cast<std::int64_t>(getHighClipLimit()) - getLowClipLimit());
    return offset <= range;
}

void CPUHistogramFilter::addSaturated(std::uint32_t const* frameCounts, int* bins) const {
    auto const ceiling = static_cast<std::int64_t>(getBinCeiling());
    for (int i = 0; i < getNumBins(); ++i) {
        // The 64-bit sum is capped before it is narrowed, so a large frame count cannot overflow
        // the int bin.
        bins[i] = static_cast<int>(std::min<std::int64_t>(ceiling, static_cast<std::int64_t>(bins[i]) + frameCounts[i]));
    }
}

void CPUHistogramFilter::calculateHistogram(unsigned short const* data, int stride, int width, int height,
                                            int* bins) const {
    int const numBins = getNumBins();
    int const binWidth = getBinWidth();
    // A negative count converted to size_t would ask the vector for an enormous table.
    if (numBins <= 0) return;
    bool const fast = binWidth == 16 && numBins == histogramFastBins && !getUseClipLimit();
    std::vector<std::uint32_t> tables(static_cast<std::size_t>(fast ? 4 * histogramFastBins : numBins), 0u);
    for (int y = 0; y < height; ++y) {
        auto const* row = reinterpret_cast<unsigned short const*>(reinterpret_cast<std::uint8_t const*>(data) +
                                                                  static_cast<std::ptrdiff_t>(y) * stride);
        if (fast) {
            // Four interleaved tables break the read-modify-write chain on repeated values.
            std::uint32_t* t = tables.data();
            int x = 0;
            for (; x + 4 <= width; x += 4) {
                ++t[row[x] >> 4];
                ++t[histogramFastBins + (row[x + 1] >> 4)];
                ++t[2 * histogramFastBins + (row[x + 2] >> 4)];
                ++t[3 * histogramFastBins + (row[x + 3] >> 4)];
            }
            // Takes the up to three pixels left over: at width 10 the loop above covers 8 and this
            // one the last 2.
            for (; x < width; ++x) ++t[row[x] >> 4];
        } else {
            for (int x = 0; x < width; ++x) {
                std::int32_t const value = row[x];
                if (!counts(value)) continue;
                std::int64_t const bin = histogramBinOf(value, binWidth);
                if (bin >= 0 && bin < numBins) ++tables[static_cast<std::size_t>(bin)];
            }
        }
    }
    // addSaturated() reads only the first numBins entries, so the other three tables are summed
    // into the first.
    if (fast) {
        for (int i = 0; i < histogramFastBins; ++i) {
            tables[static_cast<std::size_t>(i)] += tables[static_cast<std::size_t>(histogramFastBins + i)] +
                                                   tables[static_cast<std::size_t>(2 * histogramFastBins + i)] +
                                                   tables[static_cast<std::size_t>(3 * histogramFastBins + i)];
        }
    }
    addSaturated(tables.data(), bins);
}

void CPUHistogramFilter::calculateHistogram(float const* data, int stride, int width, int height, int* bins) const {
    int const numBins = getNumBins();
    int const binWidth = getBinWidth();
    if (numBins <= 0) return;
    std::vector<std::uint32_t> frameCounts(static_cast<std::size_t>(numBins), 0u);
    for (int y = 0; y < height; ++y) {
        auto const* row = reinterpret_cast<float const*>(reinterpret_cast<std::uint8_t const*>(data) +
                                                         static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            float const v = row[x];
            // NaN and floats beyond the 32-bit integers have no value to count.
            if (!(v >= -2147483648.0f && v < 2147483648.0f)) continue;
            // A plain cast would turn −0.5 into 0; floor makes it −1, which at width 16 falls in
            // bin −1 and is dropped.
            auto const value = static_cast<std::int32_t>(std::floor(v));
            if (!counts(value)) continue;
            std::int64_t const bin = histogramBinOf(value, binWidth);
            if (bin >= 0 && bin < numBins) ++frameCounts[static_cast<std::size_t>(bin)];
        }
    }
    addSaturated(frameCounts.data(), bins);
}

FilterResult CPUHistogramFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    // Must be evaluated before createOutput(), which gives the buffer the new shape and would hide
    // the change.
    bool const resized = output.width != getNumBins() || output.height != 1 || output.pixelType != PixelType::s32c1;
    FilterResult const created = createOutput(output, getNumBins(), 1, PixelType::s32c1);
    if (!isSuccess(created)) return created;
    if (resized || isResetPending()) reset();
    HistogramSpan const columns = histogramSpanOf(getRoiX(), getRoiWidth(), input.width);
    HistogramSpan const rows = histogramSpanOf(getRoiY(), getRoiHeight(), input.height);
    int const width = columns.end - columns.first;
    int const height = rows.end - rows.first;
    // An empty region is a success: the bins keep their earlier counts, or the zeros of a reset
    // just done.
    if (width <= 0 || height <= 0) return {};
    auto* bins = reinterpret_cast<int*>(output.getData());
    if (input.pixelType == PixelType::u16c1) {
        calculateHistogram(reinterpret_cast<unsigned short const*>(input.getData(columns.first, rows.first)),
                           input.stride, width, height, bins);
    } else {
        calculateHistogram(reinterpret_cast<float const*>(input.getData(columns.first, rows.first)), input.stride,
                           width, height, bins);
    }
    return {};
}

}  // namespace quarn::filterChain
