#include "core/filterchain/FilterFactory.h"

#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/filterchain/BackBufferFilter.h"
#include "core/filterchain/BufferConversionFilter.h"
#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/BufferSourceFilter.h"
#include "core/filterchain/BufferSyncFilter.h"
#include "core/filterchain/CameraFrameToFffFilter.h"
#include "core/filterchain/ExportFilter.h"
#include "core/filterchain/FakeSinkFilter.h"
#include "core/filterchain/FormatDemuxFilter.h"
#include "core/filterchain/FormatFramegrabberFilter.h"
#include "core/filterchain/FormatMuxFilter.h"
#include "core/filterchain/FormatSourceFilter.h"
#include "core/filterchain/IdentityFilter.h"
#include "core/filterchain/ImageSinkFilter.h"
#include "core/filterchain/PluginLoader.h"
#include "core/filterchain/SkipFilter.h"
#include "core/filterchain/SplitFilter.h"
#include "core/filterchain/cpu/CPU2DDenoiseFilter.h"
#include "core/filterchain/cpu/CPUAffineTransformFilter.h"
#include "core/filterchain/cpu/CPUAiEngineFilter.h"
#include "core/filterchain/cpu/CPUAiFaceDetectionFilter.h"
#include "core/filterchain/cpu/CPUAiGasDetectionFilter.h"
#include "core/filterchain/cpu/CPUAgcFilter.h"
#include "core/filterchain/cpu/CPUCRFNNormalizationFilter.h"
#include "core/filterchain/cpu/CPUArithmeticConstantFilter.h"
#include "core/filterchain/cpu/CPUArithmeticFilter.h"
#include "core/filterchain/cpu/CPUBlackAndWhiteFilter.h"
#include "core/filterchain/cpu/CPUBlendingFusionFilter.h"
#include "core/filterchain/cpu/CPUBoxFilter.h"
#include "core/filterchain/cpu/CPUClaheFilter.h"
#include "core/filterchain/cpu/CPUColorNightVisionFusionFilter.h"
#include "core/filterchain/cpu/CPUConversionFilter.h"
#include "core/filterchain/cpu/CPUConvolutionFilter.h"
#include "core/filterchain/cpu/CPUFakeSinkFilter.h"
#include "core/filterchain/cpu/CPUFakeSourceFilter.h"
#include "core/filterchain/cpu/CPUGuidedFilter.h"
#include "core/filterchain/cpu/CPUIbpFilter.h"
#include "core/filterchain/cpu/CPUIRColorizationFilter.h"
#include "core/filterchain/cpu/CPULutFilter.h"
#include "core/filterchain/cpu/CPUOverlayFilter.h"
#include "core/filterchain/cpu/CPUPipFusionFilter.h"
#include "core/filterchain/cpu/CPUResizeFilter.h"
#include "core/filterchain/cpu/CPUThermalFusionFilter.h"
#include "core/filterchain/cpu/CPUVantixFusionFilter.h"
#include "core/filterchain/cpu/CPUTemporalRowColumnNoiseSuppressionFilter.h"
#include "core/filterchain/cpu/CPUDemixingFilter.h"
#include "core/filterchain/cpu/CPULfsrFilter.h"
#include "core/filterchain/cpu/CPUMotionDeblurringFilter.h"
#include "core/filterchain/cpu/CPUVBM4DDenoiseFilter.h"
#include "core/filterchain/cpu/CPUVideoSuperresolutionFilter.h"
#include "core/filterchain/cpu/CPUVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/cpu/CPUTransposeFilter.h"
#include "core/filterchain/cpu/CPUJpegDecompressionFilter.h"
#include "core/filterchain/cpu/CPUNoiseFilter.h"
#include "core/filterchain/cpu/CPULensDistortionFilter.h"
#include "core/filterchain/cpu/CPUDisplayFilter.h"
#include "core/filterchain/cpu/CPUVisualIRRegistrationFilter.h"
#include "core/filterchain/cpu/CPULensCorrectionFilter.h"
#include "core/filterchain/cpu/CPUDeadPixelMapFilter.h"
#include "core/filterchain/cpu/CPUDeadPixelRemovalFilter.h"
#include "core/filterchain/cpu/CPUReplaceDeadPixelsFilter.h"
#include "core/filterchain/cpu/CPUCumulativeSumFilter.h"
#include "core/filterchain/cpu/CPURowColSumFilter.h"
#include "core/filterchain/cpu/CPUHistogramFilter.h"
#include "core/filterchain/cpu/CPUImageStabilizationFilter.h"
#include "core/filterchain/cpu/CPUGaussFilter.h"
#include "core/filterchain/cpu/CPUSeparableFilter.h"
#include "core/filterchain/cpu/CPUEndianSwapFilter.h"
#include "core/filterchain/cpu/CPUNormalizationFilter.h"
#include "core/filterchain/cpu/CPUCropFilter.h"
#include "core/filterchain/cpu/CPURotateFilter.h"
#include "core/filterchain/cpu/CPUThresholdFilter.h"
#include "core/filterchain/cpu/CPUGasColorizationFilter.h"
#include "core/filterchain/cpu/CPUGasDetectionDifferenceFilter.h"
#include "core/filterchain/cpu/CPUGasDetectionFilter.h"
#include "core/filterchain/cpu/CPUHighSensitivityModeEnhancedFilter.h"
#include "core/filterchain/cpu/CPUHighSensitivityModeFilter.h"
#include "core/filterchain/cpu/CPUTrilateralFilter.h"
#include "core/filterchain/gl/GLAffineTransformFilter.h"
#include "core/filterchain/gl/GLAgcFilter.h"
#include "core/filterchain/gl/GLArithmeticConstantFilter.h"
#include "core/filterchain/gl/GLArithmeticFilter.h"
#include "core/filterchain/gl/GLBlendingFusionFilter.h"
#include "core/filterchain/gl/GLBlackAndWhiteFilter.h"
#include "core/filterchain/gl/GLBoxFilter.h"
#include "core/filterchain/gl/GLColorNightVisionFusionFilter.h"
#include "core/filterchain/gl/GLConversionFilter.h"
#include "core/filterchain/gl/GLConvolutionFilter.h"
#include "core/filterchain/gl/GLCustomFilter.h"
#include "core/filterchain/gl/GLDCTFilter.h"
#include "core/filterchain/gl/GLDeadPixelMapFilter.h"
#include "core/filterchain/gl/GLDeadPixelRemovalFilter.h"
#include "core/filterchain/gl/GLEndianSwapFilter.h"
#include "core/filterchain/gl/GLFakeSourceFilter.h"
#include "core/filterchain/gl/GLResizeFilter.h"
#include "core/filterchain/gl/GLRotateFilter.h"
#include "core/filterchain/gl/GLSuperResolutionSobelFilter.h"
#include "core/filterchain/gl/GLSinkFilter.h"
#include "core/filterchain/gl/GLIRColorizationFilter.h"
#include "core/filterchain/gl/GLIbpFilter.h"
#include "core/filterchain/gl/GLLensCorrectionFilter.h"
#include "core/filterchain/gl/GLOverlayFilter.h"
#include "core/filterchain/gl/GLPBOFilter.h"
#include "core/filterchain/gl/GLPipFusionFilter.h"
#include "core/filterchain/gl/GLReductionFilter.h"
#include "core/filterchain/gl/GLReplaceDeadPixelsFilter.h"
#include "core/filterchain/gl/GLThermalFusionFilter.h"
#include "core/filterchain/gl/GLTrilateralFilter.h"
#include "core/filterchain/gl/GLVantixFusionFilter.h"
#include "core/filterchain/gl/GLVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/gl/GLVisAidedTrilateralSharpFilter.h"

namespace quarn::filterChain {

namespace {

using DeviceCreators = std::map<DeviceType, FilterFactory::Creator>;
using FilterTable = std::map<std::string, DeviceCreators>;

struct DevicePrefix {
    char const* prefix;
    DeviceType device;
};

constexpr DevicePrefix devicePrefixes[] = {
    {"CPU", DeviceType::cpu},
    {"GL", DeviceType::gpuOpengl},
    {"CL", DeviceType::gpuOpencl},
    {"CUDA", DeviceType::gpuCuda},
};

bool registerFilter(FilterTable& table, DeviceType device, std::string const& interfaceName,
                    FilterFactory::Creator creator) {
    return table[interfaceName].emplace(device, creator).second;
}

// The creator for exactly the device, else the generic one, else null.
FilterFactory::Creator findCreator(FilterTable const& table, DeviceType device, char const* interfaceName) {
    auto const entry = table.find(interfaceName);
    if (entry == table.end()) return nullptr;
    auto const& creators = entry->second;
    if (auto const exact = creators.find(device); exact != creators.end()) return exact->second;
    if (auto const generic = creators.find(DeviceType::undefined); generic != creators.end()) return generic->second;
    return nullptr;
}

void appendDeviceTypesFrom(EnumFlags<DeviceType>& devices, char const* interfaceName, FilterTable const& table) {
    auto const entry = table.find(interfaceName);
    if (entry == table.end()) return;
    for (auto const& [device, creator] : entry->second) devices |= device;
}

}  // namespace

struct FilterFactory::Impl {
    // The filter of the table's creator for exactly the device, else its generic one; empty
    // when it has neither or the creator gives null. The creator is looked up under the
    // shared lock and called after it is released, so that a creator may use the factory.
    FilterPtr tryCreate(FilterTable const& table, DeviceType device, char const* interfaceName) const {
        if (device == DeviceType::cpuOpencl) device = DeviceType::gpuOpencl;
        FilterFactory::Creator creator = nullptr;
        {
            std::shared_lock lock(mutex);
            creator = findCreator(table, device, interfaceName);
        }
        return FilterPtr(creator != nullptr ? creator() : nullptr);
    }

    mutable std::shared_mutex mutex;
    FilterTable staticFilters;   // guarded by mutex
    FilterTable dynamicFilters;  // guarded by mutex
    std::vector<SharedLibrary> plugins;  // guarded by mutex; kept loaded for the factory's life
};

FilterFactory& FilterFactory::instance() {
    static FilterFactory factory;
    return factory;
}

FilterFactory::FilterFactory() : Impl_(std::make_unique<Impl>()) {
    loadStaticPlugins();
    loadPlugins(nullptr);
}

FilterFactory::~FilterFactory() {
    // Plug-ins unload last loaded first; the tables go after them.
    while (!Impl_->plugins.empty()) Impl_->plugins.pop_back();
}

std::pair<DeviceType, std::string> FilterFactory::splitFilterTypeName(std::string const& typeName) {
    for (auto const& [prefix, device] : devicePrefixes) {
        std::size_t const length = std::strlen(prefix);
        if (typeName.compare(0, length, prefix) == 0) return {device, typeName.substr(length)};
    }
    return {DeviceType::undefined, typeName};
}

bool FilterFactory::registerStatic(char const* typeName, Creator creator) {
    if (typeName == nullptr || creator == nullptr) return false;
    auto const [device, interfaceName] = splitFilterTypeName(typeName);
    std::unique_lock lock(Impl_->mutex);
    return registerFilter(Impl_->staticFilters, device, interfaceName, creator);
}

bool FilterFactory::registerDynamic(char const* typeName, Creator creator) {
    if (typeName == nullptr || creator == nullptr) return false;
    auto const [device, interfaceName] = splitFilterTypeName(typeName);
    std::unique_lock lock(Impl_->mutex);
    return registerFilter(Impl_->dynamicFilters, device, interfaceName, creator);
}

FilterPtr FilterFactory::create(DeviceType deviceType, char const* interfaceName, char const* name) const {
    if (interfaceName == nullptr) return {};
    if (deviceType == DeviceType::cpuOpencl) deviceType = DeviceType::gpuOpencl;
    FilterPtr filter = Impl_->tryCreate(Impl_->staticFilters, deviceType, interfaceName);
    if (!filter) filter = Impl_->tryCreate(Impl_->dynamicFilters, deviceType, interfaceName);
    if (filter && name != nullptr) filter->setName(name);
    return filter;
}

Filter* FilterFactory::create(char const* typeName, char const* name) const {
    if (typeName == nullptr) return nullptr;
    auto const [device, interfaceName] = splitFilterTypeName(typeName);
    return create(device, interfaceName.c_str(), name).release();
}

std::vector<std::string> FilterFactory::listFilters() const {
    std::shared_lock lock(Impl_->mutex);
    std::vector<std::string> names;
    for (auto const* table : {&Impl_->staticFilters, &Impl_->dynamicFilters}) {
        for (auto const& entry : *table) names.push_back(entry.first);
    }
    return names;
}

EnumFlags<DeviceType> FilterFactory::getSupportedDeviceTypes(char const* interfaceName) const {
    EnumFlags<DeviceType> devices;
    if (interfaceName == nullptr) return devices;
    std::shared_lock lock(Impl_->mutex);
    appendDeviceTypesFrom(devices, interfaceName, Impl_->staticFilters);
    appendDeviceTypesFrom(devices, interfaceName, Impl_->dynamicFilters);
    return devices;
}

void FilterFactory::loadPlugins(char const* directory) {
    auto libraries = loadPluginLibraries(directory, PluginKind::filter, [this](char const* name, void (*creator)()) {
        (void)registerDynamic(name, reinterpret_cast<Creator>(creator));
    });
    std::unique_lock lock(Impl_->mutex);
    for (auto& library : libraries) Impl_->plugins.push_back(std::move(library));
}

void FilterFactory::loadStaticPlugins() {
    // The generic filters, in the order of the system's built-in table.
    registerStatic(IdentityFilter::getInterfaceName(), &IdentityFilter::create);
    registerStatic(SkipFilter::getInterfaceName(), &SkipFilter::create);
    registerStatic(SplitFilter::getInterfaceName(), &SplitFilter::create);
    registerStatic(BufferSourceFilter::getInterfaceName(), &BufferSourceFilter::create);
    registerStatic(BufferSinkFilter::getInterfaceName(), &BufferSinkFilter::create);
    registerStatic(BufferConversionFilter::getInterfaceName(), &BufferConversionFilter::create);
    registerStatic(BackBufferFilter::getInterfaceName(), &BackBufferFilter::create);
    registerStatic(CameraFrameToFffFilter::getInterfaceName(), &CameraFrameToFffFilter::create);
    registerStatic(FakeSinkFilter::getInterfaceName(), &FakeSinkFilter::create);
    registerStatic(BufferSyncFilter::getInterfaceName(), &BufferSyncFilter::create);
    registerStatic(ExportFilter::getInterfaceName(), &ExportFilter::create);
    registerStatic(ImageSinkFilter::getInterfaceName(), &ImageSinkFilter::create);
    registerStatic(FormatDemuxFilter::getInterfaceName(), &FormatDemuxFilter::create);
    registerStatic(FormatMuxFilter::getInterfaceName(), &FormatMuxFilter::create);
    registerStatic(FormatSourceFilter::getInterfaceName(), &FormatSourceFilter::create);
    registerStatic(FormatFramegrabberFilter::getInterfaceName(), &FormatFramegrabberFilter::create);

    // The CPU filters, in the order of the system's built-in table.
    registerStatic("CPUFakeSinkFilter", &CPUFakeSinkFilter::create);
    registerStatic("CPUFakeSourceFilter", &CPUFakeSourceFilter::create);
    registerStatic("CPULutFilter", &CPULutFilter::create);
    registerStatic("CPUIRColorizationFilter", &CPUIRColorizationFilter::create);
    registerStatic("CPUConversionFilter", &CPUConversionFilter::create);
    registerStatic("CPUAffineTransformFilter", &CPUAffineTransformFilter::create);
    registerStatic("CPUThermalFusionFilter", &CPUThermalFusionFilter::create);
    registerStatic("CPUPipFusionFilter", &CPUPipFusionFilter::create);
    registerStatic("CPUVantixFusionFilter", &CPUVantixFusionFilter::create);
    registerStatic("CPUBlendingFusionFilter", &CPUBlendingFusionFilter::create);
    registerStatic("CPUBlackAndWhiteFilter", &CPUBlackAndWhiteFilter::create);
    registerStatic("CPUResizeFilter", &CPUResizeFilter::create);
    registerStatic("CPUImageStabilizationFilter", &CPUImageStabilizationFilter::create);
    registerStatic("CPUColorNightVisionFusionFilter", &CPUColorNightVisionFusionFilter::create);
    registerStatic("CPUVBM4DDenoiseFilter", &CPUVBM4DDenoiseFilter::create);
    registerStatic("CPU2DDenoiseFilter", &CPU2DDenoiseFilter::create);
    registerStatic("CPUVisualAidedSuperresolutionFilter", &CPUVisualAidedSuperresolutionFilter::create);
    registerStatic("CPUIbpFilter", &CPUIbpFilter::create);
    registerStatic("CPUVideoSuperresolutionFilter", &CPUVideoSuperresolutionFilter::create);
    registerStatic("CPUTrilateralFilter", &CPUTrilateralFilter::create);
    registerStatic("CPUTemporalRowColumnNoiseSuppressionFilter", &CPUTemporalRowColumnNoiseSuppressionFilter::create);
    registerStatic("CPUOverlayFilter", &CPUOverlayFilter::create);
    registerStatic("CPUAgcFilter", &CPUAgcFilter::create);
    registerStatic("CPUTransposeFilter", &CPUTransposeFilter::create);
    registerStatic("CPUConvolutionFilter", &CPUConvolutionFilter::create);
    registerStatic("CPUJpegDecompressionFilter", &CPUJpegDecompressionFilter::create);
    registerStatic("CPUCropFilter", &CPUCropFilter::create);
    registerStatic("CPURotateFilter", &CPURotateFilter::create);
    registerStatic("CPUEndianSwapFilter", &CPUEndianSwapFilter::create);
    registerStatic("CPUArithmeticConstantFilter", &CPUArithmeticConstantFilter::create);
    registerStatic("CPUNormalizationFilter", &CPUNormalizationFilter::create);
    registerStatic("CPUAiEngineFilter", &CPUAiEngineFilter::create);
    registerStatic("CPUCumulativeSumFilter", &CPUCumulativeSumFilter::create);
    registerStatic("CPUThresholdFilter", &CPUThresholdFilter::create);
    registerStatic("CPUGasColorizationFilter", &CPUGasColorizationFilter::create);
    registerStatic("CPUGasDetectionDifferenceFilter", &CPUGasDetectionDifferenceFilter::create);
    registerStatic("CPUGasDetectionFilter", &CPUGasDetectionFilter::create);
    registerStatic("CPURowColSumFilter", &CPURowColSumFilter::create);
    registerStatic("CPUHistogramFilter", &CPUHistogramFilter::create);
    registerStatic("CPUGuidedFilter", &CPUGuidedFilter::create);
    registerStatic("CPUBoxFilter", &CPUBoxFilter::create);
    registerStatic("CPUGaussFilter", &CPUGaussFilter::create);
    registerStatic("CPUSeparableFilter", &CPUSeparableFilter::create);
    registerStatic("CPUDeadPixelMapFilter", &CPUDeadPixelMapFilter::create);
    registerStatic("CPUDeadPixelRemovalFilter", &CPUDeadPixelRemovalFilter::create);
    registerStatic("CPUReplaceDeadPixelsFilter", &CPUReplaceDeadPixelsFilter::create);
    registerStatic("CPULensCorrectionFilter", &CPULensCorrectionFilter::create);
    registerStatic("CPUNoiseFilter", &CPUNoiseFilter::create);
    registerStatic("CPUCRFNNormalizationFilter", &CPUCRFNNormalizationFilter::create);
    registerStatic("CPUVisualIRRegistrationFilter", &CPUVisualIRRegistrationFilter::create);
    registerStatic("CPULensDistortionFilter", &CPULensDistortionFilter::create);
    registerStatic("CPUDisplayFilter", &CPUDisplayFilter::create);
    registerStatic("CPUDemixingFilter", &CPUDemixingFilter::create);
    registerStatic("CPUArithmeticFilter", &CPUArithmeticFilter::create);
    registerStatic("CPUClaheFilter", &CPUClaheFilter::create);
    registerStatic("CPULfsrFilter", &CPULfsrFilter::create);
    registerStatic("CPUAiFaceDetectionFilter", &CPUAiFaceDetectionFilter::create);
    registerStatic("CPUAiGasDetectionFilter", &CPUAiGasDetectionFilter::create);
    registerStatic("CPUHighSensitivityModeFilter", &CPUHighSensitivityModeFilter::create);
    registerStatic("CPUHighSensitivityModeEnhancedFilter", &CPUHighSensitivityModeEnhancedFilter::create);
    registerStatic("CPUMotionDeblurringFilter", &CPUMotionDeblurringFilter::create);

    // The OpenGL ES filters, in the order of the system's built-in table.
    registerStatic("GLBlackAndWhiteFilter", &GLBlackAndWhiteFilter::create);
    registerStatic("GLAffineTransformFilter", &GLAffineTransformFilter::create);
    registerStatic("GLConversionFilter", &GLConversionFilter::create);
    registerStatic("GLIRColorizationFilter", &GLIRColorizationFilter::create);
    registerStatic("GLVantixFusionFilter", &GLVantixFusionFilter::create);
    registerStatic("GLBlendingFusionFilter", &GLBlendingFusionFilter::create);
    registerStatic("GLThermalFusionFilter", &GLThermalFusionFilter::create);
    registerStatic("GLPipFusionFilter", &GLPipFusionFilter::create);
    registerStatic("GLResizeFilter", &GLResizeFilter::create);
    registerStatic("GLDeadPixelMapFilter", &GLDeadPixelMapFilter::create);
    registerStatic("GLReplaceDeadPixelsFilter", &GLReplaceDeadPixelsFilter::create);
    registerStatic("GLLensCorrectionFilter", &GLLensCorrectionFilter::create);
    registerStatic("GLEndianSwapFilter", &GLEndianSwapFilter::create);
    registerStatic("GLFakeSourceFilter", &GLFakeSourceFilter::create);
    registerStatic("GLArithmeticConstantFilter", &GLArithmeticConstantFilter::create);
    registerStatic("GLRotateFilter", &GLRotateFilter::create);
    registerStatic("GLSuperResolutionSobelFilter", &GLSuperResolutionSobelFilter::create);
    registerStatic("GLCustomFilter", &GLCustomFilter::create);
    registerStatic("GLSinkFilter", &GLSinkFilter::create);
    registerStatic("GLColorNightVisionFusionFilter", &GLColorNightVisionFusionFilter::create);
    registerStatic("GLPBOFilter", &GLPBOFilter::create);
    registerStatic("GLVisualAidedSuperresolutionFilter", &GLVisualAidedSuperresolutionFilter::create);
    registerStatic("GLTrilateralFilter", &GLTrilateralFilter::create);
    registerStatic("GLIbpFilter", &GLIbpFilter::create);
    registerStatic("GLArithmeticFilter", &GLArithmeticFilter::create);
    registerStatic("GLConvolutionFilter", &GLConvolutionFilter::create);
    registerStatic("GLDCTFilter", &GLDCTFilter::create);
    registerStatic("GLReductionFilter", &GLReductionFilter::create);
    registerStatic("GLVisAidedTrilateralSharpFilter", &GLVisAidedTrilateralSharpFilter::create);
    registerStatic("GLOverlayFilter", &GLOverlayFilter::create);
    registerStatic("GLAgcFilter", &GLAgcFilter::create);
    registerStatic("GLDeadPixelRemovalFilter", &GLDeadPixelRemovalFilter::create);
    registerStatic("GLBoxFilter", &GLBoxFilter::create);
}

}  // namespace quarn::filterChain
