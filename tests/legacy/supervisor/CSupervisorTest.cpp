/*
 * Checks the supervisor's lists of libraries, tasks and applications: adding, lookup, iteration,
 * removal and the lock that guards them. CSupervisor objects are short-lived handles to state
 * shared by the whole process, so a test may add through one and remove through another, and must
 * leave the lists empty for the next test. Lookups and iteration return a container with its open
 * count raised, and the caller has to call Release. Removal takes the entry off the list first and
 * then waits for holders, which the threaded tests observe through futures with deadlines.
 */
#include "legacy/supervisor/CSupervisor.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/CProtRsc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/supervisor/CAppContainer.h"
#include "legacy/supervisor/CTaskContainer.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"

namespace {

using VREX::CLibContainer;
using VREX::CSupervisor;
using VREX::CSupervisorTestAccess;
using VREX::CTaskContainer;
using supvtest::LogCapture;

// Libraries listed by a test are dropped from the shared list at its end, so that the next test
// starts with none. Tasks and applications are taken off by the tests themselves or by ListedTask.
class CSupervisorTest : public supvtest::LoggingTest {
protected:
    void TearDown() override {
        CSupervisorTestAccess::forgetLibs();
        supvtest::LoggingTest::TearDown();
    }
};

// A registered task that never starts; it is taken off the list when the test ends.
class ListedTask {
public:
    // AddTask gives the task the state passed here, so a test can list a task in a chosen state
    // without running it. The result is kept for added(), because a constructor cannot return it.
    explicit ListedTask(const std::string& name, CLibContainer::STATE_T state = CLibContainer::INITED) {
        supvtest::initTask(mTask, name);
        mAdded = CSupervisor().AddTask(&mTask, state);
    }
    ~ListedTask() {
        // Waits just for a task that was really taken off the list. RemoveTask may return while
        // one holder is left, so the wait for 0 is needed before mTask is destroyed.
        if (CSupervisor().RemoveTask(&mTask) == ERR_OK)
            mTask.WaitUntilOpenCountAtMost(0);
    }
    CTaskContainer& task() { return mTask; }
    unsigned added() const { return mAdded; }

private:
    CTaskContainer mTask;
    unsigned mAdded;
};

TEST_F(CSupervisorTest, NothingRegisteredGivesEmptyAnswers) {
    CSupervisor supervisor;
    // The list lock exists as soon as a supervisor has been constructed, even with nothing listed.
    EXPECT_TRUE(CSupervisorTestAccess::hasListLock());
    EXPECT_EQ(supervisor.GetLocalResourceTree(), nullptr);
    EXPECT_EQ(supervisor.GetGlobalResourceTree(), nullptr);
    EXPECT_EQ(supervisor.GetLocalTreeName().GetLength(), 0u);
    EXPECT_EQ(supervisor.GetLib("measureCorrection"), nullptr);
    EXPECT_EQ(supervisor.GetTask("tcpserver_0"), nullptr);
    EXPECT_EQ(supervisor.GetFirstLib(), nullptr);
    EXPECT_EQ(supervisor.GetFirstTask(), nullptr);
    EXPECT_FALSE(supervisor.IsTcpServerAlive());
    // Unloading an unknown name or null counts as success, unlike Start and Stop, which answer
    // ERR_BAD_DATA for them.
    EXPECT_EQ(supervisor.Unload("anything"), ERR_OK);
    EXPECT_EQ(supervisor.Unload(nullptr), ERR_OK);
    EXPECT_TRUE(LogCapture::lines().empty());  // failed lookups log nothing
}

// An item status record is made in debug mode only, and needs the supervisor's tree.
TEST_F(CSupervisorTest, AStatusRecordWithoutATreeIsABadPointerInDebugModeOnly) {
    ASSERT_EQ(CSupervisor().GetLocalResourceTree(), nullptr);
    VREX::CResource* record = nullptr;
    // Outside debug mode the call succeeds without making a record, so ERR_OK alone does not mean
    // that the pointer is set.
    EXPECT_EQ(CSupervisorTestAccess::createProcessedItem(&record), ERR_OK);
    EXPECT_EQ(record, nullptr);
    CSupervisor().SetDebug(true);
    EXPECT_EQ(CSupervisorTestAccess::createProcessedItem(&record), ERR_BAD_POINTER);
    // The debug flag outlives the temporary supervisor that set it, as the call above shows, so it
    // has to be switched off for the tests that follow.
    CSupervisor().SetDebug(false);
    EXPECT_EQ(record, nullptr);
}

// Adding null is bad data, while removing null is answered like removing a container that is not
// listed.
TEST_F(CSupervisorTest, NullContainersAreBadData) {
    CSupervisor supervisor;
    EXPECT_EQ(supervisor.AddLib(nullptr, CLibContainer::INITED), ERR_BAD_DATA);
    EXPECT_EQ(supervisor.AddTask(nullptr, CLibContainer::INITED), ERR_BAD_DATA);
    EXPECT_EQ(supervisor.RemoveTask(nullptr), ERR_NOT_FOUND);
    EXPECT_EQ(supervisor.DeleteTask(nullptr), ERR_NOT_FOUND);
}

TEST_F(CSupervisorTest, LibrariesAreVisitedNewestFirst) {
    // Static because the list keeps the address until forgetLibs in TearDown, which runs after the
    // locals of the test body are gone.
    static CLibContainer older;
    static CLibContainer newer;
    static CLibContainer unlisted;
    older.SetName("older");
    newer.SetName("newer");
    CSupervisor supervisor;
    ASSERT_EQ(supervisor.AddLib(&older, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(supervisor.AddLib(&newer, CLibContainer::UNDEFINED), ERR_OK);
    EXPECT_EQ(older.GetState(), CLibContainer::INITED);
    EXPECT_EQ(newer.GetState(), CLibContainer::CREATED);  // state 0 leaves it
    EXPECT_EQ(older.GetOpenCount(), 0);                   // the list's link is not counted

    // Each step locks the container it returns and leaves the one passed in locked. After the walk
    // both counts are 1, and the caller owes one Release for each. A container that is not listed
    // has no successor, so GetNextLib gives null for it.
    CLibContainer* first = supervisor.GetFirstLib();
    ASSERT_EQ(first, &newer);
    CLibContainer* second = supervisor.GetNextLib(first);
    ASSERT_EQ(second, &older);
    EXPECT_EQ(supervisor.GetNextLib(second), nullptr);
    EXPECT_EQ(supervisor.GetNextLib(&unlisted), nullptr);
    EXPECT_EQ(newer.GetOpenCount(), 1);
    EXPECT_EQ(older.GetOpenCount(), 1);
    first->Release();
    second->Release();
}

// Names must match in full, including case and trailing spaces. A duplicate is refused before its
// state is touched, and the search for it leaves no lock on the library already listed.
TEST_F(CSupervisorTest, LookupIsExactAndLocksTheResult) {
    static CLibContainer lib;
    static CLibContainer twin;
    static CLibContainer unnamed;
    lib.SetName("measureCorrection");
    twin.SetName("measureCorrection");
    CSupervisor supervisor;
    ASSERT_EQ(supervisor.AddLib(&unnamed, CLibContainer::INITED), ERR_OK);  // no name: nothing to clash with
    ASSERT_EQ(supervisor.AddLib(&lib, CLibContainer::INITED), ERR_OK);
    EXPECT_EQ(supervisor.AddLib(&twin, CLibContainer::INITED), ERR_DUPLICATE);
    EXPECT_EQ(twin.GetState(), CLibContainer::CREATED);
    EXPECT_EQ(lib.GetOpenCount(), 0);

    // The cast gives the null the same type as the texts; a bare nullptr would keep the list's
    // element type from being deduced.
    for (const char* miss : {"measurecorrection", "measureCorrection ", "measure", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(miss ? miss : "(null)");
        EXPECT_EQ(supervisor.GetLib(miss), nullptr);
    }
    CLibContainer* found = supervisor.GetLib("measureCorrection");
    ASSERT_EQ(found, &lib);
    EXPECT_EQ(lib.GetOpenCount(), 1);
    found->Release();
}

// The twin asks for STARTED but stays CREATED, and the listed task's open count stays 0.
TEST_F(CSupervisorTest, DuplicateTaskNameIsRefusedAndChangesNothing) {
    ListedTask listed("journal");
    ASSERT_EQ(listed.added(), ERR_OK);
    CTaskContainer twin;
    supvtest::initTask(twin, "journal");
    CSupervisor supervisor;
    EXPECT_EQ(supervisor.AddTask(&twin, CLibContainer::STARTED), ERR_DUPLICATE);
    EXPECT_EQ(twin.GetState(), CLibContainer::CREATED);
    EXPECT_EQ(listed.task().GetOpenCount(), 0);

    // Walking the list shows a single entry, so the refused twin was not linked. That matters
    // because the twin is a local and would leave a dangling entry.
    CTaskContainer* first = supervisor.GetFirstTask();
    ASSERT_EQ(first, &listed.task());
    EXPECT_EQ(supervisor.GetNextTask(first), nullptr);
    first->Release();
}

TEST_F(CSupervisorTest, TcpServerIsAliveOnlyWithTheListener) {
    CSupervisor supervisor;
    {
        // A task with a similar name is not enough; the answer turns true with tcpserver_root.
        // Both tasks leave the list at the end of this block, the listener included, which makes
        // the last answer false.
        ListedTask other("tcpserver_0");
        EXPECT_FALSE(supervisor.IsTcpServerAlive());
        ListedTask first("tcpserver_root");
        EXPECT_TRUE(supervisor.IsTcpServerAlive());
        // The check looks the listener up and must give its lock back, or the task could not be
        // taken off without waiting.
        EXPECT_EQ(first.task().GetOpenCount(), 0);
    }
    EXPECT_FALSE(supervisor.IsTcpServerAlive());
}

// An unknown or null name is ERR_BAD_DATA, while a known task in the wrong state is
// ERR_WRONG_STATE. A refusal leaves the state as it was and drops the lock taken by the lookup, so
// the open count is 0 again.
TEST_F(CSupervisorTest, StartAndStopByNameRefuseWrongStates) {
    CSupervisor supervisor;
    EXPECT_EQ(supervisor.Start("no-such-task", nullptr), ERR_BAD_DATA);
    EXPECT_EQ(supervisor.Stop("no-such-task"), ERR_BAD_DATA);
    EXPECT_EQ(supervisor.Start(nullptr, nullptr), ERR_BAD_DATA);

    const CLibContainer::STATE_T startRefused[] = {CLibContainer::CREATED, CLibContainer::STARTED,
                                                   CLibContainer::START_FAILED, CLibContainer::UNLOADED};
    // Each pass lists a new task under the same name. This works because the previous one is off
    // the list when its pass ends; otherwise AddTask would answer ERR_DUPLICATE.
    for (const auto state : startRefused) {
        SCOPED_TRACE(CLibContainer::StateName(state));
        ListedTask listed("refused", state);
        EXPECT_EQ(supervisor.Start("refused", nullptr), ERR_WRONG_STATE);
        EXPECT_EQ(listed.task().GetState(), state);
        EXPECT_EQ(listed.task().GetStateRequest(), CTaskContainer::REQUEST_INIT);
        EXPECT_EQ(listed.task().GetOpenCount(), 0);
    }
    const CLibContainer::STATE_T stopRefused[] = {CLibContainer::INITED, CLibContainer::STOPPED,
                                                  CLibContainer::STOP_FAILED_SUSPENDED};
    for (const auto state : stopRefused) {
        SCOPED_TRACE(CLibContainer::StateName(state));
        ListedTask listed("refused", state);
        EXPECT_EQ(supervisor.Stop("refused"), ERR_WRONG_STATE);
        EXPECT_EQ(listed.task().GetState(), state);
        EXPECT_EQ(listed.task().GetOpenCount(), 0);
    }
}

// Removal waits while another holder uses the task, but one holder may stay: a caller that
// holds the task from a lookup can remove it without waiting for itself.
TEST_F(CSupervisorTest, RemovalWaitsUntilOnlyOneHolderIsLeft) {
    CTaskContainer task;
    supvtest::initTask(task, "held");
    CSupervisor supervisor;
    ASSERT_EQ(supervisor.AddTask(&task, CLibContainer::INITED), ERR_OK);
    // Two lookups bring the open count to 2, one more than removal tolerates.
    CTaskContainer* held = supervisor.GetTask("held");
    ASSERT_EQ(held, &task);
    CTaskContainer* other = supervisor.GetTask("held");
    ASSERT_EQ(other, &task);

    auto removal = std::async(std::launch::async, [&] { return CSupervisor().RemoveTask(&task); });
    // The task leaves the list at once, so nobody can take it again ...
    ASSERT_TRUE(supvtest::eventually([&] {
        // A lookup that still succeeds takes a lock of its own. It is given back at once, as the
        // polling would otherwise add holders that keep the removal waiting.
        CTaskContainer* again = supervisor.GetTask("held");
        if (again != nullptr)
            again->Release();
        return again == nullptr;
    }));
    // ... but removal is not over while two holders still have it.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(held->GetState(), CLibContainer::INITED);
    // A second remover meanwhile finds nothing, so only the first goes on to destroy the task.
    EXPECT_EQ(CSupervisor().RemoveTask(&task), ERR_NOT_FOUND);
    // The count falls from 2 to 1, which is enough for the removal to finish although held still
    // has the task.
    other->Release();
    ASSERT_EQ(removal.wait_for(supvtest::kDeadline), std::future_status::ready);
    EXPECT_EQ(removal.get(), ERR_OK);
    EXPECT_EQ(task.GetOpenCount(), 1);
    EXPECT_EQ(supervisor.RemoveTask(&task), ERR_NOT_FOUND);
    // Gives back the last lock before the task is destroyed at the end of the test.
    held->Release();
}

// The pre-removed names are guarded by the list lock, as the lists are: while another thread
// holds it for writing, neither a name is added nor the names are read.
TEST_F(CSupervisorTest, PreRemovedNamesWaitForTheListLock) {
    CSupervisor supervisor;
    ASSERT_EQ(supervisor.PreRemoveItem("first.so"), ERR_OK);
    // Held by this thread while the two calls run on others, so both have to wait for it.
    ASSERT_EQ(supervisor.InternalWriteLock(), ERR_OK);
    auto adding = std::async(std::launch::async, [] { return CSupervisor().PreRemoveItem("second.so"); });
    auto reading =
        std::async(std::launch::async, [] { return CSupervisor().CheckRemoved("$SYSTEMPATH/first.so", nullptr); });
    // The 200 ms give a call that ignores the lock time to finish and be noticed. The results are
    // stored and judged after the unlock, so the lock is held no longer than needed.
    const bool addedMeanwhile = adding.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    const bool readMeanwhile = reading.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    supervisor.InternalWriteUnlock();
    EXPECT_FALSE(addedMeanwhile);
    EXPECT_FALSE(readMeanwhile);
    ASSERT_EQ(adding.wait_for(supvtest::kDeadline), std::future_status::ready);
    EXPECT_EQ(adding.get(), ERR_OK);
    ASSERT_EQ(reading.wait_for(supvtest::kDeadline), std::future_status::ready);
    // The answer does not depend on which thread got the lock first, since first.so was added
    // before either started. It also shows that a name added without a folder matches a path with
    // one.
    EXPECT_TRUE(reading.get());
    EXPECT_TRUE(supervisor.CheckRemoved("second.so", nullptr));
    EXPECT_FALSE(supervisor.CheckRemoved("third.so", nullptr));
}

// An application leaves the list by process id, the newest with that id first, once nobody holds it. While it
// waits for its holder it is no longer listed, so a second remover finds nothing to take off a second time.
TEST_F(CSupervisorTest, AnApplicationIsRemovedByProcessIdOnceItsHoldersLetGo) {
    CSupervisor supervisor;
    VREX::CAppContainer app;
    app.Init("/opt/apps/held", "", 0);  // never started: process id 0
    ASSERT_EQ(supervisor.AddApp(&app, CLibContainer::INITED), ERR_OK);
    VREX::CAppContainer* out = nullptr;
    EXPECT_EQ(supervisor.RemoveApp(4242, &out), ERR_NOT_FOUND);
    EXPECT_EQ(out, nullptr);

    // Declared before the holder so that they are destroyed after it. A future from std::async
    // blocks in its destructor until its thread ends, and a removal can end just when the holder
    // has let go.
    std::future<unsigned> removal;
    std::future<unsigned> second;
    VREX::CAppContainer* secondOut = nullptr;
    // The holder lets go when the test ends early too, so that no removal is left waiting.
    struct Holder {
        VREX::CAppContainer* app;
        // Clears the pointer after the release, so that the destructor does not release a second
        // time after an explicit call.
        void letGo() {
            if (app != nullptr)
                app->Release();
            app = nullptr;
        }
        ~Holder() { letGo(); }
    } holder{supervisor.GetApp("/opt/apps/held")};
    ASSERT_EQ(holder.app, &app);
    removal = std::async(std::launch::async, [&] { return CSupervisor().RemoveApp(0, &out); });
    ASSERT_TRUE(supvtest::eventually([&] {
        VREX::CAppContainer* again = supervisor.GetApp("/opt/apps/held");
        if (again != nullptr)
            again->Release();
        return again == nullptr;
    }));
    second = std::async(std::launch::async, [&] { return CSupervisor().RemoveApp(0, &secondOut); });
    ASSERT_EQ(second.wait_for(supvtest::kDeadline), std::future_status::ready);
    EXPECT_EQ(second.get(), ERR_NOT_FOUND);
    EXPECT_EQ(secondOut, nullptr);
    // One holder is enough to keep RemoveApp waiting, whereas RemoveTask lets one stay. After the
    // holder lets go the count is therefore 0.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    holder.letGo();
    ASSERT_EQ(removal.wait_for(supvtest::kDeadline), std::future_status::ready);
    EXPECT_EQ(removal.get(), ERR_OK);
    EXPECT_EQ(out, &app);
    EXPECT_EQ(app.GetOpenCount(), 0);

    // Both applications have process id 0. The first call takes the newer one and accepts null for
    // the out pointer; the second call returns the older one.
    VREX::CAppContainer older;
    VREX::CAppContainer newer;
    older.Init("/opt/apps/older", "", 0);
    newer.Init("/opt/apps/newer", "", 0);
    ASSERT_EQ(supervisor.AddApp(&older, CLibContainer::INITED), ERR_OK);
    ASSERT_EQ(supervisor.AddApp(&newer, CLibContainer::INITED), ERR_OK);
    EXPECT_EQ(supervisor.RemoveApp(0, nullptr), ERR_OK);
    ASSERT_EQ(supervisor.RemoveApp(0, &out), ERR_OK);
    EXPECT_EQ(out, &older);  // the newest went first
    EXPECT_EQ(supervisor.GetFirstApp(), nullptr);
}

// Several threads register, look up, iterate and remove at once; the list stays whole.
TEST_F(CSupervisorTest, ConcurrentRegistrationAndLookupKeepTheListWhole) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    auto worker = [](int index) {
        const std::string name = "worker_" + std::to_string(index);
        // The neighbour's index wraps around: with four threads, worker 3 looks for worker 0. Each
        // task is thus sought by another thread while its owner adds and removes it.
        const std::string other = "worker_" + std::to_string((index + 1) % kThreads);
        bool ok = true;
        for (int round = 0; round < kRounds; ++round) {
            // A local of one round, so it must be off the list and without holders before the
            // round ends.
            CTaskContainer task;
            supvtest::initTask(task, name);
            CSupervisor supervisor;
            ok = ok && supervisor.AddTask(&task, CLibContainer::INITED) == ERR_OK;
            // The neighbour may or may not be listed at this moment. Both are fine, but a task
            // that was found has to be released, or its owner would wait for ever.
            if (CTaskContainer* found = supervisor.GetTask(other.c_str()))
                found->Release();
            for (CTaskContainer* it = supervisor.GetFirstTask(); it != nullptr;) {
                // The next task is fetched before the current one is released. The lock keeps the
                // current task from being destroyed by its owner while GetNextTask still needs it.
                CTaskContainer* next = supervisor.GetNextTask(it);
                it->Release();
                it = next;
            }
            // Another worker may still hold the task from its lookup: it goes once they let go.
            ok = ok && supervisor.RemoveTask(&task) == ERR_OK;
            task.WaitUntilOpenCountAtMost(0);
        }
        return ok;
    };
    std::vector<std::future<bool>> workers;
    for (int i = 0; i < kThreads; ++i)
        workers.push_back(std::async(std::launch::async, worker, i));
    // The deadline turns a deadlock into a failed check, and get() then reports whether all
    // additions and removals of that worker succeeded.
    for (auto& w : workers) {
        ASSERT_EQ(w.wait_for(supvtest::kDeadline), std::future_status::ready);
        EXPECT_TRUE(w.get());
    }
    EXPECT_EQ(CSupervisor().GetFirstTask(), nullptr);
}

TEST_F(CSupervisorTest, MissingListLockFailsEveryOperation) {
    CSupervisor supervisor;
    CTaskContainer task;
    supvtest::initTask(task, "lockless");
    // The former lock is returned so that it can be put back. Until then the test uses just
    // non-fatal checks, because an early return would leave the whole process without a list lock.
    VREX::CProtRsc* saved = CSupervisorTestAccess::swapListLock(nullptr);

    // Fails at the lock, before the task is touched, so its state stays CREATED.
    EXPECT_EQ(supervisor.AddTask(&task, CLibContainer::INITED), ERR_UNDEFINED_STATE);
    EXPECT_TRUE(LogCapture::has(1, "ULONG VREX::CSupervisor::InternalWriteLock()mpListLock was NULL"));
    EXPECT_EQ(task.GetState(), CLibContainer::CREATED);
    EXPECT_EQ(supervisor.Start("lockless", nullptr), ERR_UNDEFINED_STATE);
    EXPECT_EQ(supervisor.Stop("lockless"), ERR_UNDEFINED_STATE);
    EXPECT_EQ(supervisor.RemoveTask(&task), ERR_UNDEFINED_STATE);
    // A lookup has no error code to return: null looks the same as a name not found, and the log
    // line tells the two apart.
    EXPECT_EQ(supervisor.GetTask("lockless"), nullptr);
    EXPECT_TRUE(LogCapture::has(1, "ULONG VREX::CSupervisor::InternalReadLock()mpListLock was NULL"));
    EXPECT_EQ(supervisor.InternalReadUnlock(), ERR_UNDEFINED_STATE);
    EXPECT_TRUE(LogCapture::has(1, "ULONG VREX::CSupervisor::InternalReadUnlock()mpListLock was NULL"));
    EXPECT_EQ(supervisor.InternalWriteUnlock(), ERR_UNDEFINED_STATE);
    EXPECT_TRUE(LogCapture::has(1, "ULONG VREX::CSupervisor::InternalWriteUnlock()mpListLock was NULL"));

    // The lock is made once for the process; a later supervisor would make a new one.
    CSupervisorTestAccess::swapListLock(saved);
    EXPECT_EQ(supervisor.GetFirstTask(), nullptr);  // nothing was listed meanwhile
}

TEST_F(CSupervisorTest, UnlinkingFromAnEmptyListLogsAndChangesNothing) {
    CSupervisor::Wrapper* root = nullptr;
    CSupervisor::Wrapper node;
    CSupervisor::Wrapper::Delete(root, &node);
    EXPECT_EQ(root, nullptr);
    // Fatal, because the next line reads the first log entry, which exists just when something was
    // logged.
    ASSERT_EQ(LogCapture::count("static void VREX::CSupervisor::Wrapper::Delete("), 1);
    EXPECT_EQ(LogCapture::lines()[0].level, 1u);
}

TEST_F(CSupervisorTest, StartupTimeIsLoggedOnlyWhenMeasured) {
    CSupervisor supervisor;
    // With measuring off the finished startup leaves no line; with it on the same call logs one.
    supervisor.MeasureInitTime(false);
    supervisor.ApplicationStartupFinished();
    EXPECT_EQ(LogCapture::count("supv-init"), 0);
    supervisor.MeasureInitTime(true);
    EXPECT_TRUE(supervisor.GetMeasureInitTime());
    supervisor.ApplicationStartupFinished();
    EXPECT_EQ(LogCapture::count("supv-init: Application finished startup. Time:"), 1);
    supervisor.MeasureInitTime(false);
    EXPECT_FALSE(supervisor.GetRunAsDaemon());
}

}  // namespace
