#pragma once
// Byte-level building blocks of the resource-tree wire protocol: the fixed sizes and limits
// both ends agree on, the double byte-order helpers, and a bounded writer and reader.
//
// Every multi-byte field of the protocol is big-endian, except UTF-16 text and the group id of
// the dump requests, which travel in the sender's native (little-endian) order. The reader
// never reads past the bytes it was given: each read reports whether the bytes were there, so
// that a decoder can turn a short or lying message into a protocol error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VREX {

// The eight bytes of the double in reverse order (the same operation both ways).
double htond(double value);
double ntohd(double value);

namespace ResWire {

using Bytes = std::vector<unsigned char>;

// The largest body a frame may announce or a decoder accepts. Generous enough for the largest
// transparent value a camera sends (a full radiometric frame with its header); anything
// longer is a protocol error, never an allocation of what the peer asked for.
inline constexpr std::uint32_t kMaxMessageSize = 64u * 1024u * 1024u;

inline constexpr unsigned char kFrameMarker = 0xFE;
inline constexpr std::size_t kBaseHeaderSize = 8;
inline constexpr std::size_t kClientBufferSize = 2048;  // client send and receive buffers
inline constexpr std::size_t kServerBodyInBuffer = 2040;  // largest body read into the server buffer
inline constexpr std::size_t kDatagramSize = 1020;       // notification receive buffer

// Appends protocol fields to a byte vector.
class ByteWriter {
public:
    explicit ByteWriter(Bytes& out) : out_(out) {}

    void u8(unsigned int value) { out_.push_back(static_cast<unsigned char>(value & 0xFFu)); }
    void be16(unsigned int value);
    void be32(std::uint32_t value);
    void le32(std::uint32_t value);
    void beDouble(double value);
    void bytes(const void* data, std::size_t length);
    void zeros(std::size_t count) { out_.insert(out_.end(), count, 0); }
    // The text's bytes followed by a zero byte.
    void cstr(const std::string& text);
    // UTF-16 units in native order followed by a zero unit.
    void utf16z(const std::vector<unsigned short>& units);
    std::size_t size() const { return out_.size(); }

    // Overwrites a be16 or be32 field written earlier at offset.
    void patchBe16(std::size_t offset, unsigned int value);
    void patchBe32(std::size_t offset, std::uint32_t value);

private:
    Bytes& out_;
};

// Reads protocol fields from a bounded range. A failed read consumes nothing.
class ByteReader {
public:
    ByteReader(const unsigned char* data, std::size_t size) : data_(data), size_(data ? size : 0) {}

    std::size_t offset() const { return pos_; }
    std::size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ == size_; }
    const unsigned char* current() const { return data_ + pos_; }

    bool u8(unsigned char& value);
    bool be16(std::uint16_t& value);
    bool be32(std::uint32_t& value);
    bool le32(std::uint32_t& value);
    bool beDouble(double& value);
    bool skip(std::size_t count);
    // A view of the next count bytes, consumed.
    bool bytes(std::size_t count, const unsigned char*& view);
    // A text up to its zero byte, which must lie inside the range; the zero is consumed.
    bool cstr(std::string& text);
    // A text of exactly count bytes (no zero); fails when a zero byte lies inside it.
    bool text(std::size_t count, std::string& value);
    // UTF-16 units in native order up to a zero unit inside the range; the zero is consumed.
    bool utf16z(std::vector<unsigned short>& units);
    // Moves to an absolute offset inside the range (the end included).
    bool seek(std::size_t offset);

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Field helpers on raw bytes; the caller has checked the bounds.
std::uint16_t GetBe16(const unsigned char* p);
std::uint32_t GetBe32(const unsigned char* p);
void PutBe16(unsigned char* p, unsigned int value);
void PutBe32(unsigned char* p, std::uint32_t value);

}  // namespace ResWire
}  // namespace VREX
