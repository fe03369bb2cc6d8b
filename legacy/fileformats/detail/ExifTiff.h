#pragma once
// Bounded access to the TIFF block of an EXIF segment: numbers in the block's byte order and
// IFD entries whose values are checked to lie inside the block before anything is read.

#include <cstddef>
#include <cstdint>

namespace VREX::jpeg {

// TIFF field types and their sizes in bytes (0 for types this system does not read: 0, 8
// SSHORT, and everything above 10).
enum TiffType : std::uint16_t {
    TIFF_BYTE = 1,
    TIFF_ASCII = 2,
    TIFF_SHORT = 3,
    TIFF_LONG = 4,
    TIFF_RATIONAL = 5,
    TIFF_SBYTE = 6,
    TIFF_UNDEFINED = 7,
    TIFF_SLONG = 9,
    TIFF_SRATIONAL = 10,
};
unsigned int TiffTypeSize(unsigned int type);

struct TiffBlock {
    const unsigned char* data;
    std::uint32_t size;
    bool bigEndian;

    // True when [offset, offset + length) lies inside the block (computed in 64 bits).
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size && length <= size - offset;
    }
    // Readers of numbers the caller has checked with Holds.
    std::uint16_t U16(std::uint32_t offset) const;
    std::uint32_t U32(std::uint32_t offset) const;
};

// One 12-byte IFD entry with the place of its value: inside the entry when it fits in 4 bytes,
// else where the entry's offset field points.
struct IfdEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t valueOffset;  // of the value in the block
};

// Reads the entry at `offset` (which the caller has checked). False for a type that is not read
// or a value that does not lie inside the block.
bool ReadIfdEntry(const TiffBlock& tiff, std::uint32_t offset, IfdEntry& entry);

// The index-th value of an entry as an unsigned integer (BYTE, SHORT, LONG, SBYTE, UNDEFINED,
// SLONG; signed types as their bit pattern). False for another type or index.
bool EntryUnsigned(const TiffBlock& tiff, const IfdEntry& entry, std::uint32_t index, std::uint32_t& value);
// The index-th value of a RATIONAL or SRATIONAL entry.
bool EntryRational(const TiffBlock& tiff, const IfdEntry& entry, std::uint32_t index, std::uint32_t& numerator,
                   std::uint32_t& denominator);
// Copies the bytes of a one-byte entry (ASCII, BYTE, UNDEFINED) up to the first zero byte and
// at most maxChars of them, and terminates the copy; `text` has maxChars + 1 bytes. Another
// type leaves the text alone and gives false.
bool EntryText(const TiffBlock& tiff, const IfdEntry& entry, char* text, std::size_t maxChars);

}  // namespace VREX::jpeg
