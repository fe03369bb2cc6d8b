#pragma once
// The unknown-tags part (part 16): an image buffer of the file records that no part of the
// image takes (unknown tags, records of absent, uninitialised or hidden parts, second records
// of a tag). The system image files them here when it reads a buffer and writes them back
// unchanged when it writes one, so no record of a file is lost between open and save. The
// part takes no record through the part interface itself: its insert and extract answer
// 0x64060000. With a resource tree its node "tagInfo" lists the kept records.

#include <string>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/systemimage/CSystemImagePart.h"

class CUnknownData : public CSystemImagePart {
public:
    CUnknownData();

    // The base initialisation with an empty buffer, the standard nodes and, with a part node,
    // "tagInfo".
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // The kept records, in the order they were filed.
    VREX::CImageBuffer& GetBuffer() { return mBuffer; }
    const VREX::CImageBuffer& GetBuffer() const { return mBuffer; }
    // Every kept record as "0x%x [%u b]" (its tag and size in bytes), in the order they were
    // filed, separated by ", "; empty when none is kept.
    std::string GetTagInfo() const;
    // Does nothing: the part stays initialised with its node and its records until it is
    // destroyed.
    unsigned int Unload() override;
    // Forgets every kept record.
    unsigned int SetInvalid() override;
    // Push keeps a copy of the records; Pop puts that copy back (0x64090000 when nothing is
    // pushed).
    unsigned int Push() override;
    unsigned int Pop() override;

    // Appends a copy of an FFF record (its bytes in value) to a buffer; 0, or the status of
    // AddPart.
    static unsigned int AddRecordCopy(VREX::CImageBuffer& to, std::uint32_t tag, std::uint16_t subtag,
                                      const VREX::CResourceValue& value, VREX::CImageBuffer::WRITE_HINT_T hint);

private:
    static void CopyRecords(const VREX::CImageBuffer& from, VREX::CImageBuffer& to);

    VREX::CImageBuffer mBuffer;
    VREX::CImageBuffer mPushed;
};
