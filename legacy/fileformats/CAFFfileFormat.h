#pragma once
// Reader of the older AFF files: the FFF container with the identifier "AFF" and a zero byte,
// header and index always big-endian, version 100 only, no checksums, no revision remapping and
// no compressed records. Records are delivered as PART_AFF parts (read flag READ_AFF_PARTS) and
// their tags as a PART_AFF_TAG_LIST (READ_AFF_TAG_LIST). AFF files cannot be written: every
// write answers 0x64060000 and creates nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/fileformats/CFileFormat.h"
#include "legacy/fileformats/FffFormat.h"

namespace VREX {

namespace fff {
class IndexBuilder;
}

class CAFFfileFormat : public CFileFormat {
public:
    CAFFfileFormat();
    ~CAFFfileFormat() override;
    CAFFfileFormat(const CAFFfileFormat&) = delete;
    CAFFfileFormat& operator=(const CAFFfileFormat&) = delete;

    // Reads image `index`: 0 at the start of the file, any other at the end of the first image
    // plus (index - 1) common image lengths (at the start when the file has no first image to
    // measure). A failed read delivers no part; a read for the tag list alone reads no record.
    unsigned int ReadFile(CImageBuffer& buffer, const CText& path, unsigned int index) override;
    unsigned int WriteFile(const CImageBuffer& buffer, const CText& path, OVERWRITE_T overwrite) override;

    // Images in the file: 0 when it cannot be read or is not AFF; never less than 1 for a
    // readable AFF file.
    unsigned int GetNoOfImages(const CText& path);
    // True only for the pixel record, tag 1.
    static bool PixelType(unsigned int tag) { return tag == AFF_TAG_PIXELS; }

    // Header and index as the FFF writer lays them out (identifier "AFF", version 100, checksums
    // 0). Nothing writes them out: AFF files are read only.
    void NewAFFHeader();
    // 0x64070003 when the image would pass 4 GiB.
    unsigned int AddTag(std::uint16_t tag, std::uint16_t subtag, std::uint32_t revision, std::uint32_t size);
    const tagVREXFILEHEAD& Header() const { return mHeader; }
    const std::vector<tagVREXFILEINDEX>& Index() const { return mIndex; }

private:
    struct Record;

    unsigned int ReadAFF(const CText& path, CImageBuffer& buffer, std::uint64_t position);
    // Adds the records' parts and tag list as the read flags ask; stops at the first failure.
    unsigned int Deliver(CImageBuffer& buffer, std::vector<Record>& records, unsigned int flags);
    unsigned int WriteFileCommon(const CImageBuffer& buffer);
    unsigned int WriteAFF(const CImageBuffer& buffer);

    tagVREXFILEHEAD mHeader{};
    std::vector<tagVREXFILEINDEX> mIndex;
    std::unique_ptr<fff::IndexBuilder> mBuilder;
    std::vector<Record> mRecords;  // the work list of a read
    std::uint32_t mFirstEnd = 0;      // end of the first image
    std::uint32_t mCommonLength = 0;  // length of each later image
};

}  // namespace VREX
