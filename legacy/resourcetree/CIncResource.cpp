#include "legacy/resourcetree/CIncResource.h"

namespace VREX {

CIncResource::CIncResource(const CResourcePath& name, unsigned int attr)
    : CServerResource(name, CResourceValue::VALUE_TYPE_INT32, attr) {}

unsigned int CIncResource::SetImpl(CResourceValue& value, bool& changed) {
    CResourceValue stored(CResourceValue::VALUE_TYPE_INT32);
    GetImpl(stored);
    // The count wraps around past the largest int32.
    const int next = static_cast<int>(static_cast<unsigned int>(stored.GetInt()) + 1u);
    value = next;
    // The store's status: a counter whose limits refuse the next count keeps its count, and the
    // writer is told so rather than being told it was stored.
    return CServerResource::SetImpl(value, changed);
}

}  // namespace VREX
