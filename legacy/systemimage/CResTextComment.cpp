/*
 * Builds the tree nodes for an image's text comments and tells the text-comment part when they
 * change. A write to a text node is stored first and then reported; creating a folder instance
 * fills it with its text nodes and subfolders and then reports once. Both ways end in
 * TellTextComments, which reaches the part through the container link.
 */
#include "legacy/systemimage/CResTextComment.h"

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CTextCommentData.h"

namespace {

constexpr unsigned int kTextAttr = 0x80001000u;
constexpr unsigned int kEntryAttr = 0x80015004u;
constexpr unsigned int kLabelEntryAttr = 0x80001004u;

void TellTextComments(const ContainerLink& link, CSystemImage::SYSIMG_TYPE_T type, VREX::CResource* origin) {
    // Holds the container for the whole call. When it is gone, or has no such part, the change
    // goes unreported and the caller still succeeds.
    const ContainerLink::Use container(link);
    CTextCommentData* part = container ? container->GetTextCommentData(type) : nullptr;
    if (part != nullptr) {
        part->Updated(origin);
    }
}

}  // namespace

CResTextComment::CResTextComment(const VREX::CResourcePath& path, unsigned int attributes,
                                 const ContainerLink& container, CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgBase(path, VREX::CResourceValue::VALUE_TYPE_UNICODE, attributes), mContainer(container),
      mType(type) {}

unsigned int CResTextComment::SetImpl(VREX::CResourceValue& value, bool& changed) {
    const unsigned int status = CResSysimgBase::SetImpl(value, changed);
    // A comment that a refill took out of the image while a writer held it changes no image.
    if (status == ERR_OK && GetTree() != nullptr) {
        TellTextComments(mContainer, mType, this);
    }
    return status;
}

CResTextFolder::CResTextFolder(const VREX::CResourcePath& path, unsigned int attributes,
                               const ContainerLink& container, CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgBase(path, VREX::CResource::RES_TYPE_ENTRY, attributes), mContainer(container), mType(type) {}

// The instance is kept open while its children are added, and the part is told only after that, so
// it does not hear of a half-filled instance.
unsigned int CResTextFolder::CreateImpl(VREX::CServerResource* instance) {
    if (instance == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    instance->Open();
    AddInstanceNodes(*instance);
    instance->Close();
    TellPart();
    return ERR_OK;
}

void CResTextFolder::TellPart() {
    TellTextComments(mContainer, mType, this);
}

void CResTextFolder::AddText(VREX::CServerResource& instance, const char* name) {
    auto* text = new CResTextComment(VREX::CResourcePath(name), kTextAttr, mContainer, mType);
    // A node the tree did not accept is still ours to delete; an accepted one must not be deleted
    // here. The subfolders below follow the same rule.
    if (instance.AddChild(text, nullptr) != ERR_OK) {
        delete text;
    }
}

CResTextCommentEntry::CResTextCommentEntry(const VREX::CResourcePath& path, const ContainerLink& container,
                                           CSystemImage::SYSIMG_TYPE_T type)
    : CResTextFolder(path, kEntryAttr, container, type) {}

void CResTextCommentEntry::AddInstanceNodes(VREX::CServerResource& instance) {
    AddText(instance, "label");
    AddText(instance, "value");
}

CResTextLabelEntry::CResTextLabelEntry(const ContainerLink& container, CSystemImage::SYSIMG_TYPE_T type)
    : CResTextFolder(VREX::CResourcePath("labels"), kLabelEntryAttr, container, type) {}

void CResTextLabelEntry::AddInstanceNodes(VREX::CServerResource& instance) {
    AddText(instance, "labelName");
    // Labels nest, but this does not recurse: the constructor adds no children, and the inner
    // folder gets instance nodes only when CreateImpl runs on it.
    auto* labels = new CResTextLabelEntry(mContainer, mType);
    if (instance.AddChild(labels, nullptr) != ERR_OK) {
        delete labels;
    }
    auto* values = new CResTextValueEntry(VREX::CResourcePath("values"), kLabelEntryAttr, mContainer, mType);
    if (instance.AddChild(values, nullptr) != ERR_OK) {
        delete values;
    }
}

CResTextValueEntry::CResTextValueEntry(const VREX::CResourcePath& path, unsigned int attributes,
                                       const ContainerLink& container, CSystemImage::SYSIMG_TYPE_T type)
    : CResTextFolder(path, attributes, container, type) {}

void CResTextValueEntry::AddInstanceNodes(VREX::CServerResource& instance) {
    AddText(instance, "valueName");
}
