#pragma once
// The nodes that some parts of a published image add for values beyond their record fields:
// the palette's "readFile" and "colors", the unknown-tags list, the overlay and colour-mask
// pixels, and the folders and texts of the text-comment and visible-parameter parts.
//
// Like every part node they find their part anew on each access through the container (the part
// index they were made for) and take the image lock themselves where stated. Nodes whose write
// reaches other nodes of the tree ("readFile", "param") carry the tree's no-lock attribute, so
// that the tree's locks are still taken top-down.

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

// "tagInfo": the records kept by the unknown-tags part, "0x%x [%u b]" each, joined by ", ".
class CResSysimgUnknownTags final : public CResSysimgBase {
public:
    CResSysimgUnknownTags(const VREX::CResourcePath& path, CSystemImageContainer* container,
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

// A Unicode text of the text-comment part; a write stores it and reports the part updated.
class CResTextComment final : public CResSysimgBase {
public:
    CResTextComment(const VREX::CResourcePath& path, unsigned int attr, CSystemImageContainer* container,
                    CSystemImage::SYSIMG_TYPE_T type);
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    CSystemImageContainer* mpContainer;
    CSystemImage::SYSIMG_TYPE_T mType;
};

// The creating folders: a new child gets its nodes, and the owning part is reported updated.
//   CResTextCommentEntry:   "label", "value"
//   CResTextLabelEntry:     "labelName", "labels", "values" (always named "labels")
//   CResTextValueEntry:     "valueName"
//   CResVisibleParamsEntry: "param"
class CResSysimgCreatingFolder : public CResSysimgBase {
public:
    CResSysimgCreatingFolder(const VREX::CResourcePath& path, unsigned int attr, CSystemImageContainer* container,
                             CSystemImage::SYSIMG_TYPE_T type, CSystemImage::SYSIMG_PART_NAME_T part);
    unsigned int CreateImpl(VREX::CServerResource* child) override;

protected:
    // Adds the new child's nodes.
    virtual void Fill(VREX::CServerResource& child) = 0;
    CSystemImageContainer* mpContainer;
    CSystemImage::SYSIMG_TYPE_T mType;
    CSystemImage::SYSIMG_PART_NAME_T mPart;
};

class CResTextCommentEntry final : public CResSysimgCreatingFolder {
public:
    CResTextCommentEntry(const VREX::CResourcePath& path, CSystemImageContainer* container,
                         CSystemImage::SYSIMG_TYPE_T type);

protected:
    void Fill(VREX::CServerResource& child) override;
};

class CResTextLabelEntry final : public CResSysimgCreatingFolder {
public:
    CResTextLabelEntry(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type);

protected:
    void Fill(VREX::CServerResource& child) override;
};

class CResTextValueEntry final : public CResSysimgCreatingFolder {
public:
    CResTextValueEntry(const VREX::CResourcePath& path, CSystemImageContainer* container,
                       CSystemImage::SYSIMG_TYPE_T type);

protected:
    void Fill(VREX::CServerResource& child) override;
};

class CResVisibleParamsEntry final : public CResSysimgCreatingFolder {
public:
    CResVisibleParamsEntry(const VREX::CResourcePath& path, CSystemImageContainer* container,
                           CSystemImage::SYSIMG_TYPE_T type);

protected:
    void Fill(VREX::CServerResource& child) override;
};

// "param": the path, below "image.sysimg", of an existing value node of the same tree. Another
// path (not below "image.sysimg", with ".." elements, or naming a folder or nothing) is refused
// with 0x64070000.
class CResVisibleParam final : public CResSysimgBase {
public:
    CResVisibleParam(const VREX::CResourcePath& path, CSystemImageContainer* container,
                     CSystemImage::SYSIMG_TYPE_T type);
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    CSystemImageContainer* mpContainer;
    CSystemImage::SYSIMG_TYPE_T mType;
};
