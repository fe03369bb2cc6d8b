// The supervisor's event loop: requests on its queue, stop, resume and unload, the port
// register and the lists.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
#include <new>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/supervisor/CAppContainer.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/CSupvFactory.h"
#include "legacy/supervisor/CTaskContainer.h"
#include "tests/legacy/supervisor/StartupTestSupport.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"

namespace {

using namespace startuptest;
using VREX::CLibContainer;
using VREX::SupvItem;

class SupervisorLoopTest : public StartupTest {};

std::vector<std::string> Names(const std::vector<VREX::SUPV_ANSWER_T>& answers) {
    std::vector<std::string> names;
    for (const auto& answer : answers)
        names.emplace_back(answer.name);
    return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The request's words in their agreed order: the queue to answer on, the event, the sender's
// thread and process, then the port request's name and number. Only code of this process sends
// them: writing to a queue takes its key, which never leaves the process, so no supervisor of
// another process reaches this one's queue.
TEST(SupervisorRequestTest, TheRequestsWordsAreInTheirAgreedOrder) {
    EXPECT_EQ(offsetof(VREX::SUPV_MESSAGE_T, kind), 0u);
    EXPECT_EQ(offsetof(VREX::SUPV_MESSAGE_T, request), 4u);
    EXPECT_EQ(offsetof(VREX::SUPV_MESSAGE_T, replyQueue), 8u);
    EXPECT_EQ(offsetof(VREX::SUPV_MESSAGE_T, replyEvent), 16u);
    EXPECT_EQ(offsetof(VREX::SUPV_MESSAGE_T, threadId), 24u);
    EXPECT_EQ(offsetof(VREX::SUPV_MESSAGE_T, processId), 32u);
    EXPECT_EQ(offsetof(VREX::SUPV_MESSAGE_T, name), 36u);
    EXPECT_EQ(offsetof(VREX::SUPV_MESSAGE_T, number), 48u);
    EXPECT_EQ(sizeof(VREX::SUPV_MESSAGE_T), 64u);
}

TEST_F(SupervisorLoopTest, PortsAreRegisteredFrom22176QueriedListedAndDeregistered) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    StartLoop();
    Requester requests;
    EXPECT_EQ(requests.Ask(CSupervisor::REQUEST_REGISTER_PORT, "alpha", 1).value, 22176u);
    EXPECT_EQ(requests.Ask(CSupervisor::REQUEST_REGISTER_PORT, "beta", 5).value, 22177u);
    EXPECT_EQ(requests.Ask(CSupervisor::REQUEST_REGISTER_PORT, "alpha", 9).value, 22176u);  // known: its port
    EXPECT_EQ(requests.Ask(CSupervisor::REQUEST_QUERY_PORT, "beta").value, 22177u);
    EXPECT_STREQ(requests.Ask(CSupervisor::REQUEST_QUERY_NAME, "", 22176).name, "alpha");
    const auto ports = requests.List(CSupervisor::REQUEST_LIST_PORTS);
    EXPECT_EQ(Names(ports), (std::vector<std::string>{"beta", "alpha"}));  // higher order first
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].value, 22177u);
    EXPECT_EQ(ports[0].extra, 5u);
    // A deregistration is not answered: the next answer is the query's.
    ASSERT_EQ(requests.Send(CSupervisor::REQUEST_DEREGISTER_PORT, "alpha"), ERR_OK);
    const VREX::SUPV_ANSWER_T gone = requests.Ask(CSupervisor::REQUEST_QUERY_PORT, "alpha");
    EXPECT_STREQ(gone.name, "alpha");
    EXPECT_EQ(gone.value, 0u);
    ASSERT_EQ(requests.Send(CSupervisor::REQUEST_DEREGISTER_PORT, "alpha"), ERR_OK);  // unknown now
    EXPECT_EQ(requests.Ask(CSupervisor::REQUEST_QUERY_PORT, "beta").value, 22177u);
    EXPECT_EQ(requests.Ask(CSupervisor::REQUEST_REGISTER_PORT, "gamma", 0).value, 22178u);
}

// An empty name is a name like any other; the register never hands out a port past 0xFFFF
// (a 16-bit port would wrap to 0).
TEST_F(SupervisorLoopTest, TheRegisterTakesAnEmptyNameAndEndsAtTheLastPort) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    CSupervisor supervisor;
    unsigned short port = 0;
    ASSERT_EQ(supervisor.RegisterPort("", 1, port), ERR_OK);
    EXPECT_EQ(port, 22176u);
    unsigned short found = 0;
    ASSERT_EQ(supervisor.QueryPort("", found), ERR_OK);
    EXPECT_EQ(found, 22176u);
    VREX::CSupervisorTestAccess::addMappedPort("last", 0xFFFF, 0);
    port = 1;
    EXPECT_EQ(supervisor.RegisterPort("next", 0, port), ERR_OUT_OF_RANGE);
    EXPECT_EQ(port, 1u);
    EXPECT_EQ(supervisor.QueryPort("next", found), ERR_NOT_FOUND);
}

// Names given to the register directly are kept whole; the port list answers with ten
// characters of each.
TEST_F(SupervisorLoopTest, LongPortNamesAreKeptWhole) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    CSupervisor supervisor;
    unsigned short first = 0;
    unsigned short second = 0;
    ASSERT_EQ(supervisor.RegisterPort("supervisor1", 2, first), ERR_OK);
    ASSERT_EQ(supervisor.RegisterPort("supervisor2", 1, second), ERR_OK);
    EXPECT_EQ(first, 22176u);
    EXPECT_EQ(second, 22177u);
    unsigned short found = 0;
    EXPECT_EQ(supervisor.QueryPort("supervisor", found), ERR_NOT_FOUND);
    ASSERT_EQ(supervisor.DeregisterPort("supervisor1"), ERR_OK);
    ASSERT_EQ(supervisor.QueryPort("supervisor2", found), ERR_OK);
    EXPECT_EQ(found, 22177u);
    StartLoop();
    Requester requests;
    EXPECT_EQ(Names(requests.List(CSupervisor::REQUEST_LIST_PORTS)), std::vector<std::string>{"supervisor"});
}

// Without a queue of its own the supervisor cannot be reached: a stop or resume request fails
// with 0x64040002 and is logged.
TEST_F(SupervisorLoopTest, StopAndResumeWithoutAQueueFailToReachTheSupervisor) {
    CSupervisor supervisor;
    EXPECT_EQ(supervisor.Stop(), ERR_NOHANDLE);
    EXPECT_EQ(supervisor.Resume(), ERR_NOHANDLE);
    EXPECT_EQ(SysLogCapture::count("ULONG VREX::CSupervisor::Stop()["), 1);
    EXPECT_EQ(SysLogCapture::count("ULONG VREX::CSupervisor::Resume()["), 1);
}

// Messages of an unknown kind, request code or notification value are logged, also outside
// debug mode, and the loop goes on.
TEST_F(SupervisorLoopTest, UnknownMessagesAreLogged) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    StartLoop();
    VREX::CQueue queue;
    ASSERT_EQ(queue.Attach(L"SUPVFFFF"), ERR_OK);
    struct Case {
        std::uint32_t words[4];  // kind, request code, -, notification value
        const char* logged;
    };
    const Case cases[] = {{{9, 0, 0, 0}, "supv: unknown message 9"},
                          {{CSupervisor::kKindRequest, 12, 0, 0}, "supv: unknown message 12"},
                          {{CSupervisor::kKindNotify, 0, 0, 7}, "supv: unknown message 7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        std::uint32_t message[16] = {c.words[0], c.words[1], c.words[2], c.words[3]};
        ASSERT_EQ(queue.Send(reinterpret_cast<unsigned*>(message), sizeof message), ERR_OK);
        // The loop takes its messages in order: once this is answered, the one before is done.
        EXPECT_EQ(Requester().Ask(CSupervisor::REQUEST_QUERY_PORT, "none").value, 0u);
        EXPECT_EQ(SysLogCapture::count(c.logged), 1);
    }
    EXPECT_EQ(CSupervisor().GetState(), CSupervisor::RUNNING);
}

// The tree tells of a mount point attached and of one detached with the same event; only the
// attached one carries its name. The loop's debug line says which of the two happened.
TEST_F(SupervisorLoopTest, TheMountEventIsLoggedAsAMountOrAnUnmount) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    StartLoop();
    CSupervisor().SetDebug(true);
    const std::unique_ptr<void, void (*)(void*)> debugOff(this, [](void*) { CSupervisor().SetDebug(false); });
    auto* tree = static_cast<VREX::CServerResourceTree*>(CSupervisor().GetLocalResourceTree());
    auto* cam = new VREX::CServerResource("cam", VREX::CResource::RES_TYPE_ENTRY, 0x80000111u);
    {
        VREX::supervisor_detail::OpenNode root;
        *root.out() = tree->OpenRoot();
        ASSERT_EQ(static_cast<VREX::CServerResource*>(root.get())->AddChild(cam, nullptr), ERR_OK);
    }
    struct Case {
        const VREX::CResource* node;
        const char* logged;
        const char* notLogged;
    };
    const Case cases[] = {{cam, "supv: subtree cam mounted", "unmounted"},  // attached
                          {nullptr, "supv: subtree  unmounted", "supv: subtree  mounted"}};  // detached
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        SysLogCapture::clear();
        tree->CallSubscr(VREX::CServerResourceTree::EVENT_MOUNT_CHANGED,
                         c.node != nullptr ? VREX::CResource::RES_CAUSE_SET : VREX::CResource::RES_CAUSE_DELETED,
                         c.node, nullptr);
        EXPECT_TRUE(supvtest::eventually([&c] { return SysLogCapture::count(c.logged) == 1; }));
        EXPECT_EQ(SysLogCapture::count(c.notLogged), 0);
    }
}

// The root's tree is the server its global tree connects to: when that connection fails at the
// start (here the root's own password refuses the user first), the loop connects it later and
// keeps it without mounting the root's tree into itself, and then hears its own stop.
TEST_F(SupervisorLoopTest, ARootWhoseGlobalTreeFailedAtStartConnectsItLaterWithoutAMount) {
    set_root_password("changed later");
    ASSERT_EQ(CSupervisor().Init(nullptr, nullptr, ".", kAnyPort, nullptr, 0, "root", kRootPassword, kStartupEvent, 0),
              ERR_OK);
    ASSERT_EQ(CSupervisor().GetGlobalResourceTree(), nullptr);
    StartLoop();
    set_root_password(kRootPassword);
    ASSERT_TRUE(supvtest::eventually([] { return CSupervisor().GetGlobalResourceTree() != nullptr; }));
    VREX::CResourceTree* global = CSupervisor().GetGlobalResourceTree();
    VREX::supervisor_detail::OpenNode stop;
    EXPECT_EQ(global->OpenResource(CResourcePath("appl.supv.stop"), stop.out(), nullptr), ERR_OK);
    ASSERT_EQ(WriteNode("appl.supv.stop", CResourceValue(false)), ERR_OK);
    EXPECT_TRUE(supvtest::eventually([] { return CSupervisor().GetState() == CSupervisor::STOPPED; }));
}

// A main item that fails ends Start with 0: no add-on runs, the startup event stays unset and
// no loop serves the queue.
TEST_F(SupervisorLoopTest, AFailedMainItemEndsTheStart) {
    WriteRsc(Binary() / "appcore.d" / "factory.d" / "addon.rsc",
             ".appl entry\r\n.appl.startup entry\r\n.appl.startup.add entry\r\n.appl.startup.add.0 index\r\n"
             ".appl.startup.add.0.type text \"LIB\"\r\n.appl.startup.add.0.name text \"CLibInitRandomizer\"\r\n"
             ".appl.startup.add.0.action text \"INIT\"\r\n.appl.startup.add.0.param1 text \"addon\"\r\n");
    const std::string plugin = PluginLibrary();
    SupvItem items[] = {{"DLL", plugin.c_str(), "STOP", nullptr, 0, 0, 0, 0},  // no such action
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(InitRoot(items), ERR_OK);
    std::promise<CSupervisor::STATE_T> ended;
    std::future<CSupervisor::STATE_T> result = ended.get_future();
    std::thread start([&ended] {
        common_thread_init();
        ended.set_value(CSupervisor().Start(CSupervisor::RUNNING_MODE_FOREGROUND));
        common_thread_deinit();
    });
    const bool returned = result.wait_for(supvtest::kDeadline) == std::future_status::ready;
    if (!returned)
        CSupervisor().Unload();  // it went on into the loop: end that
    start.join();
    ASSERT_TRUE(returned);
    EXPECT_EQ(result.get(), CSupervisor::UNINITIALIZED);
    EXPECT_EQ(CSupervisor().GetLib("addon"), nullptr);
    const HANDLE started = FCreateEvent(nullptr, 1, 0, kStartupEvent);
    EXPECT_EQ(FWaitForSingleObject(started, 0), VREX::kWaitTimeout);
    FCloseEvent(started);
}

TEST_F(SupervisorLoopTest, ListsAnswerOneMessagePerElementAndEndWithAnEmptyOne) {
    const std::string plugin = PluginLibrary();
    const std::string peer = PeerProgram();
    SupvItem items[] = {{"LIB", "CLibInitRandomizer", "INIT", "random", 0, 0, 0, 0},
                        {"DLL", plugin.c_str(), "INIT", nullptr, 0, 0, 0, 0},
                        {"APP", peer.c_str(), "INIT", nullptr, 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    ASSERT_EQ(InitRoot(items), ERR_OK);
    StartLoop();
    Requester requests;
    const auto libs = requests.List(CSupervisor::REQUEST_LIST_LIBS);
    ASSERT_EQ(Names(libs), std::vector<std::string>{"random"});
    EXPECT_EQ(libs[0].value, static_cast<unsigned>(CLibContainer::INITED));

    const auto tasks = requests.List(CSupervisor::REQUEST_LIST_TASKS);
    const auto taskNames = Names(tasks);
    ASSERT_FALSE(tasks.empty());
    EXPECT_EQ(taskNames[0], "(supv)");
    EXPECT_EQ(tasks[0].value, static_cast<unsigned>(CLibContainer::STARTED));
    for (const char* task : {"tcpserver_root", "subscr_tmout", "jourFFFF", "restFFFF"}) {
        SCOPED_TRACE(task);
        EXPECT_TRUE(Contains(taskNames, task));
    }

    const auto apps = requests.List(CSupervisor::REQUEST_LIST_APPS);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(peer.compare(0, std::string(apps[0].name).size(), apps[0].name), 0);
    EXPECT_EQ(apps[0].value, static_cast<unsigned>(CLibContainer::INITED));
    EXPECT_EQ(apps[0].extra, 0u);  // not started: no process

    const auto dlls = requests.List(CSupervisor::REQUEST_LIST_DLLS);
    ASSERT_EQ(dlls.size(), 1u);
    EXPECT_EQ(dlls[0].value, static_cast<unsigned>(CLibContainer::INITED));
}

// A started item application is just marked started: it asks the event loop for nothing.
TEST_F(SupervisorLoopTest, AnItemStartedApplicationSendsTheLoopNoRefresh) {
    const std::string peer = PeerProgram();
    const std::string args = "exit";
    SupvItem items[] = {{"APP", peer.c_str(), "INIT", args.c_str(), 0, 0, 0, 0},
                        {"APP", peer.c_str(), "START", nullptr, 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    CSupervisor().SetDebug(true);
    ASSERT_EQ(InitRoot(items), ERR_OK);
    StartLoop();
    Requester requests;  // answered after every message sent before it
    const auto apps = requests.List(CSupervisor::REQUEST_LIST_APPS);
    CSupervisor().SetDebug(false);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(SysLogCapture::count("supv: refresh loop requested"), 0);
    VREX::CAppContainer* app = CSupervisor().GetApp(peer.c_str());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->GetState(), CLibContainer::STARTED);
    app->Release();
}

class ProbeFactory : public VREX::CSupvFactory {
public:
    std::shared_ptr<supvtest::ProbeReport> report = std::make_shared<supvtest::ProbeReport>();
    CLibContainer* Create(const char* className) override {
        if (std::string(className != nullptr ? className : "") == "CProbeTask")
            return new supvtest::ProbeTask(report, {});
        return VREX::CSupvFactory::Create(className);
    }
};

CLibContainer::STATE_T TaskState(const char* name) {
    VREX::CTaskContainer* task = CSupervisor().GetTask(name);
    if (task == nullptr)
        return CLibContainer::UNDEFINED;
    const auto state = task->GetState();
    task->Release();
    return state;
}

SupvItem kProbeItems[] = {{"TASK", "CProbeTask", "INIT", "probe", 0, 0, 0, 0},
                          {"TASK", "CProbeTask", "START", "probe", 0, 0, 0, 0},
                          {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};

TEST_F(SupervisorLoopTest, StopResumeAndUnloadComeFromAnotherThreadOrTheTree) {
    ProbeFactory factory;
    ASSERT_EQ(InitRoot(kProbeItems, &factory), ERR_OK);
    StartLoop();
    CSupervisor supervisor;
    EXPECT_EQ(supervisor.Start(CSupervisor::RUNNING_MODE_FOREGROUND), CSupervisor::INTERNAL_ERROR);  // running

    EXPECT_EQ(supervisor.Stop(), ERR_OK);
    EXPECT_EQ(supervisor.GetState(), CSupervisor::STOPPED);
    EXPECT_EQ(TaskState("probe"), CLibContainer::STOPPED);
    EXPECT_TRUE(Node("appl.supv.stopInitiated").GetBool());
    EXPECT_TRUE(Node("appl.supv.stop").GetBool());
    EXPECT_EQ(supervisor.Stop(), ERR_OK);  // a stopped supervisor asks no task again

    EXPECT_EQ(supervisor.Resume(), ERR_OK);
    EXPECT_EQ(supervisor.GetState(), CSupervisor::RUNNING);
    EXPECT_EQ(TaskState("probe"), CLibContainer::STARTED);
    // One stop reached the task, and it went on (the body records after its answer).
    EXPECT_TRUE(factory.report->waitFor(
        [](const supvtest::ProbeReport& r) { return !r.stopReceivedResults.empty(); }));
    EXPECT_EQ(factory.report->stopResults(), std::vector<unsigned>{ERR_OK});
    EXPECT_FALSE(Node("appl.supv.stopInitiated").GetBool());

    // The root supervisor hears its own "appl.supv.stop" and "appl.supv.resume": triggers, so
    // that any write asks for the action.
    ASSERT_EQ(WriteNode("appl.supv.stop", CResourceValue(false)), ERR_OK);
    EXPECT_TRUE(supvtest::eventually([] {
        return CSupervisor().GetState() == CSupervisor::STOPPED && TaskState("probe") == CLibContainer::STOPPED;
    }));
    ASSERT_EQ(WriteNode("appl.supv.resume", CResourceValue(false)), ERR_OK);
    EXPECT_TRUE(supvtest::eventually([] {
        return CSupervisor().GetState() == CSupervisor::RUNNING && TaskState("probe") == CLibContainer::STARTED;
    }));

    // Supervisors and requesters of other processes cannot be reached through queues or events:
    // a supervisor without a queue here is not reached (0x64040002, logged).
    EXPECT_EQ(supervisor.StopExternal(0x1111), ERR_NOHANDLE);
    EXPECT_EQ(supervisor.ResumeExternal(0x1111), ERR_NOHANDLE);
    EXPECT_EQ(SysLogCapture::count("ULONG VREX::CSupervisor::StopExternal(USHORT)["), 1);
    EXPECT_EQ(SysLogCapture::count("](port=4369): 0x64040002, sent on queueId="), 2);
    const HANDLE event = FCreateEvent(nullptr, 0, 0, nullptr);
    EXPECT_EQ(supervisor.SendReply(event, GetCurrentProcessId() + 1), ERR_UNSUPPORTED);
    EXPECT_EQ(FWaitForSingleObject(event, 0), VREX::kWaitTimeout);
    EXPECT_EQ(supervisor.SendReply(event, GetCurrentProcessId()), ERR_OK);
    EXPECT_EQ(FWaitForSingleObject(event, 0), VREX::kWaitObject0);
    FCloseEvent(event);

    StopLoop();
    EXPECT_EQ(LoopResult(), static_cast<int>(CSupervisor::UNINITIALIZED));
    EXPECT_TRUE(factory.report->waitDestroyed());
    EXPECT_EQ(supervisor.GetLocalResourceTree(), nullptr);
    EXPECT_EQ(supervisor.GetGlobalResourceTree(), nullptr);
    EXPECT_EQ(supervisor.GetFirstTask(), nullptr);
    VREX::CQueue queue;
    EXPECT_NE(queue.Attach(L"SUPVFFFF"), ERR_OK);
}

// Records, when it is told to end, whether the tree server's listener and the tree were there.
struct EndWitness {
    std::atomic<int> listenerAtTaskEnd{-1};
    std::atomic<int> treeAtTaskEnd{-1};
    std::atomic<int> listenerAtTreeEnd{-1};
};
EndWitness gWitness;

class OrderTask : public VREX::CTaskContainer {
public:
    unsigned Unload() override { return 0; }  // so that the task is destroyed when it ends
    unsigned taskbody(unsigned long long*) override {
        for (;;) {
            if (FWaitForSingleObject(GetStopEvent(), VREX::kInfiniteWait) != VREX::kWaitObject0)
                return 1;
            if (StopReceived() == kTaskMustEnd) {
                gWitness.listenerAtTaskEnd.store(CSupervisor().IsTcpServerAlive() ? 1 : 0);
                gWitness.treeAtTaskEnd.store(CSupervisor().GetLocalResourceTree() != nullptr ? 1 : 0);
                return 0;
            }
        }
    }
};

class WitnessNode : public VREX::CServerResource {
public:
    WitnessNode() : CServerResource("witness", CResourceValue(0), CResource::RES_ATTR_ADD_DEFAULTS) {}
    ~WitnessNode() override { gWitness.listenerAtTreeEnd.store(CSupervisor().IsTcpServerAlive() ? 1 : 0); }
};

// Records whether the tree was there when a task slow to end ended, and whether that task had
// ended when the tree went.
struct SlowEndWitness {
    std::atomic<bool> taskEnded{false};
    std::atomic<int> treeAtTaskEnd{-1};
    std::atomic<int> taskEndedAtTreeEnd{-1};
};
SlowEndWitness gSlowWitness;

// Told to end, it takes longer than the unload's first wait for the tasks (40 steps of 50 ms)
// and then looks at the tree.
class SlowTask : public VREX::CTaskContainer {
public:
    unsigned Unload() override { return 0; }  // so that the task is destroyed when it ends
    unsigned taskbody(unsigned long long*) override {
        for (;;) {
            if (FWaitForSingleObject(GetStopEvent(), VREX::kInfiniteWait) != VREX::kWaitObject0)
                return 1;
            if (StopReceived() == kTaskMustEnd) {
                std::this_thread::sleep_for(std::chrono::seconds(3));
                gSlowWitness.treeAtTaskEnd.store(CSupervisor().GetLocalResourceTree() != nullptr ? 1 : 0);
                gSlowWitness.taskEnded.store(true);
                return 0;
            }
        }
    }
};

class SlowWitnessNode : public VREX::CServerResource {
public:
    SlowWitnessNode() : CServerResource("slowWitness", CResourceValue(0), CResource::RES_ATTR_ADD_DEFAULTS) {}
    ~SlowWitnessNode() override { gSlowWitness.taskEndedAtTreeEnd.store(gSlowWitness.taskEnded.load() ? 1 : 0); }
};

// A task that answers no handshake: it looks at its request and ends once it is a shutdown. The
// test may also let it go (the hang guard's way out).
std::atomic<bool> gLetPollerGo{false};
std::atomic<bool> gPollerToldToEnd{false};

class PollingTask : public VREX::CTaskContainer {
public:
    unsigned Unload() override { return 0; }  // so that the task is destroyed when it ends
    unsigned taskbody(unsigned long long*) override {
        while (!gLetPollerGo.load()) {
            if (GetStateRequest() == REQUEST_SHUTDOWN) {
                gPollerToldToEnd.store(true);
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
};

class OrderFactory : public VREX::CSupvFactory {
public:
    CLibContainer* Create(const char* className) override {
        if (std::string(className != nullptr ? className : "") == "CPollingTask")
            return new PollingTask;
        if (std::string(className != nullptr ? className : "") == "COrderTask")
            return new OrderTask;
        if (std::string(className != nullptr ? className : "") == "CSlowTask")
            return new SlowTask;
        return VREX::CSupvFactory::Create(className);
    }
};

std::vector<std::string> SessionTasks() {
    std::vector<std::string> names;
    for (VREX::CTaskContainer* task = CSupervisor().GetFirstTask(); task != nullptr;) {
        char* raw = nullptr;
        if (task->GetName(&raw) == ERR_OK) {
            std::string name(raw);
            delete[] raw;
            if (name.rfind("tcpserver_", 0) == 0 && name != "tcpserver_root")
                names.push_back(name);
        }
        VREX::CTaskContainer* next = CSupervisor().GetNextTask(task);
        task->Release();
        task = next;
    }
    return names;
}

// A task that never ran (its start failed) has nothing to stop: a stop and the unload pass it by
// instead of failing on it, which would leave the application unable to unload.
TEST_F(SupervisorLoopTest, AStopAndTheUnloadPassATaskThatNeverRan) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    auto* task = new VREX::CTaskContainer;
    ASSERT_EQ(supvtest::initTask(*task, "neverran"), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(task, CLibContainer::START_FAILED), ERR_OK);
    EXPECT_EQ(CSupervisor().InternalStop(0, false, false), ERR_OK);
    EXPECT_EQ(task->GetState(), CLibContainer::START_FAILED);
    EXPECT_EQ(CSupervisor().InternalUnload(), ERR_OK);  // destroys the task
    EXPECT_EQ(CSupervisor().GetState(), CSupervisor::UNINITIALIZED);
}

// A resume marks a task started only when its resume succeeds: one that cannot resume (here it
// never ran) keeps its state.
TEST_F(SupervisorLoopTest, AResumeThatFailsLeavesTheTasksState) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    auto* task = new VREX::CTaskContainer;
    ASSERT_EQ(supvtest::initTask(*task, "frozen"), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(task, CLibContainer::STOP_FAILED_SUSPENDED), ERR_OK);
    ASSERT_EQ(CSupervisor().InternalStop(0, false, false), ERR_OK);
    EXPECT_EQ(CSupervisor().InternalResume(false), ERR_OK);
    EXPECT_EQ(task->GetState(), CLibContainer::STOP_FAILED_SUSPENDED);
}

// A task whose stop timed out is still listed started, with its stop request standing. A second
// stop asks it again, which it takes as a repeat, and lists it stopped.
TEST_F(SupervisorLoopTest, ASecondStopListsATaskWhoseFirstStopTimedOutStopped) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    auto report = std::make_shared<supvtest::ProbeReport>();
    supvtest::ProbeTask::Options deaf;
    deaf.honourStop = false;
    auto* task = new supvtest::ProbeTask(report, deaf);
    ASSERT_EQ(supvtest::initTask(*task, "deaf"), ERR_OK);
    task->SetTimeout(50);
    ASSERT_EQ(CSupervisor().AddTask(task, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(CSupervisor().Start("deaf", nullptr), ERR_OK);
    ASSERT_TRUE(report->waitFor([](const supvtest::ProbeReport& r) { return r.bodyEntered; }));
    ASSERT_EQ(CSupervisor().InternalStop(0, false, false), ERR_OK);
    EXPECT_EQ(task->GetState(), CLibContainer::STARTED);  // timed out
    ASSERT_EQ(CSupervisor().InternalStop(0, false, false), ERR_OK);
    EXPECT_EQ(task->GetState(), CLibContainer::STOPPED);
    report->openGate();
    EXPECT_TRUE(report->waitDestroyed());
}

// A task answering no handshake that ends on its own once its stop request stands and somebody
// holds it: it leaves the list just as the unload takes it in hand (or when told to end).
class EndsWhenHeldTask : public VREX::CTaskContainer {
public:
    unsigned Unload() override { return 0; }  // so that the task is destroyed when it ends
    unsigned taskbody(unsigned long long*) override {
        while (!(GetStateRequest() == REQUEST_STOP && GetOpenCount() > 0) && GetStateRequest() != REQUEST_SHUTDOWN)
            std::this_thread::yield();
        return 0;
    }
};

// A task that leaves the list while the unload goes through it must not hide the tasks listed
// behind it: each of them is told to end and waited for (a task left running would use what
// the unload frees after it). The race is narrow, so it is run for several rounds.
TEST_F(SupervisorLoopTest, TheUnloadEndsEveryTaskWhileOneLeavesTheListOnItsOwn) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(CSupervisor().Init(nullptr, nullptr, "", 0x1234, nullptr, 0, nullptr, nullptr, nullptr, 0), ERR_OK);
        auto report = std::make_shared<supvtest::ProbeReport>();
        auto* behind = new supvtest::ProbeTask(report, {});
        ASSERT_EQ(supvtest::initTask(*behind, "behind"), ERR_OK);
        ASSERT_EQ(CSupervisor().AddTask(behind, CLibContainer::INITED), ERR_OK);
        ASSERT_EQ(CSupervisor().Start("behind", nullptr), ERR_OK);
        ASSERT_TRUE(report->waitFor([](const supvtest::ProbeReport& r) { return r.bodyEntered; }));
        auto* leaving = new EndsWhenHeldTask;  // listed first, in front of "behind"
        ASSERT_EQ(supvtest::initTask(*leaving, "leaving", VREX::CTaskContainer::kNoHandshake), ERR_OK);
        ASSERT_EQ(CSupervisor().AddTask(leaving, CLibContainer::INITED), ERR_OK);
        ASSERT_EQ(CSupervisor().Start("leaving", nullptr), ERR_OK);

        ASSERT_EQ(CSupervisor().InternalUnload(), ERR_OK);
        const auto results = report->stopResults();
        const bool toldToEnd = std::find(results.begin(), results.end(), VREX::CTaskContainer::kTaskMustEnd) !=
                               results.end();
        const bool ended = report->isDestroyed();
        EXPECT_TRUE(toldToEnd);
        EXPECT_TRUE(ended);
        if (!ended) {
            // Never told to end: ended here, so that nothing of this round outlives it.
            if (VREX::CTaskContainer* left = CSupervisor().GetTask("behind")) {
                left->Shutdown();
                left->Release();
            }
            EXPECT_TRUE(report->waitDestroyed());
            break;
        }
    }
}

// A task may be listed without a name. The unload finds it all the same: one that runs is told
// to end and waited for, one that never ran is destroyed, and the tree goes after them (a task
// left running would use the tree and the libraries the unload frees).
TEST_F(SupervisorLoopTest, TheUnloadEndsAndDestroysUnnamedTasks) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    auto runningReport = std::make_shared<supvtest::ProbeReport>();
    auto* running = new supvtest::ProbeTask(runningReport, {});
    ASSERT_EQ(running->Init(nullptr, 0, 0, 0), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(running, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(running->Start(nullptr), ERR_OK);
    running->SetState(CLibContainer::STARTED);
    ASSERT_TRUE(runningReport->waitFor([](const supvtest::ProbeReport& r) { return r.bodyEntered; }));
    auto idleReport = std::make_shared<supvtest::ProbeReport>();
    auto* idle = new supvtest::ProbeTask(idleReport, {});
    ASSERT_EQ(idle->Init(nullptr, 0, 0, 0), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(idle, CLibContainer::INITED), ERR_OK);

    EXPECT_EQ(CSupervisor().InternalUnload(), ERR_OK);
    EXPECT_TRUE(runningReport->isDestroyed());
    EXPECT_TRUE(idleReport->isDestroyed());
    EXPECT_EQ(CSupervisor().GetFirstTask(), nullptr);
    EXPECT_EQ(CSupervisor().GetLocalResourceTree(), nullptr);
    if (!runningReport->isDestroyed()) {
        running->Shutdown();  // left running: ended here, so that it does not outlive the test
        EXPECT_TRUE(runningReport->waitDestroyed());
    }
}

// Records whether the tree was still there when the task's own unload ran.
std::atomic<int> gTreeAtLateUnload{-1};

class TreeWitnessTask : public supvtest::ProbeTask {
public:
    using ProbeTask::ProbeTask;
    unsigned Unload() override {
        gTreeAtLateUnload.store(CSupervisor().GetLocalResourceTree() != nullptr ? 1 : 0);
        return 0;
    }
};

// A task that has left the list has not ended yet: its own unload and destructor run once its
// holders let go of it. The unload waits for that before the tree (and the plug-in libraries)
// go, so that no task code still runs on them.
TEST_F(SupervisorLoopTest, TheUnloadWaitsForATasksOwnUnloadBeforeTheTreeGoes) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    auto report = std::make_shared<supvtest::ProbeReport>();
    auto* task = new TreeWitnessTask(report, {});
    ASSERT_EQ(supvtest::initTask(*task, "witness"), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(task, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(CSupervisor().Start("witness", nullptr), ERR_OK);
    ASSERT_TRUE(report->waitFor([](const supvtest::ProbeReport& r) { return r.bodyEntered; }));
    VREX::CTaskContainer* held = CSupervisor().GetTask("witness");  // a holder, as any lookup is
    ASSERT_NE(held, nullptr);
    auto unload = std::async(std::launch::async, [] { return CSupervisor().InternalUnload(); });
    // Told to end, the task leaves the list and then waits for this holder.
    EXPECT_TRUE(supvtest::eventually([] {
        VREX::CTaskContainer* listed = CSupervisor().GetTask("witness");
        if (listed != nullptr)
            listed->Release();
        return listed == nullptr;
    }));
    const bool unloadedMeanwhile = unload.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    held->Release();
    EXPECT_FALSE(unloadedMeanwhile);
    ASSERT_EQ(unload.wait_for(std::chrono::seconds(15)), std::future_status::ready);  // hang guard
    EXPECT_EQ(unload.get(), ERR_OK);
    EXPECT_TRUE(report->waitDestroyed());
    EXPECT_EQ(gTreeAtLateUnload.load(), 1);
}

// A task that, told to end, starts one more task before it goes: as the tree server's listener
// does with a connection it accepts while the unload is ending the tasks.
class StartsOneMoreTask : public VREX::CTaskContainer {
public:
    explicit StartsOneMoreTask(std::shared_ptr<supvtest::ProbeReport> late) : mLate(std::move(late)) {}
    unsigned Unload() override { return 0; }
    unsigned taskbody(unsigned long long*) override {
        while (FWaitForSingleObject(GetStopEvent(), VREX::kInfiniteWait) == VREX::kWaitObject0) {
            if (StopReceived() != kTaskMustEnd)
                continue;
            auto* late = new TreeWitnessTask(mLate, {});
            if (supvtest::initTask(*late, "late") != ERR_OK ||
                CSupervisor().AddTask(late, CLibContainer::INITED) != ERR_OK) {
                delete late;
                return 1;
            }
            return CSupervisor().Start("late", nullptr);
        }
        return 1;
    }

private:
    std::shared_ptr<supvtest::ProbeReport> mLate;
};

// A task started after the unload has told the tasks to end is ended and waited for too, before
// the tree goes.
TEST_F(SupervisorLoopTest, ATaskStartedWhileTheUnloadEndsTheTasksEndsBeforeTheTree) {
    gTreeAtLateUnload.store(-1);
    ASSERT_EQ(InitRoot(), ERR_OK);
    auto late = std::make_shared<supvtest::ProbeReport>();
    auto* starter = new StartsOneMoreTask(late);
    ASSERT_EQ(supvtest::initTask(*starter, "starter"), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(starter, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(CSupervisor().Start("starter", nullptr), ERR_OK);

    ASSERT_EQ(CSupervisor().InternalUnload(), ERR_OK);
    ASSERT_TRUE(late->waitFor([](const supvtest::ProbeReport& r) { return r.bodyEntered; }));
    const bool ended = late->isDestroyed();
    EXPECT_TRUE(ended);
    EXPECT_EQ(gTreeAtLateUnload.load(), 1);
    if (!ended) {
        // Left running: ended here, so that nothing of this test outlives it.
        if (VREX::CTaskContainer* left = CSupervisor().GetTask("late")) {
            left->Stop();
            left->Shutdown();
            left->Release();
        }
        EXPECT_TRUE(late->waitDestroyed());
    }
}

// Every task of this class is made in one place, so the next one made after one was destroyed
// has that one's address. The destruction is reported once it is complete.
alignas(std::max_align_t) unsigned char gOnePlace[1024];
std::promise<void>* gOnePlaceFreed = nullptr;

class OnePlaceTask : public supvtest::ProbeTask {
public:
    using ProbeTask::ProbeTask;
    static void* operator new(std::size_t size) {
        if (size > sizeof gOnePlace)
            throw std::bad_alloc();
        return gOnePlace;
    }
    static void operator delete(void*) {
        if (std::promise<void>* freed = std::exchange(gOnePlaceFreed, nullptr))
            freed->set_value();
    }
};

// A task listed, while the unload waits for the tasks it told to end, at the address of one of
// them that has ended is a task of its own: the wait does not take it for the ended one (it
// would wait for it for ever, since nothing told it to end). It is ended as a task started
// during the unload, before the tree goes.
TEST_F(SupervisorLoopTest, TheUnloadDoesNotWaitForATaskListedWhereAnEndedOneWas) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    auto firstReport = std::make_shared<supvtest::ProbeReport>();
    auto* first = new OnePlaceTask(firstReport, {});
    ASSERT_EQ(supvtest::initTask(*first, "first"), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(first, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(CSupervisor().Start("first", nullptr), ERR_OK);
    ASSERT_TRUE(firstReport->waitFor([](const supvtest::ProbeReport& r) { return r.bodyEntered; }));
    std::promise<void> firstFreed;
    gOnePlaceFreed = &firstFreed;
    auto secondReport = std::make_shared<supvtest::ProbeReport>();
    VREX::CTaskContainer* second = nullptr;
    std::thread lister([&] {
        if (firstFreed.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return;
        second = new OnePlaceTask(secondReport, {});
        if (supvtest::initTask(*second, "second") != ERR_OK ||
            CSupervisor().AddTask(second, CLibContainer::INITED) != ERR_OK ||
            CSupervisor().Start("second", nullptr) != ERR_OK)
            ADD_FAILURE() << "the second task did not start";
    });

    auto unload = std::async(std::launch::async, [] { return CSupervisor().InternalUnload(); });
    const bool unloaded = unload.wait_for(std::chrono::seconds(20)) == std::future_status::ready;  // hang guard
    lister.join();
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(gOnePlace));
    EXPECT_TRUE(unloaded);
    if (!unloaded) {
        // Waited for in vain: ended here, so that the unload and the test can finish.
        if (VREX::CTaskContainer* left = CSupervisor().GetTask("second")) {
            left->Stop();
            left->Shutdown();
            left->Release();
        }
    }
    EXPECT_EQ(unload.get(), ERR_OK);
    EXPECT_TRUE(firstReport->isDestroyed());
    EXPECT_TRUE(secondReport->waitDestroyed());
    EXPECT_EQ(secondReport->stopResults(), (std::vector<unsigned>{VREX::CTaskContainer::kTaskMustEnd}));
    EXPECT_EQ(CSupervisor().GetLocalResourceTree(), nullptr);
}

// A never-ran task "opener" whose own unload makes another thread hold the list's read lock and,
// a while later, start the never-ran task "idle" under it: the unload's look at "idle" (has it
// a thread?) and its removal then lie on either side of that start.
class OpensAStartTask : public supvtest::ProbeTask {
public:
    OpensAStartTask(std::shared_ptr<supvtest::ProbeReport> report, std::thread& starter, unsigned& startResult)
        : ProbeTask(std::move(report), {}), mStarter(starter), mStartResult(startResult) {}
    unsigned Unload() override {
        std::promise<void> holding;
        mStarter = std::thread([&holding, &result = mStartResult] {
            CSupervisor supervisor;
            const unsigned locked = supervisor.InternalReadLock();
            holding.set_value();
            if (locked != ERR_OK) {
                result = locked;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the unload reaches "idle"
            result = supervisor.Start("idle", nullptr);
            supervisor.InternalReadUnlock();
        });
        holding.get_future().wait();
        return 0;
    }

private:
    std::thread& mStarter;
    unsigned& mStartResult;
};

// A running task that, told to end for the first time, lists "idle" and then "opener", both
// never run: after the unload's task pass, so that "idle" can still be started.
class ListsTwoTask : public supvtest::ProbeTask {
public:
    ListsTwoTask(std::shared_ptr<supvtest::ProbeReport> report, std::vector<VREX::CTaskContainer*> toList)
        : ProbeTask(std::move(report), {}), mToList(std::move(toList)) {}
    unsigned Shutdown() override {
        for (VREX::CTaskContainer* task : std::exchange(mToList, {}))
            EXPECT_EQ(CSupervisor().AddTask(task, CLibContainer::INITED), ERR_OK);
        return ProbeTask::Shutdown();
    }

private:
    std::vector<VREX::CTaskContainer*> mToList;
};

// A task another thread starts while the unload destroys the tasks that never ran is not
// destroyed under its running thread: it is ended and waited for as a running one, and the
// tree goes after it.
TEST_F(SupervisorLoopTest, ATaskStartedWhileTheUnloadDestroysTheNeverRanOnesIsEndedInstead) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    std::thread starter;
    unsigned startResult = ERR_UNDEFINED_STATE;
    auto idleReport = std::make_shared<supvtest::ProbeReport>();
    auto* idle = new supvtest::ProbeTask(idleReport, {});
    ASSERT_EQ(supvtest::initTask(*idle, "idle"), ERR_OK);
    auto openerReport = std::make_shared<supvtest::ProbeReport>();
    auto* opener = new OpensAStartTask(openerReport, starter, startResult);
    ASSERT_EQ(supvtest::initTask(*opener, "opener"), ERR_OK);
    auto listerReport = std::make_shared<supvtest::ProbeReport>();
    auto* lister = new ListsTwoTask(listerReport, {idle, opener});  // "opener" listed last, met first
    ASSERT_EQ(supvtest::initTask(*lister, "lister"), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(lister, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(CSupervisor().Start("lister", nullptr), ERR_OK);

    EXPECT_EQ(CSupervisor().InternalUnload(), ERR_OK);
    ASSERT_TRUE(starter.joinable());
    starter.join();
    EXPECT_EQ(startResult, ERR_OK);
    EXPECT_TRUE(idleReport->waitFor([](const supvtest::ProbeReport& r) { return r.bodyEntered; }));
    EXPECT_TRUE(idleReport->isDestroyed());
    {
        // Told to end while it ran; destroyed under its body instead, it would find its stop
        // event closed and never hear of the end.
        std::scoped_lock guard(idleReport->mutex);
        EXPECT_EQ(idleReport->stopReceivedResults, std::vector<unsigned>{VREX::CTaskContainer::kTaskMustEnd});
    }
    EXPECT_TRUE(openerReport->isDestroyed());
    EXPECT_EQ(CSupervisor().GetFirstTask(), nullptr);
    EXPECT_EQ(CSupervisor().GetLocalResourceTree(), nullptr);
}

// A never-ran task whose unload lists and starts the task it was given.
class StartsOneOnUnloadTask : public supvtest::ProbeTask {
public:
    StartsOneOnUnloadTask(std::shared_ptr<supvtest::ProbeReport> report, VREX::CTaskContainer* toStart,
                          std::string name)
        : ProbeTask(std::move(report), {}), mToStart(toStart), mName(std::move(name)) {}
    unsigned Unload() override {
        if (VREX::CTaskContainer* task = std::exchange(mToStart, nullptr)) {
            EXPECT_EQ(CSupervisor().AddTask(task, CLibContainer::INITED), ERR_OK);
            EXPECT_EQ(CSupervisor().Start(mName.c_str(), nullptr), ERR_OK);
        }
        return 0;
    }

private:
    VREX::CTaskContainer* mToStart;
    std::string mName;
};

// A running task that, told to end, first lists and starts "late" as the tree server does with a
// connection it accepts: a refused start takes "late" off the list again and destroys it.
class StartsOneAtShutdownTask : public supvtest::ProbeTask {
public:
    StartsOneAtShutdownTask(std::shared_ptr<supvtest::ProbeReport> report, VREX::CTaskContainer* late,
                            unsigned& startResult)
        : ProbeTask(std::move(report), {}), mLate(late), mStartResult(startResult) {}
    unsigned Shutdown() override {
        if (VREX::CTaskContainer* late = std::exchange(mLate, nullptr)) {
            EXPECT_EQ(CSupervisor().AddTask(late, CLibContainer::INITED), ERR_OK);
            // A name nothing lists is still unknown, not refused for the unload.
            EXPECT_EQ(CSupervisor().Start("nothing", nullptr), ERR_BAD_DATA);
            mStartResult = CSupervisor().Start("late", nullptr);
            if (mStartResult != ERR_OK && CSupervisor().RemoveTask(late) == ERR_OK) {
                late->WaitUntilOpenCountAtMost(0);
                delete late;
            }
        }
        return ProbeTask::Shutdown();
    }

private:
    VREX::CTaskContainer* mLate;
    unsigned& mStartResult;
};

// The unload's last pass over the tasks comes after the tree's deletion was refused: a task
// started during it would never be told to end, and would run on while the plug-ins and the
// queue go. "middle" is started while the unload destroys the never-ran tasks, so the tree's
// deletion is refused and the last pass ends "middle"; told to end, "middle" starts "late".
// That start is refused, and the unload ends with no task running and the tree gone.
TEST_F(SupervisorLoopTest, NoTaskStartsOnceTheUnloadsLastPassHasBegun) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    unsigned lateStart = ERR_UNDEFINED_STATE;
    auto lateReport = std::make_shared<supvtest::ProbeReport>();
    auto* late = new supvtest::ProbeTask(lateReport, {});
    ASSERT_EQ(supvtest::initTask(*late, "late"), ERR_OK);
    auto middleReport = std::make_shared<supvtest::ProbeReport>();
    auto* middle = new StartsOneAtShutdownTask(middleReport, late, lateStart);
    ASSERT_EQ(supvtest::initTask(*middle, "middle"), ERR_OK);
    auto openerReport = std::make_shared<supvtest::ProbeReport>();
    auto* opener = new StartsOneOnUnloadTask(openerReport, middle, "middle");
    ASSERT_EQ(supvtest::initTask(*opener, "opener"), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(opener, CLibContainer::INITED), ERR_OK);

    EXPECT_EQ(CSupervisor().InternalUnload(), ERR_OK);
    EXPECT_TRUE(middleReport->isDestroyed());
    EXPECT_EQ(lateStart, ERR_WRONG_STATE);
    EXPECT_TRUE(lateReport->isDestroyed());
    EXPECT_EQ(CSupervisor().GetLocalResourceTree(), nullptr);
    if (VREX::CTaskContainer* left = CSupervisor().GetTask("late")) {
        // Started and left running: ended here, so that nothing of this test outlives it.
        left->Stop();
        left->Shutdown();
        left->Release();
        EXPECT_TRUE(lateReport->waitDestroyed());
    }
    {
        std::scoped_lock guard(lateReport->mutex);
        EXPECT_FALSE(lateReport->bodyEntered);
    }
}

// Whether the aggregate sender ("subscr_tmout") was still listed when AggregateWriterLib was
// unloaded: 1 yes, 0 no, -1 not unloaded.
std::atomic<int> gSenderAtWriterUnload{-1};

// A library that writes the node "aggr" of the local tree when it is unloaded.
class AggregateWriterLib : public CLibContainer {
public:
    unsigned Init() override { return ERR_OK; }
    unsigned Unload() override {
        VREX::CTaskContainer* sender = CSupervisor().GetTask("subscr_tmout");
        gSenderAtWriterUnload.store(sender != nullptr ? 1 : 0);
        if (sender != nullptr)
            sender->Release();
        VREX::supervisor_detail::OpenNode node;
        VREX::CResourceTree* tree = CSupervisor().GetLocalResourceTree();
        if (tree != nullptr && tree->OpenResource(CResourcePath("aggr"), node.out(), nullptr) == ERR_OK)
            node.get()->Set(CResourceValue(7), VREX::CResource::RES_WAIT_NONE, 0, nullptr);
        return ERR_OK;
    }
};

class AggregateFactory : public VREX::CSupvFactory {
public:
    CLibContainer* Create(const char* className) override {
        if (std::string(className != nullptr ? className : "") == "CAggregateWriterLib")
            return new AggregateWriterLib;
        return VREX::CSupvFactory::Create(className);
    }
};

// A task still busy when its stop and its shutdown come (both time out) has not taken either:
// once it looks at its stop event again, it finds the shutdown and ends, and so does the unload.
TEST_F(SupervisorLoopTest, TheUnloadEndsATaskBusyThroughItsStopAndShutdown) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    auto report = std::make_shared<supvtest::ProbeReport>();
    supvtest::ProbeTask::Options busy;
    busy.busyFirst = true;
    auto* task = new supvtest::ProbeTask(report, busy);
    ASSERT_EQ(supvtest::initTask(*task, "busy"), ERR_OK);
    task->SetTimeout(50);
    ASSERT_EQ(CSupervisor().AddTask(task, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(CSupervisor().Start("busy", nullptr), ERR_OK);
    ASSERT_TRUE(report->waitFor([](const supvtest::ProbeReport& r) { return r.bodyEntered; }));
    auto unload = std::async(std::launch::async, [] { return CSupervisor().InternalUnload(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stops and the shutdown time out
    report->openGate();
    ASSERT_EQ(unload.wait_for(std::chrono::seconds(15)), std::future_status::ready);  // hang guard
    EXPECT_EQ(unload.get(), ERR_OK);
    EXPECT_TRUE(report->isDestroyed());
}

// A library that logs its unload.
class LoggingLib : public CLibContainer {
public:
    unsigned Init() override { return ERR_OK; }
    unsigned Unload() override {
        VREX::SysLogExt::PrintF(4, "logger unloading");
        return ERR_OK;
    }
};

class LoggingFactory : public VREX::CSupvFactory {
public:
    CLibContainer* Create(const char* className) override {
        if (std::string(className != nullptr ? className : "") == "CLoggingLib")
            return new LoggingLib;
        return VREX::CSupvFactory::Create(className);
    }
};

// The unload's debug lines frame what they name: the libraries are unloaded after "Unload
// loaded libs", and destroyed after "Delete loaded libs".
TEST_F(SupervisorLoopTest, TheUnloadLogsEachLibraryPassBeforeIt) {
    SupvItem items[] = {{"LIB", "CLoggingLib", "INIT", "logger", 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    LoggingFactory factory;
    ASSERT_EQ(InitRoot(items, &factory), ERR_OK);
    StartLoop();
    CSupervisor().SetDebug(true);
    StopLoop();
    CSupervisor().SetDebug(false);
    const auto texts = SysLogCapture::texts();
    const auto at = [&texts](const std::string& line) {
        return std::find(texts.begin(), texts.end(), line) - texts.begin();
    };
    EXPECT_LT(at("4:Unload loaded libs"), at("4:logger unloading"));
    EXPECT_LT(at("4:logger unloading"), at("4:Delete loaded libs"));
    EXPECT_LT(at("4:Delete loaded libs"), static_cast<std::ptrdiff_t>(texts.size()));
    EXPECT_EQ(SysLogCapture::count("[logger, res = 0x0]"), 0);  // a line of the retry only
}

// The task that sends aggregates ("subscr_tmout") ends with the other tasks, before the
// libraries are unloaded; a library that then writes a node with aggregated subscribers finds
// a tree that no longer hands them to the ended task (ASan reports a use after free otherwise).
TEST_F(SupervisorLoopTest, TheAggregateSenderEndsWithTheTasksBeforeTheLibraries) {
    SupvItem items[] = {{"LIB", "CAggregateWriterLib", "INIT", "writer", 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    AggregateFactory factory;
    gSenderAtWriterUnload.store(-1);
    ASSERT_EQ(InitRoot(items, &factory), ERR_OK);
    StartLoop();
    VREX::CQueue queue;
    ASSERT_EQ(queue.Init(L"AggrReceiver", 20, 512, 0), ERR_OK);
    {
        VREX::supervisor_detail::OpenNode root;
        *root.out() = CSupervisor().GetLocalResourceTree()->OpenRoot();
        auto* node = new VREX::CServerResource(CResourcePath("aggr"), CResourceValue(0), 0x80004333u);
        ASSERT_EQ(static_cast<VREX::CServerResource*>(root.get())->AddChild(node, nullptr), ERR_OK);
        VREX::supervisor_detail::OpenNode opened;
        ASSERT_EQ(root.get()->OpenChild(CResourcePath("aggr"), opened.out(), nullptr), ERR_OK);
        ASSERT_EQ(opened.get()->AddSubscr(VREX::CResource::QUEUE_AGGR, queue.GetQueueID(), 0, 1,
                                          static_cast<unsigned long>(GetCurrentThreadId()),
                                          VREX::CResource::NOREPLY, 0, 1000, nullptr),
                  ERR_OK);
    }
    StopLoop();
    EXPECT_EQ(LoopResult(), static_cast<int>(CSupervisor::UNINITIALIZED));
    EXPECT_EQ(gSenderAtWriterUnload.load(), 0);
    queue.Delete();
}

// A task slow to end may still use the tree: the unload logs it and deletes the tree only once
// it has ended.
TEST_F(SupervisorLoopTest, TheTreeGoesOnlyAfterATaskSlowToEndHasEnded) {
    SupvItem items[] = {{"TASK", "CSlowTask", "INIT", "slow", 0, 0, 0, 0},
                        {"TASK", "CSlowTask", "START", "slow", 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    OrderFactory factory;
    ASSERT_EQ(InitRoot(items, &factory), ERR_OK);
    StartLoop();
    {
        VREX::supervisor_detail::OpenNode root;
        *root.out() = CSupervisor().GetLocalResourceTree()->OpenRoot();
        ASSERT_EQ(static_cast<VREX::CServerResource*>(root.get())->AddChild(new SlowWitnessNode, nullptr), ERR_OK);
    }
    StopLoop();
    EXPECT_EQ(LoopResult(), static_cast<int>(CSupervisor::UNINITIALIZED));
    EXPECT_EQ(gSlowWitness.treeAtTaskEnd.load(), 1);
    EXPECT_EQ(gSlowWitness.taskEndedAtTreeEnd.load(), 1);
    EXPECT_EQ(SysLogCapture::count("Task slow never reached the correct shutdown state"), 1);
}

// A started task that answers no handshake is stopped by its request alone, and its class need
// not bring a shutdown of its own: the unload still tells it to end, and ends.
TEST_F(SupervisorLoopTest, TheUnloadEndsATaskThatAnswersNoHandshake) {
    SupvItem items[] = {{"TASK", "CPollingTask", "INIT", "poller", 0, 0, VREX::CTaskContainer::kNoHandshake, 0},
                        {"TASK", "CPollingTask", "START", "poller", 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    OrderFactory factory;
    ASSERT_EQ(InitRoot(items, &factory), ERR_OK);
    StartLoop();
    ASSERT_EQ(CSupervisor().Unload(), ERR_OK);
    const bool unloaded = supvtest::eventually([this] { return !LoopRunning(); }, std::chrono::seconds(15));
    gLetPollerGo.store(true);  // a hang guard only
    EXPECT_TRUE(unloaded);
    StopLoop();
    EXPECT_TRUE(gPollerToldToEnd.load());
    EXPECT_EQ(LoopResult(), static_cast<int>(CSupervisor::UNINITIALIZED));
}

TEST_F(SupervisorLoopTest, UnloadEndsTasksAndSessionsThenTheListenerThenTheTree) {
    SupvItem items[] = {{"TASK", "COrderTask", "INIT", "order", 0, 0, 0, 0},
                        {"TASK", "COrderTask", "START", "order", 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    OrderFactory factory;
    ASSERT_EQ(InitRoot(items, &factory), ERR_OK);
    StartLoop();
    {
        VREX::supervisor_detail::OpenNode root;
        *root.out() = CSupervisor().GetLocalResourceTree()->OpenRoot();
        auto* witness = new WitnessNode;
        ASSERT_EQ(static_cast<VREX::CServerResource*>(root.get())->AddChild(witness, nullptr), ERR_OK);
    }
    VREX::CTaskContainer* listener = CSupervisor().GetTask("tcpserver_root");
    ASSERT_NE(listener, nullptr);
    const auto port = static_cast<unsigned short>(listener->GetPort());
    listener->Release();
    VREX::CClientResourceTree session;
    ASSERT_EQ(session.Init("127.0.0.1", port, true), ERR_OK);
    ASSERT_TRUE(supvtest::eventually([] { return !SessionTasks().empty(); }));

    StopLoop();
    EXPECT_EQ(gWitness.listenerAtTaskEnd.load(), 1);
    EXPECT_EQ(gWitness.treeAtTaskEnd.load(), 1);
    EXPECT_EQ(gWitness.listenerAtTreeEnd.load(), 0);
    EXPECT_TRUE(SessionTasks().empty());
    EXPECT_NE(session.Ping(), ERR_OK);
    EXPECT_EQ(CSupervisor().GetFirstTask(), nullptr);
}

// The tree server's port, for PeerAtUnloadLib; whether the server answered that library's ping:
// 1 yes, 0 no, -1 not unloaded.
std::atomic<unsigned short> gPeerPort{0};
std::atomic<int> gAnsweredAtUnload{-1};

// A library that, when it is unloaded, pings the tree server over a new connection.
class PeerAtUnloadLib : public CLibContainer {
public:
    unsigned Init() override { return ERR_OK; }
    unsigned Unload() override {
        VREX::CClientResourceTree peer;
        const bool answered = peer.Init("127.0.0.1", gPeerPort.load(), false) == ERR_OK && peer.Ping() == ERR_OK;
        gAnsweredAtUnload.store(answered ? 1 : 0);
        return ERR_OK;
    }
};

class PeerAtUnloadFactory : public VREX::CSupvFactory {
public:
    CLibContainer* Create(const char* className) override {
        if (std::string(className != nullptr ? className : "") == "CPeerAtUnloadLib")
            return new PeerAtUnloadLib;
        return VREX::CSupvFactory::Create(className);
    }
};

// The tree server still listens while the libraries are unloaded, but a connection it accepts
// once the unload has begun is closed unserved: nothing ends its task before the libraries go.
TEST_F(SupervisorLoopTest, AConnectionAcceptedOnceTheUnloadHasBegunIsNotServed) {
    SupvItem items[] = {{"LIB", "CPeerAtUnloadLib", "INIT", "peer", 0, 0, 0, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0}};
    PeerAtUnloadFactory factory;
    gAnsweredAtUnload.store(-1);
    ASSERT_EQ(InitRoot(items, &factory), ERR_OK);
    StartLoop();
    VREX::CTaskContainer* listener = CSupervisor().GetTask("tcpserver_root");
    ASSERT_NE(listener, nullptr);
    gPeerPort.store(static_cast<unsigned short>(listener->GetPort()));
    listener->Release();
    {
        VREX::CClientResourceTree before;  // served while the supervisor runs
        ASSERT_EQ(before.Init("127.0.0.1", gPeerPort.load(), false), ERR_OK);
        EXPECT_EQ(before.Ping(), ERR_OK);
    }
    StopLoop();
    EXPECT_EQ(LoopResult(), static_cast<int>(CSupervisor::UNINITIALIZED));
    EXPECT_EQ(gAnsweredAtUnload.load(), 0);
}

// The local tree is not deleted under a task that still runs: such a call is refused and the
// tree stays, to go with the unload once the tasks have ended.
TEST_F(SupervisorLoopTest, DeletingTheTreeWhileATaskRunsIsRefused) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    auto report = std::make_shared<supvtest::ProbeReport>();
    auto* task = new supvtest::ProbeTask(report, {});
    ASSERT_EQ(supvtest::initTask(*task, "runner"), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(task, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(CSupervisor().Start("runner", nullptr), ERR_OK);
    ASSERT_TRUE(report->waitFor([](const supvtest::ProbeReport& r) { return r.bodyEntered; }));
    EXPECT_EQ(CSupervisor().DeleteResourceTree(), ERR_WRONG_STATE);
    EXPECT_NE(CSupervisor().GetLocalResourceTree(), nullptr);
    ASSERT_EQ(CSupervisor().InternalUnload(), ERR_OK);
    EXPECT_TRUE(report->waitDestroyed());
    EXPECT_EQ(CSupervisor().GetLocalResourceTree(), nullptr);
}

// A task that never ran, or a chroot view, may hold the tree as well: the call is refused while
// either is listed, and deletes the tree once both are gone.
TEST_F(SupervisorLoopTest, DeletingTheTreeWhileAnIdleTaskOrAChrootViewIsListedIsRefused) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    ASSERT_EQ(CSupervisor().InternalUnload(), ERR_OK);  // nothing runs, nothing is listed
    VREX::CSupervisorTestAccess::swapLocalTree(new VREX::CServerResourceTree(nullptr));
    ASSERT_NE(CSupervisor().GetLocalResourceTree(VREX::CResourcePath("idle_view")), nullptr);
    EXPECT_EQ(CSupervisor().DeleteResourceTree(), ERR_WRONG_STATE);
    ASSERT_NE(CSupervisor().GetLocalResourceTree(), nullptr);
    CLibContainer* view = CSupervisor().GetLib("ChRoot_idle_view");
    ASSERT_NE(view, nullptr);
    view->Release();
    ASSERT_EQ(CSupervisor().RemoveLib(view), ERR_OK);
    delete view;

    auto report = std::make_shared<supvtest::ProbeReport>();
    auto* task = new supvtest::ProbeTask(report, {});
    ASSERT_EQ(supvtest::initTask(*task, "idle"), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(task, CLibContainer::INITED), ERR_OK);
    EXPECT_EQ(CSupervisor().DeleteResourceTree(), ERR_WRONG_STATE);
    ASSERT_NE(CSupervisor().GetLocalResourceTree(), nullptr);
    ASSERT_EQ(CSupervisor().RemoveTask(task), ERR_OK);
    delete task;

    EXPECT_EQ(CSupervisor().DeleteResourceTree(), ERR_OK);
    EXPECT_EQ(CSupervisor().GetLocalResourceTree(), nullptr);
}

// Without a local tree there is nothing to delete: the call succeeds even while a task runs.
TEST_F(SupervisorLoopTest, DeletingNoTreeWhileATaskRunsSucceeds) {
    ASSERT_EQ(InitRoot(), ERR_OK);
    ASSERT_EQ(CSupervisor().InternalUnload(), ERR_OK);  // ends the tasks, then deletes the tree
    ASSERT_EQ(CSupervisor().GetLocalResourceTree(), nullptr);
    auto report = std::make_shared<supvtest::ProbeReport>();
    auto* task = new supvtest::ProbeTask(report, {});
    ASSERT_EQ(supvtest::initTask(*task, "runner"), ERR_OK);
    ASSERT_EQ(CSupervisor().AddTask(task, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(CSupervisor().Start("runner", nullptr), ERR_OK);
    ASSERT_TRUE(report->waitFor([](const supvtest::ProbeReport& r) { return r.bodyEntered; }));
    EXPECT_EQ(CSupervisor().DeleteResourceTree(), ERR_OK);
    ASSERT_EQ(CSupervisor().Stop("runner"), ERR_OK);
    VREX::CTaskContainer* runner = CSupervisor().GetTask("runner");
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(runner->Shutdown(), ERR_OK);
    runner->Release();
    EXPECT_TRUE(report->waitDestroyed());
}

}  // namespace
