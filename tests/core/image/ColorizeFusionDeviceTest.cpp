// The device of the fusion sub-filters of a colorize filter made for OpenGL ES: the filter's own
// device from OpenGL ES 3 on, the CPU below it. The GL filters that this build lacks are
// stand-ins registered under their GL keys. Each check runs in a process of its own, since
// the hardware configuration reads the OpenGL ES version once per process.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/HardwareConfiguration.h"
#include "core/filterchain/Pin.h"
#include "core/image/ColorizeFilter.h"
#include "tests/core/image/ColorizeStandIns.h"

namespace quarn::image {
namespace {

using filterChain::DeviceType;

[[noreturn]] void failFusionDeviceCheck(std::string const& what) {
    std::fprintf(stderr, "fusion device check failed: %s\n", what.c_str());
    std::exit(1);
}

bool colorizeStandInMade(char const* key) {
    auto const& created = imagetest::colorizeStandInsCreated();
    return std::find(created.begin(), created.end(), key) != created.end();
}

// Whether this build has a real GL filter under the key, which the stand-in cannot displace.
bool colorizeHasRealGlFilter(char const* key) {
    return filterChain::FilterFactory::instance().getSupportedDeviceTypes(key).contains(DeviceType::gpuOpengl);
}

// Builds a colorize filter for OpenGL ES and checks where its fusion filters run.
void checkColorizeFusionDevice(int expectedMajor) {
    if (expectedMajor < 3) ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    auto const version = filterChain::HardwareConfiguration::instance().getOpenGlesVersion();
    if (!version || version->major != expectedMajor) failFusionDeviceCheck("OpenGL ES version");
    char const* const fusionKeys[] = {imagetest::kThermalFusionKey, imagetest::kPipKey};
    char const* const glKeys[] = {imagetest::kAffineKey, imagetest::kVantixKey, imagetest::kBlendingKey};
    std::vector<char const*> standInKeys;  // the keys where a made stand-in shows the device
    for (char const* key : fusionKeys) {
        if (!colorizeHasRealGlFilter(key)) standInKeys.push_back(key);
    }
    for (char const* key : glKeys) {
        if (!colorizeHasRealGlFilter(key)) standInKeys.push_back(key);
    }
    imagetest::registerColorizeStandIns<DeviceType::gpuOpengl>("GL");
    // The CPU night-vision filter, where this build has none yet; ignored when it has one.
    filterChain::FilterFactory::instance().registerStatic(
        "CPUColorNightVisionFusionFilter",
        &imagetest::ColorizeStandInKeys<DeviceType::cpu>::create<imagetest::kNightVisionKey>);
    ColorizeFilter const colorize(DeviceType::gpuOpengl);
    bool const onGl = expectedMajor >= 3;
    DeviceType const fusionDevice = onGl ? DeviceType::gpuOpengl : DeviceType::cpu;
    if (colorize.getInputIrPin()->getDeviceTypes() != EnumFlags<DeviceType>(fusionDevice)) failFusionDeviceCheck("input IR");
    if (colorize.getInputVisualPin()->getDeviceTypes() != EnumFlags<DeviceType>(DeviceType::gpuOpengl)) {
        failFusionDeviceCheck("input Visual");
    }
    if (colorize.getOverlayFilter()->getDeviceType() != DeviceType::gpuOpengl) failFusionDeviceCheck("overlay");
    auto const checked = [&](char const* key) {
        return std::find(standInKeys.begin(), standInKeys.end(), key) != standInKeys.end();
    };
    for (char const* key : fusionKeys) {
        if (checked(key) && colorizeStandInMade(key) != onGl) failFusionDeviceCheck(key);
    }
    for (char const* key : glKeys) {
        if (checked(key) && !colorizeStandInMade(key)) failFusionDeviceCheck(key);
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
