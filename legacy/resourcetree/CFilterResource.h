#pragma once
// Nodes that store only changes: a write of the value the node already holds stores nothing and
// returns 0 without notifying any subscriber or the journal. Values compare by their content:
// bools by truth, numbers with != (a NaN always differs), texts character by character.

#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

class CBoolFilterResource : public CServerResource {
public:
    CBoolFilterResource(const CResourcePath& name, unsigned int attr);
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;
};

class CIntFilterResource : public CServerResource {
public:
    CIntFilterResource(const CResourcePath& name, unsigned int attr);
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;
};

class CDoubleFilterResource : public CServerResource {
public:
    CDoubleFilterResource(const CResourcePath& name, unsigned int attr);
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;
};

class CAsciiFilterResource : public CServerResource {
public:
    CAsciiFilterResource(const CResourcePath& name, unsigned int attr);
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;
};

class CUnicodeFilterResource : public CServerResource {
public:
    CUnicodeFilterResource(const CResourcePath& name, unsigned int attr);
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;
};

}  // namespace VREX
