#pragma once

// A camera connector that does nothing: connect succeeds, nothing is sent or received.
// Tests derive from it and override only what they observe.
#include <functional>
#include <system_error>

#include "core/live/Connector.h"

namespace quarn::testing {

class SilentConnector : public live::Connector {
public:
    std::error_code connect(live::Identity const&) override { return {}; }
    void disconnect() override {}
    void setOnDisconnected(std::function<void(std::error_code)> const&) override {}
    void setOnFrameDataReceived(PacketCallback) override {}
    void setOnFileIoReceived(PacketCallback) override {}
    void setOnConfigurationReceived(PacketCallback) override {}
    void sendFileIo(span<unsigned char const>) override {}
    void sendConfiguration(span<unsigned char const>) override {}
    void startFrameStream(bool) override {}
};

}  // namespace quarn::testing
