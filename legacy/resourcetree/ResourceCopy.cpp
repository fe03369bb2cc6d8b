/*
 * Rebuilds nodes of one subtree below another node and carries their values across. The recursive
 * CopyChildren walks the source's children and gives each to CopyChild, which adds a new node
 * below the destination and either recurses into it or writes the value. The overload taking a
 * tree opens its source by path and then runs the same walk, while CopyResource handles a single
 * value node. Nodes opened along the way sit in OpenedNode holders, so an early return closes them
 * too.
 */
#include "legacy/resourcetree/ResourceCopy.h"

#include <memory>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CFilterResource.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/detail/OpenedNode.h"

namespace VREX {

namespace {

// Printed as the function name by the log lines in CopyChild, which therefore show the public
// function and not the helper.
constexpr char kFnCopyChildren[] =
    "ULONG VREX::CopyChildren(VREX::CServerResource *, VREX::CResource *, GROUP_ID, ULONG, bool)";

// A node that stores only changes, of the value type; null for types without one.
std::unique_ptr<CServerResource> FilterNode(const CResourcePath& name, CResourceValue::VALUE_TYPE_T type,
                                            unsigned int attr) {
    switch (type) {
    case CResourceValue::VALUE_TYPE_BOOL: return std::make_unique<CBoolFilterResource>(name, attr);
    case CResourceValue::VALUE_TYPE_INT32: return std::make_unique<CIntFilterResource>(name, attr);
    case CResourceValue::VALUE_TYPE_DOUBLE: return std::make_unique<CDoubleFilterResource>(name, attr);
    case CResourceValue::VALUE_TYPE_ASCII: return std::make_unique<CAsciiFilterResource>(name, attr);
    case CResourceValue::VALUE_TYPE_UNICODE: return std::make_unique<CUnicodeFilterResource>(name, attr);
    default: return nullptr;
    }
}

// Adds node below dst; on success the tree owns it and it is handed back opened.
CServerResource* AddOpened(CServerResource* dst, std::unique_ptr<CServerResource> node, unsigned int& status) {
    // node still owns the object during the call, so a refused add frees it on return.
    status = dst->AddChild(node.get(), nullptr);
    if (status != ERR_OK) {
        return nullptr;
    }
    // Ownership passes to the tree here. The Open that follows is the one the caller's OpenedNode
    // gives back.
    CServerResource* added = node.release();
    added->Open();
    return added;
}

void CopyChild(CServerResource* dst, CResource* child, GROUP_ID group, unsigned int attr, bool filtered) {
    CResourcePath name;
    if (child->GetName(name) != ERR_OK) {
        return;
    }
    // attr is passed down unchanged, so with 0 each node at every depth takes the word of its own
    // source node, not that of the top one.
    const unsigned int attributes = attr != 0 ? attr : child->GetAttr();
    unsigned int status = ERR_OK;
    if (child->Type() != CResource::RES_TYPE_VALUE) {
        detail::OpenedNode added(
            AddOpened(dst, std::make_unique<CServerResource>(name, child->Type(), attributes), status));
        if (!added) {
            SysLogExt::PrintF(3, "%s(): Failed to add resource %s, err=0x%x", kFnCopyChildren, name.AsChar(), status);
            return;
        }
        // The cast holds because AddOpened returned a CServerResource; the holder only keeps it as
        // the base type. The recursion needs its destination open, which added ensures until the
        // subtree is done.
        CopyChildren(static_cast<CServerResource*>(added.get()), child, group, attr, filtered);
        return;
    }
    const CResourceValue::VALUE_TYPE_T type = child->ValueType();
    std::unique_ptr<CServerResource> made =
        filtered ? FilterNode(name, type, attributes) : std::make_unique<CServerResource>(name, type, attributes);
    // Only the filtered branch can give null here: a value type without a filter node is left out
    // with no log line.
    if (!made) {
        return;
    }
    detail::OpenedNode added(AddOpened(dst, std::move(made), status));
    if (!added) {
        SysLogExt::PrintF(3, "%s(): Failed to add leaf resource %s, err=0x%x", kFnCopyChildren, name.AsChar(), status);
        return;
    }
    added->Set(*child, CResource::RES_WAIT_NONE, 0, nullptr);
}

}  // namespace

unsigned int CopyChildren(CServerResource* dst, CResource* src, GROUP_ID group, unsigned int attr, bool filtered) {
    if (dst == nullptr || src == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    detail::OpenedNode child;
    // A failed open leaves nothing to close, so the holder is emptied without Close. The loop is
    // then skipped and the result is still ERR_OK.
    if (src->OpenChild(CResource::CHILD_FIRST, child.out(), nullptr) != ERR_OK) {
        child.release();
    }
    while (child) {
        // The test is repeated at each level. A container of another group is skipped with its
        // whole subtree, even if nodes further down belong to group.
        if (group == kAnyGroup || group == child->OwnerGID()) {
            CopyChild(dst, child.get(), group, attr, filtered);
        }
        // The successor is fetched while child is still open, since Iterate is called on it; reset
        // then closes child and takes over next. A failed Iterate ends the walk like the last
        // child does.
        CResource* next = nullptr;
        if (child->Iterate(&next, nullptr) != ERR_OK) {
            next = nullptr;
        }
        child.reset(next);
    }
    return ERR_OK;
}

unsigned int CopyChildren(CServerResource* dst, CResourceTree* tree, const CResourcePath& srcPath, GROUP_ID group,
                          unsigned int attr, bool filtered) {
    if (dst == nullptr || tree == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    detail::OpenedNode source;
    if (const unsigned int status = tree->OpenResource(srcPath, source.out(), nullptr); status != ERR_OK) {
        return status;
    }
    // This open lasts for the walk only and is given back by the Close below, which leaves the
    // caller's own hold on dst as it was.
    dst->Open();
    CopyChildren(dst, source.get(), group, attr, filtered);
    dst->Close();
    return ERR_OK;
}

unsigned int CopyChildren(CResource* dst, CResource* src, const char** names) {
    if (dst == nullptr || src == nullptr || names == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    // A missing name does not stop the list. With "a", "b", null and no "a" in src, the holder
    // closes dst's "a" on continue and "b" is still copied.
    for (const char** name = names; *name != nullptr; ++name) {
        detail::OpenedNode to;
        if (dst->OpenChild(CResourcePath(*name), to.out(), nullptr) != ERR_OK || !to) {
            to.release();
            continue;
        }
        detail::OpenedNode from;
        if (src->OpenChild(CResourcePath(*name), from.out(), nullptr) != ERR_OK || !from) {
            from.release();
            continue;
        }
        to->Set(*from.get(), CResource::RES_WAIT_NONE, 0, nullptr);
    }
    return ERR_OK;
}

unsigned int CopyResource(CServerResource* dst, CResourceTree* tree, const CResourcePath& srcPath,
                          const CResourcePath& name, unsigned int attr) {
    if (dst == nullptr || tree == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    detail::OpenedNode source;
    if (const unsigned int status = tree->OpenResource(srcPath, source.out(), nullptr); status != ERR_OK) {
        return status;
    }
    dst->Open();
    // Takes over the open made just above, so each return below closes dst. It is declared before
    // added, so the new node is closed before its parent.
    detail::OpenedNode dstHold(dst);
    unsigned int status = ERR_OK;
    detail::OpenedNode added(AddOpened(
        dst, std::make_unique<CServerResource>(name, source->ValueType(), attr != 0 ? attr : source->GetAttr()),
        status));
    // status was filled by AddOpened with the refusal from AddChild, and the unadded node is
    // already freed.
    if (!added) {
        return status;
    }
    // The write's status: a copy whose value could not be written is not reported as made.
    return added->Set(*source.get(), CResource::RES_WAIT_NONE, 0, nullptr);
}

}  // namespace VREX
