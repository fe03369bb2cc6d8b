#pragma once
// Reader and writer of plain PNG pictures: the visual or rendered image only, no radiometric
// data. The format factory makes this object for the PNG file modes 26 and 27.
//
// Reading converts every PNG (palette, grey, 16-bit, alpha, interlaced) to 8-bit RGB with
// libpng's transforms (alpha is dropped) and delivers it as PART_VISUAL_IMAGE in YCbCr, rescaled
// to the desired rect when one is set (with a PART_RESCALE). Writing stores PART_VISUAL_IMAGE as
// 8-bit RGB, not interlaced, at zlib level 1.
//
// Statuses: 0x64010004 (cannot open), 0x64040000 (no libpng structures), 0x64040002 (a libpng
// error, a picture larger than 65535 pixels a side included), 0x64070000 (a visual part that does
// not match its header), the part lookup's 0x64070001/0x64070002, and the overwrite rule's
// (CWriteTarget; values above 2 act as OVERWRITE_UPDATE). A write to a path opens the target
// before it looks at the picture, so the overwrite rule's refusal comes first.

#include "legacy/fileformats/CFileFormat.h"

namespace VREX {

class CPNGfileFormat : public CFileFormat {
public:
    unsigned int ReadFile(CImageBuffer& buffer, const CText& path, unsigned int index) override;
    // Reads the PNG from the given bytes (they stay the caller's).
    unsigned int ReadFile(CImageBuffer& buffer, const char* data, unsigned int size, unsigned int index) override;
    unsigned int WriteFile(const CImageBuffer& buffer, const CText& path, OVERWRITE_T overwrite) override;
    // Writes into a new array (new[]; the caller frees it with delete[]) of exactly the PNG's size.
    unsigned int WriteFile(const CImageBuffer& buffer, char** data, unsigned int& size) override;
};

}  // namespace VREX
