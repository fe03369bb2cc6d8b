/*
 * Reads unsigned integers of two or four bytes from a stream through one template that assembles
 * them by shifting, so the result does not depend on the host's own byte order.
 */
#include "core/utilities/ByteOrder.h"

#include <cstddef>
#include <istream>

namespace quarn::filesystem {
namespace {

// Reads N bytes and assembles them, the first read byte most significant or least.
template <typename T, std::size_t N, bool bigEndian>
T readUnsigned(std::istream& in) {
    unsigned char bytes[N] = {};
    in.read(reinterpret_cast<char*>(bytes), N);
    T value = 0;
    for (std::size_t i = 0; i < N; ++i) {
        // Little-endian input is walked backwards: bytes 34 12 are taken as 12, then 34, giving
        // 0x1234.
        auto const byte = static_cast<T>(bytes[bigEndian ? i : N - 1 - i]);
        value = static_cast<T>((value << 8) | byte);
    }
    return value;
}

}  // namespace

std::uint16_t readBeU16(std::istream& in) { return readUnsigned<std::uint16_t, 2, true>(in); }
std::uint32_t readBeU32(std::istream& in) { return readUnsigned<std::uint32_t, 4, true>(in); }
std::uint16_t readLeU16(std::istream& in) { return readUnsigned<std::uint16_t, 2, false>(in); }
std::uint32_t readLeU32(std::istream& in) { return readUnsigned<std::uint32_t, 4, false>(in); }

}  // namespace quarn::filesystem
