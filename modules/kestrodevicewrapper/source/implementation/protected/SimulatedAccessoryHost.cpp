/*
 * Offers a simulated accessory to a client through three Unix stream sockets in a temporary
 * folder, one for each transport channel. One serving thread polls the listeners, the open
 * connections and an eventfd, and does the accepting, reading, writing and closing. Bytes read
 * from the config and file streams go to the simulation; bytes the simulation sends are queued
 * under a mutex and written when the socket has room. Other threads leave a flag or queued bytes
 * and then signal the eventfd, so the open streams' descriptors stay with the serving thread until
 * it is joined.
 */
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulatedAccessoryHost.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <zmq.hpp>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationImplementation.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationLink.h"

#define TWPDW_SOURCE_FILE "SimulatedAccessoryHost"

namespace TWPDeviceWrapper {

namespace {

constexpr size_t kHostChannelCount = 3;
// The order must match kHostChannels and hostChannelIndex: one index selects the name, the
// channel, the descriptors and the queue of a stream.
constexpr const char* kHostEndpointNames[kHostChannelCount] = {"config", "fileio", "frame"};
constexpr TransportProtocolType::Value kHostChannels[kHostChannelCount] = {
    TransportProtocolType::config, TransportProtocolType::fileIO, TransportProtocolType::frame};
constexpr size_t kHostReadLength = 64000;
// Bytes waiting for a stream that does not read are dropped beyond this, a call at a time.
constexpr size_t kHostMostWaitingBytes = 64u << 20;

size_t hostChannelIndex(TransportProtocolType::Value channel) {
    switch (channel) {
        case TransportProtocolType::config:
            return 0;
        case TransportProtocolType::fileIO:
            return 1;
        case TransportProtocolType::frame:
            return 2;
    }
    throw std::invalid_argument("Invalid TransportProtocolType value");
}

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void throwHostSystemError(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The -1 left behind marks the slot as empty, so closing it again does nothing.
void closeHostDescriptor(int& descriptor) noexcept {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

}  // namespace

struct SimulatedAccessoryHost::Impl {
    Impl() {
        // mkdtemp writes the chosen name over the X's in place, hence a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "calvora-accessory-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throwHostSystemError("cannot create the accessory's folder");
        folder = pattern;
        // The destructor does not run for a constructor that throws, so whatever was opened so far
        // is released here.
        try {
            wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (wake < 0) throwHostSystemError("eventfd");
            for (size_t i = 0; i < kHostChannelCount; ++i) listeners[i] = listenOn(folder + "/" + kHostEndpointNames[i]);
            simulation = std::make_unique<SimulationImplementation>(
                context, std::make_unique<ByteStreamLink>(
                             [this](const uint8_t* bytes, size_t length, TransportProtocolType::Value channel) {
                                 queueForStream(bytes, length, channel);
                             },
                             [this] { requestDrop(); }));
            // Started last, because the loop uses the descriptors and the simulation without
            // checking that they exist.
            thread = std::thread([this] { serve(); });
        } catch (...) {
            release();
            throw;
        }
    }

    ~Impl() {
        // Set before the signal: poll has no timeout, and the woken loop must find the flag. The
        // join comes before release(), which closes what the loop uses.
        stopping.store(true);
        signalWake();
        if (thread.joinable()) thread.join();
        release();
    }

    void release() noexcept {
        // The link's callbacks use this object's mutex, queues and eventfd, so the simulation goes
        // first. Left to member destruction, it would outlive the mutex and the queues, which are
        // declared after it.
        simulation.reset();
        for (int& descriptor : connections) closeHostDescriptor(descriptor);
        for (int& descriptor : listeners) closeHostDescriptor(descriptor);
        closeHostDescriptor(wake);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static int listenOn(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107
        // characters fit and 108 are refused.
        if (path.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            throwHostSystemError("accessory socket path");
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0) throwHostSystemError("socket");
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(descriptor, 4) != 0) {
            // close() may overwrite errno, which throwHostSystemError reads.
            const int error = errno;
            ::close(descriptor);
            errno = error;
            throwHostSystemError("cannot listen on the accessory's socket");
        }
        return descriptor;
    }

    void signalWake() noexcept {
        // An eventfd adds up what is written to it, so several signals may end in one wake-up. The
        // loop therefore looks at the flags and queues, not at the count.
        const uint64_t one = 1;
        if (wake >= 0) (void)!::write(wake, &one, sizeof one);
    }

    // The simulation's main loop: bytes for the phone.
    void queueForStream(const uint8_t* bytes, size_t length, TransportProtocolType::Value channel) {
        const size_t index = hostChannelIndex(channel);
        {
            std::scoped_lock lock(mutex);
            // Bytes for a closed stream are dropped, so a later connection does not begin with
            // leftovers.
            if (!streamOpen[index]) return;
            std::vector<uint8_t>& waiting = outgoing[index];
            // Only unsent bytes count. With 67,108,000 of the 67,108,864 allowed waiting, a call
            // with 800 bytes is queued and one with 1000 is dropped whole.
            if (waiting.size() - written[index] + length > kHostMostWaitingBytes) return;
            waiting.insert(waiting.end(), bytes, bytes + length);
        }
        signalWake();
    }

    void requestDrop() {
        {
            std::scoped_lock lock(mutex);
            dropRequested = true;
        }
        signalWake();
    }

    void requestClose(size_t index) {
        {
            std::scoped_lock lock(mutex);
            closeRequested[index] = true;
        }
        signalWake();
    }

    // The wake-up makes a poll already under way start again with the new event mask.
    void requestReading(bool on) {
        reading.store(on);
        signalWake();
    }

    // Serving thread from here on.
    void serve() {
        while (!stopping.load()) {
            std::vector<pollfd> items;
            // The order is relied on below: the eventfd is item 0, listener i is item 1 + i, and
            // open connections follow.
            items.push_back({wake, POLLIN, 0});
            for (int listener : listeners) items.push_back({listener, POLLIN, 0});
            // 0 means not polled, since item 0 is the eventfd. With only the file stream open this
            // becomes {0, 4, 0}.
            std::array<size_t, kHostChannelCount> itemOfConnection{};
            {
                std::scoped_lock lock(mutex);
                for (size_t i = 0; i < kHostChannelCount; ++i) {
                    if (connections[i] < 0) continue;
                    itemOfConnection[i] = items.size();
                    // POLLOUT is asked for only while bytes wait; otherwise an idle writable
                    // socket would end every poll at once. Even with no events asked for, poll
                    // reports POLLHUP and POLLERR.
                    const short events = static_cast<short>((reading.load() ? POLLIN : 0) |
                                                            (outgoing[i].size() > written[i] ? POLLOUT : 0));
                    items.push_back({connections[i], events, 0});
                }
            }
            if (::poll(items.data(), items.size(), -1) < 0) {
                if (errno == EINTR) continue;
                TWPDW_LOG(PANIC, "The simulated accessory's host stops: poll failed (%s)", std::strerror(errno));
                return;
            }
            if (items[0].revents != 0) {
                // Reading resets the counter. This comes before the flags are taken, so a request
                // made after that signals again and is not missed.
                uint64_t count = 0;
                (void)!::read(wake, &count, sizeof count);
            }
            bool drop = false;
            std::array<bool, kHostChannelCount> closing{};
            {
                std::scoped_lock lock(mutex);
                drop = dropRequested;
                dropRequested = false;
                closing = std::exchange(closeRequested, {});
            }
            // This closes every stream, which also settles any single close taken in the same
            // pass. The poll results are then out of date, so a new pass begins; events not
            // handled are reported again.
            if (drop) {
                dropStreams();
                continue;
            }
            bool closed = false;
            for (size_t i = 0; i < kHostChannelCount; ++i) {
                if (closing[i] && connections[i] >= 0) {
                    closeStream(i);
                    closed = true;
                }
            }
            if (closed) continue;
            // Streams first: a stream that ended makes room for a new connection in this pass.
            for (size_t i = 0; i < kHostChannelCount; ++i) {
                if (connections[i] < 0 || itemOfConnection[i] == 0) continue;
                const short events = items[itemOfConnection[i]].revents;
                if (events & POLLOUT) writeWaiting(i);
                if (events & POLLIN) {
                    readFrom(i);
                } else if (events & (POLLHUP | POLLERR)) {
                    // Not reading: what the phone sent last is dropped with its stream.
                    closeStream(i);
                }
            }
            for (size_t i = 0; i < kHostChannelCount; ++i) {
                if (items[1 + i].revents & POLLIN) accept(i);
            }
        }
    }

    void accept(size_t index) {
        const int descriptor = ::accept4(listeners[index], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) return;
        // The extra connection is accepted and closed, as one left pending would keep the listener
        // readable and the loop spinning.
        if (connections[index] >= 0) {
            TWPDW_LOG(WARN, "The simulated accessory's %s stream is in use; a second connection is closed",
                      kHostEndpointNames[index]);
            ::close(descriptor);
            return;
        }
        {
            std::scoped_lock lock(mutex);
            connections[index] = descriptor;
            streamOpen[index] = true;
        }
        TWPDW_LOG(INFO, "The simulated accessory's %s stream is open", kHostEndpointNames[index]);
        // Told once streamOpen is set and the mutex is free: queueForStream drops bytes for a
        // closed stream and locks the same mutex.
        if (kHostChannels[index] == TransportProtocolType::config) simulation->setConnectionStatus(true);
        if (kHostChannels[index] == TransportProtocolType::frame) simulation->frameStreamControlRequest(true);
    }

    void readFrom(size_t index) {
        std::vector<uint8_t> buffer(kHostReadLength);
        const ssize_t count = ::read(connections[index], buffer.data(), buffer.size());
        if (count > 0) {
            // Frame input is discarded, but still read so that the end of the stream is noticed.
            if (kHostChannels[index] != TransportProtocolType::frame) {
                simulation->outboundDataReadyForTransport(buffer.data(), static_cast<size_t>(count), kHostChannels[index]);
            }
            return;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // Reached when the client has ended the stream (0) or on a lasting error.
        closeStream(index);
    }

    // Sends until the socket is full, moving an offset instead of erasing the front. If 4 of 10
    // bytes go out, written becomes 4 and the next call sends from there; at 10 the queue is
    // emptied. MSG_NOSIGNAL keeps a client that has gone from raising SIGPIPE.
    void writeWaiting(size_t index) {
        std::scoped_lock lock(mutex);
        std::vector<uint8_t>& waiting = outgoing[index];
        while (written[index] < waiting.size()) {
            const ssize_t count = ::send(connections[index], waiting.data() + written[index], waiting.size() - written[index],
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count <= 0) break;
            written[index] += static_cast<size_t>(count);
        }
        if (written[index] == waiting.size()) {
            waiting.clear();
            written[index] = 0;
        }
    }

    void closeStream(size_t index) {
        {
            // One lock covers all four changes, so queueForStream cannot add bytes between the
            // clearing and the closing.
            std::scoped_lock lock(mutex);
            closeHostDescriptor(connections[index]);
            streamOpen[index] = false;
            outgoing[index].clear();
            written[index] = 0;
        }
        TWPDW_LOG(INFO, "The simulated accessory's %s stream is closed", kHostEndpointNames[index]);
        if (kHostChannels[index] == TransportProtocolType::config) simulation->setConnectionStatus(false);
        if (kHostChannels[index] == TransportProtocolType::frame) simulation->frameStreamControlRequest(false);
    }

    // The accessory became unreachable: what it sent last is still delivered as far as the
    // streams take it at once, then every stream closes.
    void dropStreams() {
        for (size_t i = 0; i < kHostChannelCount; ++i) {
            if (connections[i] < 0) continue;
            // Must precede closeStream, which clears the queue.
            writeWaiting(i);
            closeStream(i);
        }
    }

    std::string folder;
    zmq::context_t context{1};
    std::unique_ptr<SimulationImplementation> simulation;
    std::array<int, kHostChannelCount> listeners{-1, -1, -1};
    std::array<int, kHostChannelCount> connections{-1, -1, -1};  // written under mutex, read by the serving thread
    int wake = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};

    std::mutex mutex;
    std::array<std::vector<uint8_t>, kHostChannelCount> outgoing;  // guarded by mutex
    // Bytes at the front of outgoing[i] already sent; at most its size, so the subtractions cannot
    // wrap.
    std::array<size_t, kHostChannelCount> written{};               // guarded by mutex
    std::array<bool, kHostChannelCount> streamOpen{};              // guarded by mutex
    bool dropRequested = false;                                    // guarded by mutex
    std::array<bool, kHostChannelCount> closeRequested{};          // guarded by mutex
    std::atomic<bool> reading{true};
};

SimulatedAccessoryHost::SimulatedAccessoryHost() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, as unique_ptr needs for deleting it.
SimulatedAccessoryHost::~SimulatedAccessoryHost() = default;

const std::string& SimulatedAccessoryHost::folder() const { return impl_->folder; }

std::string SimulatedAccessoryHost::endpointPath(TransportProtocolType::Value channel) const {
    return impl_->folder + "/" + kHostEndpointNames[hostChannelIndex(channel)];
}

SimulationImplementation& SimulatedAccessoryHost::simulation() { return *impl_->simulation; }

// An invalid channel throws in the caller; otherwise this returns without waiting for the serving
// thread to close the stream.
void SimulatedAccessoryHost::closeStream(TransportProtocolType::Value channel) {
    impl_->requestClose(hostChannelIndex(channel));
}

void SimulatedAccessoryHost::closeStreams() { impl_->requestDrop(); }

void SimulatedAccessoryHost::setReading(bool reading) { impl_->requestReading(reading); }

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
