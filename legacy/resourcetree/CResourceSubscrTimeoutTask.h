#pragma once
// Sends the aggregated subscription messages of the supervisor's local tree when they are due.
//
// The task waits for its stop event or its refresh event, with the wait time as time-out. On
// a time-out it has the tree send the aggregates that are due and learns from the tree when
// the next ones will be; a refresh (the tree calls Refresh when it adds to an aggregate) makes
// it ask the tree for that time at once. It starts with no time-out.

#include <atomic>
#include <mutex>

#include "legacy/platform/Events.h"
#include "legacy/supervisor/CTaskContainer.h"

namespace VREX {

class CServerResourceTree;

class CResourceSubscrTimeoutTask : public CTaskContainer {
public:
    // SendAggregates' answer when an aggregate could not be delivered yet: try again soon.
    static constexpr unsigned kRetrySoon = 0x20000008u;
    static constexpr int kRetryWaitMs = 100;

    CResourceSubscrTimeoutTask() = default;
    ~CResourceSubscrTimeoutTask() override;

    // Wait time: none; the refresh event (auto-reset); then the container's Init.
    unsigned Init(char* name, unsigned prio, unsigned param, unsigned flags) override;
    // Closes the refresh event; 0.
    unsigned Unload() override;
    // Sets the refresh event; 0.
    unsigned Refresh();
    unsigned taskbody(unsigned long long* args) override;

    // The tree whose aggregates the task sends; the supervisor's local tree when not set. The
    // tree set here (and made with this task) forgets the task when the task ends. Whoever
    // deletes that tree first sets null, and the ending task then leaves the freed tree alone.
    void SetTree(CServerResourceTree* tree);
    // The current wait time in milliseconds, -1 for none.
    int GetWaitTime() const { return mWaitMs.load(); }

private:
    std::atomic<int> mWaitMs{-1};
    std::atomic<HANDLE> mRefreshEvent{0};
    std::mutex mTreeMutex;
    CServerResourceTree* mpTree = nullptr;  // guarded by mTreeMutex
};

}  // namespace VREX
