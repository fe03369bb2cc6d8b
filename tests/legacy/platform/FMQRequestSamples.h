#pragma once
// Request records of the queue server's protocol as a client sends them, for the server tests
// and for the fuzz target's seed corpus.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/IpcFMQ.h"

namespace fmqtest {

// A request record: the operation, the output length the client reads, and the fields.
inline VREX::FMQ_REQUEST_T request(std::uint32_t code, std::uint32_t outLength, const wchar_t* name = nullptr,
                                   unsigned id = 0, unsigned key = 0, std::vector<std::uint32_t> data = {}) {
    VREX::FMQ_REQUEST_T r{};
    FMQBuildInputBuffer(&r, name, id, data.data(), static_cast<unsigned>(data.size() * 4), key, 0);
    r.ulCode = code;
    r.ulOutLength = outLength;
    return r;
}

// What a client sends over one connection: each request record followed by the 4-byte
// acknowledgement it sends once it has read the answer.
inline std::vector<unsigned char> clientBytes(std::initializer_list<VREX::FMQ_REQUEST_T> requests) {
    std::vector<unsigned char> bytes;
    for (const auto& r : requests) {
        const auto* record = reinterpret_cast<const unsigned char*>(&r);
        bytes.insert(bytes.end(), record, record + sizeof r);
        const std::uint32_t acknowledgement = 1;
        const auto* ack = reinterpret_cast<const unsigned char*>(&acknowledgement);
        bytes.insert(bytes.end(), ack, ack + sizeof acknowledgement);
    }
    return bytes;
}

// Sessions of a client with a server whose application holds the queue of this id and key
// (messages of up to 16 bytes).
inline std::vector<std::vector<unsigned char>> clientSessionSamples(unsigned id, unsigned key) {
    using namespace VREX;
    return {
        clientBytes({request(FMQ_OP_VERSION, 4)}),
        clientBytes({request(FMQ_OP_CREATE, 0, L"netq", 0, 0, {4, 16, 2}), request(FMQ_OP_QUERY, 60, L"netq")}),
        clientBytes({request(FMQ_OP_WRITE, 0, nullptr, id, key, {0x80000001u, 2, 3, 4}),
                     request(FMQ_OP_READ, 16, nullptr, id, key)}),
        clientBytes({request(FMQ_OP_QUERY, 60, nullptr, id), request(FMQ_OP_DELETE, 0, nullptr, id, key)}),
        clientBytes({request(FMQ_OP_VERSION, 4), request(FMQ_OP_END_CONNECTION, 0)}),
    };
}

}  // namespace fmqtest
