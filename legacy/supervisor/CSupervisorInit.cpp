// The supervisor's initialisations: the full start-up that builds the resource tree from
// configuration files and serves it, the standalone and bare forms, and the later additions
// of a subsystem.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "legacy/platform/CCfc.h"
#include "legacy/platform/CDirectory.h"
#include "legacy/platform/CProtRsc.h"
#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/FileHelpers.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CObfuscatedStringResource.h"
#include "legacy/resourcetree/CResourceJournalTask.h"
#include "legacy/resourcetree/CResourceSubscrTimeoutTask.h"
#include "legacy/resourcetree/CResourceTCPServerTask.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/CTrigResource.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/CSystemCapability.h"
#include "legacy/supervisor/CSystemConfig.h"
#include "legacy/supervisor/SupvResources.h"
#include "legacy/supervisor/detail/Accounts.h"
#include "legacy/supervisor/detail/ChildProcess.h"
#include "legacy/supervisor/detail/SafeFiles.h"
#include "legacy/supervisor/detail/SupervisorState.h"
#include "legacy/supervisor/detail/TreeNodes.h"

namespace VREX {

namespace {

namespace fs = std::filesystem;

using supervisor_detail::AddAndOpen;
using supervisor_detail::AddNode;
using supervisor_detail::Debug;
using supervisor_detail::OpenNode;
using supervisor_detail::ScopedIdentity;
using supervisor_detail::State;

constexpr const char kFnInit[] =
    "ULONG VREX::CSupervisor::Init(VREX::CSupvFactory *, VREX::SupvItem *, const char *, USHORT, const char *, "
    "USHORT, const char *, const char *, const WCHAR *, ULONG)";
constexpr const char kFnInitBare[] = "ULONG VREX::CSupervisor::Init()";
constexpr const char kFnStandalone[] =
    "ULONG VREX::CSupervisor::StandaloneInit(VREX::CSupvFactory *, VREX::SupvItem *, const char *)";
constexpr const char kFnSubSystem[] =
    "ULONG VREX::CSupervisor::SubSystemInit(VREX::CSupvFactory *, VREX::SupvItem *, const char *)";
constexpr const char kFnCreateTree[] =
    "ULONG VREX::CSupervisor::CreateResourceTree(const char *, USHORT, const char *, USHORT, const char *, const "
    "char *)";
constexpr const char kFnLoadDefault[] = "ULONG VREX::CSupervisor::LoadDefault(const char *, USHORT)";

// The supervisor's queue and the reply queue of a port request.
constexpr unsigned kQueueMessages = 20;
constexpr unsigned kQueueMessageSize = 512;
constexpr unsigned kReplyMessageSize = 64;
// The identity that loads factory settings and defaults.
constexpr unsigned short kFactoryUser = 5;
constexpr unsigned short kFactoryGroup = 2;
// Node attributes.
constexpr unsigned kRegistryAttr = 0x333;
constexpr unsigned kBranchAttr = 0x113;
constexpr unsigned kDumpOptionAttr = 0x113;
constexpr unsigned kSupvFlagAttr = 0x4003;
constexpr unsigned kPathAttr = 0x2113;
constexpr unsigned kControlAttr = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR;
// Account requests: anybody writes the request's texts, only the owner reads them back;
// "allow" is written by the supervisor's own identity only.
constexpr unsigned kRequestSecretAttr = 0x223;
constexpr unsigned kRequestTextAttr = 0x333;
constexpr unsigned kAllowAttr = 0x113;
// Tree events the supervisor's queue hears of: a mount point added or changed.
constexpr unsigned kMountEvents = CServerResourceTree::EVENT_MOUNT_ADDED | CServerResourceTree::EVENT_MOUNT_CHANGED;
// Attempts at the first client connection to the own server.
constexpr int kServerProbes = 20;
constexpr unsigned kServerProbeGapMs = 50;
constexpr unsigned kPollGapMs = 100;
constexpr const char kListenerName[] = "tcpserver_root";
constexpr const char kSubscrTimeoutName[] = "subscr_tmout";
constexpr const char kDumpFile[] = "factory.rsc";

// The queue of a supervisor. One form for creating and asking, so that a port written with
// hexadecimal letters finds its queue.
CText QueueName(unsigned short port) {
    CText name;
    name.Format("SUPV%04X", static_cast<unsigned>(port));
    return name;
}

std::string Text(const char* text) {
    return text != nullptr ? text : "";
}

// Which configuration containers the supervisor unpacks: header versions 3 to 5 with payload
// types 2, 4 or 5. The header version is the first word of the trailer that the container
// reader hands out (cfcheader's first result, the word after the magic); the trailer's header
// type is always 1. Any other container is deleted unread.
bool UnpackedContainer(unsigned version, unsigned payload) {
    return version >= 3 && version <= 5 && (payload == 2 || payload == 4 || payload == 5);
}

// The environment's temporary folder, above the hidden temporary folder.
std::string HiddenTmpBase() {
    return fs::path(getHiddenTmpPath()).parent_path().string();
}

std::string HiddenTmpName() {
    return fs::path(getHiddenTmpPath()).filename().string();
}

// The folders factory settings are read from, in order.
std::vector<std::string> FactoryBases() {
    return {getBinaryPath(), getSysPath(), std::string(getHiddenTmpPath()) + "/servicemode"};
}

char* HeapText(const std::string& text) {
    auto* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

bool IsRootName(const char* name) {
    return name != nullptr && std::strcmp(name, ".") == 0;
}

// Adds a text node of the tree made with the current value of a folder, and sets the folder
// from the node afterwards, so that a value the tree keeps wins (an empty one brings the
// folder's default back). A node that cannot be read leaves the folder as it is.
void AddPathNode(CResource* paths, const char* name, const char* (*get)(), void (*set)(const char*)) {
    AddNode(paths, new CServerResource(name, CResourceValue(get()), kPathAttr));
    OpenNode node;
    CResourceValue value;
    if (set == nullptr || paths->OpenChild(CResourcePath(name), node.out(), nullptr) != ERR_OK ||
        node.get() == nullptr || node.get()->Get(value, nullptr) != ERR_OK)
        return;
    const std::string text = supervisor_detail::TextOf(value);
    if (text != get())
        set(text.c_str());
}

CResource* ChildPointer(CResource* parent, const char* name) {
    OpenNode child;
    parent->OpenChild(CResourcePath(name), child.out(), nullptr);
    return child.get();  // the node stays in the tree, which owns it
}

}  // namespace

// --- Shared helpers -------------------------------------------------------------------------------

bool CSupervisor::IsRoot() {
    return mLocalTreeName.Compare(".") == 0;
}

// Closes what the initialisation opened and forgets the factory and the items. The list lock
// stays: the first supervisor object made it and every one shares it, on any thread, so others
// may hold it or wait for it while this initialisation fails, and would lose it under them.
void CSupervisor::CloseStartupHandles() {
    for (HANDLE* event : {&mhStartupEvent, &mhProgressEvent, &mhChildDiedEvent,
                          &mhSigTermEvent}) {
        if (*event != 0 && *event != static_cast<HANDLE>(-1))
            FCloseEvent(*event);
        *event = 0;
    }
    supervisor_detail::SetChildDiedEvent(0);
    mpFactory = nullptr;
    mpDefaultItems = nullptr;
}

unsigned CSupervisor::FailInit(const char* prefix, const char* reason) {
    if (reason != nullptr)
        SysLogExt::PrintF(4, "%s%s", prefix, reason);
    CloseStartupHandles();
    return ERR_UNDEFINED_STATE;
}

namespace {

// A second initialisation changes nothing: 0, or 0x64090001 after an internal error.
bool RefuseSecondInit(const char* prefix, CSupervisor::STATE_T state, unsigned& result) {
    if (state == CSupervisor::UNINITIALIZED)
        return false;
    SysLogExt::PrintF(3, "%s(): Initilized twice, state == %s", prefix, CSupervisor::StateName(state));
    result = state == CSupervisor::INTERNAL_ERROR ? ERR_UNDEFINED_STATE : ERR_OK;
    return true;
}

}  // namespace

// --- Init ---------------------------------------------------------------------------------------------

unsigned CSupervisor::Init(CSupvFactory* factory, SupvItem* defaultItems, const char* name, unsigned short port,
                           const char* serverAddr, unsigned short serverPort, const char* user, const char* passwd,
                           const wchar_t* startupEventName, unsigned portOrder) {
    unsigned refused = ERR_OK;
    if (RefuseSecondInit(kFnInit, meState.load(), refused))
        return refused;
    auto& state = State();
    if (mStartTick.load() == 0)
        mStartTick.store(GetTickCount());
    mpFactory = factory;
    mpDefaultItems = defaultItems;
    const bool root = IsRootName(name);
    musRootPort.store(root && port != 0 ? port : kDefaultRootPort);
    FMQ_Init(nullptr);

    if (mpListLock.load() == nullptr) {
        CProtRsc* lock = new CProtRsc;
        if (const unsigned made = lock->Init(nullptr); made != ERR_OK) {
            delete lock;
            FailInit(kFnInit, ": Mutex init fail!");
            return made;
        }
        mpListLock.store(lock);
    }
    if (startupEventName != nullptr)
        mhStartupEvent = FCreateEvent(nullptr, 1, 0, startupEventName);
    mhProgressEvent = FCreateEvent(nullptr, 0, 0, L"ProgressAppEvent");
    mhChildDiedEvent = FCreateEvent(nullptr, 0, 0, nullptr);
    mhSigTermEvent = FCreateEvent(nullptr, 0, 0, nullptr);
    supervisor_detail::SetChildDiedEvent(mhChildDiedEvent);

    if (port == 0) {
        unsigned short granted = 0;
        const unsigned asked = AskRootForPort(name, portOrder, granted);
        if (asked != ERR_OK) {
            CloseStartupHandles();
            return asked;
        }
        port = granted;
        mbPortRegistered = true;
    }

    auto queue = std::make_unique<CQueue>();
    CText queueName = QueueName(port);
    if (const unsigned created = queue->Init(queueName.AsWChar(), kQueueMessages, kQueueMessageSize, 0);
        created != ERR_OK) {
        FailInit(kFnInit, ": Queue init fail!");
        return created;
    }
    state.queueId.store(queue->GetQueueID());
    mpQueue = queue.release();

    meState.store(UNINITIALIZED);
    if (name == nullptr || *name == '\0') {
        meState.store(INITIALIZED);
        return ERR_OK;
    }
    if (const unsigned built = CreateResourceTree(name, port, serverAddr, serverPort, user, passwd);
        built != ERR_OK) {
        // The whole teardown, not only the queue: what the failed step made may still stand
        // (the tree, its listener on the port, the aggregate sender). Left alive, they would
        // outlive the failed start, and the next start would make a second tree and listener
        // beside them.
        TearDown();
        FailInit(kFnInit, ": Create resource tree fail!");
        return built;
    }
    LoadDefault(name, port);
    mulTreeStat = LoadStartupTree(name, port, defaultItems, nullptr, nullptr);
    if (root)
        LoadUserAccounts();
    StartJournal(name, port);
    StartRestore(name, port);
    meState.store(INITIALIZED);
    return ERR_OK;
}

// Other processes cannot be reached through queues; a root supervisor of this process answers
// on the reply queue, within the set time.
unsigned CSupervisor::AskRootForPort(const char* name, unsigned order, unsigned short& port) {
    CText rootQueueName = QueueName(musRootPort.load());
    CQueue rootQueue;
    if (const unsigned attached = rootQueue.Attach(rootQueueName.AsWChar()); attached != ERR_OK)
        return attached;
    CText replyName;
    replyName.Format("%08X", static_cast<unsigned>(GetCurrentThreadId()));
    CQueue reply;
    if (const unsigned created = reply.Init(replyName.AsWChar(), kQueueMessages, kReplyMessageSize, 0);
        created != ERR_OK)
        return created;
    SUPV_MESSAGE_T request{};
    request.kind = kKindRequest;
    request.request = REQUEST_REGISTER_PORT;
    request.replyQueue = reply.GetQueueID();
    request.replyEvent = ~std::uint64_t{0};
    request.processId = static_cast<std::uint32_t>(GetCurrentProcessId());
    request.threadId = GetCurrentThreadId();
    request.number = order;
    std::snprintf(request.name, sizeof request.name, "%.10s", Text(name).c_str());
    unsigned result = rootQueue.Send(reinterpret_cast<unsigned*>(&request), sizeof request);
    SUPV_ANSWER_T answer{};
    if (result == ERR_OK)
        result = reply.Receive(reinterpret_cast<unsigned*>(&answer), CQueue::kWait, GetSettings().portAnswerTimeoutMs,
                               sizeof answer);
    reply.Delete();
    // An answer without a usable port fails as no answer does: Init must not go on without a port.
    if (result == ERR_OK && (answer.value == 0 || answer.value > 0xFFFF))
        result = ERR_BAD_DATA;
    if (result != ERR_OK) {
        SysLogExt::PrintF(2, "%s():Failed to receive answer from supv. Supv::Init failed. err:0x%08x. supvQ:%ls",
                          kFnInit, result, rootQueueName.AsWChar());
        return result;
    }
    port = static_cast<unsigned short>(answer.value);
    return ERR_OK;
}

unsigned CSupervisor::Init() {
    unsigned refused = ERR_OK;
    if (RefuseSecondInit(kFnInitBare, meState.load(), refused))
        return refused;
    auto tree = std::make_unique<CServerResourceTree>(nullptr);
    OpenNode root;
    *root.out() = tree->OpenRoot();
    if (root.get() == nullptr)
        return ERR_UNINITIALIZED;
    AddNode(root.get(), new CServerResource("registry", CResource::RES_TYPE_ENTRY, kRegistryAttr));
    root.get()->Close();
    *root.out() = nullptr;
    mpLocalResourceTree.store(tree.release());
    meState.store(INITIALIZED);
    return ERR_OK;
}

unsigned CSupervisor::StandaloneInit(CSupvFactory* factory, SupvItem* defaultItems, const char* name) {
    unsigned refused = ERR_OK;
    if (RefuseSecondInit(kFnStandalone, meState.load(), refused))
        return refused;
    mStartTick.store(GetTickCount());
    mpFactory = factory;
    mpDefaultItems = defaultItems;
    // The name is read on: it picks the factory files of this supervisor (below, and for a
    // plug-in's START), and "." makes it the root, so that ProcessDefaults does not put a mount
    // first for a tree that has no other to be mounted into.
    mLocalTreeName = name != nullptr && *name != '\0' ? name : ".";
    auto* tree = new CServerResourceTree(nullptr);
    mpLocalResourceTree.store(tree);
    {
        OpenNode root;
        *root.out() = tree->OpenRoot();
        OpenNode registry;
        AddAndOpen(root.get(), new CServerResource("registry", CResource::RES_TYPE_ENTRY, kRegistryAttr), registry);
        mpRegistry = dynamic_cast<CServerResource*>(registry.get());
        *registry.out() = nullptr;  // kept open while the tree exists
        AddNode(root.get(), new CServerResource("appl", CResource::RES_TYPE_ENTRY, kBranchAttr));
    }
    LoadFactorySettingsEverywhere(mLocalTreeName.AsChar(), tree);
    int count = 0;
    for (const SupvItem* item = defaultItems; item != nullptr && item->type != nullptr; ++item)
        ++count;
    OpenNode appl;
    tree->OpenResource(CResourcePath("appl"), appl.out(), nullptr);
    OpenNode startup;
    AddAndOpen(appl.get(), new CServerResource("startup", CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS),
               startup);
    OpenNode registry;
    tree->OpenResource(CResourcePath("registry"), registry.out(), nullptr);
    CServerResource* lists[] = {new CResSupvList("add"), new CResSupvListInsertItem("insert"),
                                new CResSupvRemove("remove")};
    for (CServerResource* list : lists) {
        OpenNode added;
        if (AddAndOpen(startup.get(), list, added) != ERR_OK || registry.get() == nullptr)
            continue;
        tree->CreateFromRegistry(added.get(), registry.get(), nullptr);
        CResourcePath listName;
        added.get()->GetName(listName);
        if (listName.Compare("remove") != 0)
            count += static_cast<int>(added.get()->GetChildCount());
    }
    OpenNode status;
    AddAndOpen(startup.get(), new CServerResource("status", CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS),
               status);
    AddNode(status.get(), new CServerResource("numItems", CResourceValue(0), CResource::RES_ATTR_ADD_DEFAULTS));
    CountItems(count);
    const unsigned result = ProcessDefaults();
    meState.store(INITIALIZED);
    return result;
}

unsigned CSupervisor::SubSystemInit(CSupvFactory* factory, SupvItem* items, const char* subsystemName) {
    const STATE_T current = meState.load();
    if (current != INITIALIZED && current != RUNNING && current != STOPPED) {
        SysLogExt::PrintF(2, "%s(): Uninitialized, state == %s", kFnSubSystem, StateName(current));
        return current == INTERNAL_ERROR ? ERR_UNDEFINED_STATE : ERR_UNINITIALIZED;
    }
    if (CResourceTree* subtree = GetLocalResourceTree(CResourcePath(Text(subsystemName).c_str()))) {
        for (const std::string& base : FactoryBases())
            LoadFactoryConfig(base.c_str(), subsystemName, 0, nullptr, subtree);
    }
    int count = 0;
    for (const SupvItem* item = items; item != nullptr && item->type != nullptr; ++item)
        ++count;
    CountItems(count);
    if (current != RUNNING)
        return ERR_OK;
    if (items == nullptr)
        return ERR_BAD_POINTER;
    if (factory == nullptr)
        return ERR_OK;
    return ProcessItems(items, nullptr, factory);
}

// --- The tree -------------------------------------------------------------------------------------

unsigned CSupervisor::CreateResourceTree(const char* name, unsigned short port, const char* serverAddr,
                                         unsigned short serverPort, const char* user, const char* passwd) {
    auto& state = State();
    const bool root = IsRootName(name);
    mLocalTreeName = Text(name).c_str();

    // 1. The tree, with the task that sends its aggregated notifications. The task is listed
    // before the tree is given it: one that cannot be listed is deleted, and a tree holding it
    // would wake the freed task at its next aggregated change.
    auto* timeoutTask = new CResourceSubscrTimeoutTask();
    char timeoutName[sizeof kSubscrTimeoutName];
    std::memcpy(timeoutName, kSubscrTimeoutName, sizeof kSubscrTimeoutName);
    const bool timeoutReady = timeoutTask->Init(timeoutName, 0, 0, 0) == ERR_OK &&
                              AddTask(timeoutTask, CLibContainer::INITED) == ERR_OK;
    if (!timeoutReady) {
        delete timeoutTask;
        timeoutTask = nullptr;
    }
    auto* tree = new CServerResourceTree(timeoutTask);
    mpLocalResourceTree.store(tree);
    if (timeoutTask != nullptr) {
        timeoutTask->SetTree(tree);
        const unsigned started = Start(kSubscrTimeoutName, nullptr);
        // The thread's id (its handle; the thread itself records it only later). Read
        // through a lookup: a started task may end and delete itself at any time.
        unsigned long taskId = 0;
        if (CTaskContainer* task = GetTask(kSubscrTimeoutName)) {
            taskId = static_cast<unsigned long>(task->GetHandle());
            task->Release();
        }
        Debug("started subscr tmout (0x%08lu) = 0x%x", taskId, started);
    }

    // 2. The branches.
    OpenNode treeRoot;
    *treeRoot.out() = tree->OpenRoot();
    OpenNode registry;
    AddAndOpen(treeRoot.get(), new CServerResource("registry", CResource::RES_TYPE_ENTRY, kRegistryAttr), registry);
    mpRegistry = dynamic_cast<CServerResource*>(registry.get());
    *registry.out() = nullptr;  // kept open while the tree exists
    OpenNode dump;
    AddAndOpen(treeRoot.get(), new CServerResource("dump", CResource::RES_TYPE_ENTRY, kBranchAttr), dump);
    OpenNode appl;
    AddAndOpen(treeRoot.get(), new CServerResource("appl", CResource::RES_TYPE_ENTRY, kBranchAttr), appl);

    // 3. Capabilities and the configuration's working copy.
    const unsigned caps = CSystemCapability().Init();
    Debug("Caps Init = 0x%x\n", caps);
    const std::string subfolder = supervisor_detail::Subfolder(name);
    if (caps == ERR_OK)
        CopyConfiguration(subfolder);

    // 4. Factory settings; the service-mode settings are used once.
    LoadFactorySettingsEverywhere(name, tree);
    const std::string serviceFactory = std::string(getHiddenTmpPath()) + "/servicemode/" + subfolder + "/factory.d";
    CText serviceFactoryText(serviceFactory.c_str());
    _wfdeletedir(serviceFactoryText.AsWChar());
    supervisor_detail::MakeOwnerOnlyFolder(HiddenTmpBase(),
                                           HiddenTmpName() + "/servicemode/" + subfolder + "/factory.d");

    // 5. The dump: written below the service-mode factory folder, so that it becomes the
    // factory settings of the next start.
    static const char* kGroupFilters[] = {"include_all", "include", "exclude", nullptr};
    AddNode(dump.get(), new CServerResource("file", CResourceValue(kDumpFile), kDumpOptionAttr));
    AddNode(dump.get(), new CServerResource("node", CResourceValue("."), kDumpOptionAttr));
    AddNode(dump.get(), new CServerResource("relativePaths", CResourceValue(false), kDumpOptionAttr));
    AddNode(dump.get(), new CServerResource("forcePersistent", CResourceValue(false), kDumpOptionAttr));
    AddNode(dump.get(), new CServerResource("includeDefault", CResourceValue(true), kDumpOptionAttr));
    AddNode(dump.get(), new CServerResource("groupFilter",
                                            CResourceValue(kGroupFilters[0], kGroupFilters,
                                                           CResourceValue::VALUE_HINT_NONE, false),
                                            kDumpOptionAttr));
    AddNode(dump.get(), new CServerResource("groupNames", CResourceValue(""), kDumpOptionAttr));
    auto* commit = new CDumpResource(
        "commit", kDumpOptionAttr, ChildPointer(dump.get(), "file"), ChildPointer(dump.get(), "node"),
        ChildPointer(dump.get(), "relativePaths"), ChildPointer(dump.get(), "forcePersistent"),
        ChildPointer(dump.get(), "includeDefault"), ChildPointer(dump.get(), "groupFilter"),
        ChildPointer(dump.get(), "groupNames"));
    commit->SetDumpDirectory(serviceFactory);
    AddNode(dump.get(), commit);

    // 6. and 7. The application's branch.
    BuildApplNodes(appl.get(), root);

    // 8. Who we are, and the tree events the event loop hears of.
    musLocalTreePort.store(port);
    mServerAddr = serverAddr != nullptr && *serverAddr != '\0' ? serverAddr : "127.0.0.1";
    musServerTreePort.store(serverPort != 0 ? serverPort : musRootPort.load());
    mServerUser = Text(user).c_str();
    mServerPasswd = Text(passwd).c_str();
    tree->AddSubscr(kMountEvents, CResource::QUEUE_FOREVER, state.queueId.load(), 0,
                    static_cast<unsigned long>(GetCurrentThreadId()), 0, nullptr);

    // 9. The tree server.
    if (const unsigned served = StartTreeServer(port); served != ERR_OK)
        return served;
    if (root)
        musServerTreePort.store(musLocalTreePort.load());

    // 10. The global tree; a connection that does not come in time is made by the event loop.
    ConnectGlobalTree();

    // 11. The root hears of its own stop and resume; the others take the folders of the root.
    if (root) {
        Subscribe("appl.supv.stop", kNotifyStop);
        Subscribe("appl.supv.resume", kNotifyResume);
    } else {
        TakeFoldersFromGlobalTree(GetGlobalResourceTree());
    }
    return ERR_OK;
}

void CSupervisor::BuildApplNodes(CResource* appl, bool root) {
    OpenNode supv;
    AddAndOpen(appl, new CServerResource("supv", CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS), supv);
    if (root) {
        AddNode(supv.get(), new CServerResource("stop", CResourceValue(false), kSupvFlagAttr));
        AddNode(supv.get(), new CServerResource("resume", CResourceValue(false), kSupvFlagAttr));
    }
    AddNode(supv.get(), new CResSupvExecApp("exec"));
    AddNode(supv.get(), new CServerResource("stopInitiated", CResourceValue(false), kSupvFlagAttr));
    if (!root)
        return;

    OpenNode journal;
    AddAndOpen(appl, new CServerResource("journal", CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS),
               journal);
    AddNode(journal.get(), new CServerResource("active", CResourceValue(true), kControlAttr));
    for (const char* trigger : {"compact", "clear", "flush"})
        AddNode(journal.get(), new CTrigResource(trigger, false, kControlAttr));
    AddNode(journal.get(),
            new CServerResource("queueSize", CResourceValue(static_cast<int>(CResourceJournalTask::kDefaultQueueSize)),
                                CResource::RES_ATTR_ADD_DEFAULTS));

    OpenNode restore;
    AddAndOpen(appl, new CServerResource("restore", CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS),
               restore);
    AddNode(restore.get(), new CServerResource("active", CResourceValue(false), kControlAttr));
    AddNode(restore.get(), new CServerResource("address", CResourceValue(""), kControlAttr));
    for (const char* trigger : {"replay", "clear"})
        AddNode(restore.get(), new CTrigResource(trigger, false, kControlAttr));

    OpenNode paths;
    AddAndOpen(appl, new CServerResource("paths", CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS), paths);
    AddPathNode(paths.get(), "binary", getBinaryPath, setBinaryPath);
    AddPathNode(paths.get(), "system", getSysPath, setSysPath);
    AddPathNode(paths.get(), "maps", getMapPath, setMapPath);
    AddPathNode(paths.get(), "temp", getTmpPath, setTmpPath);
    AddPathNode(paths.get(), "flashTemp", getFlashTmpPath, setFlashTmpPath);
    AddPathNode(paths.get(), "images", getImgPath, setImgPath);
    AddPathNode(paths.get(), "extImages", getExtImgPath, setExtImgPath);
    AddPathNode(paths.get(), "ftpRoot", getFtpRootPath, setFtpRootPath);

    OpenNode userAccount;
    AddAndOpen(appl, new CServerResource("userAccount", CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS),
               userAccount);
    for (const char* secret : {"user", "passwd"})
        AddNode(userAccount.get(),
                new CObfuscatedStringResource(secret, kRequestSecretAttr, supervisor_detail::kAccountKey));
    AddNode(userAccount.get(), new CServerResource("displayName", CResourceValue(L""), kRequestTextAttr));
    AddNode(userAccount.get(), new CServerResource("allow", CResourceValue(false), kAllowAttr));
    AddNode(userAccount.get(), new CResAddExternalUser("addExternalUser"));
    AddNode(userAccount.get(), new CResAddUser("users"));
}

// The working copy of the configuration folder, owner-only; containers in it are unpacked by
// the container reader into ".cfg" files, which are then the only files loaded.
void CSupervisor::CopyConfiguration(const std::string& subfolder) {
    const std::string from = std::string(getSysPath()) + "/" + subfolder + "/config.d";
    const std::string to = std::string(getHiddenTmpPath()) + "/" + subfolder + "/config.d";
    std::error_code error;
    if (!supervisor_detail::MakeOwnerOnlyFolder(HiddenTmpBase(), HiddenTmpName() + "/" + subfolder + "/config.d"))
        return;
    // Without a configuration folder the copy stays empty: the library is still given it, so
    // that it initialises and takes registrations.
    if (fs::is_directory(from, error)) {
        CText fromText(from.c_str());
        CText toText(to.c_str());
        Debug("createtree: copydir, from:%s, to:%s", from.c_str(), to.c_str());
        const int copied = _wfcopydir(fromText.AsWChar(), toText.AsWChar());
        Debug("createtree: _wfcreatedir returned:%d", copied);
    }

    struct Container {
        std::string path;
        bool unpack;
    };
    std::vector<Container> containers;
    std::vector<std::string> others;
    for (const std::string& file : supervisor_detail::SortedFileNames(to)) {
        const std::string path = to + "/" + file;
        CCfc reader;
        CCfc::CFC_SIGNTYPE_T version{};
        CCfc::CFC_PLTYPE_T payload{};
        FILE* in = std::fopen(path.c_str(), "rb");
        const bool container = in != nullptr && reader.cfcheader(in, &version, &payload, nullptr) == 1;
        if (in != nullptr)
            std::fclose(in);
        if (container)
            containers.push_back({path, UnpackedContainer(version, payload)});
        else
            others.push_back(path);
    }
    const char* extra = "CRC01:CRC03";
    if (!containers.empty()) {
        extra = "CRC03";
        for (const std::string& path : others)
            fdelete(path.c_str());
        for (const auto& [path, unpack] : containers) {
            if (!unpack) {
                fdelete(path.c_str());
                continue;
            }
            // Unpacked beside the container first: a container whose own name ends in ".cfg"
            // is read whole before its unpacked text takes that name.
            const std::string unpacked = fs::path(path).replace_extension(".cfg").string();
            const std::string partial = path + ".unpacking";
            CCfc reader;
            FILE* in = std::fopen(path.c_str(), "rb");
            FILE* out = in != nullptr ? std::fopen(partial.c_str(), "wb") : nullptr;
            bool verified = false;
            long result = out != nullptr ? reader.cfcunpack(in, out, verified) : -1;
            if (out != nullptr && std::fclose(out) != 0)
                result = -1;
            if (in != nullptr)
                std::fclose(in);
            fdelete(path.c_str());
            if (result != 0 || std::rename(partial.c_str(), unpacked.c_str()) != 0)
                fdelete(partial.c_str());
        }
    }
    if (fs::is_empty(to, error))
        fs::remove(to, error);
    CSystemConfig::AddPath(to.c_str(), extra);
    Debug("Conf AddPath path %s = 0x%x", to.c_str(), 0u);
}

unsigned CSupervisor::LoadFactorySettingsEverywhere(const char* name, CResourceTree* tree) {
    unsigned result = ERR_OK;
    for (const std::string& base : FactoryBases()) {
        if (base.find("/servicemode") != std::string::npos)
            supervisor_detail::MakeOwnerOnlyFolder(HiddenTmpBase(), HiddenTmpName() + "/servicemode");
        result = LoadFactoryConfig(base.c_str(), name, 0, nullptr, tree);
    }
    return result;
}

unsigned CSupervisor::LoadFactoryConfig(const char* base, const char* name, unsigned short port, const char* folder) {
    return LoadFactoryConfig(base, name, port, folder, GetLocalResourceTree());
}

// The files' hash lines are checked with demand 1 (a matching hash line of any kind): that
// finds corrupted files, not their origin; where a file comes from is decided by the folder
// checks.
unsigned CSupervisor::LoadFactoryConfig(const char* base, const char* name, unsigned short, const char* folder,
                                        CResourceTree* tree) {
    if (tree == nullptr)
        return ERR_UNINITIALIZED;
    const std::string directory =
        folder != nullptr ? std::string(folder)
                          : Text(base) + "/" + supervisor_detail::Subfolder(name) + "/factory.d";
    std::error_code error;
    if (!fs::is_directory(directory, error))
        return ERR_FILE_NOT_FOUND;
    if (!supervisor_detail::IsTrustedFolder(directory))
        return ERR_PERMISSION;
    ScopedIdentity factory(kFactoryUser, kFactoryGroup);
    OpenNode registry;
    unsigned status = tree->OpenResource(CResourcePath("registry"), registry.out(), nullptr);
    if (status != ERR_OK)
        return status;
    std::string debugLine = "SUPV loading factory settings from " + directory + " [";
    for (const std::string& file : supervisor_detail::SortedFileNames(directory)) {
        const std::string path = directory + "/" + file;
        status = supervisor_detail::IsTrustedFile(path)
                     ? tree->Reload(registry.get(), path.c_str(), CResourceTree::HASH_TYPE_ANY, nullptr,
                                    CResourceTree::INFO_TYPE_SILENT, nullptr)
                     : ERR_PERMISSION;
        debugLine += " " + file;
        if (status != ERR_OK) {
            char failure[24];
            std::snprintf(failure, sizeof failure, "!!!0x%X", status);
            debugLine += failure;
        }
    }
    Debug("%s ]", debugLine.c_str());
    return status;
}

// The defaults are the supervisor's own file of the journal folder; demand 1 finds a corrupted
// one (then the ".old" one serves), not its origin.
unsigned CSupervisor::LoadDefault(const char* name, unsigned short) {
    CResourceTree* tree = GetLocalResourceTree();
    if (tree == nullptr)
        return ERR_UNINITIALIZED;
    ScopedIdentity factory(kFactoryUser);
    OpenNode registry;
    if (const unsigned opened = tree->OpenResource(CResourcePath("registry"), registry.out(), nullptr);
        opened != ERR_OK)
        return opened;
    const std::string folder = getJournalPath();
    const std::string defaults = folder + "/" + supervisor_detail::SupervisorFileName(name, "default.rsc",
                                                                                      "default__%s.rsc");
    const std::string journal = folder + "/" + supervisor_detail::SupervisorFileName(name, "journal.rsc",
                                                                                     "journal__%s.rsc");
    const std::string restore = folder + "/" + supervisor_detail::SupervisorFileName(name, "restore.rsc",
                                                                                     "restore__%s.rsc");
    const unsigned loaded = tree->Reload(registry.get(), defaults.c_str(), CResourceTree::HASH_TYPE_ANY, nullptr,
                                         CResourceTree::INFO_TYPE_SILENT, nullptr);
    if (loaded != ERR_OK) {
        const std::string old = defaults + ".old";
        // Only a copy that loaded replaces the defaults: a broken ".old" renamed over them would
        // lose the defaults file for good.
        if (tree->Reload(registry.get(), old.c_str(), CResourceTree::HASH_TYPE_ANY, nullptr,
                         CResourceTree::INFO_TYPE_SILENT, nullptr) == ERR_OK) {
            fmove(old.c_str(), defaults.c_str());
            Debug("SUPV loading old default from %s", old.c_str());
        }
    } else {
        Debug("SUPV loading default from %s", defaults.c_str());
    }
    Debug("SUPV loading journal from %s", journal.c_str());
    // A last line cut short by a power loss was never acknowledged: the state before it is
    // loaded, not a value read from its first bytes. A missing journal is reported as any
    // other failure to load it.
    const unsigned reloaded =
        tree->Reload(registry.get(), journal.c_str(), CResourceTree::RELOAD_WHOLE_LINES, CResourceTree::HASH_TYPE_NONE,
                     nullptr, CResourceTree::INFO_TYPE_SILENT, nullptr);
    if (reloaded != ERR_OK)
        SysLogExt::PrintF(2, "%s: Reload ret = 0x%x", kFnLoadDefault, reloaded);
    Debug("SUPV replaying restore point from %s", restore.c_str());
    auto* server = dynamic_cast<CServerResourceTree*>(tree);
    const unsigned replayed =
        server != nullptr ? server->Replay(registry.get(), restore.c_str(), CResourceTree::INFO_TYPE_SILENT, nullptr)
                          : ERR_UNSUPPORTED;
    if (replayed != ERR_OK)
        SysLogExt::PrintF(2, "%s: Replay ret = 0x%x", kFnLoadDefault, replayed);
    fdelete(restore.c_str());
    return replayed;
}

unsigned CSupervisor::StartJournalTask(const char* taskName, unsigned prio, const std::string& journalFile,
                                       const std::string& snapshotFile, unsigned lineLimit, unsigned mode,
                                       unsigned long& taskId) {
    taskId = 0;
    auto* task = new CResourceJournalTask();
    int queueSize = static_cast<int>(CResourceJournalTask::kDefaultQueueSize);
    if (CResourceTree* tree = GetLocalResourceTree()) {
        OpenNode node;
        if (tree->OpenResource(CResourcePath("appl.journal.queueSize"), node.out(), nullptr) == ERR_OK)
            queueSize = supervisor_detail::ReadInt(node.get(), nullptr);
    }
    // A size of 0 or below (or a value that is no number) gives the default: 0 entries would take
    // nothing, and a negative size would widen to a queue of some 4e9 entries.
    task->SetQueueSize(queueSize > 0 ? static_cast<unsigned long>(queueSize) : CResourceJournalTask::kDefaultQueueSize);
    std::vector<char> name(taskName, taskName + std::strlen(taskName) + 1);
    unsigned status = task->Init(name.data(), prio, 0, 0);
    if (status != ERR_OK) {
        delete task;
        return status;
    }
    status = AddTask(task, CLibContainer::INITED);
    if (status != ERR_OK) {
        delete task;
        return status;
    }
    unsigned long long args[4] = {reinterpret_cast<unsigned long long>(HeapText(journalFile)),
                                  reinterpret_cast<unsigned long long>(HeapText(snapshotFile)), lineLimit, mode};
    status = Start(taskName, args);
    // The thread's id (its handle; the thread itself records it only later), read through a
    // lookup: a started task may end and delete itself at any time.
    if (CTaskContainer* started = GetTask(taskName)) {
        taskId = static_cast<unsigned long>(started->GetHandle());
        started->Release();
    }
    if (status != ERR_OK) {
        delete[] reinterpret_cast<char*>(args[0]);
        delete[] reinterpret_cast<char*>(args[1]);
        if (RemoveTask(task) == ERR_OK) {
            task->WaitUntilOpenCountAtMost(0);  // a lookup's holder may still use it
            delete task;
        }
    }
    return status;
}

unsigned CSupervisor::StartJournal(const char* name, unsigned short port) {
    CText taskName;
    taskName.Format("jour%04X", static_cast<unsigned>(port));
    unsigned long taskId = 0;
    const unsigned status = StartJournalTask(
        taskName.AsChar(), 2, supervisor_detail::SupervisorFileName(name, "journal.rsc", "journal__%s.rsc"),
        supervisor_detail::SupervisorFileName(name, "default.rsc", "default__%s.rsc"),
        CResourceJournalTask::kDefaultLineLimit, CResourceJournalTask::kModeJournal, taskId);
    Debug("started journal server (0x%08lu) = 0x%x\n", taskId, status);
    return status;
}

unsigned CSupervisor::StartRestore(const char* name, unsigned short port) {
    CText taskName;
    taskName.Format("rest%04X", static_cast<unsigned>(port));
    unsigned long taskId = 0;
    const unsigned status = StartJournalTask(
        taskName.AsChar(), 0, supervisor_detail::SupervisorFileName(name, "restore.rsc", "restore__%s.rsc"),
        supervisor_detail::SupervisorFileName(name, "default.rsc", "default__%s.rsc"), 0,
        CResourceJournalTask::kModeRestore, taskId);
    Debug("started restore server (0x%08lx) = 0x%x\n", taskId, status);
    return status;
}

// The listener serves the local tree; the port it really listens on (the system's pick for
// 0xFFFF, the next free one when the given one is taken) becomes the tree's port. Every
// supervisor waits for that port before it probes: a probe of the port asked for could reach
// another server that holds it, and the supervisor would then serve and mount that server's
// port as its own.
unsigned CSupervisor::StartTreeServer(unsigned short port) {
    const SupervisorSettings settings = GetSettings();
    auto* listener = new CResourceTCPServerTask();
    listener->SetSettings(settings.server);
    listener->SetTree(GetLocalResourceTree());
    char name[sizeof kListenerName];
    std::memcpy(name, kListenerName, sizeof kListenerName);
    if (listener->Init(name, 0, 0, CTaskContainer::kNoHandshake) != ERR_OK ||
        AddTask(listener, CLibContainer::INITED) != ERR_OK) {
        delete listener;
        return ERR_NOHANDLE;
    }
    unsigned long long args[4] = {CResourceTCPServerTask::kModeListener, port, 0, 0};
    if (Start(kListenerName, args) != ERR_OK) {
        if (RemoveTask(listener) == ERR_OK) {
            listener->WaitUntilOpenCountAtMost(0);  // a lookup's holder may still use it
            delete listener;
        }
        return ERR_NOHANDLE;
    }
    Sleep(1);
    unsigned short listening = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.serverPortTimeoutMs);
    for (;;) {
        if (CTaskContainer* task = GetTask(kListenerName)) {
            listening = task->GetPort();
            task->Release();
        }
        if (listening != 0 || std::chrono::steady_clock::now() > deadline)
            break;
        Sleep(kPollGapMs);
    }
    const std::string listen = settings.server.listenAddress;
    const std::string probeAddress = listen.empty() || listen == "0.0.0.0" ? "127.0.0.1" : listen;
    unsigned probed = ERR_NOHANDLE;
    for (int attempt = 0; listening != 0 && attempt < kServerProbes; ++attempt) {
        CClientResourceTree probe;
        probed = probe.Init(probeAddress.c_str(), listening, false);
        Debug("Waiting for TCP server (0x%08lx) = res:0x%08x\n", static_cast<unsigned long>(listening), probed);
        if (probed == ERR_OK)
            break;
        Sleep(kServerProbeGapMs);
    }
    if (probed != ERR_OK) {
        SysLogExt::PrintF(2, "%s(): Failed to startup tcp-server. Aborting!", kFnCreateTree);
        return ERR_NOHANDLE;
    }
    musLocalTreePort.store(listening);
    if (IsRoot() && mServerAddr.Compare("127.0.0.1") == 0)
        mServerAddr = probeAddress.c_str();
    return ERR_OK;
}

// Connects the global tree, authenticating when a user is given. A connection that does not
// come within the set time is left to the event loop (the mount is deferred).
unsigned CSupervisor::ConnectGlobalTree() {
    const bool authenticate = !mServerUser.IsEmpty();
    auto client = std::make_unique<CClientResourceTree>();
    client->SetName(mLocalTreeName);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(GetSettings().firstConnectionTimeoutMs);
    unsigned result = ERR_NOHANDLE;
    for (;;) {
        result = client->Init(mServerAddr.AsChar(), musServerTreePort.load(), authenticate);
        if (result == ERR_OK)
            break;
        Debug("client server not ready (0x%x), sleeping...", result);
        if (std::chrono::steady_clock::now() > deadline)
            return result;
        Sleep(kPollGapMs);
    }
    if (authenticate) {
        result = client->Authenticate(mServerUser.AsChar(), mServerPasswd.AsChar());
        if (result != ERR_OK) {
            // Init goes on and the event loop retries without a word: this line is the only
            // report of a user or password the server does not take.
            SysLogExt::PrintF(2, "%s(): the server's tree refused the user %s, 0x%X", kFnCreateTree,
                              mServerUser.AsChar(), result);
            return result;
        }
    }
    mpGlobalResourceTree.store(client.release());
    return ERR_OK;
}

void CSupervisor::TakeFoldersFromGlobalTree(CResourceTree* global) {
    if (global == nullptr)
        return;
    struct Folder {
        const char* path;
        void (*set)(const char*);
    };
    static const Folder kFolders[] = {
        {"appl.paths.system", setSysPath},      {"appl.paths.temp", setTmpPath},
        {"appl.paths.flashTemp", setFlashTmpPath}, {"appl.paths.maps", setMapPath},
        {"appl.paths.images", setImgPath},      {"appl.paths.extImages", setExtImgPath},
        {"appl.paths.ftpRoot", setFtpRootPath},
    };
    for (const Folder& folder : kFolders) {
        // An empty text brings the folder's default back; a node that cannot be opened or read
        // leaves it.
        OpenNode node;
        if (global->OpenResource(CResourcePath(folder.path), node.out(), nullptr) != ERR_OK ||
            node.get() == nullptr)
            continue;
        CResourceValue value;
        if (node.get()->Get(value, nullptr) == ERR_OK)
            folder.set(supervisor_detail::TextOf(value).c_str());
    }
}

unsigned CSupervisor::MountResourceTree(CClientResourceTree* globalTree) {
    if (globalTree == nullptr)
        return ERR_BAD_DATA;
    OpenNode root;
    *root.out() = globalTree->OpenRoot();
    if (root.get() == nullptr) {
        Debug("supv: failed to open global tree root, mount deferred");
        return ERR_NOT_FOUND;
    }
    const unsigned mounted =
        globalTree->MountSubtree(root.get(), CResourcePath(mLocalTreeName.AsChar()),
                                 musLocalTreePort.load(), nullptr);
    Debug("supv: mounted local tree as %s, res = %u", mLocalTreeName.AsChar(), mounted);
    if (mounted != ERR_OK) {
        Debug("supv: failed to mount subtree, deferred");
        return mounted;
    }
    // The mount stands whether or not the stop and resume requests can reach this supervisor.
    // "failed 1" and "failed 2" name the subscription by its code (1 stop, 2 resume): the mount
    // itself is one call, whose failure is the "deferred" line above.
    if (const unsigned subscribed = Subscribe("appl.supv.stop", kNotifyStop); subscribed != ERR_OK)
        Debug("supv: failed 1 to mount subtree:%x", subscribed);
    if (const unsigned subscribed = Subscribe("appl.supv.resume", kNotifyResume); subscribed != ERR_OK)
        Debug("supv: failed 2 to mount subtree:%x", subscribed);
    return ERR_OK;
}

// Takes the newest by write time of all the entries (the first on a tie).
unsigned CSupervisor::FindDumpDir(CText& out) {
    const std::string system = getSysPath();
    CDirectory directory(CText((system + "/default_?").c_str()));
    CText newest;
    std::int64_t newestTime = 0;
    bool found = false;
    for (int more = directory.Reset(); more == 0; more = directory.FindNext()) {
        CText entry;
        directory.GetCurrentFile(entry);
        const std::int64_t written = directory.GetCurrentWriteTime();
        if (!found || written > newestTime) {
            newest = entry;
            newestTime = written;
            found = true;
        }
    }
    if (!found)
        return ERR_FILE_NOT_FOUND;
    out = (system + "/" + newest.AsChar()).c_str();
    return ERR_OK;
}

}  // namespace VREX
