/*
 * Forwards its constructors and both value hooks to CServerResource with arguments and results
 * unchanged; the base calls are qualified because a plain GetImpl or SetImpl would call the
 * override itself and recurse without end.
 */
#include "legacy/resourcetree/CDebugResource.h"

namespace VREX {

CDebugResource::CDebugResource(const CResourcePath& name, RES_TYPE_T type, unsigned int attr)
    : CServerResource(name, type, attr) {}

CDebugResource::CDebugResource(const CResourcePath& name, CResourceValue::VALUE_TYPE_T type, unsigned int attr)
    : CServerResource(name, type, attr) {}

CDebugResource::CDebugResource(const CResourcePath& name, const CResourceValue& value, unsigned int attr)
    : CServerResource(name, value, attr) {}

unsigned int CDebugResource::GetImpl(CResourceValue& value) const {
    return CServerResource::GetImpl(value);
}

unsigned int CDebugResource::SetImpl(CResourceValue& value, bool& changed) {
    return CServerResource::SetImpl(value, changed);
}

}  // namespace VREX
