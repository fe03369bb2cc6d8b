// The CPU crop, transpose and rotate filters, against OpenCV's own geometry routines.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/geometry/CPUCropFilter.h"
#include "core/filterchain/cpu/geometry/CPURotateFilter.h"
#include "core/filterchain/cpu/geometry/CPUTransposeFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::randomMat;
using test::sameMat;
using test::SinkRig;

TEST(CPUTransposeFilter, ExchangesRowsAndColumnsOfEveryPixelType) {
    // A 3 x 2 image: element (r, c) of the output is the input's (c, r).
    SinkRig<CPUTransposeFilter> rig("TransposeFilter");
    cv::Mat const small = (cv::Mat_<std::uint16_t>(2, 3) << 1, 2, 3, 4, 5, 6);
    CPUBuffer const* out = rig.run(bufferOf(small, 5, ColorSpaceType::gray));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width, 2);
    ASSERT_EQ(out->height, 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) EXPECT_EQ(matOf(*out).at<std::uint16_t>(r, c), small.at<std::uint16_t>(c, r));
    }
    EXPECT_EQ(out->colorSpace, ColorSpaceType::gray);
    EXPECT_EQ(out->getFrameIndex(), 5u);
    EXPECT_EQ(rig.filter->getDescription(), std::string("A filter that transpose an image"));
    EXPECT_EQ(rig.filter->getName(), std::string("TransposeFilter"));

    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_32FC1, CV_32FC2}) {
        SCOPED_TRACE(type);
        cv::Mat const source = randomMat(37, 53, type, 3);
        CPUBuffer const* transposed = rig.run(bufferOf(source, 6));
        ASSERT_NE(transposed, nullptr);
        cv::Mat expected;
        cv::transpose(source, expected);
        EXPECT_TRUE(sameMat(matOf(*transposed), expected));
    }
}

// An empty input ends the run with errc 2, logged under the filter's name, and delivers nothing.
template <typename F>
void expectEmptyInputRefused(SinkRig<F>& rig, char const* name) {
    test::LogCapture::instance().take();
    EXPECT_EQ(rig.run(CPUBuffer()), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    auto const lines = test::LogCapture::instance().take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message, std::string("Filter \"") + name + "\" failed: Invalid input");
}

TEST(CPUTransposeFilter, SkipsARepeatedFrameAndRefusesAnEmptyInput) {
    SinkRig<CPUTransposeFilter> rig("TransposeFilter");
    CPUBuffer input = bufferOf(randomMat(4, 6, CV_32FC1, 1), 1);
    CPUBuffer const* first = rig.run(input);
    ASSERT_NE(first, nullptr);
    auto const stamp = first->getFrameId();
    // The same frame again: the same output, untouched, with its first time stamp.
    matOf(input).setTo(0);
    CPUBuffer const* again = rig.run(input);
    EXPECT_EQ(again, first);
    EXPECT_FALSE(again->getFrameId() != stamp);
    EXPECT_NE(cv::countNonZero(matOf(*again)), 0);

    expectEmptyInputRefused(rig, "TransposeFilter");
}


TEST(CPUCropFilter, CutsTheRectangleAndWritesBackTheSizeCut) {
    cv::Mat const source = randomMat(480, 640, CV_16UC1, 4);
    struct Case {
        int x, y, width, height;
        int expectedWidth, expectedHeight;
    };
    Case const cases[] = {
        {0, 0, 0, 0, 640, 480},           // zero sizes: the whole input
        {600, 0, 100, 0, 40, 480},        // cut at the right edge
        {10, 20, 30, 40, 30, 40},         // inside
        {1, 479, 2147483647, 2147483647, 639, 1},  // x + width beyond 32 bits
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        SinkRig<CPUCropFilter> rig("CropFilter");
        rig.filter->setOffsetX(c.x);
        rig.filter->setOffsetY(c.y);
        rig.filter->setWidth(c.width);
        rig.filter->setHeight(c.height);
        CPUBuffer const* out = rig.run(bufferOf(source, 2));
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(sameMat(matOf(*out), source(cv::Rect(c.x, c.y, c.expectedWidth, c.expectedHeight))));
        EXPECT_EQ(rig.filter->getWidth(), c.expectedWidth);
        EXPECT_EQ(rig.filter->getHeight(), c.expectedHeight);
    }

    // Offsets outside the input and negative sizes are refused.
    struct Refused {
        int x, y, width, height;
    };
    for (auto const& r : {Refused{640, 0, 0, 0}, Refused{0, 480, 0, 0}, Refused{-1, 0, 0, 0}, Refused{0, 0, -5, 0},
                          Refused{0, 0, 0, -1}}) {
        SinkRig<CPUCropFilter> rig("CropFilter");
        rig.filter->setOffsetX(r.x);
        rig.filter->setOffsetY(r.y);
        rig.filter->setWidth(r.width);
        rig.filter->setHeight(r.height);
        test::LogCapture::instance().take();
        EXPECT_EQ(rig.run(bufferOf(source, 2)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
        auto const lines = test::LogCapture::instance().take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().message, "Filter \"CropFilter\" failed: Invalid parameter");
    }

    // An empty input is taken, and no offset lies inside it: errc 3, as for an offset outside.
    SinkRig<CPUCropFilter> rig("CropFilter");
    test::LogCapture::instance().take();
    EXPECT_EQ(rig.run(CPUBuffer()), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
    auto const lines = test::LogCapture::instance().take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message, "Filter \"CropFilter\" failed: Invalid parameter");
}

// OpenCV's own turn of the matrix about its centre into an output of the given size.
cv::Mat warpedOracle(cv::Mat const& source, float angle, cv::Size size, int interpolation) {
    float const cx = static_cast<float>(source.cols) * 0.5f;
    float const cy = static_cast<float>(source.rows) * 0.5f;
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(cx, cy), -static_cast<double>(angle), 1.0);
    m.at<double>(0, 2) += static_cast<double>(static_cast<float>(size.width) * 0.5f - cx);
    m.at<double>(1, 2) += static_cast<double>(static_cast<float>(size.height) * 0.5f - cy);
    cv::Mat out;
    cv::warpAffine(source, out, m, size, interpolation, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

// Right angles turn, flip or copy the image into the size calculateRotateDimensions gives; where
// that size is larger than the turned image (odd sides, -360, angles just off a right angle)
// the turned image fills the output's top-left corner and the rest is 0.
TEST(CPURotateFilter, RightAnglesTurnTheImageIntoTheCalculatedSize) {
    struct Case {
        float angle;
        int rotateCode;  // cv::rotate's code, or -1 for a copy
    };
    Case const cases[] = {{90.0f, cv::ROTATE_90_CLOCKWISE},   {-270.0f, cv::ROTATE_90_CLOCKWISE},
                          {-90.0f, cv::ROTATE_90_COUNTERCLOCKWISE}, {270.0f, cv::ROTATE_90_COUNTERCLOCKWISE},
                          {180.0f, cv::ROTATE_180},          {-180.005f, cv::ROTATE_180},
                          {360.0f, -1},                      {-360.0f, -1},
                          {90.005f, cv::ROTATE_90_CLOCKWISE}};
    for (cv::Size size : {cv::Size(640, 480), cv::Size(37, 21)}) {
        cv::Mat const source = randomMat(size.height, size.width, CV_8UC3, 8);
        for (auto const& c : cases) {
            SCOPED_TRACE(std::to_string(c.angle) + " on " + std::to_string(size.width));
            SinkRig<CPURotateFilter> rig("RotateFilter");
            rig.filter->setRotation(c.angle);
            CPUBuffer const* out = rig.run(bufferOf(source, 3, ColorSpaceType::rgb));
            ASSERT_NE(out, nullptr);
            cv::Mat turned = source;
            if (c.rotateCode >= 0) cv::rotate(source, turned, c.rotateCode);
            Size const calculated = RotateFilter::calculateRotateDimensions(c.angle, size.width, size.height);
            ASSERT_EQ(cv::Size(out->width, out->height), cv::Size(calculated.width, calculated.height));
            cv::Mat expected(out->height, out->width, CV_8UC3, cv::Scalar::all(0));
            turned.copyTo(expected(cv::Rect(0, 0, turned.cols, turned.rows)));
            EXPECT_TRUE(sameMat(matOf(*out), expected));
            EXPECT_EQ(out->colorSpace, ColorSpaceType::rgb);
        }
    }
    // At 90 input row 0 becomes the last column; at -90 the first.
    cv::Mat const ramp = (cv::Mat_<std::uint16_t>(2, 3) << 1, 2, 3, 4, 5, 6);
    SinkRig<CPURotateFilter> rig("RotateFilter");
    rig.filter->setRotation(90.0f);
    CPUBuffer const* out = rig.run(bufferOf(ramp, 1));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(matOf(*out).at<std::uint16_t>(0, 1), 1);
    EXPECT_EQ(matOf(*out).at<std::uint16_t>(2, 1), 3);

    // Without calculateDimensions a non-square input at 90 takes the general path into the
    // input-sized output.
    cv::Mat const wide = randomMat(20, 30, CV_32FC1, 2);
    SinkRig<CPURotateFilter> kept("RotateFilter");
    kept.filter->setRotation(90.0f);
    kept.filter->setCalculateDimensions(false);
    CPUBuffer const* same = kept.run(bufferOf(wide, 1));
    ASSERT_NE(same, nullptr);
    EXPECT_TRUE(sameMat(matOf(*same), warpedOracle(wide, 90.0f, wide.size(), cv::INTER_LINEAR)));
}

TEST(CPURotateFilter, RefusesAWarpTheImageLibraryLacks) {
    // The image library warps 16-bit floats not at all and 32-bit integers only by nearest
    // neighbour; right angles need no warp.
    struct Case {
        char const* name;
        PixelType type;
        float angle;
        InterpolationType interpolation;
        bool calculateDimensions;
        bool delivered;
    };
    Case const cases[] = {
        {"s32c1 linear at 30", PixelType::s32c1, 30.0f, InterpolationType::linear, true, false},
        {"s32c1 cubic at -45", PixelType::s32c1, -45.0f, InterpolationType::cubic, true, false},
        {"s32c1 box at 10", PixelType::s32c1, 10.0f, InterpolationType::box, true, false},
        {"f16c1 nearest at 45", PixelType::f16c1, 45.0f, InterpolationType::nearest, true, false},
        {"f16c1 linear at 90 on a kept size", PixelType::f16c1, 90.0f, InterpolationType::linear, false, false},
        {"s32c1 nearest at 30", PixelType::s32c1, 30.0f, InterpolationType::nearest, true, true},
        {"f16c1 linear at 90", PixelType::f16c1, 90.0f, InterpolationType::linear, true, true},
        {"f16c1 linear at 180", PixelType::f16c1, 180.0f, InterpolationType::linear, true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SinkRig<CPURotateFilter> rig("RotateFilter");
        rig.filter->setRotation(c.angle);
        rig.filter->setInterpolation(c.interpolation);
        rig.filter->setCalculateDimensions(c.calculateDimensions);
        cv::Mat const source(20, 30, Buffer::getOCVTypeFromBuffer(c.type), cv::Scalar::all(3));
        CPUBuffer const* out = rig.run(test::rawBufferOf(source, c.type, 1));
        if (c.delivered) {
            EXPECT_TRUE(isSuccess(rig.last));
            EXPECT_NE(out, nullptr);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
        }
    }
}

TEST(CPURotateFilter, AnEmptyInputIsRefusedAsInvalidInputAtEveryAngleThatComputes) {
    for (float const angle : {90.0f, 180.0f, 30.0f}) {
        SCOPED_TRACE(angle);
        SinkRig<CPURotateFilter> rig("RotateFilter");
        rig.filter->setRotation(angle);
        expectEmptyInputRefused(rig, "RotateFilter");
    }
}

TEST(CPURotateFilter, OtherAnglesWarpAboutTheCentreWithAZeroBorder) {
    cv::Mat const source = randomMat(48, 64, CV_16UC1, 6) + 1;
    SinkRig<CPURotateFilter> rig("RotateFilter");
    rig.filter->setRotation(45.0f);
    CPUBuffer const* out = rig.run(bufferOf(source, 1));
    ASSERT_NE(out, nullptr);
    Size const size = RotateFilter::calculateRotateDimensions(45.0f, 64, 48);
    EXPECT_EQ(out->width, size.width);
    EXPECT_EQ(out->height, size.height);
    EXPECT_TRUE(sameMat(matOf(*out), warpedOracle(source, 45.0f, cv::Size(size.width, size.height), cv::INTER_LINEAR)));
    EXPECT_EQ(matOf(*out).at<std::uint16_t>(0, 0), 0);
    EXPECT_EQ(matOf(*out).at<std::uint16_t>(out->height - 1, out->width - 1), 0);

    // Another input size at the same angle rebuilds the matrix about the new centre.
    rig.filter->setInterpolation(InterpolationType::nearest);
    cv::Mat const other = randomMat(31, 17, CV_16UC1, 7);
    out = rig.run(bufferOf(other, 2));
    ASSERT_NE(out, nullptr);
    Size const otherSize = RotateFilter::calculateRotateDimensions(45.0f, 17, 31);
    EXPECT_TRUE(sameMat(matOf(*out), warpedOracle(other, 45.0f, cv::Size(otherSize.width, otherSize.height), cv::INTER_NEAREST)));

    // Below 0.01 degrees the object itself passes on, in both delivery forms.
    rig.filter->setRotation(0.005f);
    CPUBuffer input = bufferOf(source, 3);
    EXPECT_EQ(rig.run(input), nullptr);  // passed on by an ordinary delivery
    ASSERT_FALSE(rig.sink->received.empty());
    EXPECT_EQ(rig.sink->received.back(), &input);
    rig.filter->setInline(true);
    EXPECT_EQ(rig.runInPlace(input), &input);
    rig.filter->setRotation(30.0f);
    rig.filter->setActive(false);
    rig.sink->received.clear();
    EXPECT_TRUE(isSuccess(rig.input().receive(input)));
    ASSERT_FALSE(rig.sink->received.empty());
    EXPECT_EQ(rig.sink->received.back(), &input);
}

}  // namespace
}  // namespace quarn::filterChain
