#pragma once
// A small connector of the tests: joins a Device to the simulated accessory's host as a phone's
// connector joins an accessory's sessions. Three Unix-domain sockets are read into
// processDataReceivedFromDevice (on one reader thread, so each channel has one sending thread);
// as the device's transport delegate it writes the device's bytes to them and opens or closes
// the frame socket. When the accessory closes the configuration stream, the connector reports
// the link down.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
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

class SocketAccessoryConnector final : public TWPDeviceWrapper::TransportCommunicatorCallbackDelegate {
public:
    using Channel = TWPDeviceWrapper::TransportProtocolType;

    SocketAccessoryConnector(TWPDeviceWrapper::Device& device, const TWPDeviceWrapper::SimulatedAccessoryHost& host)
        : device_(device) {
        for (size_t i = 0; i < 3; ++i) paths_[i] = host.endpointPath(kChannels[i]);
        if (::pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
        addTransportDelegateAndWait(device_, *this);
        reader_ = std::thread([this] { readStreams(); });
    }
    ~SocketAccessoryConnector() override {
        disconnect();
        device_.transportCommunicator().implementation().postCallbackDelegateRequest(false, this, true);
        stopping_ = true;
        wakeReader();
        reader_.join();
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    SocketAccessoryConnector(const SocketAccessoryConnector&) = delete;
    SocketAccessoryConnector& operator=(const SocketAccessoryConnector&) = delete;

    // Opens the configuration and file streams and reports the link up. The link is reported
    // before the reader sees the streams: bytes that reach the device before its link is up are
    // not for it.
    void connect() {
        {
            std::scoped_lock lock(mutex_);
            descriptors_[0] = connectUnixSocket(paths_[0]);
            descriptors_[1] = connectUnixSocket(paths_[1]);
            if (descriptors_[0] < 0 || descriptors_[1] < 0) throw std::runtime_error("the accessory refused a stream");
            device_.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(true);
        }
        wakeReader();
    }

    // Closes every stream and reports the link down.
    void disconnect() {
        closeAllAndWait();
        device_.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(false);
    }

    // How often the accessory closed the configuration stream.
    int linkLosses() const { return linkLosses_.load(); }
    bool frameStreamOpen() const {
        std::scoped_lock lock(mutex_);
        return descriptors_[2] >= 0;
    }

    void outboundDataReadyForTransport(const void* data, size_t length, Channel::Value channel) override {
        std::scoped_lock lock(mutex_);
        const int descriptor = descriptors_[channel == Channel::config ? 0 : 1];
        if (descriptor >= 0) writeAll(descriptor, data, length);
    }
    void frameStreamControlRequest(bool start) override {
        {
            std::scoped_lock lock(mutex_);
            if (start && descriptors_[2] < 0) {
                descriptors_[2] = connectUnixSocket(paths_[2]);
                closeRequests_[2] = false;
            } else if (!start) {
                closeRequests_[2] = true;
            }
        }
        wakeReader();
    }

private:
    static constexpr Channel::Value kChannels[3] = {Channel::config, Channel::fileIO, Channel::frame};

    void wakeReader() { (void)!::write(wake_[1], "w", 1); }

    void closeAllAndWait() {
        std::unique_lock lock(mutex_);
        closeRequests_ = {true, true, true};
        wakeReader();
        closed_.wait(lock, [this] { return descriptors_[0] < 0 && descriptors_[1] < 0 && descriptors_[2] < 0; });
    }

    // Only this thread closes the descriptors.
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
                    auto& transport = device_.transportCommunicator();
                    transport.processDataReceivedFromDevice(buffer.data(), static_cast<size_t>(count),
                                                            transport.getProtocolChannel(kChannels[i]));
                } else if (i == 0) {
                    // The accessory is gone: every stream closes and the link is down.
                    {
                        std::scoped_lock lock(mutex_);
                        for (size_t j = 0; j < 3; ++j) closeLocked(j);
                    }
                    closed_.notify_all();
                    ++linkLosses_;
                    device_.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(false);
                    break;
                } else {
                    std::scoped_lock lock(mutex_);
                    if (descriptors_[i] == polled[i]) closeLocked(i);
                }
            }
        }
        std::scoped_lock lock(mutex_);
        for (size_t i = 0; i < 3; ++i) closeLocked(i);
    }

    void closeLocked(size_t index) {
        if (descriptors_[index] >= 0) ::close(descriptors_[index]);
        descriptors_[index] = -1;
        closeRequests_[index] = false;
    }

    TWPDeviceWrapper::Device& device_;
    std::array<std::string, 3> paths_;
    std::array<int, 2> wake_{-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable closed_;
    std::array<int, 3> descriptors_{-1, -1, -1};         // guarded by mutex_
    std::array<bool, 3> closeRequests_{false, false, false};  // guarded by mutex_
    std::atomic<bool> stopping_{false};
    std::atomic<int> linkLosses_{0};
    std::thread reader_;
};

}  // namespace dwtest
