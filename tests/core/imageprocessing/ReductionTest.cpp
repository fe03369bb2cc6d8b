/*
 * Checks plane reductions (extremes, mean, sum, histograms, local binary pattern histograms and
 * histogram distances) against OpenCV, a naive reference walk or results worked out by hand.
 * Random inputs come from fixed seeds, and many are placed inside a larger matrix so that stride
 * errors show. Output buffers usually start with a marker such as 7 or -1: a call that succeeds
 * must replace it, and a call that is refused must leave it alone. The pattern tests share two
 * references, one that computes a single code and one that counts codes over a grid of cells by
 * calling the first.
 */
#include "core/imageprocessing/Reduction.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "tests/core/imageprocessing/FloatBits.h"

namespace quarn::imageProcessing {
namespace {

using testing::kInf;
using testing::kNaN;

// The generator is created anew from the seed, so a test sees the same data on each run. For
// integer types the upper bound is exclusive: 0 to 65536 covers all 16-bit values and 0 to 256 all
// bytes.
cv::Mat seeded(int rows, int cols, int type, double low, double high, unsigned seed) {
    cv::Mat m(rows, cols, type);
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, low, high);
    return m;
}

// A view of m inside a larger matrix, so that rows carry padding.
cv::Mat padded(cv::Mat const& m) {
    // A row of the result is five elements shorter than the step: 53 floats take 212 bytes, but
    // rows start 232 bytes apart. The zeros around the view matter where the data has none: with
    // 16-bit values from 100 up, reading the padding would pull the minimum down to 0.
    cv::Mat big(m.rows + 2, m.cols + 5, m.type(), cv::Scalar::all(0));
    m.copyTo(big(cv::Rect(1, 1, m.cols, m.rows)));
    // The view shares the reference-counted buffer of big, so the data stays alive after big goes
    // out of scope.
    return big(cv::Rect(1, 1, m.cols, m.rows));
}

// Compares with OpenCV for equality, without a tolerance. Mean and sum must therefore come out as
// OpenCV's double results rounded once to float; adding up in float could differ in the last
// digits.
TEST(Reduction, MinMaxMeanAndSumMatchOpenCv) {
    const cv::Mat f = padded(seeded(37, 53, CV_32FC1, -1000, 1000, 1));
    double lo, hi;
    cv::minMaxLoc(f, &lo, &hi);
    float fmin, fmax;
    Reduction::minMax(f.ptr<float>(), static_cast<int>(f.step), fmin, fmax, f.cols, f.rows);
    EXPECT_EQ(fmin, static_cast<float>(lo));
    EXPECT_EQ(fmax, static_cast<float>(hi));
    EXPECT_EQ(Reduction::mean(f.ptr<float>(), static_cast<int>(f.step), f.cols, f.rows),
              static_cast<float>(cv::mean(f)[0]));
    EXPECT_EQ(Reduction::sum(f.ptr<float>(), static_cast<int>(f.step), f.cols, f.rows),
              static_cast<float>(cv::sum(f)[0]));

    const cv::Mat u16 = padded(seeded(20, 31, CV_16UC1, 100, 60000, 2));
    cv::minMaxLoc(u16, &lo, &hi);
    std::uint16_t min16, max16;
    Reduction::minMax(u16.ptr<std::uint16_t>(), static_cast<int>(u16.step), min16, max16, u16.cols, u16.rows);
    // The integer is converted to double for the comparison, which is exact for 16-bit values.
    EXPECT_EQ(min16, lo);
    EXPECT_EQ(max16, hi);

    const cv::Mat u8 = padded(seeded(9, 17, CV_8UC1, 3, 250, 3));
    cv::minMaxLoc(u8, &lo, &hi);
    std::uint8_t min8, max8;
    Reduction::minMax(u8.ptr<std::uint8_t>(), static_cast<int>(u8.step), min8, max8, u8.cols, u8.rows);
    EXPECT_EQ(min8, lo);
    EXPECT_EQ(max8, hi);

    // A single pixel is both extremes at once. Its negative value would expose a maximum that
    // starts from 0.
    const float one = -4.5f;
    Reduction::minMax(&one, 0, fmin, fmax, 1, 1);
    EXPECT_EQ(fmin, -4.5f);
    EXPECT_EQ(fmax, -4.5f);
    // With no pixels even a null pointer is accepted. The outputs still hold -4.5 from the call
    // above, so the zeros show that they are written in this case too.
    Reduction::minMax(static_cast<const float*>(nullptr), 0, fmin, fmax, 0, 0);
    EXPECT_EQ(fmin, 0.0f);
    EXPECT_EQ(fmax, 0.0f);

    // A negative height is no rows, as for an OpenCV matrix: mean and sum 0; the pointer
    // and the stride are still checked. minMax refuses it (no extremes of no pixels).
    EXPECT_EQ(Reduction::mean(&one, 4, 1, -3), 0.0f);
    EXPECT_EQ(Reduction::sum(&one, 4, 1, -3), 0.0f);
    EXPECT_THROW(Reduction::sum(nullptr, 4, 1, -3), cv::Exception);
    // A stride of 2 bytes is shorter than the one float in a row, 4 bytes, and is refused although
    // there are no rows to step over.
    EXPECT_THROW(Reduction::mean(&one, 2, 1, -3), cv::Exception);
    // Only the height may be negative; a negative width is refused.
    EXPECT_THROW(Reduction::mean(&one, 4, -1, 3), cv::Exception);
    EXPECT_THROW(Reduction::minMax(&one, 4, fmin, fmax, 1, -3), cv::Exception);
}

// Inside the range, both counter types must agree with calcHist bin by bin. Values outside it are
// left to the next test, because calcHist drops them while calculateHistogram puts them into the
// end bins.
TEST(Reduction, HistogramsMatchCalcHistOnInRangeData) {
    const cv::Mat u16 = padded(seeded(48, 64, CV_16UC1, 0, 65536, 4));
    cv::Mat expected;
    const int bins = 256;
    // The upper limit is exclusive. 65536 values over 256 bins give 256 values per bin, the bin
    // width passed to calculateHistogram.
    const float range[] = {0.0f, 65536.0f};
    const float* ranges[] = {range};
    cv::calcHist(&u16, 1, nullptr, cv::Mat(), expected, 1, &bins, ranges);
    // Starts at 7 so that the calls without accumulation have to clear the counters; a leftover 7
    // would show in each bin.
    std::vector<std::uint16_t> hist16(bins, 7);
    std::vector<int> histInt(bins, 7);
    Reduction::calculateHistogram(u16.ptr<std::uint16_t>(), static_cast<int>(u16.step), hist16.data(), bins, 0, 256,
                                  u16.cols, u16.rows, false);
    Reduction::calculateHistogram(u16.ptr<std::uint16_t>(), static_cast<int>(u16.step), histInt.data(), bins, 0, 256,
                                  u16.cols, u16.rows, false);
    for (int b = 0; b < bins; ++b) {
        // The image has 48 * 64 = 3072 pixels, so no 16-bit counter can saturate and the float
        // counts of OpenCV are exact.
        EXPECT_EQ(hist16[static_cast<std::size_t>(b)], expected.at<float>(b)) << b;
        EXPECT_EQ(histInt[static_cast<std::size_t>(b)], expected.at<float>(b)) << b;
    }

    const cv::Mat f = padded(seeded(30, 40, CV_32FC1, 1000, 5096, 5));
    // 4096 over 64 bins again gives a width of 64. The minimum of 1000 checks that it is
    // subtracted before the division.
    const float floatRange[] = {1000.0f, 5096.0f};
    const float* floatRanges[] = {floatRange};
    const int floatBins = 64;
    cv::calcHist(&f, 1, nullptr, cv::Mat(), expected, 1, &floatBins, floatRanges);
    std::vector<int> histFloat(floatBins);
    Reduction::calculateHistogram(f.ptr<float>(), static_cast<int>(f.step), histFloat.data(), floatBins, 1000, 64,
                                  f.cols, f.rows, false);
    for (int b = 0; b < floatBins; ++b) {
        EXPECT_EQ(histFloat[static_cast<std::size_t>(b)], expected.at<float>(b)) << b;
    }
}

// Puts one value at a time into a small histogram and checks which bin it reaches, mainly at the
// edges and outside the range.
TEST(Reduction, HistogramBins) {
    // minValue 100, binWidth 10, 4 bins.
    struct Case {
        float value;
        int bin;
    };
    // The bin is (value - 100) / 10 rounded down, then limited to 0 to 3: 109 gives 0, 110 gives
    // 1, 139 gives 3, and 140 would give 4 but stays in 3. Values below 100 go to bin 0, and so
    // does NaN, which has no place in the order.
    const Case cases[] = {{99, 0},  {100, 0}, {109, 0}, {110, 1}, {139, 3}, {140, 3}, {65535, 3},
                          {0, 0},   {99.5f, 0}, {kNaN, 0}, {-kInf, 0}, {kInf, 3}, {1e30f, 3}, {-1e30f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<int> hist(4, 0);
        // The value is a plane of one float. The whole histogram is compared below, so a second
        // count elsewhere would show as well.
        Reduction::calculateHistogram(&c.value, 0, hist.data(), 4, 100, 10, 1, 1, false);
        std::vector<int> expected(4, 0);
        expected[static_cast<std::size_t>(c.bin)] = 1;
        EXPECT_EQ(hist, expected);
        // Whole numbers that fit in 16 bits are tried with the integer overload too. NaN and the
        // infinities fail the range comparisons, and 99.5 fails the comparison with its floor.
        if (c.value >= 0 && c.value <= 65535 && c.value == std::floor(c.value)) {
            const auto v = static_cast<std::uint16_t>(c.value);
            Reduction::calculateHistogram(&v, 0, hist.data(), 4, 100, 10, 1, 1, false);
            EXPECT_EQ(hist, expected);
        }
    }
    // The range is not cut to 16 bits: 2 bins of 40000 reach up to 79999.
    const std::uint16_t values[] = {20000, 39999, 40000, 65535};
    // 20000 and 39999 fall into bin 0, 40000 and 65535 into bin 1, hence two in each.
    std::vector<std::uint16_t> wide(2);
    Reduction::calculateHistogram(values, 0, wide.data(), 2, 0, 40000, 4, 1, false);
    EXPECT_EQ(wide, (std::vector<std::uint16_t>{2, 2}));
    // Extreme minimum values do not overflow.
    std::vector<int> extreme(3);
    // The distance from the minimum is value + 2^31, which does not fit in an int. Divided by 2^30
    // it gives 2 for all four values, so they land in the last bin.
    Reduction::calculateHistogram(values, 0, extreme.data(), 3, std::numeric_limits<int>::min(), 1 << 30, 4, 1, false);
    EXPECT_EQ(extreme, (std::vector<int>{0, 0, 4}));
    // Here all values lie far below the minimum and belong in bin 0. The upper end of the range,
    // the minimum plus three, would not fit in an int either.
    Reduction::calculateHistogram(values, 0, extreme.data(), 3, std::numeric_limits<int>::max(), 1, 4, 1, false);
    EXPECT_EQ(extreme, (std::vector<int>{4, 0, 0}));
}

// Follows the counters over several calls: saturation in both types, adding to earlier counts,
// clearing them, and planes without pixels.
TEST(Reduction, HistogramsAccumulateAndSaturate) {
    // 307200 equal pixels, more than a 16-bit counter can hold. 1234 / 1024 puts them all in bin
    // 1.
    const std::vector<std::uint16_t> frame(640 * 480, 1234);
    std::vector<std::uint16_t> hist16(4, 0);
    std::vector<int> histInt(4, 0);
    Reduction::calculateHistogram(frame.data(), 0, hist16.data(), 4, 0, 1024, 640, 480, false);
    Reduction::calculateHistogram(frame.data(), 0, histInt.data(), 4, 0, 1024, 640, 480, false);
    // The counter stops at its maximum. Had it wrapped around, it would show 307200 - 4 * 65536 =
    // 45056.
    EXPECT_EQ(hist16, (std::vector<std::uint16_t>{0, 65535, 0, 0}));
    EXPECT_EQ(histInt, (std::vector<int>{0, 307200, 0, 0}));
    // Only ten pixels, added to the counts from the call before: 307200 + 10. The next call has
    // the same pixels without accumulation and leaves just 10.
    Reduction::calculateHistogram(frame.data(), 0, histInt.data(), 4, 0, 1024, 10, 1, true);
    EXPECT_EQ(histInt, (std::vector<int>{0, 307210, 0, 0}));
    Reduction::calculateHistogram(frame.data(), 0, histInt.data(), 4, 0, 1024, 10, 1, false);
    EXPECT_EQ(histInt, (std::vector<int>{0, 10, 0, 0}));
    // One below the limit, so that five more pixels would overflow an int. With a single bin of
    // width 1 the value 1234 is above the range and is counted in that bin.
    std::vector<int> full(1, std::numeric_limits<int>::max() - 1);
    Reduction::calculateHistogram(frame.data(), 0, full.data(), 1, 0, 1, 5, 1, true);
    EXPECT_EQ(full[0], std::numeric_limits<int>::max());
    // An empty plane (a negative size too) still clears the counters unless accumulating.
    Reduction::calculateHistogram(frame.data(), 0, histInt.data(), 4, 0, 1024, 0, 1, false);
    EXPECT_EQ(histInt, (std::vector<int>(4, 0)));
    // One negative size at a time, so neither can hide behind the other; the product of two
    // negative sizes would look like a positive pixel count.
    for (const auto& [width, height] : {std::pair{-3, 1}, std::pair{2, -1}}) {
        std::vector<std::uint16_t> counts16(4, 7);
        std::vector<int> countsInt(4, 7);
        Reduction::calculateHistogram(frame.data(), 0, counts16.data(), 4, 0, 1024, width, height, false);
        Reduction::calculateHistogram(frame.data(), 0, countsInt.data(), 4, 0, 1024, width, height, false);
        EXPECT_EQ(counts16, (std::vector<std::uint16_t>(4, 0)));
        EXPECT_EQ(countsInt, (std::vector<int>(4, 0)));
        std::vector<int> floatCounts(4, 7);
        const std::vector<float> values(4, 1.0f);
        // With accumulation there is nothing to clear and nothing to add, so the sevens have to
        // survive.
        Reduction::calculateHistogram(values.data(), 0, floatCounts.data(), 4, 0, 1024, width, height, true);
        EXPECT_EQ(floatCounts, (std::vector<int>(4, 7)));
    }
}

// Bad bin counts and widths, a null histogram and a negative stride must be refused before the
// counters are cleared, although accumulation is off in those calls.
TEST(Reduction, HistogramsRefuseBadBinsBeforeWriting) {
    const std::uint16_t v = 5;
    const float f = 5;
    std::vector<std::uint16_t> hist16(2, 9);
    std::vector<int> histInt(2, 9);
    // The first number is the bin count and the second the bin width; each pair has one bad value,
    // zero or negative.
    for (const auto& [bins, width] : {std::pair{0, 1}, std::pair{2, 0}, std::pair{-1, 1}, std::pair{2, -5}}) {
        SCOPED_TRACE(::testing::Message() << bins << " bins of " << width);
        EXPECT_THROW(Reduction::calculateHistogram(&v, 0, hist16.data(), bins, 0, width, 1, 1, false),
                     cv::Exception);
        EXPECT_THROW(Reduction::calculateHistogram(&v, 0, histInt.data(), bins, 0, width, 1, 1, false),
                     cv::Exception);
        EXPECT_THROW(Reduction::calculateHistogram(&f, 0, histInt.data(), bins, 0, width, 1, 1, false),
                     cv::Exception);
    }
    // One pixel has to be counted here, so the null histogram is refused, unlike in the calls
    // below that have nothing to write.
    EXPECT_THROW(Reduction::calculateHistogram(&f, 0, static_cast<int*>(nullptr), 2, 0, 1, 1, 1, false),
                 cv::Exception);
    EXPECT_THROW(Reduction::calculateHistogram(&v, -2, histInt.data(), 2, 0, 1, 1, 1, false), cv::Exception);
    // Accumulating over no pixels writes nothing, so no histogram is needed there.
    EXPECT_NO_THROW(Reduction::calculateHistogram(&v, 0, static_cast<std::uint16_t*>(nullptr), 2, 0, 1, 0, 1, true));
    EXPECT_NO_THROW(Reduction::calculateHistogram(&v, 0, static_cast<int*>(nullptr), 2, 0, 1, 1, -1, true));
    EXPECT_NO_THROW(Reduction::calculateHistogram(&f, 0, static_cast<int*>(nullptr), 2, 0, 1, 0, 0, true));
    // The nines prove that none of the refused calls got as far as clearing the histogram.
    EXPECT_EQ(hist16, (std::vector<std::uint16_t>(2, 9)));
    EXPECT_EQ(histInt, (std::vector<int>(2, 9)));
}

// Printed by colour_digests.py from the definition (at most two 0/1 transitions around the circle).
constexpr std::array<int, 256> kUniformLabels = {
    0,  1,  2,  3,  4,  58, 5,  6,  7,  58, 58, 58, 8,  58, 9,  10, 11, 58, 58, 58, 58, 58, 58, 58, 12, 58, 58, 58,
    13, 58, 14, 15, 16, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 17, 58, 58, 58, 58, 58, 58, 58,
    18, 58, 58, 58, 19, 58, 20, 21, 22, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58,
    58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 23, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58,
    24, 58, 58, 58, 58, 58, 58, 58, 25, 58, 58, 58, 26, 58, 27, 28, 29, 30, 58, 31, 58, 58, 58, 32, 58, 58, 58, 58,
    58, 58, 58, 33, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 34, 58, 58, 58, 58, 58, 58, 58, 58,
    58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 35, 36, 37, 58, 38,
    58, 58, 58, 39, 58, 58, 58, 58, 58, 58, 58, 40, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 41,
    42, 43, 58, 44, 58, 58, 58, 45, 58, 58, 58, 58, 58, 58, 58, 46, 47, 48, 58, 49, 58, 58, 58, 50, 51, 52, 58, 53,
    54, 55, 56, 57};

// Label 58 collects the codes with more than two transitions; the other 58 codes are numbered 0 to
// 57 in rising order. For example 6 (00000110) has two transitions and label 5, while 5 (00000101)
// has four and label 58.
TEST(Reduction, UniformLabelsMatchTheReferenceTable) {
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(Reduction::uniform[static_cast<std::size_t>(code)], kUniformLabels[static_cast<std::size_t>(code)])
            << code;
    }
}

// The code of the pixel at (x + 1, y + 1), written from the bit table.
int referenceCode(cv::Mat const& img, int x, int y) {
    // The offsets count from the top-left pixel of the 3 x 3 block, so the centre is (1, 1). Entry
    // k belongs to bit 7 - k, and the order of the two arrays is what fixes the meaning of the
    // code.
    const int dx[8] = {0, 1, 2, 2, 2, 1, 0, 0};  // bits 7 .. 0: top-left, top, top-right, right,
    const int dy[8] = {0, 0, 0, 1, 2, 2, 2, 1};  // bottom-right, bottom, bottom-left, left
    // Codes exist only for pixels with all eight neighbours, so x and y run over an area two
    // smaller than the image in each direction.
    const int centre = img.at<std::uint8_t>(y + 1, x + 1);
    int code = 0;
    for (int k = 0; k < 8; ++k) {
        // Strictly greater: a neighbour equal to the centre leaves its bit 0, which is why a
        // constant image has code 0 everywhere.
        if (img.at<std::uint8_t>(y + dy[k], x + dx[k]) > centre) {
            code |= 1 << (7 - k);
        }
    }
    return code;
}

// Counts of a cell grid by a naive walk: cells clipped to the code image.
std::vector<int> referenceCells(cv::Mat const& img, int histSize, int cw, int ch, int ox, int oy, int (*bin)(int)) {
    // The code image is two smaller each way. bin maps a code to a bin inside one cell and must
    // stay below perCell, or the count would go to the next cell.
    const int w = img.cols - 2, h = img.rows - 2;
    // Rounded up, and independent of the overlap: 14 codes with cells of 8 give (14 + 7) / 8 = 2
    // columns, 20 codes give 3 rows.
    const int cols = (w + cw - 1) / cw, rows = (h + ch - 1) / ch;
    std::vector<int> hist(static_cast<std::size_t>(histSize), 0);
    // Each cell gets an equal run of bins: 354 over 6 cells gives 59, one for each uniform label.
    const int perCell = histSize / (cols * rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // Cells start one step apart, the cell size less the overlap, and end after the full
            // cell size or at the edge of the code image. Codes in an overlap are therefore
            // counted once for each cell that covers them.
            for (int y = r * (ch - oy); y < r * (ch - oy) + ch && y < h; ++y) {
                for (int x = c * (cw - ox); x < c * (cw - ox) + cw && x < w; ++x) {
                    // Cells are stored row by row: the cell in row 1, column 0 of a grid with two
                    // columns starts at bin 2 * 59 = 118.
                    ++hist[static_cast<std::size_t>(perCell * (r * cols + c) + bin(referenceCode(img, x, y)))];
                }
            }
        }
    }
    return hist;
}

// Compares both forms with the naive walk, first on a grid that fits the code image exactly and
// then on one that reaches past its right edge.
TEST(Reduction, LocalBinaryPatternHistogramsOfCellGrids) {
    // The face-detection set-up on a 16 x 22 image: 14 x 20 codes, 2 x 3 cells, 354 bins.
    const cv::Mat img = seeded(22, 16, CV_8UC1, 0, 256, 6);
    std::vector<int> hist(354, -1);
    std::vector<std::uint8_t> codes(14 * 20);
    Reduction::calculateUniformLBPHistogram(img.data, static_cast<int>(img.step), 16, 22, hist.data(), 354, 8, 8, 2, 2,
                                            codes.data());
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 14; ++x) {
            // ASSERT leaves the test at the first wrong code; with wrong codes the histogram
            // comparison below would say nothing new.
            ASSERT_EQ(codes[static_cast<std::size_t>(y) * 14 + x], referenceCode(img, x, y));
        }
    }
    EXPECT_EQ(hist, referenceCells(img, 354, 8, 8, 2, 2, [](int code) { return kUniformLabels[code]; }));
    for (int cell = 0; cell < 6; ++cell) {
        // Steps of 6 put the cells at columns 0 and 6 and at rows 0, 6 and 12. The last ones end
        // at 14 and 20, the edges of the code image, so each cell holds a full 8 * 8 = 64 codes.
        EXPECT_EQ(std::accumulate(hist.begin() + cell * 59, hist.begin() + (cell + 1) * 59, 0), 64);
    }

    // Plain form, cells reaching past the code image are clipped; no code buffer given.
    const cv::Mat other = seeded(13, 19, CV_8UC1, 0, 256, 7);  // 17 x 11 codes
    const int divisor = 16;
    // A divisor of 16 folds the 256 codes into 16 bins per cell. The columns start at 0, 6 and 12,
    // and the last would end at 19, so it is cut to 5 of its 7 codes; the rows end exactly at 11.
    const int bins = 3 * 2 * 16;  // 3 x 2 cells of 7 x 6 codes, step 6 x 5
    hist.assign(static_cast<std::size_t>(bins), -1);
    Reduction::calculateLBPHistogram(other.data, 0, 19, 13, hist.data(), bins, divisor, 7, 6, 1, 1, nullptr);
    EXPECT_EQ(hist, referenceCells(other, bins, 7, 6, 1, 1, [](int code) { return code / 16; }));
}

// Ties single codes to their pixels by hand, independently of referenceCode, and follows each to
// its uniform label and its plain bin.
TEST(Reduction, LocalBinaryPatternCodes) {
    struct Case {
        const char* what;
        std::array<std::uint8_t, 9> pixels;  // 3 x 3, the centre in the middle
        int code;
        int label;
    };
    // Top-left is bit 7, giving 128, and left is bit 0, giving 1. Bottom is bit 2, so bottom and
    // left together make 4 + 1 = 5, a code that is not uniform. With a centre of 255 no neighbour
    // can be greater.
    const Case cases[] = {
        {"constant", {7, 7, 7, 7, 7, 7, 7, 7, 7}, 0, 0},
        {"centre 255", {9, 200, 254, 0, 255, 3, 100, 100, 255}, 0, 0},
        {"centre 0, neighbours 1", {1, 1, 1, 1, 0, 1, 1, 1, 1}, 255, 57},
        {"top-left only", {5, 0, 0, 0, 1, 0, 0, 0, 0}, 128, 29},
        {"left only", {0, 0, 0, 5, 1, 0, 0, 0, 0}, 1, 1},
        {"bottom and left (code 5)", {0, 0, 0, 5, 1, 0, 0, 5, 0}, 5, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than needed; only the first 59 bins are passed as the histogram of the single
        // cell.
        std::vector<int> hist(59 * 4, -1);
        std::uint8_t code = 99;
        // A 3 x 3 image has one code: one cell of 1 x 1.
        Reduction::calculateUniformLBPHistogram(c.pixels.data(), 3, 3, 3, hist.data(), 59, 1, 1, 0, 0, &code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(hist[static_cast<std::size_t>(c.label)], 1);
        std::vector<int> plain(256, -1);
        Reduction::calculateLBPHistogram(c.pixels.data(), 0, 3, 3, plain.data(), 256, 1, 1, 1, 0, 0, nullptr);
        EXPECT_EQ(plain[static_cast<std::size_t>(c.code)], 1);
        // Together with the check above this shows that the other 255 bins are zero, so the
        // starting -1 was cleared.
        EXPECT_EQ(std::accumulate(plain.begin(), plain.end(), 0), 1);
    }
    // A constant image counts cellWidth * cellHeight codes into bin 0 of each cell.
    const std::vector<std::uint8_t> flat(10 * 10, 42);
    // An image of 10 x 10 has 8 x 8 codes, which four cells of 4 x 4 cover without overlap.
    std::vector<int> hist(4 * 59, -1);
    Reduction::calculateUniformLBPHistogram(flat.data(), 0, 10, 10, hist.data(), 4 * 59, 4, 4, 0, 0, nullptr);
    for (int cell = 0; cell < 4; ++cell) {
        EXPECT_EQ(hist[static_cast<std::size_t>(cell * 59)], 16);
    }
}

// Unusual but accepted grids: a step of zero, cells without area, images without codes, and steps
// or cells so large that int arithmetic on them would overflow.
TEST(Reduction, LocalBinaryPatternGridsWithoutStepsCellsOrPixels) {
    // A constant image: every code is 0, uniform label 0. Code image 14 x 20.
    const std::vector<std::uint8_t> img(16 * 22, 1);
    // Overlap equal to the cell width: both cell columns start at code column 0.
    std::vector<int> hist(354, -7);
    Reduction::calculateUniformLBPHistogram(img.data(), 0, 16, 22, hist.data(), 354, 8, 8, 8, 2, nullptr);
    std::vector<int> expected(354, 0);
    for (int cell = 0; cell < 6; ++cell) {
        // With a horizontal step of 0 both columns cover code columns 0 to 7, so the two cells of
        // a row count the same 64 codes. The rows still step by 6.
        expected[static_cast<std::size_t>(cell) * 59] = 64;
    }
    EXPECT_EQ(hist, expected);
    // A cell width or height of 0 counts nothing; the codes are still written.
    std::vector<std::uint8_t> codes(14 * 20, 99);
    std::fill(hist.begin(), hist.end(), -7);
    // The arguments after the histogram size are the divisor 1, the cell size 0 x 8 and the
    // overlaps -2 and 2. The number of columns cannot be found by dividing by this width, yet the
    // call must succeed.
    Reduction::calculateLBPHistogram(img.data(), 0, 16, 22, hist.data(), 354, 1, 0, 8, -2, 2, codes.data());
    EXPECT_EQ(hist, std::vector<int>(354, 0));
    EXPECT_EQ(codes, std::vector<std::uint8_t>(14 * 20, 0));
    // A negative image size has no pixels: no codes, nothing counted.
    std::fill(hist.begin(), hist.end(), -7);
    std::fill(codes.begin(), codes.end(), 99);
    Reduction::calculateUniformLBPHistogram(img.data(), 0, -16, 22, hist.data(), 354, 8, 8, 2, 2, codes.data());
    EXPECT_EQ(hist, std::vector<int>(354, 0));
    // The histogram is cleared even without pixels, but the code buffer keeps its 99s because no
    // code is computed.
    EXPECT_EQ(codes, std::vector<std::uint8_t>(14 * 20, 99));
    // Two rows give code columns but no code rows: no cells, nothing counted.
    hist.assign(118, -7);
    Reduction::calculateUniformLBPHistogram(img.data(), 0, 16, 2, hist.data(), 118, 8, 8, 2, 2, nullptr);
    EXPECT_EQ(hist, std::vector<int>(118, 0));
    // Steps past the code image: the later cells start outside it and count nothing (the
    // cell starts, 2^30 apart, pass INT_MAX from the third on).
    hist.assign(12 * 59, -7);
    // The overlap 4 - 2^30 makes the step 2^30. Cells 4 wide and 8 high still give 4 columns and 3
    // rows; the third column would start at 2^31, one more than an int can hold.
    Reduction::calculateUniformLBPHistogram(img.data(), 0, 16, 22, hist.data(), 12 * 59, 4, 8, 4 - (1 << 30),
                                            8 - (1 << 30), nullptr);
    expected.assign(12 * 59, 0);
    // Only the first cell lies inside the code image, with its full 4 * 8 codes.
    expected[0] = 4 * 8;
    EXPECT_EQ(hist, expected);
    // Steps above INT_MAX (cell size less an overlap of INT_MIN) count the same way.
    hist.assign(354, -7);
    // The step is 8 + 2^31, too large for an int even before it is multiplied by a column or row
    // number.
    Reduction::calculateUniformLBPHistogram(img.data(), 0, 16, 22, hist.data(), 354, 8, 8,
                                            std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), nullptr);
    expected.assign(354, 0);
    expected[0] = 8 * 8;
    EXPECT_EQ(hist, expected);
    // A cell wider than the code image is cut to it: one column of cells.
    hist.assign(3 * 59, -7);
    // Rounding the column count up in the usual way, width + cell width - 1, would overflow an int
    // here.
    Reduction::calculateUniformLBPHistogram(img.data(), 0, 16, 22, hist.data(), 3 * 59,
                                            std::numeric_limits<int>::max(), 8, 0, 0, nullptr);
    expected.assign(3 * 59, 0);
    expected[0] = 14 * 8;
    expected[59] = 14 * 8;
    // Without overlap the rows of cells start at 0, 8 and 16, so the last one has only 4 of the 20
    // code rows left.
    expected[2 * 59] = 14 * 4;
    EXPECT_EQ(hist, expected);
}

// Grids or histogram sizes that cannot be used are refused before either the histogram or the code
// buffer is written.
TEST(Reduction, LocalBinaryPatternHistogramsRefuseBadGridsBeforeWriting) {
    const std::vector<std::uint8_t> img(16 * 22, 1);
    std::vector<int> hist(354, -7);
    std::vector<std::uint8_t> codes(14 * 20, 99);
    struct Case {
        const char* what;
        int histSize, divisor, cw, ch, ox, oy;
    };
    // An overlap of 9 on a cell of 8 gives a step of -1, so later cells would start before code
    // column or row 0. An overlap equal to the cell, a step of 0, is still allowed.
    const Case cases[] = {{"cells stepping back across", 354, 1, 8, 8, 9, 2},
                          {"cells stepping back down", 354, 1, 8, 8, 2, 9},
                          {"zero divisor", 354, 0, 8, 8, 2, 2},
                          {"histogram too small", 353, 0, 8, 8, 2, 2},
                          {"negative size", -1, 1, 8, 8, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The uniform form takes no divisor, so a row with a divisor of 0 goes only to the plain
        // form.
        if (c.divisor != 0) {
            EXPECT_THROW(Reduction::calculateUniformLBPHistogram(img.data(), 0, 16, 22, hist.data(), c.histSize, c.cw,
                                                                 c.ch, c.ox, c.oy, codes.data()),
                         cv::Exception);
        }
        EXPECT_THROW(Reduction::calculateLBPHistogram(img.data(), 0, 16, 22, hist.data(), c.histSize * 4, c.divisor,
                                                      c.cw, c.ch, c.ox, c.oy, codes.data()),
                     cv::Exception);
    }
    // The plain form with divisor 1 needs 256 bins per cell.
    EXPECT_THROW(Reduction::calculateLBPHistogram(img.data(), 0, 16, 22, hist.data(), 6 * 256 - 1, 1, 8, 8, 2, 2,
                                                  codes.data()),
                 cv::Exception);
    // No histogram for a grid that has cells.
    EXPECT_THROW(Reduction::calculateUniformLBPHistogram(img.data(), 0, 16, 22, nullptr, 354, 8, 8, 2, 2, codes.data()),
                 cv::Exception);
    // Checked once at the end, as the calls share the two buffers: any write by one of them would
    // have replaced a marker.
    EXPECT_EQ(hist, std::vector<int>(354, -7));
    EXPECT_EQ(codes, std::vector<std::uint8_t>(14 * 20, 99));
}

// Checks the four distances on float and on int histograms with the same counts, then empty,
// unknown and extreme input.
TEST(Reduction, CompareHistogramsMatchesOpenCvDistances) {
    std::mt19937 generator(8);
    std::uniform_int_distribution<int> count(0, 50);
    std::vector<float> h1(59), h2(59);
    std::vector<int> i1(59), i2(59);
    for (std::size_t i = 0; i < h1.size(); ++i) {
        i1[i] = count(generator);
        // Every seventh bin of the second histogram is zero, which makes the chi-square sum meet
        // bins it cannot divide by.
        i2[i] = i % 7 == 0 ? 0 : count(generator);
        h1[i] = static_cast<float>(i1[i]);
        h2[i] = static_cast<float>(i2[i]);
    }
    const cv::Mat m1(h1), m2(h2);
    using T = HistogramCompareType;
    // OpenCV divides by its first argument: compareHist(h2, h1) is sum (h1 - h2)^2 / h2.
    const double chiSquare = cv::compareHist(m2, m1, cv::HISTCMP_CHISQR);
    const double l2 = cv::norm(m1, m2, cv::NORM_L2);
    const double l1 = cv::norm(m1, m2, cv::NORM_L1);
    // The root mean square is the Euclidean distance with the squares averaged over the bins,
    // hence the division by the square root of 59.
    for (const auto& [type, expected] : {std::pair{T::chiSquare, chiSquare}, std::pair{T::euclidean, l2},
                                         std::pair{T::rootMeanSquare, l2 / std::sqrt(59.0)},
                                         std::pair{T::manhattan, l1}}) {
        SCOPED_TRACE(static_cast<int>(type));
        // The tolerance is relative, one part in ten thousand, because the result is a float while
        // OpenCV returns a double.
        EXPECT_NEAR(Reduction::compareHistograms(h1.data(), h2.data(), 59, type), expected, 1e-4 * expected);
        EXPECT_NEAR(Reduction::compareHistograms(i1.data(), i2.data(), 59, type), expected, 1e-4 * expected);
        EXPECT_EQ(Reduction::compareHistograms(h1.data(), h1.data(), 59, type), 0.0f);
        EXPECT_EQ(Reduction::compareHistograms(i1.data(), i1.data(), 59, type), 0.0f);
        EXPECT_EQ(Reduction::compareHistograms(h1.data(), h2.data(), 0, type), 0.0f);
        // A count below zero is treated like no bins, so the null pointers are not refused.
        EXPECT_EQ(Reduction::compareHistograms(static_cast<const int*>(nullptr), nullptr, -3, type), 0.0f);
    }
    const float zeros[2] = {0, 0}, twos[2] = {2, 2};
    // Bins where the second histogram is zero are left out, so the result is 0 although the
    // histograms differ.
    EXPECT_EQ(Reduction::compareHistograms(twos, zeros, 2, T::chiSquare), 0.0f);
    // Two differences of 2: the mean of the squares is (4 + 4) / 2 = 4 and its root 2. The
    // Euclidean distance below leaves out the division and gives the root of 8.
    EXPECT_EQ(Reduction::compareHistograms(zeros, twos, 2, T::rootMeanSquare), 2.0f);
    EXPECT_FLOAT_EQ(Reduction::compareHistograms(zeros, twos, 2, T::euclidean), 2.828427f);
    EXPECT_EQ(Reduction::compareHistograms(zeros, twos, 2, static_cast<T>(4)), 0.0f);
    // An unknown type reads no bins, so it gives 0 even without histograms.
    EXPECT_EQ(Reduction::compareHistograms(static_cast<const float*>(nullptr), nullptr, 5, static_cast<T>(7)), 0.0f);
    EXPECT_EQ(Reduction::compareHistograms(static_cast<const int*>(nullptr), nullptr, 5, static_cast<T>(-1)), 0.0f);
    const int extremes[2] = {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    // One bin from each pointer: the smallest int against the largest. Their difference is 2^32 -
    // 1, about 4.29e9, which an int subtraction could not hold.
    EXPECT_GT(Reduction::compareHistograms(extremes, extremes + 1, 1, T::manhattan), 4e9f);
    // With a known type and two bins to read, a null histogram is refused.
    EXPECT_THROW(Reduction::compareHistograms(h1.data(), nullptr, 2, T::manhattan), cv::Exception);
}

}  // namespace
}  // namespace quarn::imageProcessing
