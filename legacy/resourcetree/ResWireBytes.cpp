/*
 * Converts numbers, texts and raw byte runs to and from the byte sequences that travel on the
 * wire. The writer's multi-byte integers and doubles are first built in a small local form and
 * then go through one append routine, while the reader uses the same big-endian helpers in the
 * opposite direction. Each read first checks that its bytes are there, then stores the result and
 * advances the shared position, so a failed read leaves both position and output unchanged. The
 * raw helpers and the patch calls check no bounds and rely on their caller.
 */
#include "legacy/resourcetree/ResWireBytes.h"

#include <cstring>

namespace VREX {

// Reverses the bytes whatever the host order is, so the result is big-endian only on a
// little-endian host. There 1.0 lies in memory as 00 00 00 00 00 00 F0 3F and becomes 3F F0
// followed by six zeros.
double htond(double value) {
    unsigned char bytes[sizeof(double)];
    std::memcpy(bytes, &value, sizeof bytes);
    // Stops at the middle, because each step swaps a pair; running over all eight bytes would swap
    // them back.
    for (std::size_t i = 0; i < sizeof bytes / 2; ++i) {
        const unsigned char keep = bytes[i];
        bytes[i] = bytes[sizeof bytes - 1 - i];
        bytes[sizeof bytes - 1 - i] = keep;
    }
    double result;
    std::memcpy(&result, bytes, sizeof result);
    return result;
}

double ntohd(double value) { return htond(value); }

namespace ResWire {

std::uint16_t GetBe16(const unsigned char* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned int>(p[0]) << 8) | p[1]);
}

std::uint32_t GetBe32(const unsigned char* p) {
    // Widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Keeps only the low 16 bits: 0x12345 is written as 23 45, so a caller must check the range first.
void PutBe16(unsigned char* p, unsigned int value) {
    p[0] = static_cast<unsigned char>((value >> 8) & 0xFFu);
    p[1] = static_cast<unsigned char>(value & 0xFFu);
}

void PutBe32(unsigned char* p, std::uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>((value >> 16) & 0xFFu);
    p[2] = static_cast<unsigned char>((value >> 8) & 0xFFu);
    p[3] = static_cast<unsigned char>(value & 0xFFu);
}

void ByteWriter::be16(unsigned int value) {
    unsigned char b[2];
    PutBe16(b, value);
    bytes(b, sizeof b);
}

void ByteWriter::be32(std::uint32_t value) {
    unsigned char b[4];
    PutBe32(b, value);
    bytes(b, sizeof b);
}

void ByteWriter::le32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        u8((value >> (8 * i)) & 0xFFu);
    }
}

void ByteWriter::beDouble(double value) {
    const double swapped = htond(value);
    bytes(&swapped, sizeof swapped);
}

void ByteWriter::bytes(const void* data, std::size_t length) {
    // An empty vector may give a null data pointer, which goes no further than this.
    if (length == 0) {
        return;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    out_.insert(out_.end(), p, p + length);
}

void ByteWriter::cstr(const std::string& text) {
    bytes(text.data(), text.size());
    u8(0);
}

void ByteWriter::utf16z(const std::vector<unsigned short>& units) {
    bytes(units.data(), units.size() * sizeof(unsigned short));
    zeros(sizeof(unsigned short));
}

// The field must already have been written in full. An offset stays valid when the vector
// reallocates, which a saved pointer would not.
void ByteWriter::patchBe16(std::size_t offset, unsigned int value) { PutBe16(out_.data() + offset, value); }

void ByteWriter::patchBe32(std::size_t offset, std::uint32_t value) { PutBe32(out_.data() + offset, value); }

bool ByteReader::u8(unsigned char& value) {
    if (remaining() < 1) {
        return false;
    }
    value = data_[pos_++];
    return true;
}

bool ByteReader::be16(std::uint16_t& value) {
    if (remaining() < 2) {
        return false;
    }
    value = GetBe16(data_ + pos_);
    pos_ += 2;
    return true;
}

bool ByteReader::be32(std::uint32_t& value) {
    if (remaining() < 4) {
        return false;
    }
    value = GetBe32(data_ + pos_);
    pos_ += 4;
    return true;
}

bool ByteReader::le32(std::uint32_t& value) {
    if (remaining() < 4) {
        return false;
    }
    const unsigned char* p = data_ + pos_;
    value = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    pos_ += 4;
    return true;
}

bool ByteReader::beDouble(double& value) {
    if (remaining() < sizeof(double)) {
        return false;
    }
    double raw;
    std::memcpy(&raw, data_ + pos_, sizeof raw);
    value = ntohd(raw);
    pos_ += sizeof(double);
    return true;
}

bool ByteReader::skip(std::size_t count) {
    // Comparing with the remaining count avoids a sum of position and count that could wrap for a
    // huge count.
    if (remaining() < count) {
        return false;
    }
    pos_ += count;
    return true;
}

bool ByteReader::bytes(std::size_t count, const unsigned char*& view) {
    if (remaining() < count) {
        return false;
    }
    // The view points into the caller's buffer without a copy, so it lasts only as long as that
    // buffer.
    view = data_ + pos_;
    pos_ += count;
    return true;
}

bool ByteReader::cstr(std::string& text) {
    const void* zero = remaining() ? std::memchr(data_ + pos_, 0, remaining()) : nullptr;
    if (zero == nullptr) {
        return false;
    }
    // The length leaves out the zero, but the position moves past it: for 61 62 00 63 the text is
    // "ab" and the position advances by 3.
    const std::size_t length = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - (data_ + pos_));
    text.assign(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length + 1;
    return true;
}

bool ByteReader::text(std::size_t count, std::string& value) {
    if (remaining() < count || (count && std::memchr(data_ + pos_, 0, count) != nullptr)) {
        return false;
    }
    value.assign(reinterpret_cast<const char*>(data_ + pos_), count);
    pos_ += count;
    return true;
}

bool ByteReader::utf16z(std::vector<unsigned short>& units) {
    // Units gather here first so that the caller's vector stays untouched when no zero unit is
    // found.
    std::vector<unsigned short> found;
    // A lone last byte is never read as a unit: 41 00 42 00 00 gives two units, then fails.
    for (std::size_t at = pos_; at + 2 <= size_; at += 2) {
        unsigned short unit;
        std::memcpy(&unit, data_ + at, sizeof unit);  // the bytes need not be aligned
        if (unit == 0) {
            units.swap(found);
            pos_ = at + 2;
            return true;
        }
        found.push_back(unit);
    }
    return false;
}

bool ByteReader::seek(std::size_t offset) {
    if (offset > size_) {
        return false;
    }
    pos_ = offset;
    return true;
}

}  // namespace ResWire
}  // namespace VREX
