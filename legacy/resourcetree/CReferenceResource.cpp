/*
 * Checks a written text against the child names of a referenced node, opened afresh through the
 * tree and walked sibling by sibling, and lets the base class store it on the first exact match.
 */
#include "legacy/resourcetree/CReferenceResource.h"

#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/detail/OpenedNode.h"

namespace VREX {

CReferenceResource::CReferenceResource(const CResourcePath& name, unsigned int attr,
                                       const CResourcePath& referencePath, bool allowEmpty)
    : CServerResource(name, CResourceValue::VALUE_TYPE_ASCII, attr),
      mReferencePath(referencePath),
      mAllowEmpty(allowEmpty) {}

CReferenceResource::CReferenceResource(const CResourcePath& name, const CResourceValue& initial, unsigned int attr,
                                       const CResourcePath& referencePath, bool allowEmpty)
    : CServerResource(name, initial, attr), mReferencePath(referencePath), mAllowEmpty(allowEmpty) {}

unsigned int CReferenceResource::SetImpl(CResourceValue& value, bool& changed) {
    // Decided before the tree is needed, so an allowed empty text can be stored even by a node
    // outside a tree.
    if (value.GetLength() == 0 && mAllowEmpty) {
        return CServerResource::SetImpl(value, changed);
    }
    CResourceTree* tree = GetTree();
    if (tree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    detail::OpenedNode referenced;
    // The null identity makes the lookup run with the calling thread's rights.
    if (const unsigned int status = tree->OpenResource(mReferencePath, referenced.out(), nullptr); status != ERR_OK) {
        return status;
    }
    const char* wanted = value.GetAscii();
    detail::OpenedNode child;
    if (referenced->OpenChild(CHILD_FIRST, child.out(), nullptr) != ERR_OK) {
        child.release();
    }
    while (child) {
        CResourcePath name;
        if (child->GetName(name) == ERR_OK && std::strcmp(name.AsChar(), wanted) == 0) {
            // Both handles are given up before the base class stores the value, so neither node is
            // held during the store.
            child.reset();
            referenced.reset();
            return CServerResource::SetImpl(value, changed);
        }
        CResource* next = nullptr;
        // Needs the current child still open, so the handle moves on only afterwards. An error
        // here ends the walk like the last sibling does, and the write gets ERR_UNDEFINED.
        if (child->Iterate(&next, nullptr) != ERR_OK) {
            next = nullptr;
        }
        child.reset(next);
    }
    return ERR_UNDEFINED;
}

}  // namespace VREX
