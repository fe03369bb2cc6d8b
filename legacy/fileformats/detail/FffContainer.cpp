/*
 * Reads and builds the header and index at the start of an FFF or AFF image, keeping both in
 * native little-endian form in memory. A reader calls ReadHeader first, which finds out whether
 * the stored form must be converted, and hands that flag on to ReadIndex and ImageEnd;
 * CountEqualImages chains these to measure the images of a file. A writer gives IndexBuilder one
 * AddTag for each record and then takes the big-endian header and index from Finish, which holds
 * no record data. Checksums are computed on the native form, so they come after conversion when
 * reading and before it when writing.
 */
#include "legacy/fileformats/detail/FffContainer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <sys/stat.h>

#include "legacy/platform/CCrc32.h"
#include "legacy/platform/Endian.h"
#include "legacy/platform/ErrList.h"

namespace VREX::fff {

bool StoredLittleEndian(const tagVREXFILEHEAD& stored) {
    // Compares the stored bytes themselves; anything but 01 00 counts as big-endian.
    unsigned char bytes[2];
    std::memcpy(bytes, &stored.swapPattern, sizeof(bytes));
    return bytes[0] == 1 && bytes[1] == 0;
}

namespace {

// The layout list swaps the identifier along with the numbers, so its bytes are saved and put
// back. The same swap serves both directions.
void SwapHeader(tagVREXFILEHEAD& header) {
    char fileId[4];
    std::memcpy(fileId, header.fileId, sizeof(fileId));
    DoEndian(kFffHeaderLayoutChain, &header, sizeof(header));
    std::memcpy(header.fileId, fileId, sizeof(fileId));
}

}  // namespace

void HeaderFromStored(tagVREXFILEHEAD& header, bool convert) {
    if (convert) {
        SwapHeader(header);
    }
}

void HeaderToBigEndian(tagVREXFILEHEAD& header) {
    SwapHeader(header);
}

void SwapIndex(tagVREXFILEINDEX* entries, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        DoEndian(kFffIndexLayoutChain, &entries[i], sizeof(tagVREXFILEINDEX));
    }
}

std::uint32_t HeaderChecksum(const tagVREXFILEHEAD& header, const tagVREXFILEINDEX* entries, std::size_t count,
                             bool storedBigEndian) {
    // The checksum cannot cover its own value, so it is zeroed in a copy and the caller's header
    // stays as it is.
    tagVREXFILEHEAD copy = header;
    copy.checksum = 0;
    if (storedBigEndian) {
        // Turns the bytes 'F' 'F' 'F' 0 into 0 'F' 'F' 'F'.
        std::reverse(std::begin(copy.fileId), std::end(copy.fileId));
    }
    CCrc32 crc(CCrc32::kStandardPolynomial, false);
    // The same crc object takes header and slots, and the second result replaces the first.
    // Without slots the header's value stands.
    std::uint32_t value = crc.Calc(reinterpret_cast<const char*>(&copy), sizeof(copy));
    if (count > 0) {
        value = crc.Calc(reinterpret_cast<const char*>(entries), count * sizeof(tagVREXFILEINDEX));
    }
    return value;
}

bool HeaderChecksumMatches(const tagVREXFILEHEAD& header, const tagVREXFILEINDEX* entries, std::size_t count,
                           bool storedBigEndian) {
    // The second form is tried only for big-endian images and only when the first does not match.
    return HeaderChecksum(header, entries, count, storedBigEndian) == header.checksum ||
           (storedBigEndian && HeaderChecksum(header, entries, count, false) == header.checksum);
}

std::uint32_t BlockChecksum(const unsigned char* data, std::size_t size) {
    CCrc32 crc(CCrc32::kStandardPolynomial, false);
    return crc.Calc(reinterpret_cast<const char*>(data), size);
}

// --- Sources ---------------------------------------------------------------------------------

unsigned MemorySource::Read(std::uint64_t offset, void* target, std::uint32_t length) {
    // Checked before the offset is added to the pointer. A zero length at the very end passes and
    // copies nothing.
    if (!Holds(offset, length)) {
        return ERR_FILE_TRUNCATED;
    }
    if (length > 0) {
        std::memcpy(target, mData + offset, length);
    }
    return ERR_OK;
}

// The pointer refers to the caller's memory, so it is valid only as long as that is.
const unsigned char* MemorySource::View(std::uint64_t offset, std::uint32_t length) const {
    return Holds(offset, length) ? mData + offset : nullptr;
}

unsigned FileSource::Open(const char* path) {
    mFile.reset(std::fopen(path != nullptr ? path : "", "rb"));
    struct stat info {};
    // The check is made on the opened handle, so type and size belong to the file that will be
    // read. Directories and devices are refused, since st_size is meaningful here only for a
    // regular file.
    if (!mFile || ::fstat(fileno(mFile.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        mFile.reset();
        return ERR_CANT_OPEN_FILE_FOR_READING;
    }
    mSize = static_cast<std::uint64_t>(info.st_size);
    return ERR_OK;
}

// Needs a successful Open before it, since the file handle is used without a check.
unsigned FileSource::Read(std::uint64_t offset, void* target, std::uint32_t length) {
    // The offset is compared with the range of off_t before the cast, which could otherwise make
    // it negative. Seeking comes before the size check, so a position that cannot be reached
    // reports a read error rather than truncation.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::fseeko(mFile.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        return ERR_CANT_READ_FILE;
    }
    if (!Holds(offset, length)) {
        return ERR_FILE_TRUNCATED;
    }
    // The range was inside the size taken at Open, so a short read here can mean that the file has
    // shrunk since, or that reading failed.
    if (length > 0 && std::fread(target, 1, length, mFile.get()) != length) {
        return ERR_FILE_TRUNCATED;
    }
    return ERR_OK;
}

unsigned ReadHeader(ImageSource& source, std::uint64_t position, const char (&fileId)[4], bool alwaysBigEndian,
                    tagVREXFILEHEAD& header, bool& converted) {
    if (const unsigned status = source.Read(position, &header, sizeof(header)); status != ERR_OK) {
        return status;
    }
    // Compared before the conversion, on the bytes as stored.
    if (std::memcmp(header.fileId, fileId, sizeof(header.fileId)) != 0) {
        return ERR_BAD_HEADER;
    }
    converted = alwaysBigEndian || !StoredLittleEndian(header);
    HeaderFromStored(header, converted);
    return ERR_OK;
}

unsigned ReadIndex(ImageSource& source, std::uint64_t position, const tagVREXFILEHEAD& header, bool converted,
                   std::vector<tagVREXFILEINDEX>& index) {
    const std::uint64_t start = position + header.indexOffset;
    // Multiplied in 64 bits: with entries of 32 bytes, a count of 0x08000000 gives 2^32, which
    // would be 0 in 32 bits.
    const std::uint64_t bytes = std::uint64_t{header.indexCount} * kFffIndexEntrySize;
    // Made before the vector is sized, so a false count cannot demand more memory than the source
    // has bytes. The second test keeps the cast for Read exact.
    if (!source.Holds(start, bytes) || bytes > std::numeric_limits<std::uint32_t>::max()) {
        return ERR_FILE_TRUNCATED;
    }
    index.assign(header.indexCount, tagVREXFILEINDEX{});
    if (const unsigned status = source.Read(start, index.data(), static_cast<std::uint32_t>(bytes)); status != ERR_OK) {
        return status;
    }
    if (converted) {
        SwapIndex(index.data(), index.size());
    }
    return ERR_OK;
}

unsigned ImageEnd(ImageSource& source, std::uint64_t position, const tagVREXFILEHEAD& header, bool converted,
                  std::uint64_t& end) {
    std::vector<tagVREXFILEINDEX> index;
    if (const unsigned status = ReadIndex(source, position, header, converted, index); status != ERR_OK) {
        return status;
    }
    // The index counts as part of the image, and the end is rounded up to 4 as the writer pads
    // every record: an image without records still ends after its index, and an unpadded last
    // record does not shift where the next image starts (a wrong image read, or a bad header).
    end = std::uint64_t{header.indexOffset} + std::uint64_t{header.indexCount} * kFffIndexEntrySize;
    // The first slot with tag 0 ends the used ones. With the index ending at 512 and one record of
    // 10 bytes at 512, the end is 522, rounded up to 524.
    for (const tagVREXFILEINDEX& entry : index) {
        if (entry.tag == 0) {
            break;
        }
        end = std::max(end, std::uint64_t{entry.dataOffset} + entry.dataSize);
    }
    end = RoundUp4(end);
    return ERR_OK;
}

unsigned CountEqualImages(ImageSource& source, const tagVREXFILEHEAD& first, bool converted,
                          const char (&fileId)[4], bool alwaysBigEndian, std::uint32_t& firstLength,
                          std::uint32_t& commonLength, unsigned withoutCommon) {
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    firstLength = 0;
    commonLength = 0;
    std::uint64_t end = 0;
    if (ImageEnd(source, 0, first, converted, end) != ERR_OK || end > kLimit) {
        return 0;
    }
    firstLength = static_cast<std::uint32_t>(end);
    // The rounded end may lie up to 3 bytes past a file whose last record is unpadded, hence >=
    // rather than ==.
    if (end >= source.Size()) {
        return 1;  // nothing follows the first image
    }
    tagVREXFILEHEAD second{};
    bool secondConverted = false;
    std::uint64_t common = 0;
    // The tests run in order: the version is looked at only after the header was read, and
    // `common` only after ImageEnd set it. On failure firstLength stays set while commonLength is
    // 0.
    if (ReadHeader(source, end, fileId, alwaysBigEndian, second, secondConverted) != ERR_OK ||
        second.version != kFffVersionSingle || ImageEnd(source, end, second, secondConverted, common) != ERR_OK ||
        common > kLimit) {
        return 0;
    }
    commonLength = static_cast<std::uint32_t>(common);
    // An index at offset 0 without slots or records gives length 0, which must not reach the
    // division below.
    if (common == 0) {
        return withoutCommon;
    }
    // With 1000 bytes, a first image of 400 and later ones of 200, this gives 600 / 200 + 1 = 4. A
    // remainder shorter than one image is not counted.
    const std::uint64_t count = (source.Size() - end) / common + 1;
    return count > kLimit ? 0 : static_cast<unsigned>(count);
}

// --- Index builder -------------------------------------------------------------------------

IndexBuilder::IndexBuilder(const char (&fileId)[4], std::uint32_t version) : mSlots(kFffInitialSlots) {
    std::memcpy(mHeader.fileId, fileId, sizeof(mHeader.fileId));
    mHeader.version = version;
    mHeader.indexOffset = kFffHeaderSize;
    mHeader.indexCount = kFffInitialSlots;
    mHeader.nextId = 2;  // entry id 1 plus one
}

unsigned IndexBuilder::AddTag(std::uint16_t tag, std::uint16_t subtag, std::uint32_t revision, std::uint32_t size,
                              std::uint32_t checksum) {
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    std::size_t slot = 0;
    // Slots fill from the front, so the first one with tag 0 is the next free.
    while (slot < mSlots.size() && mSlots[slot].tag != 0) {
        ++slot;
    }
    std::uint32_t shift = 0;
    if (slot == mSlots.size()) {
        // When the slots are full, the larger index pushes the records back by 16 * 32 = 512
        // bytes.
        shift = kFffSlotGrowth * kFffIndexEntrySize;
    }
    const std::uint64_t offset = FirstRecordOffset() + shift + mPaddedRecords;
    // Tested before anything changes, so a refused entry leaves the builder as it was.
    if (offset + RoundUp4(size) > kLimit) {
        return ERR_OUT_OF_RANGE;
    }
    if (shift != 0) {
        for (tagVREXFILEINDEX& used : mSlots) {
            used.dataOffset += shift;
        }
        mSlots.resize(mSlots.size() + kFffSlotGrowth);
        // Must stay equal to the number of slots, since readers take the index length from it.
        mHeader.indexCount += kFffSlotGrowth;
    }
    // Taken after the resize, which would invalidate an earlier reference.
    tagVREXFILEINDEX& entry = mSlots[slot];
    entry.tag = tag;
    entry.subtag = subtag;
    entry.revision = revision;
    entry.id = 1;
    entry.dataOffset = static_cast<std::uint32_t>(offset);
    entry.dataSize = size;
    entry.checksum = checksum;
    // A size of 10 is recorded as 10 but moves the next record by 12. The caller must therefore
    // write the records in the order of the AddTag calls, each padded to 4.
    mPaddedRecords += RoundUp4(size);
    return ERR_OK;
}

std::vector<unsigned char> IndexBuilder::Finish(bool withChecksum) {
    // Set before the checksum, which covers it. The cast loses nothing, since AddTag keeps the
    // image within 32 bits.
    mHeader.imageLength = static_cast<std::uint32_t>(ImageLength());
    mHeader.checksum = withChecksum ? HeaderChecksum(mHeader, mSlots.data(), mSlots.size(), true) : 0;
    std::vector<unsigned char> bytes(FirstRecordOffset());
    // Only copies are swapped, so header and slots stay native and Finish can be called again
    // after more tags.
    tagVREXFILEHEAD header = mHeader;
    HeaderToBigEndian(header);
    std::memcpy(bytes.data(), &header, sizeof(header));
    std::vector<tagVREXFILEINDEX> slots = mSlots;
    SwapIndex(slots.data(), slots.size());
    std::memcpy(bytes.data() + sizeof(header), slots.data(), slots.size() * sizeof(tagVREXFILEINDEX));
    return bytes;
}

}  // namespace VREX::fff
