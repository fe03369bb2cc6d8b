#pragma once
// The node of an in-process resource tree (CServerResourceTree).
//
// A server node holds a typed value (or, for a mount point, a reference to the client tree of
// another server), an owner (user and group), an attribute word with the permission bits,
// its subscribers, and its place among its parent's children. Nodes of the system image and
// the special nodes derive from it and override the hooks GetImpl and SetImpl.
//
// Kinds: a value node (RES_TYPE_VALUE) holds a value and has no children; an entry
// (RES_TYPE_ENTRY) holds named children and creates numbered instances; an index
// (RES_TYPE_INDEX) is one instance of an entry; a mount point (RES_TYPE_MOUNT) leads into the
// tree of another server.
//
// Open and close. A node is made outside any tree and enters one through its future parent's
// AddChild; the parent then owns it. Every operation that hands out a node has opened it once
// for the receiver, who closes it exactly once (Close or CloseServerResource). Most
// operations refuse a node that is not open (ERR_RES_NOT_OPEN). A deleted node leaves the tree
// and stays with the caller that held it open, who closes and destroys it; the tree destroys
// the nodes still in it when it is destroyed itself.
//
// Identity and rights. Every access is checked with the identity given (null: the calling
// thread's user, get_user_id()) against the attribute word:
//
//   | test                | user 0     | the owner   | owner's group | anyone else |
//   |---------------------|------------|-------------|---------------|-------------|
//   | IsGetAllowed        | OWNER_GET  | OWNER_GET   | GROUP_GET     | OTHER_GET   |
//   | IsSetAllowed        | OWNER_SET  | OWNER_SET   | GROUP_SET     | OTHER_SET   |
//   | IsCreateAllowed     | OWNER_CREATE ...                                       |
//   | IsDeleteAllowed     | OWNER_DELETE ... (always true while the tree tears down) |
//   | IsOpenChildAllowed  | always     | OWNER_GET   | GROUP_GET     | OTHER_GET   |
//   | IsAddChildAllowed   | always     | OWNER_SET   | GROUP_SET     | OTHER_SET   |
//
// Reading a value, subscribing to it and counting children need the get right; writing a
// value or its limits, and renaming, need the set right.
//
// Locks. Entries, indexes and value nodes made with RES_ATTR_OWN_LOCK have a recursive mutex
// of their own; any other node uses the lock of its parent, so one lock guards an entry with
// its value children. The lock order is top-down: a thread may take a node's lock while it
// holds the locks of the node's ancestors, never an ancestor's lock while it holds a
// descendant's (Delete takes the parent's lock before the node's own). The tree's lock and its
// path cache's lock are innermost: a node may call into its tree while holding its own lock,
// the tree never takes a node lock while holding its own. Subscribers are notified on the
// thread that made the change, after the node lock taken for the change is released; a caller
// that holds the lock itself (Lock() ... Unlock()) keeps holding it during the notification.
//
// Results are 32-bit status codes (ErrList.h), 0 for success, unless another type is given.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "legacy/resourcetree/CResource.h"

namespace VREX {

class CClientResourceTree;
class CMutex;
class CQueue;
class CServerResourceTree;
class TakenNodeLocks;

namespace detail {
struct PassSource;
class PeerLogin;
}  // namespace detail

class CServerResource : public CResource {
public:
    // Whether a change notifies (NOTIFY_ON) or, as parent notification, climbs to the parent.
    enum NOTIFY_T : unsigned int {
        NOTIFY_ON = 0,
        NOTIFY_OFF = 1,  // any other value counts as off
    };

    // The first word of every notification message.
    enum _messtype_t : unsigned int {
        RES_NOTIFY = 1,         // a node notification (0x80000001 for the low-priority kinds)
        RES_REPLY_REQUEST = 2,  // sent after a notification when the notifier wants a reply
        RES_REPLY = 3,          // the reply
        RES_TREE_NOTIFY = 4,    // a tree notification
        RES_NOTIFY_INFO = 9,    // an information notification (the originator of a change)
        RES_NOTIFY_AGGR = 14,   // an aggregate of values
    };

    // One subscriber of the node.
    struct SubscrRecord {
        _messtype_t SubscrType;     // RES_NOTIFY, RES_NOTIFY_INFO or RES_NOTIFY_AGGR
        RES_SUBSCR_T SendType;      // how the subscriber is reached
        RES_SUBSCR_T ReplyType;     // QUEUE, EVENT or NOREPLY
        std::uint64_t SendId;       // queue id, event handle, or IPv4 address (network order)
        unsigned short SendId2;     // UDP port (host order); a second key for other kinds
        unsigned int SendParam;     // the subscription's number as the subscriber knows it
        std::uint64_t ReplyParam;   // reply queue id or reply event handle
        std::uint64_t SubscrId;     // all ones: ends after one notification pass
        std::int64_t Expiry;        // seconds of GetMonotonicTime(); UDP_5MIN only
        std::int64_t MinIntervalSec;
        unsigned int MinIntervalMs;
        std::int64_t LastNotifySec;  // GetMonotonicMilliTime() at the last notification
        unsigned int LastNotifyMs;
        // The queue kinds: the queue SendId names, attached when subscribing (null when it did
        // not exist then).
        std::shared_ptr<CQueue> queue;
        // The datagram kinds: the login a network client subscribed under (null: none). The
        // subscription ends with it: once the login has ended, the next notification pass drops
        // the record unsent.
        std::shared_ptr<const detail::PeerLogin> login;
        // Who subscribed (the identity given, else the subscribing thread's user): a change is
        // sent only while they may read the node, and the pass that finds the right gone drops
        // the record unsent.
        USER_IDENT_T subscriber;
    };

    // Bits added to an attribute argument with RES_ATTR_ADD_DEFAULTS.
    static constexpr unsigned int kContainerDefaultAttr = 0x00011113u;  // entries and indexes
    static constexpr unsigned int kValueDefaultAttr = 0x00010033u;      // every other kind
    // A subscriber id that ends the subscription after one notification pass.
    static constexpr std::uint64_t kOneShotSubscrId = ~std::uint64_t{0};
    // The excluded subscriber of a change that no subscriber caused.
    static constexpr std::uint64_t kNoExcludeId = ~std::uint64_t{0};
    static constexpr unsigned short kNoExcludeId2 = 0xFFFF;

    // Construction: the name first; the owner is the calling thread's user and group. Value
    // nodes, indexes and mount points start marked as holding their default
    // (RES_ATTR_DEFAULT); entries, indexes and nodes made with RES_ATTR_OWN_LOCK get a lock of
    // their own.
    //
    // A node of the given kind with a default value (int32 0).
    CServerResource(const CResourcePath& name, RES_TYPE_T type, unsigned int attr);
    // A value node holding a copy of value.
    CServerResource(const CResourcePath& name, const CResourceValue& value, unsigned int attr);
    // The same node, taking the text of value instead of copying it (CResourceValue::TakeText).
    CServerResource(const CResourcePath& name, CResourceValue&& value, unsigned int attr);
    // A value node holding an empty value of the type.
    CServerResource(const CResourcePath& name, CResourceValue::VALUE_TYPE_T type, unsigned int attr);
    // A mount point for the client tree, which the node then owns (null: none yet).
    CServerResource(const CResourcePath& name, unsigned int attr, const CClientResourceTree* tree);
    // A value node that locks the given (initialised, recursive) mutex, shared with its other
    // owners.
    CServerResource(const CResourcePath& name, const CResourceValue& value, unsigned int attr,
                    std::shared_ptr<CMutex> lock);
    // Destroys the children and, for a mount point, the client tree. A node must be taken out
    // of its tree (Delete) before it is destroyed; the tree destroys its root itself.
    ~CServerResource() override;

    // --- Values (CResource) --------------------------------------------------------------
    unsigned int Set(const CResourceValue& value, RES_WAIT_T wait, unsigned int timeout,
                     const USER_IDENT_T* ident) override;
    // Copies the source's value (read with the same identity); a source owned by the group
    // "factory" marks this node as holding its default again.
    unsigned int Set(const CResource& source, RES_WAIT_T wait, unsigned int timeout,
                     const USER_IDENT_T* ident) override;
    // As Set(value, ...); subscribers are notified only with notify NOTIFY_ON, with the given
    // excluded subscriber (the one that caused the change) and parent notification.
    unsigned int Set(const CResourceValue& value, NOTIFY_T notify, NOTIFY_T parentNotify,
                     RES_WAIT_T wait, unsigned int timeout, std::uint64_t excludeId,
                     unsigned short excludeId2, const USER_IDENT_T* ident);
    // Writes as Set(value, wait, timeout, ident) does, without the rights check: for the code
    // that made a node read-only to the tree's users and publishes its own state in it, so that
    // nobody else may write the node meanwhile and its attribute word stays as it is.
    unsigned int SetAsOwner(const CResourceValue& value, RES_WAIT_T wait, unsigned int timeout);
    unsigned int Get(CResourceValue& value, const USER_IDENT_T* ident) const override;
    // Replaces the limits of a value node's value; subscribers hear of it with
    // RES_CAUSE_LIMITS.
    unsigned int SetValueMeta(const CResourceValue& limits, const USER_IDENT_T* ident);
    // Copies into the node the value of the node at the same absolute path below the tree's
    // ".registry" node.
    unsigned int Sync(const USER_IDENT_T* ident);

    // --- Instances, deletion, renaming (CResource) ---------------------------------------
    // Creates the next numbered instance below an entry (FindIndex) and hands it out opened.
    unsigned int Create(CResource** node, RES_WAIT_T wait, unsigned int timeout,
                        const USER_IDENT_T* ident) override;
    // Creates an instance with the given name below an entry and hands it out opened.
    unsigned int Create(const CResourcePath& name, CResource** node, RES_WAIT_T wait,
                        unsigned int timeout, const USER_IDENT_T* ident) override;
    // Deletes the node with its subtree and takes it out of the tree. The caller must hold the
    // only open of the node and no node below may be open (ERR_RES_NOT_CLOSED otherwise, with
    // nothing deleted, unless the tree tears down); the node object stays with the caller, who
    // closes and destroys it.
    unsigned int Delete(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident) override;
    // Delete with the tear-down of the subtree: the tear-down hooks (PrepareTearDown) run once
    // the deletion's checks have passed, just before the subtree is removed, so a refused
    // deletion leaves the subtree as it was. The opens that the hooks give back
    // (TearDownReleases) do not refuse it; every other open below does.
    unsigned int DeleteAll(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident) override;
    // Takes the node with its subtree out of the tree as Delete does, except that nodes still
    // open in the subtree (a request in progress, a reader, a list that keeps nodes) do not
    // refuse it: the subtree leaves the tree whole, its nodes forget the tree and leave the path
    // cache, and they stay valid, out of any tree, for those who hold them. The tree destroys
    // the subtree once none of its nodes is open (CServerResourceTree::DestroyDetached, and at
    // the latest when the tree itself goes). The caller holds the node open, closes it
    // afterwards and never destroys it. Rights, the parent's pre- and post-delete steps, the
    // locks and the reports are those of Delete; ERR_RES_NOT_IN_TREE for a node that has no
    // parent or has already left its tree.
    unsigned int Detach(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident);
    // Renames the node (RES_ATTR_RENAME and the set right needed) and moves it to the place
    // of its new name among its siblings; the paths below it follow.
    unsigned int SetName(const CResourcePath& name, RES_WAIT_T wait, unsigned int timeout,
                         const USER_IDENT_T* ident) override;

    // --- Capabilities and rights (CResource) ---------------------------------------------
    bool IsSetSupported() const override;
    bool IsSetAllowed(const USER_IDENT_T* ident) const override;
    bool IsAddChildAllowed(const USER_IDENT_T* ident) const override;
    bool IsGetSupported() const override;
    bool IsGetAllowed(const USER_IDENT_T* ident) const final;
    bool IsOpenChildAllowed(const USER_IDENT_T* ident) const final;
    bool IsCreateSupported() const override;
    bool IsCreateAllowed(const USER_IDENT_T* ident) const override;
    // False outside a tree, true while the tree tears down, else RES_ATTR_OWNER_DELETE.
    bool IsDeleteSupported() const override;
    bool IsDeleteAllowed(const USER_IDENT_T* ident) const override;
    bool IsSubscrSupported() const override;
    bool IsNotifyParent() const override;
    bool IsPersistent() const override;
    bool IsSync() const override;
    bool IsRename() const override;
    bool IsDefaultHinted() const override;
    bool IsResourceOpenCount(unsigned int count) const override;

    // --- Attributes and kind (CResource) -------------------------------------------------
    unsigned int GetAttr() const override;
    // Only user 0 and the owner may change the word (ERR_PERMISSION otherwise).
    unsigned int SetAttr(unsigned int attr, RES_RECURSIVE_T recursive, RES_OPERATOR_T op,
                         const USER_IDENT_T* ident) override;
    RES_TYPE_T Type() const override;
    CResourceValue::VALUE_TYPE_T ValueType() const override;
    unsigned int ValueType(CResourceValue::VALUE_TYPE_T& type) const override;
    unsigned short OwnerUID() const override;
    unsigned short OwnerGID() const override;
    void SetOwnerUID(unsigned short uid);
    void SetOwnerGID(unsigned short gid);

    // --- Open count (CResource) ----------------------------------------------------------
    unsigned int Open() final;
    // ERR_ALREADY_CLOSED (count left at 0) when the node is not open.
    unsigned int Close() final;
    unsigned int GetOpenCount() const override;

    // --- Children (CResource) ------------------------------------------------------------
    // Adds a node made outside any tree below this entry or index; the node then belongs to
    // this node. On failure the caller keeps the child.
    unsigned int AddChild(CServerResource* child, const USER_IDENT_T* ident);
    // Adds count children in their order as AddChild adds each, under one hold of this node's
    // lock. Stops at the first child that cannot be added and answers its status; added tells
    // how many were added (the caller keeps the others).
    unsigned int AddChildren(CServerResource* const* children, std::size_t count, std::size_t& added,
                             const USER_IDENT_T* ident);
    unsigned int OpenChild(const CResourcePath& name, CResource** child,
                           const USER_IDENT_T* ident) override;
    unsigned int OpenChild(CHILD_INDEX_T position, CResource** child,
                           const USER_IDENT_T* ident) override;
    unsigned int OpenChild(unsigned int index, CResource** child, const USER_IDENT_T* ident) override;
    unsigned int Iterate(CResource** sibling, const USER_IDENT_T* ident) const override;
    unsigned int OpenParent(CResource** parent, const USER_IDENT_T* ident) const override;
    // Opens the parent as OpenParent does, but without the parent's lock and without a rights
    // check: for the bookkeeping of nodes that look for an ancestor of their own (the image root
    // of a system image node) from code that may run while its thread holds other locks, so that
    // the walk up never waits for the lock of a node above. The caller holds this node open: a
    // node with an open node below it is not deleted (except while the tree tears down), so the
    // parent stays valid. ERR_RES_NOT_OPEN for a node that is not open, ERR_RES_NOT_IN_TREE
    // without a tree or a parent.
    unsigned int OpenParentUnlocked(CServerResource** parent) const;
    unsigned int GetName(CResourcePath& name) const override;
    // The node's absolute path while it is in a tree, its name otherwise.
    unsigned int GetPath(CResourcePath& path) const;
    // Appends the node's path (as GetPath gives it) to out, without a text object of its own.
    void AppendPath(std::string& out) const;
    // The number of children (for a mount point, of the mounted tree's root); 0 for an
    // identity that may not open the node's children.
    unsigned int GetChildCount() const override;

    // --- Subscriptions (CResource) -------------------------------------------------------
    // Subscribing needs RES_ATTR_SUBSCR and the right to read the node, and a subscription lasts
    // only while its subscriber keeps that right. A datagram subscription made within a
    // detail::SubscriberLoginScope (a network client's, under its login) keeps that login and
    // ends with it; only a login of the same account renews or cancels it (a subscription made
    // without a login is anyone's at its address). A UDP_5MIN subscription lasts 300 s after
    // the request that made or last renewed it. A subscription that has ended so counts for
    // nothing: the same one made again replaces it, and the next notification pass drops it.
    unsigned int AddSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                           unsigned int sendParam, unsigned long subscrId, RES_SUBSCR_T replyType,
                           unsigned int replyParam, unsigned int minIntervalMs,
                           const USER_IDENT_T* ident) override;
    unsigned int AddInfoSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                               unsigned int sendParam, unsigned long subscrId,
                               const USER_IDENT_T* ident) override;
    unsigned int RemoveSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                              unsigned int sendParam, const USER_IDENT_T* ident) override;
    unsigned int GetNumSubscr() const override;
    unsigned int GetNumSubscrReply() const override;
    unsigned int DumpSubscr() const override;

    CResourceTree* GetTree() const override;
    CServerResourceTree* GetServerTree() const;

    // Take and release the node's lock (the nearest lock up the parent chain).
    unsigned int Lock() override;
    unsigned int Unlock() override;

    // --- Mount points --------------------------------------------------------------------
    // The mounted client tree, still owned by the node.
    unsigned int GetMntPt(CClientResourceTree** tree, const USER_IDENT_T* ident) const;
    // Replaces the mounted client tree (the old one is destroyed); the node owns the new one.
    unsigned int SetMntPt(const CClientResourceTree* tree, const USER_IDENT_T* ident);

    // --- Notifications -------------------------------------------------------------------
    // Notifies the subscribers with the node's current value.
    virtual unsigned int CallSubscr(RES_TRIGGER_CAUSE_T cause, RES_WAIT_T wait, unsigned int timeout,
                                    std::uint64_t excludeId, unsigned short excludeId2,
                                    NOTIFY_T parentNotify, bool force);
    // Notifies the subscribers with the given value. force notifies subscribers whose
    // minimum interval has not passed yet.
    virtual unsigned int CallSubscr(RES_TRIGGER_CAUSE_T cause, const CResourceValue& value,
                                    RES_WAIT_T wait, unsigned int timeout, std::uint64_t excludeId,
                                    unsigned short excludeId2, NOTIFY_T parentNotify, bool force);
    // True when a subscriber of that kind has the send id (and, for the UDP kinds 9, 11, 265,
    // 266 and 267, the port).
    bool SubscrExists(RES_SUBSCR_T kind, unsigned int sendId, unsigned short sendId2) const;
    // Answers a reply request (message kind RES_REPLY_REQUEST) of a notification: sets the
    // reply event (answering FSetEvent's 1), or sends the reply message to the reply queue.
    // Events of other processes cannot be reached: ERR_UNSUPPORTED.
    static unsigned int SendReply(SubscrMsg& request);
    // While inhibited, notifications send no reply requests and wait for no replies.
    static void InhibitSynchronousSubscriptions(bool inhibit);
    static bool IsSynchronousSubscriptionsInhibited();
    // Whether the thread with that id still runs; every thread counts as running.
    static bool ThreadExist(std::uint64_t threadId);

    // --- Hooks for derived nodes ---------------------------------------------------------
    // Copies the stored value (content, hint, limits) into value. Runs under the node lock.
    virtual unsigned int GetImpl(CResourceValue& value) const;
    // Stores value's content, checked against the node's limits. Runs under the node lock; an
    // override may change value or clear changed to keep subscribers and journal silent.
    virtual unsigned int SetImpl(CResourceValue& value, bool& changed);
    // Called on an entry after an instance was added; a failure undoes the creation.
    virtual unsigned int CreateImpl(CServerResource* instance);
    // Removes the node's subtree and unlinks the node from its parent.
    virtual unsigned int DeleteImpl();
    // Gives back what the node's own code holds in the tree (opens of other nodes, cached
    // lists), before its subtree is deleted.
    virtual unsigned int PrepareTearDownImpl();
    // Called on the parent, under its lock, before and after an index child of that name is
    // deleted. The pre-delete step runs before the deletion's checks and must be undoable: the
    // post-delete step follows it whether the deletion went through or was refused, and in the
    // second case Find(name) still finds the child, so that the step undoes what the first did.
    virtual unsigned int IndexChildPreDelete(const CResourcePath& name);
    virtual unsigned int IndexChildPostDelete(const CResourcePath& name);
    // Adds to held, once for each open, the nodes that PrepareTearDownImpl closes. Runs under
    // the locks PrepareTearDownImpl runs under.
    virtual void TearDownReleases(std::vector<const CServerResource*>& held) const;
    // Called after a notification pass has dropped the node's last subscribers (ended by their
    // login, their lease or their right to read), on the thread of the change, once the pass
    // has released the node lock it took. Does nothing here.
    virtual void SubscriptionsEnded();

    // --- Structure -----------------------------------------------------------------------
    // The number of the next instance: one below the smallest when that is not below the
    // base (0, or 1 with RES_ATTR_INDEX_FROM_ONE), else the highest free number of the lowest
    // gap, else one above the highest.
    int FindIndex() const;
    // Makes a subtree deletable (owner delete right on every node) and runs the tear-down
    // hooks. DeleteAll runs it once its checks have passed; on its own it tears down a subtree
    // that stays in the tree.
    unsigned int PrepareTearDown(const USER_IDENT_T* ident);
    // Rewrites the stored paths below a renamed node and reports persistent nodes to the
    // journal when notify is true.
    unsigned int SetPath(const CResourcePath& path, bool prefix, bool recurse, bool skipSelf,
                         bool notify, const USER_IDENT_T* ident);
    // The child with that name, not opened; null when none or outside a tree. The caller
    // holds the node lock.
    CServerResource* Find(const CResourcePath& name) const;

protected:
    // Links child in at the place of its name and sets its path; the caller holds the lock.
    unsigned int Insert(CServerResource* child);
    // Unlinks child (the tree forgets it); the caller holds the lock.
    unsigned int Remove(CServerResource* child);
    // The stored value; the caller holds the node lock.
    CResourceValue& StoredValue() { return mValue; }
    const CResourceValue& StoredValue() const { return mValue; }

private:
    class LockHold;
    struct PassCopy;
    // The opens of the nodes of a subtree that its tear-down hooks give back, by node.
    using HeldOpens = std::unordered_map<const CServerResource*, int>;

    void Init(RES_TYPE_T type, unsigned int attr, const CResourcePath& name, unsigned short uid,
              unsigned short gid);
    unsigned int InternalLock() const;
    unsigned int InternalUnlock() const;
    std::shared_ptr<CMutex> LockOwner() const;
    // The mutex that guards this node now, for comparing only (no share of it is taken).
    const CMutex* LockOwnerAddress() const;
    bool Allowed(const USER_IDENT_T* ident, unsigned int ownerBit, bool rootAlways) const;
    bool TearingDown() const;
    bool Notifies(unsigned int attr) const;
    bool PersistentUpToRoot() const;
    void ReportToTree(unsigned int event, RES_TRIGGER_CAUSE_T cause, const CResourceValue* value);
    // Adds a subscriber for the calling thread's user.
    unsigned int AddSubscrInternal(_messtype_t type, RES_SUBSCR_T sendType, std::uint64_t sendId,
                                   unsigned short sendId2, unsigned int sendParam,
                                   std::uint64_t subscrId, RES_SUBSCR_T replyType,
                                   unsigned int replyParam, unsigned int minIntervalMs);
    // Adds (or renews) a subscriber for the identity given (null: the calling thread's user).
    unsigned int AddSubscriber(_messtype_t type, RES_SUBSCR_T sendType, std::uint64_t sendId,
                               unsigned short sendId2, unsigned int sendParam, std::uint64_t subscrId,
                               RES_SUBSCR_T replyType, unsigned int replyParam, unsigned int minIntervalMs,
                               const USER_IDENT_T* ident);
    // Whether a record still counts: its login (if any) lasts, its lease (UDP_5MIN) is not over
    // at leaseNow (seconds of detail::LeaseNow()), and its subscriber may read the node. The
    // caller holds the node lock.
    bool SubscriptionCounts(const SubscrRecord& record, std::int64_t leaseNow) const;
    // Builds the node and information messages of a change and runs the notification pass with
    // them. locked: the caller holds the node lock and has handed its release to the pass
    // (LockHold::HandOver). source: the parent and tree a deleted node has left (null: the
    // node's own); the pass gets them with value in full.
    unsigned int CallSubscrInternal(RES_TRIGGER_CAUSE_T cause, const CResourceValue& value,
                                    RES_WAIT_T wait, bool locked, bool force, unsigned int timeout,
                                    std::uint64_t excludeId, unsigned short excludeId2,
                                    NOTIFY_T parentNotify, const detail::PassSource* source = nullptr);
    // The notification pass over the node notification (message) and the information message
    // (infoMessage), each a 512-byte SubscrMsg. locked: as for CallSubscrInternal; the pass
    // releases the lock once it has chosen its subscribers. A null message releases a held lock
    // and answers ERR_BAD_DATA. source: the value in full (for datagrams), the parent to climb
    // to and the tree of a deleted node.
    unsigned int ExecuteSubscr(unsigned int* message, unsigned int* infoMessage, RES_WAIT_T wait,
                               unsigned int timeout, std::uint64_t excludeId, unsigned short excludeId2,
                               NOTIFY_T parentNotify, bool locked, bool force,
                               const detail::PassSource& source);
    // A write whose rights the caller has checked (or, for SetAsOwner, need none).
    unsigned int SetLocked(const CResourceValue& value, bool notify, NOTIFY_T parentNotify,
                           RES_WAIT_T wait, unsigned int timeout, std::uint64_t excludeId,
                           unsigned short excludeId2, const USER_IDENT_T* ident);
    unsigned int CheckNewChild(const CServerResource* child) const;
    // Takes the lock of the node's parent, which guards the node's place (its parent, its tree,
    // its siblings), and answers the parent, read again under that lock until it holds; null
    // (nothing locked) for a node without a parent: the root, or a node outside any tree.
    unsigned int LockParent(LockHold& lock, CServerResource*& parent) const;
    // Whether the node is its tree's root; the caller holds what guards the node's place.
    bool IsTreeRoot(const CServerResourceTree* tree) const;
    // Copies the stored value (type, limits, hint, content) into value; the caller holds the
    // node lock.
    unsigned int ReadStored(CResourceValue& value) const;
    // Takes child out of the sequence and the name index of its children while it stays this
    // node's child in the tree (a rename puts it back at its new place); the caller holds the lock.
    void Unlink(CServerResource* child);
    unsigned int OpenFoundChild(CServerResource* found, CResource** child);
    CServerResource* FindNamed(std::string_view name) const;
    // Opens a child by name; the tree's path walk opens every step through it. A node that
    // shows the children of another node (a shadow) overrides it as well as OpenChild, so that
    // paths through it lead to those children.
    virtual unsigned int OpenChildNamed(std::string_view name, CResource** child, const USER_IDENT_T* ident);
    unsigned int OpenMountedChild(const CResourcePath* name, unsigned int index, bool byIndex,
                                  CResource** child, const USER_IDENT_T* ident);
    unsigned int MountedTree(CClientResourceTree** tree, const USER_IDENT_T* ident) const;
    unsigned int LinkInstance(CServerResource* instance, const USER_IDENT_T* ident);
    // ERR_RES_NOT_CLOSED (logged with the node) when a node below is open beyond the opens that
    // held gives for it; each node leaves the path cache before its count is read. The caller
    // holds this node's lock.
    unsigned int CheckClosedBelow(CServerResourceTree* tree, const HeldOpens& held);
    // Adds the TearDownReleases of the node and its subtree to held, under the locks that
    // PrepareTearDown takes; the status of a lock that cannot be taken.
    unsigned int GatherTearDownReleases(HeldOpens& held);
    // What a deletion does with the subtree: deletes it (Delete), tears it down first
    // (DeleteAll), or takes it out of the tree whole, whatever is held open in it (Detach).
    enum class Removal { remove, tearDown, detach };
    unsigned int DeleteSubtree(RES_WAIT_T wait, unsigned int timeout, const USER_IDENT_T* ident, Removal removal);
    // Takes the nodes below this one out of the tree for Detach: each leaves the path cache and
    // forgets the tree, under the lock that guards it, top-down. The caller holds this node's
    // lock.
    void ForgetTreeBelow(CServerResourceTree* tree);
    // Whether a node of this detached subtree is open, read under the subtree's locks, which
    // every way of opening one of its nodes takes (a detached node opens no parent without
    // them).
    bool OpenInSubtree();
    // Destroys this detached subtree, children before their parents.
    void DestroySubtree();
    void DiscardInstance(CServerResource* instance);
    void RewritePaths(const CResourcePath* path, bool prefix, bool recurse, bool skipSelf, bool collect,
                      std::vector<CServerResource*>& reports);
    static void ReportOpened(const std::vector<CServerResource*>& nodes, const USER_IDENT_T* ident);

    std::atomic<CServerResourceTree*> mpTree{nullptr};
    CResourceValue mValue;                       // guarded by the node lock
    CResourcePath mPath;                         // guarded by the node lock
    CResourcePath mName;                         // guarded by the node lock and the parent's
    RES_TYPE_T mType = RES_TYPE_VALUE;
    std::list<SubscrRecord> mSubscribers;        // newest first; guarded by the node lock
    std::atomic<unsigned int> mAttr{0};
    std::atomic<CServerResource*> mParent{nullptr};  // changed under the parent's lock
    CServerResource* mFirstChild = nullptr;      // the children: guarded by the node lock
    CServerResource* mLastChild = nullptr;
    CServerResource* mNextSibling = nullptr;     // guarded by the parent's lock
    CServerResource* mPrevSibling = nullptr;
    std::shared_ptr<CMutex> mLock;               // empty: the parent's lock is used
    std::atomic<int> mOpenCount{0};
    std::atomic<unsigned short> mOwnerUid{0};
    std::atomic<unsigned short> mOwnerGid{0};
    CResourceValue::VALUE_TYPE_T mValueType = CResourceValue::VALUE_TYPE_INT32;
    // The children by name, for entries and indexes: guarded by the node lock.
    std::unique_ptr<std::unordered_map<std::string, CServerResource*>> mChildIndex;
    // Whether the children stand in byte order of their names: guarded by the node lock.
    bool mChildrenInByteOrder = true;

    static std::atomic<bool> mbInhibitSyncSubscr;

    friend class CServerResourceTree;
    friend class TakenNodeLocks;
    friend struct CServerResourceTestAccess;
};

// Closes the node and clears the pointer; nothing for a null pointer.
void CloseServerResource(CServerResource** node);

// The name of an event within the text of a descriptor link: the 8 characters from position
// 15 (fewer when the text is shorter).
CText Mevent_Extract_EventId(CText text);

}  // namespace VREX
