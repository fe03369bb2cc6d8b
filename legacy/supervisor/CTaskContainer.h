#pragma once

// A library container that runs its work on a thread of its own.
//
// A task is made, initialised with a name, a priority and flags, registered with the
// supervisor (CSupervisor::AddTask), started by name (CSupervisor::Start), stopped, resumed and
// shut down through its events, and when its body ends it takes itself off the supervisor's
// list and destroys itself. A derived task supplies taskbody(), which runs on the task thread.
//
// Handshakes: Stop(), Resume() and Shutdown() set the stop, start or shutdown event and wait
// (holding the task's lock, up to the time-out) for the task thread's acknowledgement. A body
// that honours stop requests waits on its stop event among its own events and calls
// StopReceived() when it fires; that call answers the handshake, waits for the start or the
// shutdown event and tells the body whether to go on.
//
// Life: once started, a registered task belongs to its thread, which destroys it after the
// body returned and every holder let go of it. Only a task that was never started (or whose
// removal failed) may be destroyed by anybody else.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "legacy/platform/CMutex.h"
#include "legacy/platform/Events.h"
#include "legacy/supervisor/CLibContainer.h"

namespace VREX {

class CQueue;

// A 64-byte queue message; a ping uses words 1 to 3.
struct PING_MESSAGE_T {
    std::uint32_t ulType;       // message kind
    std::uint32_t ulReplyQID;   // the queue to answer on
    std::uint32_t ulSeq;        // sequence number, echoed in the reply
    std::uint32_t ulSentTick;   // the sender's tick count
    std::uint32_t ulReserved[12];
};
static_assert(sizeof(PING_MESSAGE_T) == 64, "a ping message is 64 bytes");

class CTaskContainer : public CLibContainer {
public:
    // What was last asked of the task.
    enum STATE_REQUEST_T : std::uint32_t {
        REQUEST_NONE = 1,
        REQUEST_INIT = 2,
        REQUEST_START = 4,
        REQUEST_STOP = 6,
        REQUEST_SHUTDOWN = 9,
    };

    // Flag of Init(): stop, resume and shutdown only record the request and set no event.
    static constexpr std::uint32_t kNoHandshake = 0x00200000u;
    // The bits of the flags that GetFlags() reports.
    static constexpr std::uint32_t kFlagsMask = 0xFFF00000u;
    // StopReceived(): the body must leave its loop and return.
    static constexpr std::uint32_t kTaskMustEnd = 0xA0010010u;
    // GetQueueID() of a task without a queue.
    static constexpr std::uint32_t kNoQueue = 0xFFFFFFFFu;
    // Time-out of the handshakes at construction, in milliseconds.
    static constexpr std::uint32_t kDefaultTimeoutMs = 1000;

    CTaskContainer();
    // Closes the events that are still open and destroys the lock.
    ~CTaskContainer() override;

    // The library container's: 0x64060000 (unsupported).
    unsigned Init() override;
    // Start(nullptr).
    unsigned Start() override;
    unsigned Stop() override;

    // The 32-bit words of the original interface (ULONG there) are `unsigned` here: unsigned
    // long is 64 bits wide on LP64 platforms.
    virtual unsigned Init(char* name, unsigned prio, unsigned param, unsigned flags);
    // Starts the thread with a copy of the four words at args (zeros when args is null).
    virtual unsigned Start(unsigned long long* args);
    virtual unsigned Resume();
    virtual unsigned Shutdown();
    // Closes each of the four events that is open; returns 0.
    virtual unsigned Delete();
    // The port a task serves; 0 in the base.
    virtual unsigned short GetPort();
    // The work, run on the task thread. The base body returns at once.
    virtual unsigned taskbody(unsigned long long* args);
    // Called by the body when its stop event fired; kTaskMustEnd tells it to return.
    virtual unsigned StopReceived();

    // Answers a ping on the reply queue the message names.
    void PingReceived(PING_MESSAGE_T& message);

    HANDLE GetStartEvent() const { return mStartEvent.load(); }
    HANDLE GetStopEvent() const { return mStopEvent.load(); }
    HANDLE GetShutdownEvent() const { return mShutdownEvent.load(); }
    HANDLE GetAckHandle() const { return mAckEvent.load(); }
    // The task thread's handle; 0 before Start.
    std::uint64_t GetHandle() const { return mThreadHandle.load(); }
    // The task thread's id (GetCurrentThreadId on that thread); 0 until the thread began.
    std::uint64_t GetTid() const { return mTid.load(); }
    std::uint32_t GetQueueID() const;
    std::uint32_t GetFlags() const { return mFlags.load() & kFlagsMask; }
    std::uint32_t GetPrio() const { return mPrio.load(); }
    unsigned SetPrio(std::uint32_t prio);
    void SetTimeout(std::uint32_t timeoutMs);
    std::uint32_t GetStateRequest() const { return meStateRequest.load(); }
    // A number no other task of the process is given: a task made at the address of one that
    // was destroyed has the same address, but not the same number.
    std::uint64_t GetSerial() const { return mSerial; }

private:
    class LockGuard;
    friend struct CTaskContainerTestAccess;

    static void* execute(void* self);
    void run();
    void createEvents();
    void closeEvents();
    // Resets the acknowledgement, sets `event` and waits for the answer up to the time-out.
    unsigned handshake(HANDLE event);
    bool wantsHandshake() const;
    void logWrongState(const char* prefix);
    void logMultipleRequest(const char* prefix);

    std::atomic<std::uint64_t> mTid{0};
    const std::uint64_t mSerial;

protected:
    // A derived task that makes a queue keeps it here (not owned by this class).
    CQueue* mpQueue = nullptr;

private:
    CMutex mLock;  // guards the state request and the event handshakes
    std::atomic<std::uint64_t> mThreadHandle{0};
    std::atomic<HANDLE> mStartEvent{0};
    std::atomic<HANDLE> mStopEvent{0};
    std::atomic<HANDLE> mAckEvent{0};
    std::atomic<HANDLE> mShutdownEvent{0};

protected:
    // Third argument of Init, kept for the derived task.
    std::uint32_t mParam = 0;

private:
    std::atomic<std::uint32_t> mFlags{0};
    std::atomic<std::uint32_t> mTimeoutMs{kDefaultTimeoutMs};
    std::atomic<std::uint32_t> mPrio{0};
    // Written under mLock; read without it by the task thread in StopReceived().
    std::atomic<std::uint32_t> meStateRequest{REQUEST_NONE};
    unsigned long long mStartArgs[4] = {0, 0, 0, 0};
    std::uint16_t mUserId = 0;
    std::uint16_t mGroupId = 0;
    std::mutex mStartMutex;  // held by Start until the new thread is recorded
};

#ifdef CALVORA_TEST_HOOKS
// What a task thread has just answered in StopReceived.
enum class TaskAnswer { stop, resume };
// Test hook, process-wide: called on the task thread right after it answered a stop (before it
// waits to be resumed) or a resume (before its body goes on); null removes it.
void setTaskAnswerHookForTesting(void (*hook)(TaskAnswer));
#endif

}  // namespace VREX
