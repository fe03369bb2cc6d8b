#include "legacy/platform/CMutex.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "tests/legacy/platform/SyncTestThread.h"
#include "tests/support/SysLogCapture.h"

namespace {

using VREX::CMutex;

TEST(CMutex, LockWithoutInitWarnsOnceAndActsNameless) {
    quarn::testing::SysLogCapture log;
    CMutex mutex;
    EXPECT_EQ(mutex.Lock(), 0u);
    EXPECT_EQ(mutex.Lock(), 0u);  // recursive
    EXPECT_EQ(mutex.GetLockCount(), 2);
    // The default mutex is kept: a new one would be made while this thread holds the old one.
    EXPECT_EQ(mutex.Init(L"CMutexTest.afterLock"), ERR_WRONG_STATE);
    EXPECT_EQ(mutex.GetLockCount(), 2);
    EXPECT_EQ(mutex.Unlock(), 0u);
    EXPECT_EQ(mutex.Unlock(), 0u);
    EXPECT_EQ(log.take(),
              std::vector<std::string>{"3:Using uninitialized mutex! Using default initiation. Please fix!"});
}

TEST(CMutex, OperationsOutsideTheirStateAreRefused) {
    CMutex uninitialised;
    EXPECT_EQ(uninitialised.Lock(0), ERR_WRONG_STATE);
    EXPECT_EQ(uninitialised.Unlock(), ERR_WRONG_STATE);
    EXPECT_EQ(uninitialised.GetLockCount(), 0);

    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"CMutexTest.state"}) {
        CMutex mutex;
        ASSERT_EQ(mutex.Init(name), 0u);
        EXPECT_EQ(mutex.Init(name), ERR_WRONG_STATE);
        EXPECT_EQ(mutex.Unlock(), VREX::kMutexNotLocked) << "nothing to unlock";
        EXPECT_EQ(mutex.Lock(500), ERR_UNSUPPORTED);
        EXPECT_EQ(mutex.GetLockCount(), 0);
    }

    // Delegates without a platform mutex refuse to lock or unlock.
    VREX::CMutexLocalNamed freshNamed;
    VREX::CMutexNameless freshNameless;
    for (VREX::CMutexDelegate* fresh : {static_cast<VREX::CMutexDelegate*>(&freshNamed),
                                        static_cast<VREX::CMutexDelegate*>(&freshNameless)}) {
        EXPECT_EQ(fresh->Lock(), ERR_WRONG_STATE);
        EXPECT_EQ(fresh->Lock(0), ERR_WRONG_STATE);
        EXPECT_EQ(fresh->Unlock(), ERR_WRONG_STATE);
        EXPECT_EQ(fresh->GetLockCount(), 0);
    }

    VREX::CMutexLocalNamed named;
    EXPECT_EQ(named.Init(nullptr), ERR_BAD_PARAMETER);
    EXPECT_EQ(named.Init(L"CMutexTest.delegate"), 0u);
    EXPECT_EQ(named.Init(L"CMutexTest.delegate"), ERR_WRONG_STATE);
    VREX::CMutexNameless nameless;
    EXPECT_EQ(nameless.Init(nullptr), 0u);
    EXPECT_EQ(nameless.Init(nullptr), ERR_WRONG_STATE);
}

// Runs the same checks on a nameless mutex and on two objects sharing one name.
class CMutexKinds : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(CMutexKinds, RecursiveOwnerExcludesOtherThreads) {
    CMutex first;
    CMutex second;
    ASSERT_EQ(first.Init(GetParam()), 0u);
    CMutex& other = GetParam() ? second : first;  // the same name: a second object
    if (GetParam()) {
        ASSERT_EQ(second.Init(GetParam()), 0u);
    }

    ASSERT_EQ(first.Lock(), 0u);
    ASSERT_EQ(other.Lock(0), 0u);  // the owner may lock again, also through the other object
    EXPECT_EQ(first.GetLockCount(), 2);
    EXPECT_EQ(other.GetLockCount(), 2);

    synctest::SyncTestThread thread;
    EXPECT_EQ(thread.run([&] { return other.Lock(0); }), static_cast<unsigned>(EBUSY));
    EXPECT_EQ(thread.run([&] { return other.Lock(500); }), ERR_UNSUPPORTED);
    // Another thread cannot give back the owner's lock; the count stays.
    std::vector<std::string> lines;
    {
        quarn::testing::SysLogCapture log;
        EXPECT_EQ(thread.run([&] { return other.Unlock(); }), static_cast<unsigned>(EPERM));
        lines = log.take();
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("1:Unlock failed. ret = " + std::to_string(EPERM) + ", err = ", 0), 0u) << lines[0];
    EXPECT_EQ(other.GetLockCount(), 2);

    // A blocking Lock() on the other thread waits until the owner has unlocked as often as it locked.
    auto blocked = thread.post([&] { return other.Lock(); });
    EXPECT_EQ(first.Unlock(), 0u);
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(other.Unlock(), 0u);
    ASSERT_EQ(blocked.wait_for(synctest::kDeadline), std::future_status::ready);
    EXPECT_EQ(blocked.get(), 0u);
    EXPECT_EQ(first.GetLockCount(), 1);
    EXPECT_EQ(first.Lock(0), static_cast<unsigned>(EBUSY));
    EXPECT_EQ(thread.run([&] { return other.Unlock(); }), 0u);
    EXPECT_EQ(first.Lock(0), 0u);
    EXPECT_EQ(first.Unlock(), 0u);
}

// A refused unlock from another thread must not touch the owner's lock count even for a
// moment: the owner's own unlock at that moment would find no lock and be lost.
TEST_P(CMutexKinds, RefusedUnlocksOfAnotherThreadNeverCostTheOwnerItsUnlock) {
    CMutex owner;
    CMutex other;
    ASSERT_EQ(owner.Init(GetParam()), 0u);
    CMutex& intruder = GetParam() ? other : owner;
    if (GetParam()) {
        ASSERT_EQ(other.Init(GetParam()), 0u);
    }
    quarn::testing::SysLogCapture log;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::thread hammer([&] {
        started = true;
        for (int i = 0; !done.load(); ++i) {
            const unsigned result = intruder.Unlock();
            EXPECT_TRUE(result == static_cast<unsigned>(EPERM) || result == VREX::kMutexNotLocked) << result;
            if (i % 1024 == 0)
                log.clear();
        }
    });
    ASSERT_TRUE(synctest::eventually([&] { return started.load(); }));
    int lostUnlocks = 0;
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(owner.Lock(), 0u);
        if (owner.Unlock() != 0u) {
            ++lostUnlocks;
            break;  // the mutex stays locked now; Unlock again to leave it usable
        }
    }
    done = true;
    hammer.join();
    EXPECT_EQ(lostUnlocks, 0);
    EXPECT_EQ(owner.GetLockCount(), 0);
}

std::string kindName(const ::testing::TestParamInfo<const wchar_t*>& param) {
    return param.param ? "Named" : "Nameless";
}

INSTANTIATE_TEST_SUITE_P(NamelessAndNamed, CMutexKinds,
                         ::testing::Values(static_cast<const wchar_t*>(nullptr), L"CMutexTest.shared"), kindName);

TEST(CMutexNamed, NameEntryGoesWithTheLastObject) {
    {
        CMutex a;
        CMutex b;
        ASSERT_EQ(a.Init(L"CMutexTest.registry"), 0u);
        ASSERT_EQ(b.Init(L"CMutexTest.registry"), 0u);
        ASSERT_EQ(a.Lock(), 0u);
        {
            CMutex c;  // joins and leaves while the others stay
            ASSERT_EQ(c.Init(L"CMutexTest.registry"), 0u);
            EXPECT_EQ(c.GetLockCount(), 1);
        }
        EXPECT_EQ(b.GetLockCount(), 1);
        EXPECT_EQ(a.Unlock(), 0u);
        // Names compare exactly: another case is another mutex.
        CMutex upper;
        ASSERT_EQ(upper.Init(L"CMUTEXTEST.registry"), 0u);
        ASSERT_EQ(a.Lock(), 0u);
        EXPECT_EQ(upper.GetLockCount(), 0);
        synctest::SyncTestThread thread;
        EXPECT_EQ(thread.run([&] { return upper.Lock(0) == 0 && upper.Unlock() == 0; }), true);
        EXPECT_EQ(a.Unlock(), 0u);
    }
    CMutex fresh;
    ASSERT_EQ(fresh.Init(L"CMutexTest.registry"), 0u);
    EXPECT_EQ(fresh.GetLockCount(), 0);
    EXPECT_EQ(fresh.Lock(0), 0u);
    EXPECT_EQ(fresh.Unlock(), 0u);
}

TEST(CMutexNamed, ObjectsMadeOnManyThreadsShareOneMutex) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    long counter = 0;  // guarded by the named mutex alone
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&counter] {
            CMutex mutex;  // each thread its own object, made at the same time as the others
            ASSERT_EQ(mutex.Init(L"CMutexTest.many"), 0u);
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(mutex.Lock(), 0u);
                ++counter;
                ASSERT_EQ(mutex.Unlock(), 0u);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

}  // namespace
