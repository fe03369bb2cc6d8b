#include "legacy/supervisor/CSystemCapability.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/detail/OpenNode.h"

namespace VREX {

std::atomic<bool> CSystemCapability::mbInitialized{false};

namespace {

const char* const kHwBranch = "caps.hw";
const char* const kConfigBranch = "caps.config";

using supervisor_detail::OpenNode;

}  // namespace

bool CapabilityValueAsBool(const CResourceValue& value) {
    switch (value.Type()) {
    case CResourceValue::VALUE_TYPE_BOOL:
        return value.GetBool();
    case CResourceValue::VALUE_TYPE_INT32:
        return value.GetInt() != 0;
    case CResourceValue::VALUE_TYPE_DOUBLE:
        return value.GetDouble() != 0.0;
    default:
        return false;
    }
}

CResourceTree* CSystemCapability::SelectTree(TREE_ACCESS_T tree) {
    CSupervisor supervisor;
    return tree != TREE_ACCESS_LOCAL ? supervisor.GetGlobalResourceTree() : supervisor.GetLocalResourceTree();
}

unsigned int CSystemCapability::CapabilityPathExits(CResourceTree* tree, const CResourcePath& branch,
                                                    const CResourcePath& path, bool& exists, bool& enabled) {
    exists = false;
    enabled = false;
    if (tree == nullptr) {
        return ERR_UNSUPPORTED;
    }
    OpenNode branchNode;
    unsigned int status = tree->OpenResource(branch, branchNode.out(), nullptr);
    if (status != ERR_OK) {
        return status;
    }
    OpenNode capability;
    status = tree->OpenResource(branchNode.get(), path, capability.out(), nullptr);
    if (status != ERR_OK) {
        return status;
    }
    OpenNode flag;
    status = capability.get()->OpenChild(CResourcePath("enabled"), flag.out(), nullptr);
    if (status != ERR_OK || flag.get() == nullptr) {
        return status;
    }
    CResourceValue value;
    flag.get()->Get(value, nullptr);
    exists = true;
    enabled = CapabilityValueAsBool(value);
    return ERR_OK;
}

bool CSystemCapability::CapabilityExist(const CResourcePath& path, TREE_ACCESS_T tree, const CResourcePath& base) {
    CResourceTree* selected = SelectTree(tree);
    if (selected == nullptr) {
        return true;
    }
    bool hwExists = false;
    bool hwEnabled = false;
    CapabilityPathExits(selected, Append(base, kHwBranch), path, hwExists, hwEnabled);
    if (hwExists && !hwEnabled) {
        return false;
    }
    bool configExists = false;
    bool configEnabled = false;
    CapabilityPathExits(selected, Append(base, kConfigBranch), path, configExists, configEnabled);
    return configExists ? configEnabled : hwExists;
}

unsigned int CSystemCapability::GetCapabilityValue(const CResourcePath& path, CResourceValue& value,
                                                   TREE_ACCESS_T tree, const CResourcePath& base) {
    CResourcePath capability(path);
    capability.StripName();
    if (!CapabilityExist(capability, tree, base)) {
        return ERR_UNSUPPORTED_FEATURE;
    }
    CResourceTree* selected = SelectTree(tree);
    if (selected == nullptr) {
        return ERR_UNSUPPORTED;
    }
    OpenNode hwNode;
    if (selected->OpenResource(Append(Append(base, kHwBranch), path), hwNode.out(), nullptr) == ERR_OK) {
        CResourceValue hwValue;
        hwNode.get()->Get(hwValue, nullptr);
        if (!CapabilityValueAsBool(hwValue)) {
            return ERR_UNSUPPORTED_FEATURE;
        }
    }
    return GetConfigValue(path, value, tree, base);
}

unsigned int CSystemCapability::GetConfigValue(const CResourcePath& path, CResourceValue& value, TREE_ACCESS_T tree,
                                               const CResourcePath& base) {
    CResourceTree* selected = SelectTree(tree);
    if (selected == nullptr) {
        return ERR_UNSUPPORTED;
    }
    OpenNode branch;
    unsigned int status = selected->OpenResource(Append(base, kConfigBranch), branch.out(), nullptr);
    if (status != ERR_OK) {
        return status;
    }
    OpenNode node;
    status = selected->OpenResource(branch.get(), path, node.out(), nullptr);
    if (status != ERR_OK) {
        return status;
    }
    return node.get()->Get(value, nullptr);
}

unsigned int CSystemCapability::AddHwCapability(const CResourcePath&, bool) {
    // Registration creates nodes, which needs the supervisor's server tree.
    return ERR_UNSUPPORTED;
}

unsigned int CSystemCapability::AddHwCapabilityValue(const CResourcePath&, const CResourceValue&) {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemCapability::Init() {
    if (mbInitialized.exchange(true)) {
        return ERR_OK;
    }
    // The branches are nodes of the supervisor's server tree; without it there is nothing to
    // build.
    return ERR_UNSUPPORTED;
}

}  // namespace VREX
