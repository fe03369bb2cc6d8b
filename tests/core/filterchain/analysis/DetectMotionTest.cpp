/*
 * Checks motion detection between two float images, which compares their summed squared difference
 * with a threshold derived from the noise level and a 64-entry PSD. The helper passes an image as
 * a pointer and a byte stride, so views into a larger image work without copying. The threshold
 * stays in the module: initialize computes it, or a comparison with the flag set, and later
 * comparisons with the flag false reuse it. The order of calls on one module therefore decides
 * which threshold applies.
 */
#include "core/filterchain/analysis/DetectMotionModule.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "core/filterchain/CPUBuffer.h"

namespace quarn::filterChain {
namespace {

using Psd = std::array<float, 64>;

Psd filledPsd(float value) {
    Psd psd;
    psd.fill(value);
    return psd;
}

bool moved(DetectMotionModule& module, cv::Mat const& a, cv::Mat const& b, float sigma, Psd const& psd,
           bool initialize = true) {
    // step is the row distance in bytes; for a cropped view it remains that of the parent image,
    // not the width of the view.
    return module.detectMotion(a.ptr<float>(), static_cast<int>(a.step), b.ptr<float>(), static_cast<int>(b.step),
                               a.cols, a.rows, sigma, psd.data(), initialize);
}

// The module owns its deviation factor, which its destructor releases.
static_assert(!std::is_trivially_destructible_v<DetectMotionModule>);

TEST(DetectMotion, AOnePixelShiftIsMotionAndFreshNoiseNeverIs) {
    const int width = 160;
    const int height = 120;
    const float sigma = 2.0f;
    const Psd white = filledPsd(1.0f);
    // The extra column keeps the view that starts one pixel further right inside the image.
    cv::Mat texture(height + 1, width + 1, CV_32F);
    cv::RNG(77).fill(texture, cv::RNG::UNIFORM, 0.0, 255.0);
    cv::GaussianBlur(texture, texture, cv::Size(5, 5), 1.5);

    DetectMotionModule module;
    const cv::Mat still = texture(cv::Rect(0, 0, width, height));
    const cv::Mat shifted = texture(cv::Rect(1, 0, width, height));
    EXPECT_TRUE(moved(module, still, shifted, sigma, white));

    int falseAlarms = 0;
    for (int seed = 0; seed < 100; ++seed) {
        cv::RNG rng(1000 + seed);
        cv::Mat a(height, width, CV_32F);
        cv::Mat b(height, width, CV_32F);
        // Both images get independent noise, so a pixel difference has variance 2·σ² = 8 and the
        // sum over 19200 pixels averages 153600. The threshold for these values is about 166900,
        // which leaves the margin that keeps noise from counting as motion.
        rng.fill(a, cv::RNG::NORMAL, 0.0, sigma);
        rng.fill(b, cv::RNG::NORMAL, 0.0, sigma);
        a += still;
        b += still;
        if (moved(module, a, b, sigma, white)) ++falseAlarms;
        // The tolerance is relative because the sums are large; at 1e-12 a sum kept in single
        // precision would fail.
        ASSERT_NEAR(module.getL2NormDiff(), cv::norm(a, b, cv::NORM_L2SQR), 1e-12 * module.getL2NormDiff());
    }
    EXPECT_EQ(falseAlarms, 0);
}

TEST(DetectMotion, ThresholdFollowsTheClosedForms) {
    struct Case {
        const char* name;
        Psd psd;
        float sigma;
        int width;
        int height;
        double expected;
    };
    Psd single = filledPsd(0.0f);
    single[0] = 0.75f;
    const double s2 = 1.5 * 1.5;
    const double f = 40.0 * 24.0 / 64.0;
    // The threshold is 2·f·c + 3·√(8·f·d), with f = 960 / 64 = 15. For the single entry c = 2.25 ·
    // 0.75 = 1.6875, so the terms are 50.625 and about 55.46, together about 106.1.
    const Case cases[] = {
        // c = s²·p, d = s⁴·p².
        {"one entry at (0, 0)", single, 1.5f, 40, 24, 2 * f * s2 * 0.75 + std::sqrt(8 * f) * s2 * 0.75 * 3},
        // c = 64·s²·p, d = 512·s⁴·p² (the matrix product, not the element-wise square).
        {"all entries equal", filledPsd(0.5f), 1.5f, 40, 24,
         2 * f * 64 * s2 * 0.5 + std::sqrt(8 * f * 512 * s2 * s2 * 0.25) * 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetectMotionModule module;
        module.initialize(c.width, c.height, c.sigma, c.psd.data());
        EXPECT_NEAR(module.getL2NormThreshold(), c.expected, 1e-6 * c.expected);
    }
    DetectMotionModule module;
    EXPECT_THROW(module.initialize(8, 8, 1.0f, nullptr), cv::Exception);
}

TEST(DetectMotion, ASumEqualToTheThresholdIsNotMotion) {
    // 16 × 8 pixels (f = 2), one PSD entry 1, σ = 1: threshold 2·2 + √16·3 = 16 exactly.
    Psd single = filledPsd(0.0f);
    single[0] = 1.0f;
    DetectMotionModule module;
    cv::Mat a(8, 16, CV_32F, cv::Scalar(0));
    cv::Mat b = a.clone();
    EXPECT_FALSE(moved(module, a, b, 1.0f, single));
    EXPECT_EQ(module.getL2NormThreshold(), 16.0);
    EXPECT_EQ(module.getL2NormDiff(), 0.0);
    // One pixel differing by 4 gives a sum of 16, equal to the threshold kept from the first call;
    // motion needs strictly more, as 4.0001² ≈ 16.0008 is.
    b.at<float>(3, 5) = 4.0f;
    EXPECT_FALSE(moved(module, a, b, 1.0f, single, false));
    EXPECT_EQ(module.getL2NormDiff(), 16.0);
    b.at<float>(3, 5) = 4.0001f;
    EXPECT_TRUE(moved(module, a, b, 1.0f, single, false));

    // Before any initialisation the threshold is 0: any difference is motion, none is not; an
    // empty comparison gives 0.
    DetectMotionModule fresh;
    EXPECT_TRUE(moved(fresh, a, b, 1.0f, single, false));
    EXPECT_FALSE(moved(fresh, a, a, 1.0f, single, false));
    // With the flag false the null PSD is accepted, and a width of 0 leaves nothing to sum.
    EXPECT_FALSE(fresh.detectMotion(a.ptr<float>(), 64, b.ptr<float>(), 64, 0, 8, 1.0f, nullptr, false));
    EXPECT_EQ(fresh.getL2NormDiff(), 0.0);
}

TEST(DetectMotion, TheBufferFormComparesStackedPlanesAndRefusesWhatDoesNotFit) {
    const Psd white = filledPsd(1.0f);
    CPUBuffer frames(20, 30, PixelType::f32c1);
    // The view shares the buffer's memory and stride, so filling it fills the buffer, and its row
    // ranges are the same two planes that the buffer form compares.
    cv::Mat view(30, 20, CV_32F, frames.getData(), static_cast<std::size_t>(frames.stride));
    cv::RNG(4).fill(view, cv::RNG::NORMAL, 0.0, 3.0);

    DetectMotionModule module;
    const bool stacked = module.detectMotion(frames, 0, 15, 20, 15, 2.0f, white.data(), true);
    const double stackedDiff = module.getL2NormDiff();
    EXPECT_EQ(stacked, moved(module, view.rowRange(0, 15), view.rowRange(15, 30), 2.0f, white));
    EXPECT_EQ(stackedDiff, module.getL2NormDiff());

    struct Case {
        const char* name;
        int rowA;
        int rowB;
        int width;
        int height;
    };
    // Row 16 plus 15 rows ends at 31, one past the 30 available. In the last case the sum
    // 2147484000 exceeds the largest 32-bit int, and a wrapped negative value would slip through a
    // plain comparison with the height.
    const Case refused[] = {
        {"second plane runs past the last row", 0, 16, 20, 15},
        {"negative row", -1, 10, 20, 15},
        {"wider than the buffer", 0, 15, 21, 15},
        {"rows + height beyond 32 bits", 2147483000, 0, 20, 1000},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(module.detectMotion(frames, c.rowA, c.rowB, c.width, c.height, 2.0f, white.data(), false),
                     std::invalid_argument);
    }
    // A missing PSD fails as the direct initialisation does.
    EXPECT_THROW(module.detectMotion(frames, 0, 15, 20, 15, 2.0f, nullptr, true), cv::Exception);
    CPUBuffer words(20, 30, PixelType::u16c1);
    EXPECT_THROW(module.detectMotion(words, 0, 15, 20, 15, 2.0f, white.data(), false), std::invalid_argument);
}

}  // namespace
}  // namespace quarn::filterChain
