// The supervisor's event loop: requests on its queue, notifications of its tree, stop, resume
// and unload of the application, and the register of supervisor ports.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/supervisor/CAppContainer.h"
#include "legacy/supervisor/CDLLContainer.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/CTaskContainer.h"
#include "legacy/supervisor/detail/ListGuards.h"
#include "legacy/supervisor/detail/SupervisorState.h"
#include "legacy/supervisor/detail/TreeNodes.h"

namespace VREX {

namespace {

using supervisor_detail::Debug;
using supervisor_detail::OpenNode;
using supervisor_detail::State;

constexpr const char kLoopFnStart[] = "CSupervisor::STATE_T VREX::CSupervisor::Start(VREX::CSupervisor::RUNNING_MODE_T)";
constexpr const char kFnInternalStop[] = "ULONG VREX::CSupervisor::InternalStop(TID, bool, bool)";
constexpr const char kFnInternalResume[] = "ULONG VREX::CSupervisor::InternalResume(bool)";
constexpr const char kFnInternalUnload[] = "ULONG VREX::CSupervisor::InternalUnload()";
constexpr const char kFnStop[] = "ULONG VREX::CSupervisor::Stop()";
constexpr const char kFnResume[] = "ULONG VREX::CSupervisor::Resume()";
constexpr const char kFnStopExternal[] = "ULONG VREX::CSupervisor::StopExternal(USHORT)";
constexpr const char kFnResumeExternal[] = "ULONG VREX::CSupervisor::ResumeExternal(USHORT)";
constexpr const char kFnSubscribe[] = "ULONG VREX::CSupervisor::Subscribe(const char *, ULONG)";

constexpr const char kLoopListenerName[] = "tcpserver_root";
constexpr const char kQueueServerName[] = "fmqserv_0";
// Flag of tasks that stop before the others and resume after them.
constexpr std::uint32_t kEarlyTask = 0x00400000u;
constexpr unsigned kStopWaitMs = 20000;
constexpr unsigned kResumeWaitMs = 25000;
constexpr unsigned kAnswerTries = 5;
constexpr unsigned kAnswerRetryMs = 100;
constexpr unsigned kFullQueue = 0x20000008u;
constexpr int kShutdownSteps = 40;
constexpr unsigned kShutdownStepMs = 50;
constexpr unsigned kListenerPollMs = 20;
constexpr std::chrono::seconds kListenerDeadline{40};
// How often the unload logs a task it is still waiting for.
constexpr std::chrono::seconds kStillRunningLogEvery{30};
constexpr std::size_t kPortNameLength = 10;
constexpr std::uint64_t kNoEvent = ~std::uint64_t{0};

// Upper-case hexadecimal as where the queue is created, so that a port with letters finds it.
CText LoopQueueName(unsigned short port) {
    CText name;
    name.Format("SUPV%04X", static_cast<unsigned>(port));
    return name;
}

std::string NameOf(const CLibContainer& container) {
    char* raw = nullptr;
    if (container.GetName(&raw) != ERR_OK)
        return std::string();
    const std::unique_ptr<char[]> name(raw);
    return name.get();
}

void PutName(SUPV_ANSWER_T& answer, const std::string& name) {
    std::snprintf(answer.name, sizeof answer.name, "%s", name.c_str());
}

// The task, locked, while it is listed; null once it has left the list. It is found by itself,
// not by its name: a task may have none, and a lookup by name would miss it. Its address alone
// does not do either: a task made after it has been destroyed may be listed at the same
// address, so the serial number must match too. The walk is made under the read lock, so that
// a task leaving the list meanwhile does not cut it short.
CTaskContainer* LockListed(const CTaskContainer* wanted, std::uint64_t serial) {
    CSupervisor supervisor;
    if (supervisor.InternalReadLock() != ERR_OK)
        return nullptr;
    CTaskContainer* found = nullptr;
    for (CTaskContainer* task = supervisor.GetFirstTask(); task != nullptr;) {
        if (task == wanted && task->GetSerial() == serial) {
            found = task;
            break;
        }
        CTaskContainer* next = supervisor.GetNextTask(task);
        task->Release();
        task = next;
    }
    supervisor.InternalReadUnlock();
    return found;
}

// The task to wait for: one listed (task and serial), or one that has left the list and is
// counted as ending under its name (no task). A task listed later under that name is another
// one, and is not waited for.
struct Awaited {
    const CTaskContainer* task;
    std::uint64_t serial;
    std::string name;
};

Awaited AwaitedListed(const CTaskContainer& task, std::string name) {
    return {&task, task.GetSerial(), std::move(name)};
}

Awaited AwaitedEnding(std::string name) {
    return {nullptr, 0, std::move(name)};
}

CTaskContainer* LockListed(const Awaited& awaited) {
    return awaited.task != nullptr ? LockListed(awaited.task, awaited.serial) : nullptr;
}

// Whether the task is listed, or has left the list and still runs its own Unload and
// destructor. A task leaves the list and is counted as ending under the list's write lock, so
// one not found listed here and not counted as ending afterwards has ended.
bool TaskPresent(const Awaited& awaited) {
    if (CTaskContainer* task = LockListed(awaited)) {
        task->Release();
        return true;
    }
    const std::string& name = awaited.name;
    auto& state = State();
    std::scoped_lock guard(state.endingMutex);
    return state.endingTasks.count(name) != 0;
}

// The names of the tasks that have left the list and are still ending.
std::vector<std::string> EndingTasks() {
    auto& state = State();
    std::scoped_lock guard(state.endingMutex);
    return std::vector<std::string>(state.endingTasks.begin(), state.endingTasks.end());
}

// Waits until the task is neither listed nor ending any more; false at the deadline.
bool WaitUnlisted(const Awaited& awaited, std::chrono::steady_clock::duration timeout, unsigned stepMs) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!TaskPresent(awaited))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Sleep(stepMs);
    }
}

// Waits until the task of that name has ended: off the list, its own Unload and destructor
// done. One not ended after slowAfter is logged as slow, and waited for on, logged again every
// kStillRunningLogEvery: what the unload removes next (the tree first, the plug-in libraries
// last) may still be in its hands, and would be freed under it.
void WaitEnded(const Awaited& awaited, std::chrono::steady_clock::duration slowAfter, unsigned stepMs) {
    const std::string& name = awaited.name;
    if (WaitUnlisted(awaited, slowAfter, stepMs))
        return;
    {
        CTaskContainer* task = LockListed(awaited);
        const char* stateName = task != nullptr ? CLibContainer::StateName(task->GetState()) : "UNDEFINED";
        SysLogExt::PrintF(3, "%s(): Task %s never reached the correct shutdown state. Current state:%s",
                          kFnInternalUnload, name.c_str(), stateName);
        if (task != nullptr)
            task->Release();
    }
    while (!WaitUnlisted(awaited, kStillRunningLogEvery, stepMs))
        SysLogExt::PrintF(3, "%s(): still waiting for task %s to end", kFnInternalUnload, name.c_str());
}

}  // namespace

// --- Start and the loop ------------------------------------------------------------------------------

CSupervisor::STATE_T CSupervisor::Start(RUNNING_MODE_T mode) {
    const STATE_T current = meState.load();
    if (current != INITIALIZED) {
        SysLogExt::PrintF(2, "%s(): Wrong state, state == %s", kLoopFnStart, StateName(current));
        return INTERNAL_ERROR;
    }
    mbRunAsDaemon.store(mode == RUNNING_MODE_DAEMON);
    Debug("Supervisor start");
    Debug("Start applications");
    const unsigned result = mulTreeStat == 1 ? ProcessDefaults() : ProcessPath("appl.startup.list");
    Debug("Start applications started, res=0x%x", result);
    // A main item that failed ends the start. A mount the event loop makes later is no failed
    // item (its result is 0), so a supervisor whose root is not reachable yet still starts.
    if (result != ERR_OK)
        return UNINITIALIZED;
    Debug("Start add-ons");
    ProcessPath("appl.startup.add");
    Debug("Start One-shots");
    ProcessPath("appl.startup.oneshot");
    Debug("Start set startup event");
    if (mhStartupEvent != 0 && mhStartupEvent != static_cast<HANDLE>(-1))
        FSetEvent(mhStartupEvent);
    return EventHandler(mode);
}

CSupervisor::STATE_T CSupervisor::EventHandler(RUNNING_MODE_T) {
    Debug("Enter event handler loop");
    mlThreadId.store(static_cast<std::int64_t>(GetCurrentThreadId()));
    meState.store(RUNNING);
    bool leave = false;
    while (!leave && meState.load() != UNINITIALIZED && mpQueue != nullptr) {
        HANDLE handles[3] = {mpQueue->GetHandle(), 0, 0};
        DWORD count = 1;
        for (HANDLE event : {mhChildDiedEvent, mhSigTermEvent}) {
            if (event != 0 && event != static_cast<HANDLE>(-1))
                handles[count++] = event;
        }
        const bool deferred = GetLocalResourceTree() != nullptr && GetGlobalResourceTree() == nullptr;
        Debug("CSupervisor::EventHandler waiting for msg...");
        const DWORD woken =
            FWaitForMultipleObjects(count, handles, 0, deferred ? GetSettings().deferredMountRetryMs : kInfiniteWait);
        if (woken == kWaitTimeout) {
            Debug("CSupervisor::EventHandler deferred mount...\n");
            RetryDeferredMount();
            continue;
        }
        if (woken == kWaitFailed) {
            SysLogExt::PrintF(2, "supv: wait failed, err = %u", GetLastError());
            Sleep(kAnswerRetryMs);  // no busy loop on a wait that keeps failing
            continue;
        }
        if (woken != kWaitObject0) {
            if (woken >= count)
                SysLogExt::PrintF(2, "supv: unknown WaitFor... error %u\n", woken);
            continue;  // the child-died and termination events only wake the loop
        }
        CResource::SubscrMsg message{};
        while (!leave && mpQueue != nullptr &&
               mpQueue->Receive(reinterpret_cast<unsigned*>(&message), 0, 0, sizeof message) == ERR_OK) {
            HandleMessage(reinterpret_cast<const SUPV_MESSAGE_T&>(message), leave);
            message = CResource::SubscrMsg{};
        }
    }
    return meState.load();
}

// A deferred mount: a new client tree, connected and (for another supervisor than the root)
// mounted; kept as the global tree when both succeed. The root's global tree is its own tree,
// which is not mounted into itself. The root subscribes to its own stop and resume here
// instead: its start could not, as a subscription needs the global tree, which it did not have
// then.
bool CSupervisor::RetryDeferredMount() {
    auto client = std::make_unique<CClientResourceTree>();
    client->SetName(mLocalTreeName);
    const bool authenticate = !mServerUser.IsEmpty();
    if (client->Init(mServerAddr.AsChar(), musServerTreePort.load(), authenticate) != ERR_OK)
        return false;
    if (authenticate && client->Authenticate(mServerUser.AsChar(), mServerPasswd.AsChar()) != ERR_OK)
        return false;
    if (!IsRoot()) {
        // The root's folders first, as at a start with the root there: then the tree is mounted.
        TakeFoldersFromGlobalTree(client.get());
        if (MountResourceTree(client.get()) != ERR_OK)
            return false;
    }
    mpGlobalResourceTree.store(client.release());
    if (IsRoot()) {
        Subscribe("appl.supv.stop", kNotifyStop);
        Subscribe("appl.supv.resume", kNotifyResume);
    }
    LoadDefault(mLocalTreeName.AsChar(), musLocalTreePort.load());
    if (CServerResourceTree* local = mpLocalResourceTree.load())
        local->CallSubscr(CServerResourceTree::EVENT_LOADED, CResource::RES_CAUSE_SET, nullptr, nullptr);
    return true;
}

void CSupervisor::HandleMessage(const SUPV_MESSAGE_T& message, bool& leave) {
    Debug("supv: queue message");
    Debug("supv: message type %d", static_cast<int>(message.kind));
    const auto& notification = reinterpret_cast<const CResource::SubscrMsg&>(message);
    switch (message.kind & 0x7FFFFFFFu) {
    case kKindNotify:
        // Any write of the node asks for its action: the nodes are triggers.
        if (notification.param == kNotifyStop) {
            InternalStop(0, false, true);
            InternalStop(0, false, false);
            Subscribe("appl.supv.stop", kNotifyStop);
        } else if (notification.param == kNotifyResume) {
            InternalResume(false);
            InternalResume(true);
            Subscribe("appl.supv.resume", kNotifyResume);
        } else if (notification.param == kNotifyUnload) {
            leave = InternalUnload() == ERR_OK;
        } else {
            SysLogExt::PrintF(3, "supv: unknown message %u", notification.param);
        }
        return;
    case kKindReplyRequest: {
        CResource::SubscrMsg request = notification;
        CServerResource::SendReply(request);
        return;
    }
    case kKindTreeNotify: {
        // The short form of a tree notification: the mount point's name; event 0x02 is a mount
        // point added, 0x04 one attached or detached. An attached one (a server mounted at an
        // existing mount point) carries its name; a detached one has gone and carries none.
        char name[48] = {};
        std::memcpy(name, notification.data, sizeof name - 1);
        const bool unmounted = notification.param == CServerResourceTree::EVENT_MOUNT_CHANGED && name[0] == '\0';
        Debug(unmounted ? "supv: subtree %s unmounted\n" : "supv: subtree %s mounted\n", name);
        return;
    }
    case kKindRequest:
        HandleRequest(message, leave);
        return;
    default:
        SysLogExt::PrintF(3, "supv: unknown message %u", message.kind);
        return;
    }
}

void CSupervisor::HandleRequest(const SUPV_MESSAGE_T& message, bool& leave) {
    SUPV_ANSWER_T answer{};
    std::string name(message.name, strnlen(message.name, kPortNameLength));
    switch (message.request) {
    case REQUEST_LIST_LIBS:
    case REQUEST_LIST_TASKS:
    case REQUEST_LIST_APPS:
    case REQUEST_LIST_DLLS:
    case REQUEST_LIST_PORTS:
        AnswerList(message);
        return;
    case REQUEST_STOP: {
        AnnouceStop(true);
        InternalStop(message.threadId, false, true);
        InternalStop(message.threadId, false, false);
        if (IsRoot()) {
            std::vector<MappedPort> ports;
            {
                std::scoped_lock guard(mPortMutex);
                ports = mpMappedPorts;
            }
            for (const auto& entry : ports)
                StopExternal(entry.port);
            if (CResourceTree* tree = GetLocalResourceTree()) {
                OpenNode stop;
                if (tree->OpenResource(CResourcePath("appl.supv.stop"), stop.out(), nullptr) == ERR_OK)
                    supervisor_detail::WriteValue(stop.get(), nullptr, CResourceValue(true));
            }
        }
        ReplyDone(message);
        return;
    }
    case REQUEST_RESUME: {
        AnnouceStop(false);
        InternalResume(false);
        InternalResume(true);
        if (IsRoot()) {
            if (CResourceTree* tree = GetLocalResourceTree()) {
                OpenNode resume;
                if (tree->OpenResource(CResourcePath("appl.supv.resume"), resume.out(), nullptr) == ERR_OK)
                    supervisor_detail::WriteValue(resume.get(), nullptr, CResourceValue(true));
            }
            std::vector<MappedPort> ports;
            {
                std::scoped_lock guard(mPortMutex);
                ports = mpMappedPorts;
            }
            for (auto it = ports.rbegin(); it != ports.rend(); ++it)
                ResumeExternal(it->port);
        }
        ReplyDone(message);
        return;
    }
    case REQUEST_UNLOAD: {
        // The answer, the unload's result, goes to the requester's reply queue and event, which
        // the unload leaves in place: it is sent after the unload.
        const SUPV_MESSAGE_T copy = message;
        const unsigned result = InternalUnload();
        answer.value = result;
        Answer(copy, answer);
        if (copy.replyEvent != kNoEvent)
            SendReply(static_cast<HANDLE>(copy.replyEvent), copy.processId);
        leave = true;
        return;
    }
    case REQUEST_REFRESH:
        Debug("supv: refresh loop requested\n");
        return;
    case REQUEST_REGISTER_PORT: {
        unsigned short port = 0;
        RegisterPort(name.c_str(), message.number, port);
        answer.value = port;
        answer.extra = message.number;
        PutName(answer, name);
        Answer(message, answer);
        return;
    }
    case REQUEST_DEREGISTER_PORT:
        // A deregistration is not answered.
        DeregisterPort(name.c_str());
        return;
    case REQUEST_QUERY_PORT: {
        unsigned short port = 0;
        QueryPort(name.c_str(), port);
        answer.value = port;
        PutName(answer, name);
        Answer(message, answer);
        return;
    }
    case REQUEST_QUERY_NAME: {
        CText found;
        if (QueryPort(static_cast<unsigned short>(message.number), found) == ERR_OK) {
            answer.value = message.number;
            PutName(answer, found.AsChar());
        }
        Answer(message, answer);
        return;
    }
    default:
        SysLogExt::PrintF(3, "supv: unknown message %u", message.request);
        return;
    }
}

void CSupervisor::AnswerList(const SUPV_MESSAGE_T& message) {
    std::vector<SUPV_ANSWER_T> answers;
    {
        // Each list is read in one pass under the read lock: a task or application may leave its
        // list at any time, and a walk from one element to the next would stop at one that left.
        ReadGuard listed(*this);
        const auto add = [&answers](CLibContainer& container, std::uint32_t extra) {
            SUPV_ANSWER_T answer{};
            answer.value = static_cast<std::uint32_t>(container.GetState());
            answer.state = answer.value;
            answer.extra = extra;
            PutName(answer, NameOf(container));
            answers.push_back(answer);
        };
        switch (message.request) {
        case REQUEST_LIST_LIBS:
            for (CLibContainer* lib = GetFirstLib(); lib != nullptr;) {
                add(*lib, 0);
                CLibContainer* next = GetNextLib(lib);
                lib->Release();
                lib = next;
            }
            break;
        case REQUEST_LIST_TASKS: {
            SUPV_ANSWER_T self{};
            self.value = self.state = CLibContainer::STARTED;
            self.extra = static_cast<std::uint32_t>(mlThreadId.load());
            PutName(self, "(supv)");
            answers.push_back(self);
            for (CTaskContainer* task = GetFirstTask(); task != nullptr;) {
                add(*task, static_cast<std::uint32_t>(task->GetTid()));
                CTaskContainer* next = GetNextTask(task);
                task->Release();
                task = next;
            }
            break;
        }
        case REQUEST_LIST_APPS:
            for (CAppContainer* app = GetFirstApp(); app != nullptr;) {
                add(*app, static_cast<std::uint32_t>(app->GetProcessId()));
                CAppContainer* next = GetNextApp(app);
                app->Release();
                app = next;
            }
            break;
        case REQUEST_LIST_DLLS:
            for (CDLLContainer* dll = GetFirstDLL(); dll != nullptr;) {
                add(*dll, 0);
                CDLLContainer* next = GetNextDLL(dll);
                dll->Release();
                dll = next;
            }
            break;
        case REQUEST_LIST_PORTS: {
            std::scoped_lock guard(mPortMutex);
            for (const auto& entry : mpMappedPorts) {
                SUPV_ANSWER_T answer{};
                answer.value = entry.port;
                answer.extra = entry.order;
                PutName(answer, entry.name.substr(0, kPortNameLength));
                answers.push_back(answer);
            }
            break;
        }
        default:
            break;
        }
    }
    answers.push_back(SUPV_ANSWER_T{});  // the end of the list
    for (const SUPV_ANSWER_T& answer : answers)
        Answer(message, answer);
}

// The loop keeps the queue it answered last attached: a requester usually asks again.
void CSupervisor::Answer(const SUPV_MESSAGE_T& message, const SUPV_ANSWER_T& answer) {
    if (message.replyQueue == CQueue::kNoQueue)
        return;
    auto& state = State();
    std::scoped_lock guard(state.replyMutex);
    SUPV_ANSWER_T copy = answer;
    unsigned sent = ERR_BAD_DATA;
    if (state.replyQueue && state.replyQueue->GetQueueID() == message.replyQueue)
        sent = SendReply(*state.replyQueue, reinterpret_cast<unsigned*>(&copy), kAnswerTries);
    if (sent != ERR_OK && sent != kFullQueue) {
        // Not attached yet, or a queue that went since (a new one may have its id).
        state.replyQueue = std::make_unique<CQueue>();
        if (state.replyQueue->Attach(message.replyQueue) != ERR_OK) {
            state.replyQueue.reset();
            SysLogExt::PrintF(3, "Failed to attach to send register port answer");
            return;
        }
        sent = SendReply(*state.replyQueue, reinterpret_cast<unsigned*>(&copy), kAnswerTries);
    }
    if (sent != ERR_OK)
        SysLogExt::PrintF(3, "Failed to send register port answer. err:%d", static_cast<int>(sent));
}

void CSupervisor::ReplyDone(const SUPV_MESSAGE_T& message) {
    if (message.replyEvent != kNoEvent)
        SendReply(static_cast<HANDLE>(message.replyEvent), message.processId);
    if (message.replyQueue != CQueue::kNoQueue) {
        SUPV_ANSWER_T done{};
        done.value = static_cast<std::uint32_t>(meState.load());
        Answer(message, done);
    }
}

unsigned CSupervisor::SendReply(CQueue& queue, unsigned* message, unsigned tries) {
    unsigned result = queue.Send(message, sizeof(SUPV_ANSWER_T));
    for (unsigned attempt = 0; result == kFullQueue && attempt < tries; ++attempt) {
        Sleep(kAnswerRetryMs);
        result = queue.Send(message, sizeof(SUPV_ANSWER_T));
    }
    return result;
}

// Events are handles of this process's own registry: another process's handle names no event
// here, and no descriptor of that process leads to one, so setting it would do nothing and
// report success. Such a requester is refused instead.
unsigned CSupervisor::SendReply(HANDLE event, unsigned long processId) {
    if (processId != GetCurrentProcessId()) {
        SysLogExt::PrintF(2, "supv: the requester (process %lu) is in another process; its event cannot be set",
                          processId);
        return ERR_UNSUPPORTED;
    }
    return FSetEvent(event) != 0 ? ERR_OK : ERR_NOHANDLE;
}

// --- Requests to a supervisor's queue ----------------------------------------------------------

// Every failure but the time-out answers 0x64040002 (no queue to send on, no event, a failed
// send or wait). Queues are this process's: a supervisor of another process has none here.
unsigned CSupervisor::SendRequest(unsigned short port, std::uint32_t request, bool ownQueue, unsigned timeoutMs) {
    const char* prefix = request == REQUEST_STOP ? (ownQueue ? kFnStop : kFnStopExternal)
                                                 : (ownQueue ? kFnResume : kFnResumeExternal);
    CQueue queue;
    unsigned result = ERR_OK;
    if (ownQueue) {
        const std::uint32_t id = State().queueId.load();
        result = id == CQueue::kNoQueue ? ERR_NOHANDLE : queue.Attach(id);
    } else {
        result = queue.Attach(LoopQueueName(port).AsWChar());
    }
    HANDLE event = 0;
    if (result == ERR_OK) {
        event = FCreateEvent(nullptr, 0, 0, nullptr);
        if (event == static_cast<HANDLE>(-1))
            event = 0;
        if (event == 0)
            result = ERR_NOHANDLE;
    }
    if (result == ERR_OK) {
        SUPV_MESSAGE_T message{};
        message.kind = kKindRequest;
        message.request = request;
        message.replyQueue = CQueue::kNoQueue;
        message.replyEvent = event;
        message.processId = static_cast<std::uint32_t>(GetCurrentProcessId());
        message.threadId = ownQueue ? GetCurrentThreadId() : 0;
        result = queue.Send(reinterpret_cast<unsigned*>(&message), sizeof message);
        if (result == ERR_OK) {
            const DWORD woken = FWaitForSingleObject(event, timeoutMs);
            result = woken == kWaitObject0 ? ERR_OK : woken == kWaitTimeout ? ERR_TIMEOUT : ERR_NOHANDLE;
        }
    }
    if (result != ERR_OK) {
        if (result != ERR_TIMEOUT)
            result = ERR_NOHANDLE;
        if (ownQueue)
            SysLogExt::PrintF(2, "%s[%p](): 0x%X, sent on queueId=%u, reply on eventHandle=%lu", prefix,
                              static_cast<void*>(this), result, queue.GetQueueID(), static_cast<unsigned long>(event));
        else
            SysLogExt::PrintF(2, "%s[%p](port=%u): 0x%X, sent on queueId=%u, reply on eventHandle=%lu", prefix,
                              static_cast<void*>(this), static_cast<unsigned>(port), result, queue.GetQueueID(),
                              static_cast<unsigned long>(event));
    }
    if (event != 0)
        FCloseEvent(event);
    return result;
}

unsigned CSupervisor::Stop() {
    return SendRequest(0, REQUEST_STOP, true, kStopWaitMs);
}

unsigned CSupervisor::Resume() {
    return SendRequest(0, REQUEST_RESUME, true, kResumeWaitMs);
}

unsigned CSupervisor::StopExternal(unsigned short port) {
    return SendRequest(port, REQUEST_STOP, false, kStopWaitMs);
}

unsigned CSupervisor::ResumeExternal(unsigned short port) {
    return SendRequest(port, REQUEST_RESUME, false, kResumeWaitMs);
}

unsigned CSupervisor::Unload() {
    const std::uint32_t id = State().queueId.load();
    if (id == CQueue::kNoQueue)
        return ERR_UNINITIALIZED;
    CQueue queue;
    if (const unsigned attached = queue.Attach(id); attached != ERR_OK)
        return attached;
    SUPV_MESSAGE_T message{};
    message.kind = kKindRequest;
    message.request = REQUEST_UNLOAD;
    message.replyQueue = CQueue::kNoQueue;
    message.replyEvent = kNoEvent;
    message.processId = static_cast<std::uint32_t>(GetCurrentProcessId());
    message.threadId = GetCurrentThreadId();
    return queue.Send(reinterpret_cast<unsigned*>(&message), sizeof message);
}

// --- Stop, resume, unload -------------------------------------------------------------------------------

unsigned CSupervisor::InternalStop(std::uint64_t except, bool suspendOnTimeout, bool early) {
    if (meState.load() == UNINITIALIZED) {
        SysLogExt::PrintF(3, "%s[%p](): ERR_WRONG_STATE, meState=%s", kFnInternalStop, static_cast<void*>(this),
                          StateName(UNINITIALIZED));
        return ERR_WRONG_STATE;
    }
    ReadGuard guard(*this);
    if (!guard.ok())
        return guard.result();
    CServerResource::InhibitSynchronousSubscriptions(true);
    for (Wrapper* node = mpLoadedTasks; node != nullptr; node = node->mpNext) {
        auto* task = static_cast<CTaskContainer*>(node->mpContainer);
        if (((task->GetFlags() & kEarlyTask) != 0) != early)
            continue;
        // 0 excepts no task: a task whose thread has not recorded its id yet also reads 0, and
        // must be stopped all the same.
        if (except != 0 && task->GetTid() == except)
            continue;
        const CLibContainer::STATE_T before = task->GetState();
        if (before != CLibContainer::STARTED && before != CLibContainer::START_FAILED)
            continue;
        // A task that never got a thread (its start failed) has nothing to stop, and its stop
        // would be refused, failing this stop and every unload after it. One whose stop request
        // already stands (an earlier stop timed out) is asked again: it takes that as a repeat.
        const std::uint32_t request = task->GetStateRequest();
        if (request != CTaskContainer::REQUEST_START && request != CTaskContainer::REQUEST_STOP)
            continue;
        const unsigned result = task->Stop();
        if ((task->GetFlags() & CTaskContainer::kNoHandshake) != 0) {
            // Nothing stops such a task but its own end; its thread cannot be frozen here, so
            // it is only marked (its stop request stands until it is resumed).
            const bool queueServer = result == ERR_OK && NameOf(*task) == kQueueServerName;
            if (!queueServer)
                FSuspendThread(task->GetHandle());
            task->SetState(queueServer ? CLibContainer::STOPPED : CLibContainer::STOP_FAILED_SUSPENDED);
            continue;
        }
        if (result == ERR_OK) {
            task->SetState(CLibContainer::STOPPED);
        } else if (result == ERR_TIMEOUT) {
            if (suspendOnTimeout) {
                FSuspendThread(task->GetHandle());
                task->SetState(CLibContainer::STOP_FAILED_SUSPENDED);
            }
        } else {
            task->SetState(before);
            return result;
        }
    }
    meState.store(STOPPED);
    return ERR_OK;
}

unsigned CSupervisor::InternalResume(bool early) {
    if (!early && meState.load() != STOPPED) {
        SysLogExt::PrintF(2, "%s[%p](onlyEarly=%u): ERR_WRONG_STATE <= meState=%u", kFnInternalResume,
                          static_cast<void*>(this), early ? 1u : 0u, static_cast<unsigned>(meState.load()));
        return ERR_WRONG_STATE;
    }
    CServerResource::InhibitSynchronousSubscriptions(false);
    {
        ReadGuard guard(*this);
        if (!guard.ok())
            return guard.result();
        Wrapper* oldest = mpLoadedTasks;
        while (oldest != nullptr && oldest->mpNext != nullptr)
            oldest = oldest->mpNext;
        for (Wrapper* node = oldest; node != nullptr; node = node->mpPrev) {
            auto* task = static_cast<CTaskContainer*>(node->mpContainer);
            if (((task->GetFlags() & kEarlyTask) != 0) != early)
                continue;
            if (task->GetState() == CLibContainer::STOP_FAILED_SUSPENDED) {
                FResumeThread(task->GetHandle());
                if (task->Resume() == ERR_OK)  // withdraws the stop request that still stands
                    task->SetState(CLibContainer::STARTED);
            } else if (task->GetStateRequest() == CTaskContainer::REQUEST_STOP && task->Resume() == ERR_OK) {
                task->SetState(CLibContainer::STARTED);
            }
        }
    }
    meState.store(RUNNING);
    return ERR_OK;
}

unsigned CSupervisor::InternalUnload() {
    unsigned result = InternalStop(0, false, true);
    if (result == ERR_OK)
        result = InternalStop(0, false, false);
    if (result != ERR_OK) {
        SysLogExt::PrintF(2, "%s[%p](): 0x%X", kFnInternalUnload, static_cast<void*>(this), result);
        return result;
    }
    return TearDown();
}

// Asks every task but the tree server's listener to end, and waits until the ones that run
// have ended, their own Unload and destructor included; so are the tasks that left the list on
// their own and are still ending. The aggregate sender is one of them: an ending sender takes
// itself out of its tree under the tree's lock, so the tree, which stays, never wakes it after.
void CSupervisor::ShutDownTasks(bool runningOnly) {
    const auto wanted = [](const std::string& name) { return name != kLoopListenerName; };
    std::vector<Awaited> listed;
    std::vector<Awaited> running;
    {
        // One pass under the read lock: a task may leave the list at any time, and a walk from
        // one task to the next would stop at one that left meanwhile, missing every task behind
        // it (which would then run on while the tree goes).
        ReadGuard guard(*this);
        for (CTaskContainer* task = GetFirstTask(); task != nullptr;) {
            const std::string name = NameOf(*task);
            if (wanted(name) && (!runningOnly || task->GetHandle() != 0))
                listed.push_back(AwaitedListed(*task, name));
            CTaskContainer* next = GetNextTask(task);
            task->Release();
            task = next;
        }
        for (const std::string& name : EndingTasks()) {
            if (wanted(name))
                running.push_back(AwaitedEnding(name));
        }
    }
    // Each task is taken again by itself, not by its name: a task listed without a name would
    // not be found by one, and would run on while the tree and the libraries go. A task listed
    // since (at the address of one that has ended, or under its name) is not taken for it,
    // neither here nor in the wait below, which would otherwise wait for ever for a task that
    // nothing told to end: it is one started during the unload. One started during the first
    // pass is ended by the pass after the listener; one started after that pass, which keeps
    // the tree listed, by the pass that follows the refused deletion of the tree. No task
    // starts during that last pass: Start refuses from before it (see TearDown).
    for (const Awaited& entry : listed) {
        const std::string& name = entry.name;
        CTaskContainer* task = LockListed(entry);
        if (task == nullptr) {
            running.push_back(AwaitedEnding(name));  // it left the list meanwhile: it may still be ending
            continue;
        }
        const bool hasThread = task->GetHandle() != 0;
        if (task->GetStateRequest() == CTaskContainer::REQUEST_STOP &&
            ((task->GetFlags() & CTaskContainer::kNoHandshake) != 0 ||
             task->GetState() == CLibContainer::STOP_FAILED_SUSPENDED)) {
            FResumeThread(task->GetHandle());
            task->Resume();  // a tree session (no handshake) is woken to end only while it runs
        }
        const CLibContainer::STATE_T taskState = task->GetState();
        unsigned result = task->Shutdown();
        if (result != ERR_OK)
            SysLogExt::PrintF(3, "%s[%p](): %s, %s, 0x%X", kFnInternalUnload, static_cast<void*>(this), name.c_str(),
                              CLibContainer::StateName(taskState), result);
        if (result == ERR_WRONG_STATE && task->GetStateRequest() == CTaskContainer::REQUEST_START) {
            // Refused while it runs: a task answering no handshake that was resumed above but
            // whose class has no shutdown of its own, or one started after the stops. It is
            // stopped and then shut down, which every task takes, so that it is told to end.
            task->Stop();
            result = task->Shutdown();
            if (result != ERR_OK)
                SysLogExt::PrintF(3, "%s[%p](): %s, %s, 0x%X", kFnInternalUnload, static_cast<void*>(this),
                                  name.c_str(), CLibContainer::StateName(task->GetState()), result);
        }
        if (hasThread && (task->GetFlags() & CTaskContainer::kNoHandshake) == 0 &&
            task->GetStateRequest() == CTaskContainer::REQUEST_SHUTDOWN) {
            // The shutdown wakes the body only when it finds the task listed as stopped, and it
            // takes back the stop event. A body that has not taken its stop yet (busy through a
            // stop that timed out, or answering it just now) would then wait for ever: both
            // events are set again, so it finds the shutdown from either wait and ends.
            FSetEvent(task->GetStopEvent());
            FSetEvent(task->GetShutdownEvent());
        }
        task->Release();  // a started task belongs to its thread from here on
        if (hasThread)
            running.push_back(entry);
    }
    // A task that has not ended within the steps is logged and then waited for until it has:
    // a task still running may hold the tree, which goes next. Every task waited for has been
    // told to end above (a refused shutdown is followed by a stop and a shutdown) or was ending
    // already, so the wait lasts only while such tasks are ending.
    const auto deadline = std::chrono::milliseconds(kShutdownSteps * kShutdownStepMs);
    const auto start = std::chrono::steady_clock::now();
    for (const Awaited& awaited : running) {
        const auto spent = std::chrono::steady_clock::now() - start;
        WaitEnded(awaited, spent < deadline ? deadline - spent : std::chrono::milliseconds(0), kShutdownStepMs);
    }
}

// Libraries whose Unload succeeds are destroyed; the others stay listed.
void CSupervisor::UnloadLibraries() {
    std::vector<CLibContainer*> unloaded;
    Debug("Unload loaded libs");
    for (CLibContainer* lib = GetFirstLib(); lib != nullptr;) {
        const unsigned result = lib->Unload();
        if (result == ERR_OK) {
            lib->SetState(CLibContainer::UNLOADED);
            unloaded.push_back(lib);
        } else {
            lib->SetState(CLibContainer::UNLOAD_FAILED);
        }
        CLibContainer* next = GetNextLib(lib);
        lib->Release();
        lib = next;
    }
    Debug("Delete loaded libs");
    for (CLibContainer* lib : unloaded) {
        if (RemoveLib(lib) == ERR_OK)
            delete lib;
    }
}

unsigned CSupervisor::TearDown() {
    auto& state = State();
    {
        // Set under the write lock: a task listed before is found by the task pass below; one
        // listed after finds the mark when it looks (IsUnloading) and is not started. Whoever
        // looks does so under the read lock, together with the start, so a task it starts has
        // its thread before the mark and is waited for by the task pass.
        WriteGuard marking(*this);
        state.unloading.store(true);
    }
    Debug("unloading ");
    // Applications: their children are not signalled.
    while (CAppContainer* app = GetFirstApp()) {
        app->Release();
        if (RemoveApp(app) != ERR_OK)
            break;
        delete app;
    }
    // Tasks, connections of the tree server included; then the global tree, which tasks may
    // still use until they have ended.
    ShutDownTasks();
    if (CClientResourceTree* global = mpGlobalResourceTree.exchange(nullptr)) {
        Debug("deleting client tree");
        delete global;
    }
    // Libraries.
    UnloadLibraries();
    // The port register, the tree server's listener, then the tree.
    {
        std::scoped_lock guard(mPortMutex);
        mpMappedPorts.clear();
    }
    Awaited listenerEnded = AwaitedEnding(kLoopListenerName);
    if (CTaskContainer* listener = GetTask(kLoopListenerName)) {
        if (listener->GetStateRequest() == CTaskContainer::REQUEST_STOP)
            listener->Resume();
        listener->Shutdown();
        listenerEnded = AwaitedListed(*listener, kLoopListenerName);
        listener->Release();
    }
    // It serves the tree: the tree goes only once it has ended (also one that left the list on
    // its own and is still ending).
    WaitEnded(listenerEnded, kListenerDeadline, kListenerPollMs);
    // The listener kept accepting until now, after the tasks were told to end: a connection it
    // took meanwhile has a task that nothing told to end. The listener's own drain waits for
    // such tasks only for a while and only until they give their connection slot back, before
    // their own destruction is done; so the tasks that run now are ended and waited for once
    // more, before the tree goes. No new connection can come any more.
    ShutDownTasks(true);
    // What is left: the tasks that never ran. They go before the tree: some took it at their
    // initialisation, and the tree is not deleted while a task is listed.
    std::vector<const CTaskContainer*> left;
    {
        ReadGuard listed(*this);  // one pass: see ShutDownTasks
        for (CTaskContainer* task = GetFirstTask(); task != nullptr;) {
            left.push_back(task);
            CTaskContainer* next = GetNextTask(task);
            task->Release();
            task = next;
        }
    }
    for (const CTaskContainer* entry : left) {
        // The look (has it a thread?) and the removal are one step under the write lock. Another
        // thread may still start a listed task by name (only the tree server's connections look
        // at the unload's mark first), and does so under the read lock throughout: either the
        // task has its thread before this step and stays for the task pass below, or the start
        // no longer finds it. Looked at apart from the removal, a task started in between would
        // be destroyed here while its thread runs.
        CTaskContainer* task = nullptr;
        {
            WriteGuard guard(*this);
            if (!guard.ok())
                continue;
            Wrapper* node = Wrapper::Find(mpLoadedTasks, entry);  // by itself: see ShutDownTasks
            if (node == nullptr)
                continue;
            auto* listed = static_cast<CTaskContainer*>(node->mpContainer);
            if (listed->GetHandle() != 0 || RemoveTaskWriteLocked(listed) != ERR_OK)
                continue;
            task = listed;
        }
        task->WaitUntilOpenCountAtMost(0);  // off the list: its other holders let go
        task->Unload();
        task->SetState(CLibContainer::UNLOADED);
        task->Delete();
        delete task;
    }
    // A task another thread started after the task pass keeps the tree listed: it is ended once
    // more and the deletion tried again. That pass is the last one: from here on Start refuses a
    // task (the mark is set under the write lock and Start looks at it under the read lock), so a
    // task started before has its thread when the pass looks, and none starts after it. A
    // deletion still refused leaves the tree in place, so the unload says so and reports it
    // rather than success.
    {
        WriteGuard refusing(*this);
        state.startsRefused.store(true);
    }
    unsigned treeResult = DeleteResourceTree();
    if (treeResult == ERR_WRONG_STATE) {
        ShutDownTasks(true);
        treeResult = DeleteResourceTree();
    }
    if (treeResult != ERR_OK)
        SysLogExt::PrintF(2, "Deleting the local resource tree failed: 0x%X", treeResult);
    // Libraries whose first unload failed get one more try.
    Debug("Delete first atempt failed libs");
    Debug("Try nr: %d", 1);
    std::vector<CLibContainer*> failed;
    for (CLibContainer* lib = GetFirstLib(); lib != nullptr;) {
        failed.push_back(lib);
        CLibContainer* next = GetNextLib(lib);
        lib->Release();
        lib = next;
    }
    for (CLibContainer* lib : failed) {
        const unsigned result = lib->Unload();
        Debug("[%s, res = 0x%x]", NameOf(*lib).c_str(), result);
        if (result == ERR_OK) {
            if (RemoveLib(lib) == ERR_OK)
                delete lib;
        } else {
            SysLogExt::PrintF(2, "Unload not successful for %s", NameOf(*lib).c_str());
        }
    }
    // Plug-in libraries last: what their factories made is gone by now. They are destroyed so
    // that their containers and loaded libraries do not outlive the unload, and a later
    // initialisation can list a plug-in of the same name again.
    while (CDLLContainer* dll = GetFirstDLL()) {
        dll->Release();
        if (RemoveDLL(dll) != ERR_OK)
            break;
        delete dll;
    }
    if (mpQueue != nullptr) {
        mpQueue->Delete();
        delete mpQueue;
        mpQueue = nullptr;
    }
    {
        std::scoped_lock guard(state.replyMutex);
        state.replyQueue.reset();
    }
    state.queueId.store(CQueue::kNoQueue);
    CloseStartupHandles();
    state.startsRefused.store(false);
    state.unloading.store(false);
    meState.store(UNINITIALIZED);
    return treeResult;
}

unsigned CSupervisor::WaitForChildProcessToDie(CAppContainer*) {
    return ERR_UNSUPPORTED;
}

// --- Tree helpers ---------------------------------------------------------------------------------

unsigned CSupervisor::AnnouceStop(bool flag) {
    CSupervisor supervisor;  // makes sure the list lock exists
    CResourceTree* tree = GetLocalResourceTree();
    if (tree == nullptr)
        return ERR_UNINITIALIZED;
    OpenNode node;
    const unsigned opened = tree->OpenResource(CResourcePath("appl.supv.stopInitiated"), node.out(), nullptr);
    if (opened != ERR_OK)
        return opened;
    return supervisor_detail::WriteValue(node.get(), nullptr, CResourceValue(flag));
}

// The global tree of the root supervisor is its own tree, reached here directly; the nodes of
// another process's tree cannot notify this process's queue.
unsigned CSupervisor::Subscribe(const char* path, unsigned code) {
    if (GetGlobalResourceTree() == nullptr)
        return ERR_BAD_DATA;
    if (!IsRoot()) {
        SysLogExt::PrintF(3, "%s(): %s lies in another process's tree; its changes cannot reach this supervisor",
                          kFnSubscribe, path != nullptr ? path : "(null)");
        return ERR_UNSUPPORTED;
    }
    const std::uint32_t queueId = State().queueId.load();
    if (queueId == CQueue::kNoQueue) {
        SysLogExt::PrintF(2, "INVALID_QHANDLE_VALUE");
        return ERR_NOHANDLE;
    }
    CResourceTree* tree = GetLocalResourceTree();
    OpenNode node;
    const unsigned opened =
        tree != nullptr ? tree->OpenResource(CResourcePath(path), node.out(), nullptr) : ERR_UNINITIALIZED;
    if (opened != ERR_OK)
        return opened;
    return node.get()->AddSubscr(CResource::QUEUE, queueId, 0, code,
                                 static_cast<unsigned long>(GetCurrentThreadId()), CResource::NOREPLY, 0, 0, nullptr);
}

// --- Port register ------------------------------------------------------------------------------

// The register has a lock of its own, not the task list's write lock: the list lock cannot be
// taken for writing by a thread that reads it (it would wait for itself), and a container's
// Start runs under the read lock, so a task registering its port there would hang for ever.

unsigned CSupervisor::RegisterPort(const char* name, unsigned order, unsigned short& port) {
    if (name == nullptr)
        return ERR_BAD_PARAMETER;
    const std::string key(name);
    std::scoped_lock guard(mPortMutex);
    auto& ports = mpMappedPorts;
    unsigned highest = kFirstRegisteredPort - 1u;
    for (const auto& entry : ports) {
        if (entry.name == key) {
            port = entry.port;
            return ERR_OK;
        }
        highest = std::max<unsigned>(highest, entry.port);
    }
    // No port past 0xFFFF: in 16 bits it would wrap to 0, which names no port, and every later
    // name would be handed that 0 as well.
    if (highest >= 0xFFFFu)
        return ERR_OUT_OF_RANGE;
    port = static_cast<unsigned short>(highest + 1u);
    const auto at = std::find_if(ports.begin(), ports.end(),
                                 [order](const MappedPort& entry) { return entry.order < order; });
    ports.insert(at, MappedPort{key, port, order});
    return ERR_OK;
}

unsigned CSupervisor::DeregisterPort(const char* name) {
    const std::string key(name != nullptr ? name : "");
    std::scoped_lock guard(mPortMutex);
    auto& ports = mpMappedPorts;
    const auto found = std::find_if(ports.begin(), ports.end(),
                                    [&key](const MappedPort& entry) { return entry.name == key; });
    if (found == ports.end())
        return ERR_NOT_FOUND;
    ports.erase(found);
    return ERR_OK;
}

unsigned CSupervisor::QueryPort(const char* name, unsigned short& port) {
    const std::string key(name != nullptr ? name : "");
    std::scoped_lock guard(mPortMutex);
    for (const auto& entry : mpMappedPorts) {
        if (entry.name == key) {
            port = entry.port;
            return ERR_OK;
        }
    }
    return ERR_NOT_FOUND;
}

unsigned CSupervisor::QueryPort(unsigned short port, CText& name) {
    std::scoped_lock guard(mPortMutex);
    for (const auto& entry : mpMappedPorts) {
        if (entry.port == port) {
            name = entry.name.c_str();
            return ERR_OK;
        }
    }
    return ERR_NOT_FOUND;
}

}  // namespace VREX
