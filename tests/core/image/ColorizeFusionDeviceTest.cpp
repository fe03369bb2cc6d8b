// The device of the fusion sub-filters of a colorizer made for OpenGL ES: the real GL filters
// from OpenGL ES 3 on; below it, the CPU filters for the fusions whose shaders need ES 3
// (thermal fusion, picture in picture, colour night vision) and the GL filters for the others.
// Each check runs in a process of its own, since the hardware configuration reads the OpenGL ES
// version once per process.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/cpu/fusion/CPUColorNightVisionFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUPipFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUThermalFusionFilter.h"
#include "core/filterchain/gl/HardwareConfiguration.h"
#include "core/filterchain/gl/filters/GLBlendingFusionFilter.h"
#include "core/filterchain/gl/filters/GLColorNightVisionFusionFilter.h"
#include "core/filterchain/gl/filters/GLOverlayFilter.h"
#include "core/filterchain/gl/filters/GLPipFusionFilter.h"
#include "core/filterchain/gl/filters/GLThermalFusionFilter.h"
#include "core/filterchain/gl/filters/GLVantixFusionFilter.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/image/ThermalImage.h"

namespace quarn::image {
namespace {

using filterChain::DeviceType;

[[noreturn]] void failFusionDeviceCheck(std::string const& what) {
    std::fprintf(stderr, "fusion device check failed: %s\n", what.c_str());
    std::exit(1);
}

// How many filters of class T the colorizer's pipeline holds.
template <typename T>
int fusionDeviceMembers(filterChain::Pipeline const& pipeline) {
    int found = 0;
    for (int i = 0; i < pipeline.getNumFilters(); ++i) {
        if (dynamic_cast<T const*>(pipeline.getFilter(i)) != nullptr) ++found;
    }
    return found;
}

// Builds a colorizer for OpenGL ES and checks which filters run its fusions and its overlay.
void checkColorizeFusionDevice(int expectedMajor) {
    if (expectedMajor < 3) ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    auto const version = filterChain::HardwareConfiguration::instance().getOpenGlesVersion();
    if (!version || version->major != expectedMajor) failFusionDeviceCheck("OpenGL ES version");
    ThermalImage image;
    image.create(Size{32, 24}, Size{32, 24});
    ThermalImageColorizer colorizer(image, DeviceType::gpuOpengl);
    filterChain::Pipeline const& pipeline = *colorizer.pipeline;
    bool const onGl = expectedMajor >= 3;
    auto const expectOne = [&](char const* what, int glCount, int cpuCount, bool glExpected) {
        if (glCount != (glExpected ? 1 : 0) || cpuCount != (glExpected ? 0 : 1)) failFusionDeviceCheck(what);
    };
    expectOne("thermal fusion", fusionDeviceMembers<filterChain::GLThermalFusionFilter>(pipeline),
              fusionDeviceMembers<filterChain::CPUThermalFusionFilter>(pipeline), onGl);
    expectOne("picture in picture", fusionDeviceMembers<filterChain::GLPipFusionFilter>(pipeline),
              fusionDeviceMembers<filterChain::CPUPipFusionFilter>(pipeline), onGl);
    expectOne("colour night vision", fusionDeviceMembers<filterChain::GLColorNightVisionFusionFilter>(pipeline),
              fusionDeviceMembers<filterChain::CPUColorNightVisionFusionFilter>(pipeline), onGl);
    if (fusionDeviceMembers<filterChain::GLVantixFusionFilter>(pipeline) != 1) failFusionDeviceCheck("Vantix");
    if (fusionDeviceMembers<filterChain::GLBlendingFusionFilter>(pipeline) != 1) failFusionDeviceCheck("blending");
    if (dynamic_cast<filterChain::GLOverlayFilter const*>(colorizer.colorizeFilter->getOverlayFilter()) == nullptr) {
        failFusionDeviceCheck("overlay");
    }
    DeviceType const fusionDevice = onGl ? DeviceType::gpuOpengl : DeviceType::cpu;
    if (colorizer.colorizeFilter->getInputIrPin()->getDeviceTypes() != EnumFlags<DeviceType>(fusionDevice)) {
        failFusionDeviceCheck("input IR");
    }
    if (colorizer.colorizeFilter->getInputVisualPin()->getDeviceTypes() != EnumFlags<DeviceType>(DeviceType::gpuOpengl)) {
        failFusionDeviceCheck("input Visual");
    }
    std::exit(0);
}

TEST(ColorizeFusionDeviceDeathTest, FusionFiltersRunOnOpenGlEs3) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkColorizeFusionDevice(3), ::testing::ExitedWithCode(0), "");
}

TEST(ColorizeFusionDeviceDeathTest, FusionFiltersRunOnTheCpuBelowOpenGlEs3) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkColorizeFusionDevice(2), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn::image
