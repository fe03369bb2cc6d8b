#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "quarn/tools/Result.h"
#include "quarn/tools/Span.h"
#include "quarn/tools/optional"

struct ifaddrs;

namespace quarn {

// Scope of the platform's socket start-up and shut-down. Create one before using
// sockets. POSIX platforms need neither, so it does nothing here.
class SocketInit {
public:
    SocketInit() noexcept = default;
    ~SocketInit() = default;
    SocketInit(const SocketInit&) = delete;
    SocketInit& operator=(const SocketInit&) = delete;
};

// The owner of one socket descriptor; closes it when destroyed. Descriptor 0 is a real
// descriptor; a Socket that holds none holds -1. Moving hands the descriptor over and
// leaves the source holding none.
class Socket {
public:
    static constexpr int noDescriptor = -1;

    Socket() noexcept = default;
    explicit Socket(int descriptor) noexcept;
    Socket(Socket&& other) noexcept;
    // Takes over the other socket's descriptor; the one held before is closed.
    Socket& operator=(Socket other) noexcept;
    ~Socket();

    // Closes the descriptor, if one is held, and returns the system close's result
    // (0 or -1); returns 0 when none is held.
    int close() noexcept;
    int get() const noexcept;

    static Result<Socket> create(int domain, int type, int protocol);
    // A connected pair of local datagram sockets, used to wake a thread that waits in
    // selectRead: it includes one end among its descriptors, another thread sends on the other.
    static Result<std::pair<Socket, Socket>> createLocalPair();

private:
    int descriptor_ = noDescriptor;
};

// errno as an error code of the generic category.
std::error_code getLastSocketError();

// Sends all of `data`, carrying on after short writes and interrupted calls. Never
// raises SIGPIPE. Returns the number of bytes sent: all of them, or fewer when a
// non-blocking socket (or one with a send time-out) stopped taking data part way.
Result<std::size_t> send(Socket& socket, span<std::uint8_t const> data, int flags);

// Seconds and microseconds, both truncated toward zero.
timeval toTimeval(std::chrono::microseconds value);

// Waits until a descriptor of `set` (all below `highest` + 1) is ready for reading, or
// until the time-out (none: no time limit). Returns the number of ready descriptors (0
// on time-out); the set then holds the ready ones. Interrupted waits carry on until
// the time-out. A highest descriptor outside the set's capacity or a negative time-out
// gives std::errc::invalid_argument.
Result<int> selectRead(optional<std::chrono::microseconds> timeout, fd_set& set, int highest);

// The same for a list of descriptors. Descriptors beyond the capacity of a descriptor
// set are waited for with poll, with the same results. A negative descriptor gives
// std::errc::bad_file_descriptor, as a closed one does.
Result<int> selectRead(optional<std::chrono::microseconds> timeout, span<int const> descriptors);

// Clears the set, adds every descriptor and returns the largest (0 for an empty list).
// Throws std::invalid_argument for a descriptor that a set cannot hold (negative, or at
// or above FD_SETSIZE); the set is then left untouched.
int createFdSet(fd_set& set, span<int const> descriptors);

int socketToInt(int descriptor);

// The interface's IPv4 address in network byte order; 0 when it has none.
std::uint32_t getIpAddress(const ifaddrs& entry);
// That address in dotted-decimal text ("0.0.0.0" when there is none).
std::string getIpAddressString(const ifaddrs& entry);
// The interface's name.
std::string getDescriptionString(const ifaddrs& entry);

}  // namespace quarn
