/*
 * Records which compute back ends are present and which device type is the default. The single
 * instance probes the hardware once in its constructor, and later calls read or narrow that
 * record. An optional that holds a value is itself the sign of support, so disabling a back end
 * means emptying its optional and choosing a new default if the old one relied on it. Two handles
 * for shared libraries are also kept here, each built at its first request.
 */
#include "core/filterchain/gl/HardwareConfiguration.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core/version.hpp>

#include "core/filterchain/SharedLibrary.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/utilities/Logger.h"

namespace quarn::filterChain {

// The default device type must name a back end whose optional is filled, or the CPU. The setter
// checks this, and the disable operations restore it after emptying an optional.
struct HardwareConfiguration::Impl_ {
    // The first available of OpenCL, OpenGL ES and the CPU.
    DeviceType defaultRule() const {
        if (openCl) return DeviceType::gpuOpencl;
        if (openGl) return DeviceType::gpuOpengl;
        return DeviceType::cpu;
    }

    void checkHardware() {
        // Everything is cleared first, so a back end that the probe does not find reads as
        // unsupported.
        openCl.reset();
        openGl.reset();
        cuda.reset();
        // The context serves only the probe: this shared pointer is released at the end of the
        // block, and the record keeps plain values.
        if (std::shared_ptr<GLContext> const context = GLContextFactory::instance().create()) {
            if (context->isOpenGLSupported()) {
                openGl = OpenGLHardwareInfo{context->getVersion(), context->isOpenGLESTextureFloatSupported(),
                                            context->isOpenGLESTextureFloatLinearSupported()};
            }
        }
        // The rule reads the optionals, so it has to run after the probe. With OpenGL ES found and
        // no OpenCL it gives gpuOpengl; with neither it gives cpu.
        defaultDeviceType = defaultRule();
        std::string report = "OpenCL is NOT supported";
        if (openGl) {
            report += fmt::format(", OpenGL ES version {}.{} is supported", openGl->version.major,
                                  openGl->version.minor);
        } else {
            report += ", OpenGL ES is NOT supported";
        }
        report += ", CUDA is NOT supported";
        // CV_VERSION is a string literal joined at compile time, so the report shows the version
        // of the OpenCV headers used for the build.
        report += ", OpenCV version " CV_VERSION " is supported";
        report += ", OpenMP is NOT supported";
        report += ", CPU uses little endian";
        getLogger()->logWrite(LogLevel::info, report.c_str());
    }

    quarn::optional<OpenCLHardwareInfo> openCl;
    quarn::optional<OpenGLHardwareInfo> openGl;
    quarn::optional<CudaHardwareInfo> cuda;
    DeviceType defaultDeviceType = DeviceType::cpu;
};

HardwareConfiguration& HardwareConfiguration::instance() {
    // The language guarantees that a local static is initialised once, even when several threads
    // make the first call together. That first call also pays for the hardware probe.
    static HardwareConfiguration configuration;
    return configuration;
}

HardwareConfiguration::HardwareConfiguration() : impl_(std::make_unique<Impl_>()) { impl_->checkHardware(); }

HardwareConfiguration::~HardwareConfiguration() = default;

bool HardwareConfiguration::isOpenClSupported() const { return impl_->openCl.has_value(); }

bool HardwareConfiguration::isOpenGlesSupported() const { return impl_->openGl.has_value(); }

bool HardwareConfiguration::isCudaSupported() const { return impl_->cuda.has_value(); }

quarn::optional<Version> HardwareConfiguration::getOpenClVersion() const {
    // An empty optional is returned for a missing back end, so callers can tell it apart from any
    // real version number.
    if (!impl_->openCl) return {};
    return impl_->openCl->version;
}

quarn::optional<Version> HardwareConfiguration::getOpenGlesVersion() const {
    if (!impl_->openGl) return {};
    return impl_->openGl->version;
}

quarn::optional<OpenCLHardwareInfo> HardwareConfiguration::getOpenClHardwareInfo() const { return impl_->openCl; }

quarn::optional<OpenGLHardwareInfo> HardwareConfiguration::getOpenGlHardwareInfo() const { return impl_->openGl; }

quarn::optional<CudaHardwareInfo> HardwareConfiguration::getCudaHardwareInfo() const { return impl_->cuda; }

bool HardwareConfiguration::isOpenGLESTextureFloatSupported() const {
    // The left side guards the access on the right: without OpenGL ES the answer is false and the
    // empty optional is not read.
    return impl_->openGl && impl_->openGl->textureFloatSupported;
}

bool HardwareConfiguration::isOpenGLESTextureFloatLinearSupported() const {
    return impl_->openGl && impl_->openGl->textureFloatLinearSupported;
}

DeviceType HardwareConfiguration::getDefaultDeviceType() const { return impl_->defaultDeviceType; }

void HardwareConfiguration::setDefaultDeviceType(DeviceType deviceType) {
    auto& impl = *impl_;
    // Each refusal throws before the assignment below the switch, which is what keeps the old
    // default in place.
    switch (deviceType) {
        case DeviceType::cpu: break;
        case DeviceType::gpuOpengl:
            if (!impl.openGl) throw std::invalid_argument("OpenGL is not supported");
            break;
        case DeviceType::gpuOpencl:
        // Both OpenCL device types depend on the same optional, so they are accepted or refused
        // together.
        case DeviceType::cpuOpencl:
            if (!impl.openCl) throw std::invalid_argument("OpenCL is not supported");
            break;
        case DeviceType::gpuCuda:
            if (!impl.cuda) throw std::invalid_argument("CUDA is not supported");
            break;
        default: throw std::invalid_argument("Invalid device type");
    }
    impl.defaultDeviceType = deviceType;
}

void HardwareConfiguration::disableOpenClSupport() {
    auto& impl = *impl_;
    // The optional is emptied before the rule is asked, otherwise the rule would pick OpenCL
    // again. A default of cpuOpencl moves to gpuOpengl when OpenGL ES is present, not to cpu.
    impl.openCl.reset();
    if (impl.defaultDeviceType == DeviceType::gpuOpencl || impl.defaultDeviceType == DeviceType::cpuOpencl) {
        impl.defaultDeviceType = impl.defaultRule();
    }
}

void HardwareConfiguration::disableOpenGlesSupport() {
    auto& impl = *impl_;
    impl.openGl.reset();
    if (impl.defaultDeviceType == DeviceType::gpuOpengl) {
        // With OpenGL ES just removed, this gives the same answer as defaultRule: OpenCL if
        // present, else the CPU.
        impl.defaultDeviceType = impl.openCl ? DeviceType::gpuOpencl : DeviceType::cpu;
    }
}

void HardwareConfiguration::disableCudaSupport() {
    auto& impl = *impl_;
    impl.cuda.reset();
    // A default on another back end is left alone, even if the rule would now choose differently.
    if (impl.defaultDeviceType == DeviceType::gpuCuda) impl.defaultDeviceType = impl.defaultRule();
}

int HardwareConfiguration::getMaxNumThreads() const { return 1; }

int HardwareConfiguration::getNumThreads() const { return 1; }

void HardwareConfiguration::setNumThreads(int) {}

// The OpenCL loader of a Linux system is the versioned soname of its runtime package; the
// unversioned libOpenCL.so comes only with the development files.
GlobalSharedLibrary& getOpenClLibrary() {
    // The handle is made at the first call and shared by all callers, so the returned reference
    // stays valid until the program shuts down.
    static GlobalSharedLibrary library(std::vector<std::string>{"libOpenCL.so.1"});
    return library;
}

// The library's own name first, then the versioned soname: on Linux the runtime package ships
// only libSDL2-2.0.so.0 (libSDL2.so comes with the development files), and without it a
// system with SDL2 installed would show no SDL window.
GlobalSharedLibrary& getSdl2Library() {
    // The list of names is built inside the initialiser, so the lambda runs once and later calls
    // return the existing handle.
    static GlobalSharedLibrary library([] {
        std::vector<std::string> paths = GlobalSharedLibrary::getDefaultSearchPathsFor("SDL2");
        // Appended at the end so that the default names keep their place ahead of it.
        paths.emplace_back("libSDL2-2.0.so.0");
        return paths;
    }());
    return library;
}

}  // namespace quarn::filterChain
