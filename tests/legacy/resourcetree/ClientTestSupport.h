#pragma once
// Helpers of the client tests: hand-written reply sections, and a transport connected to the scripted peer.

#include <cstdint>
#include <cstring>
#include <memory>

#include "legacy/resourcetree/CResourceClientLibSocket.h"
#include "legacy/resourcetree/ResCommType.h"
#include "legacy/resourcetree/ResWireBytes.h"
#include "tests/legacy/resourcetree/ScriptedResourcePeer.h"
#include "tests/legacy/resourcetree/WireTestBytes.h"

namespace VREX {
namespace clienttest {

using ResWire::Bytes;
using testing_peers::PeerAction;
using testing_peers::PeerRequest;
using testing_peers::ScriptedResourcePeer;
using wiretest::B;

// A bound on every wait of the tests, so that a client that waits for the wrong thing fails instead of hanging.
constexpr unsigned kTestTimeoutMs = 20000;

// The 41-byte attribute section, written from the protocol's table: the attribute bits as bytes, owner, counts.
struct Attr {
    unsigned char type = 2;
    std::uint32_t word = 0;
    std::uint16_t uid = 0;
    std::uint16_t gid = 0;
    std::uint32_t openCountMinus1 = 0;
    std::uint32_t subscribers = 0;
    std::uint32_t children = 0;
    unsigned char hint = 0;  // 2 hex, 3 binary, 4 time, 5 kelvin

    Bytes Section() const {
        const auto bit = [this](unsigned n) { return static_cast<unsigned char>((word >> n) & 1u); };
        Bytes s{0x42, type, bit(0), bit(1), bit(2), bit(3), bit(14), bit(12)};
        ResWire::ByteWriter w(s);
        w.be32(openCountMinus1);
        w.be32(subscribers);
        for (unsigned char b : {bit(13), bit(16), bit(18), static_cast<unsigned char>(hint == 2),
                                static_cast<unsigned char>(hint == 3), static_cast<unsigned char>(hint == 4),
                                bit(19)}) {
            w.u8(b);
        }
        for (unsigned n = 4; n <= 11; ++n) {
            w.u8(bit(n));
        }
        w.u8(bit(23));
        w.be16(uid);
        w.be16(gid);
        w.be32(children);
        w.u8(hint == 5);
        return s;
    }
};

// The combined 0x0D reply: attribute, value and limits sections, then the rest.
inline Bytes Combined(const Bytes& attributes, const Bytes& value, const Bytes& limits, const Bytes& rest = {}) {
    Bytes reply{0x0D, 0};
    ResWire::ByteWriter w(reply);
    w.be16(static_cast<unsigned>(attributes.size()));
    w.be16(static_cast<unsigned>(value.size()));
    w.be16(static_cast<unsigned>(limits.size()));
    for (const Bytes* part : {&attributes, &value, &limits, &rest}) {
        reply.insert(reply.end(), part->begin(), part->end());
    }
    return reply;
}

inline Bytes Int32Section(std::int32_t number) {
    Bytes s{0x02, 0x02};
    ResWire::ByteWriter(s).be32(static_cast<std::uint32_t>(number));
    return s;
}

// A transport connected to a scripted peer, with the buffers of a client tree.
struct LibConnection {
    explicit LibConnection(unsigned char version) : lib("127.0.0.1", peer.port()) {
        comm.kind = ResCommType::KIND_TCP;
        comm.version = version;
        comm.timeout = kTestTimeoutMs;
        opened = lib.Open();
        lib.ResSetTimeout(kTestTimeoutMs);
        std::memset(send, 0, sizeof send);
        std::memset(recv, 0, sizeof recv);
    }

    ScriptedResourcePeer peer;
    CResourceClientLibSocket lib;
    ResCommType comm;
    std::uint32_t opened = 0;
    unsigned char send[ResWire::kClientBufferSize];
    unsigned char recv[ResWire::kClientBufferSize];
};

}  // namespace clienttest
}  // namespace VREX
