// The CPU trilateral up-sampling filter: method 0 against a python3 rebuild, method 1 against
// cv::resize, the sizes and tap ranges of method 2, the refusals and rulings in one table, and
// the same bytes on one thread and on all cores.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/superresolution/CPUTrilateralFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/GrainliftBurst.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::sameMat;
using test::SinkRig;
using TrilateralTestMode = TrilateralFilter::TrilateralMode;

// The python3 rebuild of method 0 on a u16 frame.
cv::Mat trilateralOracle(cv::Mat const& u16, float factor, float alpha, float beta, bool best) {
    // The request opens with one line of settings: width, height, factor, alpha, beta, the
    // best-quality flag as 1 or 0, and 5000. That closing 5000 is the same value that the direct
    // calls of trilateral below pass as their last argument, so the two must change together. The
    // pixels follow row by row, separated by blanks.
    std::ostringstream request;
    request << u16.cols << ' ' << u16.rows << ' ' << factor << ' ' << alpha << ' ' << beta << ' ' << (best ? 1 : 0)
            << " 5000\n";
    for (int y = 0; y < u16.rows; ++y) {
        for (int x = 0; x < u16.cols; ++x) request << u16.at<std::uint16_t>(y, x) << ' ';
    }
    std::istringstream answer(test::runPythonOracle("trilateral_oracle.py", request.str()));
    // The answer starts with the width and the height, and the pixels follow from the third number
    // on, in row order.
    std::vector<double> const numbers = test::pythonOracleLine(answer, "out");
    // Without a width and a height there is nothing to build, so an empty matrix goes back. The
    // size comparison in MethodZeroMatchesThePythonRebuild then fails before a pixel is compared.
    if (numbers.size() < 2) return {};
    cv::Mat out(static_cast<int>(numbers[1]), static_cast<int>(numbers[0]), CV_16UC1);
    // An EXPECT and not an ASSERT, because gtest's fatal assertions need a function that returns
    // void. The loop below therefore has to hold both bounds itself: an answer that is too short
    // or too long is reported here but never read or written past its end.
    EXPECT_EQ(numbers.size(), 2 + out.total());
    for (std::size_t i = 0; i + 2 < numbers.size() && i < out.total(); ++i) {
        // A single index into a two-dimensional matrix counts along the rows, which matches the
        // order in which the request was written.
        out.at<std::uint16_t>(static_cast<int>(i)) = static_cast<std::uint16_t>(numbers[i + 2]);
    }
    return out;
}

TEST(CPUTrilateralFilter, MethodZeroMatchesThePythonRebuild) {
    // The division by 8 keeps every count at 8192 or below, since 65535 / 8 = 8191.875 rounds to
    // 8192.
    cv::Mat const frame = test::randomMat(12, 16, CV_16UC1, 21) / 8;
    struct Case {
        char const* name;
        float alpha;
        float beta;
        bool best;
        // The largest difference in counts that a single output pixel may show against the
        // rebuild.
        double tolerance;
    };
    // Every weight is exp(0) = 1 with alpha 0, and every range weight with beta 0: exact. Where
    // the vector exponential of the edge weights enters, a count may move.
    Case const cases[] = {{"alpha 0, plain", 0.0f, 10.0f, false, 0.0},
                          {"alpha 0, best quality, beta 0", 0.0f, 0.0f, true, 0.0},
                          {"alpha 0, best quality", 0.0f, 10.0f, true, 1.0},
                          {"plain", 0.6f, 10.0f, false, 1.0},
                          {"defaults", 0.6f, 10.0f, true, 1.0}};
    for (auto const& c : cases) {
        // With 16 × 12 pixels the three factors ask for 16 × 12, 24 × 18 and 32 × 24. Each
        // combination gets a rig of its own, so no setting or earlier result carries over from the
        // combination before.
        for (float factor : {1.0f, 1.5f, 2.0f}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", factor " << factor);
            SinkRig<CPUTrilateralFilter> rig("TrilateralFilter");
            rig.filter->setAlpha(c.alpha);
            rig.filter->setBeta(c.beta);
            rig.filter->setBestQuality(c.best);
            rig.filter->setScaleFactor(factor);
            CPUBuffer const input = bufferOf(frame, 1);
            CPUBuffer const* out = rig.run(input);
            ASSERT_NE(out, nullptr);
            cv::Mat const expected = trilateralOracle(frame, factor, c.alpha, c.beta, c.best);
            // The sizes must agree before the difference is taken: cv::absdiff throws on matrices
            // of unequal size, which would hide the real mismatch.
            ASSERT_EQ(cv::Size(out->width, out->height), expected.size());
            cv::Mat diff;
            // The absolute difference of unsigned counts cannot wrap, so the maximum taken next is
            // the true worst pixel.
            cv::absdiff(matOf(*out), expected, diff);
            double worst = 0.0;
            cv::minMaxLoc(diff, nullptr, &worst);
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

// The up-sampling of method 0 as a member of its own: the source, the output, its four working
// planes and its eight settings come as arguments, whatever the filter's parameters hold.
TEST(CPUTrilateralFilter, TrilateralWorksOnItsTwelveArguments) {
    cv::Mat const frame = test::randomMat(12, 16, CV_16UC1, 21) / 8;
    CPUBuffer const input = bufferOf(frame, 1);
    auto filter = test::makeCpuFilter<CPUTrilateralFilter>("TrilateralFilter");  // parameters at their defaults
    // The buffers are declared without a size or a type. trilateral has to give them both, which
    // the checks after the call confirm.
    CPUBuffer output, normalized, edges, edgeWeights, scratch;
    // The call passes alpha 0 and factor 1.5 while the filter object keeps its own parameters,
    // alpha 0.6 among them. A value read from the object in place of an argument would pull the
    // result away from the rebuild.
    ASSERT_TRUE(isSuccess(filter->trilateral(&input, &output, &normalized, &edges, &edgeWeights, &scratch, 0.0f, 10.0f,
                                             false, 1.5f, false, 5000.0f)));
    EXPECT_TRUE(sameMat(matOf(output), trilateralOracle(frame, 1.5f, 0.0f, 10.0f, false)));
    // The working planes belong to the input's grid: they stay at 16 × 12 although the output of
    // this call is 24 × 18. They hold 32-bit floats whatever the pixel type of the source.
    for (CPUBuffer const* plane : {&normalized, &edges, &edgeWeights, &scratch}) {
        EXPECT_EQ(cv::Size(plane->width, plane->height), frame.size());
        EXPECT_EQ(plane->pixelType, PixelType::f32c1);
    }

    // Normalised and best quality: what the filter delivers with the same settings.
    SinkRig<CPUTrilateralFilter> rig("TrilateralFilter");
    // Best quality is not set on the rig, so this run rests on its default, whereas the direct
    // call below has to pass it as true. If that default changes, the two results part.
    rig.filter->setAlpha(0.3f);
    rig.filter->setBeta(4.0f);
    rig.filter->setScaleFactor(2.0f);
    rig.filter->setNormalizeImage(true);
    CPUBuffer const* delivered = rig.run(input);
    ASSERT_NE(delivered, nullptr);
    // The same six buffers are used again after the run at factor 1.5, so the output has to go
    // from 24 × 18 to 32 × 24. Buffers left over from another size must not disturb the result.
    ASSERT_TRUE(isSuccess(filter->trilateral(&input, &output, &normalized, &edges, &edgeWeights, &scratch, 0.3f, 4.0f,
                                             true, 2.0f, true, 5000.0f)));
    EXPECT_TRUE(sameMat(matOf(output), matOf(*delivered)));

    auto const lines = test::linesLoggedBy([&] {
        // A missing output is refused with the same code as a missing input.
        EXPECT_EQ(filter->trilateral(&input, nullptr, &normalized, &edges, &edgeWeights, &scratch, 0.3f, 4.0f, true,
                                     2.0f, true, 5000.0f)
                      .code,
                  make_error_code(errc::inputBufferNull));
        EXPECT_EQ(filter->trilateral(&input, &output, &normalized, &edges, &edgeWeights, &scratch, 0.3f, 4.0f, true,
                                     0.0f, true, 5000.0f)
                      .code,
                  make_error_code(errc::invalidParameter));
    });
    // Two refused calls, two lines: each refusal is logged exactly once.
    EXPECT_EQ(lines.size(), 2u);
}

// Both pixel types are compared byte for byte with cv::resize. The order of the steps matters for
// the float frame: it is converted to 16 bits first and resized afterwards, and rounding only
// after the interpolation could give other counts.
TEST(CPUTrilateralFilter, MethodOneIsTheBilinearResize) {
    cv::Mat const u16 = test::randomMat(121, 161, CV_16UC1, 22);
    cv::Mat const f32 = test::randomMat(121, 161, CV_32F, 23) * 60.0;
    for (cv::Mat const* frame : {&u16, &f32}) {
        SCOPED_TRACE(frame->type());
        SinkRig<CPUTrilateralFilter> rig("TrilateralFilter");
        rig.filter->setUseBilinear(true);
        rig.filter->setScaleFactor(1.5f);
        CPUBuffer const input = bufferOf(*frame, 1);
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        cv::Mat rounded;
        // For the 16-bit frame this is a plain copy; for the float frame it rounds and saturates.
        frame->convertTo(rounded, CV_16U);
        cv::Mat expected;
        // The sides are 161 × 1.5 = 241.5 and 121 × 1.5 = 181.5, both rounded up. Because the size
        // is given and the scale arguments are 0, OpenCV derives the scales from the sizes, 242 /
        // 161 and not exactly 1.5, and the filter must sample at the same places.
        cv::resize(rounded, expected, cv::Size(242, 182), 0, 0, cv::INTER_LINEAR);
        EXPECT_TRUE(sameMat(matOf(*out), expected));
    }
}

// The output is larger by 2 to the power of iterations + 1, because the closing bilinear step
// doubles once more. From 80 × 60, one iteration gives 320 × 240 and two give 640 × 480, without a
// scale factor being set.
TEST(CPUTrilateralFilter, IterativeDoublingKeepsEveryStepWithinItsTaps) {
    cv::Mat const frame = test::randomMat(60, 80, CV_16UC1, 24);
    for (int iterations : {1, 2}) {
        SCOPED_TRACE(iterations);
        SinkRig<CPUTrilateralFilter> rig("TrilateralFilter");
        rig.filter->setUseIterative(true);
        rig.filter->setNumIterations(iterations);
        CPUBuffer const input = bufferOf(frame, 1);
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->pixelType, PixelType::u16c1);
        EXPECT_EQ(cv::Size(out->width, out->height), cv::Size(80 << (iterations + 1), 60 << (iterations + 1)));
        // The result never leaves the input's range: each doubling stays within its taps and
        // the last bilinear step within its neighbours.
        double low = 0.0;
        double high = 0.0;
        double outLow = 0.0;
        double outHigh = 0.0;
        cv::minMaxLoc(frame, &low, &high);
        cv::minMaxLoc(matOf(*out), &outLow, &outHigh);
        EXPECT_GE(outLow, low);
        EXPECT_LE(outHigh, high);
    }
}

// With alpha and beta at 0 the weights no longer depend on the pixel values, so rescaling the
// frame before the filter and undoing it afterwards should cancel. What remains is rounding, for
// which two counts are allowed.
TEST(CPUTrilateralFilter, NormalisationRoundTripsAndFlatFramesKeepTheirValue) {
    cv::Mat const frame = test::randomMat(30, 40, CV_16UC1, 25);
    for (TrilateralTestMode mode : {TrilateralTestMode::trilateral, TrilateralTestMode::iterative}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SinkRig<CPUTrilateralFilter> plain("TrilateralFilter");
        SinkRig<CPUTrilateralFilter> normalised("TrilateralFilter");
        for (auto* rig : {&plain, &normalised}) {
            rig->filter->setTrilateralMode(mode);
            rig->filter->setAlpha(0.0f);
            rig->filter->setBeta(0.0f);
        }
        normalised.filter->setNormalizeImage(true);
        CPUBuffer const input = bufferOf(frame, 1);
        // The two results come from separate rigs, so the second run cannot replace the buffer
        // behind the first pointer.
        CPUBuffer const* a = plain.run(input);
        CPUBuffer const* b = normalised.run(input);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        cv::Mat diff;
        cv::absdiff(matOf(*a), matOf(*b), diff);
        double worst = 0.0;
        cv::minMaxLoc(diff, nullptr, &worst);
        EXPECT_LE(worst, 2.0);

        // A flat frame: every output pixel is its value (truncated or rounded: 1234.75 → 1234
        // in method 0, 1235 in method 2), never a division by zero.
        CPUBuffer const flat = bufferOf(cv::Mat(12, 16, CV_32F, cv::Scalar(1234.75f)), 2);
        // The rig that normalises is used on purpose: a flat frame has equal minimum and maximum,
        // so the range to divide by is 0. The buffer carries the number 2 where the frame before
        // had 1, which marks it as new, and it also changes the size and the pixel type between
        // two runs of one filter.
        CPUBuffer const* out = normalised.run(flat);
        ASSERT_NE(out, nullptr);
        cv::Mat const expected(out->height, out->width, CV_16UC1,
                               cv::Scalar(mode == TrilateralTestMode::trilateral ? 1234 : 1235));
        EXPECT_TRUE(sameMat(matOf(*out), expected));
    }
}

TEST(CPUTrilateralFilter, PartCasesAndRulings) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // One NaN among 120 pixels is enough for the whole frame to be refused.
    cv::Mat withNan = test::randomMat(10, 12, CV_32F, 26);
    withNan.at<float>(4, 5) = nan;
    // One row of the table is one run. A row with an empty error code must succeed and deliver the
    // given size; a row with a code must be refused with exactly that code, and its size is not
    // looked at.
    struct Case {
        char const* name;
        TrilateralTestMode mode;
        float factor;
        int iterations;
        cv::Mat frame;
        std::error_code expected;
        cv::Size size;
    };
    // The odd sides put factor 1.5 on a half in both directions, so the rounding rule is tested
    // and not just the product.
    cv::Mat const u16 = test::randomMat(121, 161, CV_16UC1, 27);
    // Five columns and 15 rows tell float from double arithmetic. In double, 5 × 1.3f and 15 ×
    // 1.3f stay just below 6.5 and 19.5, and adding 0.5 before truncating would give 6 and 19 in
    // place of 7 and 20.
    cv::Mat const narrow = test::randomMat(15, 5, CV_16UC1, 28);
    // The refused rows include requests whose size no int can hold: factor 1e9 asks for
    // 161,000,000,000 columns, and 40 iterations would double the sides 41 times. Mode 3 lies past
    // the last method and is answered with notImplemented, not with invalidParameter as a bad
    // number is.
    Case const cases[] = {
        {"defaults keep the size", TrilateralTestMode::trilateral, 1.0f, 2, u16, {}, {161, 121}},
        {"factor 1.5 rounds", TrilateralTestMode::trilateral, 1.5f, 2, u16, {}, {242, 182}},
        {"bilinear 1.5 rounds", TrilateralTestMode::bilinear, 1.5f, 2, u16, {}, {242, 182}},
        // 5 × 1.3f and 15 × 1.3f round to 6.5 and 19.5 in float, so + 0.5 reaches the next side.
        {"float side product", TrilateralTestMode::bilinear, 1.3f, 2, narrow, {}, {7, 20}},
        {"iterative 1", TrilateralTestMode::iterative, 1.0f, 1, u16, {}, {644, 484}},
        {"NaN input", TrilateralTestMode::trilateral, 1.0f, 2, withNan, make_error_code(errc::invalidInput), {}},
        {"factor 0", TrilateralTestMode::trilateral, 0.0f, 2, u16, make_error_code(errc::invalidParameter), {}},
        {"factor NaN", TrilateralTestMode::bilinear, nan, 2, u16, make_error_code(errc::invalidParameter), {}},
        {"factor -2", TrilateralTestMode::bilinear, -2.0f, 2, u16, make_error_code(errc::invalidParameter), {}},
        {"factor 1e9", TrilateralTestMode::trilateral, 1e9f, 2, u16, make_error_code(errc::invalidParameter), {}},
        {"iterations 40", TrilateralTestMode::iterative, 1.0f, 40, u16, make_error_code(errc::invalidParameter), {}},
        {"mode 3", static_cast<TrilateralTestMode>(3), 1.0f, 2, u16, make_error_code(errc::notImplemented), {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SinkRig<CPUTrilateralFilter> rig("TrilateralFilter");
        rig.filter->setTrilateralMode(c.mode);
        rig.filter->setScaleFactor(c.factor);
        rig.filter->setNumIterations(c.iterations);
        CPUBuffer input = bufferOf(c.frame, 7);
        // Empties the captured log, so that the count after the run covers this run alone and not
        // the setters or an earlier row.
        test::LogCapture::instance().take();
        CPUBuffer const* out = rig.run(input);
        EXPECT_EQ(rig.last.code, c.expected);
        if (c.expected) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(test::LogCapture::instance().take().size(), 1u);
            // A refused run leaves the filter dirty, so it does not count as up to date. The loop
            // then moves on, because the remaining checks read through the output pointer, which
            // is null here.
            EXPECT_TRUE(rig.filter->isDirty());
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(cv::Size(out->width, out->height), c.size);
        EXPECT_EQ(out->pixelType, PixelType::u16c1);
        // The whole FrameId is the input's, time stamp included; the same frame is not
        // computed again.
        EXPECT_FALSE(out->getFrameId() != input.getFrameId());
        EXPECT_EQ(rig.run(input), out);
    }
    // useBilinear false leaves method 1 selected.
    SinkRig<CPUTrilateralFilter> rig("TrilateralFilter");
    rig.filter->setUseBilinear(true);
    rig.filter->setUseBilinear(false);
    EXPECT_EQ(rig.filter->getTrilateralMode(), TrilateralTestMode::bilinear);
}

// The edge weights exp(−alpha × edge) of the row body, against the library exponential
// (the vector approximation stays within a few units in the last place).
TEST(CPUTrilateralFilter, CalculateExponentWeighsEdges) {
    struct Case {
        float edge;
        float alpha;
        float expected;
    };
    // Each expected value is exp(−alpha × edge): edge 2 with alpha 0.5 gives exp(−1) = 0.36787944,
    // and edge 5000 with alpha 0.6 / 5000 gives exp(−0.6) = 0.54881164.
    Case const cases[] = {{0.0f, 0.6f, 1.0f},
                          {1.0f, 0.5f, 0.60653066f},
                          {2.0f, 0.5f, 0.36787944f},
                          {10.0f, 0.5f, 0.006737947f},
                          {5000.0f, 0.6f / 5000.0f, 0.54881164f},  // the default alpha over the default range
                          {3.0f, 0.0f, 1.0f}};
    int const width = static_cast<int>(std::size(cases));
    cv::Mat edges(2, width, CV_32F);
    // Both rows hold the same edges, so an error in stepping from one row to the next shows up as
    // a difference in the second.
    for (int x = 0; x < width; ++x) edges.at<float>(0, x) = edges.at<float>(1, x) = cases[x].edge;
    // calculateExponent takes one alpha for a whole plane, so each pass weighs all six edges and
    // checks just the columns that belong to its alpha. An alpha added to the table must be added
    // to this list as well, written as the same expression: the match is exact, and a case without
    // a pass is skipped silently.
    for (float alpha : {0.5f, 0.6f, 0.6f / 5000.0f, 0.0f}) {
        CPUBuffer edgeBuffer = bufferOf(edges);
        // The caller allocates the weights at the size of the edges.
        CPUBuffer weights(width, 2, PixelType::f32c1);
        CPUTrilateralFilter::calculateExponent(&edgeBuffer, &weights, alpha);
        cv::Mat const result = matOf(weights);
        for (int x = 0; x < width; ++x) {
            if (cases[x].alpha != alpha) continue;
            SCOPED_TRACE(::testing::Message() << "edge " << cases[x].edge << ", alpha " << alpha);
            for (int y = 0; y < 2; ++y) EXPECT_NEAR(result.at<float>(y, x), cases[x].expected, 1e-6f);
        }
    }
}

// resizeConvert: its own bilinear loop into 16 bits, against worked numbers and cv::resize.
TEST(CPUTrilateralFilter, ResizeConvertResizesBilinearlyIntoSixteenBits) {
    struct Case {
        char const* name;
        std::vector<float> source;  // one row
        int outWidth;
        std::vector<std::uint16_t> expected;
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The centre of output pixel x lies at (x + 0.5) × source width / output width − 0.5. When
    // halving, x = 1 gives 1.5 × 2 − 0.5 = 2.5, halfway between 20 and 31; the mean 25.5 is a tie
    // and goes to the even 26. For one pixel out of three, 0.5 × 3 − 0.5 = 1 hits the middle value
    // 20.
    Case const cases[] = {
        // Same size: rounding to nearest, ties to even, saturation, NaN to 0.
        {"same size", {1.4f, 1.5f, 2.5f, -3.0f, 70000.0f, nan, 65534.6f}, 7, {1, 2, 2, 0, 65535, 0, 65535}},
        // Doubling: centres at −0.25 (clamped), 0.25, 0.75, 1.25 (clamped).
        {"doubling", {0.0f, 100.0f}, 4, {0, 25, 75, 100}},
        // Halving: centres at 0.5 and 2.5.
        {"halving", {0.0f, 10.0f, 20.0f, 31.0f}, 2, {5, 26}},
        {"to one pixel", {10.0f, 20.0f, 30.0f}, 1, {20}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // cv::Mat wraps the vector's memory without copying and takes only a non-const pointer,
        // hence the cast. The matrix is const and the table outlives it.
        cv::Mat const row(1, static_cast<int>(c.source.size()), CV_32F, const_cast<float*>(c.source.data()));
        CPUBuffer source = bufferOf(row);
        // resizeConvert is given no factor; the ratio follows from the size of the destination,
        // which the caller allocates.
        CPUBuffer destination(c.outWidth, 1, PixelType::u16c1);
        CPUTrilateralFilter::resizeConvert(&source, &destination);
        cv::Mat const out = matOf(destination);
        for (int x = 0; x < c.outWidth; ++x) EXPECT_EQ(out.at<std::uint16_t>(0, x), c.expected[x]) << x;
    }

    // A plane enlarged by 2.5 and one reduced to 3/5: OpenCV's bilinear resize, within the
    // rounding of its own coefficients.
    cv::Mat const plane = test::randomMat(17, 23, CV_32F, 11) * 40.0f;
    // The ratios differ slightly between the axes, 57 / 23 against 42 / 17 and 14 / 23 against 10
    // / 17, so each axis needs a scale of its own.
    for (cv::Size size : {cv::Size(57, 42), cv::Size(14, 10)}) {
        SCOPED_TRACE(size);
        CPUBuffer source = bufferOf(plane);
        CPUBuffer destination(size.width, size.height, PixelType::u16c1);
        CPUTrilateralFilter::resizeConvert(&source, &destination);
        cv::Mat resized;
        cv::resize(plane, resized, size, 0, 0, cv::INTER_LINEAR);
        cv::Mat expected;
        // OpenCV interpolates in float here and rounds once at the end, which is the order that
        // resizeConvert is compared with.
        resized.convertTo(expected, CV_16U);
        EXPECT_LE(cv::norm(matOf(destination), expected, cv::NORM_INF), 1.0);
    }
}

TEST(CPUTrilateralFilter, GivesTheSameBytesOnOneThreadAndOnAllCores) {
    cv::Mat const frame = test::randomMat(120, 160, CV_16UC1, 28);
    for (TrilateralTestMode mode : {TrilateralTestMode::trilateral, TrilateralTestMode::iterative}) {
        SCOPED_TRACE(static_cast<int>(mode));
        cv::Mat results[2];
        int const threads[2] = {1, cv::getNumberOfCPUs()};
        // The thread count is a setting of the whole process in OpenCV, so the value found here is
        // put back once both runs are done and later tests are not affected.
        int const before = cv::getNumThreads();
        for (int i = 0; i < 2; ++i) {
            cv::setNumThreads(threads[i]);
            // A new rig for each thread count makes the second run compute its result instead of
            // handing back the first.
            SinkRig<CPUTrilateralFilter> rig("TrilateralFilter");
            rig.filter->setTrilateralMode(mode);
            rig.filter->setScaleFactor(4.0f);
            CPUBuffer const input = bufferOf(frame, 1);
            CPUBuffer const* out = rig.run(input);
            ASSERT_NE(out, nullptr);
            // The rig ends with this pass of the loop, so the pixels are copied out for the
            // comparison after it.
            results[i] = matOf(*out).clone();
        }
        cv::setNumThreads(before);
        EXPECT_TRUE(sameMat(results[0], results[1]));
    }
}

// This test prints two figures and sets no limit on them; it fails only when the filter delivers
// nothing.
TEST(CPUTrilateralFilter, ReportsItsPsnrAgainstBicubic) {
    cv::Mat const scene = testing::grainlift::makeScene(5, {640, 480});
    cv::Mat reduced;
    // Area interpolation from 640 × 480 to 160 × 120 averages blocks of 4 × 4 pixels, so factor 4
    // leads back to the size of the scene.
    cv::resize(scene, reduced, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    cv::Mat u16;
    reduced.convertTo(u16, CV_16U);
    cv::Mat truth;
    scene.convertTo(truth, CV_64F);
    // The peak is the range of the true scene, maximum minus minimum, and not the 16-bit limit.
    // With a range of 1000 and a mean squared error of 100 the result is 10 × log10(1000000 / 100)
    // = 40 dB.
    auto psnr = [&](cv::Mat const& image) {
        cv::Mat asDouble;
        image.convertTo(asDouble, CV_64F);
        // The difference is taken in double, so negative deviations are kept and not cut to 0.
        cv::Mat const diff = asDouble - truth;
        double minimum = 0.0;
        double maximum = 0.0;
        cv::minMaxLoc(truth, &minimum, &maximum);
        return 10.0 * std::log10((maximum - minimum) * (maximum - minimum) / cv::mean(diff.mul(diff))[0]);
    };
    cv::Mat bicubic;
    // The bicubic reference starts from the same rounded 16-bit frame as the filter, so both carry
    // the same loss from the reduction.
    cv::resize(u16, bicubic, scene.size(), 0, 0, cv::INTER_CUBIC);
    SinkRig<CPUTrilateralFilter> rig("TrilateralFilter");
    rig.filter->setScaleFactor(4.0f);
    CPUBuffer const input = bufferOf(u16, 1);
    CPUBuffer const* out = rig.run(input);
    ASSERT_NE(out, nullptr);
    std::cout << "trilateral x4: " << psnr(matOf(*out)) << " dB, bicubic: " << psnr(bicubic) << " dB\n";
}

}  // namespace
}  // namespace quarn::filterChain
