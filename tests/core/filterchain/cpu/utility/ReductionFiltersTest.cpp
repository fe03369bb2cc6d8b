// The CPU cumulative sum, row and column sum and histogram filters, against plain loops,
// cv::reduce and cv::calcHist.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/utility/CPUCumulativeSumFilter.h"
#include "core/filterchain/cpu/utility/CPUHistogramFilter.h"
#include "core/filterchain/cpu/utility/CPURowColSumFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::randomMat;
using test::SinkRig;

// Builds an s32c1 frame from a CV_32SC1 matrix. The element type is not checked, and four bytes
// per element are copied. The index matters to filters that treat a repeated frame differently
// from a new one, so give each new frame its own.
CPUBuffer reductionS32Buffer(cv::Mat const& matrix, std::uint64_t frameIndex) {
    CPUBuffer buffer;
    // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(buffer.create(matrix.cols, matrix.rows, PixelType::s32c1, {}));
    // Copied row by row, because the buffer's rows and the matrix's rows may be padded
    // differently.
    for (int y = 0; y < matrix.rows; ++y) std::memcpy(buffer.getData(0, y), matrix.ptr(y), matrix.cols * 4u);
    buffer.updateTimeStamp();
    buffer.setFrameIndex(frameIndex);
    return buffer;
}

TEST(CPUCumulativeSumFilter, RunsAlongTheFirstRowAndWrapsIntegers) {
    SinkRig<CPUCumulativeSumFilter> rig("CumulativeSumFilter");
    // The second row of 100s is there to be ignored: if it were summed, the result would have
    // larger values or a second row. The first row gives 1, 1 + 2 = 3, 3 + 3 = 6 and 6 + 4 = 10.
    cv::Mat const floats = (cv::Mat_<float>(2, 4) << 1, 2, 3, 4, 100, 100, 100, 100);
    CPUBuffer const* out = rig.run(bufferOf(floats, 1));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width, 4);
    ASSERT_EQ(out->height, 1);
    cv::Mat const expected = (cv::Mat_<float>(1, 4) << 1, 3, 6, 10);
    EXPECT_TRUE(test::sameMat(matOf(*out), expected));

    // The running sum starts at 2147483647. Adding 1 wraps it to -2147483648, and adding 5 then
    // gives -2147483643, so the sum goes on from the wrapped value and does not stick at the
    // limit.
    cv::Mat ints = (cv::Mat_<std::int32_t>(1, 3) << std::numeric_limits<std::int32_t>::max(), 1, 5);
    out = rig.run(reductionS32Buffer(ints, 2));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(matOf(*out).at<std::int32_t>(0, 1), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(matOf(*out).at<std::int32_t>(0, 2), std::numeric_limits<std::int32_t>::min() + 5);

    // A refused type shows up twice: run returns null, and the rig's last result keeps the error
    // code.
    EXPECT_EQ(rig.run(bufferOf(cv::Mat(2, 2, CV_16UC1, cv::Scalar(1)), 3)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
}

TEST(CPURowColSumFilter, MatchesCvReduce) {
    cv::Mat const source = randomMat(37, 53, CV_32FC1, 5);
    for (auto mode : {RowColSumMode::column, RowColSumMode::row}) {
        SinkRig<CPURowColSumFilter> rig("RowColSumFilter");
        rig.filter->setRowColSumMode(mode);
        CPUBuffer const* out = rig.run(bufferOf(source, 1));
        ASSERT_NE(out, nullptr);
        cv::Mat expected;
        // Dimension 0 collapses the rows and leaves 53 column sums in one row; dimension 1
        // collapses the columns and leaves 37 row sums in one column.
        cv::reduce(source, expected, mode == RowColSumMode::column ? 0 : 1, cv::REDUCE_SUM, CV_32F);
        // Turns either shape into a single row, the layout the filter delivers for both modes.
        expected = expected.reshape(1, 1);
        ASSERT_EQ(out->width, expected.cols);
        // A tolerance is needed here because cv::reduce may add in another order or precision, and
        // float sums depend on both. The loop below makes the exact comparison.
        EXPECT_LE(cv::norm(matOf(*out), expected, cv::NORM_INF), 0.05);
        // The plain loop in single precision, in order along the line, is the exact answer for
        // every line (rows are summed in groups, and 37 rows leave a group incomplete).
        bool const columns = mode == RowColSumMode::column;
        for (int line = 0; line < expected.cols; ++line) {
            float sum = 0.0f;
            for (int i = 0; i < (columns ? source.rows : source.cols); ++i) {
                sum += columns ? source.at<float>(i, line) : source.at<float>(line, i);
            }
            // Exact equality on floats is intended. Float addition is not associative, so a faster
            // version of the filter must still add the elements of each line one after another
            // from the first; partial sums joined at the end can differ in the last bits.
            EXPECT_EQ(matOf(*out).at<float>(0, line), sum) << line;
        }
    }
}

// calcHist over [0, 65536) with the given bins, as ints.
cv::Mat histogramOracle(cv::Mat const& source, int bins) {
    cv::Mat floats;
    source.convertTo(floats, CV_32F);
    int const channels[] = {0};
    int const sizes[] = {bins};
    // The upper bound is exclusive, so 65536 is what lets the value 65535 be counted. With 4096
    // bins each one is 16 wide: 1000 / 16 = 62.5 falls in bin 62.
    float const range[] = {0.0f, 65536.0f};
    float const* ranges[] = {range};
    cv::Mat hist;
    cv::calcHist(&floats, 1, channels, cv::Mat(), hist, 1, sizes, ranges);
    hist.convertTo(hist, CV_32S);
    // calcHist returns one float row per bin; as a single row of ints it can be compared directly
    // with the filter's output.
    return hist.reshape(1, 1);
}

TEST(CPUHistogramFilter, MatchesCalcHistAndAccumulatesWithSaturation) {
    // 120 × 160 is 19200 pixels, so even after two counted frames no bin can pass 38400, and
    // saturation at 65535 cannot disturb the comparisons.
    cv::Mat const source = randomMat(120, 160, CV_16UC1, 21);
    SinkRig<CPUHistogramFilter> rig("HistogramFilter");
    CPUBuffer const first = bufferOf(source, 1);
    CPUBuffer const* out = rig.run(first);
    ASSERT_NE(out, nullptr);
    cv::Mat const oracle = histogramOracle(source, 4096);
    EXPECT_TRUE(test::sameMat(matOf(*out), oracle));
    // The same frame adds nothing; a new frame adds its counts again.
    out = rig.run(first);
    out = rig.run(bufferOf(source, 2));
    ASSERT_NE(out, nullptr);
    // Three runs but twice the counts: the repeat of frame 1 was skipped and frame 2 was added.
    EXPECT_TRUE(test::sameMat(matOf(*out), oracle * 2));

    // The fast path (u16, 4096 bins of 16) equals the general path (the same values as floats).
    SinkRig<CPUHistogramFilter> general("HistogramFilter");
    cv::Mat floats;
    source.convertTo(floats, CV_32F);
    CPUBuffer const* viaFloats = general.run(bufferOf(floats, 1));
    ASSERT_NE(viaFloats, nullptr);
    EXPECT_TRUE(test::sameMat(matOf(*viaFloats), oracle));

    // Other bin counts: a value lands in bin value / width, and one whose bin lies past the
    // last (65535 with 7 bins of 9362) is not counted.
    for (int bins : {7, 1000, 65535}) {
        SCOPED_TRACE(bins);
        SinkRig<CPUHistogramFilter> other("HistogramFilter");
        other.filter->setNumBins(bins);
        // Read after setNumBins, since the width follows from the bin count. The oracle below
        // divides by the filter's own width, so it tests the placing of values, not the choice of
        // width.
        int const width = other.filter->getBinWidth();
        cv::Mat edges = source.clone();
        // Plants the top value so that the past-the-end case surely occurs: 7 × 9362 = 65534, so
        // 65535 falls in bin 7, while the last of 7 bins is bin 6.
        edges.at<std::uint16_t>(0, 0) = 65535;
        cv::Mat expected = cv::Mat::zeros(1, bins, CV_32S);
        for (auto it = edges.begin<std::uint16_t>(); it != edges.end<std::uint16_t>(); ++it) {
            int const bin = *it / width;
            // The check states the rule and also keeps the oracle from writing outside its own
            // row.
            if (bin < bins) ++expected.at<std::int32_t>(0, bin);
        }
        out = other.run(bufferOf(edges, 1));
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(test::sameMat(matOf(*out), expected));
    }

    // Saturation at 65535: 300 × 300 pixels of 1000 land in bin 62.
    SinkRig<CPUHistogramFilter> flat("HistogramFilter");
    // 90000 equal pixels exceed the limit by 24465. The count of non-zero bins below shows that
    // the excess is dropped and does not spill into a neighbouring bin.
    out = flat.run(bufferOf(cv::Mat(300, 300, CV_16UC1, cv::Scalar(1000)), 1));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(matOf(*out).at<std::int32_t>(0, 62), 65535);
    EXPECT_EQ(cv::countNonZero(matOf(*out)), 1);
}

TEST(CPUHistogramFilter, ClipRegionResetAndFloats) {
    struct Case {
        char const* name;
        cv::Mat frame;
        // A plain function pointer is enough because the lambdas below capture nothing. It runs
        // before the first frame.
        void (*setup)(CPUHistogramFilter&);
        // The counts listed here must add up to the whole histogram, so a new case has to name
        // each bin that receives pixels. An entry with count 0 pins a bin that must stay empty.
        std::vector<std::pair<int, int>> bins;  // (bin, count)
    };
    std::vector<Case> const cases = {
        {"clip", (cv::Mat_<std::uint16_t>(1, 4) << 99, 100, 200, 201),
         [](CPUHistogramFilter& f) {
             // Both limits are inclusive: 100 and 200 are counted, 99 and 201 are not. With 65535
             // bins each is one value wide, so the bin number equals the pixel value.
             f.setUseClipLimit(true);
             f.setLowClipLimit(100);
             f.setHighClipLimit(200);
             f.setNumBins(65535);
         },
         {{99, 0}, {100, 1}, {200, 1}, {201, 0}}},
        {"floats", (cv::Mat_<float>(1, 4) << 15.9f, -0.5f, std::nanf(""), 65536.0f), [](CPUHistogramFilter&) {},
         {{0, 1}, {4095, 0}}},
        // Any other bin width divides, truncating toward zero: 0 for width 0, and every value
        // whose quotient is 0 (below the width's size) lands in bin 0.
        {"bin width 0", (cv::Mat_<std::uint16_t>(1, 3) << 5, 1000, 65535),
         [](CPUHistogramFilter& f) { f.setBinWidth(0); }, {{0, 3}}},
        {"negative bin width", (cv::Mat_<std::uint16_t>(1, 4) << 50, 99, 100, 500),
         [](CPUHistogramFilter& f) { f.setBinWidth(-100); }, {{0, 2}}},
        {"floats below zero, bin width 20", (cv::Mat_<float>(1, 3) << -0.5f, -19.5f, 39.9f),
         [](CPUHistogramFilter& f) { f.setBinWidth(20); }, {{0, 1}, {1, 1}}},
        {"a float of 65536, bin width 32", (cv::Mat_<float>(1, 1) << 65536.0f),
         [](CPUHistogramFilter& f) { f.setBinWidth(32); }, {{2048, 1}}},
        {"region columns 10 to 29", cv::Mat(4, 640, CV_16UC1, cv::Scalar(16 * 5)),
         [](CPUHistogramFilter& f) {
             // 20 columns of 4 rows give 80 pixels, and the value 80 falls in bin 80 / 16 = 5.
             f.setRoiX(10);
             f.setRoiWidth(20);
         },
         {{5, 80}}},
        {"negative region width", cv::Mat(4, 64, CV_16UC1, cv::Scalar(0)),
         [](CPUHistogramFilter& f) { f.setRoiWidth(-3); }, {{0, 0}}},
        {"region beyond 32 bits", cv::Mat(4, 64, CV_16UC1, cv::Scalar(0)),
         [](CPUHistogramFilter& f) {
             // 60 plus the largest int does not fit in 32 bits. The region must still end at the
             // image's right edge, leaving columns 60 to 63 in 4 rows, which is 16 pixels.
             f.setRoiX(60);
             f.setRoiWidth(std::numeric_limits<int>::max());
         },
         {{0, 16}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SinkRig<CPUHistogramFilter> rig("HistogramFilter");
        c.setup(*rig.filter);
        CPUBuffer const* out = rig.run(bufferOf(c.frame, 1));
        ASSERT_NE(out, nullptr);
        for (auto const& [bin, count] : c.bins) EXPECT_EQ(matOf(*out).at<std::int32_t>(0, bin), count) << bin;
        // Compares the sum over all bins with the listed total, which catches pixels counted in a
        // bin the case does not name.
        EXPECT_EQ(cv::sum(matOf(*out))[0], [&] {
            double total = 0;
            for (auto const& entry : c.bins) total += entry.second;
            return total;
        }());
    }

    // reset() between two runs: the second holds its own counts only.
    SinkRig<CPUHistogramFilter> rig("HistogramFilter");
    ASSERT_NE(rig.run(bufferOf(cv::Mat(2, 2, CV_16UC1, cv::Scalar(0)), 1)), nullptr);
    // Without this the second frame would be added to the first, and bin 0 would still hold 4.
    rig.filter->reset();
    CPUBuffer const* out = rig.run(bufferOf(cv::Mat(2, 2, CV_16UC1, cv::Scalar(32)), 2));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(matOf(*out).at<std::int32_t>(0, 0), 0);
    EXPECT_EQ(matOf(*out).at<std::int32_t>(0, 2), 4);
}

}  // namespace
}  // namespace quarn::filterChain
