// The CPU noise filter: the statistics of the added noise, saturation of 16-bit frames, the
// computed parameters read back, the copy without noise, the pins' types and the input types
// taken as the input pin's change.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/utility/CPUNoiseFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::sameMat;
using NoiseRig = test::SinkRig<CPUNoiseFilter>;

TEST(CPUNoiseFilter, GaussianAndWhiteNoiseHaveTheirStatistics) {
    cv::theRNG().state = 12345;
    NoiseRig rig("NoiseFilter");
    CPUBuffer const* out = rig.run(bufferOf(cv::Mat(200, 200, CV_32FC1, cv::Scalar(500.0f)), 1));
    ASSERT_NE(out, nullptr);
    cv::Scalar mean, deviation;
    cv::meanStdDev(matOf(*out), mean, deviation);
    EXPECT_NEAR(mean[0], 500.0, 0.2);
    EXPECT_NEAR(deviation[0], 10.0, 0.2);

    // A u16c1 frame of 0: about half the pixels stay 0 after saturation.
    out = rig.run(bufferOf(cv::Mat(200, 200, CV_16UC1, cv::Scalar(0)), 2));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelType, PixelType::u16c1);
    double const zeros = 40000.0 - cv::countNonZero(matOf(*out));
    EXPECT_NEAR(zeros / 40000.0, 0.52, 0.03);  // below 0.5 rounds to 0 as well

    // calculateAverage: the noise mean is the frame's mean, which "average" then reads.
    rig.filter->setCalculateAverage(true);
    out = rig.run(bufferOf(cv::Mat(100, 100, CV_32FC1, cv::Scalar(300.0f)), 3));
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(cv::mean(matOf(*out))[0], 600.0, 0.5);
    EXPECT_EQ(rig.filter->getAverage(), 300.0f);

    // White noise over [0, 65536) on 32768: about half saturate at 65535.
    NoiseRig white("NoiseFilter");
    white.filter->setNoiseType(1);
    out = white.run(bufferOf(cv::Mat(200, 200, CV_16UC1, cv::Scalar(32768)), 1));
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(cv::countNonZero(matOf(*out) == 65535) / 40000.0, 0.5, 0.03);

    // calculateRange: the frame's own extremes, read back.
    white.filter->setCalculateRange(true);
    cv::Mat ramp(10, 10, CV_32FC1);
    for (int i = 0; i < 100; ++i) ramp.at<float>(i / 10, i % 10) = static_cast<float>(i + 7);
    out = white.run(bufferOf(ramp, 2));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(white.filter->getRangeMin(), 7.0f);
    EXPECT_EQ(white.filter->getRangeMax(), 106.0f);
    cv::Mat noise = matOf(*out) - ramp;
    double low = 0, high = 0;
    cv::minMaxLoc(noise, &low, &high);
    EXPECT_GE(low, 7.0 - 1e-3);
    EXPECT_LT(high, 106.0 + 1e-3);
}

TEST(CPUNoiseFilter, AnotherNoiseTypeCopiesAndTheTableReadsBack) {
    cv::Mat const floats = test::randomMat(9, 11, CV_32FC1, 4);
    cv::Mat const shorts = test::randomMat(9, 11, CV_16UC1, 4);
    NoiseRig rig("NoiseFilter");
    rig.filter->setParameter(Parameter("noiseType", 2));
    CPUBuffer const* out = rig.run(bufferOf(floats, 1));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(sameMat(matOf(*out), floats));
    // The output keeps an f32c1 frame's type, though its pin declares u16c1 alone.
    EXPECT_EQ(out->pixelType, PixelType::f32c1);
    EXPECT_EQ(rig.filter->getPin("input")->getPixelTypes(), EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1);
    EXPECT_EQ(rig.filter->getPin("output")->getPixelTypes(), EnumFlags<PixelType>(PixelType::u16c1));
    out = rig.run(bufferOf(shorts, 2));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(sameMat(matOf(*out), shorts));

    EXPECT_EQ(rig.filter->getParameterCount(), 7);
    char const* names[] = {"noiseType", "average", "calculateAverage", "stdDev", "calculateRange", "rangeMin",
                           "rangeMax"};
    for (int i = 0; i < 7; ++i) {
        Parameter p;
        rig.filter->getParameter(i, p);
        EXPECT_EQ(p.getName(), std::string(names[i]));
    }
    Parameter p;
    rig.filter->getParameter("rangeMax", p);
    EXPECT_EQ(p.getAsFloat(), 65536.0f);
    rig.filter->getParameter("stdDev", p);
    EXPECT_EQ(p.getAsFloat(), 10.0f);
    EXPECT_EQ(std::string(rig.filter->getDescription()), "A filter that will add noise to the input image");
    EXPECT_EQ(rig.run(bufferOf(cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)), 3)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
}

// The input takes the types its pin accepts at the time of the run, within the two the filter
// reads: a narrowed pin refuses the other type, a widened one takes no type it cannot read.
TEST(CPUNoiseFilter, TakesTheTypesItsInputPinAcceptsNowThatItCanRead) {
    struct Case {
        char const* name;
        EnumFlags<PixelType> pinTypes;
        int cvType;
        bool taken;
    };
    std::vector<Case> const cases = {
        {"narrowed to u16c1: u16c1", PixelType::u16c1, CV_16UC1, true},
        {"narrowed to u16c1: f32c1", PixelType::u16c1, CV_32FC1, false},
        {"widened by u8c1: u8c1", EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1 | PixelType::u8c1, CV_8UC1,
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseRig rig("NoiseFilter");
        rig.filter->getPin("input")->setPixelTypes(c.pinTypes);
        CPUBuffer const* out = rig.run(bufferOf(test::randomMat(5, 7, c.cvType, 6), 1));
        EXPECT_EQ(out != nullptr, c.taken);
        if (!c.taken) {
            EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain
