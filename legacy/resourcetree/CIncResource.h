#pragma once
// A counter node: whatever is written, the node stores and hands back its count plus one, so it
// counts the writes; subscribers and the writer's value see the new count.

#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

class CIncResource : public CServerResource {
public:
    // An int32 node holding 0.
    CIncResource(const CResourcePath& name, unsigned int attr);

    unsigned int SetImpl(CResourceValue& value, bool& changed) override;
};

}  // namespace VREX
