#include "legacy/platform/CProtRsc.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/CSemaphore.h"
#include "legacy/platform/ErrList.h"
#include "tests/legacy/platform/SyncTestThread.h"
#include "tests/support/BlockedThread.h"

namespace {

using synctest::eventually;
using synctest::kDeadline;
using synctest::SyncTestThread;
using VREX::CProtRsc;
using VREX::CSemaphore;

bool isReady(const std::future<unsigned>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(CSemaphore, TakesUnitsAndTimesOut) {
    CSemaphore before;
    EXPECT_EQ(before.P(0), ERR_WRONG_STATE);
    EXPECT_EQ(before.V(), ERR_WRONG_STATE);

    CSemaphore sem;
    ASSERT_EQ(sem.Init(2, 0x7FFFFFFF), 0u);
    EXPECT_EQ(sem.Init(2, 0x7FFFFFFF), ERR_WRONG_STATE);
    EXPECT_EQ(sem.P(0), 0u);
    EXPECT_EQ(sem.P(0), 0u);
    EXPECT_NE(sem.P(0), 0u) << "empty: fails at once";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sem.P(60), ERR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));

    EXPECT_EQ(sem.V(), 0u);
    EXPECT_EQ(sem.P(0), 0u);
}

TEST(CSemaphore, InfiniteWaitEndsWithV) {
    CSemaphore sem;
    ASSERT_EQ(sem.Init(0, 1), 0u);
    SyncTestThread waiter;
    auto taken = waiter.post([&] { return sem.P(CSemaphore::kInfinite); });
    EXPECT_FALSE(isReady(taken));
    EXPECT_EQ(sem.V(), 0u);
    ASSERT_EQ(taken.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(taken.get(), 0u);
    EXPECT_NE(sem.P(0), 0u) << "the one unit was taken by the waiter";
}

TEST(CSemaphore, EveryUnitWakesExactlyOneWaiter) {
    CSemaphore sem;
    ASSERT_EQ(sem.Init(0, 0x7FFFFFFF), 0u);
    constexpr int kWaiters = 6;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            if (sem.P(CSemaphore::kInfinite) == 0)
                ++woken;
        });
    for (int i = 0; i < kWaiters; ++i)
        sem.V();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), kWaiters);
    EXPECT_NE(sem.P(0), 0u);
}

TEST(CProtRsc, RefusesAccessBeforeInit) {
    CProtRsc guard;
    void* got = &guard;
    EXPECT_EQ(guard.ReadAlloc(&got), ERR_WRONG_STATE);
    EXPECT_EQ(guard.UpdateAlloc(&got), ERR_WRONG_STATE);
    EXPECT_EQ(got, &guard) << "nothing handed out";
    EXPECT_EQ(guard.ReadDealloc(), ERR_WRONG_STATE);
    EXPECT_EQ(guard.UpdateDealloc(), ERR_WRONG_STATE);
    EXPECT_EQ(guard.GetNumReading(), 0);
}

class CProtRscTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(guard.Init(&resource), 0u); }

    unsigned readAlloc() {
        void* got = nullptr;
        const unsigned result = guard.ReadAlloc(&got);
        EXPECT_EQ(got, &resource);
        return result;
    }
    unsigned updateAlloc() {
        void* got = nullptr;
        const unsigned result = guard.UpdateAlloc(&got);
        EXPECT_EQ(got, &resource);
        return result;
    }

    int resource = 0;
    CProtRsc guard;
};

TEST_F(CProtRscTest, UpdaterNestsReadsAndUpdates) {
    SyncTestThread updater;
    EXPECT_EQ(updater.run([&] { return updateAlloc(); }), 0u);
    EXPECT_EQ(updater.run([&] { return readAlloc(); }), 0u);
    EXPECT_EQ(updater.run([&] { return updateAlloc(); }), 0u);
    EXPECT_EQ(guard.GetNumWriting(), 2);
    EXPECT_EQ(guard.GetNumReading(), 1);

    // Another thread, reader or updater, waits until every access is given back.
    SyncTestThread other;
    auto otherRead = other.post([&] { return readAlloc(); });
    ASSERT_TRUE(eventually([&] { return guard.GetNumReadWaiting() == 1; }));
    EXPECT_EQ(updater.run([&] { return guard.UpdateDealloc(); }), 0u);
    EXPECT_EQ(updater.run([&] { return guard.UpdateDealloc(); }), 0u);
    ASSERT_EQ(otherRead.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(guard.GetNumReading(), 2) << "readers share: the updater's nested read and the new one";
    EXPECT_EQ(updater.run([&] { return guard.ReadDealloc(); }), 0u);
    EXPECT_EQ(other.run([&] { return guard.ReadDealloc(); }), 0u);
    EXPECT_EQ(guard.GetNumReading(), 0);
    EXPECT_EQ(guard.GetNumWriting(), 0);
}

TEST_F(CProtRscTest, WaitingUpdaterGoesBeforeNewReadersButNotBeforeNestedOnes) {
    SyncTestThread reader, updater, newReader;
    ASSERT_EQ(reader.run([&] { return readAlloc(); }), 0u);

    auto update = updater.post([&] { return updateAlloc(); });
    ASSERT_TRUE(eventually([&] { return guard.GetNumWriteWaiting() == 1; }));
    auto lateRead = newReader.post([&] { return readAlloc(); });
    ASSERT_TRUE(eventually([&] { return guard.GetNumReadWaiting() == 1; }));

    // The thread already reading nests at once, despite the waiting updater.
    EXPECT_EQ(reader.run([&] { return readAlloc(); }), 0u);
    EXPECT_EQ(guard.GetNumReading(), 2);
    EXPECT_EQ(reader.run([&] { return guard.ReadDealloc(); }), 0u);
    EXPECT_FALSE(isReady(update));
    EXPECT_EQ(reader.run([&] { return guard.ReadDealloc(); }), 0u);

    // The updater comes first; the new reader waits until it has gone.
    ASSERT_EQ(update.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(guard.GetNumWriting(), 1);
    EXPECT_FALSE(isReady(lateRead));
    EXPECT_EQ(guard.GetNumReadWaiting(), 1);
    EXPECT_EQ(updater.run([&] { return guard.UpdateDealloc(); }), 0u);
    ASSERT_EQ(lateRead.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(guard.GetNumReading(), 1);
    EXPECT_EQ(newReader.run([&] { return guard.ReadDealloc(); }), 0u);
}

// An updater that has been signalled no longer counts as waiting: until it has tested again, a
// new read request is let in, and the updater then waits anew until that reader has gone.
TEST_F(CProtRscTest, ASignalledUpdaterLetsANewReaderInUntilItHasTestedAgain) {
    // One round: the holder gives back update access and asks for read access at once; true when
    // the read came before the signalled updater had its access. The updater is asleep in its
    // wait when it is signalled, but may still win the race for the guard (the holder being
    // descheduled between its two calls), hence a few rounds.
    const auto readComesFirst = [this] {
        SyncTestThread holder;
        std::atomic<bool> updated{false};
        EXPECT_EQ(holder.run([&] { return updateAlloc(); }), 0u);
        auto update = quarn::testing::lineUp([&] {
            const unsigned result = updateAlloc();
            updated = true;
            guard.UpdateDealloc();
            return result;
        });
        EXPECT_EQ(guard.GetNumWriteWaiting(), 1);
        const bool first = holder.run([&] {
            guard.UpdateDealloc();
            const bool readFirst = readAlloc() == 0u && !updated.load();
            guard.ReadDealloc();  // wakes the updater, which waits again behind the reader
            return readFirst;
        });
        EXPECT_EQ(update.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(guard.GetNumReading(), 0);
        EXPECT_EQ(guard.GetNumWriting(), 0);
        EXPECT_EQ(guard.GetNumWriteWaiting(), 0);
        return first;
    };
    bool cameFirst = false;
    for (int round = 0; round < 3 && !cameFirst && !HasFailure(); ++round)
        cameFirst = readComesFirst();
    EXPECT_TRUE(cameFirst) << "the read waited for the signalled updater";
}

TEST_F(CProtRscTest, ReadDeallocWithoutAccessLowersNothing) {
    EXPECT_EQ(guard.ReadDealloc(), 0u);
    EXPECT_EQ(guard.GetNumReading(), 0);
    // Had the count gone below zero, an updater would now be let in beside the reader.
    SyncTestThread reader, updater;
    ASSERT_EQ(reader.run([&] { return readAlloc(); }), 0u);
    auto update = updater.post([&] { return updateAlloc(); });
    ASSERT_TRUE(eventually([&] { return guard.GetNumWriteWaiting() == 1; }));
    EXPECT_FALSE(isReady(update));
    EXPECT_EQ(reader.run([&] { return guard.ReadDealloc(); }), 0u);
    ASSERT_EQ(update.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(updater.run([&] { return guard.UpdateDealloc(); }), 0u);
}

// Another thread gives back the reader's access first; the reader's own give-back then finds
// the count at zero and lowers nothing, and the guard stays usable.
TEST_F(CProtRscTest, AReadGivenBackByAnotherThreadIsNotGivenBackTwice) {
    SyncTestThread reader, other, updater;
    ASSERT_EQ(reader.run([&] { return readAlloc(); }), 0u);
    EXPECT_EQ(other.run([&] { return guard.ReadDealloc(); }), 0u);
    EXPECT_EQ(guard.GetNumReading(), 0);
    EXPECT_EQ(reader.run([&] { return guard.ReadDealloc(); }), 0u);
    ASSERT_EQ(guard.GetNumReading(), 0);

    auto read = other.post([&] { return readAlloc(); });
    ASSERT_EQ(read.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(other.run([&] { return guard.ReadDealloc(); }), 0u);
    auto update = updater.post([&] { return updateAlloc(); });
    ASSERT_EQ(update.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(updater.run([&] { return guard.UpdateDealloc(); }), 0u);
}

TEST_F(CProtRscTest, ReaderTableGrowsAndKeepsEarlierIds) {
    // Thread ids are taken as given; 0 and all bits set are the table's own marks.
    for (std::uint64_t id = 1; id <= 40; ++id)
        guard.AddReader(id * 1000);
    for (std::uint64_t id = 1; id <= 40; ++id)
        EXPECT_TRUE(guard.FindReader(id * 1000)) << id;
    EXPECT_FALSE(guard.FindReader(41000));
    guard.RemoveReader(16000);
    EXPECT_FALSE(guard.FindReader(16000));
    EXPECT_TRUE(guard.FindReader(17000));
    guard.AddReader(99);  // reuses the freed slot
    EXPECT_TRUE(guard.FindReader(99));
    guard.RemoveReader(12345);  // absent: nothing happens
    EXPECT_TRUE(guard.FindReader(1000));

    // Through the guard: 20 read accesses of one thread, given back one by one.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(readAlloc(), 0u);
    EXPECT_EQ(guard.GetNumReading(), 20);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(guard.ReadDealloc(), 0u);
    EXPECT_EQ(guard.GetNumReading(), 0);
}

TEST(CProtRscNesting, AThreadReadingManyGuardsNestsOnEachWhileAnUpdaterWaits) {
    // More guards than a thread keeps inline, some given back first so later ones move.
    constexpr int kGuards = 20;
    constexpr int kGivenBack = 5;
    std::vector<std::unique_ptr<CProtRsc>> guards;
    int resource = 0;
    for (int i = 0; i < kGuards; ++i) {
        guards.push_back(std::make_unique<CProtRsc>());
        ASSERT_EQ(guards.back()->Init(&resource), 0u);
    }
    SyncTestThread reader, updater;
    void* got = nullptr;
    for (auto& guard : guards)
        ASSERT_EQ(reader.run([&] { return guard->ReadAlloc(&got); }), 0u);
    for (int i = 0; i < kGivenBack; ++i)
        ASSERT_EQ(reader.run([&] { return guards[i]->ReadDealloc(); }), 0u);

    for (int i = kGivenBack; i < kGuards; ++i) {
        SCOPED_TRACE(i);
        CProtRsc& guard = *guards[i];
        auto update = updater.post([&] { return guard.UpdateAlloc(&got); });
        ASSERT_TRUE(eventually([&] { return guard.GetNumWriteWaiting() == 1; }));
        EXPECT_EQ(reader.run([&] { return guard.ReadAlloc(&got); }), 0u) << "nests despite the waiting updater";
        EXPECT_EQ(guard.GetNumReading(), 2);
        EXPECT_EQ(reader.run([&] { return guard.ReadDealloc(); }), 0u);
        EXPECT_FALSE(isReady(update));
        EXPECT_EQ(reader.run([&] { return guard.ReadDealloc(); }), 0u);
        ASSERT_EQ(update.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(updater.run([&] { return guard.UpdateDealloc(); }), 0u);
    }

    // A guard given back is no longer the reader's: behind an updater it waits.
    CProtRsc& released = *guards[0];
    ASSERT_EQ(updater.run([&] { return released.UpdateAlloc(&got); }), 0u);
    auto lateRead = reader.post([&] { return released.ReadAlloc(&got); });
    ASSERT_TRUE(eventually([&] { return released.GetNumReadWaiting() == 1; }));
    EXPECT_EQ(updater.run([&] { return released.UpdateDealloc(); }), 0u);
    ASSERT_EQ(lateRead.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(reader.run([&] { return released.ReadDealloc(); }), 0u);
    EXPECT_EQ(released.GetNumReading(), 0);
}

TEST_F(CProtRscTest, ReadersShareAndUpdatersExclude) {
    constexpr int kReaders = 4;
    constexpr int kUpdaters = 2;
    constexpr int kRounds = 300;
    std::atomic<int> readersInside{0};
    std::atomic<int> updatersInside{0};
    std::atomic<bool> violated{false};
    long a = 0, b = 0;  // an updater keeps them equal; guarded by the guard alone

    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                void* p = nullptr;
                guard.ReadAlloc(&p);
                ++readersInside;
                if (updatersInside.load() != 0 || a != b)
                    violated = true;
                if (i % 3 == 0) {  // nested read access
                    guard.ReadAlloc(&p);
                    guard.ReadDealloc();
                }
                --readersInside;
                guard.ReadDealloc();
            }
        });
    for (int u = 0; u < kUpdaters; ++u)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                void* p = nullptr;
                guard.UpdateAlloc(&p);
                if (++updatersInside != 1 || readersInside.load() != 0)
                    violated = true;
                ++a;
                ++b;
                --updatersInside;
                guard.UpdateDealloc();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(violated.load());
    EXPECT_EQ(a, static_cast<long>(kUpdaters) * kRounds);
    EXPECT_EQ(guard.GetNumReading(), 0);
    EXPECT_EQ(guard.GetNumWriting(), 0);
    EXPECT_EQ(guard.GetNumReadWaiting(), 0);
    EXPECT_EQ(guard.GetNumWriteWaiting(), 0);
}

}  // namespace
