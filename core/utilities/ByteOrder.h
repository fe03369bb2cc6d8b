#pragma once

// Fixed-width unsigned integers from binary streams, in either byte order. A value is
// meaningful only when the read succeeded: the caller tests the stream.

#include <cstdint>
#include <iosfwd>

namespace quarn::filesystem {

std::uint16_t readBeU16(std::istream& in);
std::uint32_t readBeU32(std::istream& in);
std::uint16_t readLeU16(std::istream& in);
std::uint32_t readLeU32(std::istream& in);

constexpr std::uint16_t swapEndian(std::uint16_t value) noexcept {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

constexpr std::uint32_t swapEndian(std::uint32_t value) noexcept {
    return (value >> 24) | ((value >> 8) & 0x0000ff00u) | ((value << 8) & 0x00ff0000u) | (value << 24);
}

}  // namespace quarn::filesystem
