#pragma once
// Small connectors of the tests over the simulated accessory's host, as a phone's connector
// joins an accessory's sessions. AccessorySockets holds the host's three Unix-domain streams and
// reads them on one thread (so each channel has one sending thread); SocketAccessoryConnector
// joins a Device to them as its transport delegate. The accessory camera's tests put an engine's
// Connector over the same AccessorySockets.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/TransportCommunicator.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulatedAccessoryHost.h"
#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"

namespace dwtest {

// A connected Unix-domain stream socket; -1 when the endpoint refuses.
inline int connectUnixSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor >= 0 && ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

inline bool writeAll(int descriptor, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t written = ::send(descriptor, bytes, length, MSG_NOSIGNAL);
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// The host's configuration, file and frame streams (indices 0, 1 and 2), read on one thread
// that hands each stream's bytes to the receiver. Only the reader closes a stream once it is
// open; other threads ask it to. When the accessory closes the configuration stream, every
// stream closes and onAccessoryGone runs on the reader thread.
class AccessorySockets final {
public:
    using Channel = TWPDeviceWrapper::TransportProtocolType;
    static constexpr Channel::Value kChannels[3] = {Channel::config, Channel::fileIO, Channel::frame};
    using Receiver = std::function<void(size_t stream, const uint8_t* bytes, size_t length)>;

    AccessorySockets(const TWPDeviceWrapper::SimulatedAccessoryHost& host, Receiver receiver,
                     std::function<void()> onAccessoryGone)
        : receiver_(std::move(receiver)), onAccessoryGone_(std::move(onAccessoryGone)) {
        for (size_t i = 0; i < 3; ++i) paths_[i] = host.endpointPath(kChannels[i]);
        if (::pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
        reader_ = std::thread([this] { readStreams(); });
    }
    ~AccessorySockets() {
        stopping_ = true;
        wakeReader();
        reader_.join();
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    AccessorySockets(const AccessorySockets&) = delete;
    AccessorySockets& operator=(const AccessorySockets&) = delete;

    // Opens those of the streams that are not open and withdraws their pending closes. When all
    // of them are open, beforeReading runs before the reader can see a new one. True then.
    bool open(std::initializer_list<size_t> streams, const std::function<void()>& beforeReading = {}) {
        bool allOpen = true;
        {
            std::scoped_lock lock(mutex_);
            for (size_t stream : streams) {
                closeRequests_[stream] = false;
                if (descriptors_[stream] < 0) descriptors_[stream] = connectUnixSocket(paths_[stream]);
                allOpen = allOpen && descriptors_[stream] >= 0;
            }
            if (allOpen && beforeReading) beforeReading();
        }
        wakeReader();
        return allOpen;
    }

    void close(size_t stream) {
        {
            std::scoped_lock lock(mutex_);
            closeRequests_[stream] = true;
        }
        wakeReader();
    }
    void closeAll() {
        {
            std::scoped_lock lock(mutex_);
            closeRequests_ = {true, true, true};
        }
        wakeReader();
    }
    // Not on the reader thread.
    void closeAllAndWait() {
        std::unique_lock lock(mutex_);
        closeRequests_ = {true, true, true};
        wakeReader();
        closed_.wait(lock, [this] { return descriptors_[0] < 0 && descriptors_[1] < 0 && descriptors_[2] < 0; });
    }

    // Nothing when the stream is closed.
    void write(size_t stream, const void* data, size_t length) {
        std::scoped_lock lock(mutex_);
        if (descriptors_[stream] >= 0) writeAll(descriptors_[stream], data, length);
    }

    bool isOpen(size_t stream) const {
        std::scoped_lock lock(mutex_);
        return descriptors_[stream] >= 0;
    }

private:
    void wakeReader() { (void)!::write(wake_[1], "w", 1); }

    void readStreams() {
        std::vector<uint8_t> buffer(64000);
        while (!stopping_) {
            std::vector<pollfd> items{{wake_[0], POLLIN, 0}};
            std::array<int, 3> polled{};
            {
                std::scoped_lock lock(mutex_);
                for (size_t i = 0; i < 3; ++i) {
                    if (closeRequests_[i]) closeLocked(i);
                    polled[i] = descriptors_[i];
                    if (polled[i] >= 0) items.push_back({polled[i], POLLIN, 0});
                }
            }
            closed_.notify_all();
            if (::poll(items.data(), items.size(), -1) < 0) continue;
            char drained[64];
            while (::read(wake_[0], drained, sizeof drained) > 0) {
            }
            for (size_t i = 0, item = 1; i < 3; ++i) {
                if (polled[i] < 0) continue;
                if ((items[item++].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t count = ::read(polled[i], buffer.data(), buffer.size());
                if (count > 0) {
                    receiver_(i, buffer.data(), static_cast<size_t>(count));
                } else if (i == 0) {
                    // The accessory is gone: every stream closes.
                    {
                        std::scoped_lock lock(mutex_);
                        for (size_t j = 0; j < 3; ++j) closeLocked(j);
                    }
                    closed_.notify_all();
                    onAccessoryGone_();
                    break;
                } else {
                    std::scoped_lock lock(mutex_);
                    if (descriptors_[i] == polled[i]) closeLocked(i);
                }
            }
        }
        {
            std::scoped_lock lock(mutex_);
            for (size_t i = 0; i < 3; ++i) closeLocked(i);
        }
        closed_.notify_all();
    }

    void closeLocked(size_t stream) {
        if (descriptors_[stream] >= 0) ::close(descriptors_[stream]);
        descriptors_[stream] = -1;
        closeRequests_[stream] = false;
    }

    const Receiver receiver_;
    const std::function<void()> onAccessoryGone_;
    std::array<std::string, 3> paths_;
    std::array<int, 2> wake_{-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable closed_;
    std::array<int, 3> descriptors_{-1, -1, -1};             // guarded by mutex_
    std::array<bool, 3> closeRequests_{false, false, false};  // guarded by mutex_
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

// Joins a Device to the host: the streams' bytes go to processDataReceivedFromDevice; as the
// device's transport delegate it writes the device's bytes to them and opens or closes the
// frame stream. When the accessory closes the configuration stream, it reports the link down.
class SocketAccessoryConnector final : public TWPDeviceWrapper::TransportCommunicatorCallbackDelegate {
public:
    using Channel = TWPDeviceWrapper::TransportProtocolType;

    SocketAccessoryConnector(TWPDeviceWrapper::Device& device, const TWPDeviceWrapper::SimulatedAccessoryHost& host)
        : device_(device),
          sockets_(
              host,
              [this](size_t stream, const uint8_t* bytes, size_t length) {
                  auto& transport = device_.transportCommunicator();
                  transport.processDataReceivedFromDevice(bytes, length,
                                                          transport.getProtocolChannel(AccessorySockets::kChannels[stream]));
              },
              [this] {
                  ++linkLosses_;
                  device_.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(false);
              }) {
        addTransportDelegateAndWait(device_, *this);
    }
    ~SocketAccessoryConnector() override {
        disconnect();
        dwtest::implementationOf(device_.transportCommunicator()).postCallbackDelegateRequest(false, this, true);
    }
    SocketAccessoryConnector(const SocketAccessoryConnector&) = delete;
    SocketAccessoryConnector& operator=(const SocketAccessoryConnector&) = delete;

    // Opens the configuration and file streams and reports the link up. The link is reported
    // before the reader sees the streams: bytes that reach the device before its link is up are
    // not for it.
    void connect() {
        const bool opened = sockets_.open({0, 1}, [this] {
            device_.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(true);
        });
        if (!opened) throw std::runtime_error("the accessory refused a stream");
    }

    // Closes every stream and reports the link down.
    void disconnect() {
        sockets_.closeAllAndWait();
        device_.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(false);
    }

    // How often the accessory closed the configuration stream.
    int linkLosses() const { return linkLosses_.load(); }
    bool frameStreamOpen() const { return sockets_.isOpen(2); }

    void outboundDataReadyForTransport(const void* data, size_t length, Channel::Value channel) override {
        sockets_.write(channel == Channel::config ? 0 : 1, data, length);
    }
    void frameStreamControlRequest(bool start) override {
        if (start) {
            sockets_.open({2});
        } else {
            sockets_.close(2);
        }
    }

private:
    TWPDeviceWrapper::Device& device_;
    std::atomic<int> linkLosses_{0};
    AccessorySockets sockets_;
};

}  // namespace dwtest
