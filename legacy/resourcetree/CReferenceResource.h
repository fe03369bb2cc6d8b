#pragma once
// A text node whose value must name a child of another node: writing a text that is the name
// of one of the children of the node at the reference path (looked up in this node's own tree
// at every write) stores it; any other text is refused with ERR_UNDEFINED (1). The empty text
// is stored when allowed, refused like any other otherwise. A node outside any tree refuses
// every non-empty text with ERR_RES_NOT_IN_TREE.

#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

class CReferenceResource : public CServerResource {
public:
    // A narrow text node.
    CReferenceResource(const CResourcePath& name, unsigned int attr, const CResourcePath& referencePath,
                       bool allowEmpty);
    CReferenceResource(const CResourcePath& name, const CResourceValue& initial, unsigned int attr,
                       const CResourcePath& referencePath, bool allowEmpty);

    unsigned int SetImpl(CResourceValue& value, bool& changed) override;

private:
    CResourcePath mReferencePath;
    bool mAllowEmpty;
};

}  // namespace VREX
