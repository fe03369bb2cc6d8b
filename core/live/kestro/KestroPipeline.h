#pragma once

// The two filter pipelines of the accessory camera. The IR pipeline turns the raw 16-bit
// thermal image into the corrected, denoised and up-sampled image (dead-pixel replacement,
// lens correction, conversion to float, row and column noise suppression, video denoising,
// then super-resolution or the trilateral filter by camera model); the DC pipeline decodes
// the visual JPEG and turns it upright. The filters are made by the filter factory by
// interface name and device; when a filter of a chain cannot be made, the set-up throws
// ("Filter is nullptr") and leaves no device chosen, so the next set-up tries again.
//
// Threads: none of its own, and no lock: the caller serialises set-up and runs. The filters
// run in line on the caller's thread (the JPEG decoder asynchronously inside its update).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/live/kestro/KestroType.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Span.h"

namespace quarn::filterChain {
class Buffer;
}

namespace quarn::live {

class KestroPipeline {
public:
    // Makes one filter of an interface for a device; null when there is none.
    using FilterMaker = std::function<filterChain::FilterPtr(filterChain::DeviceType, char const* interfaceName)>;

    // Filters come from the process's filter factory.
    KestroPipeline();
    // Filters come from maker (tests).
    explicit KestroPipeline(FilterMaker maker);
    ~KestroPipeline();
    KestroPipeline(KestroPipeline const&) = delete;
    KestroPipeline& operator=(KestroPipeline const&) = delete;

    // Rebuilds every filter when the device differs from the current one, then connects the
    // chains for the camera type (types 0 and 1 up-sample by super-resolution, 2 and 3 by the
    // trilateral filter; 4 gets the IR filters every model shares but connects nothing).
    // std::invalid_argument "Filter is nullptr" when a filter of a chain it connects could not
    // be made.
    void setupPipeline(KestroType type, filterChain::DeviceType device);
    filterChain::DeviceType getCurrentDeviceType() const;
    // OpenGL ES when it is 3 or newer and the filter factory can make every filter of both
    // chains for it, then OpenCL under the same test, else the CPU. Decided once per process.
    static filterChain::DeviceType getPreferredDeviceType();
    // The same decision over a given maker and hardware (tests).
    static filterChain::DeviceType choosePreferredDeviceType(FilterMaker const& maker, bool openGles3, bool openCl,
                                                             bool floatTextures);
    // The interfaces of both chains that maker cannot make for the device, as "Name (device)".
    static std::vector<std::string> missingFilters(FilterMaker const& maker, filterChain::DeviceType device,
                                                   bool floatTextures);

    // Installs the lens-correction map (an FFF detector map); an empty or invalid map switches
    // the lens correction off.
    void loadLcf(span<std::uint8_t const> map);

    // Runs the IR pipeline on 16-bit pixels, or the DC pipeline on JPEG bytes (length as stride
    // and width, height 1). The sink's buffer, valid until the next run of the same pipeline;
    // null when the pipeline is not connected (logged) or the run fails. A Buffer rather than a
    // CPUBuffer: on OpenGL ES or OpenCL the sink holds that device's buffer, which is no
    // CPU buffer.
    filterChain::Buffer const* getImage(std::uint8_t const* pixels, int strideBytes, int width, int height);
    filterChain::Buffer const* getDC(std::uint8_t const* jpeg, int strideBytes, int width, int height);

    // The filter of an interface in the IR chain (tests); null when absent.
    filterChain::Filter* findFilter(char const* interfaceName) const;

private:
    struct Impl;

    // Makes the filters and pipelines that are still missing, for the current device.
    void createPipeline();
    // Connects the chains for the camera type and applies the model's settings.
    void connectFilters(KestroType type);
    bool connectIrChain(KestroType type);
    void connectDcChain();

    // Where the filters come from (the process's filter factory unless a test gives another).
    // Kept outside the private part, which a device change discards, so the source survives it;
    // it holds no state of the pipelines.
    FilterMaker maker_;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::live
