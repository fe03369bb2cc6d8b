// How the structure of a server tree changes: an entry creates instances, a node deletes
// itself with its subtree, a node takes a new name. Each change tells the node's subscribers
// and, for persistent nodes, the tree's journal subscribers, after the locks taken for the
// change are released.
#include "legacy/resourcetree/CServerResource.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/detail/ServerResourceInternals.h"

namespace VREX {

namespace {

constexpr const char kFnDelete[] =
    "virtual ULONG VREX::CServerResource::Delete(VREX::CResource::RES_WAIT_T, ULONG, const "
    "VREX::CResource::USER_IDENT_T *)";
constexpr const char kFnPrepareTearDown[] =
    "ULONG VREX::CServerResource::PrepareTearDown(const VREX::CResource::USER_IDENT_T *)";

// The attribute argument of a new instance: the entry's notification bits, the defaults of an
// index and the owner's right to delete it.
constexpr unsigned int kInstanceAttr = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_OWNER_DELETE;

bool IsInstanceContainerType(CResource::RES_TYPE_T type) {
    return type == CResource::RES_TYPE_ENTRY || type == CResource::RES_TYPE_INDEX;
}

CResourceValue TextValue(const CText& text) {
    return CResourceValue(text.AsChar());
}

// The order in which the renames of one node tell of themselves. A rename takes effect under
// its parent's lock but tells the parent's subscribers and the journal after releasing it (a
// delivery may wait for room in a full queue whose reader opens nodes below that parent). So
// each rename takes a turn where it takes effect, and tells once every earlier turn of the node
// has told: the subscribers and the journal hear the renames of one node in the order they took
// effect, whichever thread gets on first after the lock.
class RenameTurns {
public:
    static RenameTurns& instance() {
        static RenameTurns turns;
        return turns;
    }

    // The node's next turn; taken under the parent's lock, where the rename takes effect.
    std::uint64_t Take(const CServerResource* node) {
        std::scoped_lock lock(mMutex);
        return mTurns[node].taken++;
    }

    // Waits until every earlier turn of the node has told. A turn that is still to tell keeps
    // the node's record, so turn numbers are never read against a newer record. Nothing is held
    // while waiting; an earlier rename tells within its own wait for its subscribers.
    void WaitFor(const CServerResource* node, std::uint64_t turn) {
        std::unique_lock<std::mutex> lock(mMutex);
        mTold.wait(lock, [&] {
            const auto found = mTurns.find(node);
            return found == mTurns.end() || found->second.told >= turn;
        });
    }

    // The turn has told; the next one may.
    void Told(const CServerResource* node) {
        {
            std::scoped_lock lock(mMutex);
            const auto found = mTurns.find(node);
            if (found != mTurns.end() && ++found->second.told == found->second.taken) {
                mTurns.erase(found);
            }
        }
        mTold.notify_all();
    }

private:
    struct Turns {
        std::uint64_t taken = 0;
        std::uint64_t told = 0;
    };
    std::mutex mMutex;
    std::condition_variable mTold;
    std::unordered_map<const CServerResource*, Turns> mTurns;  // guarded by mMutex
};

}  // namespace

// --- Hooks ---------------------------------------------------------------------------------

unsigned int CServerResource::CreateImpl(CServerResource* /*instance*/) {
    return ERR_OK;
}

unsigned int CServerResource::PrepareTearDownImpl() {
    return ERR_OK;
}

void CServerResource::TearDownReleases(std::vector<const CServerResource*>& /*held*/) const {}

unsigned int CServerResource::IndexChildPreDelete(const CResourcePath& /*name*/) {
    return ERR_OK;
}

unsigned int CServerResource::IndexChildPostDelete(const CResourcePath& /*name*/) {
    return ERR_OK;
}

// --- Instances -----------------------------------------------------------------------------

int CServerResource::FindIndex() const {
    if (mpTree.load() == nullptr) {
        return static_cast<int>(ERR_RES_NOT_IN_TREE);
    }
    const long long base = (mAttr.load() & RES_ATTR_INDEX_FROM_ONE) != 0 ? 1 : 0;
    bool any = false;
    long long above = 0;  // one above the highest, or the highest free number of a lower gap
    long long below = 0;  // one below the lowest number met so far
    for (const CServerResource* child = mLastChild; child != nullptr; child = child->mPrevSibling) {
        long long number = 0;
        if (child->mType != RES_TYPE_INDEX || !detail::ReadsAsNumber(child->mName.AsChar(), &number)) {
            continue;
        }
        if (!any) {
            any = true;
            above = number + 1;
            below = number - 1;
            continue;
        }
        if (number < below) {
            above = below;
        }
        below = number - 1;
    }
    if (!any) {
        return static_cast<int>(base);
    }
    const long long result = below >= base ? below : above;
    return static_cast<int>(static_cast<std::uint32_t>(result));
}

unsigned int CServerResource::LinkInstance(CServerResource* instance, const USER_IDENT_T* ident) {
    const unsigned int status = AddChild(instance, ident);
    if (status != ERR_OK) {
        delete instance;
    }
    return status;
}

void CServerResource::DiscardInstance(CServerResource* instance) {
    LockHold lock;
    lock.Take(*this);
    Remove(instance);
    lock.Release();
    delete instance;
}

unsigned int CServerResource::Create(CResource** node, RES_WAIT_T wait, unsigned int timeout,
                                     const USER_IDENT_T* ident) {
    if (!IsCreateAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    if (mType != RES_TYPE_ENTRY) {
        return ERR_RES_WRONG_TYPE;
    }
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    CServerResourceTree* tree = mpTree.load();
    if (tree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    // The lock is held while the number is chosen and the instance added, so two creations in
    // parallel get different numbers.
    LockHold lock;
    if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
        return status;
    }
    const unsigned int attr = mAttr.load();
    CResourcePath name;
    name.Format("%u", static_cast<unsigned int>(FindIndex()));
    auto* instance = new CServerResource(name, RES_TYPE_INDEX,
                                         (attr & (RES_ATTR_SUBSCR | RES_ATTR_NOTIFY_PARENT)) | kInstanceAttr);
    if (const unsigned int status = LinkInstance(instance, ident); status != ERR_OK) {
        return status;
    }
    // Opened before CreateImpl, as by the named form: the hook may add children to it.
    instance->Open();
    if ((attr & RES_ATTR_NO_LOCK) != 0) {
        lock.Release();
    }
    if (const unsigned int status = CreateImpl(instance); status != ERR_OK) {
        // Taken out and destroyed before the entry's lock is let go, so that no other thread
        // finds it on its way out.
        DiscardInstance(instance);
        lock.Release();
        return status;
    }
    lock.Release();
    *node = instance;
    unsigned int status = ERR_OK;
    if (Notifies(attr)) {
        status = CallSubscr(RES_CAUSE_CREATED, TextValue(name), wait, timeout, kNoExcludeId, kNoExcludeId2,
                            NOTIFY_ON, false);
    }
    // The instance stays created whatever its subscribers answer (a reply that did not come, a
    // queue that is gone), so the journal hears of it in every case: otherwise a live
    // persistent instance would be gone after a restart. The caller still learns the status.
    if (instance->PersistentUpToRoot()) {
        tree->CallSubscr(CServerResourceTree::EVENT_PERSISTENT, RES_CAUSE_CREATED, instance, nullptr);
    }
    return status;
}

unsigned int CServerResource::Create(const CResourcePath& name, CResource** node, RES_WAIT_T wait,
                                     unsigned int timeout, const USER_IDENT_T* ident) {
    if (!IsCreateAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    if (mType != RES_TYPE_ENTRY) {
        return ERR_RES_WRONG_TYPE;
    }
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    CServerResourceTree* tree = mpTree.load();
    if (tree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    LockHold lock;
    if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
        return status;
    }
    const unsigned int attr = mAttr.load();
    auto* instance = new CServerResource(name, RES_TYPE_INDEX,
                                         (attr & (RES_ATTR_SUBSCR | RES_ATTR_NOTIFY_PARENT)) | kInstanceAttr);
    if (const unsigned int status = LinkInstance(instance, ident); status != ERR_OK) {
        return status;
    }
    instance->Open();
    if ((attr & RES_ATTR_NO_LOCK) != 0) {
        lock.Release();
    }
    if (const unsigned int status = CreateImpl(instance); status != ERR_OK) {
        // Taken out and destroyed before the entry's lock is let go, so that no other thread
        // finds it on its way out.
        DiscardInstance(instance);
        lock.Release();
        return status;
    }
    lock.Release();
    *node = instance;
    unsigned int status = ERR_OK;
    if (Notifies(attr)) {
        status = CallSubscr(RES_CAUSE_CREATED, TextValue(name), wait, timeout, kNoExcludeId, kNoExcludeId2,
                            NOTIFY_ON, false);
    }
    // Journaled whatever the subscribers answered, as the numbered form is.
    if (instance->PersistentUpToRoot()) {
        tree->CallSubscr(CServerResourceTree::EVENT_PERSISTENT, RES_CAUSE_CREATED, instance, nullptr);
    }
    return status;
}

// --- Deletion ------------------------------------------------------------------------------

unsigned int CServerResource::Delete(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident) {
    return DeleteSubtree(wait, timeout, ident, Removal::remove);
}

unsigned int CServerResource::Detach(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident) {
    return DeleteSubtree(wait, timeout, ident, Removal::detach);
}

unsigned int CServerResource::DeleteSubtree(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident,
                                            Removal removal) {
    const bool tearDown = removal == Removal::tearDown;
    const bool detach = removal == Removal::detach;
    CResourcePath path;
    CResourcePath name;
    GetPath(path);
    GetName(name);
    if (!IsDeleteAllowed(ident)) {
        SysLogExt::PrintF(2, "%s[%p](): ERR_UNSUPPORTED", kFnDelete, static_cast<void*>(this));
        return ERR_UNSUPPORTED;
    }
    // Top-down: the parent's lock (which guards the node's place and the sequence it leaves)
    // before the node's own. The tree and the parent are read under it.
    LockHold parentLock;
    CServerResource* parent = nullptr;
    if (const unsigned int status = LockParent(parentLock, parent); status != ERR_OK) {
        SysLogExt::PrintF(1, "%s[%p](): 0x%X", kFnDelete, static_cast<void*>(this), status);
        return status;
    }
    CServerResourceTree* tree = mpTree.load();
    if (tree == nullptr || (parent == nullptr && (detach || !IsTreeRoot(tree)))) {
        // Another thread took the node out of its tree meanwhile (or a root is detached).
        return ERR_RES_NOT_IN_TREE;
    }
    LockHold lock;
    if ((mAttr.load() & RES_ATTR_NO_LOCK) == 0) {
        if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
            SysLogExt::PrintF(1, "%s[%p](): 0x%X", kFnDelete, static_cast<void*>(this), status);
            return status;
        }
    }
    // A deletion is all or nothing. The parent's pre-delete step may release what its own code
    // holds of the index (a measurement set closes its nodes), so it comes before the checks;
    // every refusal after it runs the post-delete step as well, under the same locks, which
    // finds the index still in place and undoes what the pre-delete step did.
    const bool index = mType == RES_TYPE_INDEX && parent != nullptr;
    if (index) {
        parent->IndexChildPreDelete(name);
    }
    // Out of the path cache first: an open through the cache after this point misses, and one
    // before it is counted below.
    if (tree != nullptr) {
        tree->Invalidate(this);
    }
    const bool tearingDown = TearingDown();
    // The tear-down hooks run only once the deletion will go through. The opens they give
    // back (the subtree's own code holds them) do not refuse a deletion that runs them; any
    // other open refuses it before a hook has run.
    HeldOpens held;
    if (tearDown && !tearingDown) {
        if (const unsigned int status = GatherTearDownReleases(held); status != ERR_OK) {
            if (index) {
                parent->IndexChildPostDelete(name);
            }
            lock.Release();
            parentLock.Release();
            SysLogExt::PrintF(1, "%s[%p](): 0x%X", kFnDelete, static_cast<void*>(this), status);
            return status;
        }
    }
    const auto ownOpens = held.find(this);
    const int opens = mOpenCount.load();
    if (!detach && opens != 1 + (ownOpens != held.end() ? ownOpens->second : 0)) {
        if (!tearingDown) {
            if (index) {
                parent->IndexChildPostDelete(name);
            }
            lock.Release();
            parentLock.Release();
            SysLogExt::PrintF(2, "< %s[%p](): %s ERR_RES_NOT_CLOSED", kFnDelete, static_cast<void*>(this),
                              path.AsChar());
            return ERR_RES_NOT_CLOSED;
        }
        SysLogExt::PrintF(2, "%s(): Open count is %d for %s, forcing delete of %s!", kFnDelete, opens,
                          path.AsChar(), name.AsChar());
    }
    // A node still open below refuses the deletion before anything of the subtree is deleted.
    if (!tearingDown && !detach) {
        if (const unsigned int status = CheckClosedBelow(tree, held); status != ERR_OK) {
            if (index) {
                parent->IndexChildPostDelete(name);
            }
            lock.Release();
            parentLock.Release();
            SysLogExt::PrintF(2, "%s[%p](): Nodename:%s, res=0x%X", kFnDelete, static_cast<void*>(this),
                              name.AsChar(), status);
            return status;
        }
    }
    const bool persistent = tree != nullptr && PersistentUpToRoot();
    if (parent != nullptr) {
        parent->Open();  // keeps the parent for the reports below
    }
    if (tearDown) {
        // Its result does not stop the deletion.
        PrepareTearDown(ident);
    }
    unsigned int status = ERR_OK;
    if (detach) {
        // The subtree leaves whole: the nodes below forget the tree first, then the node leaves
        // its parent (which forgets it as well); the tree destroys them once nobody holds them.
        ForgetTreeBelow(tree);
        status = parent->Remove(this);
        if (status == ERR_OK) {
            tree->AddDetached(this);
        }
    } else {
        status = DeleteImpl();
    }
    if (index) {
        parent->IndexChildPostDelete(name);
    }
    lock.Release();
    parentLock.Release();

    const unsigned int attr = mAttr.load();
    const bool done = status == ERR_OK;
    if (done && !tearingDown && Notifies(attr)) {
        detail::PassSource source;
        source.parent = parent;  // the node has left it, but its subscribers hear of the deletion
        source.tree = tree;      // and its aggregated subscribers through the tree's aggregates
        status = CallSubscrInternal(RES_CAUSE_DELETED, TextValue(name), wait, false, false, timeout, kNoExcludeId,
                                    kNoExcludeId2, NOTIFY_ON, &source);
        if (status == ERR_TIMEOUT || status == ERR_BAD_DATA) {
            SysLogExt::PrintF(4, "%s(): CallSubscr error 0x%X", kFnDelete, status);
            status = ERR_OK;
        }
    }
    // A deletion that is done is journaled whatever its subscribers answered: otherwise the
    // node would come back at the next start.
    if (done && !tearingDown && persistent) {
        const CResourceValue pathValue = TextValue(path);
        tree->CallSubscr(CServerResourceTree::EVENT_PERSISTENT, RES_CAUSE_DELETED, this, &pathValue);
    }
    if (parent != nullptr) {
        parent->Close();
    }
    if (status != ERR_OK) {
        SysLogExt::PrintF(2, "%s[%p](): Nodename:%s, res=0x%X", kFnDelete, static_cast<void*>(this),
                          name.AsChar(), status);
    }
    return status;
}

void CServerResource::ForgetTreeBelow(CServerResourceTree* tree) {
    for (CServerResource* child = mFirstChild; child != nullptr; child = child->mNextSibling) {
        // Out of the path cache before it forgets the tree: an open through the cache after this
        // point misses, and a walk that meets the node afterwards finds it out of any tree.
        LockHold lock;
        if (IsInstanceContainerType(child->mType) && (child->mAttr.load() & RES_ATTR_NO_LOCK) == 0) {
            lock.Take(*child);
        }
        if (tree != nullptr) {
            tree->Invalidate(child);
        }
        child->mpTree.store(nullptr);
        child->ForgetTreeBelow(tree);
    }
}

bool CServerResource::OpenInSubtree() {
    LockHold lock;
    if (mType != RES_TYPE_VALUE && (mAttr.load() & RES_ATTR_NO_LOCK) == 0) {
        lock.Take(*this);
    }
    if (mOpenCount.load() != 0) {
        return true;
    }
    for (CServerResource* child = mFirstChild; child != nullptr; child = child->mNextSibling) {
        if (child->OpenInSubtree()) {
            return true;
        }
    }
    return false;
}

void CServerResource::DestroySubtree() {
    CServerResource* child = mFirstChild;
    while (child != nullptr) {
        CServerResource* next = child->mNextSibling;
        child->DestroySubtree();
        child = next;
    }
    mFirstChild = mLastChild = nullptr;
    delete this;
}

unsigned int CServerResource::CheckClosedBelow(CServerResourceTree* tree, const HeldOpens& held) {
    for (CServerResource* child = mFirstChild; child != nullptr; child = child->mNextSibling) {
        // Out of the path cache before its count is read: an open by path after this point
        // walks through the ancestors whose locks the deletion holds.
        if (tree != nullptr) {
            tree->Invalidate(child);
        }
        const int opens = child->mOpenCount.load();
        const auto own = held.find(child);
        if (opens != (own != held.end() ? own->second : 0)) {
            SysLogExt::PrintF(2, "Child not closed. Path:%s, Name:%s, open count:%d", child->mPath.AsChar(),
                              child->mName.AsChar(), opens);
            return ERR_RES_NOT_CLOSED;
        }
        if (IsInstanceContainerType(child->mType)) {
            // Under the child's lock, as its own deletion would walk it.
            LockHold lock;
            if ((child->mAttr.load() & RES_ATTR_NO_LOCK) == 0) {
                if (const unsigned int status = lock.Take(*child); status != ERR_OK) {
                    return status;
                }
            }
            if (const unsigned int status = child->CheckClosedBelow(tree, held); status != ERR_OK) {
                return status;
            }
        }
    }
    return ERR_OK;
}

unsigned int CServerResource::DeleteImpl() {
    CServerResourceTree* tree = mpTree.load();
    // Entries and indexes below, first to last, each under its own lock.
    CServerResource* child = mFirstChild;
    while (child != nullptr) {
        CServerResource* next = child->mNextSibling;
        if (IsInstanceContainerType(child->mType)) {
            child->Open();
            child->SetAttr(child->GetAttr() | RES_ATTR_OWNER_DELETE, RES_NOT_RECURSIVE, RES_OP_ASSIGN, nullptr);
            const unsigned int status = child->Delete(RES_WAIT_NONE, 0, nullptr);
            child->Close();
            if (status != ERR_OK) {
                return status;
            }
            delete child;
        }
        child = next;
    }
    // The value nodes and mount points that remain, last to first.
    child = mLastChild;
    while (child != nullptr) {
        CServerResource* previous = child->mPrevSibling;
        if (tree != nullptr) {
            tree->Invalidate(child);
        }
        const int opens = child->mOpenCount.load();
        if (opens != 0) {
            SysLogExt::PrintF(2, "Child not closed. Path:%s, Name:%s, open count:%d", child->mPath.AsChar(),
                              child->mName.AsChar(), opens);
            return ERR_RES_NOT_CLOSED;
        }
        Remove(child);
        delete child;
        child = previous;
    }
    CServerResource* parent = mParent.load(std::memory_order_acquire);
    if (parent == nullptr) {
        return ERR_OK;
    }
    if (parent->mpTree.load() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    return parent->Remove(this);
}

unsigned int CServerResource::DeleteAll(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident) {
    if (mpTree.load() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    return DeleteSubtree(wait, timeout, ident, Removal::tearDown);
}

unsigned int CServerResource::GatherTearDownReleases(HeldOpens& held) {
    // The walk and the locks of PrepareTearDown.
    LockHold lock;
    if (mType != RES_TYPE_VALUE && (mAttr.load() & RES_ATTR_NO_LOCK) == 0) {
        if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
            return status;
        }
    }
    for (CServerResource* child = mFirstChild; child != nullptr; child = child->mNextSibling) {
        if (const unsigned int status = child->GatherTearDownReleases(held); status != ERR_OK) {
            return status;
        }
    }
    std::vector<const CServerResource*> nodes;
    TearDownReleases(nodes);
    for (const CServerResource* node : nodes) {
        ++held[node];
    }
    return ERR_OK;
}

unsigned int CServerResource::PrepareTearDown(const USER_IDENT_T* ident) {
    if (IsInstanceContainerType(mType) && !IsDeleteAllowed(ident)) {
        SysLogExt::PrintF(2, "%s[%p](): ERR_UNSUPPORTED", kFnPrepareTearDown, static_cast<void*>(this));
        return ERR_UNSUPPORTED;
    }
    LockHold lock;
    if (mType != RES_TYPE_VALUE && (mAttr.load() & RES_ATTR_NO_LOCK) == 0) {
        if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
            SysLogExt::PrintF(1, "%s[%p](): 0x%X", kFnPrepareTearDown, static_cast<void*>(this), status);
            return status;
        }
    }
    for (CServerResource* child = mFirstChild; child != nullptr; child = child->mNextSibling) {
        child->Open();
        const unsigned int saved = child->GetAttr();
        child->SetAttr(saved | RES_ATTR_OWNER_DELETE, RES_NOT_RECURSIVE, RES_OP_ASSIGN, nullptr);
        const unsigned int prepared = child->PrepareTearDown(ident);
        child->SetAttr(saved, RES_NOT_RECURSIVE, RES_OP_ASSIGN, nullptr);
        if (prepared != ERR_OK) {
            SysLogExt::PrintF(2, "%s: Failed to PrepareTearDown child %s 0x%X", kFnPrepareTearDown,
                              child->mPath.AsChar(), prepared);
        }
        child->Close();
    }
    const unsigned int status = PrepareTearDownImpl();
    if (status != ERR_OK) {
        SysLogExt::PrintF(2, "%s[%p](): %s 0x%X", kFnPrepareTearDown, static_cast<void*>(this), mPath.AsChar(),
                          status);
    }
    return status;
}

// --- Renaming ------------------------------------------------------------------------------

unsigned int CServerResource::SetName(const CResourcePath& name, RES_WAIT_T wait, unsigned int timeout,
                                      const USER_IDENT_T* ident) {
    if (!IsSetAllowed(ident)) {
        return ERR_PERMISSION;
    }
    if (!IsRename()) {
        return ERR_UNSUPPORTED;
    }
    // A name with a dot would read as a path.
    if (name.IsEmpty() || name.Find('.') >= 0) {
        return ERR_BAD_DATA;
    }
    // The node's place is read under its parent's lock, which guards it: another rename of the
    // node is then either done or not begun.
    LockHold parentLock;
    CServerResource* parent = nullptr;
    if (const unsigned int status = LockParent(parentLock, parent); status != ERR_OK) {
        return status;
    }
    CServerResourceTree* tree = mpTree.load();
    if (parent == nullptr) {
        if (IsTreeRoot(tree)) {
            return ERR_UNSUPPORTED;  // the root keeps its name
        }
        // Outside a tree only the name changes.
        LockHold lock;
        lock.Take(*this);
        mName = name;
        mPath = name;
        return ERR_OK;
    }
    if (tree == nullptr || parent->mpTree.load() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    if (parent->Find(name) != nullptr) {
        SysLogExt::PrintF(1, "ERR_RES_NOT_UNIQUE");
        return ERR_RES_NOT_UNIQUE;
    }
    CResourcePath oldName;
    CResourcePath oldPath;
    GetName(oldName);
    GetPath(oldPath);
    const bool persistent = PersistentUpToRoot();
    const bool index = mType == RES_TYPE_INDEX;
    std::vector<CServerResource*> reports;
    // The node stays the parent's child, in its tree, throughout: it leaves the parent's
    // sequence and name index and comes back at the place of its new name, under the parent's
    // lock, so that no one who reads its place sees it half moved.
    tree->Invalidate(this);
    parent->Unlink(this);
    unsigned int status = ERR_OK;
    if (index && Notifies(mAttr.load())) {
        // The index's own subscribers hear that the old name is gone, under that name, before it
        // is replaced; the parent is not reached.
        status = CallSubscrInternal(RES_CAUSE_DELETED, TextValue(oldName), wait, false, false, timeout, kNoExcludeId,
                                    kNoExcludeId2, NOTIFY_OFF);
    }
    {
        LockHold lock;
        lock.Take(*this);
        mName = name;
    }
    status = parent->Insert(this);
    CResourcePath path;
    GetPath(path);
    RewritePaths(&path, true, true, true, false, reports);
    // Nodes below may have entered the cache under their old paths meanwhile.
    tree->FlushCache();
    RenameTurns& turns = RenameTurns::instance();
    const std::uint64_t turn = turns.Take(this);
    parentLock.Release();

    // The parent's subscribers and the journal hear of the new name after the locks are released:
    // a delivery may wait for a full queue whose reader opens nodes below this parent (the journal
    // re-reads long texts and cut paths from the live tree), and would stall on the parent's lock
    // until the delivery gives up and the notification is lost. They hear of the renames of this
    // node in the order they took effect.
    turns.WaitFor(this, turn);
    if (index && Notifies(mAttr.load())) {
        status = parent->CallSubscr(RES_CAUSE_CREATED, TextValue(name), wait, timeout, kNoExcludeId,
                                    kNoExcludeId2, NOTIFY_ON, false);
    }
    if (index && persistent) {
        // The old path leaves the journal as the new one enters it, whether or not the index
        // tells subscribers: a persistent rename that the journal missed would be undone by
        // the next start (the old instance back, the new one lost or made an entry).
        const CResourceValue oldPathValue = TextValue(oldPath);
        tree->CallSubscr(CServerResourceTree::EVENT_PERSISTENT, RES_CAUSE_DELETED, this, &oldPathValue);
        tree->CallSubscr(CServerResourceTree::EVENT_PERSISTENT, RES_CAUSE_CREATED, this, nullptr);
    }
    // The nodes below, under their new paths.
    RewritePaths(nullptr, false, true, true, true, reports);
    ReportOpened(reports, ident);
    turns.Told(this);
    return status;
}

unsigned int CServerResource::SetPath(const CResourcePath& path, bool prefix, bool recurse, bool skipSelf,
                                      bool notify, const USER_IDENT_T* ident) {
    std::vector<CServerResource*> reports;
    RewritePaths(&path, prefix, recurse, skipSelf, notify, reports);
    ReportOpened(reports, ident);
    return ERR_OK;
}

// Rewrites the stored paths (when path is given) under each node's lock, and gathers, opened,
// the nodes to report to the journal.
void CServerResource::RewritePaths(const CResourcePath* path, bool prefix, bool recurse, bool skipSelf,
                                   bool collect, std::vector<CServerResource*>& reports) {
    LockHold lock;
    lock.Take(*this);
    if (!skipSelf) {
        if (path != nullptr) {
            if (prefix) {
                mPath.StripBeginning(path->GetLevelsDown());
                mPath.Insert(*path);
            } else {
                mPath = *path;
            }
        }
        if (collect && mpTree.load() != nullptr && PersistentUpToRoot()) {
            Open();
            reports.push_back(this);
        }
    }
    if (recurse) {
        for (CServerResource* child = mFirstChild; child != nullptr; child = child->mNextSibling) {
            child->RewritePaths(path, prefix, true, false, collect, reports);
        }
    }
}

// Reports each node's value to the journal, without any lock held, and closes it.
void CServerResource::ReportOpened(const std::vector<CServerResource*>& nodes, const USER_IDENT_T* ident) {
    for (CServerResource* node : nodes) {
        CResourceValue value;
        if (node->Get(value, ident) == ERR_OK) {
            node->ReportToTree(CServerResourceTree::EVENT_PERSISTENT, RES_CAUSE_SET, &value);
        }
        node->Close();
    }
}

}  // namespace VREX
