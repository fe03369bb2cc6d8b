#pragma once
// Nodes that show another node of a tree.
//
// A shadow node stands for the node at its shadow path in a given tree: reading it reads that
// node, writing it writes that node (the shadow's own value stays as it was, and the shadow's
// subscribers are told of the write as well), and its children are that node's children, also
// for the tree's paths ("shadow.child" opens the shadowed node's child). The
// shadow's own checks (rights, open count, the value type of a write) come first. The shadowed
// node is looked up at every access; it is not owned by the shadow. A shadowed node that
// cannot be opened makes reads and writes fail with that status and the child count
// 0xFFFFFFFF.
//
// CAsciiToUnicodeResource is a narrow (UTF-8) text view of a node that holds wide text.
//
// A shadow keeps no value of its own: it reads and writes without its node lock
// (RES_ATTR_NO_LOCK, set by the constructors), so the walk to the shadowed node never runs
// under it.

#include <mutex>

#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

class CShadowResource : public CServerResource {
public:
    CShadowResource(const CResourcePath& name, RES_TYPE_T type, unsigned int attr, const CResourcePath& shadowPath,
                    CResourceTree* tree);
    CShadowResource(const CResourcePath& name, CResourceValue::VALUE_TYPE_T type, unsigned int attr,
                    const CResourcePath& shadowPath, CResourceTree* tree);

    // The shadow path; 0.
    unsigned int GetShadow(CResourcePath& path) const;
    // Points the shadow at another path; 0.
    unsigned int SetShadow(CResourcePath& path);

    // The children of the shadowed node, opened with the caller's identity.
    unsigned int OpenChild(const CResourcePath& name, CResource** child, const USER_IDENT_T* ident) override;
    unsigned int OpenChild(CHILD_INDEX_T position, CResource** child, const USER_IDENT_T* ident) override;
    unsigned int OpenChild(unsigned int index, CResource** child, const USER_IDENT_T* ident) override;
    unsigned int GetChildCount() const override;

    unsigned int GetImpl(CResourceValue& value) const override;
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;

protected:
    // Opens the shadowed node.
    unsigned int OpenShadowed(CResource** node, const USER_IDENT_T* ident) const;

private:
    // A path through the shadow leads to the shadowed node's children.
    unsigned int OpenChildNamed(std::string_view name, CResource** child, const USER_IDENT_T* ident) override;

    CResourceTree* mTree;
    mutable std::mutex mPathMutex;
    CResourcePath mShadowPath;  // guarded by mPathMutex
};

class CAsciiToUnicodeResource : public CShadowResource {
public:
    CAsciiToUnicodeResource(const CResourcePath& name, unsigned int attr, const CResourcePath& shadowPath,
                            CResourceTree* tree);

    // The shadowed node's wide text as UTF-8.
    unsigned int GetImpl(CResourceValue& value) const override;
    // Writes the UTF-8 text to the shadowed node as wide text.
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;
};

}  // namespace VREX
