// The built-in registrations of the filter factory, staged: every row of the system's table
// that is built must be present, rows not built yet wait in one pending list, and nothing is
// registered outside the table. Each filter issue adds its registrations and removes its rows
// from the list; the last one to land also makes the final count.

#include "core/filterchain/FilterFactory.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace quarn::filterChain {
namespace {

// One expected registration. Key and device together identify it, since a key may occur once per
// device: "FakeSinkFilter" stands for FakeSinkFilter under the undefined device and for
// CPUFakeSinkFilter under the CPU.
struct RegistrationRow {
    char const* key;
    // Undefined marks a generic filter, one that is not tied to a device.
    DeviceType device;
    // Compared with the class of the object the factory really creates, so renaming a filter class
    // means changing its row.
    char const* className;  // in quarn::filterChain
};

// The 110 registrations, in their order: 16 generic, 61 CPU and 33 OpenGL ES filters.
RegistrationRow const registrationTable[] = {
    {"IdentityFilter", DeviceType::undefined, "IdentityFilter"},
    {"SkipFilter", DeviceType::undefined, "SkipFilter"},
    {"SplitFilter", DeviceType::undefined, "SplitFilter"},
    {"BufferSourceFilter", DeviceType::undefined, "BufferSourceFilter"},
    {"BufferSinkFilter", DeviceType::undefined, "BufferSinkFilter"},
    {"BufferConversionFilter", DeviceType::undefined, "BufferConversionFilter"},
    {"BackBufferFilter", DeviceType::undefined, "BackBufferFilter"},
    {"CameraFrameToFffFilter", DeviceType::undefined, "CameraFrameToFffFilter"},
    {"FakeSinkFilter", DeviceType::undefined, "FakeSinkFilter"},
    {"BufferSyncFilter", DeviceType::undefined, "BufferSyncFilter"},
    {"ExportFilter", DeviceType::undefined, "ExportFilter"},
    {"ImageSinkFilter", DeviceType::undefined, "ImageSinkFilter"},
    {"FormatDemuxFilter", DeviceType::undefined, "FormatDemuxFilter"},
    {"FormatMuxFilter", DeviceType::undefined, "FormatMuxFilter"},
    {"FormatSourceFilter", DeviceType::undefined, "FormatSourceFilter"},
    {"FormatFramegrabberFilter", DeviceType::undefined, "FormatFramegrabberFilter"},
    {"FakeSinkFilter", DeviceType::cpu, "CPUFakeSinkFilter"},
    {"FakeSourceFilter", DeviceType::cpu, "CPUFakeSourceFilter"},
    {"LutFilter", DeviceType::cpu, "CPULutFilter"},
    {"IRColorizationFilter", DeviceType::cpu, "CPUIRColorizationFilter"},
    {"ConversionFilter", DeviceType::cpu, "CPUConversionFilter"},
    {"AffineTransformFilter", DeviceType::cpu, "CPUAffineTransformFilter"},
    {"ThermalFusionFilter", DeviceType::cpu, "CPUThermalFusionFilter"},
    {"PipFusionFilter", DeviceType::cpu, "CPUPipFusionFilter"},
    {"VantixFusionFilter", DeviceType::cpu, "CPUVantixFusionFilter"},
    {"BlendingFusionFilter", DeviceType::cpu, "CPUBlendingFusionFilter"},
    {"BlackAndWhiteFilter", DeviceType::cpu, "CPUBlackAndWhiteFilter"},
    {"ResizeFilter", DeviceType::cpu, "CPUResizeFilter"},
    {"DeadPixelMapFilter", DeviceType::cpu, "CPUDeadPixelMapFilter"},
    {"ReplaceDeadPixelsFilter", DeviceType::cpu, "CPUReplaceDeadPixelsFilter"},
    {"JpegDecompressionFilter", DeviceType::cpu, "CPUJpegDecompressionFilter"},
    {"LensCorrectionFilter", DeviceType::cpu, "CPULensCorrectionFilter"},
    {"RotateFilter", DeviceType::cpu, "CPURotateFilter"},
    {"EndianSwapFilter", DeviceType::cpu, "CPUEndianSwapFilter"},
    {"ArithmeticConstantFilter", DeviceType::cpu, "CPUArithmeticConstantFilter"},
    {"ImageStabilizationFilter", DeviceType::cpu, "CPUImageStabilizationFilter"},
    {"ColorNightVisionFusionFilter", DeviceType::cpu, "CPUColorNightVisionFusionFilter"},
    {"VBM4DDenoiseFilter", DeviceType::cpu, "CPUVBM4DDenoiseFilter"},
    {"2DDenoiseFilter", DeviceType::cpu, "CPU2DDenoiseFilter"},
    {"VisualAidedSuperresolutionFilter", DeviceType::cpu, "CPUVisualAidedSuperresolutionFilter"},
    {"VideoSuperresolutionFilter", DeviceType::cpu, "CPUVideoSuperresolutionFilter"},
    {"IbpFilter", DeviceType::cpu, "CPUIbpFilter"},
    {"TrilateralFilter", DeviceType::cpu, "CPUTrilateralFilter"},
    {"TemporalRowColumnNoiseSuppressionFilter", DeviceType::cpu, "CPUTemporalRowColumnNoiseSuppressionFilter"},
    {"CropFilter", DeviceType::cpu, "CPUCropFilter"},
    {"OverlayFilter", DeviceType::cpu, "CPUOverlayFilter"},
    {"AgcFilter", DeviceType::cpu, "CPUAgcFilter"},
    {"NoiseFilter", DeviceType::cpu, "CPUNoiseFilter"},
    {"CRFNNormalizationFilter", DeviceType::cpu, "CPUCRFNNormalizationFilter"},
    {"VisualIRRegistrationFilter", DeviceType::cpu, "CPUVisualIRRegistrationFilter"},
    {"LensDistortionFilter", DeviceType::cpu, "CPULensDistortionFilter"},
    {"DisplayFilter", DeviceType::cpu, "CPUDisplayFilter"},
    {"MotionDeblurringFilter", DeviceType::cpu, "CPUMotionDeblurringFilter"},
    {"TransposeFilter", DeviceType::cpu, "CPUTransposeFilter"},
    {"ConvolutionFilter", DeviceType::cpu, "CPUConvolutionFilter"},
    {"NormalizationFilter", DeviceType::cpu, "CPUNormalizationFilter"},
    {"AiEngineFilter", DeviceType::cpu, "CPUAiEngineFilter"},
    {"DeadPixelRemovalFilter", DeviceType::cpu, "CPUDeadPixelRemovalFilter"},
    {"GuidedFilter", DeviceType::cpu, "CPUGuidedFilter"},
    {"BoxFilter", DeviceType::cpu, "CPUBoxFilter"},
    {"GaussFilter", DeviceType::cpu, "CPUGaussFilter"},
    {"SeparableFilter", DeviceType::cpu, "CPUSeparableFilter"},
    {"HistogramFilter", DeviceType::cpu, "CPUHistogramFilter"},
    {"RowColSumFilter", DeviceType::cpu, "CPURowColSumFilter"},
    {"CumulativeSumFilter", DeviceType::cpu, "CPUCumulativeSumFilter"},
    {"ThresholdFilter", DeviceType::cpu, "CPUThresholdFilter"},
    {"GasColorizationFilter", DeviceType::cpu, "CPUGasColorizationFilter"},
    {"GasDetectionDifferenceFilter", DeviceType::cpu, "CPUGasDetectionDifferenceFilter"},
    {"GasDetectionFilter", DeviceType::cpu, "CPUGasDetectionFilter"},
    {"DemixingFilter", DeviceType::cpu, "CPUDemixingFilter"},
    {"ArithmeticFilter", DeviceType::cpu, "CPUArithmeticFilter"},
    {"ClaheFilter", DeviceType::cpu, "CPUClaheFilter"},
    {"LfsrFilter", DeviceType::cpu, "CPULfsrFilter"},
    {"AiFaceDetectionFilter", DeviceType::cpu, "CPUAiFaceDetectionFilter"},
    {"AiGasDetectionFilter", DeviceType::cpu, "CPUAiGasDetectionFilter"},
    {"HighSensitivityModeFilter", DeviceType::cpu, "CPUHighSensitivityModeFilter"},
    {"HighSensitivityModeEnhancedFilter", DeviceType::cpu, "CPUHighSensitivityModeEnhancedFilter"},
    {"BlackAndWhiteFilter", DeviceType::gpuOpengl, "GLBlackAndWhiteFilter"},
    {"AffineTransformFilter", DeviceType::gpuOpengl, "GLAffineTransformFilter"},
    {"ConversionFilter", DeviceType::gpuOpengl, "GLConversionFilter"},
    {"IRColorizationFilter", DeviceType::gpuOpengl, "GLIRColorizationFilter"},
    {"VantixFusionFilter", DeviceType::gpuOpengl, "GLVantixFusionFilter"},
    {"BlendingFusionFilter", DeviceType::gpuOpengl, "GLBlendingFusionFilter"},
    {"ThermalFusionFilter", DeviceType::gpuOpengl, "GLThermalFusionFilter"},
    {"PipFusionFilter", DeviceType::gpuOpengl, "GLPipFusionFilter"},
    {"ResizeFilter", DeviceType::gpuOpengl, "GLResizeFilter"},
    {"DeadPixelMapFilter", DeviceType::gpuOpengl, "GLDeadPixelMapFilter"},
    {"ReplaceDeadPixelsFilter", DeviceType::gpuOpengl, "GLReplaceDeadPixelsFilter"},
    {"LensCorrectionFilter", DeviceType::gpuOpengl, "GLLensCorrectionFilter"},
    {"EndianSwapFilter", DeviceType::gpuOpengl, "GLEndianSwapFilter"},
    {"FakeSourceFilter", DeviceType::gpuOpengl, "GLFakeSourceFilter"},
    {"ArithmeticConstantFilter", DeviceType::gpuOpengl, "GLArithmeticConstantFilter"},
    {"RotateFilter", DeviceType::gpuOpengl, "GLRotateFilter"},
    {"SuperResolutionSobelFilter", DeviceType::gpuOpengl, "GLSuperResolutionSobelFilter"},
    {"CustomFilter", DeviceType::gpuOpengl, "GLCustomFilter"},
    {"SinkFilter", DeviceType::gpuOpengl, "GLSinkFilter"},
    {"ColorNightVisionFusionFilter", DeviceType::gpuOpengl, "GLColorNightVisionFusionFilter"},
    {"PBOFilter", DeviceType::gpuOpengl, "GLPBOFilter"},
    {"VisualAidedSuperresolutionFilter", DeviceType::gpuOpengl, "GLVisualAidedSuperresolutionFilter"},
    {"TrilateralFilter", DeviceType::gpuOpengl, "GLTrilateralFilter"},
    {"IbpFilter", DeviceType::gpuOpengl, "GLIbpFilter"},
    {"ArithmeticFilter", DeviceType::gpuOpengl, "GLArithmeticFilter"},
    {"ConvolutionFilter", DeviceType::gpuOpengl, "GLConvolutionFilter"},
    {"DCTFilter", DeviceType::gpuOpengl, "GLDCTFilter"},
    {"ReductionFilter", DeviceType::gpuOpengl, "GLReductionFilter"},
    {"VisAidedTrilateralSharpFilter", DeviceType::gpuOpengl, "GLVisAidedTrilateralSharpFilter"},
    {"OverlayFilter", DeviceType::gpuOpengl, "GLOverlayFilter"},
    {"AgcFilter", DeviceType::gpuOpengl, "GLAgcFilter"},
    {"DeadPixelRemovalFilter", DeviceType::gpuOpengl, "GLDeadPixelRemovalFilter"},
    {"BoxFilter", DeviceType::gpuOpengl, "GLBoxFilter"},
};

// Names a row of the table by key and device alone. Listing a row here turns its check round: the
// test then demands that the filter is absent.
struct PendingRow {
    char const* key;
    DeviceType device;
};

// The rows whose filters are not built yet.
std::vector<PendingRow> const pendingRegistrations = {};

// Both key and device must match, so the CPU version of a filter can be finished while its OpenGL
// ES version still waits. With an empty list this is false for each row, and the whole table has
// to be present.
bool isPending(RegistrationRow const& row) {
    return std::any_of(pendingRegistrations.begin(), pendingRegistrations.end(), [&](PendingRow const& p) {
        // One side is made a std::string so that the characters are compared; two plain pointers
        // would compare addresses.
        return std::string(p.key) == row.key && p.device == row.device;
    });
}

// Gives the full name of the object's actual class, not of Filter, because typeid looks through a
// reference to a polymorphic type. For the CPU LUT filter it turns
// N5quarn11filterChain12CPULutFilterE into quarn::filterChain::CPULutFilter.
std::string demangledClassOf(Filter const& filter) {
    int status = 0;
    // The demangler returns a buffer from malloc that the caller owns, so it must be released with
    // free and not with delete.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(filter).name(), nullptr, nullptr, &status),
                                                &std::free);
    // If demangling fails, the buffer is null and the raw name is returned, which then matches no
    // row. The result is copied into the returned string before the buffer is freed.
    return status == 0 ? name.get() : typeid(filter).name();
}

// Whether the factory creates the row's class for the row's device. A filter that refuses to
// be built without a filter it creates inside (the LUT filter before a CPU AgcFilter exists)
// counts by its registration.
bool isPresent(RegistrationRow const& row) {
    try {
        // The filter is built only to look at its class and is released on leaving the block. A
        // null result means nothing was created for this key and device, and counts as absent.
        FilterPtr filter = FilterFactory::instance().create(row.device, row.key, nullptr);
        // The class is checked as well as the key, so a registration that creates the wrong class,
        // say the CPU filter under the OpenGL ES device, does not count as present.
        return filter && demangledClassOf(*filter) == std::string("quarn::filterChain::") + row.className;
    } catch (std::logic_error const&) {
        // Reached for logic_error and the types derived from it. No object exists here to inspect,
        // so this answer rests on key and device and does not confirm the class. Other exceptions
        // pass through and fail the test.
        return FilterFactory::instance().getSupportedDeviceTypes(row.key).contains(row.device);
    }
}

// Checks both directions: first from the table to the factory, so that nothing is missing, then
// from the factory to the table, so that nothing is extra. The second half needs a process in
// which no plug-in has added filters, since a name such as "TestFilter" is not in the table.
TEST(BuiltInRegistrations, EveryBuiltRowIsPresentAndNothingIsRegisteredOutsideTheTable) {
    // Guards the table itself: a row dropped or added by mistake stops the test before the factory
    // is judged by it.
    ASSERT_EQ(std::size(registrationTable), 110u);
    std::set<std::string> keys;
    for (auto const& row : registrationTable) {
        keys.insert(row.key);
        // A failure below prints only the expression isPresent(row), so the trace is what tells
        // which row it was.
        SCOPED_TRACE(std::string(row.key) + " for " + row.className);
        // A pending row that turns out to be present is a failure on purpose; it forces the list
        // to shrink as filters are added.
        if (isPending(row)) {
            EXPECT_FALSE(isPresent(row)) << "registered: remove the row from the pending list";
        } else {
            EXPECT_TRUE(isPresent(row));
        }
    }
    // There are fewer keys than rows because 27 rows reuse a key: 26 OpenGL ES filters share
    // theirs with a CPU filter, and "FakeSinkFilter" is both generic and CPU, so 110 - 27 = 83.
    // This also catches a misspelt key that would split one name into two.
    ASSERT_EQ(keys.size(), 83u);
    auto& factory = FilterFactory::instance();
    for (std::string const& name : factory.listFilters()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(keys.count(name), 1u) << "registered outside the table";
        // Collects the devices the table grants this name: CPU and OpenGL ES for "BoxFilter", CPU
        // alone for "LutFilter".
        EnumFlags<DeviceType> allowed;
        for (auto const& row : registrationTable) {
            if (name == row.key) allowed |= row.device;
        }
        EnumFlags<DeviceType> const devices = factory.getSupportedDeviceTypes(name.c_str());
        // Keeps the device bits the factory reports but the table does not grant; one left over is
        // an extra registration. With "LutFilter" also registered for OpenGL ES, that bit would
        // remain. Devices that are missing do not show here; the first loop finds those.
        EXPECT_EQ(devices.value() & ~allowed.value(), 0) << "a device outside the table";
    }
    // No row of the table names these two devices, so no filter made for them may exist.
    for (DeviceType device : {DeviceType::gpuOpencl, DeviceType::gpuCuda}) {
        for (auto const& row : registrationTable) {
            FilterPtr filter = factory.create(device, row.key, nullptr);
            // Null is a correct answer here. A filter may also come back, but then it must be a
            // generic one, which reports the undefined device; a CPU or OpenGL ES filter handed
            // out for another device fails.
            if (filter) {
                EXPECT_EQ(filter->getDeviceType(), DeviceType::undefined) << row.key;
            }
        }
    }
    // The exact totals below hold only once each row is built, so while rows are pending the test
    // ends after the checks above.
    if (!pendingRegistrations.empty()) return;
    // Everything is built: the whole table, and only it.
    int registrations = 0;
    // Counts with the same test as before, which builds the filters once more.
    for (auto const& row : registrationTable) registrations += isPresent(row) ? 1 : 0;
    EXPECT_EQ(registrations, 110);
    auto const names = factory.listFilters();
    // The factory lists a name once however many devices it serves, so the total is the 83 keys
    // and not the 110 registrations.
    EXPECT_EQ(names.size(), 83u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Strings sort by character code, in which digits come before letters, so "2DDenoiseFilter"
    // precedes "AffineTransformFilter".
    EXPECT_EQ(names.front(), "2DDenoiseFilter");
}

}  // namespace
}  // namespace quarn::filterChain
