#pragma once

// A TCP peer on 127.0.0.1 whose answer keeps coming but never ends: to every connection it
// sends a prefix and then one filler byte after another, a pause apart (or, with no pause,
// as fast as the connection takes them), reading and discarding what the client sends, until
// the client closes the connection or the peer is stopped. Each receive of the client gets a
// byte in time, so only a bound on the whole reply ends such an exchange.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::testing {

class TricklingPeer {
public:
    using Clock = std::chrono::steady_clock;

    TricklingPeer(std::vector<unsigned char> prefix, unsigned char filler, std::chrono::milliseconds pause)
        : prefix_(std::move(prefix)), filler_(filler), pause_(pause) {
        if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            closeAll();
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~TricklingPeer() {
        stop();
        closeAll();
    }

    TricklingPeer(TricklingPeer const&) = delete;
    TricklingPeer& operator=(TricklingPeer const&) = delete;

    unsigned short port() const { return port_; }
    // Connections that the client closed (or reset) while the peer was sending.
    unsigned closedByClient() const { return closedByClient_.load(); }

    // Ends the current stream (the connection is closed) and the peer's thread.
    void stop() {
        if (!thread_.joinable()) return;
        char const wake = 1;
        (void)!::write(stopPipe_[1], &wake, 1);
        thread_.join();
    }

private:
    void run() {
        for (;;) {
            pollfd watched[2] = {{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[0].revents != 0) return;
            int const connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            bool const stopped = serve(connection);
            ::close(connection);
            if (stopped) return;
        }
    }

    // Sends the stream until the client closes (false) or the peer is stopped (true).
    bool serve(int connection) {
        std::size_t sent = 0;
        auto next = Clock::now();
        std::vector<unsigned char> const flood(4096, filler_);
        for (;;) {
            auto const now = Clock::now();
            bool const due = now >= next;
            int const wait =
                due ? -1
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
            pollfd watched[2] = {{stopPipe_[0], POLLIN, 0},
                                 {connection, static_cast<short>(POLLIN | (due ? POLLOUT : 0)), 0}};
            if (::poll(watched, 2, wait) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (watched[0].revents != 0) return true;
            if ((watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char discarded[512];
                ssize_t const got = ::recv(connection, discarded, sizeof discarded, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    ++closedByClient_;
                    return false;
                }
            }
            if (!due || (watched[1].revents & POLLOUT) == 0) continue;
            unsigned char const* data = &filler_;
            std::size_t size = 1;
            if (sent < prefix_.size()) {
                data = prefix_.data() + sent;
            } else if (pause_.count() == 0) {
                data = flood.data();
                size = flood.size();
            }
            ssize_t const put = ::send(connection, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                ++closedByClient_;
                return false;
            }
            if (put > 0) sent += static_cast<std::size_t>(put);
            next = Clock::now() + pause_;
        }
    }

    void closeAll() {
        for (int* fd : {&listener_, &stopPipe_[0], &stopPipe_[1]}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    std::vector<unsigned char> prefix_;
    unsigned char filler_;
    std::chrono::milliseconds pause_;
    int stopPipe_[2] = {-1, -1};
    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<unsigned> closedByClient_{0};
    std::thread thread_;
};

// Runs call() on a thread of its own and waits up to guard for it. A call still running then
// is freed by stopping the peer (any peer with stop()), whose closed connection ends any read,
// so that its thread can be joined. Whether call() returned within guard, and what it returned.
template <typename Peer, typename Call>
auto returnsWithin(Peer& peer, std::chrono::steady_clock::duration guard, Call call)
    -> std::pair<bool, decltype(call())> {
    std::packaged_task<decltype(call())()> task(std::move(call));
    auto result = task.get_future();
    std::thread runner(std::move(task));
    bool const inTime = result.wait_for(guard) == std::future_status::ready;
    if (!inTime) peer.stop();
    runner.join();
    return {inTime, result.get()};
}

}  // namespace quarn::testing
