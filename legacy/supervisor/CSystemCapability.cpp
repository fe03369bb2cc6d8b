/*
 * Answers capability queries from the resource tree and adds capabilities to it. A query selects a
 * tree, probes the hardware branch and then the configuration branch, and reads a value only after
 * that check has passed. Registrations go to the local tree and open their branch without creating
 * it, so Init has to run first to build the branches. Nodes are held in OpenNode locals, which
 * keeps each one open for just the scope that uses it.
 */
#include "legacy/supervisor/CSystemCapability.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/detail/OpenNode.h"
#include "legacy/supervisor/detail/Capabilities.h"
#include "legacy/supervisor/detail/TreeNodes.h"
#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

std::atomic<bool> CSystemCapability::mbInitialized{false};

namespace {

const char* const kHwBranch = "caps.hw";
const char* const kConfigBranch = "caps.config";
// Read for the owner and the group.
constexpr unsigned int kReadAttr = 0x11;
constexpr unsigned int kHwAttr = 0x11;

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
    // An "enabled" child of any other type therefore makes a capability that exists but is
    // disabled.
    default:
        return false;
    }
}

// The result can be null, so callers test it. They also use it after the local CSupervisor is
// gone, so the tree's lifetime must not hang on that object.
CResourceTree* CSystemCapability::SelectTree(TREE_ACCESS_T tree) {
    CSupervisor supervisor;
    return tree != TREE_ACCESS_LOCAL ? supervisor.GetGlobalResourceTree() : supervisor.GetLocalResourceTree();
}

unsigned int CSystemCapability::CapabilityPathExits(CResourceTree* tree, const CResourcePath& branch,
                                                    const CResourcePath& path, bool& exists, bool& enabled) {
    // Both results are cleared before anything can fail, so every early return reads as "no such
    // capability".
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
    // An open that succeeds without giving a node returns ERR_OK with exists still false, so
    // callers must go by exists and not by the status.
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
    // The status can be dropped because a failed probe leaves both flags false, which here means
    // that the hardware has no say.
    CapabilityPathExits(selected, Append(base, kHwBranch), path, hwExists, hwEnabled);
    if (hwExists && !hwEnabled) {
        return false;
    }
    bool configExists = false;
    bool configEnabled = false;
    CapabilityPathExits(selected, Append(base, kConfigBranch), path, configExists, configEnabled);
    // With the hardware flag on and no configuration entry the answer is true; with the
    // configuration flag off it is false. With no hardware entry the configuration flag decides
    // alone, and with neither entry the answer is false.
    return configExists ? configEnabled : hwExists;
}

unsigned int CSystemCapability::GetCapabilityValue(const CResourcePath& path, CResourceValue& value,
                                                   TREE_ACCESS_T tree, const CResourcePath& base) {
    // For the path "a.b.c" the capability checked is "a.b", and "c" names the value below it.
    CResourcePath capability(path);
    capability.StripName();
    // Without a tree this check passes, so the null test below is what reports ERR_UNSUPPORTED.
    if (!CapabilityExist(capability, tree, base)) {
        return ERR_UNSUPPORTED_FEATURE;
    }
    CResourceTree* selected = SelectTree(tree);
    if (selected == nullptr) {
        return ERR_UNSUPPORTED;
    }
    OpenNode hwNode;
    // The hardware node is optional: if it cannot be opened, it refuses nothing. If it is there,
    // its value serves only as a yes or no, and the value handed back comes from the configuration
    // branch.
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
    // The branch is opened first and the path is then resolved relative to it. If either open
    // fails, value is left untouched.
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

unsigned int CSystemCapability::AddHwCapability(const CResourcePath& path, bool enabled) {
    // The equal attributes mean that the flag is not changed again after it is added, and the last
    // argument ends the registration at the first level that fails.
    return supervisor_detail::RegisterCapability(kHwBranch, path, enabled, kHwAttr, kHwAttr, kHwAttr, true);
}

unsigned int CSystemCapability::AddHwCapabilityValue(const CResourcePath& path, const CResourceValue& value) {
    return supervisor_detail::RegisterCapabilityValue(kHwBranch, path, value, kHwAttr, kHwAttr);
}

unsigned int CSystemCapability::Init() {
    // The exchange tests and sets the flag in one step, so only one of several concurrent callers
    // builds the branches. ERR_OK from any later call does not tell how that first one ended.
    if (mbInitialized.exchange(true)) {
        return ERR_OK;
    }
    CResourceTree* tree = CSupervisor().GetLocalResourceTree();
    if (tree == nullptr) {
        return ERR_UNSUPPORTED;
    }
    {
        // This block closes the registry nodes before the root is opened. The "registry" node must
        // exist already, otherwise Init returns here and the branches under the root are not built
        // either.
        OpenNode registry;
        const unsigned int status = tree->OpenResource(CResourcePath("registry"), registry.out(), nullptr);
        if (status != ERR_OK) {
            return status;
        }
        OpenNode caps;
        supervisor_detail::AddAndOpen(registry.get(),
                                      new CServerResource("caps", CResource::RES_TYPE_ENTRY,
                                                          CResource::RES_ATTR_ADD_DEFAULTS),
                                      caps);
        supervisor_detail::AddNode(caps.get(), new CServerResource("config", CResource::RES_TYPE_ENTRY, kReadAttr));
    }
    // OpenRoot returns the node instead of filling an out parameter, so it is stored through out()
    // for the OpenNode to hold.
    OpenNode root;
    *root.out() = tree->OpenRoot();
    if (root.get() == nullptr) {
        return ERR_UNSUPPORTED;
    }
    OpenNode caps;
    supervisor_detail::AddAndOpen(root.get(), new CServerResource("caps", CResource::RES_TYPE_ENTRY, kReadAttr), caps);
    // These two names must match kConfigBranch and kHwBranch, the paths that queries and
    // registrations open.
    supervisor_detail::AddNode(caps.get(), new CServerResource("config", CResource::RES_TYPE_ENTRY, kReadAttr));
    supervisor_detail::AddNode(caps.get(), new CServerResource("hw", CResource::RES_TYPE_ENTRY, kReadAttr));
    return ERR_OK;
}

namespace supervisor_detail {

// Walks down from the branch, adding one node per path element, and puts the flag on the last. For
// "a.b" under "caps.hw" it adds "a", then "b" below it, then "enabled" below "b".
unsigned int RegisterCapability(const char* branch, const CResourcePath& path, bool enabled, unsigned int levelAttr,
                                unsigned int flagAttr, unsigned int finalAttr, bool stopOnFailedLevel) {
    CResourceTree* tree = CSupervisor().GetLocalResourceTree();
    if (tree == nullptr) {
        return ERR_UNSUPPORTED;
    }
    OpenNode current;
    unsigned int status = tree->OpenResource(CResourcePath(branch), current.out(), nullptr);
    if (status != ERR_OK) {
        return status;
    }
    CResourcePath level;
    int position = 0;
    for (int index = 0; path.GetPathChunk(index, level, position) == ERR_OK; ++index) {
        OpenNode next;
        const unsigned int added =
            AddAndOpen(current.get(), new CServerResource(level, CResource::RES_TYPE_ENTRY, levelAttr), next);
        if (added != ERR_OK) {
            if (stopOnFailedLevel) {
                return added;
            }
            // The add's result is not looked at (another registration may have added the level
            // meanwhile), but a level that cannot be opened ends the registration: going on
            // would put the levels below it, and their "enabled", under its parent instead.
            OpenNode reopened;
            const unsigned int opened = current.get()->OpenChild(level, reopened.out(), nullptr);
            if (opened != ERR_OK || reopened.get() == nullptr) {
                return opened != ERR_OK ? opened : ERR_NOT_FOUND;
            }
            std::swap(*current.out(), *reopened.out());
            continue;
        }
        // The new level becomes current, while the old parent moves into next and is released at
        // the end of this pass.
        std::swap(*current.out(), *next.out());
    }
    OpenNode flag;
    // A flag that is already there is kept, so registering the same capability again with another
    // enabled value changes nothing.
    if (current.get()->OpenChild(CResourcePath("enabled"), flag.out(), nullptr) != ERR_OK) {
        // The flag is added with flagAttr and then given finalAttr, but only if this call added it
        // and the two differ.
        if (AddNode(current.get(), new CServerResource("enabled", CResourceValue(enabled), flagAttr)) == ERR_OK &&
            finalAttr != flagAttr &&
            current.get()->OpenChild(CResourcePath("enabled"), flag.out(), nullptr) == ERR_OK) {
            flag.get()->SetAttr(finalAttr, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_ASSIGN, nullptr);
        }
    }
    return ERR_OK;
}

unsigned int RegisterCapabilityValue(const char* branch, const CResourcePath& path, const CResourceValue& value,
                                     unsigned int valueAttr, unsigned int finalAttr) {
    CResourceTree* tree = CSupervisor().GetLocalResourceTree();
    if (tree == nullptr) {
        return ERR_UNSUPPORTED;
    }
    OpenNode branchNode;
    unsigned int status = tree->OpenResource(CResourcePath(branch), branchNode.out(), nullptr);
    if (status != ERR_OK) {
        return status;
    }
    // "a.b" splits into the capability "a" and the value name "b".
    CResourcePath capabilityPath(path);
    capabilityPath.StripName();
    CResourcePath name(path);
    name.StripPath();
    OpenNode capability;
    if (capabilityPath.IsEmpty()) {
        // A path of one element puts the value directly under the branch. Two OpenNode objects
        // then hold the same node, so it is opened once more to balance the second close.
        branchNode.get()->Open();
        *capability.out() = branchNode.get();
    } else if (tree->OpenResource(branchNode.get(), capabilityPath, capability.out(), nullptr) != ERR_OK) {
        return ERR_OK;  // an unregistered capability gets no values
    }
    status = AddNode(capability.get(), new CServerResource(name, value, valueAttr));
    if (finalAttr == valueAttr) {
        return status;
    }
    // The value (the one added, or one of that name that was there before) is then read-only.
    OpenNode added;
    // Codes are joined bit by bit, so the result is nonzero if any step failed but need not be one
    // step's code. Compare it with ERR_OK only.
    status |= capability.get()->OpenChild(name, added.out(), nullptr);
    if (added.get() != nullptr) {
        status |= added.get()->SetAttr(finalAttr, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_ASSIGN, nullptr);
    }
    return status;
}

}  // namespace supervisor_detail

}  // namespace VREX
