/*
 * Two death tests each run one check function in a child process and pass only when it exits with
 * code 0. A check function calls std::exit(0) as its last step, after its checks held; a failed
 * check prints its message to stderr and exits with 1 at once. One function covers a process with
 * OpenGL, the other sets an environment variable first to get one without. What the configuration
 * logs and answers in one child cannot reach the other.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/filterchain/gl/HardwareConfiguration.h"
#include "tests/core/filterchain/LogCapture.h"

namespace quarn::filterChain {
namespace {

// The configuration is a process singleton: each check runs in a child process and exits 0
// when everything held.
[[noreturn]] void failCheck(std::string const& what) {
    std::fprintf(stderr, "hardware check failed: %s\n", what.c_str());
    std::exit(1);
}

void check(bool condition, char const* what) {
    if (!condition) failCheck(what);
}

// Passes only for std::invalid_argument with exactly this text. A setter that returns normally
// falls through to the failCheck after the try block, and another exception type is not caught
// here, so the death test fails on it.
void checkRefusal(DeviceType type, char const* message) {
    try {
        HardwareConfiguration::instance().setDefaultDeviceType(type);
    } catch (std::invalid_argument const& e) {
        check(std::string(e.what()) == message, message);
        return;
    }
    failCheck(std::string("no exception: ") + message);
}

void checkWithOpenGl() {
    // This must be the first instance() call in the child: the report line is logged when the
    // singleton is made, so an earlier call would leave nothing to capture.
    auto const lines = test::linesLoggedBy([] { HardwareConfiguration::instance(); });
    auto& configuration = HardwareConfiguration::instance();
    std::string const report =
        "OpenCL is NOT supported, OpenGL ES version 3.0 is supported, CUDA is NOT supported, OpenCV version 4.6.0 "
        "is supported, OpenMP is NOT supported, CPU uses little endian";
    check(lines.size() == 1 && lines[0].level == "info" && lines[0].message == report, "report line");
    check(configuration.getDefaultDeviceType() == DeviceType::gpuOpengl, "default gpuOpengl");
    check(configuration.isOpenGlesSupported() && configuration.isOpenGLESTextureFloatSupported(), "OpenGL ES entry");
    check(configuration.getOpenGlesVersion() == quarn::optional<Version>(Version{3, 0, 0}), "version");
    check(!configuration.isOpenClSupported() && !configuration.isCudaSupported(), "no OpenCL or CUDA");

    // The set/disable table.
    configuration.setDefaultDeviceType(DeviceType::cpu);
    // Going to cpu and back shows both are accepted, and leaves gpuOpengl as the default that the
    // refusals below must not change.
    configuration.setDefaultDeviceType(DeviceType::gpuOpengl);
    checkRefusal(DeviceType::gpuOpencl, "OpenCL is not supported");
    checkRefusal(DeviceType::cpuOpencl, "OpenCL is not supported");
    checkRefusal(DeviceType::gpuCuda, "CUDA is not supported");
    checkRefusal(DeviceType::undefined, "Invalid device type");
    checkRefusal(static_cast<DeviceType>(3), "Invalid device type");
    check(configuration.getDefaultDeviceType() == DeviceType::gpuOpengl, "refusals keep the default");
    configuration.disableOpenClSupport();
    configuration.disableCudaSupport();
    check(configuration.getDefaultDeviceType() == DeviceType::gpuOpengl, "other back ends leave the default");
    // Comes after the checks that need gpuOpengl: disabling the back end in use moves the default
    // to cpu, and gpuOpengl is refused from then on.
    configuration.disableOpenGlesSupport();
    check(configuration.getDefaultDeviceType() == DeviceType::cpu, "default cpu after disabling");
    check(!configuration.isOpenGLESTextureFloatSupported(), "no float textures after disabling");
    checkRefusal(DeviceType::gpuOpengl, "OpenGL is not supported");
    // Asking for 8 threads is accepted but has no effect: both counts stay 1.
    configuration.setNumThreads(8);
    check(configuration.getNumThreads() == 1 && configuration.getMaxNumThreads() == 1, "one thread");
    // EXPECT_EXIT also fails when its statement returns, so the function has to end the process
    // itself.
    std::exit(0);
}

void checkWithoutOpenGl() {
    ::setenv("CALVORA_DISABLE_OPENGL", "1", 1);
    auto const lines = test::linesLoggedBy([] { HardwareConfiguration::instance(); });
    check(HardwareConfiguration::instance().getDefaultDeviceType() == DeviceType::cpu, "default cpu");
    check(!HardwareConfiguration::instance().isOpenGlesSupported(), "no OpenGL ES");
    check(lines.size() == 1 && lines[0].message.find(", OpenGL ES is NOT supported, ") != std::string::npos,
          "report line");
    std::exit(0);
}

TEST(HardwareConfigurationDeathTest, WithOpenGlTheDefaultIsTheGpu) {
    // The threadsafe style runs the test binary again for the child, so the singleton is not yet
    // made there, whatever the parent process did before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkWithOpenGl(), ::testing::ExitedWithCode(0), "");
}

TEST(HardwareConfigurationDeathTest, WithoutOpenGlTheDefaultIsTheCpu) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkWithoutOpenGl(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn::filterChain
