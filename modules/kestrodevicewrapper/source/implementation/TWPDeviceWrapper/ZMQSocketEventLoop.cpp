/*
 * Holds the parts of the event loop that do not depend on its owner type: unique addresses, socket
 * creation, the per-thread loop mark and the PANIC reports. A loop binds its stop socket through
 * here before its thread starts, and that thread then sets the mark that
 * currentlyRunningAnEventLoop reads. The reports swallow whatever logging throws, since an
 * exception leaving a noexcept function would end the process.
 */
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ZMQSocketEventLoop.h"

#include <stdexcept>

#define TWPDW_SOURCE_FILE "ZMQSocketEventLoop"

namespace TWPDeviceWrapper {

std::atomic<uint32_t> socketAddressCounter{0};

namespace {

// Each thread has its own copy, so no lock is needed; nothing sets it back to false.
thread_local bool runningAnEventLoop = false;

}  // namespace

std::string bindZMQSocketToUniqueAddress(zmq::socket_t& socket, const std::string& base, int attempts) {
    for (int attempt = 0; attempts < 0 || attempt < attempts; ++attempt) {
        // With the counter at 7 and the base "a_", this tries "a_7", then "a_8" if that is in use
        // and no other thread took 8 meanwhile.
        const std::string address = base + std::to_string(socketAddressCounter.fetch_add(1));
        try {
            socket.bind(address);
            return address;
        } catch (const zmq::error_t& error) {
            // Another number helps only against a clash; any other error goes straight to the
            // throw below, as does running out of attempts (0 binds nothing).
            if (error.num() != EADDRINUSE) break;
        }
    }
    throw std::runtime_error("Unable to bind a zmq_t::socket to a unique address!");
}

zmq::socket_t makeZMQSocket(zmq::context_t& context, zmq::socket_type type) {
    zmq::socket_t socket(context, type);
    socket.set(zmq::sockopt::linger, 0);
    return socket;
}

bool currentlyRunningAnEventLoop() noexcept { return runningAnEventLoop; }

namespace detail {

void markEventLoopThread() noexcept { runningAnEventLoop = true; }

void logLoopHandlerException(const char* loop, const char* handler, const char* what) noexcept {
    try {
        TWPDW_LOG(PANIC, "Loop %s: handler %s raised an exception, serving the next message: %s", loop, handler, what);
    } catch (...) {
    }
}

void logLoopFailure(const char* loop, const char* what) noexcept {
    try {
        TWPDW_LOG(PANIC, "Loop %s ends: serving its sockets failed: %s", loop, what);
    } catch (...) {
    }
}

void logLoopStopFailure(const char* loop, const char* what) noexcept {
    try {
        TWPDW_LOG(PANIC, "Loop %s: failure while stopping: %s", loop, what);
    } catch (...) {
    }
}

}  // namespace detail

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
