#pragma once
// The image overlay parts (part 21 "irImageOverlay", FFF tag 0x28, over the infrared frame;
// part 22 "visualImageOverlay", FFF tag 0x2F, over the visual frame): graphics drawn over the
// image, kept as the file's block: an 8-byte header, then the overlay plane (GEOMETRIC_INFO_T
// and pixels), PNG-compressed when the header's format is 1. The colorizer reads the plane as
// stored (GetOverlayPixels). Turning or mirroring the image decodes the plane, checked against
// its header first, turns it and encodes it again.
//
// The part takes no lock: its callers hold the image lock. In a published image the
// "imageOverlayData.overlayPixels" node (CResSysimgImageOverlayPixels) shows and takes the plane.

#include <cstdint>
#include <vector>

#include "legacy/systemimage/CSystemImagePart.h"

// The block's header, revision 100, in the writer's byte order (endianTest tells).
typedef struct _image_overlay_hdr_t {
    std::uint16_t endianTest;  // 53 in the writer's byte order
    std::uint16_t format;      // 1: the plane that follows is PNG-compressed
    std::uint16_t visible;     // the overlay is shown
    std::uint16_t reserved;
} IMAGE_OVERLAY_HDR_T;

static_assert(sizeof(IMAGE_OVERLAY_HDR_T) == 8, "the overlay header is 8 bytes");

class CImageOverlayData : public CSystemImagePart {
public:
    static constexpr std::uint32_t kRevision = 100;
    static constexpr std::uint16_t kFormatPng = 1;
    static const SI_STRUCT_METADATA_T mMetaImageOverlayData[];

    CImageOverlayData();

    // Base initialisation; no block. 0.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Closes the "imageOverlayData" folder, base unload; the block and the saved copy go. 0.
    unsigned int Unload() override;
    // Takes a block of revision 100 to 199 of at least 8 bytes whole (its header swapped when
    // written in the other byte order); exactly 8 bytes leave the part empty. 0x64070000 and
    // nothing changed otherwise.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // A copy of the block, revision 100; 0x64070000 without one.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // The block; null without one.
    void* GetDataBlockBasePtr() override { return mBlock.empty() ? nullptr : mBlock.data(); }
    std::size_t GetDataBlockSize() override { return mBlock.size(); }
    // Releases the block. 0.
    unsigned int SetInvalid() override;
    // Push keeps a copy of the block (or that there is none); Pop puts it back (0x64090000
    // unless pushed).
    unsigned int Push() override;
    unsigned int Pop() override;
    // Turn or mirror a PNG overlay: nothing without a block, 0x64060000 for another format; the
    // first failure of decode, turn or encode is returned and the block stays.
    unsigned int SetRotate(int angle) override;
    unsigned int SetFlip(int mode) override;

    // The plane as stored (compressed when the format is 1) and its length; 0x64070000 without
    // a block.
    unsigned int GetOverlayPixels(const unsigned char** plane, unsigned int* length) const;

private:
    template <typename Transform>
    unsigned int TransformPlane(Transform transform);

    std::vector<unsigned char> mBlock;  // header and plane; empty: no block
    std::vector<unsigned char> mPushed;
    VREX::CServerResource* mpSubtreeNode = nullptr;  // "imageOverlayData", open until Unload; null without a tree
};
