#pragma once

// The supervisor: the process-wide registry of the older image library's libraries, tasks,
// applications and plug-in libraries, and the start-up framework that builds the process's
// resource tree from configuration files, carries out its startup items and then serves
// requests in an event loop until it is unloaded.
//
// Registry. A CSupervisor object carries no data of its own: every instance gives access to
// one set of class-wide members, so code makes one on the stack around a single operation.
// The first one made creates the list lock, a reader/writer lock: lookups, iteration, Start
// and Stop read; registration and removal write. Every lookup hands out the container with its
// open count raised; the caller gives it back with Release(). Removal waits, with the lock
// given back, until the other holders have let go (a task's removal lets one holder stay: the
// caller may hold it from a lookup); whoever destroys the container waits for the last one,
// so a container is never freed under a holder. Lists run from the most recently added container to the oldest. Start and Stop call
// into the container while holding the read lock, so a container's own Start, Stop and Resume
// must not register or remove containers.
//
// Start-up framework (one supervisor per process):
//
//     CSupervisor supervisor;
//     supervisor.Init(&factory, items, ".", port, nullptr, 0, nullptr, nullptr, nullptr, 0);
//     supervisor.Start(CSupervisor::RUNNING_MODE_FOREGROUND);   // runs until unloaded
//
// The root supervisor (name ".") owns the device's global tree; every other supervisor serves
// a local tree of its own, mounts it into the root's tree over TCP and takes its folders from
// the root's "appl.paths". Events and message queues exist only inside one process, so a
// supervisor reaches the supervisors of other processes only through their trees: port, stop
// and resume requests find no queue of another process, and a reply to a requester of another
// process answers 0x64060000.
//
// Unloading (request 5, Unload()) stops and ends every task, destroys the applications, the
// libraries whose Unload succeeds, the plug-in libraries, the tree and the queue: containers
// handed to the supervisor must therefore be made with new, and what a plug-in's factory made
// must unload before the plug-in is closed.
//
// Safety. Programs and plug-in libraries run only from the binary folder and the folders the
// application adds (SupervisorSettings::codeFolders); programs start without a shell, and every
// child is reaped. Factory settings, "startup.rsc" and "oneshot.rsc" load only from folders that
// belong to this process's user (or root), that nobody else may write, and whose path holds no
// symbolic link. Passwords never reach a log line.
//
// Results are 32-bit status codes (ErrList.h), 0 for success, unless another type is given.
// Arguments that the original interface gives as 32-bit words (ULONG there) are `unsigned`
// here, since unsigned long is 64 bits wide on LP64 platforms; 16-bit ports are unsigned short.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "legacy/platform/CText.h"
#include "legacy/platform/Events.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/ResServerSettings.h"
#include "legacy/supervisor/CLibContainer.h"

namespace VREX {

class CAppContainer;
class CClientResourceTree;
class CDLLContainer;
class CFileList;
class CProtRsc;
class CQueue;
class CResource;
class CResourceTree;
class CServerResource;
class CServerResourceTree;
class CSupvFactory;
class CTaskContainer;

// One built-in startup item; a table ends with an item whose type is null.
struct SupvItem {
    const char* type;    // "TASK", "LIB", "APP", "DLL", "POST", "SETPRI" or "MOUNT"
    const char* name;    // class name (TASK, LIB), program path (APP) or library path (DLL)
    const char* action;  // "INIT" or "START", any case
    const char* param1;  // the task's or library's own name; the program's arguments
    unsigned param2;     // INIT: priority; START (TASK): the first start argument
    unsigned param3;     // INIT: parameter
    unsigned param4;     // INIT: flags
    unsigned param5;
};

// What the application decides about its supervisor; set before Init.
struct SupervisorSettings {
    // The supervisor's tree server: by default it listens on loopback only and lets the other
    // supervisors of the device mount their trees (they still need the rights for it).
    ResServerSettings server = DefaultServerSettings();
    // Folders besides the binary folder below which programs (APP items, "exec") and plug-in
    // libraries (DLL items) may lie.
    std::vector<std::string> codeFolders;
    // Whether writing "appl.supv.exec" may start programs at all (it also needs the marker
    // file "/VREX/system/rsc_legacy.dat", and never runs for a network client).
    bool execEnabled = false;
    // How long Init waits for the root supervisor's answer to a port request.
    unsigned portAnswerTimeoutMs = 20000;
    // How long the root supervisor waits for its tree server to report its port.
    unsigned serverPortTimeoutMs = 10000;
    // How long the first connection of the global client tree is retried; afterwards the
    // mount is deferred and the event loop retries it.
    unsigned firstConnectionTimeoutMs = 10000;
    // How long the event loop waits between two attempts at a deferred mount.
    unsigned deferredMountRetryMs = 1000;

    static ResServerSettings DefaultServerSettings();
};

// A request to a supervisor's queue: 64 bytes.
struct SUPV_MESSAGE_T {
    std::uint32_t kind;        // 1 node notification, 2 reply request, 4 tree notification, 5 request
    std::uint32_t request;     // the request code of kind 5
    std::uint32_t replyQueue;  // the queue to answer on; 0xFFFFFFFF for none
    std::uint32_t unused;      // keeps the 64-bit words below on 8-byte boundaries
    // Event handles and thread ids take 64 bits here: cut to 32, a thread id would no longer
    // match the thread a stop is told to pass over, and "none" (all ones) would also be a
    // handle: the handle counter issues every 32-bit value but 0, and a request carrying that
    // one would go unanswered, its sender waiting out its whole time-out.
    std::uint64_t replyEvent;  // the event to set when done; all ones for none
    std::uint64_t threadId;    // the sender's thread
    std::uint32_t processId;   // the sender's process
    char name[12];             // port requests: up to ten characters and a zero
    std::uint32_t number;      // port requests: the port or the order
    std::uint32_t reserved[3];
};
static_assert(sizeof(SUPV_MESSAGE_T) == 64, "a supervisor request is 64 bytes");

// An answer of a supervisor: 64 bytes. A list answer sends one per element and ends with one
// whose name is empty and whose fields are 0.
struct SUPV_ANSWER_T {
    std::uint32_t value;  // the port; a state
    std::uint32_t extra;  // the order; a process id, or the low 32 bits of a thread id
    std::uint32_t state;  // a container's state
    char name[52];
};
static_assert(sizeof(SUPV_ANSWER_T) == 64, "a supervisor answer is 64 bytes");

class CSupervisor {
public:
    enum STATE_T : unsigned {
        UNINITIALIZED = 0,
        INITIALIZED = 1,
        RUNNING = 2,
        STOPPED = 3,
        INTERNAL_ERROR = 4,
    };
    enum RUNNING_MODE_T : unsigned {
        RUNNING_MODE_FOREGROUND = 0,
        RUNNING_MODE_DAEMON = 1,  // programs started from "/VREX/" are told with " -d"
    };

    // Message kinds and request codes of the queue.
    static constexpr std::uint32_t kKindNotify = 1;
    static constexpr std::uint32_t kKindReplyRequest = 2;
    static constexpr std::uint32_t kKindTreeNotify = 4;
    static constexpr std::uint32_t kKindRequest = 5;
    enum REQUEST_T : std::uint32_t {
        REQUEST_LIST_LIBS = 0,
        REQUEST_LIST_TASKS = 1,
        REQUEST_LIST_APPS = 2,
        REQUEST_STOP = 3,
        REQUEST_RESUME = 4,
        REQUEST_UNLOAD = 5,
        REQUEST_REFRESH = 6,
        REQUEST_REGISTER_PORT = 7,
        REQUEST_DEREGISTER_PORT = 8,
        REQUEST_QUERY_PORT = 9,
        REQUEST_QUERY_NAME = 10,
        REQUEST_LIST_PORTS = 11,
        REQUEST_LIST_DLLS = 13,
    };
    // Codes of the node notifications (kind 1).
    static constexpr unsigned kNotifyStop = 1;
    static constexpr unsigned kNotifyResume = 2;
    static constexpr unsigned kNotifyUnload = 3;
    // The port of the root supervisor unless it names its own, and the first registered port.
    static constexpr unsigned short kDefaultRootPort = 22136;
    static constexpr unsigned short kFirstRegisteredPort = 22176;
    // Results of items: a fatal failure ends the list; "not allowed here" is no error.
    static constexpr unsigned kItemFatal = 0xA0010000u;
    static constexpr unsigned kItemNotAllowed = 0xA0010011u;

    // The printable name of a supervisor state ("UNINITIALIZED", ...).
    static const char* StateName(STATE_T state);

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
    // The list lock for one scope (defined in detail/ListGuards.h).
    class ReadGuard;
    class WriteGuard;

    // Creates the list lock when the process has none yet.
    CSupervisor();
    ~CSupervisor() = default;
    CSupervisor(const CSupervisor&) = delete;
    CSupervisor& operator=(const CSupervisor&) = delete;

    // --- Settings -------------------------------------------------------------------------
    static void SetSettings(const SupervisorSettings& settings);
    static SupervisorSettings GetSettings();

    // --- Registry ---------------------------------------------------------------------------
    // The resource trees the supervisor built; null when it built none.
    CResourceTree* GetLocalResourceTree();
    CResourceTree* GetGlobalResourceTree();
    // The subtree named by path: the local tree for the local tree's name, else a chroot view
    // kept by the library "ChRoot_" + path (made on first use for a single name); null for a
    // path of several levels without such a library, and when there is no local tree to view.
    CResourceTree* GetLocalResourceTree(const CResourcePath& path);
    CText GetLocalTreeName();
    STATE_T GetState();

    // A container by exact, case-sensitive name, locked for the caller; null when absent.
    CLibContainer* GetLib(const char* name);
    CTaskContainer* GetTask(const char* name);
    CAppContainer* GetApp(const char* name);
    CDLLContainer* GetDLL(const char* name);

    // Iteration, newest first. Each result is locked for the caller; null at the end, on an
    // empty list, or when the given container is not listed.
    CLibContainer* GetFirstLib();
    CLibContainer* GetNextLib(CLibContainer* lib);
    CTaskContainer* GetFirstTask();
    CTaskContainer* GetNextTask(CTaskContainer* task);
    CAppContainer* GetFirstApp();
    CAppContainer* GetNextApp(CAppContainer* app);
    CDLLContainer* GetFirstDLL();
    CDLLContainer* GetNextDLL(CDLLContainer* dll);

    // Registration. state 0 leaves the container's state as it is. 0x64070000 for a null
    // container, 0x640B0000 when the name is already listed.
    unsigned AddLib(CLibContainer* lib, CLibContainer::STATE_T state);
    unsigned AddTask(CTaskContainer* task, CLibContainer::STATE_T state);
    unsigned AddApp(CAppContainer* app, CLibContainer::STATE_T state);
    unsigned AddDLL(CDLLContainer* dll, CLibContainer::STATE_T state);

    // Takes the task off the list and waits until at most one holder uses it (the caller may
    // hold it from a lookup); 0x640D0000 when it is not listed. Whoever destroys the task
    // afterwards waits (WaitUntilOpenCountAtMost(0)) for that holder too.
    unsigned RemoveTask(CTaskContainer* task);
    // Takes the task off the list as RemoveTask does but waits until no holder uses it, then
    // unloads, closes and destroys it. Called by the task's own thread when its body has ended.
    unsigned DeleteTask(CTaskContainer* task);
    // Takes the first application with that process id off the list once no other holder
    // uses it, and hands it to *out (when out is not null); 0x640D0000 when none has the id.
    unsigned RemoveApp(int pid, CAppContainer** out);
    // Takes exactly this application off the list, as RemoveApp does.
    unsigned RemoveApp(CAppContainer* app);
    // Takes the library off its list once no other holder uses it; 0x640D0000 when absent.
    unsigned RemoveLib(CLibContainer* lib);
    unsigned RemoveDLL(CDLLContainer* dll);

    // Starts or resumes a listed task, or starts a listed application, by name (0x64070000
    // when neither has the name). A task's start is refused with 0x64090000 once the unload
    // has begun its last look for running tasks, which a task started later would escape.
    unsigned Start(const char* name, unsigned long long* args);
    // Stops a started task by name.
    unsigned Stop(const char* name);
    // Does nothing; returns 0.
    unsigned Unload(const char* name);

    // True while the task list holds the tree server's listener ("tcpserver_root").
    bool IsTcpServerAlive();
    // True while the unload ends the tasks, the libraries and the tree. The tasks are told to
    // end before the libraries are unloaded (running ones again in later passes); a task listed
    // after the unload began is not among them, so whoever lists one (the tree server for a
    // connection it accepts) checks this after listing it and, when set, does not start it. The check and the start are made under
    // one read lock (InternalReadLock): the mark is set under the write lock, so a task started
    // without seeing it has its thread before the unload looks for running tasks.
    bool IsUnloading();

    // The list lock. Without a lock each logs and returns 0x64090001 (undefined state).
    unsigned InternalReadLock();
    unsigned InternalReadUnlock();
    unsigned InternalWriteLock();
    unsigned InternalWriteUnlock();

    void SetDebug(bool debug);
    bool GetDebug();
    void MeasureInitTime(bool measure);
    bool GetMeasureInitTime();
    void ApplicationStartupFinished();
    bool GetRunAsDaemon();

    // Empties the local tree and destroys it. Returns 0. Refused with 0x64090000 (nothing is
    // deleted) while a task is listed, run or not, or still ending, or a chroot library is
    // listed: each may hold the tree. The unload calls it once the tasks are gone and every
    // library has been unloaded once (the chroot views with them); a library whose unload
    // failed is still listed then, and is tried again after the tree.
    unsigned DeleteResourceTree();

    // --- Initialisation ---------------------------------------------------------------------
    // The full start-up: queue "SUPV" + port, the tree served on the port, the connection to
    // the root's tree, defaults, journal, restore point, startup items and user accounts. A
    // port of 0 asks the root supervisor for one; portOrder orders that request. The root
    // supervisor is named "."; with a non-zero port it uses that port as the root port
    // (0xFFFF: its tree server takes any free port). An empty name only makes the queue.
    unsigned Init(CSupvFactory* factory, SupvItem* defaultItems, const char* name, unsigned short port,
                  const char* serverAddr, unsigned short serverPort, const char* user, const char* passwd,
                  const wchar_t* startupEventName, unsigned portOrder);
    // A bare tree with a "registry" node.
    unsigned Init();
    // A tree in the process only, its factory settings and the built-in items run at once.
    unsigned StandaloneInit(CSupvFactory* factory, SupvItem* defaultItems, const char* name);
    // Adds items and factory settings of a later part of the program to an initialised
    // supervisor; the items run at once when the supervisor runs.
    unsigned SubSystemInit(CSupvFactory* factory, SupvItem* items, const char* subsystemName);

    unsigned CreateResourceTree(const char* name, unsigned short port, const char* serverAddr,
                                unsigned short serverPort, const char* user, const char* passwd);
    unsigned LoadDefault(const char* name, unsigned short port);
    // Reloads every file of the factory folder (the given one, or base + the supervisor's
    // subfolder + "factory.d") into the tree's "registry" node, in byte-wise name order, as
    // user 5, group 2. The last reload's status.
    unsigned LoadFactoryConfig(const char* base, const char* name, unsigned short port, const char* folder,
                               CResourceTree* tree);
    unsigned LoadFactoryConfig(const char* base, const char* name, unsigned short port, const char* folder);
    unsigned StartJournal(const char* name, unsigned short port);
    unsigned StartRestore(const char* name, unsigned short port);
    // Mounts the local tree into the global tree under the local tree's name.
    unsigned MountResourceTree(CClientResourceTree* globalTree);
    // The newest of the system folder's entries "default_?"; 0x640D0001 when there is none.
    unsigned FindDumpDir(CText& out);
    // The plain text of an obfuscated text node; 0x64070001 for any other node.
    unsigned DeobfuscateResourceValue(CResource* node, CResourceValue& value);

    // --- Startup items ------------------------------------------------------------------------
    // Builds "appl.startup" (or, with a file, an entry named after it below it) from the
    // registry; 1 when the built-in items are the main list, 0 when the tree's list is used.
    unsigned LoadStartupTree(const char* name, unsigned short port, const SupvItem* items, const char* file,
                             CResourcePath* outPath);
    unsigned ProcessDefaults();
    unsigned ProcessItems(SupvItem* items, const char* startupPath, CSupvFactory* factory);
    unsigned ProcessPath(const char* listPath);
    unsigned ProcessItem(CResource* itemNode, const CResourcePath& startupPath);
    unsigned Process(const char* type, const char* name, const char* action, const char* param1, unsigned param2,
                     unsigned param3, unsigned param4, unsigned param5, const char* startupPath);
    unsigned Process(const char* type, const char* name, const char* action, const char* param1, unsigned param2,
                     unsigned param3, unsigned param4, unsigned param5, const char* startupPath,
                     CSupvFactory* factory);
    unsigned HandleTask(const char* className, const char* action, const char* taskName, unsigned param2,
                        unsigned param3, unsigned param4, unsigned param5);
    unsigned HandleTask(const char* className, const char* action, const char* taskName, unsigned param2,
                        unsigned param3, unsigned param4, unsigned param5, CSupvFactory* factory);
    unsigned HandleLib(const char* className, const char* action, const char* libName);
    unsigned HandleLib(const char* className, const char* action, const char* libName, CSupvFactory* factory);
    unsigned HandleApp(const char* path, const char* action, const char* args);
    unsigned HandleDLL(const char* path, const char* action);
    // Whether the item is to be skipped: its last path element was pre-removed, or a "remove"
    // instance below startupPath names it (any case).
    bool CheckRemoved(const char* name, const char* startupPath);
    // Adds the name to the pre-removed ones, under the list lock (0x64090001 without it).
    unsigned PreRemoveItem(const char* name);
    unsigned UpdateProgress(const char* name);
    unsigned RemoveProgress();

    // --- Event loop ---------------------------------------------------------------------------
    // Runs the startup items, then the event loop until the supervisor is unloaded; the
    // supervisor's state at the end (4 when it was not INITIALIZED). A main item that fails
    // ends it with 0 before the add-ons, the one-shots and the loop; a mount left to the event
    // loop is no failure.
    STATE_T Start(RUNNING_MODE_T mode);
    STATE_T EventHandler(RUNNING_MODE_T mode);
    // Ask the own event loop to stop, resume or unload; Stop and Resume wait for it (20 s and
    // 25 s).
    unsigned Stop();
    unsigned Resume();
    unsigned Unload();
    // The same for the supervisor whose queue is "SUPV" + port; 0x64040002 when it has no queue
    // in this process (queues do not reach other processes).
    unsigned StopExternal(unsigned short port);
    unsigned ResumeExternal(unsigned short port);
    unsigned InternalStop(std::uint64_t except, bool suspendOnTimeout, bool early);
    unsigned InternalResume(bool early);
    unsigned InternalUnload();
    unsigned AnnouceStop(bool flag);
    // Subscribes the supervisor's queue to a node of the global tree with a code; possible for
    // the root supervisor, whose global tree is its own.
    unsigned Subscribe(const char* path, unsigned code);
    // Sends a 64-byte message, retrying a full queue up to `tries` times 100 ms apart.
    unsigned SendReply(CQueue& queue, unsigned* message, unsigned tries);
    // Sets the event of a requester of this process; 0x64060000 for another process.
    unsigned SendReply(HANDLE event, unsigned long processId);
    unsigned RegisterPort(const char* name, unsigned order, unsigned short& port);
    unsigned DeregisterPort(const char* name);
    unsigned QueryPort(const char* name, unsigned short& port);
    unsigned QueryPort(unsigned short port, CText& name);
    // Returns 0x64060000 and does nothing.
    unsigned WaitForChildProcessToDie(CAppContainer* app);

    // --- User accounts ------------------------------------------------------------------------
    unsigned LoadUserAccounts();
    unsigned AddUser(const char* user, const char* passwd, wchar_t* displayName);
    unsigned AddExternalUser(const char* user, const char* passwd, wchar_t* displayName);

private:
    friend struct CSupervisorTestAccess;
    struct InsertItem;

    // Caller holds the list lock (either way).
    static CLibContainer* FindLockedByName(Wrapper* root, const char* name);
    static CLibContainer* FirstLocked(Wrapper* root);
    static CLibContainer* NextLocked(Wrapper* root, const CLibContainer* container);
    unsigned AddToList(Wrapper*& root, CLibContainer* container, CLibContainer::STATE_T state, bool duplicateTest);
    unsigned RemoveFromList(Wrapper*& root, CLibContainer* container);
    // Caller holds the write lock; only takes the task's node off the list (0x640D0000 when it
    // is not listed). Waiting for the holders is the caller's.
    unsigned RemoveTaskWriteLocked(CTaskContainer* task);
    unsigned StartTaskReadLocked(CTaskContainer* task, unsigned long long* args);
    unsigned StartAppReadLocked(CAppContainer* app);

    // Start-up helpers.
    bool IsRoot();
    unsigned FailInit(const char* prefix, const char* reason);
    unsigned AskRootForPort(const char* name, unsigned order, unsigned short& port);
    unsigned StartTreeServer(unsigned short port);
    unsigned ConnectGlobalTree();
    void CopyConfiguration(const std::string& subfolder);
    void BuildApplNodes(CResource* appl, bool root);
    void TakeFoldersFromGlobalTree(CResourceTree* global);
    unsigned LoadFactorySettingsEverywhere(const char* name, CResourceTree* tree);
    unsigned LoadStartupFiles(const std::string& subfolder);
    // taskId: the started task's thread id (0 when no thread was made).
    unsigned StartJournalTask(const char* taskName, unsigned prio, const std::string& journalFile,
                              const std::string& snapshotFile, unsigned lineLimit, unsigned mode,
                              unsigned long& taskId);
    void CloseStartupHandles();
    // What unloading does after the tasks were stopped; also undoes a failed initialisation.
    unsigned TearDown();

    // Item helpers.
    unsigned RunItem(const char* type, const char* name, const char* action, const char* param1,
                     unsigned param2, unsigned param3, unsigned param4, unsigned param5, const char* startupPath,
                     CSupvFactory* factory, const char* prefix);
    unsigned ProcessList(const CResourcePath& listPath);
    unsigned ProcessDllItems(CDLLContainer* dll, const char* path);
    void CollectInsertItems(std::vector<InsertItem>& pending);
    void CountItems(int delta);
    CResource* OpenFirstInsertItem(const CResourcePath& startupPath);
    CResource* OpenNextInsertItem(CResource* item);
    static bool MatchInsertItem(const SupvItem& item, const InsertItem& insert);
    // In debug mode a new status record below "appl.startup.itemStatus" (opened for the caller);
    // ERR_BAD_POINTER without a tree. Outside debug mode nothing is made: 0 and a null record.
    unsigned CreateProcessedItem(CResource** record);
    unsigned SetItemValue(CResource* record, const char* child, const CResourceValue& value);

    // Event-loop helpers.
    void HandleMessage(const SUPV_MESSAGE_T& message, bool& leave);
    void HandleRequest(const SUPV_MESSAGE_T& message, bool& leave);
    void AnswerList(const SUPV_MESSAGE_T& message);
    void Answer(const SUPV_MESSAGE_T& message, const SUPV_ANSWER_T& answer);
    void ReplyDone(const SUPV_MESSAGE_T& message);
    unsigned SendRequest(unsigned short port, std::uint32_t request, bool ownQueue, unsigned timeoutMs);
    bool RetryDeferredMount();
    // runningOnly: tasks that never ran are passed over (they are left to the unload's end).
    void ShutDownTasks(bool runningOnly = false);
    void UnloadLibraries();

    // Made once and kept to the end of the process: task threads may still use it while
    // static objects are being destroyed.
    static std::atomic<CProtRsc*> mpListLock;
    static Wrapper* mpLoadedLibs;   // guarded by mpListLock
    static Wrapper* mpLoadedTasks;  // guarded by mpListLock
    static Wrapper* mpLoadedApps;   // guarded by mpListLock
    static Wrapper* mpLoadedDLLs;   // guarded by mpListLock
    static std::atomic<CServerResourceTree*> mpLocalResourceTree;  // owned; deleted by DeleteResourceTree
    static std::atomic<CClientResourceTree*> mpGlobalResourceTree;
    static std::atomic<bool> mbDebug;
    static std::atomic<bool> mbMeasureInitTime;
    static std::atomic<bool> mbRunAsDaemon;
    static std::atomic<unsigned> mStartTick;

    // The start-up framework's state. Written by the initialisation on the start thread (before
    // other threads use the supervisor) and by the event loop's thread; what other threads read
    // is atomic or guarded by a mutex of its own. The texts, lists and the port register are
    // made once and never destroyed (hence the references): task threads may still read them
    // while static objects are being destroyed at the end of the process.
    static CText& mLocalTreeName;
    static CQueue* mpQueue;  // owned; deleted by TearDown
    static CSupvFactory* mpFactory;
    static std::atomic<STATE_T> meState;
    static HANDLE mhStartupEvent;
    static HANDLE mhProgressEvent;
    static HANDLE mhChildDiedEvent;
    static HANDLE mhSigTermEvent;
    static bool mbPortRegistered;
    static SupvItem* mpDefaultItems;
    // Opened while the tree exists; closed before it is destroyed.
    static CServerResource* mpRegistry;
    static std::atomic<unsigned short> musLocalTreePort;
    static std::atomic<unsigned short> musServerTreePort;
    static std::atomic<unsigned short> musRootPort;
    static unsigned mulTreeStat;
    static CText& mServerAddr;
    static CText& mServerUser;
    static CText& mServerPasswd;  // never logged
    static std::atomic<std::int64_t> mlThreadId;

    // Startup items: the two status nodes, the count of processed items and the names removed
    // before start-up.
    static CResource* mpCurrentItemNum;
    static CResource* mpCurrentItemName;
    static std::atomic<unsigned> mlCurrentItemNum;
    static CFileList& mPreRemovedItems;  // guarded by the list lock

    // One entry of the port register.
    struct MappedPort {
        std::string name;  // as given; a request carries up to ten characters
        unsigned short port;
        unsigned order;
    };
    static std::vector<MappedPort>& mpMappedPorts;  // guarded by mPortMutex; descending order
    static std::mutex mPortMutex;
};

}  // namespace VREX
