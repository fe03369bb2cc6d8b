#pragma once

// Reductions of strided planes (strides in bytes, 0 meaning packed rows) to a few
// numbers: extremes, mean and sum, value histograms, local-binary-pattern histograms over
// a grid of cells, and distances between histograms. Bad arguments throw
// cv::Exception before anything is written.
//
// Every member reads a stride of 0 as packed rows, the histograms and local-binary-pattern
// histograms as well as the OpenCV-backed extremes, mean and sum. Taken as given, a 0 stride
// would make the row loops read the first row `height` times: counts and codes of one row
// repeated, silently wrong, and different from what the other members say of the same plane.

#include <array>
#include <cstdint>

namespace quarn::imageProcessing {

enum class HistogramCompareType : int {
    chiSquare = 0,       // sum of d^2 / h2 over the bins where h2 is not zero (float: |h2| > 1.1920929e-7)
    euclidean = 1,       // sqrt(sum of d^2)
    rootMeanSquare = 2,  // sqrt(sum of d^2 / n)
    manhattan = 3,       // sum of |d|
};

class Reduction {
public:
    Reduction() = delete;

    // The extremes of the plane (OpenCV's minMaxIdx); an empty plane gives 0 and 0, a
    // negative height is refused (no extremes of no pixels).
    static void minMax(const float* data, int stride, float& min, float& max, int width, int height);
    static void minMax(const std::uint16_t* data, int stride, std::uint16_t& min, std::uint16_t& max, int width,
                       int height);
    static void minMax(const std::uint8_t* data, int stride, std::uint8_t& min, std::uint8_t& max, int width,
                       int height);
    // cv::mean and cv::sum of the plane, as float; a negative height is no rows, as for an
    // OpenCV matrix (0; the pointer and the stride are still checked).
    static float mean(const float* data, int stride, int width, int height);
    static float sum(const float* data, int stride, int width, int height);

    // Counts every value v into `bins` bins of `binWidth` values from `minValue` on: below
    // the range into bin 0, above it into the last bin. Unless `accumulate`, the counters
    // start from 0. The 16-bit counters saturate at 65535; the int counters at INT_MAX (the
    // int form of 16-bit data counts frames of more than 65535 pixels per bin exactly).
    // bins and binWidth must be at least 1; a width or height below 1 counts nothing. hist
    // may be null only for an accumulating call over no pixels, which writes nothing.
    static void calculateHistogram(const std::uint16_t* data, int stride, std::uint16_t* hist, int bins,
                                   int minValue, int binWidth, int width, int height, bool accumulate);
    static void calculateHistogram(const std::uint16_t* data, int stride, int* hist, int bins, int minValue,
                                   int binWidth, int width, int height, bool accumulate);
    // d = v - minValue in float, truncated toward zero; NaN and -infinity count into bin 0,
    // +infinity into the last bin.
    static void calculateHistogram(const float* data, int stride, int* hist, int bins, int minValue, int binWidth,
                                   int width, int height, bool accumulate);

    // Local-binary-pattern histograms of a grid of cells over the code image of the pixels
    // with eight neighbours ((width - 2) x (height - 2) codes, written to `codes` when it is
    // given). Cells of cellWidth x cellHeight codes start every cellWidth - overlapX columns
    // and cellHeight - overlapY rows, are numbered row by row, are clipped to the code image
    // and own histSize / (number of cells) consecutive counters each. The plain form counts
    // code / binDivisor, the uniform form uniform[code]. A cell width or height below 1
    // counts nothing. Refused: negative steps, binDivisor below 1, or a histSize too small
    // for the grid.
    static void calculateLBPHistogram(const std::uint8_t* data, int stride, int width, int height, int* hist,
                                      int histSize, int binDivisor, int cellWidth, int cellHeight, int overlapX,
                                      int overlapY, std::uint8_t* codes);
    static void calculateUniformLBPHistogram(const std::uint8_t* data, int stride, int width, int height, int* hist,
                                             int histSize, int cellWidth, int cellHeight, int overlapX, int overlapY,
                                             std::uint8_t* codes);

    // Distance of two histograms of n bins (0 for n <= 0 and for an unknown type).
    static float compareHistograms(const int* h1, const int* h2, int n, HistogramCompareType type);
    static float compareHistograms(const float* h1, const float* h2, int n, HistogramCompareType type);

    // Uniform-pattern labels: codes with at most two 0/1 transitions around the circle get
    // 0..57 in ascending code order, every other code 58.
    static const std::array<std::uint8_t, 256> uniform;
};

}  // namespace quarn::imageProcessing
