/*
 * Drives the client request code without a network: a reply buffer is split into a version byte
 * and a stream, and the stream is served from memory to one library call after another.
 * ReplayEveryRequest builds a fresh ReplayTransport per call, so the calls do not consume each
 * other's bytes, while the send and receive buffers and the value targets are shared between them.
 * The batch requests take their nodes, ids and paths from a ReplayNodes that the caller builds
 * first.
 */
#pragma once
// Feeds the same reply bytes to every request function of the client library through an in-memory transport, as
// if a server had answered each request with them. Used by the seeded random-reply test and by the fuzz target;
// the bytes may be anything.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "legacy/resourcetree/CClientResource.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourceClientLib.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CResourceValueSet.h"
#include "legacy/resourcetree/ResWireBytes.h"

namespace VREX {
namespace wiretest {

// A transport whose peer takes every request and answers with the given bytes, then ends the stream.
class ReplayTransport final : public CResourceClientLib {
public:
    // Keeps only the pointer, so data must outlive the transport.
    ReplayTransport(const unsigned char* data, std::size_t size)
        : CResourceClientLib("127.0.0.1", 22136), m_data(data), m_size(size) {}

    int SetSocketBlocking(int) override { return 0; }
    int ResSend(ResCommType, char*, int length) override { return length; }
    int ResRecv(ResCommType, char* buffer, int size) override {
        // m_at never passes m_size, so the subtraction cannot wrap. A request is cut to what is
        // left and a negative size reads nothing: with 10 bytes, 8 of them consumed, a request for
        // 4 returns 2 and the next one returns 0, which is how the end of the stream shows.
        const std::size_t left = m_size - m_at;
        const std::size_t count = size < 0 ? 0 : static_cast<std::size_t>(size) < left ? size : left;
        std::memcpy(buffer, m_data + m_at, count);
        m_at += count;
        return static_cast<int>(count);
    }
    std::uint32_t Open() override { return 0; }
    int Close() override { return 0; }
    int TmpGetSocket() override { return 3; }
    // Writes a full sockaddr_in without looking at the incoming length, so address must have room
    // for one.
    int local_getsockname(ResCommType, sockaddr* address, unsigned* length) override {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(5000);
        std::memcpy(address, &local, sizeof local);
        *length = sizeof local;
        return 0;
    }
    int ResSetTimeout(unsigned) override { return 0; }

private:
    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Nodes for the batch requests: proxies of a tree that never connects.
struct ReplayNodes {
    // The first three positions of nodes, values and ids belong together, one per path with id 7;
    // the fourth pairs a null node with id 8, so the batch calls also meet a missing node. paths
    // has no fourth entry.
    ReplayNodes() {
        for (const char* path : {".a", ".a.b", ".c"}) {
            auto* proxy = new CClientResource(CResourcePath(path));
            tree.AddOpen(proxy);
            nodes.Add(proxy);
            proxy->Close();
            values << CResourceValue(0);
            ids << CResourceValue(7);
            paths << CResourceValue(path);
        }
        nodes.Add(nullptr);
        values << CResourceValue(0);
        ids << CResourceValue(8);
    }
    // Declared before nodes, so it is destroyed after the set that refers to its proxies.
    CClientResourceTree tree;
    CResourceSet nodes;
    CResourceValueSet values;
    CResourceValueSet ids;
    CResourceValueSet paths;
};

// Every request function, each answered with data (first byte: the protocol version, the rest: the reply stream).
inline void ReplayEveryRequest(const unsigned char* data, std::size_t size, ReplayNodes& fixture) {
    // An empty input has no version byte, and size - 1 below would wrap.
    if (size == 0) {
        return;
    }
    ResCommType comm;
    comm.kind = ResCommType::KIND_TCP;
    // Maps any byte to a version from 0 to 13, for example 200 to 4.
    comm.version = data[0] % 14;
    const unsigned char* reply = data + 1;
    const std::size_t length = size - 1;
    std::vector<unsigned char> send(ResWire::kClientBufferSize);
    std::vector<unsigned char> recv(ResWire::kClientBufferSize);
    unsigned char* s = send.data();
    unsigned char* r = recv.data();
    // A new transport starts at m_at 0, so the call sees the reply from its first byte, whatever
    // the call before it consumed.
    const auto run = [&](auto call) {
        ReplayTransport transport(reply, length);
        call(transport);
    };
    CResourceValue text("x");
    CResourceValue number(5);
    CResourceValue transparent(nullptr, 16, CResourceValue::COPY_TYPE_COPY, CResourceValue::VALUE_HINT_NONE, 1);
    // The same target goes through three calls in turn, so a later call starts with whatever the
    // earlier one left in it.
    for (CResourceValue* target : {&text, &number, &transparent}) {
        run([&](CResourceClientLib& lib) { lib.ResReadData(comm, s, r, nullptr, ".a", *target); });
        ResAttr attr{};
        run([&](CResourceClientLib& lib) { lib.ResReadAttrDataLimits(comm, s, r, nullptr, ".a", &attr, *target); });
        run([&](CResourceClientLib& lib) { lib.ResReadLimits(comm, s, r, nullptr, ".a", *target); });
    }
    char* name = nullptr;
    run([&](CResourceClientLib& lib) {
        // On status 0 name refers to an array that this caller must release with delete[]; on
        // another status nothing is released.
        if (lib.ResIterate(comm, s, r, nullptr, ".a", 4, &name) == 0) {
            delete[] name;
        }
    });
    run([&](CResourceClientLib& lib) {
        if (lib.ResCreateNamedInstance(comm, s, r, nullptr, ".a", "n", 1, 5, &name) == 0) {
            delete[] name;
        }
    });
    unsigned char version = 0;
    ResAttr attr{};
    run([&](CResourceClientLib& lib) { lib.ResProtocolVersion(comm, s, r, version); });
    run([&](CResourceClientLib& lib) { lib.ResReadAttributes(comm, s, r, ".a", &attr); });
    run([&](CResourceClientLib& lib) { lib.ResWriteDataEx(comm, s, r, nullptr, ".a", number, 0, 0); });
    run([&](CResourceClientLib& lib) { lib.ResAddSubscriber(comm, s, r, nullptr, ".a", 1, 2, 1, 3, 4, 0, 0, 0); });
    run([&](CResourceClientLib& lib) { lib.ResVerify(comm, s, r, nullptr, ".a"); });
    run([&](CResourceClientLib& lib) { lib.ResOpenSession(comm, s, r, 0); });

    CResourceValueSet attrs;
    CResourceValueSet statuses;
    CResourceValueSet results;
    run([&](CResourceClientLib& lib) {
        lib.ResReadDataMulti(comm, s, r, nullptr, fixture.nodes, attrs, fixture.values, statuses);
    });
    run([&](CResourceClientLib& lib) { lib.ResVerifyMulti(comm, s, r, nullptr, fixture.paths, results); });
    run([&](CResourceClientLib& lib) {
        // results still holds what ResVerifyMulti left in it when this call starts, and the
        // removal below receives it the same way.
        lib.ResAddSubscriberMulti(comm, s, r, nullptr, fixture.nodes, 1, fixture.ids, 1, 2, 3, 0, 0, results);
    });
    run([&](CResourceClientLib& lib) {
        lib.ResRemoveSubscriberMulti(comm, s, r, nullptr, fixture.nodes, 1, fixture.ids, 1, 2, results);
    });
}

}  // namespace wiretest
}  // namespace VREX
