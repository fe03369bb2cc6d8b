#pragma once
// What the application decides about a resource server that faces a network. The defaults
// are the safe ones: no files, no mounts, an unprivileged identity for every client that has
// not authenticated, bounded requests, waits and connections.

#include <cstdint>
#include <string>

namespace VREX {

struct ResServerSettings {
    // The IPv4 address the listener binds, in dotted form; empty: every local address.
    std::string listenAddress;
    // The directory below which dump and reload requests read and write. Empty: such
    // requests are refused. File names from the wire are taken relative to it and may not
    // leave it (no absolute names, no ".." names).
    std::string fileDirectory;
    // Whether clients may mount (and unmount) the trees of other servers, which makes this
    // server connect elsewhere.
    bool allowMounts = false;
    // The identity of a client on 127.0.0.1 that has not authenticated. Loopback is not
    // trusted more than any other address unless the application says so here.
    std::uint16_t loopbackUid = 2;  // "ressrv"
    std::uint16_t loopbackGid = 4;  // "user"
    // The largest request body accepted; a longer one closes the connection.
    std::uint32_t maxRequestBody = 16u * 1024u * 1024u;
    // A connection that sends nothing for this long is closed (milliseconds; 0: never), so
    // that silent or vanished peers cannot keep every connection slot taken.
    std::uint32_t idleTimeoutMs = 60000;
    // The longest a waiting request may keep its session waiting for subscribers'
    // replies (milliseconds); a waiting request with time-out 0 ("no limit") gets this.
    std::uint32_t maxWaitMs = 10000;
    // Connections served at once; further ones are closed at once.
    std::uint32_t maxConnections = 128;
};

}  // namespace VREX
