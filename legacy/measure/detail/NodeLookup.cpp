#include "legacy/measure/detail/NodeLookup.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CServerResource.h"

namespace measure_detail {

VREX::CServerResource* OpenServerChild(VREX::CServerResource* parent, const char* name) {
    VREX::CResource* child = nullptr;
    if (parent == nullptr || parent->OpenChild(VREX::CResourcePath(name), &child, nullptr) != ERR_OK) {
        return nullptr;
    }
    auto* node = dynamic_cast<VREX::CServerResource*>(child);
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

}  // namespace measure_detail
