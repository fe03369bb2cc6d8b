// Whole-pixel alignment of consecutive burst frames.
#include "core/imageprocessing/Grainlift.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "tests/support/GrainliftBurst.h"

namespace quarn::imageProcessing {
namespace {

namespace gl = quarn::testing::grainlift;

const cv::Mat& picture() {
    static const cv::Mat instance = gl::lowResolutionPicture(21, {220, 180});
    return instance;
}

// A 160 x 120 cut of the picture, and the cut whose content lies dy rows lower and dx
// columns further right.
std::pair<cv::Mat, cv::Mat> movedPair(int dy, int dx, cv::Size size = {160, 120}) {
    const cv::Point origin(30, 30);
    const cv::Mat prev = picture()(cv::Rect(origin, size)).clone();
    const cv::Mat next = picture()(cv::Rect(origin - cv::Point(dx, dy), size)).clone();
    return {next, prev};
}

TEST(WholePixelAlignment, FindsTheExactShiftWithinTwentyPixels) {
    const cv::Point shifts[] = {{0, 0},   {2, 3},   {20, -20}, {-20, 20}, {13, -7}, {-1, 11},
                                {20, 20}, {-20, -20}, {-1, 1},  {5, -13},  {0, 17}, {-19, 0}};
    for (const cv::Point& shift : shifts) {
        SCOPED_TRACE(::testing::Message() << "dy " << shift.y << " dx " << shift.x);
        const auto [next, prev] = movedPair(shift.y, shift.x);
        int dy = 99;
        int dx = 99;
        int unused = 99;
        Grainlift::stabil2frames(next, prev, 120, 160, dy, dx, unused);
        EXPECT_EQ(dy, shift.y);
        EXPECT_EQ(dx, shift.x);
        EXPECT_EQ(unused, 99) << "the third reference is never written";
    }
}

TEST(WholePixelAlignment, DegenerateFramesGiveMinusTwenty) {
    int dy = 0;
    int dx = 0;
    int unused = 0;
    // Row profiles shorter than 60 entries compare nothing.
    const auto [next, prev] = movedPair(2, 3, {160, 50});
    Grainlift::stabil2frames(next, prev, 50, 160, dy, dx, unused);
    EXPECT_EQ(dy, -20);
    EXPECT_EQ(dx, 3);

    // A uniform frame has edges only in the zero-padded border, outside the compared window.
    const cv::Mat flat(100, 120, CV_16U, cv::Scalar(3000));
    Grainlift::stabil2frames(flat, flat.clone(), 100, 120, dy, dx, unused);
    EXPECT_EQ(dy, -20);
    EXPECT_EQ(dx, -20);
}

TEST(WholePixelAlignment, MotionBeyondTheRangeGivesTheBestShiftWithin) {
    // Ramps moved by 25: the cost |25 - s| per entry is least at the end of the range.
    std::vector<float> prev(100);
    std::iota(prev.begin(), prev.end(), 0.0f);
    std::vector<float> next(100);
    for (std::size_t i = 0; i < next.size(); ++i) {
        next[i] = prev[i] - 25.0f;
    }
    EXPECT_EQ(Grainlift::calcDiff(prev.data(), next.data(), 100), 20);
    for (float& value : next) {
        value += 50.0f;
    }
    EXPECT_EQ(Grainlift::calcDiff(prev.data(), next.data(), 100), -20);
    // A NaN cost is passed over, as cv::minMaxIdx does: next[9] enters only the cost of -20.
    for (std::size_t i = 0; i < next.size(); ++i) {
        next[i] = prev[i] - 3.0f;
    }
    next[9] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Grainlift::calcDiff(prev.data(), next.data(), 100), 3);

    // Real frames moved 25 rows: some shift inside the range, and no read outside the profiles.
    const auto [nextFrame, prevFrame] = movedPair(25, 0);
    int dy = 0;
    int dx = 0;
    int unused = 0;
    Grainlift::stabil2frames(nextFrame, prevFrame, 120, 160, dy, dx, unused);
    EXPECT_GE(dy, -20);
    EXPECT_LE(dy, 20);
}

TEST(WholePixelAlignment, ProfilesLeaveTheBordersEmpty) {
    const auto [next, prev] = movedPair(0, 0);
    std::vector<float> columns(160, -1.0f);
    std::vector<float> rows(120, -1.0f);
    Grainlift::countur_vec(prev, columns.data(), rows.data());
    for (const std::vector<float>* profile : {&columns, &rows}) {
        const std::size_t length = profile->size();
        for (std::size_t i = 0; i < length; ++i) {
            if (i < 5 || i > length - 5) {
                EXPECT_EQ((*profile)[i], 0.0f) << "entry " << i;
            } else {
                EXPECT_GE((*profile)[i], 0.0f);
            }
        }
    }
    EXPECT_GT(std::accumulate(columns.begin(), columns.end(), 0.0f), 0.0f);
}

TEST(WholePixelAlignment, RefusesFramesThatDoNotMatchTheGeometry) {
    const auto [next, prev] = movedPair(0, 0);
    int dy = 7;
    int dx = 7;
    int unused = 7;
    EXPECT_THROW(Grainlift::stabil2frames(next, prev(cv::Rect(0, 0, 150, 120)), 120, 160, dy, dx, unused),
                 std::invalid_argument);
    EXPECT_THROW(Grainlift::stabil2frames(next, prev, 120, 150, dy, dx, unused), std::invalid_argument);
    EXPECT_THROW(Grainlift::stabil2frames(next, prev, 100, 160, dy, dx, unused), std::invalid_argument);
    // Empty frames meet OpenCV's own refusal of an empty image.
    EXPECT_THROW(Grainlift::stabil2frames(cv::Mat(), cv::Mat(), 0, 0, dy, dx, unused), cv::Exception);
    // The profiles are taken of float frames: other frames are OpenCV's error, as in the
    // difference from their float local mean.
    std::vector<float> columns(160);
    std::vector<float> rows(120);
    cv::Mat sixteenBit;
    prev.convertTo(sixteenBit, CV_16U);
    EXPECT_THROW(Grainlift::countur_vec(sixteenBit, columns.data(), rows.data()), cv::Exception);
    // Profiles of a multi-channel frame would mix its channels into a wrong shift.
    const cv::Mat twoChannels(120, 160, CV_32FC2, cv::Scalar(1, 2));
    EXPECT_THROW(Grainlift::stabil2frames(twoChannels, twoChannels.clone(), 120, 160, dy, dx, unused),
                 std::invalid_argument);
    EXPECT_EQ(dy, 7);
    EXPECT_EQ(dx, 7);
}

}  // namespace
}  // namespace quarn::imageProcessing
