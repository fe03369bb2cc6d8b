#pragma once
// Small helpers of the supervisor for building and reading its nodes.

#include <string>

#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/supervisor/detail/OpenNode.h"

namespace VREX::supervisor_detail {

// Adds a node made outside any tree below parent, which then owns it; on failure the node is
// destroyed. The add's status (0x64070000 for a parent that is not a server node).
unsigned AddNode(CResource* parent, CServerResource* child);
// Adds the child and opens it into out; an existing child of that name is opened instead (and
// the new one destroyed).
unsigned AddAndOpen(CResource* parent, CServerResource* child, OpenNode& out);

// The value of the child (or of the node itself for an empty name); empty or 0 when it
// cannot be read.
std::string ReadText(CResource* node, const char* child);
std::wstring ReadWideText(CResource* node, const char* child);
int ReadInt(CResource* node, const char* child);
bool ReadBool(CResource* node, const char* child);
double ReadDouble(CResource* node, const char* child);
// Writes the value to the child (the node itself for an empty name): the write's status.
unsigned WriteValue(CResource* node, const char* child, const CResourceValue& value);

// The text of a value: narrow text as it is, wide text as UTF-8, other values as they print.
std::string TextOf(const CResourceValue& value);

// Runs a scope as another user (and group) of the calling thread.
class ScopedIdentity {
public:
    ScopedIdentity(unsigned short user, unsigned short group);
    explicit ScopedIdentity(unsigned short user);
    ~ScopedIdentity();
    ScopedIdentity(const ScopedIdentity&) = delete;
    ScopedIdentity& operator=(const ScopedIdentity&) = delete;

private:
    unsigned short mUser;
    unsigned short mGroup;
};

}  // namespace VREX::supervisor_detail
