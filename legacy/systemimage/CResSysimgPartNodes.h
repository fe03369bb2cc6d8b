#pragma once
// The nodes that some parts of a published image add for values beyond their record fields:
// the palette's "readFile" and "colors", and the overlay and colour-mask pixels. (The nodes of
// the text-comment, visible-parameter and unknown-tags parts have their own files.)
//
// Like every part node they find their part anew on each access through the container's link
// (the part index they were made for; nothing once the container is gone) and take the image
// lock themselves where stated. "readFile", whose write reaches other nodes of the tree, carries
// the tree's no-lock attribute, so that the tree's locks are still taken top-down.

#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CResSysimgNodes.h"
#include "legacy/systemimage/CSystemImage.h"

class CSystemImageContainer;

// "readFile": the name of a palette file. "(default)" selects the built-in ramp; any other name
// must be a bare name (no "/", no "..") and is looked up in the palette folders (the system
// folder, then the binary configuration folder, with ".pal" appended when it has no ".").
// The new record keeps the present "reversed", "useExtremes" and "useUnderOverflow" and goes
// through the sibling "rawData". 0x6401000A when the file cannot be read.
class CResSysimgPaletteLoad final : public CResSysimgBase {
public:
    explicit CResSysimgPaletteLoad(const VREX::CResourcePath& path);
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
};

// "colors": the palette's colours, three bytes each, revision 105 (read-only).
class CResSysimgPaletteColors final : public CResSysimgBase {
public:
    CResSysimgPaletteColors(const VREX::CResourcePath& path, CSystemImageContainer* container,
                            CSystemImage::SYSIMG_TYPE_T type);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;

private:
    SysimgPartBinding mBinding;
};

// "overlayPixels": the overlay plane of an overlay part; a write becomes the part's new block
// behind its present 8-byte record (the default record when it has none).
class CResSysimgImageOverlayPixels final : public CResSysimgBase {
public:
    CResSysimgImageOverlayPixels(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                                 CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    SysimgPartBinding mBinding;
};

// "pixelMask": the colour mask of the alternative colour scheme; a write of at most 32 bytes (a
// bare geometry header) is accepted and ignored.
class CResSysimgAltColorMaskPixels final : public CResSysimgBase {
public:
    CResSysimgAltColorMaskPixels(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                                 CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    SysimgPartBinding mBinding;
};
