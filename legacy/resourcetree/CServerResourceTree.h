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
//   lock of its own, and switching it waits until no other thread is using its table.
//
// Results are 32-bit status codes (ErrList.h), 0 for success, unless another type is given.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

// A ".rsc" file that cannot be opened or created.
inline constexpr unsigned int ERR_RES_CANT_OPEN_FILE = 0xAB000010u;

class CHashFunc;
class CMutex;
namespace detail {
class LineSource;
}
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
    // --- ".rsc" text (CServerResourceTreeDump.cpp, CServerResourceTreeReload.cpp) ---------
    // Writes the subtree of node to a file, with this tree's root as base. The dump's head
    // (generation time, id), its lines and its hash line (CRC-32 unless hashId names another
    // hash, none for "NONE"); see DumpImpl for the selection. 0, ERR_BAD_PARAMETER for a null
    // node, ERR_RES_CANT_OPEN_FILE when the file cannot be created,
    // ERR_CANT_WRITE_FILE when it cannot be written whole.
    unsigned int Dump(CResource* node, const char* fileName, CResourceSet* nodes, PATH_TYPE_T pathType,
                      const char* hashId, const char* id, PERSISTENCE_T persistence, DEFAULT_T defaults,
                      const USER_IDENT_T* ident, GID_FILTER_T gidFilter, unsigned int gidMask) override;
    // The same with the base of the written paths given.
    unsigned int Dump(CResource* base, CResource* node, const char* fileName, CResourceSet* nodes,
                      PATH_TYPE_T pathType, const char* hashId, const char* id, PERSISTENCE_T persistence,
                      DEFAULT_T defaults, const USER_IDENT_T* ident, GID_FILTER_T gidFilter,
                      unsigned int gidMask) override;
    // The same into memory: the text is appended to out (a final zero byte of out is replaced),
    // and out ends with one zero byte. The hash line covers everything out held before it,
    // its final zero byte included.
    unsigned int DumpMemory(CResource* node, std::vector<char>& out, CResourceSet* nodes, PATH_TYPE_T pathType,
                            const char* hashId, const char* id, PERSISTENCE_T persistence, DEFAULT_T defaults,
                            const USER_IDENT_T* ident, GID_FILTER_T gidFilter, unsigned int gidMask);
    unsigned int DumpMemory(CResource* base, CResource* node, std::vector<char>& out, CResourceSet* nodes,
                            PATH_TYPE_T pathType, const char* hashId, const char* id, PERSISTENCE_T persistence,
                            DEFAULT_T defaults, const USER_IDENT_T* ident, GID_FILTER_T gidFilter,
                            unsigned int gidMask);

    // Receives each piece of text a dump writes.
    using Writer = std::function<void(const char* text, std::size_t length)>;
    // Ends a dump with its hash line: called with the hash and the id text of the line.
    using Hasher = std::function<void(CHashFunc& hash, const char* idText)>;

    // The body of every dump. The paths are relative to base (pathType PATH_TYPE_BASE) or to
    // node (PATH_TYPE_NODE). With a set, the set's value nodes are written with the lines that
    // lead to them from the base; without, the subtree of node in depth-first order. Nodes are
    // left out when persistence is not PERSISTENCE_ALL and they are not really persistent,
    // when defaults is not DEFAULT_WRITE and they hold their default, or when their owner group
    // fails the group filter. A node below another server's mount point is dumped by that
    // server's tree; a mount point met in the walk writes a "chainload" line and dumps the
    // mounted tree into a file of its own beside fileName.
    unsigned int DumpImpl(CResource* base, CResource* node, const Writer& writer, const Hasher& hasher,
                          const char* fileName, CResourceSet* nodes, PATH_TYPE_T pathType, const char* hashId,
                          const char* id, PERSISTENCE_T persistence, DEFAULT_T defaults,
                          const USER_IDENT_T* ident, GID_FILTER_T gidFilter, unsigned int gidMask);
    // Writes the line (for a transparent value, the lines) of one node, preceded by a "delete"
    // line for a node marked RES_ATTR_DELETED. The status of GetRelativePath, else 0.
    unsigned int DumpNode(CResource* node, CResource* base, const Writer& writer, const USER_IDENT_T* ident);
    // Writes the lines of the nodes from below base down to node; with a set, only those the
    // set takes as new.
    unsigned int DumpPrelude(CResource* node, CResource* base, const Writer& writer, CResourceSet* written,
                             const USER_IDENT_T* ident);
    // Writes the value nodes of the set that pass the selection, each with its prelude.
    unsigned int DumpSet(CResourceSet* nodes, CResource* base, const Writer& writer, PERSISTENCE_T persistence,
                         DEFAULT_T defaults, const USER_IDENT_T* ident, GID_FILTER_T gidFilter,
                         unsigned int gidMask);
    // Writes the subtree below node (without node itself). With GID_FILTER_ONLY the selected
    // nodes are first copied, with the entries above them, into copyTree (a tree of its own
    // when null), whose subtree is then written.
    unsigned int DumpRelative(CResource* node, CResource* base, const Writer& writer, const char* fileName,
                              PATH_TYPE_T pathType, const char* hashId, const char* id, PERSISTENCE_T persistence,
                              DEFAULT_T defaults, const USER_IDENT_T* ident, GID_FILTER_T gidFilter,
                              unsigned int gidMask, CServerResourceTree* copyTree);
    // Builds node's path relative to base in copyTree, copying each missing node (kind,
    // attribute word and value). The status of the last open or add.
    unsigned int CopyNode(CResource* node, CResource* base, CServerResourceTree* copyTree,
                          const USER_IDENT_T* ident);
    // Whether a dump that leaves out volatile nodes keeps the node: an entry or index when it
    // is persistent and one of its children is really persistent, another node when it is
    // persistent (and, without withDefaults, does not hold its default).
    static bool IsRealPersistent(CResource* node, bool withDefaults);
    // The group filter: GID_FILTER_NONE passes every group, GID_FILTER_EXCLUDE the groups whose
    // bit (gid modulo 32) is clear in mask, GID_FILTER_ONLY those whose bit is set.
    static bool GIDIsOKToDump(unsigned short gid, GID_FILTER_T gidFilter, unsigned int gidMask);

    // Reads ".rsc" text below node: each line's path names a node relative to node. Entries
    // and indexes are made where missing, value nodes made or replaced; "delete" lines delete
    // a node (with flags bit 0 they mark the node that follows as deleted and made again);
    // "chainload" lines reload the named file into the tree mounted there. With a hash check
    // the file's last line must be its hash line and match. 0; ERR_BAD_PARAMETER for a null
    // node; ERR_RES_NOT_IN_TREE for a node of another tree; ERR_RES_CANT_OPEN_FILE when the file
    // cannot be opened; the failures of VerifyHash; the status of a parent that cannot be opened (the
    // nodes of the lines before stay).
    unsigned int Reload(CResource* node, const char* fileName, unsigned int flags, HASH_TYPE_T hashType,
                        const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    unsigned int Reload(CResource* node, const wchar_t* fileName, unsigned int flags, HASH_TYPE_T hashType,
                        const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    unsigned int Reload(CResource* node, const char* fileName, HASH_TYPE_T hashType, const char* prefix,
                        INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    unsigned int Reload(CResource* node, const wchar_t* fileName, HASH_TYPE_T hashType, const char* prefix,
                        INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    // Reload over length bytes of text in memory; no hash check, and no chained files (text in
    // memory has no directory to take them from).
    unsigned int ReloadMemory(CResource* node, const char* data, unsigned int length, unsigned int flags,
                              HASH_TYPE_T hashType, const char* prefix, INFO_TYPE_T info,
                              const USER_IDENT_T* ident);
    // The common body of Reload and ReloadMemory, over the whole lines that reader hands out
    // (each at most 64 MiB; a longer one is passed over and logged). file is the open file the
    // lines come from, whose hash line is checked first; null for text in memory, which has no
    // hash line and no directory for chained files. name names the source in log lines.
    unsigned int ReloadImpl(CResource* node, detail::LineSource& reader, const wchar_t* name, std::FILE* file,
                            unsigned int flags, HASH_TYPE_T hashType, const char* prefix, INFO_TYPE_T info,
                            const USER_IDENT_T* ident);
    // Writes the values of a file's value lines into the existing nodes they name; creates and
    // deletes nothing. A last line without its line end (cut short while a restore point
    // appended it) is not read. 0, ERR_BAD_PARAMETER, ERR_RES_NOT_IN_TREE or ERR_RES_CANT_OPEN_FILE.
    unsigned int Replay(CResource* node, const char* fileName, INFO_TYPE_T info, const USER_IDENT_T* ident);

    // Checks the hash line that ends a ".rsc" file. HASH_TYPE_NONE: 0 at once. Otherwise the
    // file's last line must read "# <id> <hex>" with id naming a hash of CHashFunc::StrToNew
    // (a file without it is checked as CRC-32 and fails), HASH_TYPE_SECRET and the two named
    // types need a keyed hash (ERR_UNSUPPORTED otherwise), HASH_TYPE_CRC03 and HASH_TYPE_CRC04
    // that very one, and the hash of every byte before the line must equal the value.
    // ERR_RES_CANT_OPEN_FILE when the file cannot be opened, ERR_OUT_OF_MEMORY for an unknown hash id,
    // ERR_BAD_DATA for a mismatch or a wrong keyed id. With info, progress on standard output.
    // The file is read in pieces of chunk bytes into buffer, which holds at least chunk bytes;
    // a null buffer or a chunk of 0: ERR_BAD_PARAMETER.
    static unsigned int VerifyHash(const wchar_t* fileName, HASH_TYPE_T hashType, char* buffer, unsigned int chunk,
                                   INFO_TYPE_T info);

    // Parses one line. path, typeWord and valueText must each hold strlen(line) + 1 bytes.
    // Results: 0 a node line (fields 2: path and type word; 3: with a value field, parsed into
    // value for the value type words), 1 empty, 2 comment, 3 outside the prefix (prefixLength
    // bytes compared), 4 a path without type word, ERR_BAD_DATA for an unknown type word with
    // a value, a quote that is not closed or bad transparent data. A transparent value reads
    // its continuation lines from file (none: ERR_BAD_DATA unless it is empty). lineNumber
    // counts every line read.
    static unsigned int ParseLine(std::FILE* file, const char* line, char* path, char* typeWord, char* valueText,
                                  CResourceValue& value, unsigned int& fields, unsigned int& lineNumber,
                                  const char* prefix, unsigned int prefixLength, INFO_TYPE_T info);
    // Turns a pending "delete" path (relative to node) into an entry marked RES_ATTR_DELETED
    // and empties it. 0 for an empty path; else the status of opening the parent or adding.
    unsigned int CheckAddDeleteNode(CResourcePath& pending, CResource* node, const USER_IDENT_T* ident);

    // --- Tree subscriptions --------------------------------------------------------------
    // Subscribes a receiver to the events of mask (plus DELIVERY_BLOCKING): a queue (QUEUE,
    // QUEUE_FOREVER), an event (EVENT, EVENT_FOREVER) or a UDP address and port (UDP,
    // UDP_FOREVER, UDP_5MIN). A second subscription of the same receiver and kind adds its
    // bits to the first. Needs the right to read the root, and the record lasts only while its
    // subscriber (the identity given, else the calling thread's user) keeps it. Returns 0. A UDP
    // receiver subscribed within a detail::SubscriberLoginScope (a network client, under its
    // login) keeps that login, the latest subscription's: the record ends with it, dropped
    // unsent, and only a login of the same account adds to it or takes bits from it
    // (ERR_RES_DUPLICATE_SUBSCRIBERS, and ERR_RES_SUBSCRIBER_NOT_FOUND for RemoveSubscr,
    // otherwise). A UDP_5MIN record made without a login lasts 300 s after the subscription that
    // made it (a login adding to it later does not change that), one made under a login as long
    // as the login; adding to it does not renew it. A
    // record that has ended so counts for nothing: the same subscription made again makes a new
    // record, with its own bits alone.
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
    // True when a subscriber of the restore point (event 0x20), whose record has not ended,
    // names the identity's address.
    bool IsRestorePointIdent(const USER_IDENT_T* ident);
    // Blocking delivery that finds no room in a queue within its time (or is refused) drops
    // the notification; the drop is logged and counted for the queue, which thus learns that
    // it missed a change. A receiver that keeps a copy of the tree's state (the journal) asks
    // here that after a drop the later notifications are held back (counted, not sent) until
    // it resumes them: it can then catch up with the tree's state knowing that nothing older
    // than that state still reaches its queue. The setting and the count go with the
    // receiver's subscription.
    void HoldBackAfterLoss(unsigned long sendId);
    // The notifications for the queue dropped or held back since the last ResumeNotifications;
    // settled: no delivery to the queue is under way (while they are held back, nothing more
    // can enter the queue from the tree's subscriptions).
    unsigned int LostNotifications(unsigned long sendId, bool& settled);
    // Delivers to the queue again; hands out the count of LostNotifications and starts it
    // afresh.
    unsigned int ResumeNotifications(unsigned long sendId);
    // Texts of this many characters or more fill the value field of a tree notification (and
    // may have been cut there); transparent values never travel in it.
    static constexpr std::size_t kTreeMessageNarrowText = 239;
    static constexpr std::size_t kTreeMessageWideText = 59;
    // True for a value that a tree notification may not carry whole: a transparent value, a
    // wide text of kTreeMessageWideText characters or more, and a narrow text within three
    // bytes of kTreeMessageNarrowText or longer (the message cuts a narrow text before a
    // character that does not fit whole). The same answer for a value and for what a message
    // carries of it.
    static bool FillsTreeMessage(const CResourceValue& value);
    // A restore-point notification (event 0x20) carries the value a node had before the
    // restore-point client changed it. When that value fills the message, the tree keeps it
    // whole until the receiver takes it here with the message it got; the node itself already
    // holds the new value. The value is found by what the message carries (its path, type and
    // value field); of values kept for messages that carry the same, the oldest. False when none
    // is kept for it. Values nobody took are dropped when the last restore-point subscription
    // goes.
    bool TakeRestoreValue(const CResource::SubscrMsg& message, CResourceValue& value);
    // How many such values are kept, for every path.
    std::size_t KeptRestoreValues();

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
    // The task told when aggregates are due (null: none). A task that ends clears itself here,
    // so that the tree never wakes a task that is gone.
    void SetTimeoutTask(CResourceSubscrTimeoutTask* task);
    unsigned int DumpAggregates() override;

    // --- The path cache ------------------------------------------------------------------
    // Switches the cache on (a table of 2^16 buckets, one node each) or off.
    unsigned int SetCache(bool on);
    bool CacheActive() const;
    void FlushCache();
    void Cache(CResource* node);
    void Invalidate(CResource* node);
    void Info();

    // Lock and unlock the tree's lock.
    unsigned int Lock() const;
    unsigned int Unlock() const;

    // --- Detached subtrees ---------------------------------------------------------------
    // Takes every instance below node out of the tree with its subtree (CServerResource::
    // Detach), whatever is held open in it, and every other child that supports deletion;
    // descends into the other entries, as DeleteInstances does. An instance without
    // the delete right is given it first (SetAttr with ident), as the instances below a deleted
    // node are. Then destroys the detached subtrees that nobody holds any more. The children are those of the moment of the call (each held open while it is
    // handled). Goes on past a failure and returns the first one; 0 when every instance left
    // the tree (an instance that another thread took out meanwhile counts as gone). A null
    // node: ERR_BAD_DATA.
    unsigned int DetachInstances(CResource* node, const USER_IDENT_T* ident);
    // Destroys the detached subtrees none of whose nodes is open; the others wait for a later
    // call, or for the tree's destruction.
    void DestroyDetached();

private:
    struct SubscrRecord {
        unsigned int mask;
        RES_SUBSCR_T kind;
        std::uint64_t sendId;
        unsigned short sendId2;
        std::uint64_t thread;
        std::int64_t expiry;
        unsigned int restoreAddress;
        // The UDP kinds: the login a network client subscribed under (null: none).
        std::shared_ptr<const detail::PeerLogin> login;
        // Who subscribed: the record is served only while they may read the root.
        USER_IDENT_T subscriber;
    };
    class TreeLock;

    unsigned int Walk(CResource* start, const CResourcePath& path, CResource** out, const USER_IDENT_T* ident);
    CResource* OpenCached(const CResourcePath& path, const CResource* start, const USER_IDENT_T* ident);
    bool OwnsNode(const CResource* node) const;
    bool HasRestorePointRecord() const;  // the caller holds mLock
    // Whether a record still counts: its login (if any) lasts, its lease (UDP_5MIN) is not over
    // at leaseNow, and its subscriber may read the root. The caller holds mLock.
    bool SubscriptionCounts(const SubscrRecord& record, std::int64_t leaseNow) const;
    // Unlinks a record with what the tree keeps for its receiver; the caller holds mLock.
    std::list<SubscrRecord>::iterator EraseSubscription(std::list<SubscrRecord>::iterator record);
    // Keeps a subtree that has just left the tree (Detach) until nobody holds it.
    void AddDetached(CServerResource* node);
    void DetachBelow(CServerResource& node, const USER_IDENT_T* ident, unsigned int& first);

    std::list<SubscrRecord> mSubscriptions;  // newest first; guarded by mLock
    std::list<AGGREGATE_T> mAggregates;      // newest first; guarded by mLock
    // An old value kept whole for a restore-point message, with what that message carries of it
    // (its type and value field): the receiver of a message takes the oldest value kept for a
    // message that carries the same, not one kept for a change of the node whose message carries
    // other bytes. Messages that carry the same (transparent values, texts alike as far as the
    // message holds them) stand for each other.
    struct KeptValue {
        std::string carried;
        CResourceValue value;
    };
    std::map<std::string, std::deque<KeptValue>> mRestoreValues;  // per carried path; guarded by mLock
    // Blocking deliveries, per queue id.
    struct QueueDelivery {
        bool holdBack = false;      // after a drop, the later notifications wait for a resume
        unsigned int lost = 0;      // dropped or held back since the last resume
        unsigned int underWay = 0;  // chosen and not yet sent or dropped
    };
    std::map<std::uint64_t, QueueDelivery> mQueueDeliveries;          // guarded by mLock
    CServerResource* mRoot = nullptr;
    std::atomic<CResHashTable*> mCache{nullptr};
    // Held shared while the cache's table is used, exclusively while SetCache replaces or frees
    // it: an open that found the table never meets it freed. Taken after a node's lock (Cache) or
    // the tree's (SetCache), before the table's; while it is held only the table's lock and,
    // under that, the user table's (an open's rights check, a lock that takes no other) are taken.
    std::shared_mutex mCacheSwitch;
    std::atomic<bool> mCacheActive{false};
    std::atomic<OPERATING_MODE> mOperatingMode{OPERATING_MODE_NORMAL};
    std::unique_ptr<CMutex> mLock;
    CResourceSubscrTimeoutTask* mTimeoutTask = nullptr;  // guarded by mLock
    // Subtrees out of the tree that some holder may still use; a leaf lock.
    std::mutex mDetachedMutex;
    std::vector<CServerResource*> mDetached;  // guarded by mDetachedMutex

    friend class CServerResource;
};

}  // namespace VREX
