/*
 * Carries the resource-tree client's bytes over one TCP socket, whose descriptor m_socket is
 * shared by the methods here, with -1 standing for no connection. Open must succeed before a
 * transfer, since ResSend and ResRecv answer -ENOTCONN without a descriptor. Both then pick a path
 * by the kind's time-out: zero loops directly on the system call, while another value first puts
 * that time-out on the socket and goes through detail::TimedTransfer. Close and the destructor
 * give the descriptor back.
 */
#include "legacy/resourcetree/CResourceClientLibSocket.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/detail/ClientSocket.h"

namespace VREX {

using detail::BadLength;
using detail::NegatedLastError;

CResourceClientLibSocket::CResourceClientLibSocket(const char* host, unsigned short port)
    : CResourceClientLib(host, port) {}

CResourceClientLibSocket::~CResourceClientLibSocket() {
    Close();
}

int CResourceClientLibSocket::SetSocketBlocking(int blocking) {
    return detail::SetBlocking(m_socket, blocking);
}

std::uint32_t CResourceClientLibSocket::Open() {
    // Checked before Close, so a host that is too long leaves an existing connection open; a later
    // failure does not.
    if (HostTooLong()) {
        return static_cast<std::uint32_t>(detail::LOOKUP_FAILED);
    }
    Close();
    detail::UniqueFd socket;
    // The socket is switched through SetSocketBlocking, which acts on m_socket: it is the new one meanwhile.
    const int result = detail::ConnectTcp(GetHost(), GetPort(), &socket, [this](int fd, int blocking) {
        m_socket = fd;
        return SetSocketBlocking(blocking);
    });
    if (result != 0) {
        m_socket = -1;  // closed by the connect
        // The sign is lost in the unsigned result: -1 comes back as 4294967295, so callers must
        // test for nonzero, not for below zero.
        return static_cast<std::uint32_t>(result);
    }
    // Ownership passes from the local guard to m_socket; from here on Close must release the
    // descriptor.
    m_socket = socket.release();
    // The new socket has had no time-out set through ResSetTimeout. Were 500 kept from the
    // previous connection, ApplyTimeout(500) would take it as already set and skip it.
    m_socketTimeout = 0;
    return 0;
}

int CResourceClientLibSocket::Close() {
    if (m_socket < 0) {
        return 0;
    }
    const int result = ::close(m_socket);
    // Cleared even when close fails, so a second Close cannot hit a descriptor number that has
    // since been reused.
    m_socket = -1;
    return result;
}

int CResourceClientLibSocket::TmpGetSocket() {
    return m_socket;
}

int CResourceClientLibSocket::local_getsockname(ResCommType comm, sockaddr* address, unsigned* addressLength) {
    return SocketName(comm, address, addressLength, false);
}

int CResourceClientLibSocket::peer_getsockname(ResCommType comm, sockaddr* address, unsigned* addressLength) {
    return SocketName(comm, address, addressLength, true);
}

int CResourceClientLibSocket::SocketName(ResCommType comm, sockaddr* address, unsigned* addressLength, bool peer) {
    if (!comm.isTcp()) {
        SetLastError(EINVAL);
        return -1;
    }
    if (address == nullptr || addressLength == nullptr) {
        SetLastError(EINVAL);
        return -1;
    }
    // In and out: the buffer's capacity goes in, and the length the system reports comes back,
    // which may exceed that capacity if the address was truncated.
    socklen_t length = *addressLength;
    const int result =
        peer ? getpeername(m_socket, address, &length) : getsockname(m_socket, address, &length);
    *addressLength = length;
    return result;
}

int CResourceClientLibSocket::ResSetTimeout(unsigned milliseconds) {
    const int result = detail::SetSocketTimeouts(m_socket, milliseconds);
    // Remembered only on success, so after a failure ApplyTimeout tries the same value again.
    if (result == 0) {
        m_socketTimeout = milliseconds;
    }
    return result;
}

void CResourceClientLibSocket::ApplyTimeout(unsigned milliseconds) {
    if (milliseconds != 0 && milliseconds != m_socketTimeout) {
        ResSetTimeout(milliseconds);
    }
}

int CResourceClientLibSocket::ResSend(ResCommType comm, char* data, int length) {
    if (m_socket < 0) {
        SetLastError(ENOTCONN);
        return -ENOTCONN;
    }
    return comm.timeout == 0 ? ResSendBlocking(comm, data, length) : ResSendNonBlocking(comm, data, length);
}

int CResourceClientLibSocket::ResRecv(ResCommType comm, char* buffer, int size) {
    if (m_socket < 0) {
        SetLastError(ENOTCONN);
        return -ENOTCONN;
    }
    return comm.timeout == 0 ? ResRecvBlocking(comm, buffer, size) : ResRecvNonBlocking(comm, buffer, size);
}

int CResourceClientLibSocket::ResSendBlocking(ResCommType /*comm*/, char* data, int length) {
    if (BadLength(length)) {
        return -EINVAL;
    }
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE,
        // which would by default end the process. After 600 of 1000 bytes, the next round sends
        // 400 from data + 600.
        const ssize_t done = ::send(m_socket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes already sent are not reported, so the caller cannot tell how much of the
            // buffer went out.
            return NegatedLastError();
        }
        sent += static_cast<int>(done);
    }
    return sent;
}

int CResourceClientLibSocket::ResRecvBlocking(ResCommType /*comm*/, char* buffer, int size) {
    if (BadLength(size)) {
        return -EINVAL;
    }
    for (;;) {
        const ssize_t done = ::recv(m_socket, buffer, static_cast<size_t>(size), 0);
        if (done >= 0) {
            return static_cast<int>(done);
        }
        if (errno != EINTR) {
            return NegatedLastError();
        }
    }
}

int CResourceClientLibSocket::ResSendNonBlocking(ResCommType comm, char* data, int length) {
    if (BadLength(length)) {
        return -EINVAL;
    }
    ApplyTimeout(comm.timeout);
    int sent = 0;
    while (sent < length) {
        // Each round is given the full comm.timeout, not what remains of it, so a buffer sent in
        // several pieces may take longer than one time-out.
        const int done = detail::TimedTransfer(m_socket, true, comm.timeout, [&] {
            return ::send(m_socket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        });
        if (done < 0) {
            return done;
        }
        sent += done;
    }
    return sent;
}

int CResourceClientLibSocket::ResRecvNonBlocking(ResCommType comm, char* buffer, int size) {
    if (BadLength(size)) {
        return -EINVAL;
    }
    ApplyTimeout(comm.timeout);
    return detail::TimedTransfer(m_socket, false, comm.timeout,
                                 [&] { return ::recv(m_socket, buffer, static_cast<size_t>(size), 0); });
}

}  // namespace VREX
