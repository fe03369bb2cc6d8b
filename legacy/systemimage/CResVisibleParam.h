#pragma once
// The resource nodes of the visible parameters part (part 20) when the image is published in
// a resource tree: the folder "list" (and "listPushed"), whose instances each get a "param",
// and the "param" text itself, which names a value node of the image below "image.sysimg".

#include "legacy/systemimage/CResTextComment.h"

// "list" and "listPushed": each instance holds a "param".
class CResVisibleParamsEntry : public CResTextFolder {
public:
    CResVisibleParamsEntry(const VREX::CResourcePath& path, const ContainerLink& container,
                           CSystemImage::SYSIMG_TYPE_T type);

protected:
    void AddInstanceNodes(VREX::CServerResource& instance) override;
    void TellPart() override;
};

// The path of one visible parameter, relative to "image.sysimg" (the image's own node). A write
// is taken only when it names, by non-empty steps, a value node that exists below that node
// (0x64070000 otherwise, and the node keeps its text); the visible parameters part is then
// told. A parameter that a refill has taken out of the image answers 0xab010004.
class CResVisibleParam : public CResSysimgBase {
public:
    CResVisibleParam(const VREX::CResourcePath& path, const ContainerLink& container,
                     CSystemImage::SYSIMG_TYPE_T type);

protected:
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    ContainerLink mContainer;
    CSystemImage::SYSIMG_TYPE_T mType;
};
