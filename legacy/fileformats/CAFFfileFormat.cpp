/*
 * Reads one image of an AFF file into an image buffer and keeps an in-memory header and index for
 * it; writing ends in an error. A read finds the image's offset, checks header and version, then
 * turns index entries into records that are handed to the buffer as parts, a tag list or both.
 * Offsets of later images rest on two lengths that the image count leaves in the object. Reads and
 * the index-building calls share the same header and index members, so each overwrites what the
 * other left there.
 */
#include "legacy/fileformats/CAFFfileFormat.h"

#include <new>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/detail/FffContainer.h"
#include "legacy/fileformats/detail/ReadBudget.h"
#include "legacy/platform/ErrList.h"

namespace VREX {

// One record read from the file.
struct CAFFfileFormat::Record {
    std::uint32_t tag = 0;
    std::uint16_t subtag = 0;
    // Keeps the size stated in the index even when no bytes were loaded, so test `data` before
    // relying on it.
    std::uint32_t length = 0;
    // Null for an empty record and for a read that did not ask for parts.
    std::unique_ptr<unsigned char[]> data;
    std::uint32_t revision = 0;
};

namespace {

const char* PathText(const CText& path) {
    return path.AsChar() != nullptr ? path.AsChar() : "";
}

}  // namespace

// Both are defaulted here, not in the header, because the vector and unique_ptr members need the
// complete Record and IndexBuilder types.
CAFFfileFormat::CAFFfileFormat() = default;
CAFFfileFormat::~CAFFfileFormat() = default;

unsigned int CAFFfileFormat::ReadFile(CImageBuffer& buffer, const CText& path, unsigned int index) {
    std::uint64_t position = 0;
    if (index != 0) {
        // Without a first image to measure (both lengths 0) this reads at offset 0, which fails
        // as the count did.
        GetNoOfImages(path);
        // With a first image ending at 1000 and a common length of 800, index 3 gives 1000 + 2 *
        // 800 = 2600. The 64-bit factor keeps the product from wrapping at 4 GiB. The image count
        // itself is not compared with the index.
        position = mFirstEnd + std::uint64_t{index - 1} * mCommonLength;
    }
    return ReadAFF(path, buffer, position);
}

unsigned int CAFFfileFormat::ReadAFF(const CText& path, CImageBuffer& buffer, std::uint64_t position) {
    fff::FileSource source;
    if (const unsigned int status = source.Open(PathText(path)); status != ERR_OK) {
        return status;
    }
    // ChargeBytes below is called without an object, so this local has to stay in scope for the
    // whole loop.
    const fff::ReadBudget budget(source.Size());
    bool converted = false;
    if (const unsigned int status = fff::ReadHeader(source, position, fff::kAffId, true, mHeader, converted);
        status != ERR_OK) {
        return status;
    }
    if (mHeader.version != kFffVersionSingle) {
        return ERR_UNSUPPORTED_VERSION;
    }
    if (const unsigned int status = fff::ReadIndex(source, position, mHeader, converted, mIndex); status != ERR_OK) {
        return status;
    }
    const unsigned int flags = buffer.GetReadFlags();
    const bool readParts = (flags & CImageBuffer::READ_AFF_PARTS) != 0;
    // The work list holds the records of this read only: what no part took is freed as the
    // read ends, whatever its end.
    struct ClearedOnExit {
        std::vector<Record>& list;
        ~ClearedOnExit() { list.clear(); }
    } const cleared{mRecords};
    std::vector<Record>& records = cleared.list;
    records.clear();
    for (const tagVREXFILEINDEX& entry : mIndex) {
        // A zero tag ends the index: tags 1, 5, 0, 7 give two records.
        if (entry.tag == 0) {
            break;
        }
        Record record;
        record.tag = entry.tag;
        record.subtag = entry.subtag;
        record.length = entry.dataSize;
        record.revision = entry.revision;
        const std::uint64_t start = position + entry.dataOffset;
        // Bounds matter only when bytes are wanted, so a tag list can still be read from a file
        // whose record data is cut short.
        if (readParts && !source.Holds(start, entry.dataSize)) {
            return ERR_FILE_TRUNCATED;
        }
        if (readParts && entry.dataSize > 0) {
            // Entries may name the same bytes: what the read copies is bounded by the file's size.
            if (!fff::ReadBudget::ChargeBytes(entry.dataSize)) {
                return ERR_OUT_OF_RANGE;
            }
            record.data.reset(new (std::nothrow) unsigned char[entry.dataSize]);
            if (!record.data) {
                return ERR_OUT_OF_MEMORY;
            }
            if (const unsigned int status = source.Read(start, record.data.get(), entry.dataSize); status != ERR_OK) {
                return status == ERR_CANT_READ_FILE ? status : ERR_FILE_TRUNCATED;
            }
        }
        records.push_back(std::move(record));
    }
    // A delivery that fails part-way takes back the parts it added: a failed read delivers none.
    const unsigned int partsBefore = buffer.GetNumParts();
    const unsigned int status = Deliver(buffer, records, flags);
    if (status != ERR_OK) {
        // Removes from the end, so the parts that were there before keep their positions: with 4
        // parts before and 3 added, indexes 6, 5 and 4 go. A removal that fails ends the loop, and
        // the caller still gets the delivery's status.
        while (buffer.GetNumParts() > partsBefore &&
               buffer.RemovePart(buffer.GetNumParts() - 1, true) == ERR_OK) {
        }
    }
    return status;
}

unsigned int CAFFfileFormat::Deliver(CImageBuffer& buffer, std::vector<Record>& records, unsigned int flags) {
    if ((flags & CImageBuffer::READ_AFF_PARTS) != 0) {
        for (Record& record : records) {
            const unsigned int status =
                buffer.AddPart(static_cast<AFF_TAG_MAIN_T>(record.tag), record.subtag, record.data.get(),
                               record.data ? record.length : 0, record.revision, CResourceValue::COPY_TYPE_ADOPT,
                               nullptr, CImageBuffer::WRITE_HINT_NONE);
            if (status != ERR_OK) {
                return status;
            }
            // Released only after success; on a failure the record still owns the bytes and frees
            // them when the work list is cleared.
            record.data.release();  // the part owns it now
        }
    }
    if ((flags & CImageBuffer::READ_AFF_TAG_LIST) != 0) {
        std::vector<std::uint16_t> tags;
        for (const Record& record : records) {
            tags.push_back(static_cast<std::uint16_t>(record.tag));
        }
        // The vector dies on return, so the part must take a copy. Two bytes per record: five
        // records make a list of ten bytes.
        return buffer.AddPart(CImageBuffer::PART_AFF_TAG_LIST, reinterpret_cast<const unsigned char*>(tags.data()),
                              static_cast<unsigned int>(tags.size() * sizeof(std::uint16_t)), 0,
                              CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
    }
    return ERR_OK;
}

unsigned int CAFFfileFormat::GetNoOfImages(const CText& path) {
    // Reset before anything can fail, so that ReadFile never computes an offset from the lengths
    // of a file counted earlier.
    mFirstEnd = 0;
    mCommonLength = 0;
    fff::FileSource source;
    if (source.Open(PathText(path)) != ERR_OK) {
        return 0;
    }
    tagVREXFILEHEAD header{};
    bool converted = false;
    if (fff::ReadHeader(source, 0, fff::kAffId, true, header, converted) != ERR_OK ||
        header.version != kFffVersionSingle) {
        return 0;
    }
    return fff::CountEqualImages(source, header, converted, fff::kAffId, true, mFirstEnd, mCommonLength, 1);
}

unsigned int CAFFfileFormat::WriteFile(const CImageBuffer& buffer, const CText&, OVERWRITE_T) {
    return WriteFileCommon(buffer);
}

unsigned int CAFFfileFormat::WriteFileCommon(const CImageBuffer& buffer) {
    return WriteAFF(buffer);
}

unsigned int CAFFfileFormat::WriteAFF(const CImageBuffer&) {
    return ERR_UNSUPPORTED;
}

void CAFFfileFormat::NewAFFHeader() {
    // Replaces any earlier builder, so tags added before this call are dropped.
    mBuilder = std::make_unique<fff::IndexBuilder>(fff::kAffId, kFffVersionSingle);
    mHeader = mBuilder->Header();
    mIndex = mBuilder->Slots();
}

unsigned int CAFFfileFormat::AddTag(std::uint16_t tag, std::uint16_t subtag, std::uint32_t revision,
                                    std::uint32_t size) {
    if (!mBuilder) {
        NewAFFHeader();
    }
    const unsigned int status = mBuilder->AddTag(tag, subtag, revision, size, 0);
    // The length is brought up to date after each tag, since no finishing step runs here. The
    // copies below are refreshed even when the tag was refused.
    mBuilder->Header().imageLength = static_cast<std::uint32_t>(mBuilder->ImageLength());
    mHeader = mBuilder->Header();
    mIndex = mBuilder->Slots();
    return status;
}

}  // namespace VREX
