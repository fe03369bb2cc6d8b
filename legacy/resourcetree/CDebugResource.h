#pragma once
// A node for debugging: it behaves as a plain server node, and its hooks are the place to stop
// in a debugger or add a trace while looking into a tree.

#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

class CDebugResource : public CServerResource {
public:
    CDebugResource(const CResourcePath& name, RES_TYPE_T type, unsigned int attr);
    CDebugResource(const CResourcePath& name, CResourceValue::VALUE_TYPE_T type, unsigned int attr);
    CDebugResource(const CResourcePath& name, const CResourceValue& value, unsigned int attr);

    unsigned int GetImpl(CResourceValue& value) const override;
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;
};

}  // namespace VREX
