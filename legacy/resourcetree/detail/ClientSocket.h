#pragma once

// Socket helpers shared by the two client transports: connecting with a bounded wait, socket time-outs, timed
// sends and receives, and keeping the broken-pipe signal away from the process.

#include <csignal>
#include <cstddef>
#include <functional>

#include <sys/types.h>

namespace VREX {
namespace detail {

// Owns one descriptor and closes it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    // Closes the descriptor held (if any); returns close's result, 0 when there was none.
    int reset(int fd = -1);

private:
    int m_fd = -1;
};

// How long a connect may take before it counts as failed.
constexpr unsigned CONNECT_TIMEOUT_MS = 5000;

// Results of ConnectTcp besides 0.
constexpr int CONNECT_FAILED = -1;
constexpr int LOOKUP_FAILED = -102;

// Switches a socket between blocking (non-zero) and non-blocking (0): 0, or a negative result.
using BlockingSwitch = std::function<int(int fd, int blocking)>;

// Connects an IPv4 TCP socket with TCP_NODELAY to host (a dotted address or a name, first IPv4 address of the
// lookup) and port, waiting at most CONNECT_TIMEOUT_MS. The connection counts only when the socket's pending
// error is clear, so a refused connection is a failure. The socket is made non-blocking for the connect and
// blocking again afterwards with setBlocking (SetBlocking when empty); a failure of either is returned as it is.
// 0 with the blocking socket in *socket; -102 when the name does not resolve; otherwise a negative result with the
// last error set.
int ConnectTcp(const char* host, unsigned short port, UniqueFd* socket, const BlockingSwitch& setBlocking = {});

// Clears (blocking non-zero) or sets the non-blocking flag. 0, or the failing control call's negative result.
int SetBlocking(int fd, int blocking);

// Sets the send and then the receive time-out of the socket. 0, or the first failing result.
int SetSocketTimeouts(int fd, unsigned milliseconds);

// Waits until fd is ready for writing (forWrite) or reading, at most milliseconds.
// 1 ready, 0 time-out, negative when the wait failed.
int WaitForSocket(int fd, bool forWrite, unsigned milliseconds);

// Results of the timed transfers.
constexpr int TRANSFER_FAILED = -103;
constexpr int TRANSFER_TIMED_OUT = -106;

// The loop of a timed send or receive: attempt() is tried; a result of 0 or more is returned; would-block waits
// up to milliseconds for the socket and tries again (-106 when the wait runs out, -103 when it fails); any other
// failure returns -103. An interrupted call is simply tried again.
int TimedTransfer(int fd, bool forWrite, unsigned milliseconds, const std::function<ssize_t()>& attempt);

// The negated last error of a failed call; never 0, so that a failure cannot read as a count.
int NegatedLastError();

// True (with last error EINVAL) for a negative length, which would turn into a huge size for a socket call.
bool BadLength(int length);

// Blocks the broken-pipe signal on the calling thread while it lives, and discards one that a write to a closed
// peer raised meanwhile, so that such a write fails with EPIPE instead of ending the process.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t m_previousMask;
    bool m_wasPending = false;
    bool m_blocked = false;
};

}  // namespace detail
}  // namespace VREX
