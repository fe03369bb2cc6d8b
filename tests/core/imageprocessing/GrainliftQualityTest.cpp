// What Grainlift is for: a sharper image than the bicubic enlargement, the same on any
// thread.
#include "core/imageprocessing/Grainlift.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <thread>
#include <vector>

#include "tests/support/GrainliftBurst.h"

namespace quarn::imageProcessing {
namespace {

namespace gl = quarn::testing::grainlift;

// Runs a new Grainlift on the burst and returns an empty matrix when it yields no result. Width,
// height and step are read from the first frame, so the burst must not be empty and its frames
// must share that layout. The clone gives the returned image its own pixels, since the result ends
// with this function.
cv::Mat createImage(const std::vector<cv::Mat>& burst) {
    std::vector<Pixels> frames = gl::toPixels(burst);
    int offsetX = 0;
    int offsetY = 0;
    float angle = 0;
    const auto result = Grainlift().create(frames, burst[0].cols, burst[0].rows, static_cast<int>(burst[0].step),
                                           &offsetX, &offsetY, &angle, 0);
    return result ? gl::asMat(*result).clone() : cv::Mat();
}

// Peak signal-to-noise ratio inside a 40-pixel border.
double innerPsnr(const cv::Mat& image, const cv::Mat& truth) {
    // The border keeps edge effects out of the score; the images must be larger than 80 pixels
    // each way.
    const cv::Rect inner(40, 40, image.cols - 80, image.rows - 80);
    cv::Mat difference;
    // The difference is taken in double because an unsigned result would clip negative errors to
    // zero.
    cv::subtract(image(inner), truth(inner), difference, cv::noArray(), CV_64F);
    const double meanSquare = cv::mean(difference.mul(difference))[0];
    // 65535 is the 16-bit peak. A root mean square error of 655.35, a hundredth of it, gives 40
    // dB.
    return 10 * std::log10(65535.0 * 65535.0 / meanSquare);
}

// One scene and burst per seed, each its own test so that none runs long under the sanitizers.
class GrainliftQuality : public ::testing::TestWithParam<unsigned> {};

TEST_P(GrainliftQuality, BeatsTheBicubicEnlargementOfTheReference) {
    const unsigned seed = GetParam();
    const cv::Mat scene = gl::makeScene(seed);
    const gl::Burst burst = gl::makeBurst(scene, 17, seed + 100);
    cv::Mat result;
    createImage(burst.frames).convertTo(result, CV_32F);
    ASSERT_EQ(result.size(), scene.size());

    // The result lies in the reference frame's geometry: the best match of every frame's truth.
    double best = -1;
    std::size_t reference = 0;
    for (std::size_t j = 0; j < burst.frames.size(); ++j) {
        const double psnr = innerPsnr(result, gl::truthOnGrid(scene, burst.motions[j], 0.5));
        if (psnr > best) {
            best = psnr;
            reference = j;
        }
    }
    cv::Mat frame;
    burst.frames[reference].convertTo(frame, CV_32F);
    cv::Mat bicubic;
    cv::resize(frame, bicubic, scene.size(), 0, 0, cv::INTER_CUBIC);
    const double baseline = innerPsnr(bicubic, gl::truthOnGrid(scene, burst.motions[reference], 0.0));
    // One decibel means that the mean square error is at most about 0.79 of the bicubic's.
    EXPECT_GE(best - baseline, 1.0) << "Grainlift " << best << " dB, bicubic " << baseline << " dB";
}

INSTANTIATE_TEST_SUITE_P(Seeds, GrainliftQuality, ::testing::Values(100u, 101u, 102u));

// A fused burst of a width outside the tuning table, and one of 320 pixels.
struct TwoBursts {
    std::vector<cv::Mat> outsideTheTable;
    std::vector<cv::Mat> tuned;
};

const TwoBursts& twoBursts() {
    // Built once, on the first call, and only read afterwards, so the tests and both threads can
    // share it.
    static const TwoBursts bursts = [] {
        const cv::Mat picture = gl::lowResolutionPicture(51, {340, 260});
        const cv::Rect small(40, 40, 160, 120);
        TwoBursts result;
        result.outsideTheTable = gl::cutFrames(picture, small.size(), {small.tl(), small.tl(), small.tl()}, 1);
        // The corners differ, so these frames really move, and each cut stays inside the picture:
        // at most 10 + 320 = 330 of 340 columns and 11 + 240 = 251 of 260 rows.
        result.tuned = gl::cutFrames(picture, {320, 240}, {{10, 10}, {9, 10}, {8, 11}}, 2);
        return result;
    }();
    return bursts;
}

TEST(GrainliftConcurrency, EarlierRunsLeaveNoSettingsBehind) {
    const cv::Mat before = createImage(twoBursts().outsideTheTable);
    ASSERT_FALSE(before.empty());
    cv::Mat source;
    twoBursts().outsideTheTable[0].convertTo(source, CV_32F);
    cv::Mat fallback;
    // If the run had merely returned this enlargement, the comparison below would pass without any
    // fusion settings having been used.
    cv::resize(source, fallback, source.size() * 2, 0, 0, cv::INTER_CUBIC);
    fallback.convertTo(fallback, CV_16U);
    ASSERT_GT(cv::norm(before, fallback, cv::NORM_INF), 0.0) << "the burst must be fused";

    // A run of the other width comes between two equal runs; any setting it left behind would
    // change the second one.
    ASSERT_FALSE(createImage(twoBursts().tuned).empty());
    EXPECT_EQ(cv::norm(createImage(twoBursts().outsideTheTable), before, cv::NORM_INF), 0.0);
}

TEST(GrainliftConcurrency, RunsOnTwoThreadsEqualTheirSerialResults) {
    const cv::Mat serialOutside = createImage(twoBursts().outsideTheTable);
    const cv::Mat serialTuned = createImage(twoBursts().tuned);
    const auto repeat = [](const std::vector<cv::Mat>& burst, const cv::Mat& expected, int& mismatches) {
        for (int i = 0; i < 10; ++i) {
            const cv::Mat image = createImage(burst);
            // The size is compared first because cv::norm throws on unequal sizes, and an
            // exception leaving a thread function ends the whole program.
            if (image.size() != expected.size() || cv::norm(image, expected, cv::NORM_INF) != 0) {
                ++mismatches;
            }
        }
    };
    // Each thread has its own counter, read only after join, so no lock is needed.
    int outsideMismatches = 0;
    int tunedMismatches = 0;
    std::thread first(repeat, std::cref(twoBursts().outsideTheTable), std::cref(serialOutside),
                      std::ref(outsideMismatches));
    std::thread second(repeat, std::cref(twoBursts().tuned), std::cref(serialTuned), std::ref(tunedMismatches));
    first.join();
    second.join();
    EXPECT_EQ(outsideMismatches, 0);
    EXPECT_EQ(tunedMismatches, 0);
}

}  // namespace
}  // namespace quarn::imageProcessing
