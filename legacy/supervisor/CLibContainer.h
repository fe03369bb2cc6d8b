#pragma once

// A named component of the older image library with a life-cycle state and an open count.
//
// Every library, task and application that the supervisor manages derives from it. The open
// count protects a container's life: every lookup through the supervisor hands the container
// out with the count raised, and the holder gives it back with Release(). Whoever removes a
// container waits (WaitUntilOpenCountAtMost) until the other holders have let go; a task's
// removal lets one holder stay, and its destruction waits for that one too.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace VREX {

class CLibContainer {
public:
    enum STATE_T : int {
        UNDEFINED = 0,
        CREATED = 1,
        INITED = 2,
        INIT_FAILED = 3,
        STARTED = 4,
        START_FAILED = 5,
        STOPPED = 6,
        STOP_FAILED = 7,
        STOP_FAILED_SUSPENDED = 8,
        UNLOADED = 9,
        UNLOAD_FAILED = 10,
    };

    // The printable name of a state ("CREATED", ...), or "UNDEFINED" for a value outside the table.
    static const char* StateName(STATE_T state);

    CLibContainer();
    // Logs when the container still has holders; frees the name.
    virtual ~CLibContainer();
    CLibContainer(const CLibContainer&) = delete;
    CLibContainer& operator=(const CLibContainer&) = delete;

    // The base operations do nothing and return 0x64060000 (unsupported).
    virtual unsigned Init();
    virtual unsigned Start();
    virtual unsigned Stop();
    virtual unsigned Unload();

    // Replaces the name by a copy (null clears it); returns 0.
    unsigned SetName(const char* name);
    // Stores a new heap copy of the name (free with delete[]) in *out and returns 0;
    // 0x64070000 (bad data) when the container has no name or out is null.
    unsigned GetName(char** out) const;

    STATE_T GetState() const;
    void SetState(STATE_T state);

    // Adds 1 to the open count; returns 0.
    unsigned Lock();
    // Subtracts 1 from the open count (logging when it falls below 0); returns 0.
    unsigned Release();
    int GetOpenCount() const;

    // Blocks until the open count is at most `count`. Wakes on every Release().
    void WaitUntilOpenCountAtMost(int count);

private:
    std::unique_ptr<char[]> mpName;   // null when unnamed
    std::atomic<STATE_T> meState{CREATED};
    std::atomic<int> mOpenCount{0};
    // Release() lowers the count under this mutex, so that a waiter woken by it may destroy
    // the container as soon as it holds the mutex again.
    std::mutex mReleaseMutex;
    std::condition_variable mReleased;
};

}  // namespace VREX
