#pragma once

// The transport base of the resource-tree client. A transport supplies the byte stream to the server through the
// virtual operations below; the client tree owns one transport per connection and calls it under its own lock, so
// a transport keeps no lock of its own.

#include <cstdint>

#include "legacy/resourcetree/ResCommType.h"

struct sockaddr;

namespace VREX {

class CResourceClientLib {
public:
    // Longest host text kept, its terminating zero included.
    static constexpr unsigned HOST_SIZE = 128;

    CResourceClientLib(const char* host, unsigned short port);
    CResourceClientLib(const CResourceClientLib&) = delete;
    CResourceClientLib& operator=(const CResourceClientLib&) = delete;

    // Discards what the stream still holds after a protocol error. The base drains the TCP socket (kind bit 0)
    // byte by byte until a read does not return one byte; it does nothing for other kinds.
    virtual void FlushSock(ResCommType comm, const char* requestName);
    // Non-zero makes the stream blocking, 0 non-blocking. 0, or a negative result.
    virtual int SetSocketBlocking(int blocking) = 0;
    virtual int ResSend(ResCommType comm, char* data, int length) = 0;
    virtual int ResRecv(ResCommType comm, char* buffer, int size) = 0;
    virtual ~CResourceClientLib();
    // 0 once connected.
    virtual std::uint32_t Open() = 0;
    virtual int Close() = 0;
    // The descriptor that carries the stream, or 1 where there is none to give.
    virtual int TmpGetSocket() = 0;
    // The local address of the connection; -1 with the last error set when the kind does not fit the transport.
    virtual int local_getsockname(ResCommType comm, sockaddr* address, unsigned* addressLength) = 0;
    // Does nothing and returns 0.
    virtual int ResFlushBuffers(ResCommType comm);
    // Sets the send and receive time-outs of the stream; 0 or the first failing result.
    virtual int ResSetTimeout(unsigned milliseconds) = 0;

    // The size of a request header at this protocol version: 8 below version 5, 12 at 5, 18 above.
    static int GetHeaderSize(unsigned char version);

    const char* GetHost() const { return m_host; }
    unsigned short GetPort() const { return m_port; }

protected:
    // True when the host text given to the constructor did not fit into HOST_SIZE - 1 characters. Such a host is
    // never connected to: its cut text would name another machine.
    bool HostTooLong() const { return m_hostTooLong; }

private:
    unsigned short m_port;
    char m_host[HOST_SIZE];
    bool m_hostTooLong;
};

}  // namespace VREX
