// The CPU resize filter and the resize routine, against OpenCV's cv::resize.

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/geometry/CPUResizeFilter.h"
#include "core/filterchain/cpu/geometry/Resize.h"
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::makeCpuFilter;
using test::matOf;
using test::randomMat;
using test::sameMat;

// The constructor wires a resize filter to a sink, and run() pushes one buffer through the pair. A
// test then has three things to check: the returned buffer, the filter result kept in last, and
// the filter's own state.
struct ResizeRig {
    // The members initialise in declaration order, so both filters exist before the body connects
    // them.
    ResizeRig() : resize(makeCpuFilter<CPUResizeFilter>("ResizeFilter")), sink(makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter")) {
        // A failed connection is only recorded, because gtest's ASSERT macros return from the
        // function and cannot be used in a constructor. The test body still runs afterwards.
        EXPECT_TRUE(resize->getOutputPin()->connect(*sink->getInputPin()));
        // run() reads the delivery back through getInlineData(), so the sink is switched to inline
        // before anything is sent.
        sink->setInline(true);
    }
    // The delivered buffer, or null.
    CPUBuffer const* run(CPUBuffer const& input) {
        // The result is stored before the sink is read, so a test that gets null back can still
        // look up the error code in last.
        last = resize->getInputPin()->receive(input);
        // dynamic_cast turns a null pointer into null, so a run that delivered nothing needs no
        // separate branch here.
        return dynamic_cast<CPUBuffer const*>(sink->getInlineData());
    }
    std::unique_ptr<CPUResizeFilter, FilterRelease> resize;
    std::unique_ptr<CPUFakeSinkFilter, FilterRelease> sink;
    FilterResult last;
};

// Runs 5 interpolations over 4 pixel types and 3 factors, 60 combinations, each compared with a
// direct cv::resize of the same source.
TEST(CPUResizeFilter, MatchesCvResizeForEveryInterpolationAndPixelType) {
    struct Interpolation {
        InterpolationType type;
        int cvFlag;
    };
    Interpolation const interpolations[] = {{InterpolationType::nearest, cv::INTER_NEAREST},
                                            {InterpolationType::linear, cv::INTER_LINEAR},
                                            {InterpolationType::cubic, cv::INTER_CUBIC},
                                            {InterpolationType::lanczos, cv::INTER_LANCZOS4},
                                            {InterpolationType::area, cv::INTER_AREA}};
    int const types[] = {CV_8UC1, CV_8UC3, CV_16UC1, CV_32FC1};
    for (auto const& interpolation : interpolations) {
        // Checking the flag mapping on its own separates a wrong mapping from a wrong resize when
        // the comparison below fails.
        EXPECT_EQ(toCvInterpolationFlags(interpolation.type), interpolation.cvFlag);
        for (int type : types) {
            for (float factor : {0.5f, 2.0f, 0.7f}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(interpolation.type)) + " type " + std::to_string(type) +
                             " factor " + std::to_string(factor));
                // A new rig for each combination keeps settings and output from one run out of the
                // next.
                ResizeRig rig;
                rig.resize->setInterpolation(interpolation.type);
                rig.resize->setScaleFactor(factor, factor);
                cv::Mat const source = randomMat(30, 41, type, 7);
                CPUBuffer const* out = rig.run(bufferOf(source, 1, ColorSpaceType::gray));
                ASSERT_NE(out, nullptr);
                cv::Mat expected;
                // The size is computed in float and truncated. 0.5 gives 20 x 15 from 41 x 30, and
                // 0.7 gives 28 x 21. The float arithmetic matters: 0.7f * 30.0f rounds to 21,
                // while the same product in double stays just below 21 and would truncate to 20.
                cv::Size const size(static_cast<int>(factor * 41.0f), static_cast<int>(factor * 30.0f));
                // With an explicit size and zero factors, OpenCV derives the scale from the two
                // sizes. For 41 to 20 columns that is 2.05 input columns per output column, not 2.
                cv::resize(source, expected, size, 0, 0, interpolation.cvFlag);
                EXPECT_TRUE(sameMat(matOf(*out), expected));
                EXPECT_EQ(out->colorSpace, ColorSpaceType::gray);
                EXPECT_EQ(out->getFrameIndex(), 1u);
            }
        }
    }
    // Box has no flag of its own in this mapping, and a value outside the enum must not fail
    // either: both fall back to linear.
    EXPECT_EQ(toCvInterpolationFlags(InterpolationType::box), cv::INTER_LINEAR);
    EXPECT_EQ(toCvInterpolationFlags(static_cast<InterpolationType>(99)), cv::INTER_LINEAR);
}

// Each refusal must deliver nothing, return the expected code, log exactly one line and leave the
// filter dirty. The unsupported pixel type f16c1 counts as invalid input; the other rows are
// invalid parameters.
TEST(CPUResizeFilter, RefusesWhatItCannotResize) {
    struct Case {
        char const* name;
        PixelType type;
        float factor;
        InterpolationType interpolation;
        errc expected;
    };
    // The factors act on a 640 x 480 input. 0.001 gives 0.64 and 0.48, which both truncate to 0.
    // 1e30 gives about 6.4e32, far beyond an int, and in C++ converting such a float, or a NaN, to
    // int is undefined, so the range has to be checked before the cast.
    Case const cases[] = {
        {"f16c1", PixelType::f16c1, 0.5f, InterpolationType::linear, errc::invalidInput},
        {"box on u16c1", PixelType::u16c1, 0.5f, InterpolationType::box, errc::invalidParameter},
        {"a zero size", PixelType::u16c1, 0.001f, InterpolationType::linear, errc::invalidParameter},
        {"a negative factor", PixelType::u16c1, -1.0f, InterpolationType::linear, errc::invalidParameter},
        {"a NaN factor", PixelType::u16c1, std::numeric_limits<float>::quiet_NaN(), InterpolationType::linear,
         errc::invalidParameter},
        {"beyond the int range", PixelType::u16c1, 1e30f, InterpolationType::linear, errc::invalidParameter},
        // The image library resizes 32-bit integers by nearest neighbour only.
        {"s32c1 linear", PixelType::s32c1, 0.5f, InterpolationType::linear, errc::invalidParameter},
        {"s32c1 cubic", PixelType::s32c1, 2.0f, InterpolationType::cubic, errc::invalidParameter},
        {"s32c1 Lanczos", PixelType::s32c1, 0.7f, InterpolationType::lanczos, errc::invalidParameter},
        {"s32c1 area", PixelType::s32c1, 0.5f, InterpolationType::area, errc::invalidParameter},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ResizeRig rig;
        rig.resize->setInterpolation(c.interpolation);
        rig.resize->setScaleFactor(c.factor, c.factor);
        CPUBuffer const input(640, 480, c.type);
        // The run happens inside the lambda so that the lines it logs are the ones counted below.
        // rig.last is set by the same call, so it is read only afterwards.
        auto const lines = test::linesLoggedBy([&] { EXPECT_EQ(rig.run(input), nullptr); });
        EXPECT_EQ(rig.last.code, make_error_code(c.expected));
        EXPECT_EQ(lines.size(), 1u);
        // The failed run must not mark the filter as up to date.
        EXPECT_TRUE(rig.resize->isDirty());
    }
    // By nearest neighbour s32c1 resizes, into the output and in place.
    cv::Mat const integers = randomMat(30, 41, CV_32SC1, 5);
    cv::Mat expected;
    // 41 x 30 at 0.5 truncates to 20 x 15.
    cv::resize(integers, expected, cv::Size(20, 15), 0, 0, cv::INTER_NEAREST);
    ResizeRig rig;
    rig.resize->setInterpolation(InterpolationType::nearest);
    rig.resize->setScaleFactor(0.5f, 0.5f);
    CPUBuffer const* out = rig.run(test::rawBufferOf(integers, PixelType::s32c1, 1));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(sameMat(matOf(*out), expected));
}

// Box mode: block means for odd steps, the tent for even ones; nothing written outside.
TEST(CPUResizeFilter, BoxModeGivesBlockMeansAndKeepsConstantsConstant) {
    {
        // No factor is set here, so the case also relies on the filter's initial factors keeping
        // the input size.
        SCOPED_TRACE("1 x 1 is the identity");
        ResizeRig rig;
        rig.resize->setInterpolation(InterpolationType::box);
        cv::Mat const source = randomMat(9, 11, CV_32FC1, 3);
        CPUBuffer const* out = rig.run(bufferOf(source));
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(sameMat(matOf(*out), source));
    }
    {
        SCOPED_TRACE("1/3 on 9 x 9: block means, as INTER_AREA");
        ResizeRig rig;
        rig.resize->setInterpolation(InterpolationType::box);
        // 1.0f / 3.0f is not exactly a third, but its float reciprocal rounds to exactly 3, so the
        // step is the odd number 3 and block means apply.
        rig.resize->setScaleFactor(1.0f / 3.0f, 1.0f / 3.0f);
        cv::Mat const source = randomMat(9, 9, CV_32FC1, 4);
        CPUBuffer const* out = rig.run(bufferOf(source));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->width, 3);
        cv::Mat area;
        cv::resize(source, area, cv::Size(3, 3), 0, 0, cv::INTER_AREA);
        EXPECT_LT(cv::norm(matOf(*out), area, cv::NORM_INF), 1e-3);
        // cv::Rect takes x before y, while at() takes the row first. Columns 3 to 5 and rows 6 to
        // 8 therefore form the block of output row 2, column 1.
        double const block = cv::mean(source(cv::Rect(3, 6, 3, 3)))[0];
        EXPECT_NEAR(matOf(*out).at<float>(2, 1), block, 1e-3);
    }
    // A constant survives only if the border weights make up for the missing contributions. On 4 x
    // 4 every output pixel is a corner that collects 9 values, and 9 * 37.25 * (16 / 9) / 16 is
    // 37.25 again.
    for (cv::Size size : {cv::Size(10, 8), cv::Size(4, 4), cv::Size(640, 480)}) {
        SCOPED_TRACE("1/2 on a constant " + std::to_string(size.width) + " x " + std::to_string(size.height));
        ResizeRig rig;
        rig.resize->setInterpolation(InterpolationType::box);
        rig.resize->setScaleFactor(0.5f, 0.5f);
        cv::Mat const source(size, CV_32FC1, cv::Scalar(37.25));
        CPUBuffer const* out = rig.run(bufferOf(source));
        ASSERT_NE(out, nullptr);
        cv::Mat const result = matOf(*out);
        EXPECT_LT(cv::norm(result - cv::Scalar(37.25), cv::NORM_INF), 1e-4) << result;
    }
    for (cv::Size size : {cv::Size(12, 10), cv::Size(13, 7), cv::Size(3, 5)}) {
        SCOPED_TRACE("1/2 against the literal tent on " + std::to_string(size.width) + " x " +
                     std::to_string(size.height));
        ResizeRig rig;
        rig.resize->setInterpolation(InterpolationType::box);
        rig.resize->setScaleFactor(0.5f, 0.5f);
        cv::Mat const source = randomMat(size.height, size.width, CV_32FC1, 6);
        CPUBuffer const* out = rig.run(bufferOf(source));
        ASSERT_NE(out, nullptr);
        int const width = size.width / 2;
        int const height = size.height / 2;
        cv::Mat expected(height, width, CV_32FC1, cv::Scalar(0));
        // The last input row and column are left out of the sums, hence i + 1 and j + 1 in the
        // loop conditions.
        for (int i = 0; i + 1 < size.height; ++i) {
            for (int j = 0; j + 1 < size.width; ++j) {
                // Each value goes to the rounded-down and the rounded-up half of its index, which
                // coincide for even indices. The clamp is needed for odd sizes: with 13 columns
                // the output has 6, and j = 11 gives (11 + 1) / 2 = 6, one past the last column.
                int const rows[] = {std::min(i / 2, height - 1), std::min((i + 1) / 2, height - 1)};
                int const cols[] = {std::min(j / 2, width - 1), std::min((j + 1) / 2, width - 1)};
                for (int r : rows) {
                    for (int c : cols) expected.at<float>(r, c) += source.at<float>(i, j);
                }
            }
        }
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                bool const rowBorder = r == 0 || r == height - 1;
                bool const colBorder = c == 0 || c == width - 1;
                // Along one axis an inner pixel collects 4 contributions, and the first pixel only
                // 3, since nothing lies before it. The weights restore the balance: 4 / 3 on an
                // edge and 16 / 9 in a corner, with 16 = 4 * 4 as the common divisor.
                float const weight = rowBorder && colBorder ? 1.7777778f : rowBorder || colBorder ? 1.3333334f : 1.0f;
                expected.at<float>(r, c) *= weight / 16.0f;
            }
        }
        EXPECT_LT(cv::norm(matOf(*out), expected, cv::NORM_INF), 1e-3);
    }
    // These factors give steps of 4, 5, 2.5 and 0.25, so fractional steps and steps below 1 are
    // covered as well. Only the output width is compared, not the pixel values.
    for (float factor : {0.25f, 0.2f, 0.4f, 4.0f}) {
        SCOPED_TRACE("no write outside the output at factor " + std::to_string(factor));
        ResizeRig rig;
        rig.resize->setInterpolation(InterpolationType::box);
        rig.resize->setScaleFactor(factor, factor);
        cv::Mat const source = randomMat(23, 17, CV_32FC1, 5);
        CPUBuffer const* out = rig.run(bufferOf(source));
        ASSERT_NE(out, nullptr);  // ASan guards the bounds
        EXPECT_EQ(out->width, static_cast<int>(factor * 17.0f));
    }
    // Called directly with negative factors: odd steps (-1, -3) take the block mean, whose sums
    // are 0, divided by a × f (-0 where one factor alone is negative); even ones (-2) write
    // nothing outside the output. A factor of 0 or a tiny one makes its step saturate (odd):
    // blocks starting at an infinite, NaN or far-off position add nothing, and every mean is 0.
    for (auto const& [factorX, factorY] : std::initializer_list<std::pair<float, float>>{
             {-1.0f, -1.0f}, {-1.0f / 3.0f, -1.0f / 3.0f}, {-0.5f, -0.5f}, {-1.0f, 1.0f}, {1.0f, -1.0f / 3.0f},
             {0.0f, 0.0f}, {0.0f, 1.0f}, {1e-20f, 1e-20f}}) {
        SCOPED_TRACE("direct call at factors " + std::to_string(factorX) + ", " + std::to_string(factorY));
        ResizeRig rig;
        rig.resize->setScaleFactor(factorX, factorY);
        CPUBuffer const source = bufferOf(randomMat(6, 6, CV_32FC1, 6) + 1.0f);
        // The 3 x 3 destination is chosen by the test, not derived from the factors. Its fill of 7
        // makes a pixel that boxFilter leaves unwritten show up as non-zero.
        CPUBuffer destination = bufferOf(cv::Mat(3, 3, CV_32FC1, cv::Scalar(7.0f)));
        // The call goes straight to boxFilter because a negative factor sent through the pin is
        // refused before it delivers anything.
        rig.resize->boxFilter(source, destination);
        // For the even step -2 the values are not checked; the call only has to stay within the
        // output.
        if (factorX == -0.5f) continue;
        cv::Mat const out = matOf(destination);
        EXPECT_EQ(cv::countNonZero(out), 0);
        // countNonZero treats -0 as zero, so the sign needs its own check. Factors 1 and -1/3
        // divide 0 by 1 * -3 and give -0, while -1 and -1 divide by +1 and give +0.
        bool const negative = (factorX < 0.0f) != (factorY < 0.0f);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(std::signbit(out.at<float>(i / 3, i % 3)), negative) << i;
    }
}

// Box mode in its stated arithmetic, bit for bit: a block mean is its row-by-row sum divided by
// a × f (one rounding, not a product with a rounded reciprocal); the tent adds each value to
// its four targets, value after value in input order.
TEST(CPUResizeFilter, BoxSumsInInputOrderAndDividesTheBlockSum) {
    // The clone is needed because the rig, and the filters it owns, are destroyed when the lambda
    // returns. If nothing was delivered, the empty matrix makes the callers' size assertion fail.
    auto boxRun = [](cv::Mat const& source, float factorX, float factorY) {
        ResizeRig rig;
        rig.resize->setInterpolation(InterpolationType::box);
        rig.resize->setScaleFactor(factorX, factorY);
        CPUBuffer const* out = rig.run(bufferOf(source));
        return out != nullptr ? matOf(*out).clone() : cv::Mat();
    };
    // Comparing bytes is stricter than ==, which takes 0 and -0 as equal.
    auto sameBits = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    {
        SCOPED_TRACE("block means at 1/3");
        cv::Mat source = randomMat(9, 9, CV_32FC1, 11);
        // Eight values of 2 and a single 1 sum to 17, so the first mean is 17 / 9. Dividing gives
        // the bits 0x3FF1C71C; multiplying 17 by the rounded float 1 / 9 would give 0x3FF1C71D, so
        // this block tells the two methods apart.
        source(cv::Rect(0, 0, 3, 3)).setTo(2.0f);
        source.at<float>(1, 2) = 1.0f;
        cv::Mat const out = boxRun(source, 1.0f / 3.0f, 1.0f / 3.0f);
        ASSERT_EQ(out.size(), cv::Size(3, 3));
        float const a = 1.0f / (1.0f / 3.0f);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                float sum = 0.0f;
                // Float addition is not associative, so this loop has to visit the pixels row by
                // row, as the filter does, for the bits to agree.
                for (int y = 3 * r; y < 3 * r + 3; ++y) {
                    for (int x = 3 * c; x < 3 * c + 3; ++x) sum += source.at<float>(y, x);
                }
                EXPECT_TRUE(sameBits(out.at<float>(r, c), sum / (a * a))) << r << ", " << c;
            }
        }
        std::uint32_t bits = 0;
        float const first = out.at<float>(0, 0);
        std::memcpy(&bits, &first, sizeof bits);
        EXPECT_EQ(bits, 0x3FF1C71Cu) << "17 / 9";
    }
    struct Case {
        char const* name;
        cv::Mat source;
        float factorX, factorY;
    };
    cv::Mat const small = (cv::Mat_<float>(4, 4) << 1.1f, 0.3f, 3.3f, 0.3f, 3.3f, 3.3f, 3.3f, 1.1f, 0.1f, 0.7f, 0.2f,
                           3.3f, 0.1f, 0.2f, 0.1f, 0.3f);
    // One even step is enough for the tent. At factors 1 and 1/2 the column step is 1, so both
    // column targets are the same and each value is added twice to each of its target rows.
    Case const cases[] = {{"4 x 4 at 1/2", small, 0.5f, 0.5f},
                          {"37 x 29 at 1/4, 1/2", randomMat(29, 37, CV_32FC1, 8), 0.25f, 0.5f},
                          {"29 x 30 at 1, 1/2", randomMat(30, 29, CV_32FC1, 12), 1.0f, 0.5f},
                          {"12 x 10 at 1/2", randomMat(10, 12, CV_32FC1, 13), 0.5f, 0.5f}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat const out = boxRun(c.source, c.factorX, c.factorY);
        float const a = 1.0f / c.factorX;
        float const f = 1.0f / c.factorY;
        // The steps are truncated to whole numbers for indexing, while the scaling further down
        // uses the untruncated a and f.
        auto const d = static_cast<int>(a);
        auto const g = static_cast<int>(f);
        int const width = static_cast<int>(c.factorX * static_cast<float>(c.source.cols));
        int const height = static_cast<int>(c.factorY * static_cast<float>(c.source.rows));
        ASSERT_EQ(out.size(), cv::Size(width, height));
        cv::Mat expected(height, width, CV_32FC1, cv::Scalar(0));
        for (int i = 0; i + 1 < c.source.rows; ++i) {
            int const r0 = std::min(i / g, height - 1);
            // This generalises the half-step rule by rounding the index divided by the step down
            // and up. With d = 4, j = 5 goes to columns 1 and 2, while j = 4 goes to column 1
            // twice.
            int const r1 = std::min((i + g - 1) / g, height - 1);
            for (int j = 0; j + 1 < c.source.cols; ++j) {
                int const c0 = std::min(j / d, width - 1);
                int const c1 = std::min((j + d - 1) / d, width - 1);
                float const v = c.source.at<float>(i, j);
                // The four additions stay separate even where targets coincide, since adding v
                // twice can round differently from adding 2 * v once.
                expected.at<float>(r0, c0) += v;
                expected.at<float>(r0, c1) += v;
                expected.at<float>(r1, c0) += v;
                expected.at<float>(r1, c1) += v;
            }
        }
        // An inner pixel collects 2 * d contributions across and 2 * g down, 4 * d * g in all.
        // Steps 2 and 2 give 1 / 16, and steps 4 and 2 give 1 / 32.
        float const factor = 1.0f / (a * f * 4.0f);
        for (int r = 0; r < height; ++r) {
            for (int col = 0; col < width; ++col) {
                bool const borderRow = r == 0 || r == height - 1;
                bool const borderColumn = col == 0 || col == width - 1;
                float const weight = borderRow && borderColumn ? 1.7777778f : borderRow || borderColumn ? 1.3333334f : 1.0f;
                // The product is evaluated from left to right and rounds after each
                // multiplication, so regrouping factor and weight could change the last bit.
                EXPECT_TRUE(sameBits(out.at<float>(r, col), expected.at<float>(r, col) * factor * weight))
                    << r << ", " << col;
            }
        }
    }
}

// The tent's exact bits (crc32 of the output rows), pinned: each value is added to its targets in
// input order.
TEST(CPUResizeFilter, BoxTentKeepsItsPinnedBits) {
    struct Case {
        int width;
        int height;
        float factorX;
        float factorY;
        std::uint64_t seed;
        std::uint32_t digest;
    };
    // The digests depend on the values randomMat produces for these seeds as well as on the
    // filter, so a change to either one alters them.
    Case const cases[] = {{641, 481, 0.5f, 0.5f, 7, 0xC6D34A7C},
                          {37, 29, 0.25f, 0.5f, 8, 0xA820DCDC},
                          {30, 21, 0.5f, 1.0f, 9, 0x2580141C}};
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " at " << c.factorX << ", " << c.factorY);
        ResizeRig rig;
        rig.resize->setInterpolation(InterpolationType::box);
        rig.resize->setScaleFactor(c.factorX, c.factorY);
        CPUBuffer const* out = rig.run(bufferOf(randomMat(c.height, c.width, CV_32FC1, c.seed)));
        ASSERT_NE(out, nullptr);
        // A cloned matrix is continuous, so the checksum covers pixel bytes only and no row
        // padding. The first case is 320 x 240 floats, 307200 bytes.
        cv::Mat const packed = matOf(*out).clone();
        EXPECT_EQ(test::crcOfBytes(packed.data, packed.total() * packed.elemSize()), c.digest);
    }
}

// Inline delivery replaces the contents of the caller's own buffer and hands that same object to
// the sink. The frame id changes and the frame index stays. No interpolation is set, so the linear
// reference also checks the filter's default.
TEST(CPUResizeFilter, InPlaceResizesTheDeliveredBufferOnce) {
    ResizeRig rig;
    rig.resize->setInline(true);
    rig.resize->setScaleFactor(2.0f, 2.0f);
    cv::Mat const source = randomMat(6, 8, CV_16UC1, 9);
    CPUBuffer input = bufferOf(source, 5);
    // The id is copied before delivery, because the resize gives the buffer a new one.
    FrameId const received = input.getFrameId();
    ASSERT_TRUE(isSuccess(rig.resize->getInputPin()->receiveInline(input)));
    EXPECT_EQ(rig.sink->getInlineData(), &input);
    cv::Mat expected;
    cv::resize(source, expected, cv::Size(16, 12), 0, 0, cv::INTER_LINEAR);
    EXPECT_TRUE(sameMat(matOf(input), expected));
    EXPECT_NE(input.getFrameId(), received);
    EXPECT_EQ(input.getFrameIndex(), 5u);
    // The buffer now carries the id of the filter's own result, and the filter must pass it on
    // unchanged. A second doubling would make it 32 wide.
    ASSERT_TRUE(isSuccess(rig.resize->getInputPin()->receiveInline(input)));
    EXPECT_EQ(input.width, 16);
}

// Called directly, the routine reports a mismatch by throwing std::invalid_argument rather than
// through a result code. The checks must all come before the first write.
TEST(ResizeRoutine, RefusesMismatchesBeforeWritingAnything) {
    using quarn::testing::thrownMessage;
    CPUBuffer const source = bufferOf(randomMat(10, 20, CV_16UC1, 2));
    // Starting from zeros lets the countNonZero check below prove that a refused call wrote
    // nothing.
    CPUBuffer destination(10, 5, PixelType::u16c1, Buffer::Flag::zeroFill);
    struct Case {
        char const* name;
        std::function<void()> call;
        std::string message;
    };
    // All cases capture the same destination by reference, so a stray write would also fail the
    // cases after it. The scale 0.6 asks for 12 x 6 from the 20 x 10 source, which does not fit
    // the 10 x 5 destination.
    Case const cases[] = {
        {"format 4", [&] { resize(source, destination, static_cast<ColorFormat>(4), InterpolationType::linear, TargetSize::destination, {}); },
         "Invalid ColorFormat"},
        {"target size 2", [&] { resize(source, destination, ColorFormat::u16c1, InterpolationType::linear, static_cast<TargetSize>(2), {}); },
         "Invalid TargetSize"},
        {"a u8c1 format over u16c1 buffers", [&] { resize(source, destination, ColorFormat::u8c1, InterpolationType::linear, TargetSize::destination, {}); },
         "Buffer does not match the ColorFormat"},
        {"a scale giving another size", [&] { resize(source, destination, ColorFormat::u16c1, InterpolationType::linear, TargetSize::scale, 0.6); },
         "Scaled size does not match the destination"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownMessage<std::invalid_argument>(c.call), c.message);
        EXPECT_EQ(cv::countNonZero(matOf(destination)), 0);
    }
    // After the refusals, the same buffers must still work in both modes: first with the size
    // taken from the destination, then with a scale of 0.5 that gives the same 10 x 5.
    resize(source, destination, ColorFormat::u16c1, InterpolationType::nearest, TargetSize::destination, {});
    cv::Mat expected;
    cv::resize(matOf(source), expected, cv::Size(10, 5), 0, 0, cv::INTER_NEAREST);
    EXPECT_TRUE(sameMat(matOf(destination), expected));
    resize(source, destination, ColorFormat::u16c1, InterpolationType::linear, TargetSize::scale, 0.5);
    // An empty size makes OpenCV compute 10 x 5 from the factors, mirroring the scale mode of the
    // routine.
    cv::resize(matOf(source), expected, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
    EXPECT_TRUE(sameMat(matOf(destination), expected));
}

}  // namespace
}  // namespace quarn::filterChain
