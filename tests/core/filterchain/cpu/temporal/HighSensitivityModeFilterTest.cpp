// The CPU high-sensitivity mode filter: the exact mapping of differences around mid-grey,
// the warm-up, alignment of a shifted texture (with the input buffer left untouched), the
// edge map on a noisy step edge, and equal bytes with one thread and with all cores.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include <zlib.h>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/temporal/CPUHighSensitivityModeFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"

namespace quarn::filterChain {

// The filter's edge map and the count threshold its runs pass.
struct CPUHighSensitivityModeFilterTestAccess {
    static constexpr float kEdgeCountThreshold = CPUHighSensitivityModeFilter::kEdgeCountThreshold;
    static void createEdgeMap(cv::Mat const& image, cv::Mat& map, float meanFactor, float countThreshold) {
        CPUHighSensitivityModeFilter::createEdgeMap(image, map, meanFactor, countThreshold);
    }
};

namespace {

using test::bufferOf;
using test::matOf;
using test::SinkRig;

using SensitiveRig = SinkRig<CPUHighSensitivityModeFilter>;

// Copies the pixels, so an output can be returned after its rig is destroyed; no delivery gives an
// empty matrix.
cv::Mat sensitiveOutputOf(CPUBuffer const* delivered) {
    return delivered != nullptr ? matOf(*delivered).clone() : cv::Mat();
}

// A u16 frame: a texture blurred with sigma 2 on a base of 20000, cut at (x, y) from a
// larger seeded one.
cv::Mat sensitiveTexture(int x, int y, int rows = 96, int cols = 128) {
    // Offsets may run from 0 to 64. Calls with equal rows and cols cut from the same seeded image,
    // so two offsets differ by a whole-pixel shift.
    cv::Mat const noise = test::randomMat(rows + 64, cols + 64, CV_32F, 42);
    cv::Mat blurred;
    cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 2.0);
    cv::Mat frame;
    // A blurred value of 500 becomes 20 · 500 + 10000 = 20000. The rounding to whole counts comes
    // after the blur, so shifted cuts agree pixel for pixel where they overlap.
    blurred(cv::Rect(x, y, cols, rows)).convertTo(frame, CV_16U, 20.0, 10000.0);
    return frame;
}

uLong sensitiveChecksum(CPUBuffer const& buffer) {
    // crc32 reads one unbroken run of bytes; the clone guarantees that there are no gaps between
    // rows.
    cv::Mat const pixels = matOf(buffer).clone();
    return crc32(0L, pixels.data, static_cast<uInt>(pixels.total() * pixels.elemSize()));
}

TEST(CPUHighSensitivityModeFilter, MapsDifferencesAroundMidGreyExactly) {
    struct Case {
        int difference;  // current minus reference
        float diffRange;
        std::uint16_t expected;
    };
    // Each row follows q = int(diffRange · |difference|) / 32, added to 128 or taken from 127. For
    // 10 at 48: 480 / 32 = 15, so 143, and 112 for -10. At 85 q is 127 and reaches 255 exactly; 86
    // would give 256 and is clipped. 1366 · 48 = 65568 no longer fits 16 bits and must still
    // saturate.
    std::vector<Case> const cases = {{10, 48.0f, 143},   {-10, 48.0f, 112},  {0, 48.0f, 128},
                                     {85, 48.0f, 255},   {86, 48.0f, 255},   {1366, 48.0f, 255},
                                     {-86, 48.0f, 0},    {-85, 48.0f, 0},    {10, 48.5f, 143},
                                     {-1, 48.0f, 126},   {1, 0.5f, 128},     {-1, 0.5f, 127}};
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "difference " << c.difference << " diffRange " << c.diffRange);
        SensitiveRig rig("HighSensitivityModeFilter");
        rig.filter->setDelay(1);
        rig.filter->setDiffRange(c.diffRange);
        // 67 columns are four blocks of 16 and three pixels over, so a remainder is left here as
        // well.
        cv::Mat const reference(6, 67, CV_16U, cv::Scalar(5000));
        cv::Mat const first = sensitiveOutputOf(rig.run(bufferOf(reference, 1)));
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(cv::countNonZero(first), 0);
        cv::Mat const current(6, 67, CV_16U, cv::Scalar(5000 + c.difference));
        cv::Mat const out = sensitiveOutputOf(rig.run(bufferOf(current, 2)));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.type(), CV_16UC1);
        EXPECT_EQ(cv::countNonZero(out != c.expected), 0) << "first pixel " << out.at<std::uint16_t>(0, 0);
    }
}

// Every 16-bit difference of either sign, for ranges with an exact integer step and for
// ranges without one (0.35, 0.01), against the plain float formula; 520 columns leave a
// remainder after the 16-pixel blocks.
TEST(CPUHighSensitivityModeFilter, MapsEveryDifferenceAsTheFloatFormulaForManyRanges) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const infinity = std::numeric_limits<float>::infinity();
    int const half = 260;
    // 253 · 260 = 65780 cells hold the 65536 values; 252 rows would give 65520, too few.
    int const rows = 253;
    cv::Mat current(rows, 2 * half, CV_16U);
    cv::Mat reference(rows, 2 * half, CV_16U);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < half; ++x) {
            // The 244 cells past the last value repeat 65535 instead of wrapping round to 0.
            auto const value = static_cast<std::uint16_t>(std::min(y * half + x, 65535));
            current.at<std::uint16_t>(y, x) = value;
            reference.at<std::uint16_t>(y, x) = 0;
            // The right half swaps the roles, so each value appears as a negative difference too.
            current.at<std::uint16_t>(y, half + x) = 0;
            reference.at<std::uint16_t>(y, half + x) = value;
        }
    }
    // 0, -5 and NaN give no product above 0, so q is 0 and the output is 128 or 127 by sign alone.
    // Infinity gives NaN for equal pixels, again 128, and 255 or 0 for the others.
    for (float const diffRange : {48.0f, 64.0f, 3.7f, 1000.0f, 0.35f, 0.01f, 0.0f, -5.0f, nan, infinity}) {
        SCOPED_TRACE(::testing::Message() << "diffRange " << diffRange);
        SensitiveRig rig("HighSensitivityModeFilter");
        rig.filter->setDelay(1);
        rig.filter->setDiffRange(diffRange);
        ASSERT_NE(rig.run(bufferOf(reference, 1)), nullptr);
        cv::Mat const out = sensitiveOutputOf(rig.run(bufferOf(current, 2)));
        ASSERT_FALSE(out.empty());
        int wrong = 0;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < 2 * half; ++x) {
                int const c = current.at<std::uint16_t>(y, x);
                int const r = reference.at<std::uint16_t>(y, x);
                float const product = diffRange * static_cast<float>(std::abs(c - r));
                // The bound is tested before the cast, because converting infinity or a product
                // beyond the int range is undefined. 4096 / 32 = 128 is already enough to reach
                // either end.
                int const q = product > 0.0f ? (product >= 4096.0f ? 128 : static_cast<int>(product) / 32) : 0;
                int const expected = c >= r ? std::min(128 + q, 255) : std::max(127 - q, 0);
                // The increment runs only on a mismatch, and the count goes on after three
                // messages so that the total is still reported.
                if (out.at<std::uint16_t>(y, x) != expected && ++wrong <= 3) {
                    ADD_FAILURE() << "current " << c << " reference " << r << ": " << out.at<std::uint16_t>(y, x)
                                  << " instead of " << expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(CPUHighSensitivityModeFilter, WarmsUpForDelayRunsAndComparesWithTheFirstFrame) {
    SensitiveRig rig("HighSensitivityModeFilter");
    ASSERT_EQ(rig.filter->getDelay(), 3);
    std::vector<cv::Mat> frames;
    for (int k = 0; k < 5; ++k) frames.emplace_back(4, 20, CV_16U, cv::Scalar(1000 + 10 * k));
    // With a delay of 3, three frames must be held before a comparison is possible; until then the
    // output is zeros.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(cv::countNonZero(sensitiveOutputOf(rig.run(bufferOf(frames[k], k + 1)))), 0) << k;
    }
    // Frame 4 against frame 1: +30 counts, q = 1440 / 32 = 45.
    EXPECT_EQ(sensitiveOutputOf(rig.run(bufferOf(frames[3], 4))).at<std::uint16_t>(2, 7), 128 + 45);
    // A negative delay counts as 0: each frame against its own copy.
    rig.filter->setDelay(-1);
    EXPECT_EQ(cv::countNonZero(sensitiveOutputOf(rig.run(bufferOf(frames[4], 5))) != 128), 0);
}

TEST(CPUHighSensitivityModeFilter, OutputCarriesTheInputFrameId) {
    // Time stamps from an hour ago: a renewed one would be now. The warm-up frame and a
    // compared one alike, and a recomputation of the same frame after a parameter change.
    SensitiveRig rig("HighSensitivityModeFilter");
    rig.filter->setDelay(1);
    auto const past = FrameId::Clock::now() - std::chrono::hours(1);
    for (int k = 0; k < 2; ++k) {
        CPUBuffer input = bufferOf(cv::Mat(4, 20, CV_16U, cv::Scalar(1000 + 10 * k)), 7 + k);
        input.setTimeStamp(past + std::chrono::seconds(k));
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr) << k;
        EXPECT_TRUE(out->getFrameId() == input.getFrameId()) << k;
        if (k == 1) {
            // A changed parameter makes the filter compute again for a frame it has already
            // handled.
            rig.filter->setDiffRange(24.0f);
            out = rig.run(input);
            ASSERT_NE(out, nullptr);
            EXPECT_TRUE(out->getFrameId() == input.getFrameId());
            // Recomputed: the rerun appended the frame again and compares it with itself.
            EXPECT_EQ(matOf(*out).at<std::uint16_t>(2, 7), 128);
        }
    }
}

TEST(CPUHighSensitivityModeFilter, AlignsAShiftedTextureAndLeavesTheInputUnchanged) {
    SensitiveRig rig("HighSensitivityModeFilter");
    rig.filter->setDelay(1);
    rig.filter->setUseStabilization(true);
    rig.run(bufferOf(sensitiveTexture(32, 32), 1));
    // Against the first cut the scene lies 5 pixels further right and 3 further up. The buffer is
    // kept for the second rig below.
    CPUBuffer const moved = bufferOf(sensitiveTexture(27, 35), 2);
    uLong const before = sensitiveChecksum(moved);
    cv::Mat const out = sensitiveOutputOf(rig.run(moved));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(cv::countNonZero(out != 128), 0) << "the uncovered strip keeps the current values";
    EXPECT_EQ(sensitiveChecksum(moved), before);

    // Without alignment the same pair differs.
    SensitiveRig plain("HighSensitivityModeFilter");
    plain.filter->setDelay(1);
    plain.run(bufferOf(sensitiveTexture(32, 32), 1));
    EXPECT_GT(cv::countNonZero(sensitiveOutputOf(plain.run(moved)) != 128), 0);
}

TEST(CPUHighSensitivityModeFilter, MarksBothSidesOfANoisyStepEdgeAndNoFlatArea) {
    cv::RNG rng(17);
    // rng is captured by reference, so each call draws new noise while the seed keeps the series
    // repeatable.
    auto stepFrame = [&rng] {
        cv::Mat frame(64, 64, CV_32F, cv::Scalar(10000));
        // Columns 32 to 63 are raised, which puts the edge between columns 31 and 32. The 500
        // counts are 50 times the noise's standard deviation.
        frame(cv::Rect(32, 0, 32, 64)) += 500.0f;
        cv::Mat noise(frame.size(), CV_32F);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, 10.0);
        cv::Mat out;
        cv::Mat(frame + noise).convertTo(out, CV_16U);
        return out;
    };
    SensitiveRig rig("HighSensitivityModeFilter");
    rig.filter->setDelay(1);
    rig.filter->setUseEdgeDetection(true);
    rig.run(bufferOf(stepFrame(), 1));
    cv::Mat const out = sensitiveOutputOf(rig.run(bufferOf(stepFrame(), 2)));
    ASSERT_FALSE(out.empty());
    // 127 can serve as the mark: at the default range a difference of 0 gives 128 and one of -1
    // already 126, so no unmarked pixel takes this value.
    cv::Mat const marked = out == 127;
    EXPECT_EQ(cv::countNonZero(marked.colRange(31, 33)), 2 * 64) << "both sides of the edge";
    // colRange excludes its end, so columns 26 to 30 and 33 to 37 are left unjudged: the mark may
    // spread that far from the edge.
    EXPECT_EQ(cv::countNonZero(marked.colRange(0, 26)), 0);
    EXPECT_EQ(cv::countNonZero(marked.colRange(38, 64)), 0);

    // The edge map itself, on the first frame alone.
    cv::Mat map;
    CPUHighSensitivityModeFilterTestAccess::createEdgeMap(stepFrame(), map, 32.0f,
                                                         CPUHighSensitivityModeFilterTestAccess::kEdgeCountThreshold);
    EXPECT_EQ(map.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(map.colRange(31, 33)), 2 * 64);
    EXPECT_EQ(cv::countNonZero(map.colRange(0, 26)) + cv::countNonZero(map.colRange(38, 64)), 0);
}

TEST(CPUHighSensitivityModeFilter, GivesEqualBytesWithOneThreadAndWithAllCores) {
    auto runAll = [] {
        SensitiveRig rig("HighSensitivityModeFilter");
        rig.filter->setDelay(1);
        rig.filter->setUseStabilization(true);
        rig.filter->setUseEdgeDetection(true);
        rig.run(bufferOf(sensitiveTexture(32, 32, 240, 320), 1));
        // Shifted by 2 columns and 1 row and 7 counts brighter, so the two frames differ and
        // alignment has work to do with either thread count.
        return sensitiveOutputOf(rig.run(bufferOf(sensitiveTexture(30, 33, 240, 320) + 7, 2)));
    };
    int const threads = cv::getNumThreads();
    // Limits OpenCV's process-wide thread count. It has to be set back before the parallel run, or
    // both runs would be single-threaded.
    cv::setNumThreads(1);
    cv::Mat const single = runAll();
    cv::setNumThreads(threads);
    cv::Mat const parallel = runAll();
    ASSERT_FALSE(single.empty());
    EXPECT_EQ(cv::norm(single, parallel, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace quarn::filterChain
