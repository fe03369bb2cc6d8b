#pragma once
// The message loop of the device wrapper: one thread that serves a list of in-process sockets,
// and the making of unique in-process addresses.
//
// A loop waits without time limit until one of its sockets has work. In each pass it serves at
// most one message of every socket that has messages, earlier sockets in the list first, calling
// that socket's handler on the loop thread; each socket's messages are served in the order they
// were sent. A handler returns true to go on. The loop's own stop socket is served last, so a stop
// request ends the loop after the other sockets that had work in the same pass have been served;
// messages still queued are dropped with the sockets.
//
// Waiting costs one system call for all sockets: the loop watches each socket's notification
// descriptor (ZMQ_FD), which becomes readable when work reaches a socket whose last receive found
// none, and receives only from sockets known to have work. The sockets must be ordinary
// (not thread-safe) libzmq sockets, which all have such a descriptor. A handler that serves
// waiting messages of another of the loop's sockets early receives them through
// receiveOutOfTurn, so that the loop looks at that socket again (such a receive takes in the
// socket's notice of new messages and may leave some of them behind).
//
// A failing handler or poll does not end the process: an exception that a handler lets out is
// logged at PANIC with the handler's name and the next message is served; a poll or receive that
// fails (other than by an interrupting signal) ends the loop with a PANIC line and marks it
// failed, which its owner checks before it waits for the loop. Stopping a loop from its own
// thread, or a stop message that cannot be sent, ends the process (see stop()).

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zmq.hpp>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"

namespace TWPDeviceWrapper {

template <typename T>
struct ZMQSocketEventHandler {
    using Function = bool (*)(T* owner, const zmq::message_t& message, bool more);

    T* owner;                // may be null
    zmq::socket_t* socket;   // served only by the loop thread
    Function handler;
    // The handler's name, for the loop's PANIC lines: a handler that throws is named in the
    // report. Public like the rest of the entry, since each owner writes it when it builds its list.
    const char* name;
};

// The process-wide counter of unique addresses; starts at 0. Atomic because loops, streams and
// callers on many threads make addresses at once: a plain counter would be a data race (undefined
// behaviour) there. The numbers taken are the same; clashes are still resolved by the retry.
extern std::atomic<uint32_t> socketAddressCounter;

// Binds the socket to the base followed by the counter's next value in decimal, taking the next
// number while the address is in use (EADDRINUSE), for at most `attempts` addresses (-1: no
// limit). Returns the bound address; a failed bind throws std::runtime_error "Unable to bind a
// zmq_t::socket to a unique address!".
std::string bindZMQSocketToUniqueAddress(zmq::socket_t& socket, const std::string& base, int attempts);

// Sets linger 0 (closing never waits for undelivered messages) on a new socket. Without it, a
// message left for a reader that went away (a reply to a requester that stopped waiting, a request
// queued as a device is destroyed) would hold the closing of the message context for ever.
zmq::socket_t makeZMQSocket(zmq::context_t& context, zmq::socket_type type);

// Whether the calling thread runs an event loop (any ZMQSocketEventLoop). Such a thread must never
// wait for another loop: two loops that each waited for the other would wait for ever.
bool currentlyRunningAnEventLoop() noexcept;

namespace detail {
// Marks the calling thread as one that runs an event loop, for the rest of its life.
void markEventLoopThread() noexcept;
// Reports of the loops, under the file name "ZMQSocketEventLoop".
void logLoopHandlerException(const char* loop, const char* handler, const char* what) noexcept;
void logLoopFailure(const char* loop, const char* what) noexcept;
void logLoopStopFailure(const char* loop, const char* what) noexcept;
}  // namespace detail

template <typename T>
class ZMQSocketEventLoop {
public:
    // Copies the list, binds its stop socket to a unique address made from
    // "inproc://ZMQSocketEventLoop_" + name + "_", appends the stop handler and starts the thread.
    ZMQSocketEventLoop(zmq::context_t& context, const char* name, const std::vector<ZMQSocketEventHandler<T>>& handlers)
        : handlers_(handlers),
          context_(context),
          stopSocket_(makeZMQSocket(context, zmq::socket_type::pull)),
          name_(name) {
        stopAddress_ = bindZMQSocketToUniqueAddress(stopSocket_, "inproc://ZMQSocketEventLoop_" + name_ + "_", -1);
        handlers_.push_back({nullptr, &stopSocket_, &ZMQSocketEventLoop::stopLoopThread, "stopLoopThread"});
        hasWork_.assign(handlers_.size(), 1);
        thread_ = std::thread([this] { loopThreadBody(); });
        running_ = true;
    }

    // Stops the loop; never throws (a stop message that cannot be sent ends the process, a socket
    // that fails to close is logged). The two differ on purpose: an unsent stop would leave the
    // join waiting for ever, while a stop socket that fails to close, once the thread has been
    // joined, costs only that socket; ending the whole application for it would lose the work of
    // everything else running in it.
    ~ZMQSocketEventLoop() {
        stop();
        try {
            stopSocket_.close();
        } catch (const std::exception& error) {
            detail::logLoopStopFailure(name_.c_str(), error.what());
        }
    }

    ZMQSocketEventLoop(const ZMQSocketEventLoop&) = delete;
    ZMQSocketEventLoop& operator=(const ZMQSocketEventLoop&) = delete;

    // Sends the stop message (unless the loop already ended) and joins the thread. Must not be
    // called on the loop thread. A stop message that cannot be sent ends the process after a
    // PANIC line: the loop would never end, and the join would wait for ever.
    void stop() noexcept {
        if (!running_) return;
        if (currentlyRunningOnLoopThread()) {
            detail::logLoopStopFailure(name_.c_str(), "a loop cannot be stopped from its own thread");
            std::terminate();
        }
        if (!ended_.load(std::memory_order_acquire)) {
            try {
                zmq::socket_t push = makeZMQSocket(context_, zmq::socket_type::push);
                push.connect(stopAddress_);
                // A refused send (EAGAIN) counts as a failure too: the loop would never hear of the
                // stop.
                if (!push.send(zmq::message_t(), zmq::send_flags::dontwait)) {
                    detail::logLoopStopFailure(name_.c_str(), "the stop message could not be queued");
                    std::terminate();
                }
            } catch (const std::exception& error) {
                detail::logLoopStopFailure(name_.c_str(), error.what());
                std::terminate();
            }
        }
        thread_.join();
        running_ = false;
    }

    bool currentlyRunningOnLoopThread() const noexcept {
        return loopThreadId_.load(std::memory_order_acquire) == std::this_thread::get_id();
    }

    // Receives one waiting message, without waiting, from one of the loop's sockets out of its
    // turn; the loop serves that socket again in its next pass. Called by handlers, on the loop
    // thread; elsewhere (after the loop ended) it only receives. Failures throw zmq::error_t.
    bool receiveOutOfTurn(zmq::socket_t& socket, zmq::message_t& message) {
        const bool received = socket.recv(message, zmq::recv_flags::dontwait).has_value();
        if (currentlyRunningOnLoopThread()) {
            for (size_t i = 0; i < handlers_.size(); ++i) {
                if (handlers_[i].socket == &socket) hasWork_[i] = 1;
            }
        }
        return received;
    }

    // The loop ended by itself after a failed poll or receive.
    bool hasFailed() const noexcept { return failed_.load(std::memory_order_acquire); }

    static bool stopLoopThread(T*, const zmq::message_t&, bool) { return false; }

private:
    enum class Outcome { goOn, end };

    void loopThreadBody() noexcept {
        loopThreadId_.store(std::this_thread::get_id(), std::memory_order_release);
        detail::markEventLoopThread();
        std::vector<pollfd> descriptors;
        descriptors.reserve(handlers_.size());
        try {
            for (const auto& entry : handlers_) descriptors.push_back({entry.socket->get(zmq::sockopt::fd), POLLIN, 0});
        } catch (const zmq::error_t& error) {
            fail(error.what());
            return;
        }
        std::vector<char>& hasWork = hasWork_;
        zmq::message_t message;
        for (;;) {
            const bool anyWork = std::find(hasWork.begin(), hasWork.end(), 1) != hasWork.end();
            // Sockets with work left from the last pass are served without waiting; the others
            // that have work by now join them.
            if (::poll(descriptors.data(), descriptors.size(), anyWork ? 0 : -1) < 0) {
                if (errno == EINTR) continue;
                fail(std::strerror(errno));
                return;
            }
            for (size_t i = 0; i < descriptors.size(); ++i) {
                if ((descriptors[i].revents & POLLIN) != 0) hasWork[i] = 1;
            }
            for (size_t i = 0; i < handlers_.size(); ++i) {
                if (hasWork[i] && serveTurn(handlers_[i], message, hasWork[i]) == Outcome::end) return;
            }
        }
    }

    // Serves the socket's next message, if it has one (else clears hasWork). Ends the loop when
    // the handler says so or receiving fails.
    Outcome serveTurn(const ZMQSocketEventHandler<T>& entry, zmq::message_t& message, char& hasWork) noexcept {
        try {
            if (!entry.socket->recv(message, zmq::recv_flags::dontwait)) {
                hasWork = 0;
                return Outcome::goOn;
            }
        } catch (const zmq::error_t& error) {
            if (error.num() == EINTR) return Outcome::goOn;
            fail(error.what());
            return Outcome::end;
        }
        bool goOn = true;
        try {
            goOn = entry.handler(entry.owner, message, message.more());
        } catch (const std::exception& error) {
            detail::logLoopHandlerException(name_.c_str(), entry.name, error.what());
        } catch (...) {
            detail::logLoopHandlerException(name_.c_str(), entry.name, "an exception of unknown type");
        }
        if (!goOn) {
            ended_.store(true, std::memory_order_release);
            return Outcome::end;
        }
        return Outcome::goOn;
    }

    void fail(const char* what) noexcept {
        detail::logLoopFailure(name_.c_str(), what);
        failed_.store(true, std::memory_order_release);
        ended_.store(true, std::memory_order_release);
    }

    std::vector<ZMQSocketEventHandler<T>> handlers_;
    std::string stopAddress_;
    zmq::context_t& context_;
    zmq::socket_t stopSocket_;
    std::thread thread_;
    bool running_ = false;
    std::string name_;
    std::atomic<std::thread::id> loopThreadId_{};
    std::atomic<bool> ended_{false};
    std::atomic<bool> failed_{false};
    // Whether each socket may hold messages: true until a receive finds none, and again once its
    // descriptor reports new work or a handler received from it out of turn. At the start every
    // socket may hold some. Used by the loop thread only.
    std::vector<char> hasWork_;
};

}  // namespace TWPDeviceWrapper
