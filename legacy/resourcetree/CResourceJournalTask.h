#pragma once
// Keeps the persistent changes of the supervisor's local tree on disk between snapshots.
//
// Journal mode: every persistent change (set, creation, deletion) is appended to the journal
// file as ".rsc" lines (ResText's value fields, the same form a dump writes) followed by a time
// stamp comment, and each line is synced before the next message is read:
//
//   # JOURNAL
//   .cfg entry
//   .cfg.gain int32 5 # 2024-05-01 12:00:00.125
//   .cfg.list.3 index # 2024-05-01 12:00:01.002
//   .cfg.blob transp 3
//   # TR 010203 # 2024-05-01 12:00:01.750
//   .cfg.old delete # 2024-05-01 12:00:02.310
//
// A transparent value's time stamp ends its last continuation line (a journal with the stamp
// on a line of its own after them reads back too). Its bytes are not in the notification: they are read from the live tree, and a value the tree
// cannot give is reported lost (GetLostLines), never written as an empty one.
//
// Past the line limit (and at start) the journal is compacted: the snapshot (its hash line
// checked) and the journal are reloaded into a private tree, which is dumped (with a CRC-32
// line) to "<snapshot>.new", synced and renamed over the snapshot; only then does the journal
// become "<journal>.old" and start afresh. When nothing is left (every node deleted), the
// snapshot and an older "<snapshot>.old" are removed instead, before the journal is retired.
// A crash at any moment therefore leaves every acknowledged change on disk: either the old
// snapshot and the whole journal, or the new snapshot (or none, when nothing is left) with the
// journal, when still there, giving the same tree once reloaded on top. A last line cut short
// by a crash was never acknowledged and is dropped before the merge; a snapshot that fails to
// load stops the compaction and keeps both files.
//
// A notification carries at most 255 bytes of a node's path: a change whose path fills that
// field (a longer one arrives cut) is taken from the live tree instead, by the subtrees the cut
// path may name, as they are then (a deletion: by a compaction that makes the merged state of
// those subtrees the live tree's). A notification the tree could not put into the task's full
// queue within its time is logged there, and the later ones are held back; once nothing older
// can still arrive, the task handles what its queue holds, has the deliveries resumed and
// compacts with the tree's whole persistent state. So no change is lost, nor journalled under a
// path it does not have.
//
// Restore-point mode: the first change of each node by the restore-point client (known by its
// IPv4 address, the peer address of its connection) is recorded with the value the node had
// before; "appl.restore.replay" sets those values back onto the nodes that still exist
// (CServerResourceTree::Replay: nothing is created or deleted) and deletes the file. The value
// before a change comes with its notification, or, when it is too large for it, is kept whole
// by the tree for the task: a change whose path the notification cut, whose notification was
// dropped, or whose old value is known neither way is not recorded and is reported lost
// (GetLostLines).
//
// Control nodes below "appl.journal" ("active", "compact", "clear", "flush") and "appl.restore"
// ("active", "address", "replay", "clear") switch the task and trigger its work; they are
// looked up in the supervisor's global tree, else in the live tree.
//
// Starting it (what the supervisor's start-up does):
//
//     auto* task = new CResourceJournalTask();
//     task->Init(name, prio, 0, 0);                 // queue and live tree (the local tree)
//     supervisor.AddTask(task, CLibContainer::INITED);
//     unsigned long long args[4] = {journalName, snapshotName, lineLimit, mode};
//     supervisor.Start(name, args);                 // args[0], args[1]: new[] texts, freed by the task
//
// with "journal.rsc", "default.rsc", 1000, kModeJournal for the journal, and "restore.rsc",
// "default.rsc", 0, kModeRestore for a restore point. The files live in the journal directory
// (getJournalPath) and are readable and writable by their owner only from their first byte. A line that
// cannot be written is reported on the system log and counted (GetLostLines), never dropped
// silently; a line written in part is taken back. The path lines ("entry", "index") of a
// change that could not be written go before the next line that is: a line below a name
// missing from the file would stop a reload there.

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>

#include "legacy/platform/CText.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/supervisor/CTaskContainer.h"

namespace VREX {

class CQueue;
class CServerResourceTree;

class CResourceJournalTask : public CTaskContainer {
public:
    using SubscrMsg = CResource::SubscrMsg;

    static constexpr unsigned kModeJournal = 0;
    static constexpr unsigned kModeRestore = 1;
    static constexpr unsigned kDefaultQueueSize = 100;
    static constexpr unsigned kDefaultLineLimit = 1000;
    static constexpr const char* kJournalHead = "# JOURNAL\r\n";
    static constexpr const char* kRestoreHead = "# RESTORE\r\n";
    // Control ids (the send parameter of the control nodes' notifications).
    enum CONTROL_T : unsigned {
        CONTROL_ACTIVE = 0,
        CONTROL_COMPACT = 1,
        CONTROL_CLEAR = 2,
        CONTROL_ADDRESS = 3,
        CONTROL_REPLAY = 4,
        CONTROL_FLUSH = 5,
    };

    CResourceJournalTask();
    ~CResourceJournalTask() override;

    // 0x64060000 when size is 0 or the queue exists already.
    unsigned SetQueueSize(unsigned long size);
    // The container's Init, the task's queue (named after the task), the live tree. 0 with a
    // live tree, 1 without; the queue's failure.
    unsigned Init(char* name, unsigned prio, unsigned param, unsigned flags) override;
    unsigned Unload() override;
    // args: journal file name and snapshot file name (heap texts made with new[], which the
    // task frees), the line limit, the mode.
    unsigned taskbody(unsigned long long* args) override;

    // Subscribes the task's queue to a control node of the global, else the local tree.
    unsigned Subscribe(const char* path, unsigned id);
    // Writes the line(s) of one tree notification (kind RES_TREE_NOTIFY): a set's value line
    // (after the entry lines of a path not yet written), a creation's entry and index lines, a
    // deletion's "delete" line. Texts that fill the message and transparent values are read
    // whole from the live tree, and so is a change whose path fills the message (DumpCutPath).
    // In restore mode a node already recorded adds nothing.
    // ERR_CANT_WRITE_FILE when a line is lost (it is also reported and counted); a compaction's
    // or a shadow deletion's own failure comes back as its status.
    unsigned DumpNode(SubscrMsg* message);
    // Records the notification's path (a set: its parent) in the shadow tree; in journal mode
    // each name newly recorded writes its "entry" line ("index" for the created node itself),
    // or, when they cannot be written, keeps them for the next line written.
    unsigned CachePath(SubscrMsg* message);
    // Records the notification's node as a value node of the shadow tree (restore mode).
    unsigned CacheNode(SubscrMsg* message);
    // Removes the path from the shadow tree and writes its "delete" line.
    unsigned DeleteNode(SubscrMsg* message);
    // Merges the snapshot and the journal into a new snapshot and starts the journal afresh
    // (see the head of this file). 0; the status of a snapshot or journal that does not load
    // or of a dump that fails (then both files are kept as they were).
    unsigned CompactJournal();
    // 1 when the notification's path is recorded in the shadow tree (it opens there), else 0.
    unsigned NodeExists(SubscrMsg* message);

    // Replaces the tree the task journals (the supervisor's local tree by default).
    void SetLiveTree(CServerResourceTree* tree) { mpLiveTree = tree; }
    // The task's queue id.
    std::uint32_t QueueId() const;
    unsigned GetLineCount() const { return mLineCount.load(); }
    unsigned GetLostLines() const { return mLostLines.load(); }
    // Tree notifications handled whose lines are synced to the journal: a change counted here
    // survives a crash of the process from then on.
    unsigned GetWrittenChanges() const { return mWrittenChanges.load(); }
    bool IsActive() const { return mActive.load(); }
    const CText& GetJournalFile() const { return mJournalPath; }
    const CText& GetSnapshotFile() const { return mSnapshotPath; }

    // " # YYYY-MM-DD HH:MM:SS.mmm\r\n", local time.
    static std::string Timestamp();
    // Writes the time stamp to file; a null file writes nothing.
    static void Timestamp(FILE* file);

private:
    // The part of the live tree a change may lie in: the children of parent whose names begin
    // with stem (with an empty stem, every child), with their subtrees.
    struct LiveScope {
        std::string parent;
        std::string stem;
    };

    // A change whose path fills the notification's path field (a longer one arrives cut) is
    // taken from the live tree: a set or a creation writes the subtrees it may lie in as the
    // live tree holds them; a deletion compacts with them (TakeLiveScope). A restore point
    // records nothing for it and reports it lost.
    unsigned DumpCutPath(const SubscrMsg& message);
    // Appends the lines of the persistent nodes of the live tree in scope, as the journal
    // writes them: values, instances, and the entries that lead to either.
    void LiveLines(const LiveScope& scope, std::string& lines);
    void LiveNodeLines(CResource* node, const std::string& path, std::string& lines);
    // Appends "delete" lines for the nodes of the merged state below recorded (the shadow
    // tree's node at path) that the live tree does not hold below liveParent, or holds as
    // another kind of node.
    void StaleLines(CResource* recorded, const std::string& path, CResource* liveParent, std::string& lines);
    // Makes the merged state in the shadow tree hold scope as the live tree does.
    unsigned TakeLiveScope(CResource* root, const LiveScope& scope);
    // Learns from the live tree whether notifications were dropped at the task's full queue.
    // The journal, whose later notifications the tree then holds back, waits until no
    // delivery is under way, handles what its queue holds, resumes the deliveries and compacts
    // with the tree's whole persistent state. A restore point reports them lost (counted as
    // lost lines), as does a journal whose compaction fails.
    void CatchUpLostNotifications();
    void HandleMessage(SubscrMsg& message);
    // Handles every message in the queue.
    void DrainQueue();
    // CompactJournal; with a scope, the merged state of scope is the live tree's.
    unsigned Compact(const LiveScope* scope);
    // Records path's names in the shadow tree; the path lines of those it did not hold
    // (the last one "index" for a creation).
    std::string RecordPath(const std::string& path, bool creation);
    // Appends text to the journal file and syncs it; false (reported) when it cannot.
    bool Append(const std::string& text, const char* what);
    // Appends the lines of a change, after the path lines that could not be written before.
    bool AppendChange(const std::string& text, const char* what);
    bool CreateJournal();
    void ReplaceShadow();
    void HandleControl(const SubscrMsg& message);
    void HandleTreeNotification(SubscrMsg& message);
    unsigned SubscribeLiveTree();
    unsigned UnsubscribeLiveTree();
    unsigned ReplayJournal();
    // Drops an incomplete last line of the file.
    static void CutTornLine(const std::string& path);
    std::string Head() const;

    unsigned mRestoreMode = kModeJournal;
    CServerResourceTree* mpLiveTree = nullptr;
    std::unique_ptr<CServerResourceTree> mShadow;
    CText mJournalPath;
    CText mSnapshotPath;
    std::atomic<bool> mActive{true};
    std::atomic<unsigned> mLineCount{0};
    std::atomic<unsigned> mLostLines{0};
    std::atomic<unsigned> mWrittenChanges{0};
    std::uint32_t mRestoreAddress = 0;
    unsigned mQueueSize = kDefaultQueueSize;
    unsigned mLineLimit = kDefaultLineLimit;
    std::unique_ptr<CQueue> mQueue;
    // Notifications were lost, and deliveries under way may still reach the queue.
    bool mCatchingUp = false;
    // Path lines of names the shadow tree records that the file did not take: written before
    // the next line of a change.
    std::string mUnwrittenPaths;
};

}  // namespace VREX
