#include "legacy/fileformats/CFFFfileFormat.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <new>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CPixelCompress.h"
#include "legacy/fileformats/CWriteTarget.h"
#include "legacy/fileformats/detail/FffContainer.h"
#include "legacy/fileformats/detail/ReadBudget.h"
#include "legacy/platform/ChecksumPolicy.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/platform/SysLog.h"

namespace VREX {

using fff::FileSource;
using fff::ImageSource;
using fff::MemorySource;

// One record on its way between the file and the buffer.
struct CFFFfileFormat::Record {
    std::uint32_t tag = 0;
    std::uint16_t subtag = 0;        // current
    std::uint16_t foundSubtag = 0;   // as found in the file or the part
    std::uint32_t length = 0;
    std::uint32_t compression = 0;   // writing: 0 none, 1 compress, 2 compressed, 3 pass-through
    const unsigned char* data = nullptr;
    std::unique_ptr<unsigned char[]> owned;  // set when the object owns `data`
    std::uint32_t revision = 0;
    bool precompressedPart = false;  // written from a PART_PRECOMPRESSED_IMAGE
};

namespace {

enum Compression : std::uint32_t {
    kNone = 0,
    kCompress = 1,
    kCompressed = 2,
    kCompressPassThrough = 3,
};

constexpr std::size_t kWalkStartCapacity = 18000;  // sequence offsets before the first doubling

const char kReadPrefix[] = "ULONG VREX::CFFFfileFormat::ReadFileCommon(VREX::CImageBuffer &): ";
const char kWriteMemoryPrefix[] =
    "ULONG VREX::CFFFfileFormat::WriteFile(const VREX::CImageBuffer &, char **, ULONG &): ";

bool IsCompressedSubtag(unsigned int subtag) {
    return subtag == FFF_PIXELS_SUBTAG_PNG || subtag == FFF_PIXELS_SUBTAG_JPEGLS || subtag == FFF_PIXELS_SUBTAG_JPEG;
}

bool IsInfraredTag(unsigned int tag) {
    return (tag >= 0x01 && tag <= 0x07) || (tag >= 0x0B && tag <= 0x0D) || tag == 0x14 || (tag >= 0x16 && tag <= 0x18);
}

// What the records of one image hold, for the file-mode refinement.
struct Contents {
    bool ir = false, irPng = false, irJls = false;
    bool visual = false, visualPng = false, visualJpeg = false;
    bool diff = false, diffPng = false;
    bool results = false, fusion = false;
};

// The rows both families share: difference pixels (in PNG with PNG infrared), then infrared in
// PNG. FILEFORMAT_NONE when neither matches.
FILEFORMAT_T DifferenceOrPng(const Contents& c, FILEFORMAT_T diffPng, FILEFORMAT_T diff, FILEFORMAT_T png) {
    if (c.ir && c.diff) {
        return c.diffPng && c.irPng ? diffPng : diff;
    }
    return c.irPng ? png : FILEFORMAT_NONE;
}

FILEFORMAT_T RefinedMode(FILEFORMAT_T mode, const Contents& c) {
    if (mode == FILEFORMAT_FFF) {
        if (const FILEFORMAT_T refined =
                DifferenceOrPng(c, FILEFORMAT_FFF_DIFF_PNG, FILEFORMAT_FFF_DIFF, FILEFORMAT_FFF_PNG);
            refined != FILEFORMAT_NONE) {
            return refined;
        }
        if (c.irJls) {
            return FILEFORMAT_FFF_JLS;
        }
        if (c.ir) {
            return mode;
        }
        if (c.visualPng) {
            return FILEFORMAT_FFF_VISUAL_PNG;
        }
        if (c.visualJpeg) {
            return static_cast<FILEFORMAT_T>(7);  // FFF with a JPEG visual image: no table row
        }
        if (c.visual) {
            return FILEFORMAT_FFF_VISUAL;
        }
        return c.results ? FILEFORMAT_FFF_NO_PIXELS : mode;
    }
    if (mode == FILEFORMAT_JPEG) {
        if (c.ir && c.fusion && c.visual) {
            if (c.irPng && c.visualPng) {
                return FILEFORMAT_JPEG_FUSION_PNG;
            }
            if (c.irPng && c.visualJpeg) {
                return FILEFORMAT_JPEG_FUSION_JPG;
            }
            return FILEFORMAT_JPEG_FUSION;
        }
        if (c.visualJpeg) {
            return FILEFORMAT_JPEG_VISUAL_PREVIEW;
        }
        if (const FILEFORMAT_T refined =
                DifferenceOrPng(c, FILEFORMAT_JPEG_DIFF_PNG, FILEFORMAT_JPEG_DIFF, FILEFORMAT_JPEG_PNG);
            refined != FILEFORMAT_NONE) {
            return refined;
        }
        if (!c.ir && c.results) {
            return FILEFORMAT_JPEG_NO_PIXELS;
        }
    }
    return mode;
}

// The sequence index of a buffer: its entries in place (owned by the part), or null.
std::int64_t* SequenceTable(const CImageBuffer& buffer, unsigned int& entries) {
    entries = 0;
    CResourceValue* value = nullptr;
    if (buffer.GetPartValue(CImageBuffer::PART_SEQUENCE_INDEX, &value) != ERR_OK || value == nullptr) {
        return nullptr;
    }
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    if (value->GetTransparent(&data, length, revision, CResourceValue::COPY_TYPE_REFERENCE) != ERR_OK ||
        data == nullptr) {
        return nullptr;
    }
    entries = length / sizeof(std::int64_t);
    return reinterpret_cast<std::int64_t*>(data);
}

unsigned int ReplaceSequenceTable(CImageBuffer& buffer, const std::vector<std::int64_t>& offsets) {
    CResourceValue* old = nullptr;
    if (buffer.GetPartValue(CImageBuffer::PART_SEQUENCE_INDEX, &old) == ERR_OK) {
        buffer.RemovePart(CImageBuffer::PART_SEQUENCE_INDEX, true);
    }
    return buffer.AddPart(CImageBuffer::PART_SEQUENCE_INDEX, reinterpret_cast<const unsigned char*>(offsets.data()),
                          static_cast<unsigned int>(offsets.size() * sizeof(std::int64_t)), 0,
                          CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
}

const char* FffPathText(const CText& path) {
    return path.AsChar() != nullptr ? path.AsChar() : "";
}

// The byte ranges of the compressed records one image read has decoded. A record's bytes are
// decoded once per read: an entry whose range overlaps one decoded before (however many
// entries name the same bytes) is refused, so aliased entries cannot multiply the work.
class DecodedRecordRanges {
public:
    // Claims [start, start + size); false when it overlaps a range claimed before.
    bool Claim(std::uint64_t start, std::uint64_t size) {
        if (size == 0) {
            return true;
        }
        const std::uint64_t end = start + size;
        auto next = mRanges.lower_bound(start);
        if (next != mRanges.end() && next->first < end) {
            return false;
        }
        if (next != mRanges.begin() && std::prev(next)->second > start) {
            return false;
        }
        mRanges.emplace_hint(next, start, end);
        return true;
    }

private:
    std::map<std::uint64_t, std::uint64_t> mRanges;  // start -> end
};

}  // namespace

CFFFfileFormat::CFFFfileFormat() = default;
CFFFfileFormat::~CFFFfileFormat() = default;

bool CFFFfileFormat::PixelType(unsigned int tag) {
    return tag <= FFF_TAG_LAST_PIXEL_KIND || tag == FFF_TAG_PIXEL_KIND_70;
}

unsigned int CFFFfileFormat::CheckRevision(unsigned int tag, unsigned int revision) {
    switch (tag) {
    case FFF_TAG_PIXELS:
    case FFF_TAG_VISUAL_PIXELS:
    case FFF_TAG_GPS:
        return revision == 256 ? 100 : revision;
    case FFF_TAG_BASIC_DATA:
        return revision == 276 ? 114 : revision;
    case FFF_TAG_FUSION:
        return revision == 257 ? 101 : revision;
    default:
        return revision;
    }
}

// --- Reading ---------------------------------------------------------------------------------

unsigned int CFFFfileFormat::ReadFile(CImageBuffer& buffer, const CText& path, unsigned int index) {
    std::uint64_t position = 0;
    if (index == kNextImage) {
        position = mNextImageOffset;
    } else if (index != 0) {
        if (const unsigned int status = LocateImage(path, buffer, index, position); status != ERR_OK) {
            return status;
        }
    }
    FileSource source;
    if (const unsigned int status = source.Open(FffPathText(path)); status != ERR_OK) {
        return status;
    }
    return ReadImage(source, buffer, position, false);
}

unsigned int CFFFfileFormat::ReadFile(CImageBuffer& buffer, const char* data, unsigned int length, unsigned int flag) {
    // The block belongs to the buffer from here on, whatever happens. An empty block holds no
    // bytes a value could take over, so it is released here.
    if (data != nullptr && length == 0) {
        delete[] data;
        data = nullptr;
    }
    const unsigned int kept = buffer.AddPart(CImageBuffer::PART_FILE_IMAGE, reinterpret_cast<const unsigned char*>(data),
                                             data != nullptr ? length : 0, 100, CResourceValue::COPY_TYPE_ADOPT,
                                             nullptr, CImageBuffer::WRITE_HINT_NONE);
    if (kept != ERR_OK) {
        delete[] data;
        return kept;
    }
    if (flag != 0) {
        return ERR_UNSUPPORTED;
    }
    if (data == nullptr) {
        return ERR_FILE_TRUNCATED;
    }
    MemorySource source(reinterpret_cast<const unsigned char*>(data), length);
    return ReadImage(source, buffer, 0, true);
}

unsigned int CFFFfileFormat::ReadImage(ImageSource& source, CImageBuffer& buffer, std::uint64_t position,
                                       bool fromMemory) {
    mRecords.clear();
    mIndex.clear();
    // The work of the read, nested reads included, is bounded by the size of its input.
    const fff::ReadBudget budget(source.Size());
    bool converted = false;
    if (const unsigned int status = fff::ReadHeader(source, position, fff::kFffId, false, mHeader, converted); status != ERR_OK) {
        return status;
    }
    const bool versionKnown = fromMemory ? (mHeader.version >= 100 && mHeader.version <= 199)
                                         : (mHeader.version == kFffVersionSingle || mHeader.version == kFffVersionLinked);
    if (!versionKnown) {
        return ERR_UNSUPPORTED_VERSION;
    }
    if (!fromMemory) {
        // The next image is known as soon as the version is: a linked image names it (so a
        // damaged image does not end a walk through the file), a single one only once its
        // records are read. A linked image without a length has no known successor: the next
        // read fails instead of reading this image again.
        mNextImageOffset = mHeader.version == kFffVersionLinked && mHeader.imageLength != 0
                               ? position + mHeader.imageLength
                               : source.Size();
    }
    if (const unsigned int status = fff::ReadIndex(source, position, mHeader, converted, mIndex); status != ERR_OK) {
        return status;
    }
    const bool checkHeader = mHeader.checksum != 0 && (fromMemory || mHeader.origin[0] == '\0');
    if (kCompareChecksums && checkHeader && buffer.GetUseChecksums() &&
        !fff::HeaderChecksumMatches(mHeader, mIndex.data(), mIndex.size(), converted)) {
        return ERR_BAD_CHECKSUM;
    }

    const bool readParts = (buffer.GetReadFlags() & CImageBuffer::READ_FFF_PARTS) != 0;
    DecodedRecordRanges decoded;
    std::uint64_t furthest =
        position + mHeader.indexOffset + std::uint64_t{mHeader.indexCount} * kFffIndexEntrySize;
    for (const tagVREXFILEINDEX& entry : mIndex) {
        if (entry.tag == 0) {
            break;
        }
        const std::uint64_t start = position + entry.dataOffset;
        if (!source.Holds(start, entry.dataSize)) {
            if (fromMemory) {
                continue;  // a record past the end of the block: no part, not in the tag list
            }
            if (readParts) {
                return ERR_FILE_TRUNCATED;
            }
        }
        furthest = std::max(furthest, start + entry.dataSize);
        Record record;
        record.tag = entry.tag;
        record.subtag = entry.subtag;
        record.foundSubtag = entry.subtag;
        record.length = entry.dataSize;
        record.revision = CheckRevision(entry.tag, entry.revision);
        if (readParts) {
            const bool decodes = WillDecompress(record, buffer);
            if (decodes && !decoded.Claim(entry.dataOffset, entry.dataSize)) {
                SysLogExt::PrintF(2,
                                  "%sRecord of tag 0x%X names bytes decoded for another entry (offset %u, %u "
                                  "bytes); left out",
                                  kReadPrefix, record.tag, entry.dataOffset, entry.dataSize);
                continue;
            }
            if (fromMemory) {
                record.data = source.View(start, entry.dataSize);
            } else if (entry.dataSize > 0) {
                if (!fff::ReadBudget::ChargeBytes(entry.dataSize)) {
                    return ERR_OUT_OF_RANGE;
                }
                // The size lies inside the file, so the allocation is bounded by it.
                record.owned.reset(new (std::nothrow) unsigned char[entry.dataSize]);
                if (!record.owned) {
                    return ERR_OUT_OF_MEMORY;
                }
                record.data = record.owned.get();
                if (const unsigned int status = source.Read(start, record.owned.get(), entry.dataSize);
                    status != ERR_OK) {
                    return status;
                }
            }
            if (kCompareChecksums && buffer.GetUseChecksums() && entry.checksum != 0 &&
                fff::BlockChecksum(record.data, entry.dataSize) != entry.checksum) {
                return ERR_BAD_CHECKSUM;
            }
            if (decodes) {
                Decompress(record, buffer);
                if (fff::ReadBudget::Exceeded()) {
                    return ERR_OUT_OF_RANGE;  // this decode, or one nested in it, went over the budget
                }
            }
        }
        mRecords.push_back(std::move(record));
    }
    if (!fromMemory && mHeader.version == kFffVersionSingle) {
        mNextImageOffset = fff::RoundUp4(furthest);
    }
    return ReadFileCommon(buffer);
}

bool CFFFfileFormat::WillDecompress(const Record& record, const CImageBuffer& buffer) {
    if (!IsCompressedSubtag(record.subtag)) {
        return false;
    }
    CImageBuffer::PIXEL_PROPERTIES_T properties;
    return !(buffer.GetDesiredPixelProperties(static_cast<FFF_TAG_MAIN_T>(record.tag), properties) == ERR_OK &&
             properties.keepCoefficients);
}

void CFFFfileFormat::Decompress(Record& record, CImageBuffer& buffer) {
    std::unique_ptr<CPixelCompress> codec = MakePixelCompressor(record.subtag, 0);
    if (!codec) {
        return;
    }
    // The decode takes in the record and gives out the pixels its header announces.
    PIXEL_RECORD_GEOMETRY_T geometry;
    const std::uint64_t output =
        ReadPixelRecordGeometry(record.data, record.length, geometry) ? geometry.recordSize : 0;
    // A header that claims more pixels than the whole read may deliver is not believed: the record
    // stays as stored, as one its codec refuses does, and the read goes on. Nothing was decoded
    // or allocated for it, so it costs the budget nothing.
    const std::uint64_t charge = std::uint64_t{record.length} + output;
    if (!fff::ReadBudget::Exceeded() && !fff::ReadBudget::Affords(charge)) {
        SysLogExt::PrintF(2,
                          "%sRecord of tag 0x%X with subtag %u claims %llu bytes of pixels, more than the read "
                          "may deliver; kept as stored",
                          kReadPrefix, record.tag, record.subtag, static_cast<unsigned long long>(output));
        return;
    }
    if (!fff::ReadBudget::ChargeDecode(charge)) {
        return;
    }
    unsigned char* pixels = nullptr;
    unsigned int length = record.length;
    const unsigned int status = codec->DecompressPixels(&pixels, &length, record.data, buffer);
    if (status != 0) {
        SysLogExt::PrintF(2, "%sRecord of tag 0x%X with subtag %u cannot be decompressed (codec status %u); kept as stored",
                          kReadPrefix, record.tag, record.subtag, status);
        return;
    }
    record.owned.reset(pixels);
    record.data = pixels;
    record.length = length;
    record.subtag = FFF_PIXELS_SUBTAG_RAW;
    record.compression = kCompress;
}

unsigned int CFFFfileFormat::ReadFileCommon(CImageBuffer& buffer) {
    const unsigned int flags = buffer.GetReadFlags();
    // A delivery that fails part-way takes back the parts it added: a failed read delivers none.
    const unsigned int partsBefore = buffer.GetNumParts();
    auto takeBack = [&buffer, partsBefore](unsigned int status) {
        while (buffer.GetNumParts() > partsBefore && buffer.RemovePart(buffer.GetNumParts() - 1, true) == ERR_OK) {
        }
        return status;
    };
    if ((flags & CImageBuffer::READ_FFF_PARTS) != 0) {
        Contents contents;
        for (Record& record : mRecords) {
            const CResourceValue::COPY_TYPE_T copy =
                record.owned ? CResourceValue::COPY_TYPE_ADOPT : CResourceValue::COPY_TYPE_REFERENCE;
            const unsigned int status =
                buffer.AddPart(static_cast<FFF_TAG_MAIN_T>(record.tag), record.subtag, record.data, record.length,
                               record.revision, copy, nullptr, CImageBuffer::WRITE_HINT_NONE);
            if (status != ERR_OK) {
                return takeBack(status);
            }
            record.owned.release();  // the part owns it now
            const bool png = record.foundSubtag == FFF_PIXELS_SUBTAG_PNG;
            if (IsInfraredTag(record.tag)) {
                contents.ir = true;
                contents.irPng |= png;
                contents.irJls |= record.foundSubtag == FFF_PIXELS_SUBTAG_JPEGLS;
            } else if (record.tag == FFF_TAG_VISUAL_PIXELS) {
                contents.visual = true;
                contents.visualPng |= png;
                contents.visualJpeg |= record.foundSubtag == FFF_PIXELS_SUBTAG_JPEG;
            } else if (record.tag == FFF_TAG_DIFF_PIXELS) {
                contents.diff = true;
                contents.diffPng |= png;
            } else if (record.tag == FFF_TAG_MEASURE_RESULT) {
                contents.results = true;
            } else if (record.tag == FFF_TAG_FUSION) {
                contents.fusion = true;
            }
        }
        buffer.SetFileModeFromRead(RefinedMode(buffer.GetFileMode(), contents));
    }
    if ((flags & CImageBuffer::READ_TAG_LIST) != 0) {
        std::vector<std::uint16_t> tags;
        tags.reserve(mRecords.size());
        for (const Record& record : mRecords) {
            tags.push_back(static_cast<std::uint16_t>(record.tag));
        }
        const unsigned int status = buffer.AddPart(
            CImageBuffer::PART_FFF_TAG_LIST, reinterpret_cast<const unsigned char*>(tags.data()),
            static_cast<unsigned int>(tags.size() * sizeof(std::uint16_t)), 0, CResourceValue::COPY_TYPE_COPY, nullptr,
            CImageBuffer::WRITE_HINT_NONE);
        if (status != ERR_OK) {
            return takeBack(status);
        }
    }
    mRecords.clear();
    return ERR_OK;
}

// --- Multi-image files -----------------------------------------------------------------------

unsigned int CFFFfileFormat::LocateImage(const CText& path, CImageBuffer& buffer, unsigned int index,
                                         std::uint64_t& position) {
    std::int64_t offset = GetOffsetFromIndex(path, buffer, index);
    if (offset < 0) {
        GetNoOfImages(path, buffer);
        if (mFirstLength != 0 && mCommonLength != 0) {
            position = mFirstLength + std::uint64_t{index - 1} * mCommonLength;
            return ERR_OK;
        }
        offset = GetOffsetFromIndex(path, buffer, index);
    }
    if (offset < 0) {
        return ERR_OUT_OF_RANGE;
    }
    position = static_cast<std::uint64_t>(offset);
    return ERR_OK;
}

unsigned int CFFFfileFormat::GetNoOfImagesFromIndex(const CImageBuffer& buffer) const {
    unsigned int entries = 0;
    SequenceTable(buffer, entries);
    return entries;
}

std::int64_t CFFFfileFormat::GetOffsetFromIndex(const CText& path, CImageBuffer& buffer, unsigned int n) {
    unsigned int entries = 0;
    std::int64_t* table = SequenceTable(buffer, entries);
    if (table == nullptr || n >= entries) {
        return -1;
    }
    std::int64_t offset = 0;
    std::memcpy(&offset, &table[n], sizeof(offset));
    if (n > 0 && offset == 0) {
        UpdateIndexTable(path, n, table, entries);
        std::memcpy(&offset, &table[n], sizeof(offset));
    }
    // Slot 0 is the start of the file; any other slot still at 0 after the walk is unknown and
    // reads as out of range: reading at offset 0 would deliver the first image as image n.
    return offset < 0 || (n > 0 && offset == 0) ? -1 : offset;
}

unsigned int CFFFfileFormat::UpdateIndexTable(const CText& path, unsigned int n, std::int64_t* table,
                                              unsigned int entries) {
    if (n == 0 || entries <= 1) {
        return ERR_OK;
    }
    if (table == nullptr || n >= entries) {
        return ERR_OUT_OF_RANGE;
    }
    FileSource source;
    if (source.Open(FffPathText(path)) != ERR_OK) {
        return ERR_IO;
    }
    auto slot = [table](unsigned int j) {
        std::int64_t value = 0;
        std::memcpy(&value, &table[j], sizeof(value));
        return value;
    };
    unsigned int j = 1;
    while (j < entries - 1 && slot(j) > 0) {
        ++j;
    }
    for (; j <= n; ++j) {
        const std::int64_t offset = slot(j - 1);
        if (offset < 0 || static_cast<std::uint64_t>(offset) >= source.Size()) {
            return ERR_OK;  // no bytes there: the walk ends
        }
        tagVREXFILEHEAD header{};
        bool converted = false;
        const unsigned int status = fff::ReadHeader(source, static_cast<std::uint64_t>(offset), fff::kFffId, false, header, converted);
        if (status == ERR_CANT_READ_FILE) {
            return ERR_IO;
        }
        if (status != ERR_OK) {
            return status;
        }
        if (header.version != kFffVersionLinked) {
            return ERR_UNSUPPORTED_VERSION;
        }
        if (header.imageLength == 0) {
            // No link to follow: the later slots stay unknown (out of range on reading). Storing
            // the sum would give them this image's own offset, delivering it as a later image.
            return ERR_OK;
        }
        const std::int64_t next = offset + static_cast<std::int64_t>(header.imageLength);
        std::memcpy(&table[j], &next, sizeof(next));
    }
    return ERR_OK;
}

unsigned int CFFFfileFormat::GetNoOfImages(const CText& path, CImageBuffer& buffer) {
    if (const unsigned int entries = GetNoOfImagesFromIndex(buffer); entries > 0) {
        return entries;
    }
    mFirstLength = 0;
    mCommonLength = 0;
    FileSource source;
    if (source.Open(FffPathText(path)) != ERR_OK) {
        return 0;
    }
    tagVREXFILEHEAD header{};
    bool converted = false;
    if (fff::ReadHeader(source, 0, fff::kFffId, false, header, converted) != ERR_OK) {
        return 0;
    }
    if (header.version == kFffVersionSingle) {
        return fff::CountEqualImages(source, header, converted, fff::kFffId, false, mFirstLength, mCommonLength, 0);
    }
    if (header.version != kFffVersionLinked) {
        return 0;
    }
    // A stated count is believed only when the file can hold that many headers: one header
    // field must not make a table of up to 4G offsets (32 GiB) for a file that has few images.
    if (header.imageCount != 0 && header.imageCount <= source.Size() / kFffHeaderSize) {
        const std::vector<std::int64_t> unknown(header.imageCount, 0);
        if (ReplaceSequenceTable(buffer, unknown) != ERR_OK) {
            return 0;
        }
        return header.imageCount;
    }
    std::vector<std::int64_t> offsets;
    offsets.reserve(kWalkStartCapacity);
    std::uint64_t offset = 0;
    bool clean = false;
    while (true) {
        if (offset >= source.Size()) {
            clean = true;
            break;
        }
        tagVREXFILEHEAD next{};
        bool nextConverted = false;
        if (fff::ReadHeader(source, offset, fff::kFffId, false, next, nextConverted) != ERR_OK || next.version != kFffVersionLinked) {
            break;
        }
        offsets.push_back(static_cast<std::int64_t>(offset));
        if (next.imageLength == 0) {
            clean = true;
            break;
        }
        offset += next.imageLength;
    }
    if (clean && ReplaceSequenceTable(buffer, offsets) != ERR_OK) {
        return 0;
    }
    return static_cast<unsigned int>(offsets.size());
}

// --- Writing ---------------------------------------------------------------------------------

unsigned int CFFFfileFormat::WriteFileCommon(const CImageBuffer& buffer) {
    mRecords.clear();
    mNearLossless = 0;
    const FILEFORMAT_T mode = buffer.GetFileMode();
    for (const CImageBuffer::PART_T* part = buffer.GetPartByIndex(0, nullptr); part != nullptr; part = part->next) {
        if (part->visible == 0 || part->value == nullptr) {
            continue;
        }
        if (part->type == CImageBuffer::PART_JPEGLS_NEAR) {
            // Passed on as given: the coder refuses a value it cannot use, and the write fails.
            mNearLossless = static_cast<unsigned int>(part->value->GetInt());
            continue;
        }
        Record record;
        if (part->type == CImageBuffer::PART_PRECOMPRESSED_IMAGE &&
            (mode == 7 || mode == FILEFORMAT_JPEG_VISUAL_PREVIEW || mode == FILEFORMAT_JPEG_FUSION_JPG)) {
            record.tag = FFF_TAG_VISUAL_PIXELS;
            record.precompressedPart = true;
        } else if (part->type == CImageBuffer::PART_FFF && part->tag != 0) {
            if (part->tag > std::numeric_limits<std::uint16_t>::max()) {
                return ERR_BAD_PARAMETER;  // the index holds 16-bit tags
            }
            record.tag = part->tag;
        } else {
            continue;
        }
        record.foundSubtag = part->subtag;
        record.length = part->value->GetSize();
        record.revision = part->value->GetRevision();
        char* bytes = nullptr;
        unsigned int length = 0;
        unsigned int revision = 0;
        part->value->GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_REFERENCE);
        if (bytes == nullptr && record.length > 0) {
            // Bytes in several fragments: joined into a copy of our own.
            if (part->value->GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_COPY) != ERR_OK ||
                bytes == nullptr) {
                return ERR_OUT_OF_MEMORY;
            }
            record.owned.reset(reinterpret_cast<unsigned char*>(bytes));
        }
        record.data = reinterpret_cast<const unsigned char*>(bytes);

        const unsigned int subtag = part->subtag;
        if (!PixelType(record.tag)) {
            record.subtag = FFF_PIXELS_SUBTAG_NOT_PIXELS;
            record.compression = kNone;
        } else if (subtag > FFF_PIXELS_SUBTAG_JPEG) {
            // Pixels in an encoding this system does not know: kept as they are. Compressing
            // their bytes as pixels, or labelling them raw, would have a reader decode them as
            // pixels they are not.
            record.subtag = part->subtag;
            record.compression = kNone;
        } else if (part->hint == kHintCompressPassThrough && IsCompressedSubtag(subtag)) {
            record.subtag = part->subtag;
            record.compression = kCompressPassThrough;
        } else if (IsCompressedSubtag(subtag)) {
            record.subtag = part->subtag;
            record.compression = record.tag == FFF_TAG_PIXEL_KIND_70 ? kCompress : kCompressed;
        } else if (mode == FILEFORMAT_FFF_PNG || mode == FILEFORMAT_FFF_VISUAL_PNG || mode == FILEFORMAT_JPEG_PNG ||
                   mode == FILEFORMAT_JPEG_FUSION_PNG ||
                   (mode == FILEFORMAT_JPEG_FUSION_JPG && record.tag == FFF_TAG_PIXELS)) {
            record.subtag = FFF_PIXELS_SUBTAG_PNG;
            record.compression = kCompress;
        } else if (mode == FILEFORMAT_FFF_JLS) {
            record.subtag = FFF_PIXELS_SUBTAG_JPEGLS;
            record.compression = kCompress;
        } else if (record.tag == FFF_TAG_VISUAL_PIXELS &&
                   (mode == 7 || mode == FILEFORMAT_JPEG_VISUAL_PREVIEW || mode == FILEFORMAT_JPEG_FUSION_JPG)) {
            record.subtag = FFF_PIXELS_SUBTAG_JPEG;
            record.compression = record.precompressedPart ? kCompressPassThrough : kCompress;
        } else {
            record.subtag = FFF_PIXELS_SUBTAG_RAW;
            record.compression = kNone;
        }
        mRecords.push_back(std::move(record));
    }
    return ERR_OK;
}

unsigned int CFFFfileFormat::CompressRecord(Record& record, const CImageBuffer& buffer) {
    std::unique_ptr<CPixelCompress> codec = MakePixelCompressor(record.subtag, mNearLossless);
    if (!codec) {
        return ERR_UNSUPPORTED;
    }
    // A precompressed visual image is a header and a JPEG body, not pixels of the header's size.
    const bool wrapped = record.compression == kCompressPassThrough && record.subtag == FFF_PIXELS_SUBTAG_JPEG;
    PIXEL_RECORD_GEOMETRY_T geometry;
    if (!ReadPixelRecordGeometry(record.data, record.length, geometry) ||
        (!wrapped && geometry.recordSize != record.length)) {
        return ERR_CANT_COMPRESS;
    }
    if (record.length == sizeof(GEOMETRIC_INFO_T)) {
        // No pixels: nothing a codec could hold. The header is written raw, as the reader takes
        // it back: libpng, CharLS and libjpeg all refuse an image of width or height 0, so a
        // codec call would fail the whole write over a record with nothing to compress.
        record.subtag = FFF_PIXELS_SUBTAG_RAW;
        return ERR_OK;
    }
    unsigned char* compressed = nullptr;
    unsigned int length = record.length;
    const unsigned int status = codec->CompressPixels(
        &compressed, &length, record.data, static_cast<unsigned short>(geometry.width),
        static_cast<unsigned short>(geometry.height), buffer, record.compression == kCompressPassThrough);
    if (status == 0) {
        record.owned.reset(compressed);
        record.data = compressed;
        record.length = length;
        return ERR_OK;
    }
    if (codec->IsCapacityStatus(status)) {
        // A stream longer than the pixels is not a fault of the image: the record is kept raw,
        // which every reader takes, rather than failing the write. Otherwise an image whose
        // pixels do not compress (noise, a covered lens) could not be saved in this mode at all,
        // and a sequence being recorded would lose it.
        record.subtag = FFF_PIXELS_SUBTAG_RAW;
        return ERR_OK;
    }
    return status;
}

unsigned int CFFFfileFormat::WriteFFF(const CImageBuffer& buffer, std::vector<unsigned char>& head) {
    bool linked = buffer.GetFileMode() == FILEFORMAT_FFF_CSQ;
    for (const Record& record : mRecords) {
        linked |= record.tag == FFF_TAG_PIXELS && record.subtag == FFF_PIXELS_SUBTAG_JPEGLS;
    }
    fff::IndexBuilder index(fff::kFffId, linked ? kFffVersionLinked : kFffVersionSingle);
    for (Record& record : mRecords) {
        if (PixelType(record.tag) && (record.compression == kCompress || record.compression == kCompressPassThrough)) {
            if (const unsigned int status = CompressRecord(record, buffer); status != ERR_OK) {
                return status;
            }
        }
        const unsigned int status =
            index.AddTag(static_cast<std::uint16_t>(record.tag), record.subtag, record.revision, record.length,
                         record.length > 0 ? fff::BlockChecksum(record.data, record.length) : 0);
        if (status != ERR_OK) {
            return status;
        }
    }
    head = index.Finish(true);
    mHeader = index.Header();
    mIndex = index.Slots();
    return ERR_OK;
}

unsigned int CFFFfileFormat::PrepareWrite(const CImageBuffer& buffer, std::vector<unsigned char>& head) {
    unsigned int status = WriteFileCommon(buffer);
    if (status == ERR_OK) {
        status = WriteFFF(buffer, head);
    }
    if (status != ERR_OK) {
        mRecords.clear();
    }
    return status;
}

unsigned int CFFFfileFormat::WriteFile(const CImageBuffer& buffer, const CText& path, OVERWRITE_T overwrite) {
    std::vector<unsigned char> head;
    unsigned int status = PrepareWrite(buffer, head);
    if (status != ERR_OK) {
        return status;
    }
    CWriteTarget target;
    status = target.Open(path, overwrite);
    if (status == ERR_OK) {
        status = target.Write(head.data(), head.size());
    }
    for (std::size_t i = 0; status == ERR_OK && i < mRecords.size(); ++i) {
        status = target.Write(mRecords[i].data, mRecords[i].length);
        if (status == ERR_OK) {
            status = target.WriteZeros(fff::RoundUp4(mRecords[i].length) - mRecords[i].length);
        }
    }
    if (status == ERR_OK) {
        status = target.Commit();
    }
    mRecords.clear();
    return status;
}

unsigned int CFFFfileFormat::WriteFile(const CImageBuffer& buffer, char** data, unsigned int& length) {
    if (data == nullptr) {
        return ERR_BAD_POINTER;
    }
    *data = nullptr;
    length = 0;
    std::vector<unsigned char> head;
    unsigned int status = PrepareWrite(buffer, head);
    if (status != ERR_OK) {
        return status;
    }
    const std::uint64_t total = mHeader.imageLength;
    std::unique_ptr<char[]> image(new (std::nothrow) char[total]);
    if (!image) {
        mRecords.clear();
        return ERR_OUT_OF_MEMORY;
    }
    std::memcpy(image.get(), head.data(), head.size());
    std::uint64_t written = head.size();
    for (std::size_t i = 0; i < mRecords.size(); ++i) {
        const Record& record = mRecords[i];
        const std::uint64_t padded = fff::RoundUp4(record.length);
        if (mIndex[i].dataOffset != written || written + padded > total) {
            break;
        }
        if (record.length > 0) {
            std::memcpy(image.get() + written, record.data, record.length);
        }
        std::memset(image.get() + written + record.length, 0, padded - record.length);
        written += padded;
    }
    mRecords.clear();
    if (written != total) {
        SysLogExt::PrintF(1, "%sMismatch between buffer and data written to buffer, diff %d", kWriteMemoryPrefix,
                          static_cast<int>(static_cast<std::int64_t>(total) - static_cast<std::int64_t>(written)));
        return ERR_CANT_WRITE_FILE;
    }
    *data = image.release();
    length = static_cast<unsigned int>(total);
    return ERR_OK;
}

}  // namespace VREX
