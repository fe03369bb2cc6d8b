#pragma once
// Reading and writing single fields of FFF headers, index entries and camera records in a
// given byte order, at byte addresses (no alignment needed). The builders run on
// little-endian hosts only: "native order" in this folder is little-endian.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/utilities/ByteOrder.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the FFF builders assume a little-endian host");

namespace quarn::fff::detail {

inline std::uint16_t loadU16(std::uint8_t const* at, bool bigEndian) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return bigEndian ? filesystem::swapEndian(value) : value;
}

inline std::uint32_t loadU32(std::uint8_t const* at, bool bigEndian) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return bigEndian ? filesystem::swapEndian(value) : value;
}

inline void storeU16(std::uint8_t* at, std::uint16_t value, bool bigEndian) {
    if (bigEndian) value = filesystem::swapEndian(value);
    std::memcpy(at, &value, sizeof value);
}

inline void storeU32(std::uint8_t* at, std::uint32_t value, bool bigEndian) {
    if (bigEndian) value = filesystem::swapEndian(value);
    std::memcpy(at, &value, sizeof value);
}

// A camera record's own byte order: a first byte 0 (the high byte of a small pixelSize or of
// any other small leading field) means big-endian.
inline bool isBigEndianRecord(std::uint8_t const* record) { return record[0] == 0; }

// A container's byte order: the swapPattern bytes 01 00 (at offset 36 of the header) mean
// little-endian, anything else big-endian.
inline bool isBigEndianHeader(std::uint8_t const* header) { return !(header[36] == 1 && header[37] == 0); }

// A value copied into a trivially copyable object, and back.
template <typename T>
T loadStruct(std::uint8_t const* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T>
void storeStruct(std::uint8_t* at, T const& value) {
    std::memcpy(at, &value, sizeof value);
}

// A fixed-size text field: the text (cut to leave a terminating zero) and zeros after it.
template <std::size_t N>
void setText(char (&field)[N], char const* text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

}  // namespace quarn::fff::detail
