/*
 * Adds nodes to the resource tree and reads or writes their values by child name. The readers
 * share one path: ReadValue fetches the value from the node or a briefly opened child, then each
 * reader converts it by its stored type and turns a failure into empty or 0. The adding functions
 * take over the child they are given, so a caller must not use that pointer after a failure or
 * after AddAndOpen.
 */
#include "legacy/supervisor/detail/TreeNodes.h"

#include "legacy/platform/CText.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/UserGroups.h"

namespace VREX::supervisor_detail {

namespace {

// Reads the value of the child (or the node itself); false when it cannot be read.
bool ReadValue(CResource* node, const char* child, CResourceValue& value) {
    if (node == nullptr)
        return false;
    // Without a child name the node itself is read, and nothing needs to be opened.
    if (child == nullptr || *child == '\0')
        return node->Get(value, nullptr) == ERR_OK;
    OpenNode opened;
    if (node->OpenChild(CResourcePath(child), opened.out(), nullptr) != ERR_OK || opened.get() == nullptr)
        return false;
    return opened.get()->Get(value, nullptr) == ERR_OK;
}

}  // namespace

unsigned AddNode(CResource* parent, CServerResource* child) {
    auto* server = dynamic_cast<CServerResource*>(parent);
    // A null parent also fails the cast, so it ends here with the child destroyed.
    if (server == nullptr) {
        delete child;
        return ERR_BAD_DATA;
    }
    const unsigned status = server->AddChild(child, nullptr);
    if (status != ERR_OK)
        delete child;
    return status;
}

unsigned AddAndOpen(CResource* parent, CServerResource* child, OpenNode& out) {
    CResourcePath name;
    // The name is taken first because the child may be destroyed before the last use of the name.
    child->GetName(name);
    if (parent != nullptr && parent->OpenChild(name, out.out(), nullptr) == ERR_OK && out.get() != nullptr) {
        delete child;
        return ERR_OK;
    }
    const unsigned status = AddNode(parent, child);
    if (status != ERR_OK)
        return status;
    // A null parent cannot get here: AddNode has already refused it.
    return parent->OpenChild(name, out.out(), nullptr);
}

std::string TextOf(const CResourceValue& value) {
    switch (value.Type()) {
    case CResourceValue::VALUE_TYPE_ASCII: return value.GetAscii();
    case CResourceValue::VALUE_TYPE_UNICODE: {
        CText text(value.GetUnicode());
        // A std::string must not be built from a null pointer, so a missing text becomes "".
        return text.AsChar() != nullptr ? text.AsChar() : "";
    }
    default: {
        CText text = value.GetAsAscii(false);
        return text.AsChar() != nullptr ? text.AsChar() : "";
    }
    }
}

std::string ReadText(CResource* node, const char* child) {
    CResourceValue value;
    return ReadValue(node, child, value) ? TextOf(value) : std::string();
}

std::wstring ReadWideText(CResource* node, const char* child) {
    CResourceValue value;
    if (!ReadValue(node, child, value))
        return std::wstring();
    if (value.Type() == CResourceValue::VALUE_TYPE_UNICODE)
        return value.GetUnicode();
    // Numbers and narrow text are first printed as narrow text, then widened.
    CText text(TextOf(value).c_str());
    return text.AsWChar();
}

int ReadInt(CResource* node, const char* child) {
    CResourceValue value;
    if (!ReadValue(node, child, value))
        return 0;
    switch (value.Type()) {
    case CResourceValue::VALUE_TYPE_INT32: return value.GetInt();
    case CResourceValue::VALUE_TYPE_BOOL: return value.GetBool() ? 1 : 0;
    // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    case CResourceValue::VALUE_TYPE_DOUBLE: return static_cast<int>(value.GetDouble());
    default: return CText(TextOf(value).c_str()).ToInt();
    }
}

bool ReadBool(CResource* node, const char* child) {
    // This follows ReadInt's conversions, so a stored double of 0.5 is cut to 0 and reads as
    // false.
    return ReadInt(node, child) != 0;
}

double ReadDouble(CResource* node, const char* child) {
    CResourceValue value;
    if (!ReadValue(node, child, value))
        return 0.0;
    switch (value.Type()) {
    case CResourceValue::VALUE_TYPE_DOUBLE: return value.GetDouble();
    case CResourceValue::VALUE_TYPE_INT32: return value.GetInt();
    // Unlike ReadInt, text is not parsed here, and a stored bool gives 0.0 too.
    default: return 0.0;
    }
}

unsigned WriteValue(CResource* node, const char* child, const CResourceValue& value) {
    if (node == nullptr)
        return ERR_BAD_DATA;
    if (child == nullptr || *child == '\0')
        return node->Set(value, CResource::RES_WAIT_NONE, 0, nullptr);
    OpenNode opened;
    const unsigned status = node->OpenChild(CResourcePath(child), opened.out(), nullptr);
    if (status != ERR_OK)
        return status;
    return opened.get()->Set(value, CResource::RES_WAIT_NONE, 0, nullptr);
}

ScopedIdentity::ScopedIdentity(unsigned short user, unsigned short group)
    : mUser(get_user_id()), mGroup(get_group_id()) {
    set_user_id(user);
    set_group_id(group);
}

// Passing the current group on leaves the group as it is.
ScopedIdentity::ScopedIdentity(unsigned short user) : ScopedIdentity(user, get_group_id()) {}

ScopedIdentity::~ScopedIdentity() {
    set_user_id(mUser);
    set_group_id(mGroup);
}

}  // namespace VREX::supervisor_detail
