#include "legacy/supervisor/CTaskContainer.h"

#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/Events.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/supervisor/CSupervisor.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace VREX {

// Reads the addresses of a task's fields in the order the task declares them.
struct CTaskContainerTestAccess {
    static std::vector<std::uintptr_t> FieldAddresses(const CTaskContainer& t) {
        auto at = [](const auto& field) { return reinterpret_cast<std::uintptr_t>(&field); };
        return {at(t.mTid),          at(t.mpQueue),    at(t.mLock),      at(t.mThreadHandle), at(t.mStartEvent),
                at(t.mStopEvent),    at(t.mAckEvent),  at(t.mShutdownEvent), at(t.mParam),    at(t.mFlags),
                at(t.mTimeoutMs),    at(t.mPrio),      at(t.meStateRequest), at(t.mStartArgs), at(t.mUserId),
                at(t.mGroupId),      at(t.mStartMutex)};
    }
};

}  // namespace VREX

namespace {

using VREX::CLibContainer;
using VREX::CSupervisor;
using VREX::CTaskContainer;
using supvtest::LogCapture;
using supvtest::ProbeReport;
using supvtest::ProbeTask;

bool eventIsSet(HANDLE event) {
    return FWaitForSingleObject(event, 0) == VREX::kWaitObject0;
}

class CTaskContainerTest : public supvtest::LoggingTest {
protected:
    static constexpr std::uint32_t kHandshakeMs =
        static_cast<std::uint32_t>(std::chrono::milliseconds(supvtest::kDeadline).count());

    // Makes, initialises and registers a probe task; the task then belongs to its thread
    // once started, or to `unstarted_` until then.
    ProbeTask* listProbe(const std::string& name, ProbeTask::Options options, unsigned flags = 0) {
        auto task = std::make_unique<ProbeTask>(report_, options);
        // Handshakes that must succeed get a generous time-out: a loaded machine may take
        // longer than the default second to schedule the task thread.
        task->SetTimeout(kHandshakeMs);
        EXPECT_EQ(supvtest::initTask(*task, name, flags), ERR_OK);
        EXPECT_EQ(CSupervisor().AddTask(task.get(), CLibContainer::INITED), ERR_OK);
        unstarted_ = std::move(task);
        return unstarted_.get();
    }
    // CSupervisor::Start by name; a task that started is its thread's from now on.
    unsigned startByName(const std::string& name, unsigned long long* args = nullptr) {
        const unsigned result = CSupervisor().Start(name.c_str(), args);
        if (unstarted_ && unstarted_->GetState() != CLibContainer::START_FAILED)
            unstarted_.release();
        return result;
    }
    void TearDown() override {
        if (unstarted_)
            CSupervisor().RemoveTask(unstarted_.get());
        unstarted_.reset();
        supvtest::LoggingTest::TearDown();
    }
    // Asks a stopped, listed task to end and waits until its thread destroyed it.
    void shutdownByName(const std::string& name) {
        CTaskContainer* task = CSupervisor().GetTask(name.c_str());
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->Shutdown(), ERR_OK);
        task->Release();
        EXPECT_TRUE(report_->waitDestroyed());
        EXPECT_EQ(CSupervisor().GetTask(name.c_str()), nullptr);
    }

    std::shared_ptr<ProbeReport> report_ = std::make_shared<ProbeReport>();
    std::unique_ptr<ProbeTask> unstarted_;
};

static_assert(std::is_same_v<decltype(std::declval<CTaskContainer&>().GetPort()), unsigned short>);

TEST_F(CTaskContainerTest, NewTaskDefaults) {
    CTaskContainer task;
    EXPECT_EQ(task.GetStateRequest(), CTaskContainer::REQUEST_NONE);
    EXPECT_EQ(task.GetQueueID(), 0xFFFFFFFFu);
    EXPECT_EQ(task.GetPort(), 0u);
    EXPECT_EQ(task.Init(), ERR_UNSUPPORTED);
    EXPECT_EQ(task.GetStartEvent(), 0u);
    EXPECT_EQ(task.GetHandle(), 0u);
    EXPECT_EQ(task.GetTid(), 0u);

    EXPECT_EQ(supvtest::initTask(task, "flags", 0x00A00ABCu), ERR_OK);
    EXPECT_EQ(task.GetFlags(), 0x00A00000u);
    EXPECT_NE(task.GetStartEvent(), 0u);
    EXPECT_NE(task.GetStopEvent(), 0u);
    EXPECT_NE(task.GetShutdownEvent(), 0u);
    EXPECT_NE(task.GetAckHandle(), 0u);
    EXPECT_EQ(task.SetPrio(7), ERR_OK);
    EXPECT_EQ(task.GetPrio(), 7u);
    EXPECT_EQ(task.Delete(), ERR_OK);
    EXPECT_EQ(task.GetStartEvent(), 0u);
    EXPECT_EQ(task.GetAckHandle(), 0u);
}

// Thread id, queue, lock, thread handle, the four events, parameter, flags, time-out,
// priority, state request, start arguments, user and group id; the start lock comes last.
TEST(CTaskContainerLayout, FieldsLieInTheirOrderWithTheStartLockLast) {
    const CTaskContainer task;
    const std::vector<std::uintptr_t> addresses = VREX::CTaskContainerTestAccess::FieldAddresses(task);
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
}

// Requests in states that do not allow them, and repeated requests, without any thread.
TEST_F(CTaskContainerTest, RequestsFollowTheRequestState) {
    const std::string wrongState = "ERR_WRONG_STATE";
    const std::string multiple = "OK <= multiple request";

    CTaskContainer task;
    ASSERT_EQ(supvtest::initTask(task, "requests"), ERR_OK);
    LogCapture::clear();
    EXPECT_EQ(supvtest::initTask(task, "requests"), ERR_OK);
    EXPECT_EQ(LogCapture::count(multiple), 1);

    EXPECT_EQ(task.Stop(), ERR_WRONG_STATE);
    EXPECT_EQ(task.Resume(), ERR_WRONG_STATE);
    EXPECT_EQ(task.GetStateRequest(), CTaskContainer::REQUEST_INIT);
    EXPECT_EQ(LogCapture::count(wrongState), 2);
    EXPECT_TRUE(LogCapture::has(
        2, "virtual ULONG VREX::CTaskContainer::Stop()[" + testing::PrintToString(static_cast<void*>(&task)) +
               "](): ERR_WRONG_STATE, name=requests, meStateRequest=2"));
    EXPECT_FALSE(eventIsSet(task.GetStopEvent()));
    EXPECT_EQ(task.StopReceived(), ERR_OK);  // no stop pending: nothing to answer

    EXPECT_EQ(task.Shutdown(), ERR_OK);  // before start: only recorded
    EXPECT_EQ(task.GetStateRequest(), CTaskContainer::REQUEST_SHUTDOWN);
    EXPECT_EQ(task.Start(nullptr), ERR_WRONG_STATE);
    EXPECT_EQ(task.GetHandle(), 0u);
    EXPECT_EQ(supvtest::initTask(task, "again"), ERR_WRONG_STATE);
    EXPECT_EQ(task.Shutdown(), ERR_OK);  // repeated
}

TEST_F(CTaskContainerTest, InitOfAnInitedContainerKeepsItsSettings) {
    CTaskContainer task;
    task.SetState(CLibContainer::INITED);
    ASSERT_EQ(supvtest::initTask(task, "pre-inited", 0xFFF00000u), ERR_OK);
    EXPECT_EQ(task.GetStateRequest(), CTaskContainer::REQUEST_INIT);
    EXPECT_EQ(task.GetFlags(), 0u);
    EXPECT_EQ(task.GetStartEvent(), 0u);
    EXPECT_EQ(LogCapture::count("OK <= task '(null)' already in state"), 1);
}

// Start, stop, resume and shutdown through the supervisor, each answered by the task thread.
TEST_F(CTaskContainerTest, HandshakesRunTheWholeLife) {
    ProbeTask* task = listProbe("worker", {});
    set_user_id(5);
    set_group_id(6);
    unsigned long long args[4] = {1, 2, 3, 0xFFFFFFFFFFFFFFFFull};
    ASSERT_EQ(startByName("worker", args), ERR_OK);
    set_user_id(0);
    set_group_id(0);
    ASSERT_TRUE(report_->waitFor([](const ProbeReport& r) { return r.bodyEntered; }));
    {
        std::scoped_lock guard(report_->mutex);
        EXPECT_EQ(report_->args[3], 0xFFFFFFFFFFFFFFFFull);
        EXPECT_EQ(report_->args[0], 1u);
        EXPECT_EQ(report_->userId, 5);
        EXPECT_EQ(report_->groupId, 6);
    }
    CSupervisor supervisor;
    CTaskContainer* held = supervisor.GetTask("worker");
    ASSERT_EQ(held, task);
    EXPECT_EQ(held->GetState(), CLibContainer::STARTED);
    EXPECT_NE(held->GetHandle(), 0u);
    EXPECT_TRUE(supvtest::eventually([&] { return held->GetTid() != 0; }));
    {
        std::scoped_lock guard(report_->mutex);
        EXPECT_EQ(held->GetTid(), report_->threadId);
    }
    EXPECT_EQ(held->Start(nullptr), ERR_OK);         // repeated start
    EXPECT_EQ(held->Resume(), ERR_OK);               // already running
    EXPECT_EQ(held->Shutdown(), ERR_WRONG_STATE);    // a running task is stopped first
    EXPECT_EQ(held->GetStateRequest(), CTaskContainer::REQUEST_START);
    held->Release();
    EXPECT_EQ(supervisor.Start("worker", nullptr), ERR_WRONG_STATE);  // already started

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(supervisor.Stop("worker"), ERR_OK);
        held = supervisor.GetTask("worker");
        EXPECT_EQ(held->GetState(), CLibContainer::STOPPED);
        EXPECT_EQ(held->GetStateRequest(), CTaskContainer::REQUEST_STOP);
        held->Release();
        // A stopped task resumes, and stops again on the next request.
        ASSERT_EQ(supervisor.Start("worker", nullptr), ERR_OK);
        held = supervisor.GetTask("worker");
        EXPECT_EQ(held->GetStateRequest(), CTaskContainer::REQUEST_START);
        EXPECT_TRUE(supvtest::eventually([&] { return held->GetState() == CLibContainer::STARTED; }));
        held->Release();
        const std::size_t answered = static_cast<std::size_t>(round) + 1;
        ASSERT_TRUE(report_->waitFor([&](const ProbeReport& r) { return r.stopReceivedResults.size() == answered; }));
    }
    EXPECT_EQ(report_->stopResults(), (std::vector<unsigned>{0, 0}));

    ASSERT_EQ(supervisor.Stop("worker"), ERR_OK);
    shutdownByName("worker");
    EXPECT_EQ(report_->stopResults(), (std::vector<unsigned>{0, 0, CTaskContainer::kTaskMustEnd}));
}

// A body busy elsewhere does not answer the stop: the stop times out, the task is marked
// suspended, and a later start sets it going again.
TEST_F(CTaskContainerTest, StopTimeOutMarksSuspendedAndStartResumes) {
    ProbeTask* task = listProbe("busy", {true, true, true});
    task->SetTimeout(50);
    ASSERT_EQ(startByName("busy"), ERR_OK);
    ASSERT_TRUE(report_->waitFor([](const ProbeReport& r) { return r.bodyEntered; }));

    CSupervisor supervisor;
    EXPECT_EQ(supervisor.Stop("busy"), ERR_TIMEOUT);
    CTaskContainer* held = supervisor.GetTask("busy");
    EXPECT_EQ(held->GetState(), CLibContainer::STOP_FAILED_SUSPENDED);
    held->Release();
    EXPECT_TRUE(LogCapture::has(2, "virtual ULONG VREX::CTaskContainer::Stop()[" +
                                       testing::PrintToString(static_cast<void*>(task)) + "](): 0x64080000, name=busy"));

    EXPECT_EQ(supervisor.Start("busy", nullptr), ERR_OK);
    held = supervisor.GetTask("busy");
    EXPECT_EQ(held->GetState(), CLibContainer::STARTED);
    EXPECT_EQ(held->GetStateRequest(), CTaskContainer::REQUEST_START);
    held->SetTimeout(kHandshakeMs);
    held->Release();

    // The withdrawn stop does not reach the body once it gets to its loop; a new one does.
    report_->openGate();
    ASSERT_EQ(supervisor.Stop("busy"), ERR_OK);
    shutdownByName("busy");
    EXPECT_EQ(report_->stopResults(), std::vector<unsigned>{CTaskContainer::kTaskMustEnd});
}

// The body catches up with a stop that timed out: it stops late, and a start resumes it.
TEST_F(CTaskContainerTest, LateStopIsResumedByStart) {
    ProbeTask* task = listProbe("late", {true, true, true});
    task->SetTimeout(50);
    ASSERT_EQ(startByName("late"), ERR_OK);
    ASSERT_TRUE(report_->waitFor([](const ProbeReport& r) { return r.bodyEntered; }));
    CSupervisor supervisor;
    ASSERT_EQ(supervisor.Stop("late"), ERR_TIMEOUT);
    report_->openGate();
    CTaskContainer* held = supervisor.GetTask("late");
    ASSERT_TRUE(supvtest::eventually([&] { return held->GetState() == CLibContainer::STOPPED; }));
    held->SetTimeout(kHandshakeMs);
    held->Release();

    ASSERT_EQ(supervisor.Start("late", nullptr), ERR_OK);
    ASSERT_TRUE(report_->waitFor([](const ProbeReport& r) { return r.stopReceivedResults.size() == 1; }));
    ASSERT_EQ(supervisor.Stop("late"), ERR_OK);
    shutdownByName("late");
    EXPECT_EQ(report_->stopResults(), (std::vector<unsigned>{0, CTaskContainer::kTaskMustEnd}));
}

// Holds the task thread at one of its answers until the test's next request came back, or
// for long enough that a request which waits for the thread's next answer cannot come back
// first (it then simply waits for it).
class AnswerHold {
public:
    explicit AnswerHold(VREX::TaskAnswer answer) {
        held_.store(static_cast<int>(answer));
        released_.store(false);
        VREX::setTaskAnswerHookForTesting(&hold);
    }
    ~AnswerHold() {
        VREX::setTaskAnswerHookForTesting(nullptr);
        held_.store(-1);
    }
    void release() { released_.store(true); }

private:
    static void hold(VREX::TaskAnswer answer) {
        if (static_cast<int>(answer) != held_.load())
            return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!released_.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static inline std::atomic<int> held_{-1};
    static inline std::atomic<bool> released_{false};
};

// A request made right after a stop or a resume was answered, while the task thread is still
// on its way back from the answer, reaches the body: the answer comes with the task's new
// state, by which the request decides whether to signal the thread.
TEST_F(CTaskContainerTest, ARequestRightAfterAnAnswerReachesTheBody) {
    ProbeTask* task = listProbe("prompt", {});
    ASSERT_EQ(startByName("prompt"), ERR_OK);
    ASSERT_TRUE(report_->waitFor([](const ProbeReport& r) { return r.bodyEntered; }));
    {
        AnswerHold hold(VREX::TaskAnswer::stop);
        ASSERT_EQ(task->Stop(), ERR_OK);
        ASSERT_EQ(task->Resume(), ERR_OK);
        hold.release();
        ASSERT_TRUE(report_->waitFor([](const ProbeReport& r) { return r.stopReceivedResults.size() == 1; }));
    }
    {
        ASSERT_EQ(task->Stop(), ERR_OK);
        AnswerHold hold(VREX::TaskAnswer::resume);
        ASSERT_EQ(task->Resume(), ERR_OK);
        ASSERT_EQ(task->Stop(), ERR_OK);
        hold.release();
    }
    EXPECT_EQ(task->Shutdown(), ERR_OK);  // the task ends: it is stopped
    ASSERT_TRUE(report_->waitDestroyed());
    EXPECT_EQ(report_->stopResults(), (std::vector<unsigned>{0, 0, CTaskContainer::kTaskMustEnd}));
}

// Without handshakes, requests are only recorded: no event is set and nothing waits.
TEST_F(CTaskContainerTest, NoHandshakeFlagSetsNoEvent) {
    listProbe("quiet", {false, false, true}, CTaskContainer::kNoHandshake);
    ASSERT_EQ(startByName("quiet"), ERR_OK);
    CSupervisor supervisor;
    CTaskContainer* held = supervisor.GetTask("quiet");
    ASSERT_NE(held, nullptr);
    held->SetTimeout(0xFFFFFFFFu);  // a handshake would wait for ever
    EXPECT_EQ(held->Stop(), ERR_OK);
    EXPECT_EQ(held->GetStateRequest(), CTaskContainer::REQUEST_STOP);
    EXPECT_FALSE(eventIsSet(held->GetStopEvent()));
    held->SetState(CLibContainer::STOPPED);
    EXPECT_EQ(held->Resume(), ERR_OK);
    EXPECT_FALSE(eventIsSet(held->GetStartEvent()));
    EXPECT_EQ(held->Stop(), ERR_OK);
    EXPECT_EQ(held->Shutdown(), ERR_OK);
    EXPECT_FALSE(eventIsSet(held->GetShutdownEvent()));
    EXPECT_EQ(held->GetStateRequest(), CTaskContainer::REQUEST_SHUTDOWN);
    held->Release();
    report_->openGate();
    EXPECT_TRUE(report_->waitDestroyed());
}

// The task thread destroys its task only once the last holder let go.
TEST_F(CTaskContainerTest, EndedTaskWaitsForItsHoldersBeforeItGoes) {
    listProbe("ending", {false, false, true});
    ASSERT_EQ(startByName("ending"), ERR_OK);
    CSupervisor supervisor;
    CTaskContainer* held = supervisor.GetTask("ending");
    ASSERT_NE(held, nullptr);
    report_->openGate();  // the body returns
    ASSERT_TRUE(supvtest::eventually([&] {
        CTaskContainer* again = supervisor.GetTask("ending");
        if (again != nullptr)
            again->Release();
        return again == nullptr;
    }));
    EXPECT_FALSE(report_->isDestroyed());
    EXPECT_EQ(held->GetState(), CLibContainer::STARTED);  // still safe to use
    char* name = nullptr;
    ASSERT_EQ(held->GetName(&name), ERR_OK);
    EXPECT_STREQ(std::unique_ptr<char[]>(name).get(), "ending");
    held->Release();
    EXPECT_TRUE(report_->waitDestroyed());
}

// A task that cannot unload stays after its body ended, off the list, and says why.
TEST_F(CTaskContainerTest, FailedRemovalLeavesTheTaskAndLogs) {
    ProbeTask* task = listProbe("stays", {false, false, false});
    ASSERT_EQ(startByName("stays"), ERR_OK);
    report_->openGate();
    const std::string expected =
        "static void *VREX::CTaskContainer::execute(void *)(): unsupported, name=stays, meStateRequest=4";
    ASSERT_TRUE(supvtest::eventually([&] { return LogCapture::has(2, expected); }));
    EXPECT_EQ(task->GetState(), CLibContainer::UNLOAD_FAILED);
    EXPECT_EQ(CSupervisor().GetTask("stays"), nullptr);
    EXPECT_FALSE(report_->isDestroyed());
    delete task;  // the thread no longer uses it once it logged
    EXPECT_TRUE(report_->isDestroyed());
}

TEST_F(CTaskContainerTest, ThreadThatCannotBeMadeIsAFailure) {
    ProbeTask* task = listProbe("no-thread", {});
    // Every new thread asks for a stack larger than the address space.
    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 62), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    const unsigned result = startByName("no-thread");
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);

    EXPECT_EQ(result, ERR_NOHANDLE);
    EXPECT_EQ(task->GetState(), CLibContainer::START_FAILED);
    EXPECT_EQ(task->GetStateRequest(), CTaskContainer::REQUEST_INIT);
    EXPECT_EQ(task->GetHandle(), 0u);
    EXPECT_FALSE(report_->isDestroyed());
    EXPECT_EQ(LogCapture::count("virtual ULONG VREX::CTaskContainer::Start(ULONGLONG *)["), 1);
}

TEST_F(CTaskContainerTest, PingIsAnsweredOnTheReplyQueue) {
    ASSERT_EQ(FMQ_Init(nullptr), 1);  // the queue layer starts before the first queue
    VREX::CQueue replies;
    ASSERT_EQ(replies.Init(L"pingrepl", 4, 64, 0), ERR_OK);
    CTaskContainer task;
    VREX::PING_MESSAGE_T ping{};
    ping.ulType = 7;
    ping.ulReplyQID = replies.GetQueueID();
    ping.ulSeq = 41;
    ping.ulSentTick = 1234;
    const unsigned before = GetTickCount();
    task.PingReceived(ping);
    unsigned reply[16];
    std::fill(std::begin(reply), std::end(reply), 0xEEEEEEEEu);
    ASSERT_EQ(replies.Receive(reply, VREX::CQueue::kWait, 30000, sizeof reply), ERR_OK);
    EXPECT_EQ(reply[0], 8u);
    EXPECT_EQ(reply[1], 0u);
    EXPECT_EQ(reply[2], 41u);
    EXPECT_LE(reply[3] - before, 30000u);  // our tick, not the sender's
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(reply[i], 0u) << i;
    EXPECT_TRUE(LogCapture::lines().empty());
    replies.Delete();
}

TEST_F(CTaskContainerTest, PingToAMissingQueueIsLogged) {
    CTaskContainer task;
    VREX::PING_MESSAGE_T ping{};
    ping.ulType = 7;
    ping.ulReplyQID = 0x0BADF00Du;
    ping.ulSeq = 3;
    ping.ulSentTick = 99;
    task.PingReceived(ping);
    const auto lines = LogCapture::lines();
    ASSERT_EQ(lines.size(), 3u);
    const std::string prefix = "void VREX::CTaskContainer::PingReceived(PING_MESSAGE_T &)(): ";
    EXPECT_EQ(lines[0].text.rfind(prefix + "ping reply failed res=0x", 0), 0u) << lines[0].text;
    EXPECT_EQ(lines[1].text, prefix + "ping received ulReplyQID=0BADF00D__ ulSentTick=99 ulSeq=3 ");
    EXPECT_EQ(lines[2].text.rfind(prefix + "ping reply: ulReplyQID=00000000__ ulSentTick=", 0), 0u) << lines[2].text;
    EXPECT_NE(lines[2].text.find(" ulSeq=3 "), std::string::npos);
    for (const auto& line : lines)
        EXPECT_EQ(line.level, 3u);
}

// A fixture folder for the post log.
class TaskPostLogTest : public CTaskContainerTest {
protected:
    void SetUp() override {
        CTaskContainerTest::SetUp();
        previous_ = getTmpPath();
        setTmpPath(folder_.c_str());
    }
    void TearDown() override {
        setTmpPath(previous_.c_str());
        CTaskContainerTest::TearDown();
    }
    std::string postLog() const {
        std::ifstream file(folder_ + "/postlog.txt");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    quarn::testing::ScratchDirectory scratch_;
    const std::string folder_{scratch_.path()};
    std::string previous_;
};

TEST_F(TaskPostLogTest, ConnectionTasksWriteNoPostLogLine) {
    for (const std::string name : {"tcpserver_7", "tcpserver7"}) {
        SCOPED_TRACE(name);
        report_ = std::make_shared<ProbeReport>();
        listProbe(name, {false, false, true});
        ASSERT_EQ(startByName(name), ERR_OK);
        ASSERT_TRUE(report_->waitFor([](const ProbeReport& r) { return r.bodyEntered; }));
        report_->openGate();
        ASSERT_TRUE(report_->waitDestroyed());
    }
    const std::string text = postLog();
    EXPECT_EQ(text.find("tcpserver_7"), std::string::npos);
    EXPECT_NE(text.find("tcpserver7 tid 0x"), std::string::npos);
    EXPECT_NE(text.find(" qid 4294967295"), std::string::npos);
}

}  // namespace
