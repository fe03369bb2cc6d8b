/*
 * Wraps POSIX sockets in an owning type and adds sending, waiting for readable descriptors and
 * reading interface addresses. The list form of selectRead checks its descriptors, then either
 * builds an fd_set for the set form or, when a number is too high for one, goes to pollRead, which
 * mimics select's counting and errors. Both waits fix a deadline once, so an interrupted call
 * resumes with only the time left. Failed system calls come back as error codes in the Result,
 * whereas createFdSet throws.
 */
#include "core/utilities/Socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/utilities/detail/SystemError.h"

namespace quarn {

namespace {

using Clock = std::chrono::steady_clock;

using detail::lastSystemError;

std::error_code errorCode(std::errc error) {
    return std::make_error_code(error);
}

// The end of a wait that starts now; none for a wait without time limit (also when
// the time-out is too long to be represented).
optional<Clock::time_point> deadlineAfter(optional<std::chrono::microseconds> timeout) {
    if (!timeout.has_value()) {
        return {};
    }
    const auto now = Clock::now();
    // The room left on the clock is tested first so that the addition below cannot overflow.
    // Comparing in microseconds matters too: converting a huge time-out to a finer clock tick
    // could itself overflow.
    if (*timeout > std::chrono::duration_cast<std::chrono::microseconds>(Clock::time_point::max() - now)) {
        return {};
    }
    return Clock::time_point(now + *timeout);
}

// The time left until the deadline, rounded up and never negative.
std::chrono::microseconds remainingUntil(Clock::time_point deadline) {
    // Rounding down could end a wait just before its deadline: 300 ns left must become 1
    // microsecond, not 0.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    // A deadline already passed gives zero, so the next system call checks once and returns; a
    // negative limit would be rejected as invalid.
    return std::max(left, std::chrono::microseconds::zero());
}

bool fitsFdSet(int descriptor) {
    return descriptor >= 0 && descriptor < FD_SETSIZE;
}

// The read-readiness of `select`, for descriptors that a descriptor set cannot hold.
Result<int> pollRead(optional<std::chrono::microseconds> timeout, span<int const> descriptors) {
    // select counts a descriptor once, however often it is listed.
    std::vector<int> unique(descriptors.begin(), descriptors.end());
    // std::unique drops only adjacent duplicates, hence the sort: {2000, 7, 2000} becomes {7,
    // 2000, 2000}, then {7, 2000}.
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());

    constexpr short readEvents = POLLIN | POLLRDNORM | POLLRDBAND;
    // poll reports POLLHUP and POLLERR without being asked, so they are counted here but not
    // requested. select treats both as readable, because a read would not block.
    constexpr short readyForSelect = readEvents | POLLHUP | POLLERR;
    std::vector<pollfd> polled;
    polled.reserve(unique.size());
    for (int descriptor : unique) {
        polled.push_back(pollfd{descriptor, readEvents, 0});
    }

    const auto deadline = deadlineAfter(timeout);
    for (;;) {
        timespec limit{};
        timespec* limitPointer = nullptr;
        if (deadline.has_value()) {
            const auto left = remainingUntil(*deadline);
            const timeval asTimeval = toTimeval(left);
            limit.tv_sec = asTimeval.tv_sec;
            limit.tv_nsec = static_cast<long>(asTimeval.tv_usec) * 1000;
            limitPointer = &limit;
        }
        // ppoll takes a timespec and so keeps the microseconds that poll's millisecond argument
        // would lose. A null limit waits without end; the null mask leaves the signal mask alone.
        const int result = ::ppoll(polled.data(), polled.size(), limitPointer, nullptr);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastSystemError();
        }
        int ready = 0;
        for (const pollfd& entry : polled) {
            // One closed descriptor fails the whole wait, even if others are ready.
            if ((entry.revents & POLLNVAL) != 0) {
                return errorCode(std::errc::bad_file_descriptor);  // as select reports it
            }
            if ((entry.revents & readyForSelect) != 0) {
                ++ready;
            }
        }
        return ready;
    }
}

}  // namespace

// Takes ownership of the number unchecked; close() treats every negative value as no descriptor.
Socket::Socket(int descriptor) noexcept : descriptor_(descriptor) {}

Socket::Socket(Socket&& other) noexcept : descriptor_(std::exchange(other.descriptor_, noDescriptor)) {}

// The by-value parameter has already taken the new descriptor, so after the swap its destructor
// closes the old one. Self-move also works: the descriptor goes into the parameter and is swapped
// back.
Socket& Socket::operator=(Socket other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
}

Socket::~Socket() {
    close();
}

int Socket::close() noexcept {
    // The destructor ends here after an explicit close, which has already reset descriptor_.
    // Closing the same number twice could hit a descriptor opened in between.
    if (descriptor_ < 0) {
        return 0;
    }
    // The descriptor is released even when close reports an error, so it is never retried.
    return ::close(std::exchange(descriptor_, noDescriptor));
}

int Socket::get() const noexcept {
    return descriptor_;
}

Result<Socket> Socket::create(int domain, int type, int protocol) {
    const int descriptor = ::socket(domain, type, protocol);
    if (descriptor < 0) {
        return lastSystemError();
    }
    return Socket(descriptor);
}

Result<std::pair<Socket, Socket>> Socket::createLocalPair() {
    int descriptors[2] = {noDescriptor, noDescriptor};
    if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, descriptors) != 0) {
        return lastSystemError();
    }
    return std::pair<Socket, Socket>(Socket(descriptors[0]), Socket(descriptors[1]));
}

// Call it directly after the failing call, since later library calls may overwrite errno.
std::error_code getLastSocketError() {
    return std::error_code(errno, std::generic_category());
}

Result<std::size_t> send(Socket& socket, span<std::uint8_t const> data, int flags) {
    std::size_t sent = 0;
    for (;;) {  // at least one call: an empty datagram is a datagram
        // Each pass offers only the rest: if 600 of 1000 bytes went out, the next call sends 400
        // from offset 600. With MSG_NOSIGNAL a closed peer shows up as an EPIPE error.
        const ssize_t result = ::send(socket.get(), data.data() + sent, data.size() - sent, flags | MSG_NOSIGNAL);
        if (result < 0) {
            if (errno == EINTR) {
                continue;  // also for an empty datagram: an interrupted send sent nothing
            }
            // If nothing was sent yet, "would block" is returned as an error instead of a count of
            // 0. Other errors are returned even after partial progress, without the count.
            if (sent > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return sent;  // the socket takes no more now; the caller sees how much went
            }
            return lastSystemError();
        }
        sent += static_cast<std::size_t>(result);
        if (sent >= data.size()) {
            return sent;
        }
    }
}

timeval toTimeval(std::chrono::microseconds value) {
    timeval result{};
    // 2500000 microseconds become 2 s and 500000 microseconds. A negative value would give
    // negative fields, so the waits pass in only values clamped by remainingUntil.
    result.tv_sec = static_cast<time_t>(value.count() / 1000000);
    result.tv_usec = static_cast<suseconds_t>(value.count() % 1000000);
    return result;
}

Result<int> selectRead(optional<std::chrono::microseconds> timeout, fd_set& set, int highest) {
    // A highest of -1 is allowed: select then watches no descriptors and just waits for the
    // time-out.
    if (highest < -1 || highest >= FD_SETSIZE) {
        return errorCode(std::errc::invalid_argument);
    }
    // Must be checked before the deadline is made, because remainingUntil would turn a negative
    // time-out into zero and hide it.
    if (timeout.has_value() && timeout->count() < 0) {
        return errorCode(std::errc::invalid_argument);
    }
    const fd_set requested = set;
    const auto deadline = deadlineAfter(timeout);
    for (;;) {
        timeval limit{};
        timeval* limitPointer = nullptr;
        if (deadline.has_value()) {
            limit = toTimeval(remainingUntil(*deadline));
            limitPointer = &limit;
        }
        // select overwrites the set, so each retry must start again from the requested
        // descriptors.
        set = requested;
        const int result = ::select(highest + 1, &set, nullptr, nullptr, limitPointer);
        if (result >= 0) {
            return result;
        }
        if (errno != EINTR) {
            set = requested;
            return lastSystemError();
        }
    }
}

Result<int> selectRead(optional<std::chrono::microseconds> timeout, span<int const> descriptors) {
    if (timeout.has_value() && timeout->count() < 0) {
        return errorCode(std::errc::invalid_argument);
    }
    bool allFit = true;
    for (int descriptor : descriptors) {
        // Caught here because createFdSet would throw for it and poll would silently ignore it.
        // The loop goes on after a descriptor that is too large, so a later negative one is still
        // found.
        if (descriptor < 0) {
            return errorCode(std::errc::bad_file_descriptor);
        }
        allFit = allFit && fitsFdSet(descriptor);
    }
    if (!allFit) {
        return pollRead(timeout, descriptors);
    }
    // The set is local, so the caller learns how many descriptors are ready but not which.
    fd_set set;
    const int highest = createFdSet(set, descriptors);
    return selectRead(timeout, set, highest);
}

int createFdSet(fd_set& set, span<int const> descriptors) {
    // FD_SET indexes the set's bits by the descriptor: a negative one, or one at or above
    // FD_SETSIZE, would write outside the set.
    for (int descriptor : descriptors) {
        if (!fitsFdSet(descriptor)) {
            throw std::invalid_argument("Descriptor " + std::to_string(descriptor) +
                                        " does not fit in a descriptor set");
        }
    }
    FD_ZERO(&set);
    // For an empty list, select then examines descriptor 0, whose bit is clear.
    int highest = 0;
    for (int descriptor : descriptors) {
        FD_SET(descriptor, &set);
        highest = std::max(highest, descriptor);
    }
    return highest;
}

int socketToInt(int descriptor) {
    return descriptor;
}

std::uint32_t getIpAddress(const ifaddrs& entry) {
    // An entry may have no address or one of another family, such as IPv6.
    if (entry.ifa_addr == nullptr || entry.ifa_addr->sa_family != AF_INET) {
        return 0;
    }
    sockaddr_in address{};
    std::memcpy(&address, entry.ifa_addr, sizeof address);
    return address.sin_addr.s_addr;
}

std::string getIpAddressString(const ifaddrs& entry) {
    in_addr address{};
    address.s_addr = getIpAddress(entry);
    char text[INET_ADDRSTRLEN] = {};
    // inet_ntop writes what inet_ntoa does, into our own buffer.
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string getDescriptionString(const ifaddrs& entry) {
    return entry.ifa_name != nullptr ? entry.ifa_name : "";
}

}  // namespace quarn
