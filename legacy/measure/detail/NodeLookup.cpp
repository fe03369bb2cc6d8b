/*
 * Opens nodes of a resource tree and reads settings stored below them. The open functions hand an
 * open node to the caller, or close what they opened and report failure. OpenSaved leads from a
 * live node to its saved counterpart, whose children the ReadSaved functions then read. Those
 * share ReadChild, which opens a child, fetches its value and closes it again; the reader then
 * checks the value before it writes to its output.
 */
#include "legacy/measure/detail/NodeLookup.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <cwchar>

#include "legacy/platform/CText.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"

namespace measure_detail {

// The node comes back open, so the caller has to close it when done.
VREX::CServerResource* OpenServerChild(VREX::CServerResource* parent, const char* name) {
    VREX::CResource* child = nullptr;
    if (parent == nullptr || parent->OpenChild(VREX::CResourcePath(name), &child, nullptr) != ERR_OK) {
        return nullptr;
    }
    auto* node = dynamic_cast<VREX::CServerResource*>(child);
    // The caller gets null and could not release this child, so it is closed here.
    if (node == nullptr) {
        child->Close();
    }
    return node;
}

unsigned int OpenFunctionNode(VREX::CServerResource* part, const char* typeName, unsigned int id,
                              VREX::CServerResource** node) {
    *node = nullptr;
    VREX::CResource* group = nullptr;
    if (const unsigned int status = part->OpenChild(VREX::CResourcePath(typeName), &group, nullptr);
        status != ERR_OK) {
        return status;
    }
    VREX::CResource* found = nullptr;
    const unsigned int status = group->OpenChild(VREX::CResourcePath(id), &found, nullptr);
    // The group serves just this lookup. Closing it before the status is tested releases it
    // whether or not the id was found.
    group->Close();
    if (status != ERR_OK) {
        return status;
    }
    *node = dynamic_cast<VREX::CServerResource*>(found);
    if (*node == nullptr) {
        found->Close();
        return ERR_BAD_POINTER;
    }
    return ERR_OK;
}

VREX::CResource* OpenSaved(const VREX::CResource* node, const VREX::CResourcePath& prefix, unsigned int* status) {
    // This status stands when node is null or belongs to no tree, as neither lookup below then
    // runs.
    unsigned int found = ERR_BAD_POINTER;
    VREX::CResourceTree* tree = node != nullptr ? node->GetTree() : nullptr;
    VREX::CResourcePath absolute;
    VREX::CResource* saved = nullptr;
    if (tree != nullptr && (found = tree->GetAbsolutePath(node, absolute, nullptr)) == ERR_OK) {
        // Append changes the path, so it works on a copy and the caller's prefix stays as it was.
        VREX::CResourcePath path(prefix);
        path.Append(absolute);
        found = tree->OpenResource(path, &saved, nullptr);
        if (found != ERR_OK) {
            saved = nullptr;
        } else if (saved == nullptr) {
            // Success without a node is turned into an error, so ERR_OK always comes with a
            // non-null result.
            found = ERR_NOT_FOUND;
        }
    }
    if (status != nullptr) {
        *status = found;
    }
    return saved;
}

namespace {

// The value of the child `name`; the status of opening or reading it.
unsigned int ReadChild(VREX::CResource* node, const char* name, VREX::CResourceValue& value) {
    VREX::CResource* child = nullptr;
    unsigned int status = node != nullptr ? node->OpenChild(VREX::CResourcePath(name), &child, nullptr)
                                          : ERR_BAD_POINTER;
    if (status != ERR_OK) {
        return status;
    }
    if (child == nullptr) {
        return ERR_NOT_FOUND;
    }
    // The child is closed even when reading fails, and the status returned is that of the read,
    // not of the close.
    status = child->Get(value, nullptr);
    child->Close();
    return status;
}

}  // namespace

bool ReadSavedInt(VREX::CResource* node, const char* name, int& out) {
    VREX::CResourceValue value;
    // The type must match exactly: a bool or a double stored under this name is refused rather
    // than converted.
    if (ReadChild(node, name, value) != ERR_OK || value.Type() != VREX::CResourceValue::VALUE_TYPE_INT32) {
        return false;
    }
    out = value.GetInt();
    return true;
}

bool ReadSavedBool(VREX::CResource* node, const char* name, bool& out) {
    VREX::CResourceValue value;
    if (ReadChild(node, name, value) != ERR_OK || value.Type() != VREX::CResourceValue::VALUE_TYPE_BOOL) {
        return false;
    }
    out = value.GetBool();
    return true;
}

bool ReadSavedDouble(VREX::CResource* node, const char* name, double& out) {
    VREX::CResourceValue value;
    if (ReadChild(node, name, value) != ERR_OK) {
        return false;
    }
    switch (value.Type()) {
    case VREX::CResourceValue::VALUE_TYPE_DOUBLE:
        out = value.GetDouble();
        return true;
    case VREX::CResourceValue::VALUE_TYPE_INT32:
        // Every int32 fits a double exactly, so this widening loses nothing.
        out = value.GetInt();
        return true;
    default:
        return false;
    }
}

bool ReadSavedAscii(VREX::CResource* node, const char* name, std::vector<char>& out) {
    VREX::CResourceValue value;
    if (ReadChild(node, name, value) != ERR_OK || value.Type() != VREX::CResourceValue::VALUE_TYPE_ASCII) {
        return false;
    }
    const char* text = value.GetAscii();
    // The extra element is the terminating zero, so out.data() can be used as a C string: "abc"
    // gives 4 elements and an empty text gives 1, never 0.
    out.assign(text, text + std::strlen(text) + 1);
    return true;
}

bool ReadSavedText(VREX::CResource* node, const char* name, std::vector<wchar_t>& out) {
    VREX::CResourceValue value;
    if (ReadChild(node, name, value) != ERR_OK) {
        return false;
    }
    if (value.Type() == VREX::CResourceValue::VALUE_TYPE_UNICODE) {
        const wchar_t* text = value.GetUnicode();
        out.assign(text, text + std::wcslen(text) + 1);
        return true;
    }
    if (value.Type() == VREX::CResourceValue::VALUE_TYPE_ASCII) {
        // The wide characters are reached through this local object, so they are copied into out
        // before it goes out of scope.
        CText text(value.GetAscii());
        const wchar_t* wide = text.AsWChar();
        out.assign(wide, wide + std::wcslen(wide) + 1);
        return true;
    }
    return false;
}

bool FitsFloat(double value) {
    // Comparing the magnitude covers both signs: 1e39 and -1e39 both fail against the float
    // maximum of about 3.4e38. A NaN fails because any ordered comparison with it is false.
    return std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

bool ReadSavedBytes(VREX::CResource* node, const char* name, std::vector<unsigned char>& out,
                    unsigned int& status) {
    VREX::CResourceValue value;
    status = ReadChild(node, name, value);
    if (status != ERR_OK) {
        return false;
    }
    char* bytes = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    // COPY_TYPE_COPY asks for a separate buffer, which this function owns and frees with delete[]
    // on both paths below.
    status = value.GetTransparent(&bytes, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    if (status != ERR_OK) {
        // The pointer started as null, so this is valid even if the call failed before setting it.
        delete[] bytes;
        return false;
    }
    // A length of 0 leaves out empty and still counts as success, so callers that need data must
    // check the size.
    out.assign(reinterpret_cast<unsigned char*>(bytes), reinterpret_cast<unsigned char*>(bytes) + length);
    delete[] bytes;
    return true;
}

}  // namespace measure_detail
