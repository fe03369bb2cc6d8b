#pragma once

// A small connector of the tests: a Connector over the simulated accessory host's three
// Unix-domain streams, as the lightning connector carries an accessory's sessions. The streams'
// reader hands each channel's bytes to the engine's receiver of that channel; the engine's
// bytes are written to the streams; the frame stream opens and closes on request. When the
// accessory closes the configuration stream, the disconnect callback hears not_connected.
// A refusing connector answers connect with connection_refused and opens nothing; a silent
// one reports success and opens nothing, so the device never reports; a frameless one never
// opens the frame stream, so the test hands the engine its frames itself.

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/live/Connector.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulatedAccessoryHost.h"
#include "tests/modules/kestrodevicewrapper/implementation/SocketAccessoryConnector.h"

namespace quarn::kestrotest {

enum class HostConnectorMode { normal, refusing, silent, frameless };

class HostAccessoryConnector final : public live::Connector {
public:
    explicit HostAccessoryConnector(TWPDeviceWrapper::SimulatedAccessoryHost const& host,
                                    HostConnectorMode mode = HostConnectorMode::normal)
        : mode_(mode),
          sockets_(
              host, [this](size_t stream, uint8_t const* bytes, size_t length) { receive(stream, bytes, length); },
              [this] { accessoryGone(); }) {}

    std::error_code connect(live::Identity const&) override {
        ++connects_;
        if (mode_ == HostConnectorMode::refusing) return std::make_error_code(std::errc::connection_refused);
        if (mode_ == HostConnectorMode::silent) return {};
        return sockets_.open({0, 1}) ? std::error_code() : std::make_error_code(std::errc::connection_refused);
    }
    void disconnect() override {
        ++disconnects_;
        sockets_.closeAll();
    }
    void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) override {
        std::scoped_lock lock(mutex_);
        onDisconnected_ = onDisconnected;
    }
    void setOnFrameDataReceived(PacketCallback callback) override { setReceiver(2, std::move(callback)); }
    void setOnFileIoReceived(PacketCallback callback) override { setReceiver(1, std::move(callback)); }
    void setOnConfigurationReceived(PacketCallback callback) override { setReceiver(0, std::move(callback)); }
    void sendFileIo(span<unsigned char const> packet) override { sockets_.write(1, packet.data(), packet.size()); }
    void sendConfiguration(span<unsigned char const> packet) override {
        sockets_.write(0, packet.data(), packet.size());
    }
    void startFrameStream(bool on) override {
        if (on) ++frameStreamStarts_;
        if (!on) ++frameStreamStops_;
        frameStreamOn_ = on;
        if (!on) {
            sockets_.close(2);
        } else if (mode_ != HostConnectorMode::frameless) {
            sockets_.open({2});
        }
    }

    int connects() const { return connects_; }
    int disconnects() const { return disconnects_; }
    // How often the device asked for the frame stream.
    int frameStreamStarts() const { return frameStreamStarts_; }
    // How often the device asked to end the frame stream.
    int frameStreamStops() const { return frameStreamStops_; }
    // Whether the device's last request was for the frame stream.
    bool frameStreamOn() const { return frameStreamOn_; }

private:
    void setReceiver(size_t stream, PacketCallback callback) {
        std::scoped_lock lock(mutex_);
        receivers_[stream] = std::move(callback);
    }

    void receive(size_t stream, uint8_t const* bytes, size_t length) {
        PacketCallback receiver;
        {
            std::scoped_lock lock(mutex_);
            receiver = receivers_[stream];
        }
        if (receiver) receiver(span<unsigned char const>(bytes, length));
    }

    void accessoryGone() {
        std::function<void(std::error_code)> onDisconnected;
        {
            std::scoped_lock lock(mutex_);
            onDisconnected = onDisconnected_;
        }
        if (onDisconnected) onDisconnected(std::make_error_code(std::errc::not_connected));
    }

    HostConnectorMode const mode_;
    std::mutex mutex_;
    std::array<PacketCallback, 3> receivers_;              // guarded by mutex_
    std::function<void(std::error_code)> onDisconnected_;  // guarded by mutex_
    std::atomic<int> connects_{0};
    std::atomic<int> disconnects_{0};
    std::atomic<int> frameStreamStarts_{0};
    std::atomic<int> frameStreamStops_{0};
    std::atomic<bool> frameStreamOn_{false};
    dwtest::AccessorySockets sockets_;  // last: its reader stops before the members above go
};

}  // namespace quarn::kestrotest
