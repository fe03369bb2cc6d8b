#pragma once
// Writing expected protocol bytes by hand: numbers are single bytes, texts their characters
// without a zero.

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "legacy/resourcetree/ResWireBytes.h"

namespace VREX {
namespace wiretest {

struct Piece {
    ResWire::Bytes bytes;
    Piece(int value) : bytes{static_cast<unsigned char>(value)} {}  // NOLINT: a byte
    Piece(const char* text) : bytes(text, text + std::strlen(text)) {}  // NOLINT: its characters
};

inline ResWire::Bytes B(std::initializer_list<Piece> pieces) {
    ResWire::Bytes out;
    for (const auto& p : pieces) {
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }
    return out;
}

inline std::string Hex(const ResWire::Bytes& bytes) {
    std::string text;
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        text += buf;
    }
    return text;
}

inline std::uint32_t Ipv4(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

}  // namespace wiretest
}  // namespace VREX
