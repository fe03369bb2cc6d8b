#include "core/imageprocessing/Reduction.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/imageprocessing/detail/OpenCvPlane.h"
#include "core/imageprocessing/detail/Plane.h"

namespace quarn::imageProcessing {
namespace {

using detail::Plane;

template <typename T>
void minMaxOf(const T* data, int stride, T& min, T& max, int width, int height, int type) {
    // A negative height is refused (checkSize): an OpenCV matrix of negative height holds
    // no pixels yet does not count as empty, and minMaxIdx then reports its starting values
    // as the extremes (+inf and -inf for floats, INT_MAX and INT_MIN for integers), which the
    // 8- and 16-bit forms cannot even hold.
    const Plane<const T> plane = detail::plane(data, stride, width, height);
    if (plane.empty()) {
        min = T{};
        max = T{};
        return;
    }
    double low = 0.0;
    double high = 0.0;
    cv::minMaxIdx(detail::matOf(plane, type), &low, &high);
    min = static_cast<T>(low);
    max = static_cast<T>(high);
}

// A negative height is no rows, as for the OpenCV matrix: mean and sum 0.
cv::Scalar reduceFloat(const float* data, int stride, int width, int height, cv::Scalar (*reduce)(cv::InputArray)) {
    const Plane<const float> plane = detail::matrixPlane(data, stride, width, height);
    if (plane.empty()) {
        return cv::Scalar::all(0.0);
    }
    return reduce(detail::matOf(plane, CV_32FC1));
}

// The counters are needed only when they are written: an accumulating call over no pixels
// leaves them untouched, so it takes a null histogram too.
void checkHistogram(const void* hist, int bins, int binWidth, int width, int height, bool accumulate) {
    if (bins < 1 || binWidth < 1) {
        detail::throwBadArgument("Histogram bins and bin width must be at least 1");
    }
    if (hist == nullptr && (!accumulate || (width >= 1 && height >= 1))) {
        detail::throwBadArgument("Histogram must not be null");
    }
}

// Adds one to a counter that stops at `ceiling` instead of wrapping: a wrapped 16-bit
// counter would read a bin of 65536 values as empty (a uniform 640 x 512 frame puts
// 327680 values into one bin), the fullest bin as the emptiest.
template <typename Counter>
inline void bump(Counter& counter, Counter ceiling) noexcept {
    counter = static_cast<Counter>(counter + (counter != ceiling ? 1 : 0));
}

template <typename Counter>
void histogramU16(const std::uint16_t* data, int stride, Counter* hist, int bins, int minValue, int binWidth,
                  int width, int height, bool accumulate) {
    checkHistogram(hist, bins, binWidth, width, height, accumulate);
    if (width < 1 || height < 1) {  // no values: only the counters are cleared
        if (!accumulate) {
            std::fill(hist, hist + bins, Counter{0});
        }
        return;
    }
    const Plane<const std::uint16_t> plane = detail::plane(data, stride, width, height);
    if (!accumulate) {
        std::fill(hist, hist + bins, Counter{0});
    }
    constexpr Counter ceiling = std::numeric_limits<Counter>::max();
    // The whole range, not cut to 16 bits: a range of more than 65536 values would get a
    // wrapped limit (2 bins of 40000: 14463), and values inside the range above it would
    // land in the last bin instead of their own.
    const std::int64_t limit = static_cast<std::int64_t>(bins) * binWidth - 1;
    const int lastBin = bins - 1;
    // Power-of-two widths divide by shifting.
    const bool shiftable = (binWidth & (binWidth - 1)) == 0;
    int shift = 0;
    while (shiftable && (1 << shift) < binWidth) {
        ++shift;
    }
    for (int y = 0; y < height; ++y) {
        const std::uint16_t* row = plane.row(y);
        for (int x = 0; x < width; ++x) {
            const std::int64_t d = static_cast<std::int64_t>(row[x]) - minValue;
            int bin;
            if (d < 0) {
                bin = 0;
            } else if (d > limit) {
                bin = lastBin;
            } else {
                bin = static_cast<int>(shiftable ? d >> shift : d / binWidth);
            }
            bump(hist[bin], ceiling);
        }
    }
}

// The bin of one float value (see calculateHistogram).
inline int floatBin(float v, float minimum, double end, int binWidth, int lastBin) noexcept {
    const float d = v - minimum;
    if (!(d >= 0.0f)) {  // negative, -infinity or NaN
        return 0;
    }
    if (static_cast<double>(d) >= end) {  // also +infinity
        return lastBin;
    }
    return static_cast<int>(static_cast<std::int64_t>(d) / binWidth);
}

// The least number of counters per cell for the codes of either form.
constexpr int kUniformBins = 59;

struct CellGrid {
    int codeWidth, codeHeight;  // code image
    int columns, rows;          // cells
    std::int64_t stepX, stepY;  // up to 2^32 - 1: the cell size less a negative overlap
    int binsPerCell;
};

CellGrid cellGrid(int width, int height, int histSize, int binsNeeded, int cellWidth, int cellHeight, int overlapX,
                  int overlapY) {
    if (histSize < 0) {
        detail::throwBadArgument("Histogram size must not be negative");
    }
    CellGrid grid{};
    grid.codeWidth = std::max(width - 2, 0);
    grid.codeHeight = std::max(height - 2, 0);
    if (cellWidth < 1 || cellHeight < 1) {
        return grid;  // no cells: nothing is counted
    }
    const std::int64_t stepX = static_cast<std::int64_t>(cellWidth) - overlapX;
    const std::int64_t stepY = static_cast<std::int64_t>(cellHeight) - overlapY;
    // A step of 0 stacks the cells on one another; a negative one would start cells before
    // the code image, counting bytes in front of it. The steps are taken in 64 bits, where a
    // large negative overlap cannot overflow them; a step past the code image leaves the
    // later cells outside it, empty.
    if (stepX < 0 || stepY < 0) {
        detail::throwBadArgument("Cell steps (cell size minus overlap) must not be negative");
    }
    // Exact ceilings in 64 bits: a cell size near INT_MAX would overflow the int sum, and a
    // float division rounds past 2^24 codes a side, down or up: it would leave the last cells
    // uncounted, or add a cell that starts past the code image.
    grid.columns = static_cast<int>((static_cast<std::int64_t>(grid.codeWidth) + cellWidth - 1) / cellWidth);
    grid.rows = static_cast<int>((static_cast<std::int64_t>(grid.codeHeight) + cellHeight - 1) / cellHeight);
    grid.stepX = stepX;
    grid.stepY = stepY;
    const std::int64_t cells = static_cast<std::int64_t>(grid.columns) * grid.rows;
    if (static_cast<std::int64_t>(histSize) < cells * binsNeeded) {
        detail::throwBadArgument("Histogram size is too small for the cell grid");
    }
    // No cells (an image at most 2 high or wide has no code rows or columns): no counters
    // per cell, rather than a division by zero.
    grid.binsPerCell = cells > 0 ? static_cast<int>(histSize / cells) : 0;
    return grid;
}

// Bit 7 top-left, 6 top, 5 top-right, 4 right, 3 bottom-right, 2 bottom, 1 bottom-left,
// 0 left; a bit is set when that neighbour is greater than the centre.
void computeCodes(Plane<const std::uint8_t> const& plane, CellGrid const& grid, std::uint8_t* codes) {
    for (int y = 0; y < grid.codeHeight; ++y) {
        const std::uint8_t* above = plane.row(y);
        const std::uint8_t* middle = plane.row(y + 1);
        const std::uint8_t* below = plane.row(y + 2);
        std::uint8_t* out = codes + static_cast<std::ptrdiff_t>(y) * grid.codeWidth;
        for (int x = 0; x < grid.codeWidth; ++x) {
            const std::uint8_t c = middle[x + 1];
            out[x] = static_cast<std::uint8_t>((above[x] > c) << 7 | (above[x + 1] > c) << 6 | (above[x + 2] > c) << 5 |
                                               (middle[x + 2] > c) << 4 | (below[x + 2] > c) << 3 |
                                               (below[x + 1] > c) << 2 | (below[x] > c) << 1 | (middle[x] > c));
        }
    }
}

template <typename BinOf>
void lbpHistogram(const std::uint8_t* data, int stride, int width, int height, int* hist, int histSize, int binsNeeded,
                  int cellWidth, int cellHeight, int overlapX, int overlapY, std::uint8_t* codes, BinOf binOf) {
    // A negative size has no pixels, like a size of 0.
    const Plane<const std::uint8_t> plane = width < 1 || height < 1 ? Plane<const std::uint8_t>{data, 0, 0, 0, 1}
                                                                    : detail::plane(data, stride, width, height);
    const CellGrid grid = cellGrid(width, height, histSize, binsNeeded, cellWidth, cellHeight, overlapX, overlapY);
    if (hist == nullptr && histSize > 0) {
        detail::throwBadArgument("Histogram must not be null");
    }
    const std::size_t codeCount = static_cast<std::size_t>(grid.codeWidth) * static_cast<std::size_t>(grid.codeHeight);
    std::vector<std::uint8_t> ownCodes;
    if (codes == nullptr) {
        ownCodes.assign(codeCount, 0);
        codes = ownCodes.data();
    }
    computeCodes(plane, grid, codes);
    std::fill(hist, hist + histSize, 0);
    // Cell starts in 64 bits: a large step (a large negative overlap) would overflow the int
    // product and start a cell in front of the codes. A cell starting past the code image
    // is cut to nothing.
    for (int r = 0; r < grid.rows; ++r) {
        const std::int64_t top = static_cast<std::int64_t>(r) * grid.stepY;
        const std::int64_t bottom = std::min<std::int64_t>(top + cellHeight, grid.codeHeight);
        for (int c = 0; c < grid.columns; ++c) {
            int* cell = hist + static_cast<std::ptrdiff_t>(grid.binsPerCell) *
                                   (static_cast<std::ptrdiff_t>(r) * grid.columns + c);
            const std::int64_t left = static_cast<std::int64_t>(c) * grid.stepX;
            const std::int64_t right = std::min<std::int64_t>(left + cellWidth, grid.codeWidth);
            for (std::int64_t y = top; y < bottom; ++y) {
                const std::uint8_t* row = codes + static_cast<std::ptrdiff_t>(y) * grid.codeWidth;
                for (std::int64_t x = left; x < right; ++x) {
                    ++cell[binOf(row[x])];
                }
            }
        }
    }
}

constexpr std::array<std::uint8_t, 256> makeUniformLabels() {
    std::array<std::uint8_t, 256> labels{};
    int next = 0;
    for (int code = 0; code < 256; ++code) {
        const int rotated = ((code << 1) | (code >> 7)) & 0xFF;
        int transitions = 0;
        for (int bits = code ^ rotated; bits != 0; bits &= bits - 1) {
            ++transitions;
        }
        labels[code] = static_cast<std::uint8_t>(transitions <= 2 ? next++ : 58);
    }
    return labels;
}

template <typename T, typename Difference>
float compare(const T* h1, const T* h2, int n, HistogramCompareType type, bool (*counts)(T), Difference difference) {
    // An unknown type reads no bins: it gives 0 before the histograms are looked at.
    const bool known = type == HistogramCompareType::chiSquare || type == HistogramCompareType::euclidean ||
                       type == HistogramCompareType::rootMeanSquare || type == HistogramCompareType::manhattan;
    if (n <= 0 || !known) {
        return 0.0f;
    }
    if (h1 == nullptr || h2 == nullptr) {
        detail::throwBadArgument("Histograms must not be null");
    }
    float total = 0.0f;
    switch (type) {
        case HistogramCompareType::chiSquare:
            for (int i = 0; i < n; ++i) {
                if (counts(h2[i])) {
                    const float d = difference(h1[i], h2[i]);
                    total += d * d / static_cast<float>(h2[i]);
                }
            }
            return total;
        case HistogramCompareType::euclidean:
            for (int i = 0; i < n; ++i) {
                const float d = difference(h1[i], h2[i]);
                total += d * d;
            }
            return std::sqrt(total);
        case HistogramCompareType::rootMeanSquare:
            for (int i = 0; i < n; ++i) {
                const float d = difference(h1[i], h2[i]);
                total += d * d / static_cast<float>(n);
            }
            return std::sqrt(total);
        case HistogramCompareType::manhattan:
            for (int i = 0; i < n; ++i) {
                total += std::fabs(difference(h1[i], h2[i]));
            }
            return total;
    }
    return 0.0f;
}

}  // namespace

const std::array<std::uint8_t, 256> Reduction::uniform = makeUniformLabels();

void Reduction::minMax(const float* data, int stride, float& min, float& max, int width, int height) {
    minMaxOf(data, stride, min, max, width, height, CV_32FC1);
}

void Reduction::minMax(const std::uint16_t* data, int stride, std::uint16_t& min, std::uint16_t& max, int width,
                       int height) {
    minMaxOf(data, stride, min, max, width, height, CV_16UC1);
}

void Reduction::minMax(const std::uint8_t* data, int stride, std::uint8_t& min, std::uint8_t& max, int width,
                       int height) {
    minMaxOf(data, stride, min, max, width, height, CV_8UC1);
}

float Reduction::mean(const float* data, int stride, int width, int height) {
    return static_cast<float>(reduceFloat(data, stride, width, height, [](cv::InputArray m) { return cv::mean(m); })[0]);
}

float Reduction::sum(const float* data, int stride, int width, int height) {
    return static_cast<float>(reduceFloat(data, stride, width, height, [](cv::InputArray m) { return cv::sum(m); })[0]);
}

void Reduction::calculateHistogram(const std::uint16_t* data, int stride, std::uint16_t* hist, int bins, int minValue,
                                   int binWidth, int width, int height, bool accumulate) {
    histogramU16(data, stride, hist, bins, minValue, binWidth, width, height, accumulate);
}

void Reduction::calculateHistogram(const std::uint16_t* data, int stride, int* hist, int bins, int minValue,
                                   int binWidth, int width, int height, bool accumulate) {
    histogramU16(data, stride, hist, bins, minValue, binWidth, width, height, accumulate);
}

void Reduction::calculateHistogram(const float* data, int stride, int* hist, int bins, int minValue, int binWidth,
                                   int width, int height, bool accumulate) {
    checkHistogram(hist, bins, binWidth, width, height, accumulate);
    if (width < 1 || height < 1) {  // no values: only the counters are cleared
        if (!accumulate) {
            std::fill(hist, hist + bins, 0);
        }
        return;
    }
    const Plane<const float> plane = detail::plane(data, stride, width, height);
    if (!accumulate) {
        std::fill(hist, hist + bins, 0);
    }
    const float minimum = static_cast<float>(minValue);
    const double end = static_cast<double>(bins) * binWidth;
    for (int y = 0; y < height; ++y) {
        const float* row = plane.row(y);
        for (int x = 0; x < width; ++x) {
            bump(hist[floatBin(row[x], minimum, end, binWidth, bins - 1)], std::numeric_limits<int>::max());
        }
    }
}

void Reduction::calculateLBPHistogram(const std::uint8_t* data, int stride, int width, int height, int* hist,
                                      int histSize, int binDivisor, int cellWidth, int cellHeight, int overlapX,
                                      int overlapY, std::uint8_t* codes) {
    if (binDivisor < 1) {
        detail::throwBadArgument("Bin divisor must be at least 1");
    }
    const int binsNeeded = (256 + binDivisor - 1) / binDivisor;
    lbpHistogram(data, stride, width, height, hist, histSize, binsNeeded, cellWidth, cellHeight, overlapX, overlapY,
                 codes, [binDivisor](std::uint8_t code) { return code / binDivisor; });
}

void Reduction::calculateUniformLBPHistogram(const std::uint8_t* data, int stride, int width, int height, int* hist,
                                             int histSize, int cellWidth, int cellHeight, int overlapX, int overlapY,
                                             std::uint8_t* codes) {
    lbpHistogram(data, stride, width, height, hist, histSize, kUniformBins, cellWidth, cellHeight, overlapX, overlapY,
                 codes, [](std::uint8_t code) { return static_cast<int>(uniform[code]); });
}

float Reduction::compareHistograms(const int* h1, const int* h2, int n, HistogramCompareType type) {
    return compare<int>(
        h1, h2, n, type, [](int v) { return v != 0; },
        [](int a, int b) { return static_cast<float>(static_cast<std::int64_t>(a) - b); });
}

float Reduction::compareHistograms(const float* h1, const float* h2, int n, HistogramCompareType type) {
    return compare<float>(
        h1, h2, n, type, [](float v) { return std::fabs(v) > 1.1920929e-7f; }, [](float a, float b) { return a - b; });
}

}  // namespace quarn::imageProcessing
