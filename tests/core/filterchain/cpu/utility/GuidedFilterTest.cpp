// The CPU guided filter: its three paths against a double-precision oracle (OpenCV's normalized
// box filter, or the block-mirrored columns of the tiled passes), the path plan, the tiled
// passes alone, the coefficient and low-pass members, the refusals and the frame bookkeeping.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/utility/CPUGuidedFilter.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {

// The private members that the update calls, reached by the test.
struct GuidedFilterTestAccess {
    // The members take the images they work on and nothing else: the working size follows from
    // the input and "downscaleFactor".
    static_assert(std::is_same_v<decltype(&CPUGuidedFilter::createInputBuffer),
                                 void (CPUGuidedFilter::*)(CPUBuffer const&, CPUBuffer&) const>);
    static_assert(std::is_same_v<decltype(&CPUGuidedFilter::createInputBuffer32fC2),
                                 void (CPUGuidedFilter::*)(CPUBuffer const&, CPUBuffer&) const>);
    // Not const, unlike the two above. The pointer it returns is either the argument itself or a
    // buffer that the caller does not own.
    static_assert(std::is_same_v<decltype(&CPUGuidedFilter::upsample),
                                 CPUBuffer const* (CPUGuidedFilter::*)(CPUBuffer const&)>);
    // This struct stands outside the unnamed namespace so that the class can name it as a friend;
    // a type inside would be a different one, private to this file.
    static void createInputBuffer(CPUGuidedFilter const& filter, CPUBuffer const& input, CPUBuffer& working) {
        filter.createInputBuffer(input, working);
    }
    static CPUBuffer const* upsample(CPUGuidedFilter& filter, CPUBuffer const& coefficients) {
        return filter.upsample(coefficients);
    }
    static void boxFilterRow(CPUBuffer const& pairs, CPUBuffer& rowMeans) {
        CPUGuidedFilter::boxFilterRow(pairs, rowMeans);
    }
};

namespace {

using GuidedPath = CPUGuidedFilter::Plan::Path;

// A column read by tap d of column x in the tiled passes: four-column blocks mirrored by their
// start at both ends, single pixels reflected otherwise.
int guidedTestTiledColumn(int x, int d, int width) {
    // A block of four columns moves as a whole, so even a column that has a real neighbour reads
    // the mirrored one: x 3 with d -1 reads column 4, not 2. At the right end of 160 columns, x
    // 156 with d 1 reads 153, not 157.
    if (x < 4 && d < 0) return x - d;
    if (x >= width - 4 && d > 0) return x - 2 - d;
    int const c = x + d;
    return c < 0 ? -c : c >= width ? 2 * width - 2 - c : c;
}

// Reflection that does not repeat the edge pixel: -1 gives 1, and for size 160 index 160 gives
// 158. It folds once only, so c may lie at most size - 1 beyond either edge.
int guidedTestReflect(int c, int size) { return c < 0 ? -c : c >= size ? 2 * size - 2 - c : c; }

// The k × k window mean of a CV_64FC1 image; columns by the tiled rule or by exact reflection.
cv::Mat guidedTestMean(cv::Mat const& image, int k, bool tiledColumns) {
    if (!tiledColumns) {
        cv::Mat mean;
        // BORDER_REFLECT_101 is the same rule as guidedTestReflect, so the two branches differ
        // only in the columns near the left and right ends.
        cv::boxFilter(image, mean, CV_64F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
        return mean;
    }
    // The window is centred and covers 2r + 1 taps, which equals k only for an odd k.
    int const r = k / 2;
    cv::Mat rows(image.size(), CV_64F);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            double s = 0.0;
            for (int d = -r; d <= r; ++d) s += image.at<double>(y, guidedTestTiledColumn(x, d, image.cols));
            // The window mean is split into a row pass and a column pass; dividing by k in each
            // gives the division by k² in total.
            rows.at<double>(y, x) = s / k;
        }
    }
    cv::Mat mean(image.size(), CV_64F);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            double s = 0.0;
            // Rows are always reflected exactly; the block rule concerns columns only.
            for (int d = -r; d <= r; ++d) s += rows.at<double>(guidedTestReflect(y + d, image.rows), x);
            mean.at<double>(y, x) = s / k;
        }
    }
    return mean;
}

// The smoothed coefficients (mean a, mean b) of the guided filter, in double precision.
std::pair<cv::Mat, cv::Mat> guidedTestCoefficients(cv::Mat const& image, double epsilon, int k, bool tiled) {
    cv::Mat const m = guidedTestMean(image, k, tiled);
    cv::Mat const s = guidedTestMean(image.mul(image), k, tiled);
    // Variance as the mean of squares less the squared mean. With m 2, s 8 and epsilon 4 it is 4,
    // so a = 4 / 8 = 0.5 and b = 2 · 0.5 = 1. Flat areas have a near 0 and give their mean, strong
    // edges have a near 1 and keep the pixel.
    cv::Mat const v = s - m.mul(m);
    cv::Mat a;
    cv::divide(v, v + epsilon, a);
    cv::Mat const b = m.mul(1.0 - a);
    // The second smoothing averages the coefficients of all windows that cover a pixel, so a
    // result depends on pixels up to 2 · (k / 2) away, 6 for a window of 7.
    return {guidedTestMean(a, k, tiled), guidedTestMean(b, k, tiled)};
}

cv::Mat guidedTestLowPass(cv::Mat const& image, std::pair<cv::Mat, cv::Mat> const& ab) {
    // The image is the full-size input on every path; only the coefficients may come from a
    // thinned one.
    return ab.first.mul(image) + ab.second;
}

// The largest difference between a float image and a double one, over columns [from, to).
double guidedTestDiff(cv::Mat const& actual, cv::Mat const& expected, int from, int to) {
    cv::Mat a;
    // Converted first so that the subtraction is done in double and adds no rounding of its own to
    // the compared error.
    actual.convertTo(a, CV_64F);
    cv::Rect const columns(from, 0, to - from, a.rows);
    return cv::norm(a(columns), expected(columns), cv::NORM_INF);
}

// A guided filter from the factory with both outputs recorded in place.
struct GuidedRig {
    GuidedRig() : filter(test::makeCpuFilter<CPUGuidedFilter>("GuidedFilter")) {
        // The default member initialisers of both sinks run before this body, although they are
        // declared after the filter. Inline recording keeps the pointers to the delivered objects,
        // which the two accessors below read.
        for (auto* sink : {high.get(), low.get()}) sink->setInline(true);
        // The factory may return null; the pins then stay unconnected and the test stops at its
        // own check of rig.filter.
        if (!filter) return;
        EXPECT_TRUE(filter->getHpOutputPin()->connect(*high->input));
        EXPECT_TRUE(filter->getLpOutputPin()->connect(*low->input));
    }
    FilterResult run(Object const& object) { return filter->getInputPin()->receive(object); }
    // The latest delivery, or null when nothing has arrived or the object is not a CPUBuffer. The
    // pointer refers to the delivered buffer itself, so a later frame can change what it shows;
    // tests that compare across frames clone first.
    CPUBuffer const* highPass() const {
        return high->receivedInline.empty() ? nullptr : dynamic_cast<CPUBuffer const*>(high->receivedInline.back());
    }
    CPUBuffer const* lowPass() const {
        return low->receivedInline.empty() ? nullptr : dynamic_cast<CPUBuffer const*>(low->receivedInline.back());
    }

    std::unique_ptr<CPUGuidedFilter, FilterRelease> filter;
    std::unique_ptr<test::RecordingFilter> high = std::make_unique<test::RecordingFilter>("high");
    std::unique_ptr<test::RecordingFilter> low = std::make_unique<test::RecordingFilter>("low");
};

cv::Mat guidedTestImage(int rows, int cols, int type, std::uint64_t seed) {
    cv::Mat m = test::randomMat(rows, cols, type, seed);
    // Float holds integers exactly up to 2^24, about 16.8 million. The square of 65535 is about
    // 4.3 billion, while after the division squares stay near one million. Other depths are
    // returned unscaled.
    if (CV_MAT_DEPTH(type) == CV_16U) m /= 64;  // 0 … 1023: squares stay exact in float
    return m;
}

TEST(CPUGuidedFilterPlan, ChoosesPathTileAndWindowFromSizeAndFactor) {
    struct Case {
        int width, height, kernelSize;
        float factor;
        GuidedPath path;
        int tileWidth, tileHeight, window;
    };
    // The tile must divide the working size: width 160 is preferred to 120, height 32 to 24. 480 x
    // 360 takes 160 x 24, since 360 / 32 is not whole; 360 x 288 takes 120 x 32. 120 x 90 fits in
    // width but not in height and goes the general way. An even window grows to the next odd one,
    // and anything below 3 becomes 3. With a factor the window is scaled as well: 7 / 2 gives 3, 7
    // / 0.5 = 14 gives 15.
    Case const cases[] = {
        {640, 480, 7, 1.0f, GuidedPath::tiled, 160, 32, 7},
        {320, 240, 7, 1.0f, GuidedPath::tiled, 160, 24, 7},
        {160, 120, 7, 1.0f, GuidedPath::tiled, 160, 24, 7},
        {480, 360, 7, 1.0f, GuidedPath::tiled, 160, 24, 7},
        {360, 288, 7, 1.0f, GuidedPath::tiled, 120, 32, 7},
        {120, 90, 7, 1.0f, GuidedPath::general, 0, 0, 7},
        {100, 100, 7, 1.0f, GuidedPath::general, 0, 0, 7},
        {1280, 960, 7, 2.0f, GuidedPath::reducedTiled, 160, 32, 3},
        {1280, 1024, 7, 2.0f, GuidedPath::reducedTiled, 160, 32, 3},
        {640, 480, 3, 1.0f, GuidedPath::tiled, 160, 32, 3},
        {640, 480, 5, 1.0f, GuidedPath::tiled, 160, 32, 5},
        {640, 480, 4, 1.0f, GuidedPath::tiled, 160, 32, 5},
        {640, 480, 6, 1.0f, GuidedPath::tiled, 160, 32, 7},
        {640, 480, 2, 1.0f, GuidedPath::tiled, 160, 32, 3},
        {640, 480, 0, 1.0f, GuidedPath::tiled, 160, 32, 3},
        {640, 480, -5, 1.0f, GuidedPath::tiled, 160, 32, 3},
        {640, 480, 8, 1.0f, GuidedPath::tiled, 160, 32, 9},
        // A factor below 1 enlarges the working image and the window with it.
        {80, 24, 7, 0.5f, GuidedPath::reducedTiled, 160, 24, 15},
        {45, 10, 7, 0.5f, GuidedPath::general, 0, 0, 15},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " k " << c.kernelSize << " df "
                                          << c.factor);
        auto const plan = CPUGuidedFilter::plan(c.width, c.height, c.kernelSize, c.factor);
        EXPECT_EQ(plan.path, c.path);
        EXPECT_EQ(plan.tileWidth, c.tileWidth);
        EXPECT_EQ(plan.tileHeight, c.tileHeight);
        // The window is compared only for the tiled plans; the values in the general rows of the
        // table are not checked.
        if (c.path != GuidedPath::general) {
            EXPECT_EQ(plan.window, c.window);
        }
    }
    // The working size is the input size divided by the factor, 1280 / 2 = 640, and the tile rule
    // applies to that size and not to the input's.
    EXPECT_EQ(CPUGuidedFilter::plan(1280, 960, 7, 2.0f).workWidth, 640);
    EXPECT_EQ(CPUGuidedFilter::plan(1280, 1024, 7, 2.0f).workHeight, 512);
    EXPECT_EQ(CPUGuidedFilter::plan(80, 24, 7, 0.5f).workWidth, 160);
    EXPECT_EQ(CPUGuidedFilter::plan(80, 24, 7, 0.5f).workHeight, 48);
}

TEST(CPUGuidedFilter, EveryPathMatchesTheOracle) {
    struct Case {
        char const* name;
        // Rows come first here, while plan() takes the width first; the call below swaps them.
        int rows, cols, type;
        float factor;
        int kernelSize;
    };
    // The names state the path each size has to reach. For example 72 x 360 at factor 3 works on
    // 24 x 120, one 120 x 24 tile, with a window of 7 / 3 raised to 3; 10 x 45 at 0.5 works on 20
    // x 90, which no tile width divides.
    Case const cases[] = {
        {"general, float", 61, 103, CV_32FC1, 1.0f, 7},
        {"general, u16, kernelSize ignored", 50, 90, CV_16UC1, 1.0f, 3},
        {"tiled 160 x 24, k 7", 48, 160, CV_32FC1, 1.0f, 7},
        {"tiled 120 x 32, k 5, u16", 64, 240, CV_16UC1, 1.0f, 5},
        {"tiled 160 x 32, k 3", 32, 320, CV_32FC1, 1.0f, 3},
        {"reduced, df 2", 48, 320, CV_32FC1, 2.0f, 7},
        {"reduced, df 3, u16", 72, 360, CV_16UC1, 3.0f, 7},
        {"reduced, df 0.5 (enlarged working image)", 24, 80, CV_32FC1, 0.5f, 7},
        {"general, df 0.5, u16", 10, 45, CV_16UC1, 0.5f, 7},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GuidedRig rig;
        ASSERT_TRUE(rig.filter);
        rig.filter->setKernelSize(c.kernelSize);
        rig.filter->setDownscaleFactor(c.factor);
        cv::Mat const pixels = guidedTestImage(c.rows, c.cols, c.type, 11);
        CPUBuffer input = test::bufferOf(pixels, 5);
        ASSERT_TRUE(isSuccess(rig.run(input)));
        ASSERT_NE(rig.highPass(), nullptr);
        ASSERT_NE(rig.lowPass(), nullptr);
        cv::Mat const lowPass = test::matOf(*rig.lowPass());
        cv::Mat const highPass = test::matOf(*rig.highPass());
        ASSERT_EQ(lowPass.size(), pixels.size());
        // Both outputs must carry the input's frame index, here 5, so that later filters can match
        // them.
        EXPECT_EQ(rig.lowPass()->getFrameIndex(), 5u);
        EXPECT_EQ(rig.highPass()->getFrameIndex(), 5u);

        cv::Mat image;
        pixels.convertTo(image, CV_64F);
        // Read from the filter, so the oracle follows its default instead of repeating the number.
        double const epsilon = rig.filter->getSmoothingFactor();
        auto const plan = CPUGuidedFilter::plan(c.cols, c.rows, c.kernelSize, c.factor);
        cv::Mat expected;
        if (plan.path == GuidedPath::general && c.factor == 1.0f) {
            // The general path always runs a window of 7: the second case sets a kernel size of 3
            // and is still held against 7.
            expected = guidedTestLowPass(image, guidedTestCoefficients(image, epsilon, 7, false));
            EXPECT_LT(guidedTestDiff(lowPass, expected, 0, c.cols), 2e-3);
        } else if (plan.path == GuidedPath::tiled) {
            expected = guidedTestLowPass(image, guidedTestCoefficients(image, epsilon, plan.window, false));
            // Both window passes stay clear of the block-mirrored columns here.
            int const clear = 4 + plan.window / 2;
            // For a window of 7 this leaves out 7 columns at each side: the smoothed value at
            // column 7 reads coefficients from column 4 on, and column 4 is the first whose own
            // window is free of the block rule. The exact oracle therefore applies between these
            // limits only.
            EXPECT_LT(guidedTestDiff(lowPass, expected, clear, c.cols - clear), 2e-3) << "inner columns";
            // The second comparison covers the full width, now with the block rule in the oracle,
            // so the border columns are checked too.
            expected = guidedTestLowPass(image, guidedTestCoefficients(image, epsilon, plan.window, true));
            EXPECT_LT(guidedTestDiff(lowPass, expected, 0, c.cols), 2e-3) << "block-mirrored borders";
        } else {
            // Sampled at the working size by the nearest rule (index round(df·i − shift), shift
            // (1 − df) / 2, plus df / 2 for an even factor above 1), then the smoothed
            // coefficients brought back linearly to the input's size.
            double const df = c.factor;
            // For df 2 the shift is -0.5 + 1 = 0.5, so indices 0, 1, 2 read round(-0.5),
            // round(1.5), round(3.5): -1 clamped to 0, then 2 and 4. For df 3 it is -1, which
            // picks 1, 4, 7, the middle of each three. For df 0.5 it is 0.25, and each source
            // pixel is read twice: 0, 0, 1, 1.
            double const shift = (1.0 - df) / 2.0 + (df > 1.0 && static_cast<int>(df) % 2 == 0 ? df / 2.0 : 0.0);
            auto const index = [&](int i, int size) {
                // The clamp is needed at both ends; std::round takes -0.5 away from zero to -1.
                return std::clamp(static_cast<int>(std::round(df * i - shift)), 0, size - 1);
            };
            cv::Mat thinned(plan.workHeight, plan.workWidth, CV_64F);
            for (int y = 0; y < thinned.rows; ++y) {
                for (int x = 0; x < thinned.cols; ++x) {
                    thinned.at<double>(y, x) = image.at<double>(index(y, c.rows), index(x, c.cols));
                }
            }
            bool const tiled = plan.path == GuidedPath::reducedTiled;
            // The tiled passes have their own versions for 3 and 5 and run 7 for everything else,
            // so the planned window of 15 at factor 0.5 is computed with 7. The general path has 7
            // only.
            int const window = tiled && (plan.window == 3 || plan.window == 5) ? plan.window : 7;
            auto const ab = guidedTestCoefficients(thinned, epsilon, window, tiled);
            cv::Mat coefficients;
            cv::merge(std::vector<cv::Mat>{ab.first, ab.second}, coefficients);
            // Enlarged as float pairs, the type the filter's coefficients have, and widened to
            // double only afterwards.
            coefficients.convertTo(coefficients, CV_32FC2);
            cv::Mat enlarged;
            // The target is the input's size, not the working size times the factor; the two
            // differ when the division leaves a remainder.
            cv::resize(coefficients, enlarged, pixels.size(), 0, 0, cv::INTER_LINEAR);
            std::vector<cv::Mat> channels;
            enlarged.convertTo(enlarged, CV_64FC2);
            cv::split(enlarged, channels);
            expected = guidedTestLowPass(image, {channels[0], channels[1]});
            // The tolerance is wider than on the unreduced paths, because the enlargement adds
            // float interpolation to the error.
            EXPECT_LT(guidedTestDiff(lowPass, expected, 0, c.cols), 5e-3);
        }
        cv::Mat sum;
        // The sum is formed in double, so it can be compared with the input whether that was float
        // or 16-bit.
        cv::add(lowPass, highPass, sum, cv::noArray(), CV_64F);
        EXPECT_LT(cv::norm(sum, image, cv::NORM_INF), 1e-3) << "LP + HP = I";
    }
}

TEST(CPUGuidedFilter, ConstantAndZeroImagesOnEveryPath) {
    struct Case {
        char const* name;
        int rows, cols;
        float factor;
    };
    // 49 x 321 at factor 2 thins to 24 x 160, and doubling that gives only 48 x 320, so the last
    // row and column show whether the enlargement aims at the input's size. 51 x 331 does the same
    // on the general path.
    Case const cases[] = {
        {"general", 20, 30, 1.0f},
        {"tiled", 24, 160, 1.0f},
        {"reduced", 48, 320, 2.0f},
        {"reduced, enlarged to an odd size", 49, 321, 2.0f},
        {"general thinned, enlarged to an odd size", 51, 331, 2.0f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GuidedRig rig;
        ASSERT_TRUE(rig.filter);
        rig.filter->setDownscaleFactor(c.factor);
        // A constant image has variance 0, so a is 0 and b the constant: the low pass must return
        // 321.5 and the high pass 0, borders included.
        CPUBuffer flat = test::bufferOf(cv::Mat(c.rows, c.cols, CV_32FC1, cv::Scalar(321.5)), 1);
        ASSERT_TRUE(isSuccess(rig.run(flat)));
        ASSERT_NE(rig.lowPass(), nullptr);
        EXPECT_EQ(rig.lowPass()->width, c.cols);
        EXPECT_EQ(rig.lowPass()->height, c.rows);
        EXPECT_LT(cv::norm(test::matOf(*rig.lowPass()), cv::Mat(c.rows, c.cols, CV_32FC1, cv::Scalar(321.5)),
                           cv::NORM_INF),
                  1e-3);
        EXPECT_LT(cv::norm(test::matOf(*rig.highPass()), cv::NORM_INF), 1e-3);

        rig.filter->setSmoothingFactor(0.0f);
        // Frame index 2 together with the new smoothing factor makes this a fresh computation and
        // not a second delivery of the flat frame.
        CPUBuffer zero = test::bufferOf(cv::Mat::zeros(c.rows, c.cols, CV_32FC1), 2);
        ASSERT_TRUE(isSuccess(rig.run(zero)));
        // Variance 0 over 0 + 0 is not a number, and it is passed on to the output instead of
        // being replaced. One pixel in the middle is enough to show it.
        EXPECT_TRUE(std::isnan(test::matOf(*rig.lowPass()).at<float>(c.rows / 2, c.cols / 2)))
            << "0 / 0 with a smoothing factor of 0";
    }
}

TEST(CPUGuidedFilter, RefusesBadInputsAndFactorsAndDeliversNothing) {
    struct Case {
        char const* name;
        cv::Mat pixels;
        float factor;
        errc code;
    };
    // A working image needs at least 7 columns and 4 rows. 12 x 40 is large enough itself, but
    // factor 4 leaves 3 rows. A factor of 200 leaves less than one pixel of 160, and 1e-30 asks
    // for about 1.6e32 columns, more than an int can hold; both are reported as a bad parameter,
    // not as a bad input.
    Case const cases[] = {
        {"u8c1", cv::Mat(24, 160, CV_8UC1, cv::Scalar(3)), 1.0f, errc::invalidInput},
        {"f32c2", cv::Mat(24, 160, CV_32FC2, cv::Scalar(3, 4)), 1.0f, errc::invalidInput},
        {"6 columns", cv::Mat(10, 6, CV_32FC1, cv::Scalar(1)), 1.0f, errc::invalidInput},
        {"3 rows", cv::Mat(3, 20, CV_32FC1, cv::Scalar(1)), 1.0f, errc::invalidInput},
        {"thinned below 7 x 4", cv::Mat(12, 40, CV_32FC1, cv::Scalar(1)), 4.0f, errc::invalidInput},
        {"factor 0", cv::Mat(24, 160, CV_32FC1, cv::Scalar(1)), 0.0f, errc::invalidParameter},
        {"negative factor", cv::Mat(24, 160, CV_32FC1, cv::Scalar(1)), -2.0f, errc::invalidParameter},
        {"NaN factor", cv::Mat(24, 160, CV_32FC1, cv::Scalar(1)), std::numeric_limits<float>::quiet_NaN(),
         errc::invalidParameter},
        {"infinite factor", cv::Mat(24, 160, CV_32FC1, cv::Scalar(1)), std::numeric_limits<float>::infinity(),
         errc::invalidParameter},
        {"factor beyond the size", cv::Mat(24, 160, CV_32FC1, cv::Scalar(1)), 200.0f, errc::invalidParameter},
        {"tiny factor", cv::Mat(24, 160, CV_32FC1, cv::Scalar(1)), 1e-30f, errc::invalidParameter},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GuidedRig rig;
        ASSERT_TRUE(rig.filter);
        rig.filter->setDownscaleFactor(c.factor);
        CPUBuffer input = test::bufferOf(c.pixels, 1);
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = rig.run(input); });
        EXPECT_EQ(result.code, make_error_code(c.code));
        // The result names the filter that refused, so a caller further up a chain can tell where
        // the frame stopped.
        EXPECT_EQ(result.filter, rig.filter.get());
        EXPECT_FALSE(lines.empty());
        EXPECT_TRUE(rig.high->receivedInline.empty());
        EXPECT_TRUE(rig.low->receivedInline.empty());
    }
    // An empty buffer has no matrix to put in the table. The same rig then takes the smallest
    // valid frame, so a refusal must not block the frames that follow.
    GuidedRig rig;
    CPUBuffer empty;
    EXPECT_EQ(rig.run(empty).code, make_error_code(errc::invalidInput));
    CPUBuffer smallest = test::bufferOf(cv::Mat(4, 7, CV_32FC1, cv::Scalar(2)), 1);
    EXPECT_TRUE(isSuccess(rig.run(smallest))) << "7 x 4 is the smallest general input";
}

TEST(CPUGuidedFilter, InactivePassesTheObjectToBothOutputsInOrder) {
    GuidedRig rig;
    ASSERT_TRUE(rig.filter);
    std::vector<char const*> order;
    // The callbacks write into one shared list, which records the order between the two sinks;
    // their own lists could not show it.
    rig.high->onUpdate = [&] { order.push_back("HP"); };
    rig.low->onUpdate = [&] { order.push_back("LP"); };
    rig.filter->setActive(false);
    CPUBuffer input = test::bufferOf(cv::Mat(24, 160, CV_16UC1, cv::Scalar(7)), 1);
    ASSERT_TRUE(isSuccess(rig.run(input)));
    ASSERT_EQ(rig.high->received.size(), 1u);
    ASSERT_EQ(rig.low->received.size(), 1u);
    // Addresses are compared: an inactive filter hands on the very object it was given, without a
    // copy.
    EXPECT_EQ(rig.high->received[0], &input);
    EXPECT_EQ(rig.low->received[0], &input);
    ASSERT_EQ(order.size(), 2u);
    // Two entries, with one delivery at each sink, so checking the first settles the second.
    EXPECT_STREQ(order[0], "HP");
}

TEST(CPUGuidedFilter, ComputesAFrameOnceUntilAParameterChanges) {
    GuidedRig rig;
    ASSERT_TRUE(rig.filter);
    cv::Mat pixels = guidedTestImage(24, 160, CV_32FC1, 3);
    CPUBuffer input = test::bufferOf(pixels, 9);
    ASSERT_TRUE(isSuccess(rig.run(input)));
    // The address is kept to show below that the filter delivers the same buffer object each time.
    CPUBuffer const* lowPass = rig.lowPass();
    ASSERT_NE(lowPass, nullptr);
    // A clone, because matOf gives access to the buffer's own memory, which the last run of this
    // test overwrites.
    cv::Mat const first = test::matOf(*lowPass).clone();
    FrameId const firstId = lowPass->getFrameId();

    // The same frame with other pixels: delivered again, not computed.
    cv::Mat(24, 160, CV_32FC1, cv::Scalar(0)).copyTo(test::matOf(input));
    // The pixels changed but the frame did not get a new identity, so the filter may treat it as
    // known. Code that edits a buffer in place has to mark it as a new frame to have it computed.
    ASSERT_TRUE(isSuccess(rig.run(input)));
    EXPECT_EQ(rig.lowPass(), lowPass) << "the same buffer object";
    EXPECT_EQ(rig.low->receivedInline.size(), 2u);
    EXPECT_TRUE(test::sameMat(test::matOf(*lowPass), first));
    EXPECT_EQ(lowPass->getFrameId(), firstId);

    rig.filter->setSmoothingFactor(10.0f);
    ASSERT_TRUE(isSuccess(rig.run(input)));
    // On zeroed pixels with a factor of 10, a = 0 / 10 = 0 and b = 0, so the low pass is zero; the
    // old result would not be.
    EXPECT_LT(cv::norm(test::matOf(*lowPass), cv::NORM_INF), 1e-6) << "computed again from the zeroed pixels";
    EXPECT_EQ(lowPass->getFrameIndex(), 9u);
    // The index still follows the input and stays 9, while the frame id changes with every
    // computation. The id, not the index, tells a receiver that the pixels are new.
    EXPECT_NE(lowPass->getFrameId(), firstId);
}

TEST(CPUGuidedFilter, ARefusedFrameLeavesTheLastOutputsToBeDeliveredAgain) {
    GuidedRig rig;
    ASSERT_TRUE(rig.filter);
    cv::Mat const pixels = guidedTestImage(50, 90, CV_32FC1, 4);
    CPUBuffer input = test::bufferOf(pixels, 3);
    ASSERT_TRUE(isSuccess(rig.run(input)));
    ASSERT_NE(rig.lowPass(), nullptr);
    // Both outputs are cloned before the refused frame, so the comparison does not depend on
    // buffers the filter may write again.
    cv::Mat const high = test::matOf(*rig.highPass()).clone();
    cv::Mat const low = test::matOf(*rig.lowPass()).clone();

    // Too small for the 7 × 4 windows: refused, and nothing of it may reach the outputs.
    CPUBuffer tooSmall = test::bufferOf(guidedTestImage(3, 20, CV_32FC1, 5), 4);
    // The size check has to come before any write to the outputs or to the record of the last
    // computed frame; otherwise the next run would deliver damaged or missing results.
    test::linesLoggedBy([&] { EXPECT_EQ(rig.run(tooSmall).code, make_error_code(errc::invalidInput)); });

    // The last computed frame again: its outputs are delivered as they were computed.
    ASSERT_TRUE(isSuccess(rig.run(input)));
    // Two deliveries after three runs: the refused frame sent nothing.
    ASSERT_EQ(rig.low->receivedInline.size(), 2u);
    ASSERT_EQ(test::matOf(*rig.highPass()).size(), pixels.size());
    ASSERT_EQ(test::matOf(*rig.lowPass()).size(), pixels.size());
    EXPECT_TRUE(test::sameMat(test::matOf(*rig.highPass()), high));
    EXPECT_TRUE(test::sameMat(test::matOf(*rig.lowPass()), low));
}

// The general path's row means: the first and last three columns reflected one by one, the
// others a running sum (columns 0 … 6 for column 3, then the leaving pixel subtracted and the
// entering one added), each times the float 1/7. Squares of 16-bit values are far beyond the
// float's exact integers, so the two sums part in their last bits.
TEST(CPUGuidedFilter, RowMeansKeepARunningSumAlongTheRow) {
    int const width = 40;
    // The full 16-bit range on purpose, not the reduced one of guidedTestImage: rounding must
    // occur, or a running sum and a fresh sum would agree and the test could not tell them apart.
    cv::Mat values = test::randomMat(2, width, CV_16UC1, 31);
    cv::Mat pairs(2, width, CV_32FC2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < width; ++x) {
            auto const v = static_cast<float>(values.at<std::uint16_t>(y, x));
            pairs.at<cv::Vec2f>(y, x) = cv::Vec2f(v, v * v);
        }
    }
    CPUBuffer rowMeans;
    GuidedFilterTestAccess::boxFilterRow(test::bufferOf(pairs), rowMeans);
    ASSERT_EQ(rowMeans.width, width);
    // The result has three extra rows above and three below for the column pass that follows, so
    // input row y stands in row y + 3.
    ASSERT_EQ(rowMeans.height, 2 + 6);
    float const c = 1.0f / 7.0f;
    for (int y = 0; y < 2; ++y) {
        for (int channel = 0; channel < 2; ++channel) {
            auto const at = [&](int x) { return pairs.at<cv::Vec2f>(y, guidedTestReflect(x, width))[channel]; };
            std::vector<float> expected(width);
            // These six columns have windows that cross an end of the row. Each is summed afresh
            // from left to right, with column -1 read from 1 and column 40 from 38.
            for (int x : {0, 1, 2, width - 3, width - 2, width - 1}) {
                float s = 0.0f;
                for (int d = -3; d <= 3; ++d) s += at(x + d);
                expected[x] = s * c;
            }
            // The running sum starts at column 3, the first whose window 0 to 6 lies wholly inside
            // the row.
            float running = 0.0f;
            for (int x = 0; x < 7; ++x) running += at(x);
            expected[3] = running * c;
            for (int x = 4; x < width - 3; ++x) {
                // Subtract first, then add: for x 4, column 0 leaves and column 7 enters. In float
                // the order changes the rounding, and the error is carried along the row.
                running -= at(x - 4);
                running += at(x + 3);
                expected[x] = running * c;
            }
            for (int x = 0; x < width; ++x) {
                // Compared bit for bit, so a change in the order of additions, or a division by 7
                // in place of the factor c, can fail here although the means are as good.
                EXPECT_EQ(test::matOf(rowMeans).at<cv::Vec2f>(y + 3, x)[channel], expected[x])
                    << "row " << y << ", channel " << channel << ", column " << x;
            }
        }
    }
}

TEST(CPUGuidedFilter, CreateIntermediateBufferTurnsWindowMeansIntoCoefficients) {
    struct Case {
        char const* name;
        float mean;
        float meanOfSquares;
        float epsilon;
        float a;
        float b;
    };
    // The input pairs are the window mean and the mean of squares. For the third case the variance
    // is 15000 - 100² = 5000, so a = 5000 / 10000 = 0.5 and b = 100 · 0.5 = 50. In the fourth, a
    // is about 0.9985.
    Case const cases[] = {
        {"a constant image: a 0, b the constant", 10.0f, 100.0f, 5000.0f, 0.0f, 10.0f},
        {"variance equal to epsilon: a one half", 2.0f, 8.0f, 4.0f, 0.5f, 1.0f},
        {"variance 5000 at the default 5000", 100.0f, 15000.0f, 5000.0f, 0.5f, 50.0f},
        {"variance far above epsilon: a near 1", 0.0f, 1e6f, 1500.0f, 1e6f / 1001500.0f, 0.0f},
        {"epsilon 0 on zeros: not a number", 0.0f, 0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
         std::numeric_limits<float>::quiet_NaN()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = test::makeCpuFilter<CPUGuidedFilter>("GuidedFilter");
        ASSERT_TRUE(filter);
        filter->setSmoothingFactor(c.epsilon);
        CPUBuffer const means = test::bufferOf(cv::Mat(2, 3, CV_32FC2, cv::Scalar(c.mean, c.meanOfSquares)));
        CPUBuffer coefficients;
        filter->createIntermediateBuffer(means, coefficients);
        ASSERT_EQ(coefficients.pixelType, PixelType::f32c2);
        ASSERT_EQ(coefficients.width, 3);
        ASSERT_EQ(coefficients.height, 2);
        // All pixels are alike; the last one is read, so the computation has to reach the end of
        // the last row.
        cv::Vec2f const ab = test::matOf(coefficients).at<cv::Vec2f>(1, 2);
        // NaN compares unequal to itself, so this case cannot go through the equality checks.
        if (std::isnan(c.a)) {
            EXPECT_TRUE(std::isnan(ab[0]) && std::isnan(ab[1]));
        } else {
            EXPECT_FLOAT_EQ(ab[0], c.a);
            EXPECT_FLOAT_EQ(ab[1], c.b);
        }
    }
}

TEST(CPUGuidedFilter, CreateLpBufferAppliesTheEnlargedCoefficientsAtTheInputSize) {
    struct Case {
        char const* name;
        float downscaleFactor;
        cv::Size input;
        cv::Size coefficients;
        int type;
    };
    // The coefficients are given directly at the working size, so only enlargement and application
    // are under test. 17 x 13 at factor 2 works on 8 x 6, and twice that is one short in both
    // directions.
    Case const cases[] = {
        {"df 2, u16 input", 2.0f, {16, 12}, {8, 6}, CV_16UC1},
        {"df 2, float input", 2.0f, {16, 12}, {8, 6}, CV_32FC1},
        {"df 2, an input one larger than twice the coefficients", 2.0f, {17, 13}, {8, 6}, CV_32FC1},
        {"df 4", 4.0f, {32, 24}, {8, 6}, CV_16UC1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = test::makeCpuFilter<CPUGuidedFilter>("GuidedFilter");
        ASSERT_TRUE(filter);
        filter->setDownscaleFactor(c.downscaleFactor);
        cv::Mat const pixels = guidedTestImage(c.input.height, c.input.width, c.type, 17);
        CPUBuffer const input = test::bufferOf(pixels);
        // Constant coefficients stay constant through the linear enlargement: LP = 0.5·I + 10.
        CPUBuffer const coefficients =
            test::bufferOf(cv::Mat(c.coefficients, CV_32FC2, cv::Scalar(0.5f, 10.0f)), 4);
        CPUBuffer lowPass;
        // False means that the coefficients could not be enlarged; the low pass may be read only
        // after true.
        ASSERT_TRUE(filter->createLpBuffer(input, coefficients, lowPass));
        ASSERT_EQ(lowPass.pixelType, PixelType::f32c1);
        ASSERT_EQ(lowPass.width, c.input.width);
        ASSERT_EQ(lowPass.height, c.input.height);
        cv::Mat expected;
        pixels.convertTo(expected, CV_32F, 0.5, 10.0);
        EXPECT_TRUE(test::sameMat(test::matOf(lowPass), expected));
    }
    {
        SCOPED_TRACE("df 1: the coefficients per pixel");
        auto filter = test::makeCpuFilter<CPUGuidedFilter>("GuidedFilter");
        cv::Mat const pixels = guidedTestImage(12, 16, CV_16UC1, 18);
        cv::Mat const ab = test::randomMat(12, 16, CV_32FC2, 19);
        CPUBuffer lowPass;
        // The coefficients already have the input's size and vary from pixel to pixel, so a mix-up
        // of positions shows here, which constant ones would hide.
        ASSERT_TRUE(filter->createLpBuffer(test::bufferOf(pixels), test::bufferOf(ab, 5), lowPass));
        cv::Mat expected(12, 16, CV_32FC1);
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 16; ++x) {
                cv::Vec2f const c = ab.at<cv::Vec2f>(y, x);
                // Computed in float like the output, not in double, so that both sides round
                // alike.
                expected.at<float>(y, x) = c[0] * static_cast<float>(pixels.at<std::uint16_t>(y, x)) + c[1];
            }
        }
        EXPECT_TRUE(test::sameMat(test::matOf(lowPass), expected));
    }
    {
        SCOPED_TRACE("a coefficient image the resize cannot serve: false, LP untouched");
        auto filter = test::makeCpuFilter<CPUGuidedFilter>("GuidedFilter");
        filter->setDownscaleFactor(2.0f);
        CPUBuffer lowPass = test::bufferOf(cv::Mat(3, 3, CV_32FC1, cv::Scalar(7.0f)));
        // One channel where pairs of a and b are expected. The output starts as a 3 x 3 image of
        // sevens, so any write or reallocation before the failure would be visible below.
        EXPECT_FALSE(filter->createLpBuffer(test::bufferOf(guidedTestImage(12, 16, CV_32FC1, 20)),
                                            test::bufferOf(cv::Mat(6, 8, CV_32FC1, cv::Scalar(1.0f)), 6), lowPass));
        EXPECT_EQ(lowPass.width, 3);
        EXPECT_EQ(test::matOf(lowPass).at<float>(2, 2), 7.0f);
    }
}

// At df 1 the thinning only marks the working image as a new frame and the enlargement gives
// back its argument; at df 2 they thin to every second row and column and enlarge twofold.
TEST(CPUGuidedFilter, ThinningAndEnlargementFollowTheDownscaleFactor) {
    auto filter = test::makeCpuFilter<CPUGuidedFilter>("GuidedFilter");
    ASSERT_TRUE(filter);
    cv::Mat const pixels = guidedTestImage(6, 8, CV_32FC1, 21);
    CPUBuffer const input = test::bufferOf(pixels);
    CPUBuffer const coefficients = test::bufferOf(cv::Mat(3, 4, CV_32FC2, cv::Scalar(0.25f, 3.0f)), 2);

    CPUBuffer working;
    FrameId const before = working.getFrameId();
    GuidedFilterTestAccess::createInputBuffer(*filter, input, working);
    // With no thinning the working image stays empty, as the input itself can be used. The new
    // frame id is still needed so that results derived from an earlier working image are not taken
    // as current.
    EXPECT_TRUE(working.isEmpty());
    EXPECT_NE(working.getFrameId(), before);
    // The same address: nothing is enlarged and nothing copied, so the result is valid only as
    // long as the argument.
    EXPECT_EQ(GuidedFilterTestAccess::upsample(*filter, coefficients), &coefficients);

    filter->setDownscaleFactor(2.0f);
    GuidedFilterTestAccess::createInputBuffer(*filter, input, working);
    ASSERT_EQ(working.width, 4);
    ASSERT_EQ(working.height, 3);
    ASSERT_EQ(working.pixelType, PixelType::f32c1);
    for (int y = 0; y < 3; ++y) {
        // Factor 2 reads round(2i - 0.5), which is 2i after clamping: rows 0, 2, 4 and columns 0,
        // 2, 4, 6. Pixels are picked, not averaged, so the values are equal exactly.
        for (int x = 0; x < 4; ++x) EXPECT_EQ(test::matOf(working).at<float>(y, x), pixels.at<float>(2 * y, 2 * x));
    }
    CPUBuffer const* enlarged = GuidedFilterTestAccess::upsample(*filter, coefficients);
    ASSERT_NE(enlarged, nullptr);
    EXPECT_NE(enlarged, &coefficients);
    EXPECT_EQ(enlarged->width, 8);
    EXPECT_EQ(enlarged->height, 6);

    // Just below 1 the working size is the input's, and the rule still samples: column j from
    // round(0.995 · j − 0.0025), so from column 100 on each takes its left neighbour.
    filter->setDownscaleFactor(0.995f);
    cv::Mat const wide = guidedTestImage(24, 160, CV_32FC1, 22);
    GuidedFilterTestAccess::createInputBuffer(*filter, test::bufferOf(wide), working);
    ASSERT_EQ(working.width, 160);
    ASSERT_EQ(working.height, 24);
    // Column 100 reads round(99.4975) = 99 and column 159 reads round(158.2025) = 158, while
    // column 99 would still read round(98.5025) = 99. A plain copy, tempting because the sizes
    // agree, would fail from column 100 on.
    for (int x : {0, 100, 101, 159}) {
        int const source = static_cast<int>(std::round(0.995f * static_cast<float>(x) - 0.0025f));
        EXPECT_EQ(test::matOf(working).at<float>(0, x), wide.at<float>(0, source)) << "column " << x;
    }
    // The same fact with a literal index, so the check does not rest on the formula repeated in
    // the loop alone.
    EXPECT_EQ(test::matOf(working).at<float>(0, 159), wide.at<float>(0, 158));
}

TEST(GuidedTiledPasses, EveryTileSizeMatchesTheBlockMirrorOracleWithoutSeams) {
    struct Tile {
        int width, height;
    };
    for (Tile const tile : {Tile{160, 32}, Tile{160, 24}, Tile{120, 32}, Tile{120, 24}}) {
        for (int window : {3, 5, 7}) {
            SCOPED_TRACE(::testing::Message() << tile.width << "x" << tile.height << " k " << window);
            // One tile wide (both column rules at once), two tiles high.
            cv::Mat const pixels = guidedTestImage(2 * tile.height, tile.width, CV_32FC1, 21);
            CPUBuffer source = test::bufferOf(pixels);
            CPUBuffer coefficients;
            CPUBuffer means;
            CPUBuffer lowPass;
            CPUBuffer highPass;
            // The three passes share one coefficient image. The first turns the source into raw
            // pairs a and b, the second smooths them, and the third smooths them again by itself
            // while it forms the low and high pass. The third therefore takes the raw
            // coefficients, not the means.
            CPUGuidedFilter::runTiledBoxFilterAB(source, coefficients, 5000.0f, tile.width, tile.height, window);
            CPUGuidedFilter::runTiledBoxFilter(coefficients, means, tile.width, tile.height, window);
            CPUGuidedFilter::runTiledBoxFilterLpHp(source, coefficients, lowPass, highPass, tile.width, tile.height,
                                                   window);
            ASSERT_EQ(means.pixelType, PixelType::f32c2);
            cv::Mat image;
            pixels.convertTo(image, CV_64F);
            auto const ab = guidedTestCoefficients(image, 5000.0, window, true);
            std::vector<cv::Mat> meanChannels;
            cv::split(test::matOf(means), meanChannels);
            // a lies between 0 and 1 and allows a tight limit; b is on the scale of the pixels, up
            // to about a thousand, and gets a wider one.
            EXPECT_LT(guidedTestDiff(meanChannels[0], ab.first, 0, tile.width), 1e-5);
            EXPECT_LT(guidedTestDiff(meanChannels[1], ab.second, 0, tile.width), 2e-3);
            EXPECT_LT(guidedTestDiff(test::matOf(lowPass), guidedTestLowPass(image, ab), 0, tile.width), 2e-3);
        }
    }
}

TEST(GuidedTiledPasses, RowZeroReadsReflectedRowsAndWideWindowsRunTheSevenWidePass) {
    // Only row 3 is lit: row 0 reads rows 3, 2, 1, 0, 1, 2, 3, so it sees row 3 twice.
    cv::Mat pixels = cv::Mat::zeros(24, 160, CV_32FC2);
    pixels.row(3).setTo(cv::Scalar(7.0, 14.0));
    CPUBuffer source = test::bufferOf(pixels);
    CPUBuffer means;
    CPUGuidedFilter::runTiledBoxFilter(source, means, 160, 24, 7);
    cv::Mat const result = test::matOf(means);
    // Row 3 enters twice among seven rows: 2 · 7 / 7 = 2 in the first channel and 2 · 14 / 7 = 4
    // in the second. Column 80 is far from the ends, so the block rule plays no part.
    EXPECT_NEAR(result.at<cv::Vec2f>(0, 80)[0], 2.0 * 7.0 / 7.0, 1e-5);
    EXPECT_NEAR(result.at<cv::Vec2f>(0, 80)[1], 2.0 * 14.0 / 7.0, 1e-5);
    // Row 6 reads rows 3 to 9 and sees the lit row once, 7 / 7 = 1. Row 7 reads 4 to 10 and must
    // not see it.
    EXPECT_NEAR(result.at<cv::Vec2f>(6, 80)[0], 1.0, 1e-5);
    EXPECT_NEAR(result.at<cv::Vec2f>(7, 80)[0], 0.0, 1e-6);

    cv::Mat const noisy = guidedTestImage(24, 160, CV_32FC2, 4);
    CPUBuffer noisySource = test::bufferOf(noisy);
    CPUBuffer seven;
    CPUGuidedFilter::runTiledBoxFilter(noisySource, seven, 160, 24, 7);
    // Sizes other than 3 and 5 fall back to the pass of 7, too small and negative ones included;
    // the window is not rejected.
    for (int window : {9, 11, 1, -3}) {
        SCOPED_TRACE(window);
        CPUBuffer other;
        CPUGuidedFilter::runTiledBoxFilter(noisySource, other, 160, 24, window);
        EXPECT_TRUE(test::sameMat(test::matOf(other), test::matOf(seven)));
    }
}

TEST(GuidedTiledPasses, AnUnknownTileSizeLeavesTheOutputsAlone) {
    CPUBuffer source = test::bufferOf(guidedTestImage(32, 200, CV_32FC1, 5));
    // A buffer of a size and type that no pass would produce, so both checks below show that it
    // was not reallocated.
    CPUBuffer coefficients(8, 8, PixelType::u8c1);
    CPUBuffer lowPass;
    CPUBuffer highPass;
    // A width of 100 divides the 200 columns and 32 the rows, so it is the unknown tile size and
    // not a poor fit that stops the pass. The second call has a known width and an unknown height.
    CPUGuidedFilter::runTiledBoxFilterAB(source, coefficients, 1.0f, 100, 32, 7);
    CPUGuidedFilter::runTiledBoxFilterAB(source, coefficients, 1.0f, 160, 16, 7);
    EXPECT_EQ(coefficients.width, 8);
    EXPECT_EQ(coefficients.pixelType, PixelType::u8c1);
    CPUGuidedFilter::runTiledBoxFilterLpHp(source, coefficients, lowPass, highPass, 100, 32, 7);
    // The passes return nothing, so a caller learns of a wrong tile size only from outputs that
    // did not change.
    EXPECT_TRUE(lowPass.isEmpty());
    EXPECT_TRUE(highPass.isEmpty());
}

}  // namespace
}  // namespace quarn::filterChain
