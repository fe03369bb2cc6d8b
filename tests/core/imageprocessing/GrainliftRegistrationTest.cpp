// Sub-pixel registration of a frame crop onto the reference crop.
#include "core/imageprocessing/Grainlift.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "tests/support/GrainliftBurst.h"

namespace quarn::imageProcessing {
namespace {

namespace gl = quarn::testing::grainlift;

// The driver's arguments for 320-wide frames.
std::vector<cv::Mat> registerAt320(const cv::Mat& image, const cv::Mat& reference, float minPeak = 0.97f,
                                   float maxPeak = 1.02f, int contrastThreshold = 100) {
    // The two leading numbers that vary between tests are the contrast gate and the peak limits.
    // Fixed here are block size 32, block step 1, template margin 2 and a frame of 240 rows by 320
    // columns.
    return Grainlift::SR_reg(image, reference, 32, contrastThreshold, 1, minPeak, maxPeak, 2, 240, 320);
}

// convertTo without a scale keeps the grey values as they are and writes into a new matrix, so the
// result never aliases the crop it was made from. The shift test below relies on that when it
// overwrites half of its image.
cv::Mat asFloat(const cv::Mat& frame) {
    cv::Mat converted;
    frame.convertTo(converted, CV_32F);
    return converted;
}

// Built on first use and then shared by the tests. Callers cut views out of it and must not write
// through them; asFloat gives them a copy of their own.
const cv::Mat& texture() {
    static const cv::Mat instance = gl::lowResolutionPicture(31, {200, 160});
    return instance;
}

// Frame pixel u of the moved frame -> the frame position of the same content unmoved.
cv::Point2d trueMotion(const gl::FrameMotion& motion, cv::Size sceneSize, cv::Point2d u) {
    // The scene has twice the frame's resolution, so frame pixel u covers scene pixels 2u and 2u +
    // 1, whose middle is 2u + 0.5. Example: u.x = 159.5 becomes 319.5, and without motion (319.5 -
    // 0.5) / 2 brings back 159.5. Leaving out the half pixel would bias the expected positions
    // once the motion includes a turn.
    const cv::Matx33d back = gl::asHomogeneous(gl::motionMatrix(motion, sceneSize)).inv();
    const cv::Vec3d scene = back * cv::Vec3d(2 * u.x + 0.5, 2 * u.y + 0.5, 1);
    return {(scene[0] - 0.5) / 2, (scene[1] - 0.5) / 2};
}

TEST(SubPixelRegistration, RecoversSmallRigidMotionOfTheScene) {
    const cv::Mat scene = gl::makeScene(7);
    std::mt19937 rng(99);
    // 224 x 192 pixels hold 7 x 6 = 42 blocks of side 32. The crop is centred in the 320 x 240
    // frame: 48 + 223 / 2 = 159.5 and 24 + 191 / 2 = 119.5.
    const cv::Rect crop(48, 24, 224, 192);
    for (int pair = 0; pair < 12; ++pair) {
        gl::FrameMotion motion;
        // Motion is given in scene pixels, so the factor 2 makes this at most one frame pixel per
        // axis.
        motion.dx = 2 * gl::uniform(rng, -1, 1);
        motion.dy = 2 * gl::uniform(rng, -1, 1);
        motion.angleDegrees = gl::uniform(rng, -0.4, 0.4);
        SCOPED_TRACE(::testing::Message() << "pair " << pair << ": " << motion.dx / 2 << ", " << motion.dy / 2 << " px, "
                                        << motion.angleDegrees << " degrees");
        // Both frames are rendered with the same running generator, so their random draws differ
        // while the scene is the same.
        const cv::Mat reference = asFloat(gl::renderFrame(scene, gl::FrameMotion{}, 20, rng));
        const cv::Mat moved = asFloat(gl::renderFrame(scene, motion, 20, rng));

        const std::vector<cv::Mat> result = registerAt320(moved(crop), reference(crop));
        ASSERT_EQ(result.size(), 3u);
        // The mask holds 1 for an accepted block and 0 otherwise, so its sum counts blocks: at
        // least 30 of the 42 must take part in the fit.
        EXPECT_GE(cv::sum(result[0])[0], 30.0);
        const cv::Mat& t = result[1];
        // The transform is applied to positions in the whole frame, not in the crop, and leads
        // from the moved frame to the reference. This is the same direction as trueMotion, so the
        // two can be subtracted directly.
        const auto error = [&](cv::Point2d u) {
            const cv::Point2d expected = trueMotion(motion, scene.size(), u);
            const double x = t.at<float>(0, 0) * u.x + t.at<float>(0, 1) * u.y + t.at<float>(0, 2);
            const double y = t.at<float>(1, 0) * u.x + t.at<float>(1, 1) * u.y + t.at<float>(1, 2);
            return std::max(std::abs(x - expected.x), std::abs(y - expected.y));  // per axis
        };
        // The centre has the tighter bound because an error in the angle hardly moves it. At the
        // crop's edge, 111.5 pixels away, an error of 0.1 degrees already shifts a point by about
        // 0.19 pixels, hence 0.25 for the corners.
        EXPECT_LT(error({159.5, 119.5}), 0.1);
        for (const cv::Point2d corner : {cv::Point2d(48, 24), cv::Point2d(271, 24), cv::Point2d(48, 215),
                                         cv::Point2d(271, 215)}) {
            EXPECT_LT(error(corner), 0.25) << "corner " << corner;
        }
        // Element (1, 0) of a rotation matrix is the sine of its angle; asin gives radians, which
        // are converted to degrees.
        EXPECT_NEAR(std::asin(t.at<float>(1, 0)) * 180 / CV_PI, motion.angleDegrees, 0.1);
    }
}

TEST(SubPixelRegistration, CropSmallerThanABlockGivesNoBlock) {
    // 40 x 20 is wide enough for one block of 32 but not high enough, so the grid has no rows. The
    // transform must still be a usable float identity.
    const cv::Mat small = asFloat(texture()(cv::Rect(0, 0, 40, 20)));
    const std::vector<cv::Mat> result = registerAt320(small, small);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_TRUE(result[0].empty());
    EXPECT_TRUE(result[2].empty());
    EXPECT_EQ(cv::norm(result[1], cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 0.0);
}

TEST(SubPixelRegistration, ContrastGateDecidesWhichBlocksAreCorrelated) {
    // 96 x 64 gives 3 x 2 = 6 blocks. With the crop registered onto itself and a threshold of 0,
    // all six must be accepted and the transform must be exactly the identity.
    const cv::Mat crop = asFloat(texture()(cv::Rect(10, 10, 96, 64)));
    const std::vector<cv::Mat> all = registerAt320(crop, crop, 0.97f, 1.02f, 0);
    EXPECT_EQ(cv::countNonZero(all[0]), 6);
    EXPECT_EQ(cv::norm(all[1], cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 0.0);

    // No block reaches this threshold, so the mask and the peak values both stay zero and the
    // identity is returned.
    const std::vector<cv::Mat> none = registerAt320(crop, crop, 0.97f, 1.02f, 100000);
    EXPECT_EQ(cv::countNonZero(none[0]), 0);
    EXPECT_EQ(cv::countNonZero(none[2]), 0);
    EXPECT_EQ(cv::norm(none[1], cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 0.0);
}

TEST(SubPixelRegistration, PeakLimitsAreStrict) {
    const cv::Mat reference = asFloat(texture()(cv::Rect(60, 60, 32, 32)));
    const cv::Mat image = asFloat(texture()(cv::Rect(59, 61, 32, 32)));
    // A 32 x 32 crop is a single block, so element (0, 0) describes the whole result. Wide limits
    // let it through first in order to measure its peak, which then serves as the limit in the
    // cases below.
    const std::vector<cv::Mat> open = registerAt320(image, reference, 0.0f, 2.0f);
    ASSERT_EQ(open[0].at<std::uint8_t>(0, 0), 1);
    const float peak = open[2].at<float>(0, 0);
    EXPECT_GT(peak, 0.9f);

    struct Limits {
        const char* name;
        float minPeak;
        float maxPeak;
        bool accepted;
    };
    // The measured peak used as a limit must reject the block, while moving each limit outward by
    // one float step must accept it. This works only because repeating the call reproduces the
    // peak bit for bit.
    const Limits cases[] = {
        {"peak equals the lower limit", peak, 2.0f, false},
        {"peak equals the upper limit", 0.0f, peak, false},
        {"just inside both", std::nextafter(peak, 0.0f), std::nextafter(peak, 2.0f), true},
    };
    for (const Limits& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registerAt320(image, reference, c.minPeak, c.maxPeak)[0].at<std::uint8_t>(0, 0), c.accepted ? 1 : 0);
    }
}

TEST(SubPixelRegistration, ShiftOfOneBlockAndMeanOfTwoBecomeTheTranslation) {
    // Whole-pixel shifts within the template margin: image content lies 1 column left and
    // 1 row lower in the reference in the left block, 1 row lower in the right block.
    const cv::Rect area(60, 50, 64, 32);
    const cv::Mat reference = asFloat(texture()(area));
    cv::Mat image = asFloat(texture()(area + cv::Point(-1, 1)));
    // Overwrites the right half through a view, which copyTo fills in place because size and type
    // match. That half now starts at texture column 92, as in the reference, and keeps only the
    // shift of one row.
    asFloat(texture()(cv::Rect(area.x + 32, area.y + 1, 32, 32))).copyTo(image(cv::Rect(32, 0, 32, 32)));

    const auto registerBlocks = [](const cv::Mat& moved, const cv::Mat& still) {
        return registerAt320(moved, still, 0.97f, 1.02f, 0);
    };
    const std::vector<cv::Mat> left = registerBlocks(image(cv::Rect(0, 0, 32, 32)), reference(cv::Rect(0, 0, 32, 32)));
    const std::vector<cv::Mat> right =
        registerBlocks(image(cv::Rect(32, 0, 32, 32)), reference(cv::Rect(32, 0, 32, 32)));
    // The matrices map image positions to reference positions: in the left block (10, 10) goes to
    // (9, 11), in the right block to (10, 11). Together the x shifts -1 and 0 have the mean -0.5,
    // and y stays 1.
    const cv::Mat leftExpected = (cv::Mat_<float>(3, 3) << 1, 0, -1, 0, 1, 1, 0, 0, 1);
    const cv::Mat rightExpected = (cv::Mat_<float>(3, 3) << 1, 0, 0, 0, 1, 1, 0, 0, 1);
    ASSERT_EQ(cv::countNonZero(left[0]), 1);
    ASSERT_EQ(cv::countNonZero(right[0]), 1);
    EXPECT_EQ(cv::norm(left[1], leftExpected, cv::NORM_INF), 0.0);  // one block: no turn, its own shift
    EXPECT_EQ(cv::norm(right[1], rightExpected, cv::NORM_INF), 0.0);

    // Two blocks: the medians are the means of the two values.
    const std::vector<cv::Mat> both = registerBlocks(image, reference);
    ASSERT_EQ(cv::countNonZero(both[0]), 2);
    const cv::Mat bothExpected = (cv::Mat_<float>(3, 3) << 1, 0, -0.5f, 0, 1, 1, 0, 0, 1);
    EXPECT_EQ(cv::norm(both[1], bothExpected, cv::NORM_INF), 0.0);
}

TEST(SubPixelRegistration, RefusesBlockSettingsThatLeaveNoTemplate) {
    const cv::Mat crop = asFloat(texture()(cv::Rect(0, 0, 64, 64)));
    // A step of 0 is refused here because the crop has blocks; the next test shows it passing when
    // there are none.
    EXPECT_THROW(Grainlift::SR_reg(crop, crop, 32, 0, 0, 0.97f, 1.02f, 2, 240, 320), std::invalid_argument);
    EXPECT_THROW(Grainlift::SR_reg(crop, crop, 0, 0, 1, 0.97f, 1.02f, 2, 240, 320), std::invalid_argument);
    // A margin of half the block leaves an empty template, which OpenCV refuses.
    EXPECT_THROW(Grainlift::SR_reg(crop, crop, 32, 0, 1, 0.97f, 1.02f, 16, 240, 320), cv::Exception);
    // A correlation surface of side 3 leaves the peak clamp [2, side - 2] empty.
    EXPECT_THROW(Grainlift::SR_reg(crop, crop, 2, 0, 1, 0.97f, 1.02f, 0, 240, 320), std::invalid_argument);
}

// Settings are checked by the step that needs them: a template cut outside its block fails
// in OpenCV at the first block that passes the contrast gate, and a call whose blocks all
// stay below the gate (or that has no block) completes with nothing accepted.
TEST(SubPixelRegistration, SettingsFailOnlyAtTheFirstBlockThatUsesThem) {
    const cv::Mat crop = asFloat(texture()(cv::Rect(0, 0, 64, 64)));
    struct Case {
        const char* name;
        int blockSize, contrastThreshold, blockStep, templateMargin;
        cv::Mat image;
        bool openCvError;
        int gridRows, gridCols;
    };
    // No block's contrast gets past the largest int, so this threshold keeps the template step
    // from being reached.
    const int gated = std::numeric_limits<int>::max();
    // The template side is the block size less twice the margin: margin -1 asks for 34 out of a
    // block of 32, margin 17 for -2. Grid sizes follow from the crop: 64 / 32 = 2 and 64 / 2 = 32
    // per side, and a height of 20 gives 0 rows but still 2 columns.
    const Case cases[] = {
        {"negative margin, a block correlated", 32, 0, 1, -1, crop, true, 0, 0},
        {"negative margin, every block below the gate", 32, gated, 1, -1, crop, false, 2, 2},
        {"margin past the block's middle, a block correlated", 32, 0, 1, 17, crop, true, 0, 0},
        {"margin past the block's middle, every block below the gate", 32, gated, 1, 17, crop, false, 2, 2},
        {"surface of side 3, every block below the gate", 2, gated, 1, 0, crop, false, 32, 32},
        {"step 0 without a block", 32, 0, 0, 2, crop(cv::Rect(0, 0, 64, 20)), false, 0, 2},
        {"negative step past the first block", 32, 0, -1, 2, crop, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = [&] {
            return Grainlift::SR_reg(c.image, c.image, c.blockSize, c.contrastThreshold, c.blockStep, 0.97f, 1.02f,
                                     c.templateMargin, 240, 320);
        };
        if (c.openCvError) {
            EXPECT_THROW(call(), cv::Exception);
            continue;
        }
        const std::vector<cv::Mat> result = call();
        ASSERT_EQ(result.size(), 3u);
        // cv::Size takes the width first, so columns come before rows. The size is compared even
        // for a grid without rows, where the column count is kept.
        EXPECT_EQ(result[0].size(), cv::Size(c.gridCols, c.gridRows));
        EXPECT_EQ(cv::countNonZero(result[0]), 0);
    }
}

}  // namespace
}  // namespace quarn::imageProcessing
