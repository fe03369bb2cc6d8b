#include "legacy/supervisor/CTaskContainer.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/supervisor/CSupervisor.h"

namespace VREX {

namespace {

constexpr const char* kInitPrefix = "virtual ULONG VREX::CTaskContainer::Init(char *, ULONG, ULONG, ULONG)";
constexpr const char* kStartPrefix = "virtual ULONG VREX::CTaskContainer::Start(ULONGLONG *)";
constexpr const char* kStopPrefix = "virtual ULONG VREX::CTaskContainer::Stop()";
constexpr const char* kResumePrefix = "virtual ULONG VREX::CTaskContainer::Resume()";
constexpr const char* kShutdownPrefix = "virtual ULONG VREX::CTaskContainer::Shutdown()";
constexpr const char* kExecutePrefix = "static void *VREX::CTaskContainer::execute(void *)";
constexpr const char* kPingPrefix = "void VREX::CTaskContainer::PingReceived(PING_MESSAGE_T &)";

// The kind of a ping's reply.
constexpr std::uint32_t kPingReply = 8;

// Tasks that serve single connections of the tree server write no post-log line.
constexpr const char kQuietTaskPrefix[] = "tcpserver_";

std::uint64_t NextSerial() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

bool eventMissing(HANDLE event) {
    return event == 0 || event == static_cast<HANDLE>(-1);
}

void closeEvent(std::atomic<HANDLE>& event) {
    const HANDLE handle = event.exchange(0);
    if (!eventMissing(handle))
        FCloseEvent(handle);
}

// The container's name for log lines; "(null)" when it has none.
class NameText {
public:
    explicit NameText(const CLibContainer& container) {
        char* raw = nullptr;
        if (container.GetName(&raw) == ERR_OK)
            mName.reset(raw);
    }
    const char* get() const { return mName ? mName.get() : "(null)"; }

private:
    std::unique_ptr<char[]> mName;
};

#ifdef CALVORA_TEST_HOOKS
std::atomic<void (*)(TaskAnswer)> answerHook{nullptr};

void answerHeld(TaskAnswer answer) {
    if (void (*hook)(TaskAnswer) = answerHook.load())
        hook(answer);
}
#endif

bool isStoppedState(CLibContainer::STATE_T state) {
    return state == CLibContainer::STOPPED || state == CLibContainer::STOP_FAILED ||
           state == CLibContainer::STOP_FAILED_SUSPENDED;
}

}  // namespace

// Holds the task's lock for one scope.
class CTaskContainer::LockGuard {
public:
    explicit LockGuard(CMutex& mutex) : mMutex(mutex) { mMutex.Lock(); }
    ~LockGuard() { mMutex.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    CMutex& mMutex;
};

CTaskContainer::CTaskContainer() : mSerial(NextSerial()) {
    mLock.Init(nullptr);
}

CTaskContainer::~CTaskContainer() {
    // A task destroyed without Delete (one never started) would leak its event handles
    // otherwise; closing again after Delete does nothing, the handles are 0 by then.
    closeEvents();
}

unsigned CTaskContainer::Init() {
    return CLibContainer::Init();
}

unsigned CTaskContainer::Start() {
    return Start(nullptr);
}

void CTaskContainer::logWrongState(const char* prefix) {
    SysLogExt::PrintF(2, "%s[%p](): ERR_WRONG_STATE, name=%s, meStateRequest=%u", prefix,
                      static_cast<void*>(this), NameText(*this).get(), meStateRequest.load());
}

void CTaskContainer::logMultipleRequest(const char* prefix) {
    SysLogExt::PrintF(3, "%s[%p](): OK <= multiple request for task '%s'", prefix, static_cast<void*>(this),
                      NameText(*this).get());
}

void CTaskContainer::createEvents() {
    for (std::atomic<HANDLE>* event : {&mStartEvent, &mStopEvent, &mAckEvent, &mShutdownEvent}) {
        if (eventMissing(event->load()))
            event->store(FCreateEvent(nullptr, 0, 0, nullptr));
    }
}

void CTaskContainer::closeEvents() {
    closeEvent(mStartEvent);
    closeEvent(mStopEvent);
    closeEvent(mAckEvent);
    closeEvent(mShutdownEvent);
}

unsigned CTaskContainer::Init(char* name, unsigned prio, unsigned param, unsigned flags) {
    LockGuard guard(mLock);
    const std::uint32_t request = meStateRequest.load();
    if (request == REQUEST_INIT) {
        logMultipleRequest(kInitPrefix);
        return ERR_OK;
    }
    if (request != REQUEST_NONE) {
        logWrongState(kInitPrefix);
        return ERR_WRONG_STATE;
    }
    meStateRequest.store(REQUEST_INIT);
    if (GetState() == INITED) {
        SysLogExt::PrintF(4, "%s[%p](): OK <= task '%s' already in state", kInitPrefix, static_cast<void*>(this),
                          NameText(*this).get());
        return ERR_OK;
    }
    mPrio.store(prio);
    mParam = param;
    mFlags.store(flags);
    SetName(name);
    createEvents();
    for (HANDLE event : {mStartEvent.load(), mStopEvent.load(), mAckEvent.load(), mShutdownEvent.load()}) {
        if (eventMissing(event)) {
            SysLogExt::PrintF(1, "%s[%p](): ERR_NOHANDLE, name=%s", kInitPrefix, static_cast<void*>(this),
                              NameText(*this).get());
            return ERR_NOHANDLE;
        }
    }
    return ERR_OK;
}

unsigned CTaskContainer::Start(unsigned long long* args) {
    LockGuard guard(mLock);
    const std::uint32_t request = meStateRequest.load();
    if (request == REQUEST_START) {
        logMultipleRequest(kStartPrefix);
        return ERR_OK;
    }
    if (request != REQUEST_INIT) {
        logWrongState(kStartPrefix);
        return ERR_WRONG_STATE;
    }
    meStateRequest.store(REQUEST_START);
    mUserId = get_user_id();
    mGroupId = get_group_id();
    if (args != nullptr)
        std::memcpy(mStartArgs, args, sizeof mStartArgs);

    // The priority is only kept: the thread gets the default attributes. The new thread waits
    // on mStartMutex (not on mLock, which a Stop right after this Start holds while it waits
    // for the thread's answer) until the thread is recorded.
    std::scoped_lock starting(mStartMutex);
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, &CTaskContainer::execute, this) != 0) {
        // No thread: the task did not start. Answered as a failure and put back to its state
        // before the Start, so the caller does not take it as running and wait in vain for a
        // Stop's answer that no thread would give.
        meStateRequest.store(REQUEST_INIT);
        SysLogExt::PrintF(1, "%s[%p](): 0x%X, name=%s", kStartPrefix, static_cast<void*>(this), ERR_NOHANDLE,
                          NameText(*this).get());
        return ERR_NOHANDLE;
    }
    mThreadHandle.store(static_cast<std::uint64_t>(thread));
    if (pthread_detach(thread) != 0) {
        // Only logged: the thread runs already and owns the task from here on (it deletes it when
        // its body ends). Reported as a failure, the caller would delete the task under it.
        SysLogExt::PrintF(1, "%s[%p](): 0x%X, name=%s", kStartPrefix, static_cast<void*>(this), ERR_NOHANDLE,
                          NameText(*this).get());
    }
    return ERR_OK;
}

bool CTaskContainer::wantsHandshake() const {
    return (mFlags.load() & kNoHandshake) == 0;
}

unsigned CTaskContainer::handshake(HANDLE event) {
    const HANDLE ack = mAckEvent.load();
    // An answer left over from an earlier request that timed out must not count as this one's.
    FResetEvent(ack);
    FSetEvent(event);
    switch (FWaitForSingleObject(ack, mTimeoutMs.load())) {
    case kWaitObject0:
        return ERR_OK;
    case kWaitTimeout:
        return ERR_TIMEOUT;
    default:
        return ERR_NOHANDLE;
    }
}

unsigned CTaskContainer::Stop() {
    LockGuard guard(mLock);
    const std::uint32_t request = meStateRequest.load();
    if (request == REQUEST_STOP) {
        logMultipleRequest(kStopPrefix);
        return ERR_OK;
    }
    if (request != REQUEST_START) {
        logWrongState(kStopPrefix);
        return ERR_WRONG_STATE;
    }
    FResetEvent(mStartEvent.load());
    meStateRequest.store(REQUEST_STOP);
    unsigned result = ERR_OK;
    if (GetState() == STARTED && wantsHandshake())
        result = handshake(mStopEvent.load());
    if (result != ERR_OK)
        SysLogExt::PrintF(2, "%s[%p](): 0x%X, name=%s", kStopPrefix, static_cast<void*>(this), result,
                          NameText(*this).get());
    return result;
}

unsigned CTaskContainer::Resume() {
    LockGuard guard(mLock);
    const std::uint32_t request = meStateRequest.load();
    if (request == REQUEST_START) {
        logMultipleRequest(kResumePrefix);
        return ERR_OK;
    }
    if (request != REQUEST_STOP) {
        logWrongState(kResumePrefix);
        return ERR_WRONG_STATE;
    }
    FResetEvent(mStopEvent.load());
    meStateRequest.store(REQUEST_START);
    unsigned result = ERR_OK;
    if (isStoppedState(GetState()) && wantsHandshake())
        result = handshake(mStartEvent.load());
    if (result != ERR_OK)
        SysLogExt::PrintF(2, "%s[%p](): 0x%X, name=%s", kResumePrefix, static_cast<void*>(this), result,
                          NameText(*this).get());
    return result;
}

unsigned CTaskContainer::Shutdown() {
    LockGuard guard(mLock);
    const std::uint32_t request = meStateRequest.load();
    if (request == REQUEST_NONE || request == REQUEST_INIT) {
        meStateRequest.store(REQUEST_SHUTDOWN);
        return ERR_OK;
    }
    if (request == REQUEST_SHUTDOWN) {
        logMultipleRequest(kShutdownPrefix);
        return ERR_OK;
    }
    if (request != REQUEST_STOP) {
        logWrongState(kShutdownPrefix);
        return ERR_WRONG_STATE;
    }
    FResetEvent(mStopEvent.load());
    meStateRequest.store(REQUEST_SHUTDOWN);
    unsigned result = ERR_OK;
    if (isStoppedState(GetState()) && wantsHandshake())
        result = handshake(mShutdownEvent.load());
    if (result != ERR_OK)
        SysLogExt::PrintF(2, "%s[%p](): 0x%X, name=%s", kShutdownPrefix, static_cast<void*>(this), result,
                          NameText(*this).get());
    return result;
}

unsigned CTaskContainer::Delete() {
    closeEvents();
    return ERR_OK;
}

unsigned short CTaskContainer::GetPort() {
    return 0;
}

unsigned CTaskContainer::taskbody(unsigned long long*) {
    return ERR_OK;
}

unsigned CTaskContainer::StopReceived() {
    const std::uint32_t request = meStateRequest.load();
    const HANDLE ack = mAckEvent.load();
    // A shutdown asked for while the stop was still on its way: the body ends now (it would
    // otherwise go on, and no event it waits for would ever come).
    if (request == REQUEST_SHUTDOWN) {
        FSetEvent(ack);
        return kTaskMustEnd;
    }
    if (request != REQUEST_STOP)
        return ERR_OK;
    // The state changes before the answer: the requester goes on as soon as it has the answer,
    // and a Resume or Shutdown right after it decides by the state whether to signal the
    // thread. Set after the answer, a late STOPPED would make it signal nothing, and the thread
    // would wait for ever.
    SetState(STOPPED);
    FSetEvent(ack);
#ifdef CALVORA_TEST_HOOKS
    answerHeld(TaskAnswer::stop);
#endif
    HANDLE wanted[2] = {mStartEvent.load(), mShutdownEvent.load()};
    const DWORD woken = FWaitForMultipleObjects(2, wanted, 0, kInfiniteWait);
    // A wait that failed cannot be resumed from: the body ends rather than run unstopped.
    const bool mustEnd = woken != kWaitObject0 || meStateRequest.load() == REQUEST_SHUTDOWN;
    // Likewise STARTED goes before the answer, so that a Stop right after the Resume finds the
    // task running and signals it.
    if (!mustEnd)
        SetState(STARTED);
    FSetEvent(ack);
#ifdef CALVORA_TEST_HOOKS
    if (!mustEnd)
        answerHeld(TaskAnswer::resume);
#endif
    return mustEnd ? kTaskMustEnd : ERR_OK;
}

#ifdef CALVORA_TEST_HOOKS
void setTaskAnswerHookForTesting(void (*hook)(TaskAnswer)) {
    answerHook.store(hook);
}
#endif

std::uint32_t CTaskContainer::GetQueueID() const {
    return mpQueue != nullptr ? mpQueue->GetQueueID() : kNoQueue;
}

unsigned CTaskContainer::SetPrio(std::uint32_t prio) {
    mPrio.store(prio);
    return ERR_OK;
}

void CTaskContainer::SetTimeout(std::uint32_t timeoutMs) {
    mTimeoutMs.store(timeoutMs);
}

void CTaskContainer::PingReceived(PING_MESSAGE_T& message) {
    // Words: the reply's kind, 0, the sequence number echoed, our tick count; the rest 0.
    unsigned reply[sizeof(PING_MESSAGE_T) / sizeof(unsigned)] = {kPingReply, 0, message.ulSeq, GetTickCount()};
    CQueue replyQueue;
    unsigned result = replyQueue.Attach(message.ulReplyQID);
    if (result == ERR_OK)
        result = replyQueue.Send(reply, sizeof reply);
    if (result == ERR_OK)
        return;
    SysLogExt::PrintF(3, "%s(): ping reply failed res=0x%X for:", kPingPrefix, result);
    SysLogExt::PrintF(3, "%s(): ping received ulReplyQID=%08X__ ulSentTick=%d ulSeq=%d ", kPingPrefix,
                      message.ulReplyQID, static_cast<int>(message.ulSentTick), static_cast<int>(message.ulSeq));
    SysLogExt::PrintF(3, "%s(): ping reply: ulReplyQID=%08X__ ulSentTick=%d ulSeq=%d ", kPingPrefix, reply[1],
                      static_cast<int>(reply[3]), static_cast<int>(reply[2]));
}

void* CTaskContainer::execute(void* self) {
    CSupervisor supervisor;
    check_tls_index();
    common_thread_init();
    static_cast<CTaskContainer*>(self)->run();
    // The task may be gone now: nothing below touches it.
    common_thread_deinit();
    return nullptr;
}

void CTaskContainer::run() {
    // Wait for the starter to record the thread.
    { std::scoped_lock starterLeft(mStartMutex); }

    mTid.store(GetCurrentThreadId());
    set_user_id(mUserId);
    set_group_id(mGroupId);

    const NameText name(*this);
    if (std::strncmp(name.get(), kQuietTaskPrefix, sizeof kQuietTaskPrefix - 1) != 0)
        CPostLog().Log("%s tid 0x%08X qid %u", name.get(), static_cast<unsigned>(mTid.load()), GetQueueID());

    taskbody(mStartArgs);

    // A request still waiting for its answer finishes before the task may go.
    { LockGuard requestsDone(mLock); }
    const unsigned request = meStateRequest.load();
    const unsigned result = CSupervisor().DeleteTask(this);
    if (result != ERR_OK) {
        const char* text = LookupErrText(result);
        SysLogExt::PrintF(2, "%s(): %s, name=%s, meStateRequest=%u", kExecutePrefix, text ? text : "unknown error",
                          name.get(), request);
    }
}

}  // namespace VREX
