#include "legacy/supervisor/CSupervisor.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <iterator>
#include <new>
#include <set>
#include <string>

#include "legacy/platform/CFileList.h"
#include "legacy/platform/CProtRsc.h"
#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/supervisor/CAppContainer.h"
#include "legacy/supervisor/CDLLContainer.h"
#include "legacy/supervisor/CInitLibs.h"
#include "legacy/supervisor/CSupvFactory.h"
#include "legacy/supervisor/CTaskContainer.h"
#include "legacy/supervisor/detail/ListGuards.h"
#include "legacy/supervisor/detail/OpenNode.h"
#include "legacy/supervisor/detail/SupervisorState.h"

namespace VREX {

std::atomic<CProtRsc*> CSupervisor::mpListLock{nullptr};
CSupervisor::Wrapper* CSupervisor::mpLoadedLibs = nullptr;
CSupervisor::Wrapper* CSupervisor::mpLoadedTasks = nullptr;
CSupervisor::Wrapper* CSupervisor::mpLoadedApps = nullptr;
CSupervisor::Wrapper* CSupervisor::mpLoadedDLLs = nullptr;
std::atomic<CServerResourceTree*> CSupervisor::mpLocalResourceTree{nullptr};
std::atomic<CClientResourceTree*> CSupervisor::mpGlobalResourceTree{nullptr};
std::atomic<bool> CSupervisor::mbDebug{false};
std::atomic<bool> CSupervisor::mbMeasureInitTime{false};
std::atomic<bool> CSupervisor::mbRunAsDaemon{false};
std::atomic<unsigned> CSupervisor::mStartTick{0};

CText& CSupervisor::mLocalTreeName = *new CText;
CQueue* CSupervisor::mpQueue = nullptr;
CSupvFactory* CSupervisor::mpFactory = nullptr;
std::atomic<CSupervisor::STATE_T> CSupervisor::meState{CSupervisor::UNINITIALIZED};
HANDLE CSupervisor::mhStartupEvent = 0;
HANDLE CSupervisor::mhProgressEvent = 0;
HANDLE CSupervisor::mhChildDiedEvent = 0;
HANDLE CSupervisor::mhSigTermEvent = 0;
bool CSupervisor::mbPortRegistered = false;
SupvItem* CSupervisor::mpDefaultItems = nullptr;
CServerResource* CSupervisor::mpRegistry = nullptr;
std::atomic<unsigned short> CSupervisor::musLocalTreePort{0xFFFF};
std::atomic<unsigned short> CSupervisor::musServerTreePort{0xFFFF};
std::atomic<unsigned short> CSupervisor::musRootPort{CSupervisor::kDefaultRootPort};
unsigned CSupervisor::mulTreeStat = 1;
CText& CSupervisor::mServerAddr = *new CText;
CText& CSupervisor::mServerUser = *new CText;
CText& CSupervisor::mServerPasswd = *new CText;
std::atomic<std::int64_t> CSupervisor::mlThreadId{-1};
CResource* CSupervisor::mpCurrentItemNum = nullptr;
CResource* CSupervisor::mpCurrentItemName = nullptr;
std::atomic<unsigned> CSupervisor::mlCurrentItemNum{0};
CFileList& CSupervisor::mPreRemovedItems = *new CFileList;
std::vector<CSupervisor::MappedPort>& CSupervisor::mpMappedPorts = *new std::vector<MappedPort>;
std::mutex CSupervisor::mPortMutex;

namespace {

// The tree server's listener.
constexpr const char* kTreeServerListener = "tcpserver_root";
// Libraries that keep a chroot view of the local tree carry this prefix and the path.
constexpr const char* kChRootPrefix = "ChRoot_";

constexpr const char* kSupervisorStateNames[] = {"UNINITIALIZED", "INITIALIZED", "RUNNING", "STOPPED",
                                                 "INTERNAL_ERROR"};

// Serialises the creation of the list lock by concurrent first supervisors.
std::mutex& listLockCreation() {
    static std::mutex creation;
    return creation;
}

}  // namespace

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

namespace {

// A task counted as ending for one scope (see SupervisorState::endingTasks).
class EndingMark {
public:
    explicit EndingMark(const CLibContainer& task) {
        char* raw = nullptr;
        if (task.GetName(&raw) == ERR_OK) {
            const std::unique_ptr<char[]> name(raw);
            mName = name.get();
        }
        auto& state = supervisor_detail::State();
        std::scoped_lock guard(state.endingMutex);
        mEntry = state.endingTasks.insert(mName);
    }
    ~EndingMark() {
        auto& state = supervisor_detail::State();
        std::scoped_lock guard(state.endingMutex);
        state.endingTasks.erase(mEntry);
    }
    EndingMark(const EndingMark&) = delete;
    EndingMark& operator=(const EndingMark&) = delete;

private:
    std::string mName;
    std::multiset<std::string>::iterator mEntry;
};

}  // namespace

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

const char* CSupervisor::StateName(STATE_T state) {
    const auto index = static_cast<unsigned>(state);
    return index < std::size(kSupervisorStateNames) ? kSupervisorStateNames[index] : "UNDEFINED";
}

CResourceTree* CSupervisor::GetLocalResourceTree() {
    return mpLocalResourceTree.load();
}

CResourceTree* CSupervisor::GetGlobalResourceTree() {
    return mpGlobalResourceTree.load();
}

CText CSupervisor::GetLocalTreeName() {
    return mLocalTreeName;
}

CSupervisor::STATE_T CSupervisor::GetState() {
    return meState.load();
}

void CSupervisor::SetSettings(const SupervisorSettings& settings) {
    auto& state = supervisor_detail::State();
    std::scoped_lock guard(state.settingsMutex);
    state.settings = settings;
}

SupervisorSettings CSupervisor::GetSettings() {
    auto& state = supervisor_detail::State();
    std::scoped_lock guard(state.settingsMutex);
    return state.settings;
}

ResServerSettings SupervisorSettings::DefaultServerSettings() {
    ResServerSettings settings;
    settings.listenAddress = "127.0.0.1";
    settings.allowMounts = true;
    return settings;
}

// The chroot view is kept by a library, made on first use for a single name. The library is
// given back at once: it lives until the supervisor is unloaded, and a lock kept by every
// caller would make the unloading wait for ever.
CResourceTree* CSupervisor::GetLocalResourceTree(const CResourcePath& path) {
    CResourcePath relative(path);
    relative.MakeRelative();
    // The supervisor's own name as it stands: the root's "." is no relative path.
    if (relative.Compare(mLocalTreeName) == 0)
        return GetLocalResourceTree();
    CText libName(kChRootPrefix);
    libName += relative;
    const auto treeOf = [](CLibContainer* found) {
        auto* chroot = dynamic_cast<CLibChRootTree*>(found);
        CResourceTree* tree = chroot != nullptr ? chroot->GetTree() : nullptr;
        found->Release();
        return tree;
    };
    if (CLibContainer* found = GetLib(libName.AsChar()))
        return treeOf(found);
    if (relative.IsEmpty() || relative.GetLevelsDown() != 0)
        return nullptr;
    // Without a factory of its own the supervisor makes the container with the base factory:
    // calling through the missing one would crash the caller.
    CSupvFactory baseFactory;
    CSupvFactory* factory = mpFactory != nullptr ? mpFactory : &baseFactory;
    std::unique_ptr<CLibContainer> made(factory->Create("CLibChRootTree"));
    auto* chroot = dynamic_cast<CLibChRootTree*>(made.get());
    if (chroot == nullptr)
        return nullptr;
    chroot->SetName(libName.AsChar());
    // The tree is read, the view built on it and listed under one write lock: the deletion of
    // the tree takes that lock and is refused while a view is listed, so it can neither free
    // the tree under a view being built nor let one be listed on a freed tree. A view another
    // caller listed meanwhile is the one handed out; ours goes.
    WriteGuard guard(*this);
    if (!guard.ok())
        return nullptr;
    if (CLibContainer* found = FindLockedByName(mpLoadedLibs, libName.AsChar()))
        return treeOf(found);
    CResourceTree* local = GetLocalResourceTree();
    if (local == nullptr || chroot->Init(relative, local) != ERR_OK)
        return nullptr;
    // The registry's copy of the path takes the registry's rights. SubSystemInit loads the
    // subsystem's factory settings into it under the factory identity, as into the registry;
    // made with the default rights of an entry, the copy would refuse that identity's nodes and
    // the settings would be lost.
    {
        supervisor_detail::OpenNode registry;
        supervisor_detail::OpenNode copy;
        if (local->OpenResource(CResourcePath("registry"), registry.out(), nullptr) == ERR_OK &&
            local->OpenResource(registry.get(), relative, copy.out(), nullptr) == ERR_OK)
            copy.get()->SetAttr(registry.get()->GetAttr(), CResource::RES_NOT_RECURSIVE, CResource::RES_OP_ASSIGN,
                                nullptr);
    }
    chroot->SetState(CLibContainer::INITED);
    Wrapper::Insert(mpLoadedLibs, made.release());
    return chroot->GetTree();
}

unsigned CSupervisor::DeleteResourceTree() {
    // Whatever is listed may hold the tree: a task that runs (the journal, the tree server's
    // connections, the aggregate sender), but also one that never ran, since the tree server and
    // the journal take the tree at their initialisation and the aggregate sender keeps it, and a
    // chroot library, whose view is built on it and is handed out by the lookup by path.
    // Deleting the tree under any of them would leave it on freed memory once it is started or
    // looked up; so the call is refused while one is listed, or a task is still ending. The
    // check and the detaching of the tree are made under the write lock. Listing takes that lock
    // too (so does building a chroot view); starting by name takes the read lock, which waits
    // for the writer; so nothing is listed or started in between, and whatever reads the tree
    // afterwards finds none.
    // Without a tree there is nothing to delete, so what is listed does not matter then.
    CServerResourceTree* tree = nullptr;
    {
        WriteGuard guard(*this);
        if (!guard.ok())
            return guard.result();
        if (mpLocalResourceTree.load() == nullptr)
            return ERR_OK;
        if (mpLoadedTasks != nullptr)
            return ERR_WRONG_STATE;
        for (Wrapper* node = mpLoadedLibs; node != nullptr; node = node->mpNext) {
            if (dynamic_cast<CLibChRootTree*>(node->mpContainer) != nullptr)
                return ERR_WRONG_STATE;
        }
        {
            auto& state = supervisor_detail::State();
            std::scoped_lock ending(state.endingMutex);
            if (!state.endingTasks.empty())
                return ERR_WRONG_STATE;
        }
        tree = mpLocalResourceTree.exchange(nullptr);
    }
    if (mbDebug.load())
        SysLogExt::PrintF(4, "[delete resource tree]");
    // Nodes the supervisor holds open are closed first: the tree destroys every node.
    for (CResource** held : {reinterpret_cast<CResource**>(&mpRegistry), &mpCurrentItemNum,
                             &mpCurrentItemName}) {
        if (*held != nullptr) {
            (*held)->Close();
            *held = nullptr;
        }
    }
    tree->SetOperatingMode(CServerResourceTree::OPERATING_MODE_TEARDOWN);
    delete tree;
    return ERR_OK;
}

void CSupervisor::SetDebug(bool debug) {
    mbDebug.store(debug);
}

bool CSupervisor::GetDebug() {
    return mbDebug.load();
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

CAppContainer* CSupervisor::GetApp(const char* name) {
    ReadGuard guard(*this);
    return guard.ok() ? static_cast<CAppContainer*>(FindLockedByName(mpLoadedApps, name)) : nullptr;
}

CDLLContainer* CSupervisor::GetDLL(const char* name) {
    ReadGuard guard(*this);
    return guard.ok() ? static_cast<CDLLContainer*>(FindLockedByName(mpLoadedDLLs, name)) : nullptr;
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

CAppContainer* CSupervisor::GetFirstApp() {
    ReadGuard guard(*this);
    return guard.ok() ? static_cast<CAppContainer*>(FirstLocked(mpLoadedApps)) : nullptr;
}

CAppContainer* CSupervisor::GetNextApp(CAppContainer* app) {
    ReadGuard guard(*this);
    return guard.ok() ? static_cast<CAppContainer*>(NextLocked(mpLoadedApps, app)) : nullptr;
}

CDLLContainer* CSupervisor::GetFirstDLL() {
    ReadGuard guard(*this);
    return guard.ok() ? static_cast<CDLLContainer*>(FirstLocked(mpLoadedDLLs)) : nullptr;
}

CDLLContainer* CSupervisor::GetNextDLL(CDLLContainer* dll) {
    ReadGuard guard(*this);
    return guard.ok() ? static_cast<CDLLContainer*>(NextLocked(mpLoadedDLLs, dll)) : nullptr;
}

bool CSupervisor::IsUnloading() {
    return supervisor_detail::State().unloading.load();
}

bool CSupervisor::IsTcpServerAlive() {
    CTaskContainer* task = GetTask(kTreeServerListener);
    if (task == nullptr)
        return false;
    task->Release();
    return true;
}

// --- Registration -----------------------------------------------------------------------

// AddLib looks a name up only when the container has one; the other lists look up whatever
// GetName gave (an unnamed container finds no namesake and is listed).
unsigned CSupervisor::AddToList(Wrapper*& root, CLibContainer* container, CLibContainer::STATE_T state,
                                bool duplicateTest) {
    if (container == nullptr)
        return ERR_BAD_DATA;
    WriteGuard guard(*this);
    if (!guard.ok())
        return guard.result();
    if (duplicateTest) {
        char* raw = nullptr;
        container->GetName(&raw);
        const std::unique_ptr<char[]> name(raw);
        if (CLibContainer* existing = FindLockedByName(root, name.get())) {
            existing->Release();
            return ERR_DUPLICATE;
        }
    }
    if (state != CLibContainer::UNDEFINED)
        container->SetState(state);
    Wrapper::Insert(root, container);
    return ERR_OK;
}

unsigned CSupervisor::AddLib(CLibContainer* lib, CLibContainer::STATE_T state) {
    return AddToList(mpLoadedLibs, lib, state, true);
}

unsigned CSupervisor::AddTask(CTaskContainer* task, CLibContainer::STATE_T state) {
    return AddToList(mpLoadedTasks, task, state, true);
}

unsigned CSupervisor::AddApp(CAppContainer* app, CLibContainer::STATE_T state) {
    return AddToList(mpLoadedApps, app, state, true);
}

unsigned CSupervisor::AddDLL(CDLLContainer* dll, CLibContainer::STATE_T state) {
    return AddToList(mpLoadedDLLs, dll, state, true);
}

// --- Removal ------------------------------------------------------------------------------

// The node goes first, so that no lookup can hand the task out again and a second remover
// finds nothing; then the lock is given back while the holders let go. RemoveTask lets one
// holder stay (a caller may remove a task it holds from a lookup, and would otherwise wait for
// itself); whoever then destroys the task waits for that last holder (DeleteTask does).
// A second remover is answered 0x640D0000, not 0, although the task is gone from the list:
// a 0 tells a caller that its own call took the task off and that the task is now its to
// destroy, so two removers answered 0 would destroy it twice.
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
        task->WaitUntilOpenCountAtMost(1);
    return result;
}

unsigned CSupervisor::RemoveFromList(Wrapper*& root, CLibContainer* container) {
    WriteGuard guard(*this);
    if (!guard.ok())
        return guard.result();
    Wrapper* node = container != nullptr ? Wrapper::Find(root, container) : nullptr;
    if (node == nullptr)
        return ERR_NOT_FOUND;
    Wrapper::Delete(root, node);
    guard.unlock();
    container->WaitUntilOpenCountAtMost(0);
    return ERR_OK;
}

unsigned CSupervisor::RemoveLib(CLibContainer* lib) {
    return RemoveFromList(mpLoadedLibs, lib);
}

unsigned CSupervisor::RemoveApp(CAppContainer* app) {
    return RemoveFromList(mpLoadedApps, app);
}

unsigned CSupervisor::RemoveDLL(CDLLContainer* dll) {
    return RemoveFromList(mpLoadedDLLs, dll);
}

// As for tasks, the node goes first and the holders are then waited for. Two removers of one
// process id each holding the application while they wait for the other holders to let go
// would wait for each other for ever; with the node gone the second finds nothing.
unsigned CSupervisor::RemoveApp(int pid, CAppContainer** out) {
    CAppContainer* found = nullptr;
    {
        WriteGuard guard(*this);
        if (!guard.ok())
            return guard.result();
        for (Wrapper* node = mpLoadedApps; node != nullptr; node = node->mpNext) {
            auto* app = static_cast<CAppContainer*>(node->mpContainer);
            if (app->GetProcessId() == pid) {
                found = app;
                Wrapper::Delete(mpLoadedApps, node);
                break;
            }
        }
    }
    if (found == nullptr)
        return ERR_NOT_FOUND;
    found->WaitUntilOpenCountAtMost(0);
    if (out != nullptr)
        *out = found;
    return ERR_OK;
}

unsigned CSupervisor::DeleteTask(CTaskContainer* task) {
    WriteGuard guard(*this);
    if (!guard.ok())
        return guard.result();
    unsigned result = RemoveTaskWriteLocked(task);
    if (result != ERR_OK)
        return result;
    // Off the list, the task still runs its Unload and destructor: until they are done it is
    // counted as ending, so that the unload does not free the tree or close a plug-in library
    // under it.
    const EndingMark ending(*task);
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
    if (auto* task = static_cast<CTaskContainer*>(FindLockedByName(mpLoadedTasks, name))) {
        // Past the unload's last look for running tasks: a task started now would never be told
        // to end (see TearDown).
        const unsigned result = supervisor_detail::State().startsRefused.load()
                                    ? static_cast<unsigned>(ERR_WRONG_STATE)
                                    : StartTaskReadLocked(task, args);
        task->Release();
        return result;
    }
    auto* app = static_cast<CAppContainer*>(FindLockedByName(mpLoadedApps, name));
    if (app == nullptr)
        return ERR_BAD_DATA;
    const unsigned result = StartAppReadLocked(app);
    app->Release();
    return result;
}

// A started application makes the event loop look round once (request 6 of kind 5).
unsigned CSupervisor::StartAppReadLocked(CAppContainer* app) {
    if (app->GetState() != CLibContainer::INITED)
        return ERR_WRONG_STATE;
    const unsigned result = app->Start();
    if (result != ERR_OK) {
        app->SetState(CLibContainer::START_FAILED);
        return result;
    }
    app->SetState(CLibContainer::STARTED);
    // Without the supervisor's queue (not made yet, or gone with the unload) there is no loop to
    // look round and nothing is sent: a send to the missing queue would fail and report the
    // application, which runs, as not started.
    const std::uint32_t queueId = supervisor_detail::State().queueId.load();
    if (queueId == CQueue::kNoQueue)
        return ERR_OK;
    SUPV_MESSAGE_T refresh{};
    refresh.kind = kKindRequest;
    refresh.request = REQUEST_REFRESH;
    refresh.replyQueue = 0;
    CQueue queue;
    if (const unsigned attached = queue.Attach(queueId); attached != ERR_OK)
        return attached;
    return queue.Send(reinterpret_cast<unsigned*>(&refresh), sizeof refresh);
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
