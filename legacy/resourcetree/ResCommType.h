#pragma once

// The transport description that travels, by value, with every transport operation and every request of the
// resource-tree client: which transport carries the stream, how long a timed send or receive may wait, and the
// protocol version agreed with the server (which sizes the request header).

#include <cstdint>

namespace VREX {

struct ResCommType {
    // Bits of `kind`. An operation tests single bits, never the whole value.
    static constexpr std::uint32_t KIND_NONE = 0;    // the owning tree has no connection
    static constexpr std::uint32_t KIND_TCP = 1;     // bit 0: the TCP socket transport
    static constexpr std::uint32_t KIND_LOCAL = 2;   // bit 1: known to the client tree, provided by no transport
    static constexpr std::uint32_t KIND_BIO = 4;     // bit 2: the OpenSSL connection transport (TLS or plain)

    std::uint32_t kind = KIND_NONE;
    std::uint32_t timeout = 0;   // milliseconds; 0 waits without limit
    std::uint32_t version = 0;   // the protocol version in the low 8 bits; the transports ignore it

    bool isTcp() const { return (kind & KIND_TCP) != 0; }
    bool isBio() const { return (kind & KIND_BIO) != 0; }
    unsigned char protocolVersion() const { return static_cast<unsigned char>(version & 0xFFu); }
};

}  // namespace VREX
