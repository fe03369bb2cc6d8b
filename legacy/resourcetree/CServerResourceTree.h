#pragma once
// The in-process resource tree.
//
// The tree owns a root entry (path ".") and, through it, every server node below; it opens
// nodes by path, continues a path that crosses a mount point in the client tree mounted
// there, keeps an optional path cache, and carries the tree-wide subscriptions through which
// tasks and remote clients hear of changes anywhere in the tree.
//
// Typical use:
//
//     CServerResourceTree tree(nullptr);
//     CResource* root = tree.OpenRoot();
//     auto* camera = new CServerResource("camera", CResource::RES_TYPE_ENTRY,
//                                        CResource::RES_ATTR_ADD_DEFAULTS);
//     static_cast<CServerResource*>(root)->AddChild(camera, nullptr);   // the tree owns it now
//     root->Close();
//     CResource* node = nullptr;
//     if (tree.OpenResource(".camera", &node, nullptr) == ERR_OK) {
//         ...
//         node->Close();                               // every open is closed exactly once
//     }
//
// Rules for callers:
// - Every node handed out has been opened for the caller, who closes it once. All nodes must be
//   closed before the tree is destroyed; the destructor deletes every node (tear-down mode).
// - Paths are dot-separated names from the root: ".a.b"; "." is the root.
// - Identity: a null USER_IDENT_T stands for the calling thread; each step of a walk checks the
//   identity's right to open children, and a hit in the path cache is accepted only when the
//   identity could have walked there and may read the node.
// - Locks: the tree's lock guards the subscription records, the aggregates and the switching
//   of the cache; it is the innermost lock (a node may hold its own lock while it calls the
//   tree; the tree never takes a node lock while holding its own). Deliveries to tree
//   subscribers, which may block, run after the tree's lock is released. The path cache has a
//   lock of its own. The cache is switched on or off while no other thread uses the tree.
//
// Results are 32-bit status codes (ErrList.h), 0 for success, unless another type is given.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

class CMutex;
class CResHashTable;
class CResourceSubscrTimeoutTask;

class CServerResourceTree : public CResourceTree {
public:
    enum OPERATING_MODE : unsigned int {
        OPERATING_MODE_NORMAL = 0,
        OPERATING_MODE_TEARDOWN = 1,  // every node may be deleted; deletions notify nobody
    };

    // Events of the tree subscriptions (the first argument of CallSubscr).
    static constexpr unsigned int EVENT_PERSISTENT = 0x01;     // a persistent node set, created, deleted
    static constexpr unsigned int EVENT_MOUNT_ADDED = 0x02;    // a mount point node added
    static constexpr unsigned int EVENT_MOUNT_CHANGED = 0x04;  // a mount point attached or detached
    static constexpr unsigned int EVENT_LOADED = 0x08;         // the tree has been loaded
    static constexpr unsigned int EVENT_RESTORE_POINT = 0x20;  // a set by the restore-point client
    // Not an event: in a record's mask it asks for blocking delivery to a full queue.
    static constexpr unsigned int DELIVERY_BLOCKING = 0x40;

    // Entries of an aggregate message.
    static constexpr unsigned int kAggregateEntries = 31;

    // One receiver of aggregated node notifications.
    struct AGGREGATE_T {
        CResource::RES_SUBSCR_T kind;
        std::uint64_t sendid;           // queue id of the receiver
        unsigned short sendid2;
        std::uint64_t parameter;        // the receiving thread
        std::int64_t intervalSec;
        unsigned int intervalMs;
        std::int64_t lastSendSec;       // GetMonotonicMilliTime() at the last send; 0 before
        unsigned int lastSendMs;
        unsigned int msgidx;            // entries held, 0 to 31
        CResource::SubscrMsg message;   // kind 14, then 16-byte entries from byte 16
    };

    // The root's attribute word.
    static constexpr unsigned int kRootAttr = 0x1113;

    // A tree with an empty root; task (may be null) is told when aggregates are due.
    explicit CServerResourceTree(CResourceSubscrTimeoutTask* task = nullptr);
    // Tears the tree down: subscriptions and aggregates are dropped unsent and every node is
    // deleted.
    ~CServerResourceTree() override;

    void SetOperatingMode(OPERATING_MODE mode);
    OPERATING_MODE GetOperatingMode() const;

    // --- CResourceTree -------------------------------------------------------------------
    // Not offered by the server tree: ERR_UNSUPPORTED.
    unsigned int Authenticate(const char* user, const char* password) override;
    CResource* OpenRoot() override;
    // Opens the node at an absolute path ("." is the root).
    unsigned int OpenResource(const CResourcePath& path, CResource** node, const USER_IDENT_T* ident) override;
    // Opens the node at a path relative to node (the empty path: node itself, opened again).
    unsigned int OpenResource(CResource* node, const CResourcePath& path, CResource** out,
                              const USER_IDENT_T* ident) override;
    unsigned int OpenResource(CResource* node, CHILD_INDEX_T position, CResource** out,
                              const USER_IDENT_T* ident) override;
    unsigned int OpenResource(CResource* node, unsigned int index, CResource** out,
                              const USER_IDENT_T* ident) override;
    unsigned int OpenResources(const CResourceValueSet& paths, CResourceSet** nodes,
                               const USER_IDENT_T* ident) override;
    unsigned int GetResources(const CResourceSet& nodes, CResourceValueSet& values, CResourceValueSet& results,
                              const USER_IDENT_T* ident) override;
    unsigned int AddResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType, unsigned long sendId,
                                    unsigned short sendId2, const CResourceValueSet& params,
                                    unsigned long subscrId, CResourceValueSet& results, RES_SUBSCR_T replyType,
                                    unsigned int replyParam, const USER_IDENT_T* ident) override;
    unsigned int RemoveResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType, unsigned long sendId,
                                       unsigned short sendId2, const CResourceValueSet& params,
                                       CResourceValueSet& results, const USER_IDENT_T* ident) override;
    unsigned int GetAbsolutePath(const CResource* node, CResourcePath& path, const USER_IDENT_T* ident) override;
    // The names of node below base's depth: ".a.b.c" relative to ".a" is ".b.c"; a node
    // relative to itself is ".".
    unsigned int GetRelativePath(const CResource* node, const CResource* base, CResourcePath& path,
                                 const USER_IDENT_T* ident) override;
    // The number of ancestors (the root: 0).
    unsigned int GetLevelsDown(CResource* node) override;
    // Writing to and reading from ".rsc" text belong to the text format; until then:
    // ERR_UNSUPPORTED.
    unsigned int Dump(CResource* node, const char* fileName, CResourceSet* nodes, PATH_TYPE_T pathType,
                      const char* hashId, const char* id, PERSISTENCE_T persistence, DEFAULT_T defaults,
                      const USER_IDENT_T* ident, GID_FILTER_T gidFilter, unsigned int gidMask) override;
    unsigned int Reload(CResource* node, const char* fileName, unsigned int flags, HASH_TYPE_T hashType,
                        const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    unsigned int Reload(CResource* node, const wchar_t* fileName, unsigned int flags, HASH_TYPE_T hashType,
                        const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    unsigned int Reload(CResource* node, const char* fileName, HASH_TYPE_T hashType, const char* prefix,
                        INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    unsigned int Reload(CResource* node, const wchar_t* fileName, HASH_TYPE_T hashType, const char* prefix,
                        INFO_TYPE_T info, const USER_IDENT_T* ident) override;

    // --- Tree subscriptions --------------------------------------------------------------
    // Subscribes a receiver to the events of mask (plus DELIVERY_BLOCKING): a queue (QUEUE,
    // QUEUE_FOREVER), an event (EVENT, EVENT_FOREVER) or a UDP address and port (UDP,
    // UDP_FOREVER, UDP_5MIN). A second subscription of the same receiver and kind adds its
    // bits to the first. Needs the right to read the root. Returns 0.
    unsigned int AddSubscr(unsigned int mask, RES_SUBSCR_T kind, unsigned long sendId, unsigned short sendId2,
                           unsigned long thread, unsigned int restoreAddress, const USER_IDENT_T* ident) override;
    // Takes the bits of mask from the receiver's record, which goes when none is left.
    // ERR_RES_SUBSCRIBER_NOT_FOUND when no record matches.
    unsigned int RemoveSubscr(unsigned int mask, RES_SUBSCR_T kind, unsigned long sendId, unsigned short sendId2,
                              const USER_IDENT_T* ident) override;
    // Delivers one event about node (may be null) to the subscribers whose mask has it. For
    // a deletion the value is the deleted node's path.
    void CallSubscr(unsigned int event, CResource::RES_TRIGGER_CAUSE_T cause, const CResource* node,
                    const CResourceValue* value);
    // True when a subscriber of the restore point (event 0x20) names the identity's address.
    bool IsRestorePointIdent(const USER_IDENT_T* ident);

    // --- Aggregates ----------------------------------------------------------------------
    // Adds the value of a node notification to the receiver's aggregate; the 31st entry sends
    // it at once.
    unsigned int AddValueToAggregate(RES_SUBSCR_T kind, const CResource::SubscrMsg* message, unsigned int subscrId,
                                     unsigned long sendId, unsigned short sendId2, unsigned long thread,
                                     long intervalSec, unsigned int intervalMs);
    // Sends an aggregate to its queue (the caller holds the tree's lock).
    unsigned int SendAggregate(AGGREGATE_T* aggregate);
    // Sends the receiver's aggregate when it holds entries. Returns 0.
    unsigned int SendAggregate(unsigned long sendId, unsigned short sendId2);
    // Sends the aggregates that are due (all that hold entries with force); the status of the
    // last send, else 0.
    unsigned int SendAggregates(bool force);
    // Milliseconds until the next aggregate is due; 0xFFFFFFFF when none holds entries.
    unsigned int GetAggregatesTimeout();
    unsigned int DumpAggregates() override;

    // --- The path cache ------------------------------------------------------------------
    // Switches the cache on (a table of 2^16 buckets) or off.
    unsigned int SetCache(bool on);
    bool CacheActive() const;
    void FlushCache();
    void Cache(CResource* node);
    void Invalidate(CResource* node);
    void Info();

    // Lock and unlock the tree's lock.
    unsigned int Lock() const;
    unsigned int Unlock() const;

private:
    struct SubscrRecord {
        unsigned int mask;
        RES_SUBSCR_T kind;
        std::uint64_t sendId;
        unsigned short sendId2;
        std::uint64_t thread;
        std::int64_t expiry;
        unsigned int restoreAddress;
    };
    class TreeLock;

    unsigned int Walk(CResource* start, const CResourcePath& path, CResource** out, const USER_IDENT_T* ident);
    CResource* OpenCached(const CResourcePath& path, const CResource* start, const USER_IDENT_T* ident);
    bool OwnsNode(const CResource* node) const;

    std::list<SubscrRecord> mSubscriptions;  // newest first; guarded by mLock
    std::list<AGGREGATE_T> mAggregates;      // newest first; guarded by mLock
    CServerResource* mRoot = nullptr;
    std::atomic<CResHashTable*> mCache{nullptr};
    std::atomic<bool> mCacheActive{false};
    std::atomic<OPERATING_MODE> mOperatingMode{OPERATING_MODE_NORMAL};
    std::unique_ptr<CMutex> mLock;
    CResourceSubscrTimeoutTask* mTimeoutTask = nullptr;

    friend class CServerResource;
};

}  // namespace VREX
