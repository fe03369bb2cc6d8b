#pragma once
// The palette part (part 2, "palette", FFF tag 0x22): the colour palette of an image, one
// PALETTE_DATA_T record followed by its colours. The file readers hand it a palette block, the
// writers take it back; the colorizer and the core library read the record and the colours in
// place (GetPaletteData, GetPaletteColors).
//
// The block is held at revision 105 in host byte order, always 112 + 3 x noOfColors bytes, its
// colours Y, Cb, Cr (YCBCR_T). Blocks of revisions 103 and 104 have the two chroma bytes of
// every colour exchanged (the record's special colours are Y, Cr, Cb in every revision), and 103
// lacks useUnderOverflow (3 on reading). A block of the other byte order (swapPattern read as
// 0x3500) has its record swapped; colour bytes need no swap. A new or invalidated part holds
// the built-in palette (CPalette::DefaultRamp).
//
// The part takes no lock: its callers hold the image lock. In a published image the
// "readFile" node loads a palette by name and "paletteData.colors" shows the colours
// (CResSysimgPartNodes.h).

#include <cstdint>
#include <vector>

#include "legacy/platform/ColorSpace.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/PaletteDataRecord.h"

class CPaletteData : public CSystemImagePart {
public:
    static constexpr std::uint32_t kRevision = 105;
    static constexpr std::uint32_t kRevision104 = 104;
    static constexpr std::uint32_t kRevision103 = 103;
    static constexpr std::uint16_t kSwapPattern = 53;
    // The record's fields, for the byte-order swap and the print-out.
    static const SI_STRUCT_METADATA_T mMetaPaletteData[];

    CPaletteData();

    // Base initialisation and the built-in palette. Returns the OR of the node creations (0
    // without a resource tree).
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Base unload; closes "paletteData"; the block and the saved copy go. 0.
    unsigned int Unload() override;
    // Takes a palette block of revision 103, 104 or 105:
    // - no bytes, fewer than 112 or another revision: the built-in palette, 0x64070000;
    // - a size other than 112 + 3 x noOfColors: 0x64070000, the palette in use stays;
    // - otherwise the block is taken and converted to revision 105; 0.
    // The given value is never written.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // A copy of the block at revision 105 (asked 0) or 104 (asked 104, chroma bytes of the
    // copy exchanged); another revision: 0x64070000 and the value is left alone.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    void* GetDataBlockBasePtr() override { return mData.empty() ? nullptr : mData.data(); }
    std::size_t GetDataBlockSize() override { return mData.size(); }
    // The built-in palette (the first failing status otherwise).
    unsigned int SetInvalid() override;
    unsigned int SetDefault();
    // Push keeps a copy of the block (0x64070000 without one); Pop puts it back (0x64090000
    // unless pushed; 0x64070000 when nothing was kept). The kept copy stays.
    unsigned int Push() override;
    unsigned int Pop() override;
    // "PALETTE_DATA_T {", the record one level deeper, "};", then the colours as one field
    // "palette data" of 3 x noOfColors bytes.
    unsigned int PrintData(unsigned int level, PRINT_FUNC_T print) override;
    using CSystemImagePart::PrintData;

    // The record and the colours in place; null without a block.
    PALETTE_DATA_T* GetPaletteData();
    const PALETTE_DATA_T* GetPaletteData() const;
    YCBCR_T* GetPaletteColors();
    const YCBCR_T* GetPaletteColors() const;
    std::uint32_t GetDataSize() const { return static_cast<std::uint32_t>(mData.size()); }

    // Exchanges the two chroma bytes of `count` colours in place.
    static void SwapChroma(unsigned char* colors, std::uint32_t count);

private:
    std::vector<unsigned char> mData;    // record and colours; empty: no block
    std::vector<unsigned char> mPushed;  // empty: nothing kept
    VREX::CServerResource* mpDataNode = nullptr;  // "paletteData"; null without a part node
};
