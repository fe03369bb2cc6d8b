#pragma once

// A small connector of the tests: a Connector over the simulated accessory host's three
// Unix-domain sockets, as the lightning connector carries an accessory's sessions. One reader
// thread hands each channel's bytes to the engine's receiver of that channel; the engine's
// bytes are written to the sockets; the frame socket opens and closes on request. When the
// accessory closes the configuration stream, the disconnect callback hears not_connected.
// A refusing connector answers connect with connection_refused and opens nothing; a silent
// one reports success and opens nothing, so the device never reports; a frameless one never
// opens the frame stream, so the test hands the engine its frames itself.

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/live/Connector.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulatedAccessoryHost.h"
#include "tests/modules/kestrodevicewrapper/implementation/SocketAccessoryConnector.h"

namespace quarn::kestrotest {

enum class HostConnectorMode { normal, refusing, silent, frameless };

class HostAccessoryConnector final : public live::Connector {
public:
    using Channel = TWPDeviceWrapper::TransportProtocolType;

    explicit HostAccessoryConnector(TWPDeviceWrapper::SimulatedAccessoryHost const& host,
                                    HostConnectorMode mode = HostConnectorMode::normal)
        : mode_(mode) {
        for (size_t i = 0; i < 3; ++i) paths_[i] = host.endpointPath(kHostChannels[i]);
        if (::pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
        reader_ = std::thread([this] { readStreams(); });
    }
    ~HostAccessoryConnector() override {
        stopping_ = true;
        wake();
        reader_.join();
        for (int descriptor : descriptors_) {
            if (descriptor >= 0) ::close(descriptor);
        }
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    std::error_code connect(live::Identity const&) override {
        ++connects_;
        if (mode_ == HostConnectorMode::refusing) return std::make_error_code(std::errc::connection_refused);
        if (mode_ == HostConnectorMode::silent) return {};
        std::scoped_lock lock(mutex_);
        for (size_t i = 0; i < 2; ++i) {
            if (descriptors_[i] < 0) descriptors_[i] = dwtest::connectUnixSocket(paths_[i]);
        }
        wake();
        return descriptors_[0] >= 0 && descriptors_[1] >= 0 ? std::error_code()
                                                             : std::make_error_code(std::errc::connection_refused);
    }
    void disconnect() override {
        ++disconnects_;
        closeAll();
    }
    void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) override {
        std::scoped_lock lock(mutex_);
        onDisconnected_ = onDisconnected;
    }
    void setOnFrameDataReceived(PacketCallback callback) override { setReceiver(2, std::move(callback)); }
    void setOnFileIoReceived(PacketCallback callback) override { setReceiver(1, std::move(callback)); }
    void setOnConfigurationReceived(PacketCallback callback) override { setReceiver(0, std::move(callback)); }
    void sendFileIo(span<unsigned char const> packet) override { write(1, packet); }
    void sendConfiguration(span<unsigned char const> packet) override { write(0, packet); }
    void startFrameStream(bool on) override {
        std::scoped_lock lock(mutex_);
        if (on && descriptors_[2] < 0 && mode_ != HostConnectorMode::frameless) {
            descriptors_[2] = dwtest::connectUnixSocket(paths_[2]);
        }
        if (!on) closeRequested_[2] = true;
        wake();
    }

    int connects() const { return connects_; }
    int disconnects() const { return disconnects_; }

private:
    static constexpr Channel::Value kHostChannels[3] = {Channel::config, Channel::fileIO, Channel::frame};

    void wake() { (void)!::write(wake_[1], "w", 1); }

    void setReceiver(size_t index, PacketCallback callback) {
        std::scoped_lock lock(mutex_);
        receivers_[index] = std::move(callback);
    }

    void write(size_t index, span<unsigned char const> packet) {
        std::scoped_lock lock(mutex_);
        if (descriptors_[index] >= 0) dwtest::writeAll(descriptors_[index], packet.data(), packet.size());
    }

    void closeAll() {
        std::scoped_lock lock(mutex_);
        closeRequested_ = {true, true, true};
        wake();
    }

    // Only this thread closes descriptors once they are open.
    void readStreams() {
        std::vector<unsigned char> buffer(64000);
        while (!stopping_) {
            std::vector<pollfd> items{{wake_[0], POLLIN, 0}};
            std::array<int, 3> polled{};
            {
                std::scoped_lock lock(mutex_);
                for (size_t i = 0; i < 3; ++i) {
                    if (closeRequested_[i] && descriptors_[i] >= 0) {
                        ::close(descriptors_[i]);
                        descriptors_[i] = -1;
                    }
                    closeRequested_[i] = false;
                    polled[i] = descriptors_[i];
                    if (polled[i] >= 0) items.push_back({polled[i], POLLIN, 0});
                }
            }
            if (::poll(items.data(), items.size(), -1) < 0) continue;
            char drained[64];
            while (::read(wake_[0], drained, sizeof drained) > 0) {
            }
            for (size_t i = 0, item = 1; i < 3; ++i) {
                if (polled[i] < 0) continue;
                if ((items[item++].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                ssize_t const count = ::read(polled[i], buffer.data(), buffer.size());
                if (count > 0) {
                    PacketCallback receiver;
                    {
                        std::scoped_lock lock(mutex_);
                        receiver = receivers_[i];
                    }
                    if (receiver) receiver(span<unsigned char const>(buffer.data(), static_cast<size_t>(count)));
                    continue;
                }
                std::function<void(std::error_code)> onDisconnected;
                {
                    std::scoped_lock lock(mutex_);
                    if (i == 0) {
                        closeRequested_ = {true, true, true};
                        onDisconnected = onDisconnected_;
                    } else {
                        closeRequested_[i] = true;
                    }
                }
                if (onDisconnected) onDisconnected(std::make_error_code(std::errc::not_connected));
            }
        }
    }

    HostConnectorMode const mode_;
    std::array<std::string, 3> paths_;
    std::array<int, 2> wake_{-1, -1};
    std::mutex mutex_;
    std::array<int, 3> descriptors_{-1, -1, -1};              // guarded by mutex_
    std::array<bool, 3> closeRequested_{false, false, false};  // guarded by mutex_
    std::array<PacketCallback, 3> receivers_;                  // guarded by mutex_
    std::function<void(std::error_code)> onDisconnected_;      // guarded by mutex_
    std::atomic<bool> stopping_{false};
    std::atomic<int> connects_{0};
    std::atomic<int> disconnects_{0};
    std::thread reader_;
};

}  // namespace quarn::kestrotest
