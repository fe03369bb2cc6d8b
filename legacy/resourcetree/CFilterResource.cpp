/*
 * Gives five typed nodes one shared way of storing. Each SetImpl passes its node to
 * StoreIfChanged, which reads the held value, lets Differs compare it with the new one and calls
 * the CServerResource store only on a difference. Writing 5 over 5 ends with changed false and
 * ERR_OK; writing 6 over 5 goes on to the store, whose status is returned.
 */
#include "legacy/resourcetree/CFilterResource.h"

#include <cstring>
#include <cwchar>

#include "legacy/platform/ErrList.h"

namespace VREX {

namespace {

// The type of value selects the comparison, so stored has to be read in that type beforehand. A
// type without a case counts as different and so is passed on to the store.
bool Differs(const CResourceValue& stored, const CResourceValue& value) {
    switch (value.Type()) {
    case CResourceValue::VALUE_TYPE_BOOL: return stored.GetBool() != value.GetBool();
    case CResourceValue::VALUE_TYPE_INT32: return stored.GetInt() != value.GetInt();
    case CResourceValue::VALUE_TYPE_DOUBLE: return stored.GetDouble() != value.GetDouble();
    case CResourceValue::VALUE_TYPE_ASCII: return std::strcmp(stored.GetAscii(), value.GetAscii()) != 0;
    case CResourceValue::VALUE_TYPE_UNICODE: return std::wcscmp(stored.GetUnicode(), value.GetUnicode()) != 0;
    default: return true;
    }
}

// Stores value through the plain node's hook when it differs from what node holds.
unsigned int StoreIfChanged(CServerResource& node, CResourceValue& value, bool& changed) {
    // Takes the type of the incoming value, as Differs reads both sides with the same getter.
    CResourceValue stored(value.Type());
    node.CServerResource::GetImpl(stored);
    if (!Differs(stored, value)) {
        changed = false;
        return ERR_OK;
    }
    // The qualified call goes past the node's own SetImpl, which would lead straight back here.
    return node.CServerResource::SetImpl(value, changed);
}

}  // namespace

CBoolFilterResource::CBoolFilterResource(const CResourcePath& name, unsigned int attr)
    : CServerResource(name, CResourceValue::VALUE_TYPE_BOOL, attr) {}
unsigned int CBoolFilterResource::SetImpl(CResourceValue& value, bool& changed) {
    return StoreIfChanged(*this, value, changed);
}

CIntFilterResource::CIntFilterResource(const CResourcePath& name, unsigned int attr)
    : CServerResource(name, CResourceValue::VALUE_TYPE_INT32, attr) {}
unsigned int CIntFilterResource::SetImpl(CResourceValue& value, bool& changed) {
    return StoreIfChanged(*this, value, changed);
}

CDoubleFilterResource::CDoubleFilterResource(const CResourcePath& name, unsigned int attr)
    : CServerResource(name, CResourceValue::VALUE_TYPE_DOUBLE, attr) {}
unsigned int CDoubleFilterResource::SetImpl(CResourceValue& value, bool& changed) {
    return StoreIfChanged(*this, value, changed);
}

CAsciiFilterResource::CAsciiFilterResource(const CResourcePath& name, unsigned int attr)
    : CServerResource(name, CResourceValue::VALUE_TYPE_ASCII, attr) {}
unsigned int CAsciiFilterResource::SetImpl(CResourceValue& value, bool& changed) {
    return StoreIfChanged(*this, value, changed);
}

CUnicodeFilterResource::CUnicodeFilterResource(const CResourcePath& name, unsigned int attr)
    : CServerResource(name, CResourceValue::VALUE_TYPE_UNICODE, attr) {}
unsigned int CUnicodeFilterResource::SetImpl(CResourceValue& value, bool& changed) {
    return StoreIfChanged(*this, value, changed);
}

}  // namespace VREX
