#pragma once
// Keeps the persistent changes of the supervisor's local tree on disk between snapshots.
//
// Journal mode: every persistent change (set, creation, deletion) is appended to the journal
// file in the ".rsc" line format with a time stamp, and each line is synced before the next
// message is read. Past the line limit the journal is compacted into the snapshot file and
// started afresh. Restore-point mode: the first change of each node by the restore-point
// client (known by its IPv4 address) is recorded with the value the node had before, so that a
// replay puts the tree back as it was.
//
// Control nodes below "appl.journal" ("active", "compact", "clear", "flush") and "appl.restore"
// ("active", "address", "replay", "clear") switch the task and trigger its work.
//
// Files live in the journal directory (getJournalPath) and are created readable and writable by
// their owner only. A line that cannot be written is reported on the system log and counted
// (GetLostLines), never dropped silently. Compaction writes the new snapshot beside the old
// one and renames it into place, so that a crash at any moment leaves a complete snapshot and
// every journal line not yet in it.

#include <atomic>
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
    unsigned DumpNode(SubscrMsg* message);
    unsigned CachePath(SubscrMsg* message);
    unsigned CacheNode(SubscrMsg* message);
    unsigned DeleteNode(SubscrMsg* message);
    unsigned CompactJournal();

    // Replaces the tree the task journals (the supervisor's local tree by default).
    void SetLiveTree(CServerResourceTree* tree) { mpLiveTree = tree; }
    // The task's queue id.
    std::uint32_t QueueId() const;
    unsigned GetLineCount() const { return mLineCount.load(); }
    unsigned GetLostLines() const { return mLostLines.load(); }
    bool IsActive() const { return mActive.load(); }
    const CText& GetJournalFile() const { return mJournalPath; }
    const CText& GetSnapshotFile() const { return mSnapshotPath; }

    // One journal line's value part as the ".rsc" format writes it: "int32 5", "text \"a\"",
    // "transp 3\r\n# TR 0a0b0c"; empty for a type that has none. Quotes, backslashes and line
    // breaks inside a text are escaped so that a value never makes a line of its own.
    static std::string ValueText(const CResourceValue& value);
    // " # YYYY-MM-DD HH:MM:SS.mmm\r\n", local time.
    static std::string Timestamp();

private:
    // Appends text to the journal file and syncs it; false (reported) when it cannot.
    bool Append(const std::string& text, const char* what);
    bool CreateJournal();
    void ReplaceShadow();
    void HandleControl(const SubscrMsg& message);
    void HandleTreeNotification(SubscrMsg& message);
    unsigned SubscribeLiveTree();
    unsigned UnsubscribeLiveTree();
    unsigned ReplayJournal();
    std::string Head() const;

    unsigned mRestoreMode = kModeJournal;
    CServerResourceTree* mpLiveTree = nullptr;
    std::unique_ptr<CServerResourceTree> mShadow;
    CText mJournalPath;
    CText mSnapshotPath;
    std::atomic<bool> mActive{true};
    std::atomic<unsigned> mLineCount{0};
    std::atomic<unsigned> mLostLines{0};
    std::uint32_t mRestoreAddress = 0;
    unsigned mQueueSize = kDefaultQueueSize;
    unsigned mLineLimit = kDefaultLineLimit;
    std::unique_ptr<CQueue> mQueue;
};

}  // namespace VREX
