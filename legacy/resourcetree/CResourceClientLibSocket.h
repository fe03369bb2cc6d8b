#pragma once

// The plain TCP transport of the resource-tree client.

#include <cstdint>

#include "legacy/resourcetree/CResourceClientLib.h"

namespace VREX {

class CResourceClientLibSocket : public CResourceClientLib {
public:
    CResourceClientLibSocket(const char* host, unsigned short port);
    ~CResourceClientLibSocket() override;

    int SetSocketBlocking(int blocking) override;
    // Sends the whole buffer (a short send is continued), waiting as ResSendNonBlocking does when the kind's
    // time-out is set. The byte count, or a negative code: the negated last error when untimed, -103 or -106;
    // -ENOTCONN when the transport is not open (never opened, or closed after a reply that did not end).
    int ResSend(ResCommType comm, char* data, int length) override;
    // One receive: the byte count, 0 at the end of the stream, or a negative code as for ResSend.
    int ResRecv(ResCommType comm, char* buffer, int size) override;
    // 0 when connected; -102 when the host does not resolve; -1 (or another negative result) otherwise. The socket
    // is made non-blocking for the connect and blocking again through SetSocketBlocking (the override of a derived
    // transport), whose failure is the result.
    std::uint32_t Open() override;
    // Closes the descriptor; close's result (0 when there was none).
    int Close() override;
    int TmpGetSocket() override;
    int local_getsockname(ResCommType comm, sockaddr* address, unsigned* addressLength) override;
    int peer_getsockname(ResCommType comm, sockaddr* address, unsigned* addressLength) override;
    int ResSetTimeout(unsigned milliseconds) override;

    // Untimed transfers: the count, or the negated last error.
    int ResSendBlocking(ResCommType comm, char* data, int length);
    int ResRecvBlocking(ResCommType comm, char* buffer, int size);
    // Timed transfers, whatever the kind's time-out: the count, -103 or -106.
    int ResSendNonBlocking(ResCommType comm, char* data, int length);
    int ResRecvNonBlocking(ResCommType comm, char* buffer, int size);

private:
    // getsockname or getpeername of the socket, for the TCP kind only.
    int SocketName(ResCommType comm, sockaddr* address, unsigned* addressLength, bool peer);
    // Gives the socket the kind's time-out, so that a blocking call on it cannot outlast a timed wait.
    void ApplyTimeout(unsigned milliseconds);

    int m_socket = -1;
    unsigned m_socketTimeout = 0;   // the time-out last set on the socket
};

}  // namespace VREX
