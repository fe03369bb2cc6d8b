// Children of server nodes: their order, adding and unlinking them, handing them out by name,
// by position and one after another, and passing these requests on through mount points.
#include "legacy/resourcetree/CServerResource.h"

#include <cstring>
#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/detail/ServerResourceInternals.h"

namespace VREX {

namespace {

constexpr const char kFnAddChild[] =
    "ULONG VREX::CServerResource::AddChild(VREX::CServerResource *, const VREX::CResource::USER_IDENT_T *)";
constexpr const char kFnIterate[] =
    "virtual ULONG VREX::CServerResource::Iterate(VREX::CResource **, const VREX::CResource::USER_IDENT_T *) const";

// Numbered instances sort by number (2 before 10), every other pairing by bytes; names that
// read as the same number ("7" and "07") by bytes too, so that the order does not depend on
// the order in which they were added.
bool SortsAfter(const CServerResource& child, const CText& childName, const CServerResource& existing,
                       const CText& existingName) {
    long long childNumber = 0;
    long long existingNumber = 0;
    if (child.Type() == CResource::RES_TYPE_INDEX && existing.Type() == CResource::RES_TYPE_INDEX &&
        detail::ReadsAsNumber(childName.AsChar(), &childNumber) && detail::ReadsAsNumber(existingName.AsChar(), &existingNumber) &&
        childNumber != existingNumber) {
        return childNumber > existingNumber;
    }
    return std::strcmp(childName.AsChar(), existingName.AsChar()) > 0;
}

// A name holds no dot and is not empty: a child's path is its parent's path, a dot and the
// name (the root's children: a dot and the name). Paths of usual length are joined without a
// buffer of their own.
void SetJoinedPath(CResourcePath& path, const CResourcePath& parentPath, const CResourcePath& name) {
    const char* head = parentPath.Compare(".") == 0 ? "" : parentPath.AsChar();
    const std::size_t headLength = std::strlen(head);
    const std::size_t nameLength = std::strlen(name.AsChar());
    const std::size_t length = headLength + 1 + nameLength;
    char shortText[256];
    std::string longText;
    char* joined = shortText;
    if (length >= sizeof shortText) {
        longText.resize(length + 1);
        joined = longText.data();
    }
    std::memcpy(joined, head, headLength);
    joined[headLength] = '.';
    std::memcpy(joined + headLength + 1, name.AsChar(), nameLength + 1);
    path = static_cast<const char*>(joined);
}

}  // namespace

// --- The sequence --------------------------------------------------------------------------

CServerResource* CServerResource::Find(const CResourcePath& name) const {
    return FindNamed(name.AsChar());
}

CServerResource* CServerResource::FindNamed(std::string_view name) const {
    if (mpTree.load() == nullptr || !mChildIndex) {
        return nullptr;
    }
    const auto found = mChildIndex->find(std::string(name));
    return found != mChildIndex->end() ? found->second : nullptr;
}

unsigned int CServerResource::Insert(CServerResource* child) {
    CServerResourceTree* tree = mpTree.load();
    if (tree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    if (child->mName.IsEmpty()) {
        return ERR_BAD_DATA;
    }
    // Names are unique among siblings, whatever place the order gives the new one.
    if (!mChildIndex) {
        mChildIndex = std::make_unique<std::unordered_map<std::string, CServerResource*>>();
    }
    if (!mChildIndex->try_emplace(child->mName.AsChar(), child).second) {
        return ERR_RES_NOT_UNIQUE;
    }
    // Children added in their order (as a reload adds them) go last without a walk. That needs
    // the children in byte order: a child that is no index then compares by bytes with each, so
    // sorting after the last it sorts after all. Numbered indexes may break the byte order
    // ("2" before "10"), and then the walk decides.
    CServerResource* before = mFirstChild;
    if (child->mType != RES_TYPE_INDEX && mChildrenInByteOrder && mLastChild != nullptr &&
        SortsAfter(*child, child->mName, *mLastChild, mLastChild->mName)) {
        before = nullptr;
    }
    while (before != nullptr && SortsAfter(*child, child->mName, *before, before->mName)) {
        before = before->mNextSibling;
    }
    child->mNextSibling = before;
    child->mPrevSibling = before != nullptr ? before->mPrevSibling : mLastChild;
    if (child->mPrevSibling != nullptr) {
        child->mPrevSibling->mNextSibling = child;
    } else {
        mFirstChild = child;
    }
    if (before != nullptr) {
        before->mPrevSibling = child;
    } else {
        mLastChild = child;
    }
    const CServerResource* previous = child->mPrevSibling;
    if ((previous != nullptr && std::strcmp(previous->mName.AsChar(), child->mName.AsChar()) >= 0) ||
        (before != nullptr && std::strcmp(child->mName.AsChar(), before->mName.AsChar()) >= 0)) {
        mChildrenInByteOrder = false;
    }
    child->mpTree.store(tree, std::memory_order_release);
    child->mParent.store(this, std::memory_order_release);
    // A child without a lock of its own is guarded by this node's lock, which the caller holds.
    LockHold childLock;
    if (child->mLock) {
        childLock.Take(*child);
    }
    SetJoinedPath(child->mPath, mPath, child->mName);
    return ERR_OK;
}

unsigned int CServerResource::Remove(CServerResource* child) {
    CServerResourceTree* tree = mpTree.load();
    if (tree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    tree->Invalidate(child);
    {
        LockHold childLock;
        childLock.Take(*child);
        child->mPath.StripPath();
    }
    Unlink(child);
    // The tree first: a node seen without a parent is seen out of its tree too.
    child->mpTree.store(nullptr);
    child->mParent.store(nullptr, std::memory_order_release);
    return ERR_OK;
}

void CServerResource::Unlink(CServerResource* child) {
    if (child->mPrevSibling != nullptr) {
        child->mPrevSibling->mNextSibling = child->mNextSibling;
    } else {
        mFirstChild = child->mNextSibling;
    }
    if (child->mNextSibling != nullptr) {
        child->mNextSibling->mPrevSibling = child->mPrevSibling;
    } else {
        mLastChild = child->mPrevSibling;
    }
    child->mNextSibling = child->mPrevSibling = nullptr;
    if (mFirstChild == nullptr) {
        mChildrenInByteOrder = true;
    }
    if (mChildIndex) {
        const auto indexed = mChildIndex->find(child->mName.AsChar());
        if (indexed != mChildIndex->end() && indexed->second == child) {
            mChildIndex->erase(indexed);
        }
    }
}

unsigned int CServerResource::LockParent(LockHold& lock, CServerResource*& parent) const {
    for (;;) {
        parent = mParent.load(std::memory_order_acquire);
        if (parent == nullptr) {
            lock.Release();
            return ERR_OK;
        }
        if (const unsigned int status = lock.Take(*parent); status != ERR_OK) {
            return status;
        }
        if (mParent.load(std::memory_order_acquire) == parent) {
            return ERR_OK;
        }
        lock.Release();  // moved meanwhile: the place is read again
    }
}

bool CServerResource::IsTreeRoot(const CServerResourceTree* tree) const {
    return tree != nullptr && tree->mRoot == this;
}

// Whether child may become a child of this node: a node of its own, made outside any tree,
// whose name holds no dot, below an entry or an index.
unsigned int CServerResource::CheckNewChild(const CServerResource* child) const {
    if (child == nullptr) {
        return ERR_BAD_DATA;
    }
    if (mType != RES_TYPE_ENTRY && mType != RES_TYPE_INDEX) {
        return ERR_UNSUPPORTED;
    }
    if (std::strchr(child->mName.AsChar(), '.') != nullptr) {
        return ERR_BAD_DATA;
    }
    if (child->mpTree.load() != nullptr || child->mParent.load() != nullptr) {
        SysLogExt::PrintF(1, "%s[%p]Can not add a node that already has mpTree or mParent set!", kFnAddChild,
                          static_cast<const void*>(this));
        return ERR_RES_ALREADY_LINKED;
    }
    return ERR_OK;
}

unsigned int CServerResource::AddChild(CServerResource* child, const USER_IDENT_T* ident) {
    std::size_t added = 0;
    return AddChildren(&child, 1, added, ident);
}

unsigned int CServerResource::AddChildren(CServerResource* const* children, std::size_t count, std::size_t& added,
                                          const USER_IDENT_T* ident) {
    added = 0;
    if (!IsAddChildAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    if (mpTree.load() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    // The children are made outside any tree and are the caller's alone until they are linked,
    // so they are checked before the lock is taken: those before the first refused one are
    // linked.
    std::size_t linkable = 0;
    unsigned int refused = ERR_OK;
    while (linkable < count && (refused = CheckNewChild(children[linkable])) == ERR_OK) {
        ++linkable;
    }
    while (added < linkable) {
        // They are linked under one hold of the lock, up to one that copies its value from the
        // registry: that copy walks the tree from its root, so it runs after this node's lock
        // is released, before the next child is linked. It never reaches the journal.
        CServerResource* syncing = nullptr;
        unsigned int status = ERR_OK;
        {
            LockHold lock;
            status = lock.Take(*this);
            while (status == ERR_OK && added < linkable && syncing == nullptr) {
                CServerResource* child = children[added];
                // The same node given twice is linked once.
                status = child->mParent.load() == nullptr ? Insert(child) : ERR_RES_ALREADY_LINKED;
                if (status == ERR_OK) {
                    ++added;
                    if ((child->mAttr.load() & RES_ATTR_SYNC) != 0) {
                        syncing = child;
                    }
                }
            }
        }
        if (syncing != nullptr) {
            syncing->Open();
            const unsigned int saved = syncing->mAttr.load();
            syncing->SetAttr(RES_ATTR_PERSISTENT, RES_NOT_RECURSIVE, RES_OP_CLEAR, nullptr);
            syncing->Sync(nullptr);
            syncing->SetAttr(saved, RES_NOT_RECURSIVE, RES_OP_ASSIGN, nullptr);
            syncing->Close();
        }
        if (status != ERR_OK) {
            return status;
        }
    }
    return refused;
}

// --- Handing children out ------------------------------------------------------------------

unsigned int CServerResource::OpenFoundChild(CServerResource* found, CResource** child) {
    found->Open();
    *child = found;
    if (CServerResourceTree* tree = mpTree.load()) {
        tree->Cache(found);
    }
    return ERR_OK;
}

unsigned int CServerResource::OpenChild(const CResourcePath& name, CResource** child,
                                        const USER_IDENT_T* ident) {
    return OpenChildNamed(name.AsChar(), child, ident);
}

unsigned int CServerResource::OpenChildNamed(std::string_view name, CResource** child, const USER_IDENT_T* ident) {
    if (!IsOpenChildAllowed(ident)) {
        return ERR_PERMISSION;
    }
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    if (mpTree.load() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    if (mType == RES_TYPE_VALUE) {
        return ERR_UNSUPPORTED;
    }
    if (mType == RES_TYPE_MOUNT) {
        const CResourcePath path(std::string(name).c_str());
        return OpenMountedChild(&path, 0, false, child, ident);
    }
    LockHold lock;
    if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
        return status;
    }
    CServerResource* found = FindNamed(name);
    if (found == nullptr) {
        return ERR_RES_NO_SUCH_CHILD;
    }
    return OpenFoundChild(found, child);
}

unsigned int CServerResource::OpenChild(CHILD_INDEX_T position, CResource** child, const USER_IDENT_T* ident) {
    if (!IsOpenChildAllowed(ident)) {
        return ERR_PERMISSION;
    }
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    if (mpTree.load() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    if (mType == RES_TYPE_VALUE) {
        return ERR_UNSUPPORTED;
    }
    if (mType == RES_TYPE_MOUNT) {
        return OpenMountedChild(nullptr, position, false, child, ident);
    }
    LockHold lock;
    if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
        return status;
    }
    CServerResource* found = position == CHILD_FIRST ? mFirstChild : mLastChild;
    if (found == nullptr) {
        return ERR_UNSUPPORTED;
    }
    return OpenFoundChild(found, child);
}

unsigned int CServerResource::OpenChild(unsigned int index, CResource** child, const USER_IDENT_T* ident) {
    if (!IsOpenChildAllowed(ident)) {
        return ERR_PERMISSION;
    }
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    if (mpTree.load() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    if (mType == RES_TYPE_VALUE) {
        return ERR_UNSUPPORTED;
    }
    if (mType == RES_TYPE_MOUNT) {
        return OpenMountedChild(nullptr, index, true, child, ident);
    }
    LockHold lock;
    if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
        return status;
    }
    if (mFirstChild == nullptr) {
        return ERR_UNSUPPORTED;
    }
    CServerResource* found = mFirstChild;
    for (unsigned int i = 0; i < index && found != nullptr; ++i) {
        found = found->mNextSibling;
    }
    if (found == nullptr) {
        return ERR_NOT_FOUND;
    }
    return OpenFoundChild(found, child);
}

unsigned int CServerResource::Iterate(CResource** sibling, const USER_IDENT_T* ident) const {
    const CServerResource* parent = mParent.load(std::memory_order_acquire);
    if (parent != nullptr && !parent->IsOpenChildAllowed(ident)) {
        SysLogExt::PrintF(2, "%s[%p](): ERR_PERMISSION", kFnIterate, static_cast<const void*>(this));
        return ERR_PERMISSION;
    }
    if (mOpenCount.load() == 0) {
        SysLogExt::PrintF(2, "%s[%p](): ERR_RES_NOT_OPEN", kFnIterate, static_cast<const void*>(this));
        return ERR_RES_NOT_OPEN;
    }
    if (mpTree.load() == nullptr) {
        SysLogExt::PrintF(2, "%s[%p](): ERR_RES_NOT_IN_TREE", kFnIterate, static_cast<const void*>(this));
        return ERR_RES_NOT_IN_TREE;
    }
    // The sibling links belong to the parent's sequence and change under the parent's lock.
    LockHold lock;
    for (;;) {
        const unsigned int status = parent != nullptr ? lock.Take(*parent) : lock.Take(*this);
        if (status != ERR_OK) {
            return status;
        }
        const CServerResource* now = mParent.load(std::memory_order_acquire);
        if (now == parent) {
            break;
        }
        lock.Release();
        parent = now;
    }
    CServerResource* next = mNextSibling;
    *sibling = next;
    if (next == nullptr) {
        return ERR_RES_NO_SUCH_CHILD;
    }
    next->Open();
    return ERR_OK;
}

unsigned int CServerResource::OpenParent(CResource** parent, const USER_IDENT_T* ident) const {
    if (!IsOpenChildAllowed(ident)) {
        return ERR_PERMISSION;
    }
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    CServerResource* up = mParent.load(std::memory_order_acquire);
    if (mpTree.load() == nullptr || up == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    LockHold lock;
    if (const unsigned int status = lock.Take(*up); status != ERR_OK) {
        return status;
    }
    up->Open();
    *parent = up;
    return ERR_OK;
}

unsigned int CServerResource::OpenParentUnlocked(CServerResource** parent) const {
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    CServerResource* up = mParent.load(std::memory_order_acquire);
    if (mpTree.load() == nullptr || up == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    up->Open();
    // A subtree that left the tree meanwhile (Detach) is destroyed once none of its nodes is
    // open: the parent's open counts only while this node is still below it in the tree, which
    // the node forgets before the subtree may be destroyed.
    if (mParent.load() != up || mpTree.load() == nullptr) {
        up->Close();
        return ERR_RES_NOT_IN_TREE;
    }
    *parent = up;
    return ERR_OK;
}

unsigned int CServerResource::GetChildCount() const {
    if (mType == RES_TYPE_MOUNT) {
        CClientResourceTree* client = nullptr;
        if (!IsGetAllowed(nullptr)) {
            return ERR_UNSUPPORTED;
        }
        if (const unsigned int status = MountedTree(&client, nullptr); status != ERR_OK) {
            return status;
        }
        CResourceTree* remote = client != nullptr ? detail::AsResourceTree(client) : nullptr;
        if (remote == nullptr) {
            return ERR_BAD_DATA;
        }
        CResource* root = remote->OpenRoot();
        if (root == nullptr) {
            return 0;
        }
        const unsigned int count = root->GetChildCount();
        root->Close();
        return count;
    }
    if (!IsOpenChildAllowed(nullptr)) {
        return 0;
    }
    LockHold lock;
    lock.Take(*this);
    unsigned int count = 0;
    for (const CServerResource* child = mFirstChild; child != nullptr; child = child->mNextSibling) {
        ++count;
    }
    return count;
}

// --- Mount points --------------------------------------------------------------------------

unsigned int CServerResource::OpenMountedChild(const CResourcePath* name, unsigned int index, bool byIndex,
                                               CResource** child, const USER_IDENT_T* ident) {
    if (!IsGetAllowed(nullptr)) {
        return ERR_UNSUPPORTED;
    }
    CClientResourceTree* client = nullptr;
    if (const unsigned int status = MountedTree(&client, nullptr); status != ERR_OK) {
        return status;
    }
    CResourceTree* remote = client != nullptr ? detail::AsResourceTree(client) : nullptr;
    if (remote == nullptr) {
        return ERR_BAD_DATA;
    }
    if (name != nullptr) {
        const unsigned int first = remote->OpenResource(*name, child, ident);
        // Status codes and transport failures are final; an error code of the protocol may come
        // from a broken session, which one reconnection repairs.
        if (first == ERR_OK || (first & 0xAB000000u) != 0) {
            return first;
        }
        if (detail::ReconnectMountedTree(client) != ERR_OK) {
            return first;
        }
        return remote->OpenResource(*name, child, ident);
    }
    CResource* root = nullptr;
    bool reconnected = false;
    const unsigned int opened = remote->OpenResource(CResourcePath("."), &root, nullptr);
    if (opened != ERR_OK) {
        if (detail::ReconnectMountedTree(client) != ERR_OK) {
            return ERR_TIMEOUT;
        }
        reconnected = true;
        root = remote->OpenRoot();
        if (root == nullptr) {
            return opened;
        }
    }
    const auto openChild = [&] {
        return byIndex ? remote->OpenResource(root, index, child, ident)
                       : remote->OpenResource(root, static_cast<CHILD_INDEX_T>(index), child, ident);
    };
    unsigned int result = openChild();
    // The client tree hands out its root without a request when it holds it already, so a
    // session the server has closed shows only here: it gets its one reconnection now.
    const bool lost = result == ERR_CANT_READ_SOCKET || result == ERR_CANT_WRITE_SOCKET || result == ERR_NOHANDLE;
    if (lost && !reconnected) {
        if (detail::ReconnectMountedTree(client) != ERR_OK) {
            root->Close();
            return ERR_TIMEOUT;
        }
        result = openChild();
    }
    root->Close();
    return result;
}

}  // namespace VREX
