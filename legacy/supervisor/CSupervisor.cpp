#include "legacy/supervisor/CSupervisor.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "legacy/platform/CProtRsc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/supervisor/CTaskContainer.h"

namespace VREX {

std::atomic<CProtRsc*> CSupervisor::mpListLock{nullptr};
CSupervisor::Wrapper* CSupervisor::mpLoadedLibs = nullptr;
CSupervisor::Wrapper* CSupervisor::mpLoadedTasks = nullptr;
CResourceTree* CSupervisor::mpLocalResourceTree = nullptr;
CResourceTree* CSupervisor::mpGlobalResourceTree = nullptr;
std::atomic<bool> CSupervisor::mbDebug{false};
std::atomic<bool> CSupervisor::mbMeasureInitTime{false};
std::atomic<bool> CSupervisor::mbRunAsDaemon{false};
std::atomic<unsigned> CSupervisor::mStartTick{0};

namespace {

// Name of the task that serves the first connection of the resource-tree server.
constexpr const char* kFirstTcpServerTask = "tcpserver_0";

// Serialises the creation of the list lock by concurrent first supervisors.
std::mutex& listLockCreation() {
    static std::mutex creation;
    return creation;
}

const CText& localTreeName() {
    static const CText name;
    return name;
}

}  // namespace

// Takes the list lock for reading for one scope; ok() tells whether it was taken.
class CSupervisor::ReadGuard {
public:
    explicit ReadGuard(CSupervisor& supervisor) : mSupervisor(supervisor), mResult(supervisor.InternalReadLock()) {}
    ~ReadGuard() {
        if (mResult == ERR_OK)
            mSupervisor.InternalReadUnlock();
    }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    unsigned result() const { return mResult; }
    bool ok() const { return mResult == ERR_OK; }

private:
    CSupervisor& mSupervisor;
    unsigned mResult;
};

// Takes the list lock for writing for one scope. unlock()/relock() give it back and take it
// again while the scope waits for somebody else.
class CSupervisor::WriteGuard {
public:
    explicit WriteGuard(CSupervisor& supervisor)
        : mSupervisor(supervisor), mResult(supervisor.InternalWriteLock()), mHeld(mResult == ERR_OK) {}
    ~WriteGuard() {
        if (mHeld)
            mSupervisor.InternalWriteUnlock();
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    unsigned result() const { return mResult; }
    bool ok() const { return mResult == ERR_OK; }
    void unlock() {
        if (mHeld)
            mSupervisor.InternalWriteUnlock();
        mHeld = false;
    }
    unsigned relock() {
        mResult = mSupervisor.InternalWriteLock();
        mHeld = mResult == ERR_OK;
        return mResult;
    }

private:
    CSupervisor& mSupervisor;
    unsigned mResult;
    bool mHeld;
};

// --- Wrapper -------------------------------------------------------------------

void CSupervisor::Wrapper::Insert(Wrapper*& root, CLibContainer* container) {
    auto* node = new Wrapper;
    node->mpContainer = container;
    node->mpNext = root;
    if (root != nullptr)
        root->mpPrev = node;
    root = node;
}

void CSupervisor::Wrapper::Delete(Wrapper*& root, Wrapper* node) {
    if (root == nullptr) {
        SysLogExt::PrintF(1, "%s(pRoot=%p, pNode=%p)",
                          "static void VREX::CSupervisor::Wrapper::Delete(VREX::CSupervisor::Wrapper *&, "
                          "VREX::CSupervisor::Wrapper *)",
                          static_cast<void*>(root), static_cast<void*>(node));
        return;
    }
    if (node->mpPrev != nullptr)
        node->mpPrev->mpNext = node->mpNext;
    else
        root = node->mpNext;
    if (node->mpNext != nullptr)
        node->mpNext->mpPrev = node->mpPrev;
    delete node;
}

CSupervisor::Wrapper* CSupervisor::Wrapper::Find(Wrapper* root, const CLibContainer* container) {
    for (Wrapper* node = root; node != nullptr; node = node->mpNext) {
        if (node->mpContainer == container)
            return node;
    }
    return nullptr;
}

// --- Construction and the list lock ---------------------------------------------

CSupervisor::CSupervisor() {
    if (mpListLock.load() != nullptr)
        return;
    std::scoped_lock guard(listLockCreation());
    if (mpListLock.load() != nullptr)
        return;
    std::unique_ptr<CProtRsc> lock(new (std::nothrow) CProtRsc);
    if (lock && lock->Init(nullptr) == ERR_OK)
        mpListLock.store(lock.release());
}

unsigned CSupervisor::InternalReadLock() {
    CProtRsc* lock = mpListLock.load();
    if (lock == nullptr) {
        SysLogExt::PrintF(1, "%smpListLock was NULL", "ULONG VREX::CSupervisor::InternalReadLock()");
        return ERR_UNDEFINED_STATE;
    }
    void* unused = nullptr;
    return lock->ReadAlloc(&unused);
}

unsigned CSupervisor::InternalReadUnlock() {
    CProtRsc* lock = mpListLock.load();
    if (lock == nullptr) {
        SysLogExt::PrintF(1, "%smpListLock was NULL", "ULONG VREX::CSupervisor::InternalReadUnlock()");
        return ERR_UNDEFINED_STATE;
    }
    return lock->ReadDealloc();
}

unsigned CSupervisor::InternalWriteLock() {
    CProtRsc* lock = mpListLock.load();
    if (lock == nullptr) {
        SysLogExt::PrintF(1, "%smpListLock was NULL", "ULONG VREX::CSupervisor::InternalWriteLock()");
        return ERR_UNDEFINED_STATE;
    }
    void* unused = nullptr;
    return lock->UpdateAlloc(&unused);
}

unsigned CSupervisor::InternalWriteUnlock() {
    CProtRsc* lock = mpListLock.load();
    if (lock == nullptr) {
        SysLogExt::PrintF(1, "%smpListLock was NULL", "ULONG VREX::CSupervisor::InternalWriteUnlock()");
        return ERR_UNDEFINED_STATE;
    }
    return lock->UpdateDealloc();
}

// --- Trees and flags ----------------------------------------------------------------

CResourceTree* CSupervisor::GetLocalResourceTree() {
    return mpLocalResourceTree;
}

CResourceTree* CSupervisor::GetGlobalResourceTree() {
    return mpGlobalResourceTree;
}

CText CSupervisor::GetLocalTreeName() {
    return localTreeName();
}

void CSupervisor::SetDebug(bool debug) {
    mbDebug.store(debug);
}

void CSupervisor::MeasureInitTime(bool measure) {
    mbMeasureInitTime.store(measure);
    mStartTick.store(GetTickCount());
}

bool CSupervisor::GetMeasureInitTime() {
    return mbMeasureInitTime.load();
}

void CSupervisor::ApplicationStartupFinished() {
    if (mbMeasureInitTime.load())
        SysLogExt::PrintF(4, "supv-init: Application finished startup. Time:%d",
                          static_cast<int>(GetTickCount() - mStartTick.load()));
}

bool CSupervisor::GetRunAsDaemon() {
    return mbRunAsDaemon.load();
}

// --- Lookup and iteration -------------------------------------------------------------

CLibContainer* CSupervisor::FindLockedByName(Wrapper* root, const char* name) {
    if (name == nullptr)
        return nullptr;
    for (Wrapper* node = root; node != nullptr; node = node->mpNext) {
        char* raw = nullptr;
        if (node->mpContainer->GetName(&raw) != ERR_OK)
            continue;
        const std::unique_ptr<char[]> own(raw);
        if (std::strcmp(own.get(), name) == 0) {
            node->mpContainer->Lock();
            return node->mpContainer;
        }
    }
    return nullptr;
}

CLibContainer* CSupervisor::FirstLocked(Wrapper* root) {
    if (root == nullptr)
        return nullptr;
    root->mpContainer->Lock();
    return root->mpContainer;
}

CLibContainer* CSupervisor::NextLocked(Wrapper* root, const CLibContainer* container) {
    Wrapper* node = Wrapper::Find(root, container);
    if (node == nullptr || node->mpNext == nullptr)
        return nullptr;
    node->mpNext->mpContainer->Lock();
    return node->mpNext->mpContainer;
}

CLibContainer* CSupervisor::GetLib(const char* name) {
    ReadGuard guard(*this);
    return guard.ok() ? FindLockedByName(mpLoadedLibs, name) : nullptr;
}

// The task list holds only task containers (AddTask is its only way in).
CTaskContainer* CSupervisor::GetTask(const char* name) {
    ReadGuard guard(*this);
    return guard.ok() ? static_cast<CTaskContainer*>(FindLockedByName(mpLoadedTasks, name)) : nullptr;
}

CLibContainer* CSupervisor::GetFirstLib() {
    ReadGuard guard(*this);
    return guard.ok() ? FirstLocked(mpLoadedLibs) : nullptr;
}

CLibContainer* CSupervisor::GetNextLib(CLibContainer* lib) {
    ReadGuard guard(*this);
    return guard.ok() ? NextLocked(mpLoadedLibs, lib) : nullptr;
}

CTaskContainer* CSupervisor::GetFirstTask() {
    ReadGuard guard(*this);
    return guard.ok() ? static_cast<CTaskContainer*>(FirstLocked(mpLoadedTasks)) : nullptr;
}

CTaskContainer* CSupervisor::GetNextTask(CTaskContainer* task) {
    ReadGuard guard(*this);
    return guard.ok() ? static_cast<CTaskContainer*>(NextLocked(mpLoadedTasks, task)) : nullptr;
}

bool CSupervisor::IsTcpServerAlive() {
    CTaskContainer* task = GetTask(kFirstTcpServerTask);
    if (task == nullptr)
        return false;
    task->Release();
    return true;
}

// --- Registration -----------------------------------------------------------------------

unsigned CSupervisor::AddLib(CLibContainer* lib, CLibContainer::STATE_T state) {
    if (lib == nullptr)
        return ERR_BAD_DATA;
    WriteGuard guard(*this);
    if (!guard.ok())
        return guard.result();
    char* raw = nullptr;
    if (lib->GetName(&raw) == ERR_OK) {
        const std::unique_ptr<char[]> name(raw);
        if (CLibContainer* existing = FindLockedByName(mpLoadedLibs, name.get())) {
            existing->Release();
            return ERR_DUPLICATE;
        }
    }
    if (state != CLibContainer::UNDEFINED)
        lib->SetState(state);
    Wrapper::Insert(mpLoadedLibs, lib);
    return ERR_OK;
}

unsigned CSupervisor::AddTask(CTaskContainer* task, CLibContainer::STATE_T state) {
    if (task == nullptr)
        return ERR_BAD_DATA;
    WriteGuard guard(*this);
    if (!guard.ok())
        return guard.result();
    char* raw = nullptr;
    task->GetName(&raw);  // an unnamed task looks up no name and is listed
    const std::unique_ptr<char[]> name(raw);
    if (CLibContainer* existing = FindLockedByName(mpLoadedTasks, name.get())) {
        existing->Release();
        return ERR_DUPLICATE;
    }
    if (state != CLibContainer::UNDEFINED)
        task->SetState(state);
    Wrapper::Insert(mpLoadedTasks, task);
    return ERR_OK;
}

// --- Removal ------------------------------------------------------------------------------

// The node goes first, so that no lookup can hand the task out again and a second remover
// finds nothing; then the lock is given back while the holders let go.
unsigned CSupervisor::RemoveTaskWriteLocked(CTaskContainer* task) {
    if (task == nullptr)
        return ERR_NOT_FOUND;
    Wrapper* node = Wrapper::Find(mpLoadedTasks, task);
    if (node == nullptr)
        return ERR_NOT_FOUND;
    Wrapper::Delete(mpLoadedTasks, node);
    return ERR_OK;
}

unsigned CSupervisor::RemoveTask(CTaskContainer* task) {
    WriteGuard guard(*this);
    if (!guard.ok())
        return guard.result();
    const unsigned result = RemoveTaskWriteLocked(task);
    guard.unlock();
    if (result == ERR_OK)
        task->WaitUntilOpenCountAtMost(0);
    return result;
}

unsigned CSupervisor::DeleteTask(CTaskContainer* task) {
    WriteGuard guard(*this);
    if (!guard.ok())
        return guard.result();
    unsigned result = RemoveTaskWriteLocked(task);
    if (result != ERR_OK)
        return result;
    guard.unlock();
    task->WaitUntilOpenCountAtMost(0);
    // Nobody can reach the task any more; the lock keeps the unload in line with the other
    // list changes, as the registry's users expect.
    if (const unsigned relocked = guard.relock(); relocked != ERR_OK)
        return relocked;
    result = task->Unload();
    if (result != ERR_OK) {
        task->SetState(CLibContainer::UNLOAD_FAILED);
        return result;
    }
    task->SetState(CLibContainer::UNLOADED);
    result = task->Delete();
    if (result == ERR_OK)
        delete task;
    return result;
}

// --- Start and stop by name -------------------------------------------------------------------

unsigned CSupervisor::StartTaskReadLocked(CTaskContainer* task, unsigned long long* args) {
    switch (task->GetState()) {
    case CLibContainer::INITED: {
        task->SetState(CLibContainer::STARTED);
        const unsigned result = task->Start(args);
        if (result != ERR_OK)
            task->SetState(CLibContainer::START_FAILED);
        return result;
    }
    case CLibContainer::STOPPED: {
        // Through Resume, so that the task's request follows (a later Stop must find it
        // running) and the body's answer is awaited.
        const unsigned result = task->Resume();
        if (result == ERR_OK)
            task->SetState(CLibContainer::STARTED);
        return result;
    }
    case CLibContainer::STOP_FAILED_SUSPENDED:
        // The thread never stopped (it cannot be suspended here): withdraw the stop request.
        // A body that is still busy does not answer in time; it goes on all the same.
        task->Resume();
        task->SetState(CLibContainer::STARTED);
        return ERR_OK;
    default:
        return ERR_WRONG_STATE;
    }
}

unsigned CSupervisor::Start(const char* name, unsigned long long* args) {
    ReadGuard guard(*this);
    if (!guard.ok())
        return guard.result();
    auto* task = static_cast<CTaskContainer*>(FindLockedByName(mpLoadedTasks, name));
    if (task == nullptr)
        return ERR_BAD_DATA;  // no such task (applications are not listed here)
    const unsigned result = StartTaskReadLocked(task, args);
    task->Release();
    return result;
}

unsigned CSupervisor::Stop(const char* name) {
    ReadGuard guard(*this);
    if (!guard.ok())
        return guard.result();
    auto* task = static_cast<CTaskContainer*>(FindLockedByName(mpLoadedTasks, name));
    if (task == nullptr)
        return ERR_BAD_DATA;
    unsigned result = ERR_WRONG_STATE;
    if (task->GetState() == CLibContainer::STARTED) {
        result = task->Stop();
        // A thread cannot be suspended from outside here: the task keeps its stop request
        // and is marked so that a later Start withdraws it.
        task->SetState(result == ERR_TIMEOUT ? CLibContainer::STOP_FAILED_SUSPENDED : CLibContainer::STOPPED);
    }
    task->Release();
    return result;
}

unsigned CSupervisor::Unload(const char*) {
    return ERR_OK;
}

}  // namespace VREX
