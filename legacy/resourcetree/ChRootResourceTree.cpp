#include "legacy/resourcetree/ChRootResourceTree.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/Utf.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CResourceValueSet.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/supervisor/CSupervisor.h"

namespace VREX {

namespace {

constexpr char kRegistry[] = "registry";

std::string TextOf(const CResourcePath& path) {
    return path.AsChar() != nullptr ? std::string(path.AsChar()) : std::string();
}

// The names of a path, without empty ones.
std::vector<std::string> ChRootNamesOf(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('.', start), path.size());
        if (end > start) {
            names.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

// An absolute path of the names, "." for none.
std::string Absolute(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& name : names) {
        path += "." + name;
    }
    return path.empty() ? std::string(".") : path;
}

// A path whose text and "registry" agree over the shorter of the two lengths leads into the
// registry branch: "registry" itself, a leading part of it ("reg", the empty path) or a name
// that begins with it. A path with a leading dot never does.
bool StartsTheRegistry(const CResourcePath& path) {
    return path.CompareStart(CResourcePath(kRegistry)) == 0;
}

}  // namespace

ChRootResourceTree::ChRootResourceTree()
    : mpTree(CSupervisor().GetLocalResourceTree()), mRootPath("."), mRootAbs(".") {}

ChRootResourceTree::ChRootResourceTree(const CResourcePath& root, CResourceTree* tree)
    : mpTree(tree), mRootPath(root), mRootAbs(Absolute(ChRootNamesOf(TextOf(root))).c_str()) {
    auto* serverTree = dynamic_cast<CServerResourceTree*>(tree);
    if (serverTree == nullptr) {
        return;
    }
    CResource* existing = nullptr;
    if (serverTree->OpenResource(mRootAbs, &existing, nullptr) == ERR_OK) {
        existing->Close();
        return;
    }
    auto* treeRoot = static_cast<CServerResource*>(serverTree->OpenRoot());
    if (treeRoot == nullptr) {
        return;
    }
    BuildPath(treeRoot, mRootAbs);
    CResource* registry = nullptr;
    if (treeRoot->OpenChild(CResourcePath(kRegistry), &registry, nullptr) == ERR_OK && registry != nullptr) {
        if (auto* registryNode = dynamic_cast<CServerResource*>(registry)) {
            BuildPath(registryNode, mRootAbs);
        }
        registry->Close();
    }
    treeRoot->Close();
}

ChRootResourceTree::~ChRootResourceTree() {
    mpTree = nullptr;
}

CResourcePath ChRootResourceTree::MapPath(const CResourcePath& path, bool registry) const {
    // The whole tree's view adds no names: appending its root "." would leave an empty name
    // behind "registry" ("registry..x").
    const bool wholeTree = TextOf(mRootAbs) == ".";
    if (registry && StartsTheRegistry(path)) {
        // The registry's copy of the root, then the path without its first "registry".
        CResourcePath rest(path);
        rest.Subtract(CResourcePath(kRegistry));
        CResourcePath mapped(kRegistry);
        if (!wholeTree) {
            mapped.Append(mRootPath);
        }
        mapped.Append(rest);
        return mapped;
    }
    CResourcePath mapped(mRootPath);
    mapped.Append(path);
    return mapped;
}

unsigned int ChRootResourceTree::Authenticate(const char* /*user*/, const char* /*password*/) {
    return ERR_UNSUPPORTED;
}

CResource* ChRootResourceTree::OpenRoot() {
    CResource* root = nullptr;
    if (mpTree == nullptr || mpTree->OpenResource(mRootPath, &root, nullptr) != ERR_OK) {
        return nullptr;
    }
    return root;
}

unsigned int ChRootResourceTree::OpenResource(const CResourcePath& path, CResource** node,
                                              const USER_IDENT_T* ident) {
    if (mpTree == nullptr) {
        return ERR_UNINITIALIZED;
    }
    return mpTree->OpenResource(MapPath(path, true), node, ident);
}

unsigned int ChRootResourceTree::OpenResource(CResource* base, const CResourcePath& path, CResource** node,
                                              const USER_IDENT_T* ident) {
    return mpTree != nullptr ? mpTree->OpenResource(base, path, node, ident) : ERR_UNINITIALIZED;
}

unsigned int ChRootResourceTree::OpenResource(CResource* parent, CHILD_INDEX_T position, CResource** node,
                                              const USER_IDENT_T* ident) {
    return mpTree != nullptr ? mpTree->OpenResource(parent, position, node, ident) : ERR_UNINITIALIZED;
}

unsigned int ChRootResourceTree::OpenResource(CResource* parent, unsigned int index, CResource** node,
                                              const USER_IDENT_T* ident) {
    return mpTree != nullptr ? mpTree->OpenResource(parent, index, node, ident) : ERR_UNINITIALIZED;
}

unsigned int ChRootResourceTree::OpenResources(const CResourceValueSet& paths, CResourceSet** nodes,
                                               const USER_IDENT_T* ident) {
    if (mpTree == nullptr) {
        return ERR_UNINITIALIZED;
    }
    CResourceValueSet mapped;
    InsertRootPath(paths, mapped);
    return mpTree->OpenResources(mapped, nodes, ident);
}

unsigned int ChRootResourceTree::InsertRootPath(const CResourceValueSet& in, CResourceValueSet& out) const {
    for (unsigned int i = 0; i < in.GetValueCount(); ++i) {
        CResourceValue* value = nullptr;
        if (in.GetValueByIndex(i, &value) != ERR_OK || value == nullptr) {
            continue;
        }
        const CResourcePath mapped = MapPath(CResourcePath(value->GetAsAscii(false).AsChar()), false);
        out.AddVal(CResourceValue(mapped.AsChar()));
    }
    return ERR_OK;
}

unsigned int ChRootResourceTree::GetResources(const CResourceSet& nodes, CResourceValueSet& values,
                                              CResourceValueSet& results, const USER_IDENT_T* ident) {
    return mpTree != nullptr ? mpTree->GetResources(nodes, values, results, ident) : ERR_UNINITIALIZED;
}

unsigned int ChRootResourceTree::AddResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType,
                                                    unsigned long sendId, unsigned short sendId2,
                                                    const CResourceValueSet& params, unsigned long subscrId,
                                                    CResourceValueSet& results, RES_SUBSCR_T replyType,
                                                    unsigned int replyParam, const USER_IDENT_T* ident) {
    return mpTree != nullptr ? mpTree->AddResourceSubscrs(nodes, sendType, sendId, sendId2, params, subscrId, results,
                                                          replyType, replyParam, ident)
                             : ERR_UNINITIALIZED;
}

unsigned int ChRootResourceTree::RemoveResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType,
                                                       unsigned long sendId, unsigned short sendId2,
                                                       const CResourceValueSet& params, CResourceValueSet& results,
                                                       const USER_IDENT_T* ident) {
    return mpTree != nullptr
               ? mpTree->RemoveResourceSubscrs(nodes, sendType, sendId, sendId2, params, results, ident)
               : ERR_UNINITIALIZED;
}

unsigned int ChRootResourceTree::GetAbsolutePath(const CResource* node, CResourcePath& path,
                                                 const USER_IDENT_T* ident) {
    if (mpTree == nullptr) {
        return ERR_UNINITIALIZED;
    }
    const unsigned int status = mpTree->GetAbsolutePath(node, path, ident);
    if (status != ERR_OK) {
        return status;
    }
    // The root path's text comes out of the path where it first stands as whole names, so that the
    // view's own branch (".lib.x") and the registry's copy of it (".registry.lib.x") both read as
    // seen through the view. A text search that also matched inside a name ("reg" in "registry")
    // would cut names apart. The whole tree's view (".") leaves the path as it is: taking "." out
    // of ".lib.x" would hand out "lib.x", which is no absolute path and opens nothing.
    const std::string root = TextOf(mRootPath);
    if (root.empty() || TextOf(mRootAbs) == ".") {
        return ERR_OK;
    }
    const std::string full = TextOf(path);
    for (std::size_t at = full.find(root); at != std::string::npos; at = full.find(root, at + 1)) {
        const std::size_t end = at + root.size();
        const bool startsAName = at == 0 || root.front() == '.' || full[at - 1] == '.';
        const bool endsAName = end == full.size() || full[end] == '.';
        if (!startsAName || !endsAName) {
            continue;
        }
        // A root text without its leading dot leaves one separator: the one after it, or the one
        // before it when nothing follows (".registry.lib" reads ".registry", never ".registry.":
        // a path ending in an empty name, which opens no node or another one).
        const bool dotBefore = at > 0 && full[at - 1] == '.';
        const bool last = end == full.size();
        std::string rest = full.substr(0, dotBefore && last ? at - 1 : at);
        rest += full.substr(dotBefore && !last ? end + 1 : end);
        path = rest.empty() ? "." : rest.c_str();
        break;
    }
    return ERR_OK;
}

unsigned int ChRootResourceTree::GetRelativePath(const CResource* node, const CResource* base, CResourcePath& path,
                                                 const USER_IDENT_T* ident) {
    return mpTree != nullptr ? mpTree->GetRelativePath(node, base, path, ident) : ERR_UNINITIALIZED;
}

unsigned int ChRootResourceTree::GetLevelsDown(CResource* node) {
    if (mpTree == nullptr) {
        return 0;
    }
    const unsigned int levels = mpTree->GetLevelsDown(node);
    const unsigned int rootLevels = mRootAbs.GetLevelsDown();
    return levels > rootLevels ? levels - rootLevels : 0;
}

unsigned int ChRootResourceTree::Dump(CResource* node, const char* fileName, CResourceSet* nodes,
                                      PATH_TYPE_T pathType, const char* hashId, const char* id,
                                      PERSISTENCE_T persistence, DEFAULT_T defaults, const USER_IDENT_T* ident,
                                      GID_FILTER_T gidFilter, unsigned int gidMask) {
    CResource* root = OpenRoot();
    if (root == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    const unsigned int status = mpTree->Dump(root, node, fileName, nodes, pathType, hashId, id, persistence,
                                             defaults, ident, gidFilter, gidMask);
    root->Close();
    return status;
}

unsigned int ChRootResourceTree::Reload(CResource* node, const wchar_t* fileName, unsigned int flags,
                                        HASH_TYPE_T hashType, const char* prefix, INFO_TYPE_T info,
                                        const USER_IDENT_T* ident) {
    if (mpTree == nullptr) {
        return ERR_UNINITIALIZED;
    }
    CResource* target = nullptr;
    CResourcePath name;
    if (node != nullptr && node->GetName(name) == ERR_OK) {
        // The node's name without a leading dot is taken for the registry as a path is (the
        // root's name, "." without its dot, is empty and so counts too).
        const std::string text = TextOf(name);
        const CResourcePath own(text.c_str() + (text.empty() || text[0] != '.' ? 0 : 1));
        if (StartsTheRegistry(own)) {
            // The registry's copy of the root path, built when it is missing.
            const CResourcePath below(TextOf(mRootAbs) == "." ? "" : TextOf(mRootAbs).substr(1).c_str());
            if (below.IsEmpty()) {
                node->Open();
                target = node;
            } else if (mpTree->OpenResource(node, below, &target, ident) != ERR_OK) {
                target = nullptr;
                if (auto* serverNode = dynamic_cast<CServerResource*>(node)) {
                    BuildPath(serverNode, below);
                    if (mpTree->OpenResource(node, below, &target, ident) != ERR_OK) {
                        target = nullptr;
                    }
                }
            }
        }
    }
    const unsigned int status =
        mpTree->Reload(target != nullptr ? target : node, fileName, flags, hashType, prefix, info, ident);
    if (target != nullptr) {
        target->Close();
    }
    return status;
}

unsigned int ChRootResourceTree::Reload(CResource* node, const char* fileName, unsigned int flags,
                                        HASH_TYPE_T hashType, const char* prefix, INFO_TYPE_T info,
                                        const USER_IDENT_T* ident) {
    if (fileName == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    // The name is UTF-8 and is taken whole, as the tree's own reload takes it: a name cut
    // short would name another file.
    std::vector<wchar_t> wide(std::strlen(fileName) + 1, L'\0');
    wutf8towcs(wide.data(), fileName, wide.size());
    wide.back() = L'\0';
    return Reload(node, wide.data(), flags, hashType, prefix, info, ident);
}

unsigned int ChRootResourceTree::Reload(CResource* node, const char* fileName, HASH_TYPE_T hashType,
                                        const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) {
    return Reload(node, fileName, 0u, hashType, prefix, info, ident);
}

unsigned int ChRootResourceTree::Reload(CResource* node, const wchar_t* fileName, HASH_TYPE_T hashType,
                                        const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) {
    return Reload(node, fileName, 0u, hashType, prefix, info, ident);
}

unsigned int ChRootResourceTree::AddSubscr(unsigned int eventMask, RES_SUBSCR_T sendType, unsigned long sendId,
                                           unsigned short sendId2, unsigned long param,
                                           unsigned int /*restoreAddress*/, const USER_IDENT_T* /*ident*/) {
    return mpTree != nullptr ? mpTree->AddSubscr(eventMask, sendType, sendId, sendId2, param, 0, nullptr)
                             : ERR_UNINITIALIZED;
}

unsigned int ChRootResourceTree::RemoveSubscr(unsigned int eventMask, RES_SUBSCR_T sendType, unsigned long sendId,
                                              unsigned short sendId2, const USER_IDENT_T* /*ident*/) {
    return mpTree != nullptr ? mpTree->RemoveSubscr(eventMask, sendType, sendId, sendId2, nullptr)
                             : ERR_UNINITIALIZED;
}

unsigned int ChRootResourceTree::DumpAggregates() {
    return mpTree != nullptr ? mpTree->DumpAggregates() : ERR_UNINITIALIZED;
}

unsigned int ChRootResourceTree::BuildPath(CServerResource* start, const CResourcePath& path) {
    if (start == nullptr) {
        return ERR_BAD_DATA;
    }
    unsigned int result = ERR_OK;
    start->Open();
    CServerResource* current = start;
    for (const std::string& name : ChRootNamesOf(TextOf(path))) {
        CResource* child = nullptr;
        if (current->OpenChild(CResourcePath(name.c_str()), &child, nullptr) != ERR_OK || child == nullptr) {
            auto* entry = new CServerResource(CResourcePath(name.c_str()), CResource::RES_TYPE_ENTRY,
                                              CResource::RES_ATTR_ADD_DEFAULTS);
            if (current->AddChild(entry, nullptr) != ERR_OK) {
                delete entry;
                current->Close();
                return ERR_BAD_DATA;
            }
            entry->Open();
            child = entry;
        }
        current->Close();
        current = dynamic_cast<CServerResource*>(child);
        if (current == nullptr) {
            child->Close();  // a mount point or another kind of node: nothing to build below it
            return ERR_RES_WRONG_TYPE;
        }
        result = ERR_OK;
    }
    current->Close();
    return result;
}

}  // namespace VREX
