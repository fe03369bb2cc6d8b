#pragma once
// Shared by the supervisor tests: a capture of the system log for each test, waiting on conditions with a
// generous deadline, and a task whose body the test drives.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/Events.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/CTaskContainer.h"
#include "tests/support/Eventually.h"
#include "tests/support/SysLogCapture.h"

namespace VREX {

// Lets the tests take the list lock away, forget the libraries they registered (the registry
// itself has no way to remove a library) and give the supervisor resource trees of their own.
struct CSupervisorTestAccess {
    static CProtRsc* swapListLock(CProtRsc* lock) { return CSupervisor::mpListLock.exchange(lock); }
    static void forgetLibs() {
        while (CSupervisor::mpLoadedLibs != nullptr)
            CSupervisor::Wrapper::Delete(CSupervisor::mpLoadedLibs, CSupervisor::mpLoadedLibs);
    }
    static bool hasListLock() { return CSupervisor::mpListLock.load() != nullptr; }
    static unsigned createProcessedItem(CResource** record) { return CSupervisor().CreateProcessedItem(record); }
    static CServerResourceTree* swapLocalTree(CServerResourceTree* tree) {
        return CSupervisor::mpLocalResourceTree.exchange(tree);
    }
    static CClientResourceTree* swapGlobalTree(CClientResourceTree* tree) {
        return CSupervisor::mpGlobalResourceTree.exchange(tree);
    }
    static unsigned startTick() { return CSupervisor::mStartTick.load(); }
    static void setStartTick(unsigned tick) { CSupervisor::mStartTick.store(tick); }
    static void takeFoldersFrom(CResourceTree* tree) { CSupervisor().TakeFoldersFromGlobalTree(tree); }
    // Appends an entry to the port register as it is, behind every other.
    static void addMappedPort(const char* name, unsigned short port, unsigned order) {
        std::scoped_lock guard(CSupervisor::mPortMutex);
        CSupervisor::mpMappedPorts.push_back({name, port, order});
    }

    // The start-up framework's process-wide state is the class's own: its statics, with the
    // types they are read and written through.
    template <typename Member, typename Type>
    static constexpr bool kIs = std::is_same_v<Member, Type>;
    // The local tree is the server tree the supervisor built, the global one a client tree.
    static_assert(kIs<decltype(CSupervisor::mpLocalResourceTree), std::atomic<CServerResourceTree*>> &&
                  kIs<decltype(CSupervisor::mpGlobalResourceTree), std::atomic<CClientResourceTree*>>);
    static_assert(kIs<decltype(CSupervisor::mLocalTreeName), CText&> && kIs<decltype(CSupervisor::mpQueue), CQueue*> &&
                  kIs<decltype(CSupervisor::mpFactory), CSupvFactory*> &&
                  kIs<decltype(CSupervisor::meState), std::atomic<CSupervisor::STATE_T>>);
    static_assert(kIs<decltype(CSupervisor::mhStartupEvent), HANDLE> && kIs<decltype(CSupervisor::mhProgressEvent), HANDLE> &&
                  kIs<decltype(CSupervisor::mhChildDiedEvent), HANDLE> && kIs<decltype(CSupervisor::mhSigTermEvent), HANDLE> &&
                  kIs<decltype(CSupervisor::mbPortRegistered), bool> &&
                  kIs<decltype(CSupervisor::mpDefaultItems), SupvItem*> &&
                  kIs<decltype(CSupervisor::mpRegistry), CServerResource*>);
    static_assert(kIs<decltype(CSupervisor::musLocalTreePort), std::atomic<unsigned short>> &&
                  kIs<decltype(CSupervisor::musServerTreePort), std::atomic<unsigned short>> &&
                  kIs<decltype(CSupervisor::musRootPort), std::atomic<unsigned short>> &&
                  kIs<decltype(CSupervisor::mulTreeStat), unsigned> && kIs<decltype(CSupervisor::mServerAddr), CText&> &&
                  kIs<decltype(CSupervisor::mServerUser), CText&> && kIs<decltype(CSupervisor::mServerPasswd), CText&> &&
                  kIs<decltype(CSupervisor::mlThreadId), std::atomic<std::int64_t>>);
    static_assert(kIs<decltype(CSupervisor::mpCurrentItemNum), CResource*> &&
                  kIs<decltype(CSupervisor::mpCurrentItemName), CResource*> &&
                  kIs<decltype(CSupervisor::mlCurrentItemNum), std::atomic<unsigned>> &&
                  kIs<decltype(CSupervisor::mPreRemovedItems), CFileList&> &&
                  kIs<decltype(CSupervisor::mpMappedPorts), std::vector<CSupervisor::MappedPort>&>);
};

}  // namespace VREX

namespace supvtest {

// Generous: a loaded 2-core machine must pass.
constexpr std::chrono::seconds kDeadline = quarn::testing::generousDeadline;

using quarn::testing::eventually;

using LogCapture = quarn::testing::SysLogCapture;

// Captures the system log for each test.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { mCapture.emplace(); }
    void TearDown() override {
        mCapture.reset();
        LogCapture::clear();
    }

private:
    std::optional<LogCapture> mCapture;
};

// What a ProbeTask's thread reports; outlives the task.
struct ProbeReport {
    std::mutex mutex;
    std::condition_variable changed;
    bool bodyEntered = false;        // guarded by mutex
    bool gateOpen = false;           // guarded by mutex
    bool destroyed = false;          // guarded by mutex
    std::vector<unsigned> stopReceivedResults;  // guarded by mutex
    unsigned long long args[4] = {};            // guarded by mutex
    unsigned short userId = 0;                  // guarded by mutex
    unsigned short groupId = 0;                 // guarded by mutex
    std::uint64_t threadId = 0;                 // guarded by mutex

    template <typename Pred>
    bool waitFor(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kDeadline, [&] { return pred(*this); });
    }
    template <typename Change>
    void update(Change change) {
        {
            std::scoped_lock guard(mutex);
            change(*this);
        }
        changed.notify_all();
    }
    void openGate() {
        update([](ProbeReport& r) { r.gateOpen = true; });
    }
    bool waitDestroyed() {
        return waitFor([](const ProbeReport& r) { return r.destroyed; });
    }
    bool isDestroyed() {
        std::scoped_lock guard(mutex);
        return destroyed;
    }
    std::vector<unsigned> stopResults() {
        std::scoped_lock guard(mutex);
        return stopReceivedResults;
    }
};

// A task whose body reports to the test. With `honourStop` the body waits on its stop event
// and answers through StopReceived until told to end; otherwise it returns once the gate opens.
// With `busyFirst` it waits for the gate before it looks at its stop event.
class ProbeTask : public VREX::CTaskContainer {
public:
    struct Options {
        bool honourStop = true;
        bool busyFirst = false;
        bool unloads = true;  // false keeps the container's Unload (unsupported)
    };

    ProbeTask(std::shared_ptr<ProbeReport> report, Options options) : mReport(std::move(report)), mOptions(options) {}
    ~ProbeTask() override {
        mReport->update([](ProbeReport& r) { r.destroyed = true; });
    }

    unsigned Unload() override { return mOptions.unloads ? 0 : VREX::CTaskContainer::Unload(); }

    unsigned taskbody(unsigned long long* args) override {
        mReport->update([&](ProbeReport& r) {
            r.bodyEntered = true;
            std::memcpy(r.args, args, sizeof r.args);
            r.userId = get_user_id();
            r.groupId = get_group_id();
            r.threadId = GetCurrentThreadId();
        });
        if (!mOptions.honourStop || mOptions.busyFirst)
            mReport->waitFor([](const ProbeReport& r) { return r.gateOpen; });
        if (!mOptions.honourStop)
            return 0;
        for (;;) {
            if (FWaitForSingleObject(GetStopEvent(), VREX::kInfiniteWait) != VREX::kWaitObject0)
                return 1;
            const unsigned result = StopReceived();
            mReport->update([&](ProbeReport& r) { r.stopReceivedResults.push_back(result); });
            if (result == kTaskMustEnd)
                return 0;
        }
    }

private:
    std::shared_ptr<ProbeReport> mReport;
    Options mOptions;
};

// Init with a name given as a C text.
inline unsigned initTask(VREX::CTaskContainer& task, const std::string& name, unsigned flags = 0) {
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    return task.Init(text.data(), 0, 0, flags);
}

}  // namespace supvtest
