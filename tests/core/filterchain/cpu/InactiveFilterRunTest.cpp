// What the run of an inactive CPU filter does when it is called directly (a pipeline's pins
// forward around most of them): the common run ends with errc 6, logged once with the filter's
// name, on every input pin, before it looks at the object; the filters with a rule of their
// own do something else.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>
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

// Makes the factory's CPU filter under key, deactivates it and calls its run on every input
// pin with a u16c1 frame; check gets the filter, the pin, the run's result and its log lines.
void runInactive(char const* key,
                 std::function<void(Filter&, InputPin const&, FilterResult const&, std::vector<test::LogLine> const&)> const&
                     check) {
    SCOPED_TRACE(key);
    CPUBuffer const frame = test::bufferOf(test::randomMat(16, 16, CV_16UC1, 1), 1);
    FilterPtr filter = FilterFactory::instance().create(DeviceType::cpu, key, nullptr);
    ASSERT_NE(filter, nullptr);
    filter->setActive(false);
    int pins = 0;
    for (InputPin const& pin : filter->getInputPins()) {
        SCOPED_TRACE(pin.getName());
        ++pins;
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = filter->update(frame, pin); });
        check(*filter, pin, result, lines);
    }
    EXPECT_GT(pins, 0);
}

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
    for (char const* key : keys) {
        runInactive(key, [](Filter& filter, InputPin const&, FilterResult const& result,
                            std::vector<test::LogLine> const& lines) {
            EXPECT_EQ(result.code, make_error_code(errc::filterInactive));
            std::string const line = std::string("Filter \"") + filter.getName() + "\" failed: Filter is inactive";
            EXPECT_EQ(lines, std::vector<test::LogLine>{test::error(line)});
        });
    }
}

// The filters whose own rules handle inactivity (passing objects on, computing anyway, or
// recording) never answer errc 6.
TEST(CPUFilterRun, FiltersWithTheirOwnInactiveRuleDoNotEndWithErrc6) {
    char const* const keys[] = {"FakeSinkFilter",      "RotateFilter",        "GuidedFilter",
                                "IRColorizationFilter", "AgcFilter",           "BlendingFusionFilter",
                                "AiEngineFilter",       "AiFaceDetectionFilter", "AiGasDetectionFilter"};
    for (char const* key : keys) {
        runInactive(key, [](Filter&, InputPin const&, FilterResult const& result,
                            std::vector<test::LogLine> const& lines) {
            EXPECT_NE(result.code, make_error_code(errc::filterInactive));
            for (auto const& line : lines) EXPECT_EQ(line.message.find("Filter is inactive"), std::string::npos);
        });
    }
}

}  // namespace
}  // namespace quarn::filterChain
