/*
 * Connects IPv4 TCP sockets within a time limit and runs sends or receives that wait for
 * readiness. ConnectTcp makes the socket non-blocking, starts the connect, bounds it with
 * WaitForSocket, and switches the socket back before handing it over. TimedTransfer uses the same
 * wait between attempts of a call its caller supplies. SigpipeGuard stands apart and works on the
 * calling thread's signal mask.
 */
#include "legacy/resourcetree/detail/ClientSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "legacy/platform/OsLayer.h"

namespace VREX {
namespace detail {

namespace {

// Closes the socket but keeps the last error of the failure that made us close it.
void DiscardSocket(UniqueFd* socket) {
    const unsigned error = GetLastError();
    socket->reset();
    SetLastError(error);
}

bool ResolveIpv4(const char* host, in_addr* address) {
    if (inet_pton(AF_INET, host, address) == 1) {
        return true;
    }
    addrinfo hints{};
    // Limits the lookup to IPv4, which is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // other is left holding -1, so the descriptor has one owner and is closed once.
        reset(other.release());
    }
    return *this;
}

int UniqueFd::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

int UniqueFd::reset(int fd) {
    int result = 0;
    if (m_fd >= 0) {
        result = ::close(m_fd);
    }
    // Stored whatever close returned, so the old descriptor is never closed a second time.
    m_fd = fd;
    return result;
}

int SetBlocking(int fd, int blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return flags;
    }
    // Only O_NONBLOCK changes; the other status flags are written back as read.
    const int wanted = blocking != 0 ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    const int result = fcntl(fd, F_SETFL, wanted);
    return result < 0 ? result : 0;
}

int SetSocketTimeouts(int fd, unsigned milliseconds) {
    timeval limit{};
    // 2500 ms becomes 2 s and 500000 us, which keeps tv_usec below a full second. 0 ms gives an
    // all-zero timeval, which for these options means no time-out.
    limit.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000u) * 1000u);
    int result = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (result != 0) {
        return result;
    }
    result = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return result;
}

int WaitForSocket(int fd, bool forWrite, unsigned milliseconds) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so interrupted or sliced waits do not extend the total; the steady clock ignores
    // changes of the system time.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    pollfd watched{};
    watched.fd = fd;
    watched.events = forWrite ? POLLOUT : POLLIN;
    for (;;) {
        // poll takes an int: a wait beyond its range is made in slices, so that it neither wraps to a negative
        // (unlimited) time-out nor ends early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // For 3000000000 ms the first poll waits 2147483647 ms and the next round takes the
        // remaining 852516353 or so. ceil turns a remainder of 0.4 ms into 1, so the wait does not
        // stop short of the deadline.
        const bool sliced = left > INT_MAX;
        const int result = poll(&watched, 1, left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0);
        // poll also reports errors and hang-ups here, so 1 means the next call will not block, not
        // that it will succeed.
        if (result > 0) {
            return 1;
        }
        if (result == 0) {
            if (sliced) {
                continue;
            }
            return 0;
        }
        if (errno != EINTR) {
            return result;
        }
    }
}

int ConnectTcp(const char* host, unsigned short port, UniqueFd* socket, const BlockingSwitch& setBlocking) {
    // Calling an empty std::function would throw, hence the fallback.
    const BlockingSwitch blockingSwitch = setBlocking ? setBlocking : BlockingSwitch(SetBlocking);
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!fd.valid()) {
        return CONNECT_FAILED;
    }
    const int on = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Linux has no per-socket switch for the broken-pipe signal: every send passes MSG_NOSIGNAL instead.
    int result = blockingSwitch(fd.get(), 0);
    if (result != 0) {
        DiscardSocket(&fd);
        return result;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (!ResolveIpv4(host, &address.sin_addr)) {
        return LOOKUP_FAILED;
    }
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result != 0) {
        // EINPROGRESS means that the non-blocking connect goes on in the background; other errors
        // are final.
        if (errno != EINPROGRESS) {
            DiscardSocket(&fd);
            return result;
        }
        result = WaitForSocket(fd.get(), true, CONNECT_TIMEOUT_MS);
        if (result < 0) {
            DiscardSocket(&fd);
            return result;
        }
        if (result == 0) {
            // The time-out is not a failed system call, so the error is set by hand, and after the
            // close, which could overwrite it.
            fd.reset();
            SetLastError(ETIMEDOUT);
            return CONNECT_FAILED;
        }
        // Writable also means "failed": the pending error tells which.
        int pending = 0;
        socklen_t length = sizeof pending;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
            DiscardSocket(&fd);
            return CONNECT_FAILED;
        }
        // getsockopt itself succeeded, so the connect's error, such as ECONNREFUSED, has to be
        // moved into the last error.
        if (pending != 0) {
            fd.reset();
            SetLastError(static_cast<unsigned>(pending));
            return CONNECT_FAILED;
        }
    }
    result = blockingSwitch(fd.get(), 1);
    if (result != 0) {
        DiscardSocket(&fd);
        return result;
    }
    *socket = std::move(fd);
    return 0;
}

int TimedTransfer(int fd, bool forWrite, unsigned milliseconds, const std::function<ssize_t()>& attempt) {
    for (;;) {
        // Tried before any waiting, so a ready socket costs no poll. milliseconds limits each
        // wait, not the sum over several rounds.
        const ssize_t done = attempt();
        if (done >= 0) {
            return static_cast<int>(done);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return TRANSFER_FAILED;
        }
        const int ready = WaitForSocket(fd, forWrite, milliseconds);
        if (ready < 0) {
            return TRANSFER_FAILED;
        }
        if (ready == 0) {
            return TRANSFER_TIMED_OUT;
        }
    }
}

SigpipeGuard::SigpipeGuard() {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Recorded before blocking, so the destructor can tell an earlier signal from one raised
    // during the guard's life.
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    m_blocked = pthread_sigmask(SIG_BLOCK, &pipeOnly, &m_previousMask) == 0;
}

SigpipeGuard::~SigpipeGuard() {
    if (!m_blocked) {
        return;
    }
    // The calls below may change errno, which the caller may still need from its failed send.
    const int savedErrno = errno;
    // A signal pending from before is left for its original recipient to handle.
    if (!m_wasPending) {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec now{0, 0};
            // The zero time-out takes the pending signal without waiting; only an interruption
            // repeats the call.
            while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
    }
    // Must follow the draining: unblocking with SIGPIPE still pending would deliver it, and its
    // default action ends the process.
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
    errno = savedErrno;
}

int NegatedLastError() {
    const unsigned error = GetLastError();
    // A last error of 104 gives -104; with none recorded, -EIO keeps the result negative.
    return error != 0 ? -static_cast<int>(error) : -EIO;
}

bool BadLength(int length) {
    if (length >= 0) {
        return false;
    }
    SetLastError(EINVAL);
    return true;
}

}  // namespace detail
}  // namespace VREX
