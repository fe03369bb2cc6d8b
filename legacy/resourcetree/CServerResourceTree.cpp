// The server tree: the root, opening nodes by path (with the path cache and the relay through
// mount points), and the path cache. Tree subscriptions and aggregates are in
// CServerResourceTreeSubscr.cpp.
#include "legacy/resourcetree/CServerResourceTree.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/platform/CMutex.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CResHashTable.h"
#include "legacy/resourcetree/detail/ServerResourceInternals.h"
#include "legacy/resourcetree/detail/ServerTreeLock.h"

namespace VREX {

namespace {

// The path cache has 2^16 buckets.
constexpr unsigned int kCacheBits = 16;

// The names of a path and where each begins in its text; the leading dot of an absolute path
// is no name. A path of one dot has one empty name.
struct PathNames {
    std::vector<std::string_view> names;
    std::vector<std::size_t> starts;
};

PathNames SplitPath(const CResourcePath& path) {
    PathNames result;
    const std::string_view text(path.AsChar());
    std::size_t start = !text.empty() && text[0] == '.' ? 1 : 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::size_t end = dot != std::string_view::npos ? dot : text.size();
        result.names.push_back(text.substr(start, end - start));
        result.starts.push_back(start);
        if (dot == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

}  // namespace

CServerResourceTree::CServerResourceTree(CResourceSubscrTimeoutTask* task)
    : mLock(std::make_unique<CMutex>()), mTimeoutTask(task) {
    mLock->Init(nullptr);
    mRoot = new CServerResource(CResourcePath("."), CResource::RES_TYPE_ENTRY, kRootAttr);
    mRoot->mpTree.store(this);
}

CServerResourceTree::~CServerResourceTree() {
    mOperatingMode.store(OPERATING_MODE_TEARDOWN);
    {
        TreeLock lock(*mLock);
        mSubscriptions.clear();
        mAggregates.clear();
    }
    mRoot->Open();
    mRoot->DeleteAll(CResource::RES_WAIT_NONE, 0, nullptr);
    delete mRoot;
    mRoot = nullptr;
    // Detached subtrees still held go with the tree, as every node does.
    for (CServerResource* detached : mDetached) {
        detached->DestroySubtree();
    }
    mDetached.clear();
    if (CResHashTable* table = mCache.exchange(nullptr)) {
        table->Flush();
        delete table;
    }
}

void CServerResourceTree::SetOperatingMode(OPERATING_MODE mode) {
    mOperatingMode.store(mode);
}

CServerResourceTree::OPERATING_MODE CServerResourceTree::GetOperatingMode() const {
    return mOperatingMode.load();
}

unsigned int CServerResourceTree::Lock() const {
    return mLock->Lock();
}

unsigned int CServerResourceTree::Unlock() const {
    return mLock->Unlock();
}

bool CServerResourceTree::OwnsNode(const CResource* node) const {
    return node->GetTree() == this;
}

// --- Operations the server tree does not offer ---------------------------------------------

unsigned int CServerResourceTree::Authenticate(const char* /*user*/, const char* /*password*/) {
    return ERR_UNSUPPORTED;
}

unsigned int CServerResourceTree::OpenResources(const CResourceValueSet& /*paths*/, CResourceSet** /*nodes*/,
                                                const USER_IDENT_T* /*ident*/) {
    return ERR_UNSUPPORTED;
}

unsigned int CServerResourceTree::GetResources(const CResourceSet& /*nodes*/, CResourceValueSet& /*values*/,
                                               CResourceValueSet& /*results*/, const USER_IDENT_T* /*ident*/) {
    return ERR_UNSUPPORTED;
}

unsigned int CServerResourceTree::AddResourceSubscrs(const CResourceSet& /*nodes*/, RES_SUBSCR_T /*sendType*/,
                                                     unsigned long /*sendId*/, unsigned short /*sendId2*/,
                                                     const CResourceValueSet& /*params*/,
                                                     unsigned long /*subscrId*/, CResourceValueSet& /*results*/,
                                                     RES_SUBSCR_T /*replyType*/, unsigned int /*replyParam*/,
                                                     const USER_IDENT_T* /*ident*/) {
    return ERR_UNSUPPORTED;
}

unsigned int CServerResourceTree::RemoveResourceSubscrs(const CResourceSet& /*nodes*/, RES_SUBSCR_T /*sendType*/,
                                                        unsigned long /*sendId*/, unsigned short /*sendId2*/,
                                                        const CResourceValueSet& /*params*/,
                                                        CResourceValueSet& /*results*/,
                                                        const USER_IDENT_T* /*ident*/) {
    return ERR_UNSUPPORTED;
}

// --- Opening nodes -------------------------------------------------------------------------

// A node from the cache, opened, when the identity could have walked to it from start: it may
// read the node, and every node from start down to the node's parent lets it open children.
// Inline: this is the whole of most opens by path.
inline CResource* CServerResourceTree::OpenCached(const CResourcePath& path, const CResource* start,
                                                  const USER_IDENT_T* ident) {
    USER_IDENT_T caller{};
    const USER_IDENT_T* who = ident;
    CResource* found = nullptr;
    {
        const std::shared_lock<std::shared_mutex> using_(mCacheSwitch);
        CResHashTable* table = mCache.load();
        if (table == nullptr) {
            return nullptr;
        }
        const CResHashTable::Key key = table->Prepare(path);
        // Without an identity, the calling thread's is looked up (while the table fetches the
        // key's bucket) once for all the tests below.
        if (who == nullptr) {
            caller.uid = get_user_id();
            who = &caller;
        }
        found = table->FindAndOpen(key, who);
    }
    if (found == nullptr) {
        return nullptr;
    }
    // Only Cache() fills the table, and it takes server nodes of this tree only.
    const auto* node = static_cast<const CServerResource*>(found);
    bool reachable = false;
    if (node->mpTree.load() == this) {
        for (const CServerResource* up = node->mParent.load(std::memory_order_acquire); up != nullptr;
             up = up->mParent.load(std::memory_order_acquire)) {
            if (!up->IsOpenChildAllowed(who)) {
                break;
            }
            if (up == start) {
                reachable = true;
                break;
            }
        }
    }
    if (!reachable) {
        found->Close();
        return nullptr;
    }
    return found;
}

CResource* CServerResourceTree::OpenRoot() {
    mRoot->Open();
    return mRoot;
}

unsigned int CServerResourceTree::OpenResource(const CResourcePath& path, CResource** node,
                                               const USER_IDENT_T* ident) {
    const char* text = path.AsChar();
    if (text[0] == '.' && text[1] == '\0') {
        mRoot->Open();
        *node = mRoot;
        return ERR_OK;
    }
    if (mCacheActive.load()) {
        if (CResource* cached = OpenCached(path, mRoot, ident)) {
            *node = cached;
            return ERR_OK;
        }
    }
    mRoot->Open();
    const unsigned int status = OpenResource(mRoot, path, node, ident);
    mRoot->Close();
    return status;
}

unsigned int CServerResourceTree::OpenResource(CResource* node, const CResourcePath& path, CResource** out,
                                               const USER_IDENT_T* ident) {
    if (node == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    if (!OwnsNode(node)) {
        return ERR_RES_NOT_IN_TREE;
    }
    if (path.IsEmpty()) {
        node->Open();
        *out = node;
        return ERR_OK;
    }
    if (mCacheActive.load() && node != mRoot) {
        CResourcePath absolute;
        if (const unsigned int status = GetAbsolutePath(node, absolute, ident); status != ERR_OK) {
            return status;
        }
        absolute.Append(path);
        if (CResource* cached = OpenCached(absolute, node, ident)) {
            *out = cached;
            return ERR_OK;
        }
    }
    return Walk(node, path, out, ident);
}

unsigned int CServerResourceTree::Walk(CResource* start, const CResourcePath& path, CResource** out,
                                       const USER_IDENT_T* ident) {
    if (dynamic_cast<CServerResource*>(start) == nullptr) {
        return ERR_BAD_DATA;
    }
    // The names are taken from the text one at a time, as SplitPath gives them, without making
    // a list of them first: a walk is what an open that the cache missed costs.
    const std::string_view text(path.AsChar());
    std::size_t begin = !text.empty() && text[0] == '.' ? 1 : 0;
    CResource* current = start;
    // Every node the walk opened is closed once the next one is open; start never is.
    auto leave = [&](CResource* node) {
        if (node != start) {
            node->Close();
        }
    };
    for (bool more = true; more;) {
        const std::size_t dot = text.find('.', begin);
        const std::size_t end = dot != std::string_view::npos ? dot : text.size();
        const std::string_view name = text.substr(begin, end - begin);
        const std::size_t nameStart = begin;
        more = dot != std::string_view::npos;
        begin = end + 1;
        if (current->Type() == CResource::RES_TYPE_MOUNT) {
            auto* mount = dynamic_cast<CServerResource*>(current);
            unsigned int status = ERR_BAD_POINTER;
            if (mount != nullptr) {
                CClientResourceTree* client = nullptr;
                status = mount->GetMntPt(&client, ident);
                if (status == ERR_OK) {
                    CResourceTree* remote = client != nullptr ? detail::AsResourceTree(client) : nullptr;
                    if (remote == nullptr) {
                        status = ERR_BAD_DATA;
                    } else {
                        const CResourcePath rest(path.AsChar() + nameStart);
                        status = remote->OpenResource(rest, out, ident);
                    }
                }
            }
            leave(current);
            return status;
        }
        CResource* next = nullptr;
        // Nodes of this tree are server nodes: the walk reaches no other kind before a mount.
        const unsigned int status = static_cast<CServerResource*>(current)->OpenChildNamed(name, &next, ident);
        leave(current);
        if (status != ERR_OK) {
            return status;
        }
        current = next;
    }
    if (current == start) {
        current->Open();
    }
    *out = current;
    return ERR_OK;
}

unsigned int CServerResourceTree::OpenResource(CResource* node, CHILD_INDEX_T position, CResource** out,
                                               const USER_IDENT_T* ident) {
    if (node == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    if (!OwnsNode(node)) {
        return ERR_RES_NOT_IN_TREE;
    }
    return node->OpenChild(position, out, ident);
}

unsigned int CServerResourceTree::OpenResource(CResource* node, unsigned int index, CResource** out,
                                               const USER_IDENT_T* ident) {
    if (node == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    if (!OwnsNode(node)) {
        return ERR_RES_NOT_IN_TREE;
    }
    return node->OpenChild(index, out, ident);
}

// --- Detached subtrees ----------------------------------------------------------------------

void CServerResourceTree::AddDetached(CServerResource* node) {
    std::scoped_lock hold(mDetachedMutex);
    mDetached.push_back(node);
}

void CServerResourceTree::DestroyDetached() {
    std::vector<CServerResource*> detached;
    {
        std::scoped_lock hold(mDetachedMutex);
        detached.swap(mDetached);
    }
    std::vector<CServerResource*> held;
    for (CServerResource* node : detached) {
        if (node->OpenInSubtree()) {
            held.push_back(node);
        } else {
            node->DestroySubtree();
        }
    }
    if (!held.empty()) {
        std::scoped_lock hold(mDetachedMutex);
        mDetached.insert(mDetached.end(), held.begin(), held.end());
    }
}

unsigned int CServerResourceTree::DetachInstances(CResource* node, const USER_IDENT_T* ident) {
    auto* server = dynamic_cast<CServerResource*>(node);
    if (server == nullptr) {
        return ERR_BAD_DATA;
    }
    unsigned int first = ERR_OK;
    DetachBelow(*server, ident, first);
    DestroyDetached();
    return first;
}

void CServerResourceTree::DetachBelow(CServerResource& node, const USER_IDENT_T* ident, unsigned int& first) {
    // The children of this moment, each held open while it is handled: a child that leaves the
    // tree meanwhile cannot end the walk early.
    std::vector<CServerResource*> children;
    {
        CServerResource::LockHold lock;
        lock.Take(node);
        for (CServerResource* child = node.mFirstChild; child != nullptr; child = child->mNextSibling) {
            child->Open();
            children.push_back(child);
        }
    }
    for (CServerResource* child : children) {
        unsigned int status = ERR_OK;
        const bool instance = child->Type() == CResource::RES_TYPE_INDEX;
        if (child->GetTree() != this) {
            // Taken out by another thread meanwhile: gone already.
        } else if (instance || child->IsDeleteSupported()) {
            // Every instance leaves: one without the delete right gets it first, as the instances
            // below a deleted node do.
            if (instance && !child->IsDeleteAllowed(ident)) {
                child->SetAttr(CResource::RES_ATTR_OWNER_DELETE, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET,
                               ident);
            }
            status = child->Detach(CResource::RES_WAIT_NONE, 0, ident);
            if (status == ERR_RES_NOT_IN_TREE) {
                status = ERR_OK;
            }
        } else if (child->Type() == CResource::RES_TYPE_ENTRY) {
            DetachBelow(*child, ident, first);
        }
        child->Close();
        if (first == ERR_OK && status != ERR_OK) {
            first = status;
        }
    }
}

// --- Paths ---------------------------------------------------------------------------------

unsigned int CServerResourceTree::GetAbsolutePath(const CResource* node, CResourcePath& path,
                                                  const USER_IDENT_T* /*ident*/) {
    const auto* server = dynamic_cast<const CServerResource*>(node);
    if (server == nullptr) {
        return ERR_BAD_DATA;
    }
    return server->GetPath(path);
}

unsigned int CServerResourceTree::GetRelativePath(const CResource* node, const CResource* base,
                                                  CResourcePath& path, const USER_IDENT_T* /*ident*/) {
    if (node == nullptr || base == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    if (node == base) {
        path = ".";
        return ERR_OK;
    }
    const auto* server = dynamic_cast<const CServerResource*>(node);
    const auto* serverBase = dynamic_cast<const CServerResource*>(base);
    if (server == nullptr || serverBase == nullptr) {
        return ERR_BAD_DATA;
    }
    CResourcePath nodePath;
    CResourcePath basePath;
    server->GetPath(nodePath);
    serverBase->GetPath(basePath);
    const PathNames names = SplitPath(nodePath);
    path = "";
    for (std::size_t i = basePath.GetLevelsDown(); i < names.names.size(); ++i) {
        path.Append(CResourcePath(std::string(names.names[i]).c_str()));
    }
    return ERR_OK;
}

unsigned int CServerResourceTree::GetLevelsDown(CResource* node) {
    if (node == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    if (!OwnsNode(node)) {
        return ERR_RES_NOT_IN_TREE;
    }
    const auto* server = dynamic_cast<const CServerResource*>(node);
    if (server == nullptr) {
        return ERR_BAD_DATA;
    }
    unsigned int levels = 0;
    for (const CServerResource* up = server->mParent.load(std::memory_order_acquire); up != nullptr;
         up = up->mParent.load(std::memory_order_acquire)) {
        ++levels;
    }
    return levels;
}

// --- The path cache ------------------------------------------------------------------------

unsigned int CServerResourceTree::SetCache(bool on) {
    TreeLock lock(*mLock);
    // Waits for the threads using the table (opens, Cache, Invalidate): freed under them, it
    // would be read after it is gone.
    const std::unique_lock<std::shared_mutex> switching(mCacheSwitch);
    if (mCacheActive.load()) {
        mCacheActive.store(false);
        if (CResHashTable* table = mCache.exchange(nullptr)) {
            table->Flush();
            delete table;
        }
    }
    if (on) {
        mCache.store(new CResHashTable(kCacheBits));
    }
    mCacheActive.store(on);
    return ERR_OK;
}

bool CServerResourceTree::CacheActive() const {
    return mCacheActive.load();
}

void CServerResourceTree::FlushCache() {
    const std::shared_lock<std::shared_mutex> using_(mCacheSwitch);
    if (CResHashTable* table = mCache.load()) {
        table->Flush();
    }
}

void CServerResourceTree::Cache(CResource* node) {
    auto* server = dynamic_cast<CServerResource*>(node);
    if (!mCacheActive.load() || server == nullptr || server->IsCached()) {
        return;
    }
    // The path is read and stored under the node's lock, so a rename that rewrites it (and
    // then flushes the cache) cannot leave the node cached under a path it no longer has.
    CServerResource::LockHold lock;
    lock.Take(*server);
    const std::shared_lock<std::shared_mutex> using_(mCacheSwitch);
    if (CResHashTable* table = mCache.load(); table != nullptr && mCacheActive.load()) {
        table->Insert(server, server->mPath);
    }
}

void CServerResourceTree::Invalidate(CResource* node) {
    if (!mCacheActive.load() || node == nullptr || !node->IsCached()) {
        return;
    }
    // The path is taken (under node locks) before the table is held.
    CResourcePath path;
    const bool named = GetAbsolutePath(node, path, nullptr) == ERR_OK;
    const std::shared_lock<std::shared_mutex> using_(mCacheSwitch);
    CResHashTable* table = mCache.load();
    if (table == nullptr) {
        return;
    }
    if (named) {
        table->Remove(node, path);
    }
    // Cached under a path it no longer has (a rename in progress): found by the node itself.
    if (node->IsCached()) {
        table->EvictNode(node);
    }
}

void CServerResourceTree::Info() {
    const std::shared_lock<std::shared_mutex> using_(mCacheSwitch);
    if (CResHashTable* table = mCache.load(); table != nullptr && mCacheActive.load()) {
        table->Print();
    }
}

}  // namespace VREX
