#pragma once
// The voice comment part (part 8, "voiceComments", FFF tag 0x24): a recorded voice comment as
// an opaque block behind an 8-byte header. The part keeps the whole record (header and voice
// data) and writes it back at revision 100; the voice data is never interpreted. A record
// from the other byte order has its header fields swapped to host order.
//
// A record that is only a header (8 bytes) empties the part and the insert answers 1; the
// system image then writes that record back as it came. The core library's frame adapter
// reads the block in place through GetDataBlockBasePtr and GetDataBlockSize.
//
// The part takes no lock: its callers hold the image lock.

#include <cstdint>
#include <vector>

#include "legacy/systemimage/CSystemImagePart.h"

// The header of a voice-comment record.
typedef struct _voicecomment_header_t {
    std::uint16_t endianTest;  // 0x0035 in the writer's byte order
    std::uint16_t format;      // format of the voice data; passed through
    std::uint8_t reserved[4];
} VOICECOMMENT_HEADER_T;

static_assert(sizeof(VOICECOMMENT_HEADER_T) == 8, "the voice comment header is 8 bytes");

class CVoiceCommentData : public CSystemImagePart {
public:
    static constexpr std::uint32_t kRevision = 100;
    static const SI_STRUCT_METADATA_T mMetaVoiceCommentData[];

    // Base initialisation, the standard nodes and the "voiceCommentData" field nodes (their
    // folder is not kept open); the bitwise OR of the results.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Releases the record.
    unsigned int Unload() override;
    // Keeps a copy of a record of more than 8 bytes and revision 100 to 199; a header alone
    // (8 bytes) releases the record and answers 1; anything else: 0x64070000 and nothing
    // changes.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // A copy of the record (empty when there is none) at revision 100.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // The record and its size; null and 0 when there is none.
    void* GetDataBlockBasePtr() override;
    std::size_t GetDataBlockSize() override { return mBlock.size(); }
    // Push moves the record aside (the part is then empty); Pop moves it back (0x64090000
    // unless pushed).
    unsigned int Push() override;
    unsigned int Pop() override;
    // Releases the record. 0.
    unsigned int SetInvalid() override;

private:
    std::vector<std::uint8_t> mBlock;
    std::vector<std::uint8_t> mPushedBlock;
};
