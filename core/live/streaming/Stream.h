#pragma once

// A camera's live image stream. A started stream runs one thread of its own; for every frame
// that thread copies the frame into the stream's camera source filter and then calls the
// image-received callback, inside which the application renders through a pipeline whose
// source is that filter. Streams belong to their engine and live as long as it does; how
// frames are produced, and any guard against repeated starts, is the engine's.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <system_error>

#include "core/filterchain/Enumerations.h"
#include "quarn/tools/optional"

namespace quarn::filterChain {
class Filter;
}

namespace quarn::live {
class CameraEngine;
}

namespace quarn::live::streaming {

// What a stream carries (flags).
enum class StreamingType : std::uint32_t {
    thermalMono16 = 0x1,
    thermalRaw = 0x2,
    colorized = 0x4,
    visualAligned = 0x100,
    visualSource = 0x200,
    fffFusion = 0x10000,
    fffSimple = 0x20000,
    metadata = 0x1000000,
};

// "StreamingType::fffFusion"; other values, combinations included, "unknown StreamingType 5".
std::ostream& operator<<(std::ostream& os, StreamingType value);
std::string to_string(StreamingType value);

struct Resolution {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct StreamFormat {
    StreamingType type{};
    optional<Resolution> thermal;  // absent when the stream has no thermal image
    optional<Resolution> visual;   // absent when the stream has no visual image
};

using OnImageReceived = std::function<void()>;
using OnError = std::function<void(std::error_code)>;

class Stream {
public:
    virtual ~Stream();

    // Starts through startImpl and returns its code (an engine refuses with the camera codes
    // alreadyStreaming or notConnected). An empty callback is logged and thrown as
    // std::invalid_argument before anything starts.
    std::error_code start(OnImageReceived const& onImageReceived, OnError const& onError);
    // Sets the rate in frames per second through setFrameRateImpl. A rate below the minimum,
    // above the maximum or not a number is logged and thrown as std::invalid_argument; the
    // limits themselves are accepted.
    void setFrameRate(double rate);

    virtual StreamFormat getFormat() const = 0;
    // The stream's camera source filter.
    virtual filterChain::Filter* getSourceFilter();
    virtual filterChain::Filter const* getSourceFilter() const = 0;
    virtual void stop() = 0;
    virtual bool isStreaming() const = 0;
    virtual void setPreferredDeviceType(filterChain::DeviceType deviceType) = 0;
    virtual double getFrameRate() const = 0;
    virtual double getMinFrameRate() const = 0;
    virtual double getMaxFrameRate() const = 0;
    // The engine that owns the stream.
    virtual CameraEngine const& getCamera() const = 0;

protected:
    Stream() = default;
    Stream(Stream const&) = default;
    Stream& operator=(Stream const&) = default;

    virtual std::error_code startImpl(OnImageReceived const& onImageReceived, OnError const& onError) = 0;
    virtual void setFrameRateImpl(double rate) = 0;
};

}  // namespace quarn::live::streaming
