// What the run of an inactive CPU filter does when it is called directly (a pipeline's pins
// forward around most of them): the common run ends with errc 6, logged once with the filter's
// name, on every input pin, before it looks at the object; the filters with a rule of their
// own do something else.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pin.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

TEST(CPUFilterRun, AnInactiveFilterEndsEveryRunWithErrc6) {
    // The CPU filters whose run follows the common pattern here, by factory key.
    char const* const keys[] = {
        // Basic CPU filters.
        "CropFilter", "TransposeFilter", "ResizeFilter", "CumulativeSumFilter", "RowColSumFilter", "HistogramFilter",
        "EndianSwapFilter", "NormalizationFilter", "GaussFilter", "SeparableFilter", "LutFilter",
        "ThermalFusionFilter", "PipFusionFilter", "VantixFusionFilter", "OverlayFilter",
        "DeadPixelMapFilter", "DeadPixelRemovalFilter", "ReplaceDeadPixelsFilter", "LensCorrectionFilter",
        "LensDistortionFilter", "NoiseFilter", "JpegDecompressionFilter", "VisualIRRegistrationFilter",
        "DisplayFilter",
        // Denoising, deblurring and demixing.
        "DemixingFilter", "LfsrFilter", "MotionDeblurringFilter", "VBM4DDenoiseFilter",
        "TemporalRowColumnNoiseSuppressionFilter",
        // Denoising, gain control, detection and conversion.
        "ConversionFilter", "ConvolutionFilter", "ArithmeticConstantFilter", "ArithmeticFilter", "BlackAndWhiteFilter",
        "BoxFilter", "2DDenoiseFilter", "AffineTransformFilter", "ClaheFilter", "ColorNightVisionFusionFilter",
        // Super-resolution, gas detection and high-sensitivity mode.
        "IbpFilter", "TrilateralFilter", "VideoSuperresolutionFilter", "GasDetectionFilter",
        "GasDetectionDifferenceFilter", "GasColorizationFilter", "ImageStabilizationFilter", "ThresholdFilter",
        "HighSensitivityModeFilter", "HighSensitivityModeEnhancedFilter", "VisualAidedSuperresolutionFilter"};
    CPUBuffer const frame = test::bufferOf(test::randomMat(16, 16, CV_16UC1, 1), 1);
    for (char const* key : keys) {
        SCOPED_TRACE(key);
        FilterPtr filter = FilterFactory::instance().create(DeviceType::cpu, key, nullptr);
        ASSERT_NE(filter, nullptr);
        filter->setActive(false);
        std::string const line = std::string("Filter \"") + filter->getName() + "\" failed: Filter is inactive";
        int pins = 0;
        for (InputPin const& pin : filter->getInputPins()) {
            SCOPED_TRACE(pin.getName());
            ++pins;
            FilterResult result;
            auto const lines = test::linesLoggedBy([&] { result = filter->update(frame, pin); });
            EXPECT_EQ(result.code, make_error_code(errc::filterInactive));
            EXPECT_EQ(lines, std::vector<test::LogLine>{test::error(line)});
        }
        EXPECT_GT(pins, 0);
    }
}

// The filters whose own rules handle inactivity (passing objects on, computing anyway, or
// recording) never answer errc 6.
TEST(CPUFilterRun, FiltersWithTheirOwnInactiveRuleDoNotEndWithErrc6) {
    char const* const keys[] = {"FakeSinkFilter",      "RotateFilter",        "GuidedFilter",
                                "IRColorizationFilter", "AgcFilter",           "BlendingFusionFilter",
                                "AiEngineFilter",       "AiFaceDetectionFilter", "AiGasDetectionFilter"};
    CPUBuffer const frame = test::bufferOf(test::randomMat(16, 16, CV_16UC1, 1), 1);
    for (char const* key : keys) {
        SCOPED_TRACE(key);
        FilterPtr filter = FilterFactory::instance().create(DeviceType::cpu, key, nullptr);
        ASSERT_NE(filter, nullptr);
        filter->setActive(false);
        for (InputPin const& pin : filter->getInputPins()) {
            SCOPED_TRACE(pin.getName());
            FilterResult result;
            auto const lines = test::linesLoggedBy([&] { result = filter->update(frame, pin); });
            EXPECT_NE(result.code, make_error_code(errc::filterInactive));
            for (auto const& line : lines) EXPECT_EQ(line.message.find("Filter is inactive"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain
