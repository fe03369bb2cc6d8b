#pragma once
// A part that keeps its record as opaque bytes: it accepts any transparent record, keeps a
// copy of the bytes and the revision, and gives them back unchanged. It stands in for the
// part classes whose record layouts are not built yet, so that an image carries their
// records from open to save; each such class derives from it under its own name and is
// replaced by its real form when that is built.

#include <cstdint>
#include <vector>

#include "legacy/systemimage/CSystemImagePart.h"

class COpaqueRecordPart : public CSystemImagePart {
public:
    // Keeps a copy of the block's bytes and revision (0x64030000 for a value that is not
    // transparent; the part is then unchanged).
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // The kept bytes (referred to, not copied) with the kept revision, whatever revision is
    // asked; no bytes when nothing is kept.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    void* GetDataBlockBasePtr() override;
    std::size_t GetDataBlockSize() override;
    // Forgets the record.
    unsigned int SetInvalid() override;
    // Push copies the record aside; Pop copies it back (0x64090000 when nothing is pushed).
    unsigned int Push() override;
    unsigned int Pop() override;

    bool HasRecord() const { return mHasRecord; }
    std::uint32_t GetRevision() const { return mRevision; }
    const std::vector<unsigned char>& GetRecord() const { return mRecord; }

private:
    struct Record {
        std::vector<unsigned char> bytes;
        std::uint32_t revision = 0;
        bool held = false;
    };

    // The capacity of the byte vectors is kept across records, so a refill of an image of
    // the same size allocates nothing.
    std::vector<unsigned char> mRecord;
    std::uint32_t mRevision = 0;
    bool mHasRecord = false;
    Record mPushed;
};
