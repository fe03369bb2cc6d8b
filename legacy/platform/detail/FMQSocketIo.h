#pragma once

// Whole-buffer socket transfers of the queue server protocol. A short write is continued, an
// interrupted call is repeated, and writing to a closed peer never raises SIGPIPE.

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace VREX::detail {

// True when all `length` bytes were sent.
inline bool fmqSendAll(int socket, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Receives until `length` bytes arrived, the peer closed or an error; returns the last
// receive's result (positive when complete, 0 for a closed peer, -1 for an error).
inline ssize_t fmqRecvAll(int socket, void* buffer, std::size_t length) {
    auto* bytes = static_cast<char*>(buffer);
    ssize_t last = 0;
    while (length > 0) {
        last = ::recv(socket, bytes, length, 0);
        if (last < 0 && errno == EINTR)
            continue;
        if (last <= 0)
            return last;
        bytes += last;
        length -= static_cast<std::size_t>(last);
    }
    return last;
}

}  // namespace VREX::detail
