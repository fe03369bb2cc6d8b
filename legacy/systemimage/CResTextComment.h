#pragma once
// The resource nodes of the text comment part (part 7) when the image is published in a
// resource tree: the text values (labels, values, the free description) and the folders
// whose new instances get their text nodes at once.
//
// Every node keeps its binding to the part (the container's link and the image type) and tells
// the text comment part of a change (Updated), so that the part's change counter follows edits
// made through the tree. The nodes take no image lock: they hold their own values. Once the
// container is gone they still take writes and new instances, and tell nobody.

#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/ObjectLink.h"

// A Unicode text of the text comments: stores what is written and tells the part.
class CResTextComment : public CResSysimgBase {
public:
    CResTextComment(const VREX::CResourcePath& path, unsigned int attributes, const ContainerLink& container,
                    CSystemImage::SYSIMG_TYPE_T type);

protected:
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    ContainerLink mContainer;
    CSystemImage::SYSIMG_TYPE_T mType;
};

// The base of the creating folders: a new instance gets the nodes that AddInstanceNodes adds,
// then the text comment part is told.
class CResTextFolder : public CResSysimgBase {
public:
    CResTextFolder(const VREX::CResourcePath& path, unsigned int attributes, const ContainerLink& container,
                   CSystemImage::SYSIMG_TYPE_T type);

protected:
    unsigned int CreateImpl(VREX::CServerResource* instance) override;
    // Adds the nodes of a new instance below it.
    virtual void AddInstanceNodes(VREX::CServerResource& instance) = 0;
    // Tells the part that owns the folder of the change.
    virtual void TellPart();
    void AddText(VREX::CServerResource& instance, const char* name);

    ContainerLink mContainer;
    CSystemImage::SYSIMG_TYPE_T mType;
};

// "curr" and "currPushed": each instance holds a "label" and a "value".
class CResTextCommentEntry : public CResTextFolder {
public:
    CResTextCommentEntry(const VREX::CResourcePath& path, const ContainerLink& container,
                         CSystemImage::SYSIMG_TYPE_T type);

protected:
    void AddInstanceNodes(VREX::CServerResource& instance) override;
};

// "labels": each instance holds a "labelName", further "labels" and its "values".
class CResTextLabelEntry : public CResTextFolder {
public:
    CResTextLabelEntry(const ContainerLink& container, CSystemImage::SYSIMG_TYPE_T type);

protected:
    void AddInstanceNodes(VREX::CServerResource& instance) override;
};

// "values": each instance holds a "valueName".
class CResTextValueEntry : public CResTextFolder {
public:
    CResTextValueEntry(const VREX::CResourcePath& path, unsigned int attributes, const ContainerLink& container,
                       CSystemImage::SYSIMG_TYPE_T type);

protected:
    void AddInstanceNodes(VREX::CServerResource& instance) override;
};
