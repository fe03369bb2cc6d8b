#pragma once

// The byte transport under the phone-attached camera's engine: the three packet channels of
// the accessory protocol (frames, file input/output, configuration) between the engine and
// the device. Connectors are made by the connector factory for a communication interface;
// the engine that takes one owns it. Callbacks run on the transport's threads.

#include <chrono>
#include <functional>
#include <system_error>

#include "core/live/Identity.h"
#include "quarn/tools/Span.h"

namespace quarn::live {

class Connector {
public:
    using PacketCallback = std::function<void(span<unsigned char const>)>;
    using VisualTimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
    using ExternalVisualCallback =
        std::function<void(int, int, int, span<unsigned char const>, span<unsigned char const>,
                           span<unsigned char const>, VisualTimePoint)>;

    virtual ~Connector();

    // Zero on success.
    virtual std::error_code connect(Identity const& identity) = 0;
    virtual void disconnect() = 0;
    virtual void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) = 0;
    // Each receives every incoming packet of its channel.
    virtual void setOnFrameDataReceived(PacketCallback callback) = 0;
    virtual void setOnFileIoReceived(PacketCallback callback) = 0;
    virtual void setOnConfigurationReceived(PacketCallback callback) = 0;
    virtual void sendFileIo(span<unsigned char const> packet) = 0;
    virtual void sendConfiguration(span<unsigned char const> packet) = 0;
    // Switches the device's frame stream on or off.
    virtual void startFrameStream(bool on) = 0;
    // Visual frames from outside the device; the base drops the callback.
    virtual void setOnExternalVisualDataReceived(ExternalVisualCallback callback);

protected:
    Connector() = default;
    Connector(Connector const&) = default;
    Connector& operator=(Connector const&) = default;
};

}  // namespace quarn::live
