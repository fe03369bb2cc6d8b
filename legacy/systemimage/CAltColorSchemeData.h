#pragma once
// The alternative colour scheme part (part 18, "altColorScheme", FFF tag 0x31): a colour scheme
// for part of the image. A one-byte-per-pixel mask plane says which pixels it applies to; a
// 64-byte record says how they are coloured. The colorizer reads both.
//
// In a file the block is the record followed by the mask plane, PNG-compressed. The part keeps
// the mask as it came (raw or compressed, as the record's storage word says) and compresses a
// raw one when it writes the block. A block is checked whole before anything changes: the
// storage word must be 1 (raw) or 2 (PNG), a raw plane must have exactly w x h x pixelSize + 32
// bytes, and any plane a valid header; otherwise it is refused with 0x64070000 and the part keeps
// its record and mask.
//
// Its callers hold the image lock. In a published image the "pixelMask" node
// (CResSysimgAltColorMaskPixels) shows and takes the colour mask; node accesses also take the
// part's own lock (Lock, after the image lock): a read of "pixelMask" decodes a PNG mask in
// place, and readers share the image's read lock, so the part's node accesses take turns.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "legacy/systemimage/CSystemImagePart.h"

// The record, 64 bytes, revision 100, in the writer's byte order (endianTest tells).
typedef struct _alt_color_scheme_t {
    std::uint16_t endianTest;   // 53 in the writer's byte order
    std::uint16_t visible;      // the scheme is shown
    std::uint16_t type;         // 0: the image palette with this record's level and span; 1: one hue
    std::uint16_t maskStorage;  // 1: the mask is raw; 2: PNG-compressed
    std::int32_t level;         // colour interval
    std::int32_t span;
    std::int16_t useHistogram;
    std::uint8_t reserved1[2];
    std::uint8_t colorDistr[32];
    std::uint8_t reserved2[4];
    std::uint16_t color;        // hue of the ramp 0 to 10; 10: colY, colCb, colCr
    std::uint8_t colY;
    std::uint8_t colCb;
    std::uint8_t colCr;
    std::uint8_t reserved3[3];
} ALT_COLOR_SCHEME_T;

static_assert(sizeof(ALT_COLOR_SCHEME_T) == 64 && offsetof(ALT_COLOR_SCHEME_T, level) == 8 &&
                  offsetof(ALT_COLOR_SCHEME_T, colorDistr) == 20 && offsetof(ALT_COLOR_SCHEME_T, color) == 56 &&
                  offsetof(ALT_COLOR_SCHEME_T, colCr) == 60,
              "alternative colour scheme record layout");

class CAltColorSchemeData : public CSystemImagePart {
public:
    static constexpr std::uint32_t kRevision = 100;
    static constexpr std::uint16_t kMaskRaw = 1;
    static constexpr std::uint16_t kMaskPng = 2;
    static const SI_STRUCT_METADATA_T mMetaAltColorData[];

    CAltColorSchemeData();
    // Closes the "altColorSchemeData" folder, which the part holds until then.
    ~CAltColorSchemeData() override;
    CAltColorSchemeData(const CAltColorSchemeData&) = delete;
    CAltColorSchemeData& operator=(const CAltColorSchemeData&) = delete;

    // Base initialisation; no record, no mask; the "altColorSchemeData" folder with its
    // "pixelMask" node. The results of the two builds, ORed.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Takes a block of revision 100 to 199 of at least 64 bytes: a longer one brings its record
    // (swapped when written in the other byte order) and its mask; one of exactly 64 bytes
    // keeps the record and releases the mask. 0x64070000 (nothing changed) otherwise.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // The record (its storage word 2) followed by the PNG-compressed mask, revision 100.
    // 0x64070000 without a mask; a codec failure is returned.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    void* GetDataBlockBasePtr() override { return &mData; }
    std::size_t GetDataBlockSize() override { return sizeof(mData); }
    // Clears the record and releases the mask. 0.
    unsigned int SetInvalid() override;
    // Push keeps a copy of record and mask (0x64070000 without a mask); Pop puts it back
    // (0x64090000 unless pushed, 0x64070000 when nothing was kept).
    unsigned int Push() override;
    unsigned int Pop() override;
    // Turn or mirror the mask; nothing without one. A decode, turn or encode failure is returned
    // and the mask stays. 0x64060000 for a mask of another storage.
    unsigned int SetRotate(int angle) override;
    unsigned int SetFlip(int mode) override;
    // The part's own lock, held by each node access of the part. 0.
    unsigned int Lock() override;
    unsigned int Unlock() override;

    // The raw mask plane (a PNG mask is decoded first and kept raw from then on) and its
    // length, valid until the mask changes. 0x64070000 without a mask; a decode failure is
    // returned and nothing changes.
    unsigned int GetColorMaskPixels(const unsigned char** plane, unsigned int* length);
    // Makes the plane of `length` bytes the mask: raw (storage 1) when its length is w x h + 32,
    // else taken as PNG (storage 2). A plane the part takes it frees with `delete[]`, so it must
    // come from `new unsigned char[length]`. A null plane, or one whose header is not valid or
    // whose pixel size is not 1, is refused with 0x64070000: the old mask stays and the refused
    // plane stays the caller's.
    unsigned int SetColorMaskPixels(unsigned char* plane, unsigned int length);

    ALT_COLOR_SCHEME_T* GetAltColorScheme() { return &mData; }
    const ALT_COLOR_SCHEME_T* GetAltColorScheme() const { return &mData; }

private:
    struct Saved {
        ALT_COLOR_SCHEME_T record{};
        std::vector<unsigned char> mask;
    };

    // Makes the plane the mask (the rules of SetColorMaskPixels).
    unsigned int AdoptMask(std::vector<unsigned char> plane);
    // Replaces the mask by a raw plane of pixel size 1 after a turn; other results are dropped.
    unsigned int TakeTransformed(std::vector<unsigned char> raw, std::uint16_t storage);
    template <typename Transform>
    unsigned int TransformMask(Transform transform);

    ALT_COLOR_SCHEME_T mData{};
    std::vector<unsigned char> mMask;  // empty: no mask
    Saved mPushed;
    VREX::CServerResource* mpSubtreeNode = nullptr;  // "altColorSchemeData"; null without a tree
    std::recursive_mutex mNodeAccess;  // held from Lock to Unlock
};
