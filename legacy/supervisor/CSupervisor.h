#pragma once

// The process-wide registry of the older image library's libraries and tasks.
//
// A CSupervisor object carries no data of its own: every instance gives access to one set of
// class-wide members, so code makes one on the stack around a single operation. The first one
// made creates the list lock, a reader/writer lock: lookups, iteration, Start and Stop read;
// registration and removal write. Every lookup hands out the container with its open count
// raised; the caller gives it back with Release(). Removal waits, with the lock given back,
// until every such holder has let go, so a container is never freed under a holder.
//
// Lists run from the most recently added container to the oldest.
//
// Start and Stop call into the task while holding the read lock, so a task's own Start, Stop
// and Resume must not register or remove containers.

#include <atomic>
#include <cstdint>

#include "legacy/platform/CText.h"
#include "legacy/supervisor/CLibContainer.h"

namespace VREX {

class CProtRsc;
class CResourceTree;
class CTaskContainer;

class CSupervisor {
public:
    // One node of a list: the container (not owned), the previous and the next node.
    struct Wrapper {
        CLibContainer* mpContainer = nullptr;
        Wrapper* mpPrev = nullptr;
        Wrapper* mpNext = nullptr;

        // Puts a new node with the container at the head of the list.
        static void Insert(Wrapper*& root, CLibContainer* container);
        // Unlinks and frees the node; logs and changes nothing on an empty list.
        static void Delete(Wrapper*& root, Wrapper* node);
        // The node holding exactly this container, or null.
        static Wrapper* Find(Wrapper* root, const CLibContainer* container);
    };

    // Creates the list lock when the process has none yet.
    CSupervisor();
    ~CSupervisor() = default;
    CSupervisor(const CSupervisor&) = delete;
    CSupervisor& operator=(const CSupervisor&) = delete;

    // The resource trees the supervisor built; null when it built none.
    CResourceTree* GetLocalResourceTree();
    CResourceTree* GetGlobalResourceTree();
    CText GetLocalTreeName();

    // A container by exact, case-sensitive name, locked for the caller; null when absent.
    CLibContainer* GetLib(const char* name);
    CTaskContainer* GetTask(const char* name);

    // Iteration, newest first. Each result is locked for the caller; null at the end, on an
    // empty list, or when the given container is not listed.
    CLibContainer* GetFirstLib();
    CLibContainer* GetNextLib(CLibContainer* lib);
    CTaskContainer* GetFirstTask();
    CTaskContainer* GetNextTask(CTaskContainer* task);

    // Registration. state 0 leaves the container's state as it is. 0x64070000 for a null
    // container, 0x640B0000 when the name is already listed.
    unsigned AddLib(CLibContainer* lib, CLibContainer::STATE_T state);
    unsigned AddTask(CTaskContainer* task, CLibContainer::STATE_T state);

    // Takes the task off the list and waits until no holder uses it; 0x640D0000 when it is
    // not listed.
    unsigned RemoveTask(CTaskContainer* task);
    // Removes the task as RemoveTask does, then unloads, closes and destroys it. Called by the
    // task's own thread when its body has ended.
    unsigned DeleteTask(CTaskContainer* task);

    // Starts or resumes a listed task by name (0x64070000 when no task has the name).
    unsigned Start(const char* name, unsigned long long* args);
    // Stops a started task by name.
    unsigned Stop(const char* name);
    // Does nothing; returns 0.
    unsigned Unload(const char* name);

    // True when the task list holds the task that serves the tree server's first connection.
    bool IsTcpServerAlive();

    // The list lock. Without a lock each logs and returns 0x64090001 (undefined state).
    unsigned InternalReadLock();
    unsigned InternalReadUnlock();
    unsigned InternalWriteLock();
    unsigned InternalWriteUnlock();

    void SetDebug(bool debug);
    void MeasureInitTime(bool measure);
    bool GetMeasureInitTime();
    void ApplicationStartupFinished();
    bool GetRunAsDaemon();

private:
    friend struct CSupervisorTestAccess;
    class ReadGuard;
    class WriteGuard;

    // Caller holds the list lock (either way).
    static CLibContainer* FindLockedByName(Wrapper* root, const char* name);
    static CLibContainer* FirstLocked(Wrapper* root);
    static CLibContainer* NextLocked(Wrapper* root, const CLibContainer* container);
    // Caller holds the write lock; gives it back while it waits for holders.
    unsigned RemoveTaskWriteLocked(CTaskContainer* task);
    unsigned StartTaskReadLocked(CTaskContainer* task, unsigned long long* args);

    // Made once and kept to the end of the process: task threads may still use it while
    // static objects are being destroyed.
    static std::atomic<CProtRsc*> mpListLock;
    static Wrapper* mpLoadedLibs;   // guarded by mpListLock
    static Wrapper* mpLoadedTasks;  // guarded by mpListLock
    static CResourceTree* mpLocalResourceTree;
    static CResourceTree* mpGlobalResourceTree;
    static std::atomic<bool> mbDebug;
    static std::atomic<bool> mbMeasureInitTime;
    static std::atomic<bool> mbRunAsDaemon;
    static std::atomic<unsigned> mStartTick;
};

}  // namespace VREX
