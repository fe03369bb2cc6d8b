// The server node itself: fields, construction, the lock, owners and permissions, the open
// count, the attribute word, reading and writing the value, the copy from ".registry" and
// mount points. Subscriptions, children and instances have source files of their own.
#include "legacy/resourcetree/CServerResource.h"

#include "legacy/platform/CMutex.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/TakenNodeLocks.h"
#include "legacy/resourcetree/detail/ServerResourceInternals.h"

namespace VREX {

namespace {

// Owner group of source nodes whose values count as defaults: copying from such a node marks the
// target with RES_ATTR_DEFAULT again.
constexpr unsigned short kFactoryGroup = 2;
// The tree's address itself travels as the data pointer. The length only tells a set reference (8)
// from an empty one (0).
constexpr unsigned int kMountReferenceLength = 8;

bool IsContainerType(CResource::RES_TYPE_T type) {
    return type == CResource::RES_TYPE_ENTRY || type == CResource::RES_TYPE_INDEX;
}

// Without an identity the rights of the calling thread's user apply.
unsigned short UserOf(const CResource::USER_IDENT_T* ident) {
    return ident != nullptr ? ident->uid : get_user_id();
}

// The value a mount point keeps: a reference to the client tree, 8 bytes long.
CResourceValue MountReference(const CClientResourceTree* tree) {
    // An empty reference has length 0 and so cannot pass the length check in ReadMountReference.
    if (tree == nullptr) {
        return CResourceValue(static_cast<char*>(nullptr), 0, CResourceValue::COPY_TYPE_REFERENCE,
                              CResourceValue::VALUE_HINT_NONE, 0);
    }
    auto* address = reinterpret_cast<char*>(const_cast<CClientResourceTree*>(tree));
    return CResourceValue(address, kMountReferenceLength, CResourceValue::COPY_TYPE_REFERENCE,
                          CResourceValue::VALUE_HINT_NONE, 0);
}

// The client tree a mount point's value refers to; ERR_BAD_DATA for a value of another length.
unsigned int ReadMountReference(const CResourceValue& value, CClientResourceTree** tree) {
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    const unsigned int status =
        value.GetTransparent(&data, length, revision, CResourceValue::COPY_TYPE_REFERENCE);
    if (status != ERR_OK) {
        return status;
    }
    if (length != kMountReferenceLength) {
        return ERR_BAD_DATA;
    }
    *tree = reinterpret_cast<CClientResourceTree*>(data);
    return ERR_OK;
}

// An attribute argument with the defaults of the node's kind added when it asks for them
// (RES_ATTR_ADD_DEFAULTS stays set).
unsigned int WithDefaults(unsigned int attr, CResource::RES_TYPE_T type) {
    if ((attr & CResource::RES_ATTR_ADD_DEFAULTS) != 0) {
        attr |= IsContainerType(type) ? CServerResource::kContainerDefaultAttr : CServerResource::kValueDefaultAttr;
    }
    return attr;
}

}  // namespace

std::atomic<bool> CServerResource::mbInhibitSyncSubscr{false};

// --- The lock ------------------------------------------------------------------------------

std::shared_ptr<CMutex> CServerResource::LockOwner() const {
    // The nearest node at or above this one that has a mutex supplies it, so a plain value
    // directly under an entry shares the entry's mutex. The shared pointer keeps the mutex alive
    // while a thread waits for it, even if the node that owned it goes away. The result is null
    // when no node up the chain has one.
    if (mLock) {
        return mLock;
    }
    const CServerResource* parent = mParent.load(std::memory_order_acquire);
    return parent != nullptr ? parent->LockOwner() : nullptr;
}

// Makes the same walk as LockOwner without touching a reference count. The address serves only for
// comparing with a mutex the caller already keeps alive.
const CMutex* CServerResource::LockOwnerAddress() const {
    const CServerResource* node = this;
    while (node != nullptr && !node->mLock) {
        node = node->mParent.load(std::memory_order_acquire);
    }
    return node != nullptr ? node->mLock.get() : nullptr;
}

// Gives back whatever this hold had, then locks the mutex that guards the node and checks that it
// still does. When no node up the chain has a mutex it returns ERR_OK with nothing held, so
// success alone does not mean that a lock is held.
unsigned int CServerResource::LockHold::Take(const CServerResource& node) {
    Release();
    for (;;) {
        std::shared_ptr<CMutex> mutex = node.LockOwner();
        if (!mutex) {
            return ERR_OK;
        }
        const unsigned int status = mutex->Lock();
        if (status != ERR_OK) {
            SysLogExt::PrintF(2, "%s[%p](): 0x%X", detail::kFnInternalLock,
                              static_cast<const void*>(&node), status);
            return status;
        }
        // A node without a lock of its own may have been moved to another parent while this
        // thread waited: then the lock it holds is not the node's any more.
        if (node.LockOwnerAddress() == mutex.get()) {
            TakenNodeLocks::Note(mutex);
            mMutex = std::move(mutex);
            mHeld = true;
            return ERR_OK;
        }
        // The node now belongs under another mutex, so this one is given back and the owner is
        // looked up afresh.
        mutex->Unlock();
    }
}

void CServerResource::LockHold::Release() {
    if (mHeld) {
        mHeld = false;
        mMutex->Unlock();
        mMutex.reset();
    }
}

// Ends the hold without unlocking. The result says whether the mutex is still locked, and whoever
// receives it has to see to the unlock; a later Release on this hold does nothing.
bool CServerResource::LockHold::HandOver() {
    const bool held = mHeld;
    mHeld = false;
    mMutex.reset();
    return held;
}

// The counterpart of HandOver: takes charge of a lock the calling thread already holds on the
// node, without locking again. The mutex is looked up anew, so the node must still be guarded by
// the one that was locked, or Release would unlock another.
void CServerResource::LockHold::Adopt(const CServerResource& node) {
    Release();
    mMutex = node.LockOwner();
    mHeld = mMutex != nullptr;
}

// Takes the lock by the same loop as LockHold::Take but leaves no object behind to release it.
// Each successful call needs an InternalUnlock from the same thread.
unsigned int CServerResource::InternalLock() const {
    for (;;) {
        std::shared_ptr<CMutex> mutex = LockOwner();
        if (!mutex) {
            return ERR_OK;
        }
        const unsigned int status = mutex->Lock();
        if (status != ERR_OK) {
            SysLogExt::PrintF(2, "%s[%p](): 0x%X", detail::kFnInternalLock,
                              static_cast<const void*>(this), status);
            return status;
        }
        if (LockOwnerAddress() == mutex.get()) {
            TakenNodeLocks::Note(mutex);
            return ERR_OK;
        }
        mutex->Unlock();
    }
}

// The mutex is looked up again, not remembered, so the node must still resolve to the one that
// InternalLock took.
unsigned int CServerResource::InternalUnlock() const {
    std::shared_ptr<CMutex> mutex = LockOwner();
    if (!mutex) {
        return ERR_OK;
    }
    const unsigned int status = mutex->Unlock();
    if (status != ERR_OK) {
        SysLogExt::PrintF(2, "%s[%p](): 0x%X", detail::kFnInternalUnlock,
                          static_cast<const void*>(this), status);
    }
    return status;
}

unsigned int CServerResource::Lock() {
    return InternalLock();
}

unsigned int CServerResource::Unlock() {
    return InternalUnlock();
}

// --- Construction --------------------------------------------------------------------------

CServerResource::CServerResource(const CResourcePath& name, RES_TYPE_T type, unsigned int attr) {
    Init(type, attr, name, get_user_id(), get_group_id());
}

// The value type is fixed here by the first value; SetLocked later turns away a write of another
// type with ERR_RES_WRONG_TYPE.
CServerResource::CServerResource(const CResourcePath& name, const CResourceValue& value,
                                 unsigned int attr)
    : mValue(value), mValueType(value.Type()) {
    Init(RES_TYPE_VALUE, attr, name, get_user_id(), get_group_id());
}

CServerResource::CServerResource(const CResourcePath& name, CResourceValue&& value, unsigned int attr)
    : mValue(value, CResourceValue::TakeText{}), mValueType(value.Type()) {
    Init(RES_TYPE_VALUE, attr, name, get_user_id(), get_group_id());
}

CServerResource::CServerResource(const CResourcePath& name, CResourceValue::VALUE_TYPE_T type,
                                 unsigned int attr)
    : mValue(type), mValueType(type) {
    Init(RES_TYPE_VALUE, attr, name, get_user_id(), get_group_id());
}

CServerResource::CServerResource(const CResourcePath& name, unsigned int attr,
                                 const CClientResourceTree* tree)
    : mValue(MountReference(tree)), mValueType(CResourceValue::VALUE_TYPE_TRANSPARENT) {
    Init(RES_TYPE_MOUNT, attr, name, get_user_id(), get_group_id());
}

CServerResource::CServerResource(const CResourcePath& name, const CResourceValue& value,
                                 unsigned int attr, std::shared_ptr<CMutex> lock)
    : mValue(value), mValueType(value.Type()) {
    Init(RES_TYPE_VALUE, attr, name, get_user_id(), get_group_id());
    // Assigned after Init, so it replaces a mutex made there for RES_ATTR_OWN_LOCK. A null pointer
    // leaves the node to the nearest lock above it.
    mLock = std::move(lock);
}

void CServerResource::Init(RES_TYPE_T type, unsigned int attr, const CResourcePath& name,
                           unsigned short uid, unsigned short gid) {
    // No other thread sees a node under construction, and the links, the open count and the
    // cache mark start out empty: only what the caller chose is written, without ordering.
    mName = name;
    // A new node has no parent yet, so its path is its name alone.
    mPath = name;
    mType = type;
    mOwnerUid.store(uid, std::memory_order_relaxed);
    mOwnerGid.store(gid, std::memory_order_relaxed);
    // Containers get a mutex of their own in any case, values and mount points only on request.
    // The others rely on LockOwner finding one further up.
    if (IsContainerType(type) || (attr & RES_ATTR_OWN_LOCK) != 0) {
        mLock = std::make_shared<CMutex>();
        mLock->Init(nullptr);
    }
    // The owner is the calling thread, so the attribute word is not refused to it.
    const unsigned int owned =
        type == RES_TYPE_ENTRY ? attr | RES_ATTR_OWNER_GET | RES_ATTR_OWNER_SET : attr | RES_ATTR_DEFAULT;
    // RES_ATTR_ADD_DEFAULTS is a request and is not stored. A value node created with that bit
    // alone ends up with kValueDefaultAttr and RES_ATTR_DEFAULT, and the latter stays until a
    // write through SetLocked clears it.
    mAttr.store(WithDefaults(owned, type) & ~RES_ATTR_ADD_DEFAULTS, std::memory_order_relaxed);
}

// Deletes the whole subtree, each child freeing its own children, and then the mounted tree if
// there is one. A node still in its tree, or one that still has children, is only logged, and the
// deletion goes on. During the teardown of the tree both are expected, so nothing is logged.
CServerResource::~CServerResource() {
    CServerResourceTree* tree = mpTree.load();
    const bool tearingDown = TearingDown();
    if (tree != nullptr && tree->mRoot != this && !tearingDown) {
        SysLogExt::PrintF(2,
                          "Deleting node that are in tree! The node must be taken our of the tree "
                          "before deleting it! Path:%s",
                          mPath.AsChar());
    }
    if (mFirstChild != nullptr && !(tree != nullptr && tearingDown)) {
        SysLogExt::PrintF(2, "Node had childs-node when the node was deleted!! Path:%s", mPath.AsChar());
    }
    CServerResource* child = mFirstChild;
    while (child != nullptr) {
        // The sibling link is read before the delete frees the child that holds it.
        CServerResource* next = child->mNextSibling;
        if (tree != nullptr) {
            // The tree is told before the delete, while the child still exists.
            tree->Invalidate(child);
        }
        delete child;
        child = next;
    }
    mFirstChild = mLastChild = nullptr;
    if (mType == RES_TYPE_MOUNT) {
        CClientResourceTree* mounted = nullptr;
        // A mount point owns its client tree, which goes with it. An empty reference fails the
        // read and leaves nothing to destroy.
        if (ReadMountReference(mValue, &mounted) == ERR_OK && mounted != nullptr) {
            detail::DestroyMountedTree(mounted);
        }
    }
}

// Clears the caller's pointer after the Close, so a second call through the same variable does not
// count down again.
void CloseServerResource(CServerResource** node) {
    if (node != nullptr && *node != nullptr) {
        (*node)->Close();
        *node = nullptr;
    }
}

// --- Queries -------------------------------------------------------------------------------

CResource::RES_TYPE_T CServerResource::Type() const {
    return mType;
}

CResourceValue::VALUE_TYPE_T CServerResource::ValueType() const {
    return mValueType;
}

unsigned int CServerResource::ValueType(CResourceValue::VALUE_TYPE_T& type) const {
    type = mValueType;
    return ERR_OK;
}

unsigned short CServerResource::OwnerUID() const {
    return mOwnerUid.load();
}

unsigned short CServerResource::OwnerGID() const {
    return mOwnerGid.load();
}

void CServerResource::SetOwnerUID(unsigned short uid) {
    mOwnerUid = uid;
}

void CServerResource::SetOwnerGID(unsigned short gid) {
    mOwnerGid = gid;
}

unsigned int CServerResource::GetAttr() const {
    return mAttr.load();
}

CResourceTree* CServerResource::GetTree() const {
    return mpTree.load();
}

CServerResourceTree* CServerResource::GetServerTree() const {
    return mpTree.load();
}

// The name is copied out under the node's lock, so a thread that changes it under that lock cannot
// do so halfway through the copy.
unsigned int CServerResource::GetName(CResourcePath& name) const {
    LockHold lock;
    lock.Take(*this);
    name = mName;
    return ERR_OK;
}

unsigned int CServerResource::GetPath(CResourcePath& path) const {
    LockHold lock;
    lock.Take(*this);
    path = mPath;
    return ERR_OK;
}

void CServerResource::AppendPath(std::string& out) const {
    LockHold lock;
    lock.Take(*this);
    out += mPath.AsChar();
}

// A node without a tree is never tearing down. While its tree is, the delete right is granted to
// every user and the destructor logs nothing about the node's place.
bool CServerResource::TearingDown() const {
    const CServerResourceTree* tree = mpTree.load();
    return tree != nullptr && tree->GetOperatingMode() == CServerResourceTree::OPERATING_MODE_TEARDOWN;
}

// RES_ATTR_SILENT outweighs the other two bits; without it, either of them is enough. The word is
// passed in so that a caller can decide several things from one reading of it.
bool CServerResource::Notifies(unsigned int attr) const {
    return (attr & (RES_ATTR_SUBSCR | RES_ATTR_NOTIFY_PARENT)) != 0 && (attr & RES_ATTR_SILENT) == 0;
}

// One node without the bit anywhere up to the root is enough for false. SetLocked then reports the
// write to no journal, even if the node itself is marked persistent.
bool CServerResource::PersistentUpToRoot() const {
    for (const CServerResource* node = this; node != nullptr;
         node = node->mParent.load(std::memory_order_acquire)) {
        if ((node->mAttr.load() & RES_ATTR_PERSISTENT) == 0) {
            return false;
        }
    }
    return true;
}

void CServerResource::ReportToTree(unsigned int event, RES_TRIGGER_CAUSE_T cause,
                                   const CResourceValue* value) {
    // The pointer is loaded once, so the test and the call use the same tree. A node outside a
    // tree reports nothing.
    if (CServerResourceTree* tree = mpTree.load()) {
        tree->CallSubscr(event, cause, this, value);
    }
}

// --- Capabilities and rights ---------------------------------------------------------------

bool CServerResource::IsSetSupported() const {
    return (mAttr.load() & RES_ATTR_OWNER_SET) != 0;
}

bool CServerResource::IsGetSupported() const {
    return (mAttr.load() & RES_ATTR_OWNER_GET) != 0;
}

bool CServerResource::IsCreateSupported() const {
    return (mAttr.load() & RES_ATTR_OWNER_CREATE) != 0;
}

// Outside a tree the answer is no whatever the attributes say, and during teardown it is yes
// whatever they say.
bool CServerResource::IsDeleteSupported() const {
    if (mpTree.load() == nullptr) {
        return false;
    }
    if (TearingDown()) {
        return true;
    }
    return (mAttr.load() & RES_ATTR_OWNER_DELETE) != 0;
}

bool CServerResource::IsSubscrSupported() const {
    return (mAttr.load() & RES_ATTR_SUBSCR) != 0;
}

bool CServerResource::IsNotifyParent() const {
    return (mAttr.load() & RES_ATTR_NOTIFY_PARENT) != 0;
}

bool CServerResource::IsPersistent() const {
    return (mAttr.load() & RES_ATTR_PERSISTENT) != 0;
}

bool CServerResource::IsSync() const {
    return (mAttr.load() & RES_ATTR_SYNC) != 0;
}

bool CServerResource::IsRename() const {
    return (mAttr.load() & RES_ATTR_RENAME) != 0;
}

bool CServerResource::IsDefaultHinted() const {
    return (mAttr.load() & RES_ATTR_DEFAULT) != 0;
}

bool CServerResource::IsResourceOpenCount(unsigned int count) const {
    return static_cast<unsigned int>(mOpenCount.load()) == count;
}

// The permission test: ownerBit is the owner's bit of the right; the group's bit is four
// places up and everyone else's eight. User 0 has the owner's rights, and with rootAlways
// every right. Inline into the tests below, which an open through the path cache makes for the
// node and each node above it.
inline bool CServerResource::Allowed(const USER_IDENT_T* ident, unsigned int ownerBit, bool rootAlways) const {
    // Picks one class of user and tests only that class's bit. With an ownerBit of 0x4, the
    // group's bit is 0x40 and everyone else's is 0x400.
    const unsigned short user = UserOf(ident);
    const unsigned int attr = mAttr.load();
    // Without rootAlways, user 0 is bound by the owner's bits: if the owner may not read the node,
    // neither may user 0.
    if (user == 0) {
        return rootAlways || (attr & ownerBit) != 0;
    }
    // The first class that fits decides. An owner whose own bit is missing is refused here even if
    // the group's bit would grant the right.
    if (user == mOwnerUid.load()) {
        return (attr & ownerBit) != 0;
    }
    if (user_in_group(user, mOwnerGid.load()) != 0) {
        return (attr & (ownerBit << 4)) != 0;
    }
    return (attr & (ownerBit << 8)) != 0;
}

bool CServerResource::IsGetAllowed(const USER_IDENT_T* ident) const {
    return Allowed(ident, RES_ATTR_OWNER_GET, false);
}

bool CServerResource::IsSetAllowed(const USER_IDENT_T* ident) const {
    return Allowed(ident, RES_ATTR_OWNER_SET, false);
}

bool CServerResource::IsCreateAllowed(const USER_IDENT_T* ident) const {
    return Allowed(ident, RES_ATTR_OWNER_CREATE, false);
}

// The tree and its teardown are looked at before the permission bits, in the same order as in
// IsDeleteSupported.
bool CServerResource::IsDeleteAllowed(const USER_IDENT_T* ident) const {
    if (mpTree.load() == nullptr) {
        return false;
    }
    if (TearingDown()) {
        return true;
    }
    return Allowed(ident, RES_ATTR_OWNER_DELETE, false);
}

// Passing through a node to a child takes the read right. User 0 always passes, so nodes below a
// container that its owner may not read stay reachable.
bool CServerResource::IsOpenChildAllowed(const USER_IDENT_T* ident) const {
    return Allowed(ident, RES_ATTR_OWNER_GET, true);
}

// Adding a child counts as writing to the container, so it takes the set right, which user 0 has
// here regardless of the bits.
bool CServerResource::IsAddChildAllowed(const USER_IDENT_T* ident) const {
    return Allowed(ident, RES_ATTR_OWNER_SET, true);
}

// --- Attributes ----------------------------------------------------------------------------

unsigned int CServerResource::SetAttr(unsigned int attr, RES_RECURSIVE_T recursive, RES_OPERATOR_T op,
                                      const USER_IDENT_T* ident) {
    // Only the owner and user 0 may change the attribute word; its permission bits play no part in
    // this.
    const unsigned short user = UserOf(ident);
    if (user != 0 && user != mOwnerUid.load()) {
        return ERR_PERMISSION;
    }
    // The recursion hands the argument on with this node's defaults added.
    attr = WithDefaults(attr, mType);
    // The request bit stays in attr, so that each child adds the defaults of its own kind, but it
    // must not reach the stored word.
    const unsigned int bits = attr & ~RES_ATTR_ADD_DEFAULTS;
    // With a word of 0x5 and bits of 0x3, assigning leaves 0x3, clearing leaves 0x4 and any other
    // operator leaves 0x7. Each is a single atomic step, so a bit that another thread changes at
    // the same time is not lost to a clear or an add.
    switch (op) {
    case RES_OP_ASSIGN: mAttr.store(bits); break;
    case RES_OP_CLEAR: mAttr.fetch_and(~bits); break;
    default: mAttr.fetch_or(bits); break;
    }
    if (recursive == RES_RECURSIVE && IsContainerType(mType)) {
        CResource* child = nullptr;
        if (OpenChild(CHILD_FIRST, &child, nullptr) == ERR_OK) {
            while (child != nullptr) {
                // The status is dropped, so a child that refuses the change does not keep its
                // siblings from getting it.
                child->SetAttr(attr, RES_RECURSIVE, op, nullptr);
                CResource* next = nullptr;
                // The step to the sibling is made while this child is still open; only then is the
                // child closed. A failed step ends the walk.
                const unsigned int moved = child->Iterate(&next, nullptr);
                child->Close();
                child = moved == ERR_OK ? next : nullptr;
            }
        }
    }
    return ERR_OK;
}

// --- Open count ----------------------------------------------------------------------------

unsigned int CServerResource::Open() {
    mOpenCount.fetch_add(1);
    return ERR_OK;
}

unsigned int CServerResource::Close() {
    // fetch_sub returns the count before the subtraction, so taking one off gives the new count.
    // Closing a node opened twice gives 1, then 0, and both succeed.
    int count = mOpenCount.fetch_sub(1) - 1;
    if (count >= 0) {
        return ERR_OK;
    }
    SysLogExt::PrintF(2, "%s[%p](): ERR_ALREADY_CLOSED <= {numOpen:%d->%d, path=%s}",
                      "virtual ULONG VREX::CServerResource::Close()", static_cast<void*>(this),
                      count + 1, count, mPath.AsChar());
    // One Close too many takes the count from 0 to -1. It is put back to 0 provided that no other
    // thread has changed it since.
    mOpenCount.compare_exchange_strong(count, 0);
    return ERR_ALREADY_CLOSED;
}

unsigned int CServerResource::GetOpenCount() const {
    return static_cast<unsigned int>(mOpenCount.load());
}

// --- Values --------------------------------------------------------------------------------

unsigned int CServerResource::GetImpl(CResourceValue& value) const {
    return value.Set(mValue, true);
}

// Leaves the changed flag alone, so the true set by SetLocked stands and each successful write
// here counts as a change, even when the new value equals the old.
unsigned int CServerResource::SetImpl(CResourceValue& value, bool& /*changed*/) {
    return mValue.Set(value, false);
}

unsigned int CServerResource::Get(CResourceValue& value, const USER_IDENT_T* ident) const {
    if (!IsGetAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    // Only the count is checked, not who opened the node: one open by anybody lets every user with
    // the right read it.
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    LockHold lock;
    // A node marked RES_ATTR_NO_LOCK is read without its mutex, just as SetLocked writes it
    // without.
    if ((mAttr.load() & RES_ATTR_NO_LOCK) == 0) {
        if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
            return status;
        }
    }
    return ReadStored(value);
}

// The caller sees to the rights and the lock. The target takes on the node's type first, because
// the Set in GetImpl accepts content only when the types agree. The first step that fails ends the
// read.
unsigned int CServerResource::ReadStored(CResourceValue& value) const {
    // Type, limits and hint are read under the lock, with the content: the stored limit list is
    // freed and replaced by SetValueMeta under that lock, so copying it before the lock could
    // read freed memory. A lock that cannot be taken leaves value untouched.
    unsigned int status = value.SetType(mValue.Type());
    if (status == ERR_OK) {
        status = value.SetLimits(mValue);
    }
    if (status == ERR_OK) {
        status = value.SetHint(mValue.Hint());
    }
    if (status != ERR_OK) {
        return status;
    }
    return GetImpl(value);
}

unsigned int CServerResource::Set(const CResourceValue& value, RES_WAIT_T wait, unsigned int timeout,
                                  const USER_IDENT_T* ident) {
    if (!IsSetAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    return SetLocked(value, true, NOTIFY_ON, wait, timeout, kNoExcludeId, kNoExcludeId2, ident);
}

// With notify off, CallSubscrInternal is not called at all, so parentNotify has an effect only
// when notify is on.
unsigned int CServerResource::Set(const CResourceValue& value, NOTIFY_T notify, NOTIFY_T parentNotify,
                                  RES_WAIT_T wait, unsigned int timeout, std::uint64_t excludeId,
                                  unsigned short excludeId2, const USER_IDENT_T* ident) {
    if (!IsSetAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    return SetLocked(value, notify == NOTIFY_ON, parentNotify, wait, timeout, excludeId, excludeId2, ident);
}

// Leaves out the IsSetAllowed test of the other writers; the type and the open count are still
// checked. The null identity also means that the write makes no restore point.
unsigned int CServerResource::SetAsOwner(const CResourceValue& value, RES_WAIT_T wait, unsigned int timeout) {
    return SetLocked(value, true, NOTIFY_ON, wait, timeout, kNoExcludeId, kNoExcludeId2, nullptr);
}

// The common path of the value writes; the caller has already checked the set right. It writes
// under the lock, notifies the subscribers, and once the lock is gone reports the replaced value
// and then the persistent one to the tree.
unsigned int CServerResource::SetLocked(const CResourceValue& value, bool notify, NOTIFY_T parentNotify,
                                        RES_WAIT_T wait, unsigned int timeout, std::uint64_t excludeId,
                                        unsigned short excludeId2, const USER_IDENT_T* ident) {
    bool changed = true;
    if (value.Type() != mValueType) {
        return ERR_RES_WRONG_TYPE;
    }
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    LockHold lock;
    if ((mAttr.load() & RES_ATTR_NO_LOCK) == 0) {
        if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
            return status;
        }
    }
    // The tree is read under the lock that guards the node's place: a node taken out of its
    // tree before this write reports it to no journal.
    CServerResourceTree* tree = mpTree.load();
    // The restore point keeps the value this write replaces, read under the same lock as the
    // write: another client's write cannot come between the two, or a replay would undo it.
    CResourceValue replaced;
    // The tests run from left to right, so the old value is copied only for an identity that the
    // tree knows. A writer that may not read the node makes no restore point, since the old value
    // would have to be read for it.
    const bool restorePoint = ident != nullptr && tree != nullptr && IsGetAllowed(ident) &&
                              tree->IsRestorePointIdent(ident) && ReadStored(replaced) == ERR_OK;
    // The hook works on the writer's own value: what it leaves there (a counter's new count) is
    // what the subscribers and the journal receive and what the writer reads back.
    auto& written = const_cast<CResourceValue&>(value);
    unsigned int status = SetImpl(written, changed);
    // Kept apart from status, which the notification below may overwrite. If delivery fails, the
    // write has still taken place and its restore point is still reported.
    const bool done = status == ERR_OK;
    mAttr.fetch_and(~RES_ATTR_DEFAULT);
    // One reading of the word, taken after the default mark is cleared, decides both the
    // notification and the form of the journal entry.
    const unsigned int attr = mAttr.load();
    if (status == ERR_OK && changed && notify && Notifies(attr)) {
        // The lock goes along as a flag: HandOver empties the local hold, and CallSubscrInternal
        // answers for the unlock from here on.
        status = CallSubscrInternal(RES_CAUSE_SET, written, wait, lock.HandOver(), false, timeout,
                                    excludeId, excludeId2, parentNotify);
    }
    // Unlocks only when the lock was not handed over, as for a failed write or a silent node.
    lock.Release();
    // Told after the lock is released, as the journal is: the delivery may wait for room.
    if (done && changed && restorePoint) {
        tree->CallSubscr(CServerResourceTree::EVENT_RESTORE_POINT, RES_CAUSE_SET, this, &replaced);
    }
    // A failed delivery ends here as well, so such a write does not reach the journal although the
    // node keeps the new value.
    if (status != ERR_OK || !changed) {
        return status;
    }
    if (tree != nullptr && PersistentUpToRoot()) {
        // With this bit the journal receives what GetImpl gives back after the write, not what the
        // writer left in its own value.
        if ((attr & RES_ATTR_STORE_READBACK) != 0) {
            CResourceValue readback;
            // The first hold is gone by now, so the node is locked anew for the read. Another
            // write may have come in between, in which case the journal gets that newer value.
            LockHold again;
            if ((attr & RES_ATTR_NO_LOCK) == 0) {
                again.Take(*this);
            }
            // A fresh value is an int32, so it needs the node's type before GetImpl can fill it.
            readback.SetType(mValue.Type());
            const unsigned int read = GetImpl(readback);
            again.Release();
            if (read == ERR_OK) {
                tree->CallSubscr(CServerResourceTree::EVENT_PERSISTENT, RES_CAUSE_SET, this, &readback);
            }
        } else {
            tree->CallSubscr(CServerResourceTree::EVENT_PERSISTENT, RES_CAUSE_SET, this, &written);
        }
    }
    return ERR_OK;
}

unsigned int CServerResource::Set(const CResource& source, RES_WAIT_T wait, unsigned int timeout,
                                  const USER_IDENT_T* ident) {
    CResourceValue value;
    // The identity needs the read right on the source as well as the set right here. The source
    // must be open too, or its Get fails and nothing is written.
    unsigned int status = source.Get(value, ident);
    if (status != ERR_OK) {
        return status;
    }
    status = Set(value, wait, timeout, ident);
    // This has to follow the Set, because SetLocked clears RES_ATTR_DEFAULT on the way.
    if (source.OwnerGID() == kFactoryGroup) {
        mAttr.fetch_or(RES_ATTR_DEFAULT);
    }
    return status;
}

unsigned int CServerResource::SetValueMeta(const CResourceValue& limits, const USER_IDENT_T* ident) {
    // Containers and mount points have no limits to set; only value nodes get past this.
    if (mType != RES_TYPE_VALUE) {
        return ERR_UNSUPPORTED;
    }
    // Limits are part of what a writer may change: the set right and an open node are needed.
    if (!IsSetAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    LockHold lock;
    if ((mAttr.load() & RES_ATTR_NO_LOCK) == 0) {
        if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
            return status;
        }
    }
    const unsigned int status = mValue.SetLimits(limits);
    if (status != ERR_OK) {
        return status;
    }
    if (Notifies(mAttr.load())) {
        // The subscribers receive the caller's limits, not the node's content, and
        // RES_CAUSE_LIMITS lets them tell the two apart. The lock is handed over as in SetLocked,
        // but no journal entry follows.
        return CallSubscrInternal(RES_CAUSE_LIMITS, limits, RES_WAIT_NONE, lock.HandOver(), false, 0,
                                  kNoExcludeId, kNoExcludeId2, NOTIFY_ON);
    }
    return ERR_OK;
}

// Copies the value from the node with the same path below ".registry": the absolute path of this
// node is opened relative to that one. This node must be in a tree, and open as well for the Set
// to succeed.
unsigned int CServerResource::Sync(const USER_IDENT_T* ident) {
    CServerResourceTree* tree = mpTree.load();
    if (tree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    CResource* registry = nullptr;
    unsigned int status = tree->OpenResource(CResourcePath(".registry"), &registry, nullptr);
    if (status != ERR_OK) {
        return status;
    }
    CResourcePath path;
    status = tree->GetAbsolutePath(this, path, nullptr);
    CResource* source = nullptr;
    if (status == ERR_OK) {
        status = tree->OpenResource(registry, path, &source, nullptr);
    }
    // Needed only for finding the source, so it is closed here on success and on failure alike.
    // The source has an open count of its own.
    registry->Close();
    if (status != ERR_OK) {
        return status;
    }
    status = Set(*source, RES_WAIT_NONE, 0, ident);
    source->Close();
    return status;
}

// --- Mount points --------------------------------------------------------------------------

unsigned int CServerResource::MountedTree(CClientResourceTree** tree, const USER_IDENT_T* ident) const {
    // The read right is left to the caller, as GetMntPt does it. What is checked here is the kind
    // of node, the open count and the place in a tree.
    if (mType != RES_TYPE_MOUNT) {
        return ERR_RES_WRONG_TYPE;
    }
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    if (mpTree.load() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    (void)ident;
    LockHold lock;
    if ((mAttr.load() & RES_ATTR_NO_LOCK) == 0) {
        if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
            return status;
        }
    }
    return ReadMountReference(mValue, tree);
}

// The tree handed out still belongs to the mount point, which destroys it when another is set or
// the node is deleted, so the caller must not free it.
unsigned int CServerResource::GetMntPt(CClientResourceTree** tree, const USER_IDENT_T* ident) const {
    if (tree == nullptr) {
        return ERR_BAD_DATA;
    }
    if (!IsGetAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    return MountedTree(tree, ident);
}

// The node owns the given tree from a successful call on, and the tree it had before is destroyed.
// A null tree empties the mount point.
unsigned int CServerResource::SetMntPt(const CClientResourceTree* tree, const USER_IDENT_T* ident) {
    if (!IsSetAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    if (mType != RES_TYPE_MOUNT) {
        return ERR_RES_WRONG_TYPE;
    }
    if (mOpenCount.load() == 0) {
        return ERR_RES_NOT_OPEN;
    }
    if (mpTree.load() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    LockHold lock;
    if ((mAttr.load() & RES_ATTR_NO_LOCK) == 0) {
        if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
            return status;
        }
    }
    // The old tree is read directly, not through the read-right check of GetMntPt: a caller
    // that may set the node but not read it would otherwise leave the old tree unfreed. The
    // tree being set again is kept: destroying it would leave the node referring to freed memory.
    CClientResourceTree* current = nullptr;
    if (ReadMountReference(mValue, &current) == ERR_OK && current != nullptr && current != tree) {
        // This happens with the node's lock held, so a reader that takes the lock in MountedTree
        // cannot pick up the old reference between the destruction and the Set below.
        detail::DestroyMountedTree(current);
    }
    auto* address = reinterpret_cast<char*>(const_cast<CClientResourceTree*>(tree));
    // Written straight into the value and not through SetLocked, so neither subscribers nor the
    // journal hear of it. Null is stored with length 0, the same form that MountReference builds.
    return mValue.Set(address, tree != nullptr ? kMountReferenceLength : 0,
                      CResourceValue::COPY_TYPE_REFERENCE, 0);
}

}  // namespace VREX
