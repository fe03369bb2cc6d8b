#include "legacy/systemimage/CResVisibleParam.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CVisibleParamsData.h"
#include "legacy/systemimage/detail/CheckedParamPaths.h"
#include "legacy/systemimage/detail/StoreLock.h"

namespace {

constexpr unsigned int kVisibleEntryAttr = 0x80015004u;
// The write looks up another node of the tree, so the node runs without the tree's node lock
// (the tree's locks are taken top-down); it keeps only its own text.
constexpr unsigned int kParamAttr = 0x80045000u | VREX::CResource::RES_ATTR_NO_LOCK;

}  // namespace

CResVisibleParamsEntry::CResVisibleParamsEntry(const VREX::CResourcePath& path, const ContainerLink& container,
                                               CSystemImage::SYSIMG_TYPE_T type)
    : CResTextFolder(path, kVisibleEntryAttr, container, type) {}

void CResVisibleParamsEntry::AddInstanceNodes(VREX::CServerResource& instance) {
    auto* param = new CResVisibleParam(VREX::CResourcePath("param"), mContainer, mType);
    if (instance.AddChild(param, nullptr) != ERR_OK) {
        delete param;
    }
}

void CResVisibleParamsEntry::TellPart() {
    const ContainerLink::Use container(mContainer);
    CVisibleParamsData* part = container ? container->GetVisibleParamsData(mType) : nullptr;
    if (part != nullptr) {
        part->Updated(this);
    }
}

CResVisibleParam::CResVisibleParam(const VREX::CResourcePath& path, const ContainerLink& container,
                                   CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgBase(path, VREX::CResourceValue::VALUE_TYPE_ASCII, kParamAttr), mContainer(container),
      mType(type) {}

// A stored text is reported to the node's subscribers by Set, also when it is the text the
// node held already.
unsigned int CResVisibleParam::SetImpl(VREX::CResourceValue& value, bool& changed) {
    VREX::CServerResourceTree* tree = GetServerTree();
    const ContainerLink::Use container(mContainer);
    VREX::CServerResource* image = container ? container->GetSystemImage(mType).GetTopNode() : nullptr;
    const VREX::CResourcePath text(value);
    if (tree == nullptr) {
        // A refill took the entry out of the image while the writer held it: it names nothing
        // any more, and its write is answered as one to a node that left the tree.
        return ERR_RES_NOT_IN_TREE;
    }
    if (image == nullptr) {
        return ERR_BAD_DATA;
    }
    // The path is looked up below the image's own node ("image.sysimg"), so it cannot lead
    // anywhere else; a record being inserted on this thread had its paths looked up before the
    // image was locked.
    const std::optional<bool> checked = sysimg::detail::CheckedParamPaths::VerdictOf(text.AsChar());
    if (!(checked ? *checked : sysimg::detail::NamesImageValue(tree, image, text.AsChar()))) {
        return ERR_BAD_DATA;
    }
    unsigned int status = ERR_OK;
    {
        const sysimg::detail::StoreLock lock(*this);
        status = CResSysimgBase::SetImpl(value, changed);
    }
    // A parameter that a refill took out meanwhile changes no image.
    if (status == ERR_OK && GetServerTree() != nullptr) {
        CVisibleParamsData* part = container->GetVisibleParamsData(mType);
        if (part != nullptr) {
            part->Updated(this);
        }
    }
    return status;
}
