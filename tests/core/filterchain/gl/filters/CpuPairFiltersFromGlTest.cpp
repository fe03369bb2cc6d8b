// CPU filters with two image inputs fed GL buffers on both pins: each input is converted to the
// host on its own, so the input that waits for the other keeps its own pixels, and the result
// equals that of the same images given as host buffers, in either order.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <memory>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/correction/CPUReplaceDeadPixelsFilter.h"
#include "core/filterchain/cpu/registration/CPUVisualIRRegistrationFilter.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {
namespace {

using test::glBufferOf;
using CpuPairFiltersFromGl = test::GlFilterTest;

// What the filter delivers for the two inputs, sent first to firstPin then to secondPin.
template <typename F>
cv::Mat pairOutput(char const* key, Object const& first, char const* firstPin, Object const& second,
                   char const* secondPin) {
    // Each call builds its own rig, so no input held from an earlier order can pair with this one.
    test::SinkRig<F> rig(key);
    // The first input alone has to succeed yet deliver nothing: the filter holds it until its
    // partner arrives on the other pin.
    EXPECT_EQ(rig.run(first, firstPin), nullptr);
    EXPECT_TRUE(isSuccess(rig.last));
    CPUBuffer const* out = rig.run(second, secondPin);
    EXPECT_TRUE(isSuccess(rig.last));
    // The clone gives the result its own pixels, since the rig and what it delivered end with this
    // call. Without a delivery the caller gets an empty matrix.
    return out != nullptr ? test::matOf(*out).clone() : cv::Mat();
}

TEST_F(CpuPairFiltersFromGl, ReplaceDeadPixelsKeepsTheImageAndTheMapApart) {
    cv::Mat ir(12, 16, CV_16UC1);
    // The upper bound of randu is exclusive, so the counts run from 1000 to 3999 and none equals a
    // map value, 0 or 255.
    cv::randu(ir, 1000, 4000);
    cv::Mat map = cv::Mat::zeros(12, 16, CV_8UC1);
    // The marks cover an inner pixel, the left border and the last pixel of the 12 x 16 image (row
    // 11, column 15).
    map.at<std::uint8_t>(3, 4) = 255;
    map.at<std::uint8_t>(7, 0) = 255;
    map.at<std::uint8_t>(11, 15) = 255;
    CPUBuffer const hostIr = test::bufferOf(ir, 1);
    CPUBuffer const hostMap = test::bufferOf(map, 1);
    cv::Mat const expected = pairOutput<CPUReplaceDeadPixelsFilter>("ReplaceDeadPixelsFilter", hostIr, "input IR",
                                                                    hostMap, "input DeadPixelMap");
    // An empty reference would make the comparisons below meaningless, so the test stops here.
    ASSERT_FALSE(expected.empty());

    auto glIr = glBufferOf(ir, context);
    auto glMap = glBufferOf(map, context);
    {
        SCOPED_TRACE("image first");
        cv::Mat const out = pairOutput<CPUReplaceDeadPixelsFilter>("ReplaceDeadPixelsFilter", *glIr, "input IR",
                                                                   *glMap, "input DeadPixelMap");
        EXPECT_TRUE(test::sameMat(out, expected));
    }
    {
        // Now the map is the input that waits, and converting the image must leave it untouched.
        SCOPED_TRACE("map first");
        cv::Mat const out = pairOutput<CPUReplaceDeadPixelsFilter>("ReplaceDeadPixelsFilter", *glMap,
                                                                   "input DeadPixelMap", *glIr, "input IR");
        EXPECT_TRUE(test::sameMat(out, expected));
    }
}

// A refused GL input is converted on the chain the waiting input of its pin points into: that
// waiting input is dropped, so the partner that follows delivers nothing rather than pairing
// with the refused pixels.
TEST_F(CpuPairFiltersFromGl, ReplaceDeadPixelsForgetsTheWaitingInputOfAPinThatRefused) {
    cv::Mat ir(12, 16, CV_16UC1);
    cv::randu(ir, 1000, 4000);
    // Both wrong inputs keep the 12 x 16 size and differ from the right ones in pixel type: 8 bits
    // where the image has 16, and 16 where the map has 8.
    cv::Mat const wrongIr = cv::Mat(12, 16, CV_8UC1, cv::Scalar(7));
    cv::Mat map = cv::Mat::zeros(12, 16, CV_8UC1);
    map.at<std::uint8_t>(3, 4) = 255;
    cv::Mat const wrongMap = cv::Mat(12, 16, CV_16UC1, cv::Scalar(255));
    auto glIr = glBufferOf(ir, context);
    auto glWrongIr = glBufferOf(wrongIr, context);
    auto glMap = glBufferOf(map, context);
    auto glWrongMap = glBufferOf(wrongMap, context);
    // One row is a sequence of three sends: held waits on pin, refused follows on that same pin,
    // then partner arrives on partnerPin.
    struct Row {
        char const* pin;
        Object const* held;
        Object const* refused;
        char const* partnerPin;
        Object const* partner;
    };
    for (Row const& row : {Row{"input IR", glIr.get(), glWrongIr.get(), "input DeadPixelMap", glMap.get()},
                           Row{"input DeadPixelMap", glMap.get(), glWrongMap.get(), "input IR", glIr.get()}}) {
        SCOPED_TRACE(row.pin);
        test::SinkRig<CPUReplaceDeadPixelsFilter> rig("ReplaceDeadPixelsFilter");
        EXPECT_EQ(rig.run(*row.held, row.pin), nullptr);
        EXPECT_TRUE(isSuccess(rig.last));
        EXPECT_EQ(rig.run(*row.refused, row.pin), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        // The partner itself is valid, so it succeeds, but it finds nothing to pair with and gets
        // the answer a first input gets. Had the held input survived, this send would deliver.
        EXPECT_EQ(rig.run(*row.partner, row.partnerPin), nullptr);
        EXPECT_TRUE(isSuccess(rig.last));
        EXPECT_EQ(rig.deliveries(), 0);
    }
}

TEST_F(CpuPairFiltersFromGl, VisualIRRegistrationKeepsTheInfraredAndTheVisualImageApart) {
    cv::Mat texture = test::randomMat(120, 160, CV_32FC1, 5);
    // With a size of (0, 0) OpenCV derives the kernel from the sigma of 6.
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 6.0);
    // Blurring narrows the range of values, so it is stretched back to 0 … 1 for the scalings to 8
    // and 16 bits that follow.
    cv::normalize(texture, texture, 0.0, 1.0, cv::NORM_MINMAX);
    cv::Mat visual;
    texture.convertTo(visual, CV_8U, 255.0);
    cv::Mat shifted;
    // This is a forward map, as warpAffine gets no WARP_INVERSE_MAP: the content moves 3 pixels
    // right and 2 up, so what the visual image shows at (10, 10) the infrared shows at (13, 8).
    cv::Mat const shift = (cv::Mat_<double>(2, 3) << 1, 0, 3, 0, 1, -2);
    cv::warpAffine(texture, shifted, shift, texture.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat infrared;
    // The range 0 … 1 becomes 1000 … 51000, which fits 16 bits without saturating.
    shifted.convertTo(infrared, CV_16U, 50000.0, 1000.0);

    // The picture and the transform the filter reports for it, copied out because the rig is gone
    // once the lambda returns.
    struct Estimate {
        cv::Mat output;
        float tx, ty, zoom, rot;
    };
    auto registered = [](Object const& first, char const* firstPin, Object const& second, char const* secondPin) {
        test::SinkRig<CPUVisualIRRegistrationFilter> rig("VisualIRRegistrationFilter");
        rig.filter->setUseVisualLensCorrection(false);
        EXPECT_EQ(rig.run(first, firstPin), nullptr);
        EXPECT_TRUE(isSuccess(rig.last));
        CPUBuffer const* out = rig.run(second, secondPin);
        EXPECT_TRUE(isSuccess(rig.last));
        // The getters are read after the second input, when the pair has been processed, so they
        // belong to the picture returned with them.
        return Estimate{out != nullptr ? test::matOf(*out).clone() : cv::Mat(), rig.filter->getTranslateX(),
                        rig.filter->getTranslateY(), rig.filter->getZoomFactor(), rig.filter->getRotation()};
    };
    CPUBuffer const hostIr = test::bufferOf(infrared, 1);
    CPUBuffer const hostVisual = test::bufferOf(visual, 1);
    Estimate const expected = registered(hostIr, "input IR", hostVisual, "input Visual");
    ASSERT_FALSE(expected.output.empty());

    auto glIr = glBufferOf(infrared, context);
    auto glVisual = glBufferOf(visual, context);
    for (bool const infraredFirst : {true, false}) {
        SCOPED_TRACE(infraredFirst ? "infrared first" : "visual first");
        Estimate const got = infraredFirst ? registered(*glIr, "input IR", *glVisual, "input Visual")
                                           : registered(*glVisual, "input Visual", *glIr, "input IR");
        EXPECT_TRUE(test::sameMat(got.output, expected.output));
        // The floats are compared exactly: the same pixels go through the same CPU filter, so a
        // difference points to changed input rather than to rounding.
        EXPECT_EQ(got.tx, expected.tx);
        EXPECT_EQ(got.ty, expected.ty);
        EXPECT_EQ(got.zoom, expected.zoom);
        EXPECT_EQ(got.rot, expected.rot);
    }

    // An object sent straight to update with a pin that is not the filter's is refused before
    // it is converted: the waiting infrared copy keeps its pixels.
    {
        SCOPED_TRACE("foreign pin");
        test::SinkRig<CPUVisualIRRegistrationFilter> rig("VisualIRRegistrationFilter");
        rig.filter->setUseVisualLensCorrection(false);
        EXPECT_EQ(rig.run(*glIr, "input IR"), nullptr);
        EXPECT_TRUE(isSuccess(rig.last));
        // The pin is declared for OpenGL and u8c1, which fits the visual buffer, so it is the
        // pin's identity that gets the object refused.
        InputPin const foreign("foreign", nullptr, DeviceType::gpuOpengl, PixelType::u8c1, DataType::visual);
        EXPECT_EQ(rig.filter->update(*glVisual, foreign).code, make_error_code(errc::invalidInputPin));
        // The infrared sent before the refusal is still waiting, so the visual image completes the
        // pair without the infrared being sent again. Picture and translation must match the host
        // reference, which they would not if the refused object had overwritten the waiting
        // pixels.
        CPUBuffer const* out = rig.run(*glVisual, "input Visual");
        EXPECT_TRUE(isSuccess(rig.last));
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(test::sameMat(test::matOf(*out), expected.output));
        EXPECT_EQ(rig.filter->getTranslateX(), expected.tx);
        EXPECT_EQ(rig.filter->getTranslateY(), expected.ty);
    }
}

}  // namespace
}  // namespace quarn::filterChain
