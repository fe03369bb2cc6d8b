// The CPU enhanced high-sensitivity mode filter: the quantization table, the cases of
// identical frames, the steps against an OpenCV composition, a hot spot on a jittered noisy
// sequence, the untouched input and equal bytes with one thread and with all cores.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/temporal/CPUHighSensitivityModeEnhancedFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/GasSequence.h"

namespace quarn::filterChain {

// The quantization step of the filter's runs.
struct CPUHighSensitivityModeEnhancedFilterTestAccess {
    // Rewrites values in place, so a test passes a matrix it can spare. lutMax comes before lutMin
    // in the argument order.
    static void lutCompensation(cv::Mat& values, int lutMax, int lutMin, bool lutMinMax) {
        CPUHighSensitivityModeEnhancedFilter::lutCompensation(values, lutMax, lutMin, lutMinMax);
    }
};

namespace {

using test::bufferOf;
using test::matOf;
using test::SinkRig;

using EnhancedRig = SinkRig<CPUHighSensitivityModeEnhancedFilter>;

// A missing delivery becomes an empty matrix, which a test can assert on without touching a null
// pointer. The clone keeps the result usable after the rig is gone.
cv::Mat enhancedOutputOf(CPUBuffer const* delivered) {
    return delivered != nullptr ? matOf(*delivered).clone() : cv::Mat();
}

// A textured f32 frame of a few hundred counts on 3000, cut at (x, y) from a larger one.
cv::Mat enhancedTexture(int x, int y, int rows = 96, int cols = 128) {
    // The margin of 64 lets x and y run from 0 to 64. The fixed seed makes two calls with equal
    // rows and cols cut from the same image, so different offsets give a shifted view of one
    // scene.
    cv::Mat const noise = test::randomMat(rows + 64, cols + 64, CV_32F, 23);
    cv::Mat blurred;
    cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 2.0);
    return blurred(cv::Rect(x, y, cols, rows)) * 3.0f + 3000.0f;
}

TEST(CPUHighSensitivityModeEnhancedFilter, QuantizesToTheFirstLevelAboveEachValue) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int lutMax, lutMin;
        bool lutMinMax;
        std::vector<float> in, expected;
    };
    // With 128 and 0 the levels are 0, 8, …, 120: 7.5 goes to 8, 8 goes to 16 because the level
    // must be strictly above, and 120 and 130 stay as no level exceeds them. With 10 and 50 the
    // levels fall from 50, so 30 and 5 both meet 50 first.
    std::vector<Case> const cases = {
        {128, 0, false, {7.5f, 8.0f, 119.9f, 120.0f, 130.0f, -3.0f, 0.0f}, {8, 16, 120, 120, 130, 0, 8}},
        {10, 50, false, {30.0f, 49.9f, 50.0f, 60.0f, 5.0f}, {50, 50, 50, 60, 50}},
        // From the data: minimum 0, maximum 160 -> levels 0, 10, …, 150.
        {0, 0, true, {0.0f, 160.0f, 4.0f, 149.5f, 150.0f}, {10, 160, 10, 150, 150}},
        // All zero: step 0, every level 0, nothing changes.
        {0, 0, true, {0.0f, 0.0f}, {0, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "lut " << c.lutMin << " … " << c.lutMax << " minMax " << c.lutMinMax);
        // The copy keeps c.in intact for the failure message below.
        cv::Mat values = cv::Mat(c.in, true).reshape(1, 1);
        CPUHighSensitivityModeEnhancedFilterTestAccess::lutCompensation(values, c.lutMax, c.lutMin, c.lutMinMax);
        for (std::size_t i = 0; i < c.in.size(); ++i) EXPECT_EQ(values.at<float>(0, i), c.expected[i]) << c.in[i];
    }
    // NaN stays; data beyond the int range saturates instead of overflowing.
    cv::Mat odd = (cv::Mat_<float>(1, 3) << nan, 1e20f, -1e20f);
    // A comparison with NaN is false, so no level counts as above it.
    CPUHighSensitivityModeEnhancedFilterTestAccess::lutCompensation(odd, 128, 0, false);
    EXPECT_TRUE(std::isnan(odd.at<float>(0, 0)));
    cv::Mat huge = (cv::Mat_<float>(1, 2) << 1e20f, -1e20f);
    // This matrix holds no NaN, because checkRange rejects NaN as well as infinity. The check asks
    // for finite results, not for particular levels.
    CPUHighSensitivityModeEnhancedFilterTestAccess::lutCompensation(huge, 0, 0, true);
    EXPECT_TRUE(cv::checkRange(huge));
}

TEST(CPUHighSensitivityModeEnhancedFilter, IdenticalFramesGiveTheLowestLevelBlendedIn) {
    cv::Mat const frame = enhancedTexture(32, 32);
    struct Case {
        char const* name;
        bool lutMinMax;
        // The offset is 0.25 · 50 · Q: a difference of 0 is raised to level 8, giving 100, while
        // levels taken from all-zero data stay 0 and add nothing.
        float offset;  // expected output = 0.75 · O + offset
    };
    for (Case const c : {Case{"defaults: Q is the level 8", false, 100.0f}, Case{"lutMinMax: Q stays 0", true, 0.0f}}) {
        SCOPED_TRACE(c.name);
        EnhancedRig rig("HighSensitivityModeEnhancedFilter");
        rig.filter->setLutMinMax(c.lutMinMax);
        cv::Mat const first = enhancedOutputOf(rig.run(bufferOf(frame, 1)));
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(cv::countNonZero(first), 0);
        cv::Mat const out = enhancedOutputOf(rig.run(bufferOf(frame, 2)));
        ASSERT_FALSE(out.empty());
        EXPECT_LT(cv::norm(out, frame * 0.75f + c.offset, cv::NORM_INF), 1e-3);
    }
    // A delay of 0 counts as 1.
    EnhancedRig rig("HighSensitivityModeEnhancedFilter");
    rig.filter->setDelay(0);
    EXPECT_EQ(cv::countNonZero(enhancedOutputOf(rig.run(bufferOf(frame, 1)))), 0);
    EXPECT_LT(cv::norm(enhancedOutputOf(rig.run(bufferOf(frame, 2))), frame * 0.75f + 100.0f, cv::NORM_INF), 1e-3);
}

TEST(CPUHighSensitivityModeEnhancedFilter, OutputCarriesTheInputFrameId) {
    // Time stamps from an hour ago: a renewed one would be now. The warm-up frame and a
    // compared one alike.
    EnhancedRig rig("HighSensitivityModeEnhancedFilter");
    cv::Mat const frame = enhancedTexture(32, 32, 24, 32);
    auto const past = FrameId::Clock::now() - std::chrono::hours(1);
    for (int k = 0; k < 2; ++k) {
        CPUBuffer input = bufferOf(frame, 7 + k);
        input.setTimeStamp(past + std::chrono::seconds(k));
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr) << k;
        EXPECT_TRUE(out->getFrameId() == input.getFrameId()) << k;
    }
}

// The filter's steps composed from OpenCV calls, without alignment.
cv::Mat enhancedOracle(cv::Mat const& original, cv::Mat const& reference, float diffGain, float diffOffset) {
    // A 5 × 5 box mean, or the pixel minus that mean: the high-pass kernel has 24/25 in the centre
    // and -1/25 elsewhere, so it sums to 0 and a flat area gives 0. The division by 65535 is
    // undone on return.
    auto filterOf = [](cv::Mat const& source, bool highPass) {
        cv::Mat kernel(5, 5, CV_32F, cv::Scalar(highPass ? -1.0f / 25 : 1.0f / 25));
        if (highPass) kernel.at<float>(2, 2) += 1.0f;
        cv::Mat filtered;
        cv::filter2D(source / 65535.0, filtered, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        return cv::Mat(filtered * 65535.0);
    };
    cv::Mat weight = filterOf(cv::abs(filterOf(original, true)), false);
    double const bound = cv::mean(weight)[0];
    // The mask has to be taken before the two setTo calls below overwrite weight. Pixels with more
    // local detail than the frame's average get full weight, the others a quarter.
    cv::Mat const onEdge = weight > bound;
    weight.setTo(0.25f);
    weight.setTo(1.0f, onEdge);
    cv::Mat blurredReference;
    cv::Mat blurredOriginal;
    cv::GaussianBlur(reference, blurredReference, cv::Size(3, 3), 4.0, 4.0);
    cv::GaussianBlur(original, blurredOriginal, cv::Size(3, 3), 4.0, 4.0);
    cv::Mat weighted;
    cv::multiply(cv::abs(blurredReference - blurredOriginal), weight, weighted);
    cv::Mat quantized;
    // THRESH_TOZERO clears values up to 20 and keeps larger ones; it ignores the 512.
    cv::threshold(filterOf(weighted * diffGain + diffOffset, false), quantized, 20.0, 512.0, cv::THRESH_TOZERO);
    for (auto it = quantized.begin<float>(); it != quantized.end<float>(); ++it) {
        for (int k = 0; k < 16; ++k) {
            if (8.0f * k > *it) {
                *it = 8.0f * k;
                // Without the break the value would climb on, as 8 lies below the next level 16,
                // and end at 120.
                break;
            }
        }
    }
    return original * 0.75f + quantized * (0.25f * 50.0f);
}

TEST(CPUHighSensitivityModeEnhancedFilter, MatchesAnOpenCvCompositionOfItsSteps) {
    cv::Mat const reference = enhancedTexture(32, 32);
    cv::Mat current = reference.clone();
    // current is a clone, so the patch leaves reference alone. Well inside the patch a quarter
    // weight gives 25 · 0.25 · 3 + 2 = 20.75, just over the threshold of 20, hence level 24; full
    // weight gives 77, hence level 80.
    current(cv::Rect(40, 30, 30, 20)) += 25.0f;
    EnhancedRig rig("HighSensitivityModeEnhancedFilter");
    // The oracle has no alignment step and does blur both frames, so the filter is set to match.
    rig.filter->setUseStabilization(false);
    rig.filter->setUseGaussBlur(true);
    rig.filter->setDiffGain(3.0f);
    rig.filter->setDiffOffset(2.0f);
    rig.run(bufferOf(reference, 1));
    cv::Mat const out = enhancedOutputOf(rig.run(bufferOf(current, 2)));
    ASSERT_FALSE(out.empty());
    cv::Mat const expected = enhancedOracle(current, reference, 3.0f, 2.0f);
    EXPECT_LT(cv::norm(out, expected, cv::NORM_INF), 1e-3);
    // Level 8 adds 100 and the next level 200, so 100.5 leaves room for rounding yet separates the
    // two.
    EXPECT_GT(cv::countNonZero(cv::abs(out - current * 0.75f) > 100.5f), 0) << "the patch shows above the level 8";
}

TEST(CPUHighSensitivityModeEnhancedFilter, ShowsAHotSpotOnAJitteredNoisySequenceAndLeavesTheInput) {
    quarn::testing::gas::GasSequenceOptions options;
    options.target = quarn::testing::gas::GasTarget::hotSpot;
    options.amplitude = 30.0f;
    // One frame to warm up and one to compare.
    options.frames = 2;
    options.size = {320, 240};
    options.targetSize = {48, 40};
    auto const sequence = quarn::testing::gas::makeGasSequence(99, options);
    EnhancedRig rig("HighSensitivityModeEnhancedFilter");
    rig.filter->setEdgedetection(false);
    rig.run(bufferOf(sequence.frames[0], 1));
    CPUBuffer const current = bufferOf(sequence.frames[1], 2);
    // Cloned before the run, since a view of the input would change along with it and hide a
    // write.
    cv::Mat const before = matOf(current).clone();
    cv::Mat const out = enhancedOutputOf(rig.run(current));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(cv::norm(matOf(current), before, cv::NORM_INF), 0.0) << "the input is not written";

    // Q from the blend; its lowest level is 8.
    cv::Mat const quantized = (out - before * 0.75f) / 12.5f;
    cv::Mat const raised = quantized > 8.5f;
    cv::Mat core;
    // An 11 × 11 square takes 5 pixels off each side of the mask, and the dilation below adds 5.
    // The ring between the two is not judged, because neighbourhood averaging blurs the spot's
    // border.
    cv::erode(sequence.masks[1], core, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11)));
    cv::Mat near;
    cv::dilate(sequence.masks[1], near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11)));
    int const inside = cv::countNonZero(raised & core);
    int const outside = cv::countNonZero(raised & ~near);
    std::cout << "[ enhanced ] hot spot core raised " << inside << " of " << cv::countNonZero(core)
              << ", raised away from it " << outside << ", overlap with the mask "
              << cv::countNonZero(raised & sequence.masks[1]) << " of " << cv::countNonZero(raised) << "\n";
    EXPECT_EQ(inside, cv::countNonZero(core));
    EXPECT_EQ(outside, 0);
}

TEST(CPUHighSensitivityModeEnhancedFilter, GivesEqualBytesWithOneThreadAndWithAllCores) {
    // A new rig per call, so the second run starts with no frame held from the first.
    auto runAll = [] {
        EnhancedRig rig("HighSensitivityModeEnhancedFilter");
        rig.filter->setUseGaussBlur(true);
        rig.run(bufferOf(enhancedTexture(32, 32, 240, 320), 1));
        return enhancedOutputOf(rig.run(bufferOf(enhancedTexture(29, 34, 240, 320) + 30.0f, 2)));
    };
    // The thread count is global to OpenCV. It is saved here and put back before the second run,
    // which also keeps later tests on the usual count.
    int const threads = cv::getNumThreads();
    cv::setNumThreads(1);
    cv::Mat const single = runAll();
    cv::setNumThreads(threads);
    cv::Mat const parallel = runAll();
    ASSERT_FALSE(single.empty());
    EXPECT_EQ(cv::norm(single, parallel, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace quarn::filterChain
