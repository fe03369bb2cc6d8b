#pragma once
// Helpers shared by the FFF and AFF readers and writers: byte-order conversion of header and
// index, the header checksum, bounded reading from a file or a memory block, and the index
// builder of the writers.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "legacy/fileformats/FffFormat.h"

namespace VREX::fff {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the container code keeps headers in little-endian form in memory");

inline constexpr char kFffId[4] = {'F', 'F', 'F', '\0'};
inline constexpr char kAffId[4] = {'A', 'F', 'F', '\0'};

// True when the stored header says little-endian (swapPattern bytes 01 00).
bool StoredLittleEndian(const tagVREXFILEHEAD& stored);
// Converts a stored header to native order when `convert` is set; the identifier stays as bytes.
void HeaderFromStored(tagVREXFILEHEAD& header, bool convert);
// Converts a native header to big-endian; the identifier stays as bytes.
void HeaderToBigEndian(tagVREXFILEHEAD& header);
// Reverses the byte order of every field of the entries (either direction).
void SwapIndex(tagVREXFILEINDEX* entries, std::size_t count);

// The header checksum of a native header and its native index: one CRC over the header with
// its checksum field 0, then every slot, all in little-endian form. An image stored big-endian
// is converted by the header's layout list, whose first element swaps the identifier too: its
// checksum covers the identifier as 00 "FFF" (`storedBigEndian`).
std::uint32_t HeaderChecksum(const tagVREXFILEHEAD& header, const tagVREXFILEINDEX* entries, std::size_t count,
                             bool storedBigEndian);
// Whether the stored checksum of a native header matches its index. A big-endian image also
// matches with the identifier taken as the bytes "FFF" and zero, the form earlier versions of
// this library wrote.
bool HeaderChecksumMatches(const tagVREXFILEHEAD& header, const tagVREXFILEINDEX* entries, std::size_t count,
                           bool storedBigEndian);

// The CRC-32 of a block of bytes.
std::uint32_t BlockChecksum(const unsigned char* data, std::size_t size);

// `value` rounded up to a multiple of 4.
constexpr std::uint64_t RoundUp4(std::uint64_t value) { return (value + 3) & ~std::uint64_t{3}; }

// A file or a memory block read at absolute offsets, every range checked in 64 bits against
// its size. Reads answer 0, 0x6401000A when the file cannot be positioned and 0x6401000F when
// the range passes the end.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    std::uint64_t Size() const { return mSize; }
    // True when [offset, offset + length) lies inside.
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= mSize && length <= mSize - offset;
    }
    virtual unsigned Read(std::uint64_t offset, void* target, std::uint32_t length) = 0;
    // The bytes in place for a memory block; null for a file.
    virtual const unsigned char* View(std::uint64_t offset, std::uint32_t length) const = 0;

protected:
    std::uint64_t mSize = 0;
};

class MemorySource final : public ImageSource {
public:
    MemorySource(const unsigned char* data, std::uint64_t size) : mData(data) { mSize = size; }
    unsigned Read(std::uint64_t offset, void* target, std::uint32_t length) override;
    const unsigned char* View(std::uint64_t offset, std::uint32_t length) const override;

private:
    const unsigned char* mData;
};

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class FileSource final : public ImageSource {
public:
    // 0x64010004 when the file cannot be opened for reading.
    unsigned Open(const char* path);
    unsigned Read(std::uint64_t offset, void* target, std::uint32_t length) override;
    const unsigned char* View(std::uint64_t, std::uint32_t) const override { return nullptr; }

private:
    FilePtr mFile;
};

// Reads the header at `position` and converts it to native order: by its swapPattern, or always
// from big-endian when `alwaysBigEndian` (AFF). 0, a read status, or 0x64070006 when the
// identifier is not `fileId`.
unsigned ReadHeader(ImageSource& source, std::uint64_t position, const char (&fileId)[4], bool alwaysBigEndian,
                    tagVREXFILEHEAD& header, bool& converted);
// Reads the index of the image at `position` in native order, after checking that it lies inside
// the source (0x6401000F otherwise).
unsigned ReadIndex(ImageSource& source, std::uint64_t position, const tagVREXFILEHEAD& header, bool converted,
                   std::vector<tagVREXFILEINDEX>& index);
// The end of the image at `position`, relative to it: the furthest of its index and of its used
// records, rounded up to 4.
unsigned ImageEnd(ImageSource& source, std::uint64_t position, const tagVREXFILEHEAD& header, bool converted,
                  std::uint64_t& end);

// Counts the images of a file of equal version-100 images whose first header (native order) is
// given: the first image ends at its furthest index or record end rounded up to 4, and every
// later image is taken to be as long as the second. Gives both lengths (0 when unknown).
// 0 images when anything but a version-100 header follows the first image or an index cannot be
// read; `withoutCommon` images when the second image is empty.
unsigned CountEqualImages(ImageSource& source, const tagVREXFILEHEAD& first, bool converted,
                          const char (&fileId)[4], bool alwaysBigEndian, std::uint32_t& firstLength,
                          std::uint32_t& commonLength, unsigned withoutCommon);

// Builds the header and index of one image as the writers lay them out: 14 slots to start,
// 16 more (and 512 added to every used offset) each time they are full, every record at a
// multiple of 4 after the index.
class IndexBuilder {
public:
    IndexBuilder(const char (&fileId)[4], std::uint32_t version);
    // Adds an entry; 0x64070003 when the image would pass 4 GiB.
    unsigned AddTag(std::uint16_t tag, std::uint16_t subtag, std::uint32_t revision, std::uint32_t size,
                    std::uint32_t checksum);
    std::uint32_t Capacity() const { return static_cast<std::uint32_t>(mSlots.size()); }
    // Header, index and every record with its padding.
    std::uint64_t ImageLength() const { return FirstRecordOffset() + mPaddedRecords; }
    std::uint64_t FirstRecordOffset() const { return kFffHeaderSize + std::uint64_t{kFffIndexEntrySize} * Capacity(); }
    tagVREXFILEHEAD& Header() { return mHeader; }
    std::vector<tagVREXFILEINDEX>& Slots() { return mSlots; }
    // Sets imageLength and the header checksum (when withChecksum) and gives the big-endian
    // bytes of header and index.
    std::vector<unsigned char> Finish(bool withChecksum);

private:
    tagVREXFILEHEAD mHeader{};
    std::vector<tagVREXFILEINDEX> mSlots;
    std::uint64_t mPaddedRecords = 0;
};

}  // namespace VREX::fff
