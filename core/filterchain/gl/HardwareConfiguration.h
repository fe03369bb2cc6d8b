#pragma once

// The process-wide record of the compute back ends the filter chain can use and of the device
// type new pipelines should prefer. Built on first use: it makes one OpenGL ES context through
// the context factory to learn the version and float-texture capabilities, and logs a one-line
// report. OpenCL and CUDA are never detected. The default device is gpuOpengl when an OpenGL
// ES context can be made, else cpu.
//
// The getters, setDefaultDeviceType and the disable operations take no lock: they are called
// while pipelines are built and must not run at the same time as a change of the
// configuration.

#include "core/filterchain/Enumerations.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Version.h"
#include "quarn/tools/optional"

#include <cstdint>
#include <memory>
#include <string>

namespace quarn::filterChain {

class GlobalSharedLibrary;

struct OpenCLHardwareInfo {
    Version version;
    std::string deviceName;
    std::string vendor;
    std::string driverVersion;
    std::string extensions;
    std::uint64_t globalMemoryBytes = 0;
    int computeUnits = 0;
    bool imageSupport = false;
};

struct OpenGLHardwareInfo {
    Version version;
    bool textureFloatSupported = false;
    bool textureFloatLinearSupported = false;
};

struct CudaHardwareInfo {
    std::string name;
    Version version;
    std::uint64_t globalMemoryBytes = 0;
    int multiprocessors = 0;
};

class HardwareConfiguration {
public:
    static HardwareConfiguration& instance();

    ~HardwareConfiguration();
    HardwareConfiguration(HardwareConfiguration const&) = delete;
    HardwareConfiguration& operator=(HardwareConfiguration const&) = delete;

    bool isOpenClSupported() const;
    bool isOpenGlesSupported() const;
    bool isCudaSupported() const;
    quarn::optional<Version> getOpenClVersion() const;
    quarn::optional<Version> getOpenGlesVersion() const;
    quarn::optional<OpenCLHardwareInfo> getOpenClHardwareInfo() const;
    quarn::optional<OpenGLHardwareInfo> getOpenGlHardwareInfo() const;
    quarn::optional<CudaHardwareInfo> getCudaHardwareInfo() const;
    bool isOpenGLESTextureFloatSupported() const;
    bool isOpenGLESTextureFloatLinearSupported() const;

    DeviceType getDefaultDeviceType() const;
    // cpu always; gpuOpengl, gpuOpencl/cpuOpencl and gpuCuda only with their back end, else
    // std::invalid_argument "OpenGL is not supported", "OpenCL is not supported" or "CUDA is
    // not supported"; any other value "Invalid device type". A refused type changes nothing.
    void setDefaultDeviceType(DeviceType deviceType);

    // Remove a back end and move the default away from it.
    void disableOpenClSupport();
    void disableOpenGlesSupport();
    void disableCudaSupport();

    // Always 1; setNumThreads has no effect.
    int getMaxNumThreads() const;
    int getNumThreads() const;
    void setNumThreads(int count);


private:
    HardwareConfiguration();

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

// The process-wide handle of the OpenCL library ("libOpenCL.so.1"); nothing loads it.
GlobalSharedLibrary& getOpenClLibrary();
// The process-wide handle of SDL2: "libSDL2.so", then "libSDL2-2.0.so.0", through the system
// loader's search (never the working directory).
GlobalSharedLibrary& getSdl2Library();

}  // namespace quarn::filterChain
