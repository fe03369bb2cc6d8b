/*
 * Checks the emulated Windows-style events: automatic and manual reset, named events, time-outs,
 * failures with last error and log line, and waits for one or several events. Single-threaded
 * tests read the state with zero time-out waits. Threaded tests first make sure that a waiter
 * really sleeps and only then set the event, while the race tests leave the order open on purpose.
 * A zero result means success for a single wait or a wait for all; a wait for any returns the
 * index of the event it took.
 */
#include "legacy/platform/Events.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "tests/legacy/platform/SyncTestThread.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/SysLogCapture.h"

namespace {

using synctest::eventually;
using synctest::kDeadline;
using synctest::SyncTestThread;
using VREX::kWaitFailed;
using VREX::kWaitTimeout;

constexpr DWORD kInfinite = VREX::kInfiniteWait;
// A bounded time-out for waits that must succeed: generous, so that a hang fails the test.
constexpr DWORD kEventsLongMs = 30000;

// Closes an event handle at the end of a test.
struct Event {
    HANDLE handle;
    explicit Event(bool manualReset, bool initialState = false, const wchar_t* name = nullptr)
        : handle(FCreateEvent(nullptr, manualReset, initialState, name)) {}
    ~Event() { FCloseEvent(handle); }
    // A copy would close the same handle a second time in its destructor.
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    operator HANDLE() const { return handle; }
};

// The poll is a real wait and takes the event, so a second call right after a true result returns
// false.
bool isSet(HANDLE h) {  // takes an auto-reset event
    return FWaitForSingleObject(h, 0) == 0;
}

// Runs `wait` on a test thread and returns once the thread sleeps inside it. An idle test
// thread also sleeps in a futex (waiting for its next job), so the job first says it began;
// only a sleep after that is the wait's own.
template <typename Wait>
std::future<DWORD> startWait(SyncTestThread& thread, pid_t tid, Wait wait) {
    // The flag is shared because the job may still run after this function has returned, which
    // happens when the expectation below fails. The wait is copied too, but what it captured by
    // reference must outlive the returned future.
    auto began = std::make_shared<std::atomic<bool>>(false);
    auto result = thread.post([began, wait] {
        began->store(true);
        return wait();
    });
    EXPECT_TRUE(eventually([&] { return began->load() && quarn::testing::isBlockedIn(tid, {SYS_futex}); })) << "thread never started waiting";
    return result;
}

bool isEventReady(const std::future<DWORD>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(Events, AutoResetIsTakenOnceManualResetStaysSet) {
    Event autoEvent(false, true);
    EXPECT_EQ(FWaitForSingleObject(autoEvent, 0), 0u);
    EXPECT_EQ(FWaitForSingleObject(autoEvent, 0), kWaitTimeout);

    Event manual(true, true);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FWaitForSingleObject(manual, 0), 0u);
    // The result 1 means success, the opposite of the waits, where success is 0.
    EXPECT_EQ(FResetEvent(manual), 1);
    EXPECT_EQ(FWaitForSingleObject(manual, 0), kWaitTimeout);
    EXPECT_EQ(FSetEvent(manual), 1);
    EXPECT_EQ(FWaitForSingleObject(manual, 10), 0u);
    EXPECT_EQ(FWaitForSingleObject(manual, kInfinite), 0u);
}

// A poll with a time-out of 0 reads the event's state even while another thread holds the
// event's lock for a moment: a set event never reads as a time-out.
TEST(Events, PollOfASetEventIsNeverATimeOutWhileOthersUseIt) {
    Event manual(true, true);
    std::atomic<bool> done{false};
    std::atomic<long> sets{0};
    std::thread setter([&] {
        while (!done.load()) {
            FSetEvent(manual);
            sets.fetch_add(1);
        }
    });
    // The event stays set for the whole test, since nobody resets it, so each time-out counted is
    // wrong. The loop ends only when polls and sets have both reached 20000.
    long timeOuts = 0;
    // Polls until the setter has taken the lock many times over, so that polls meet it there.
    for (long polls = 0; polls < 20000 || sets.load() < 20000; ++polls) {
        if (FWaitForSingleObject(manual, 0) != 0u) {
            ++timeOuts;
        }
    }
    // The setter runs until it sees this flag, so the join would hang without it.
    done.store(true);
    setter.join();
    EXPECT_EQ(timeOuts, 0);
}

TEST(Events, TimedWaitEndsAtItsDeadline) {
    Event event(false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FWaitForSingleObject(event, 200), kWaitTimeout);
    HANDLE handles[] = {event};
    EXPECT_EQ(FWaitForMultipleObjects(1, handles, 0, 100), kWaitTimeout);
    // The two waits add up to at least 200 + 100 = 300 ms. The upper bound is wide because a busy
    // machine may wake the thread late.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST(Events, NamedEventGoesWithItsLastOpener) {
    const wchar_t* name = L"EventsTest.named";
    // The first opener asks for manual reset and not set, the second for the opposite. The
    // time-out of the poll below shows that the event kept the first state. Both openers hold the
    // same handle, and each has to close it once.
    const HANDLE first = FCreateEvent(nullptr, 1, 0, name);
    EXPECT_EQ(GetLastError(), 0u);
    const HANDLE second = FCreateEvent(nullptr, 0, 1, name);  // flags of an existing event are ignored
    EXPECT_EQ(GetLastError(), VREX::kErrorAlreadyExists);
    ASSERT_EQ(first, second);
    EXPECT_EQ(FWaitForSingleObject(first, 0), kWaitTimeout);

    EXPECT_EQ(FCloseEvent(first), 1);
    EXPECT_EQ(FSetEvent(second), 1) << "still open by the second opener";
    EXPECT_EQ(FCloseEvent(second), 1);
    EXPECT_EQ(FSetEvent(second), 0);
    EXPECT_EQ(GetLastError(), VREX::kErrorInvalidHandle);

    const HANDLE fresh = FCreateEvent(nullptr, 1, 0, name);
    EXPECT_EQ(GetLastError(), 0u) << "the name makes a new event";
    EXPECT_EQ(FWaitForSingleObject(fresh, 0), kWaitTimeout);
    FCloseEvent(fresh);

    // Names compare exactly.
    Event lower(true, false, L"eventstest.named");
    Event upper(true, false, L"EVENTSTEST.NAMED");
    EXPECT_NE(lower.handle, upper.handle);
}

TEST(Events, HandlesInUseAreNeverIssuedAgain) {
    Event first(true);
    Event second(true);
    // With the counter back at its start, the next numbers would be those of first and second,
    // which are still open, so creation has to pass over them.
    FInitEventEmulation();  // the handle counter starts again from its beginning
    Event third(true);
    EXPECT_NE(third.handle, 0u);
    EXPECT_NE(third.handle, first.handle);
    EXPECT_NE(third.handle, second.handle);
    EXPECT_EQ(FSetEvent(third), 1);
    EXPECT_EQ(FWaitForSingleObject(first, 0), kWaitTimeout) << "the new handle reaches only its own event";
    EXPECT_EQ(FWaitForSingleObject(second, 0), kWaitTimeout);
    EXPECT_EQ(FSetEvent(0), 0) << "handle 0 is never issued";
    EXPECT_EQ(GetLastError(), VREX::kErrorInvalidHandle);
}

TEST(Events, InvalidHandlesFailWithLastErrorSix) {
    const HANDLE gone = FCreateEvent(nullptr, 0, 0, nullptr);
    FCloseEvent(gone);
    const HANDLE never = 0xFFFFFFFFFFull;
    quarn::testing::SysLogCapture log;
    struct Case {
        const char* call;
        std::function<DWORD()> run;
        DWORD failure;
        std::string line;
    };
    Event good(true);
    // The good event stands first, so the wait has already taken hold of it when it meets the
    // closed handle. The log line names the closed one.
    HANDLE mixed[] = {good.handle, gone};
    const std::string g = std::to_string(gone);
    const Case cases[] = {
        {"set", [&] { return DWORD(FSetEvent(gone)); }, 0, "2:int FSetEvent(HANDLE)() ERROR_INVALID_HANDLE " + g},
        {"reset", [&] { return DWORD(FResetEvent(gone)); }, 0, "2:int FResetEvent(HANDLE)() ERROR_INVALID_HANDLE"},
        {"close", [&] { return DWORD(FCloseEvent(never)); }, 0,
         "2:BOOL FCloseEvent(HANDLE)() ERROR_INVALID_HANDLE (" + std::to_string(never) + ")"},
        {"single", [&] { return FWaitForSingleObject(gone, 0); }, kWaitFailed,
         "2:DWORD FWaitForSingleObject(HANDLE, DWORD)() ERROR_INVALID_HANDLE (" + g + ")"},
        {"multiple", [&] { return FWaitForMultipleObjects(2, mixed, 1, 0); }, kWaitFailed,
         "2:DWORD FWaitForMultipleObjects(DWORD, HANDLE *, BOOL, DWORD)() ERROR_INVALID_HANDLE (" + g + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Clearing the error first keeps the code left by the previous row from passing for this
        // one.
        SetLastError(0);
        EXPECT_EQ(c.run(), c.failure);
        EXPECT_EQ(GetLastError(), VREX::kErrorInvalidHandle);
        const std::vector<std::string> lines = log.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
    }
    // The failed multiple wait gave back the reference it had taken on the good event.
    EXPECT_EQ(FSetEvent(good), 1);

    // The same handle twice is refused as a wrong parameter, not as an invalid handle, and a count
    // of 0 fails as well.
    HANDLE twice[] = {good.handle, good.handle};
    EXPECT_EQ(FWaitForMultipleObjects(2, twice, 0, 0), kWaitFailed);
    EXPECT_EQ(GetLastError(), VREX::kErrorInvalidParameter);
    EXPECT_EQ(FWaitForMultipleObjects(0, twice, 0, 0), kWaitFailed);
}

TEST(Events, WaitForAnyTakesTheFirstSetEventOnly) {
    Event e0(false), e1(false, true), e2(false, true);
    HANDLE handles[] = {e0, e1, e2};
    EXPECT_EQ(FWaitForMultipleObjects(3, handles, 0, 0), 1u);
    EXPECT_FALSE(isSet(e1));
    EXPECT_TRUE(isSet(e2)) << "a later event is left as it was";

    // Nothing set: time-out; the stale registration does not swallow a later set.
    EXPECT_EQ(FWaitForMultipleObjects(3, handles, 0, 0), kWaitTimeout);
    // This wait registers with the events and then gives up. If its registration stayed behind,
    // the set below would go to a waiter that has left, and the poll would find nothing.
    EXPECT_EQ(FWaitForMultipleObjects(3, handles, 0, 20), kWaitTimeout);
    EXPECT_EQ(FSetEvent(e0), 1);
    EXPECT_TRUE(isSet(e0));
}

TEST(Events, WaitForAllOfSetEventsReturnsAtOnce) {
    Event a(false, true), b(true, true), c(false, true);
    HANDLE handles[] = {a, b, c};
    EXPECT_EQ(FWaitForMultipleObjects(3, handles, 1, 0), 0u);
    EXPECT_FALSE(isSet(a));
    EXPECT_FALSE(isSet(c));
    EXPECT_TRUE(isSet(b)) << "manual reset stays set";
}

TEST(Events, RegisteredWaitGoesBeforeSingleWaiterAndEachSetWakesOne) {
    Event event(false);
    SyncTestThread multi, single;
    const pid_t multiTid = multi.run(quarn::testing::currentThreadId);
    const pid_t singleTid = single.run(quarn::testing::currentThreadId);
    HANDLE handles[] = {event};
    auto anyDone = startWait(multi, multiTid, [&] { return FWaitForMultipleObjects(1, handles, 0, kEventsLongMs); });
    auto singleDone = startWait(single, singleTid, [&] { return FWaitForSingleObject(event, kEventsLongMs); });

    EXPECT_EQ(FSetEvent(event), 1);
    // Waiting with a deadline before get makes a lost wake-up fail the test instead of blocking
    // it.
    ASSERT_EQ(anyDone.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(anyDone.get(), 0u);
    EXPECT_FALSE(isEventReady(singleDone)) << "the single waiter keeps waiting";
    EXPECT_EQ(FSetEvent(event), 1);
    ASSERT_EQ(singleDone.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(singleDone.get(), 0u);
    EXPECT_FALSE(isSet(event));
}

TEST(Events, AutoResetSetWakesExactlyOneOfManyWaiters) {
    constexpr int kWaiters = 4;
    Event event(false);
    std::vector<std::unique_ptr<SyncTestThread>> threads;
    std::vector<std::future<DWORD>> results;
    HANDLE handles[] = {event};
    for (int i = 0; i < kWaiters; ++i) {
        threads.push_back(std::make_unique<SyncTestThread>());
        const pid_t tid = threads.back()->run(quarn::testing::currentThreadId);
        // Single and multiple waits alternate on the same event, so one set must not wake one of
        // each kind.
        if (i % 2 == 0)
            results.push_back(startWait(*threads.back(), tid, [&] { return FWaitForSingleObject(event, kEventsLongMs); }));
        else
            results.push_back(
                startWait(*threads.back(), tid, [&] { return FWaitForMultipleObjects(1, handles, 0, kEventsLongMs); }));
    }
    for (int round = 1; round <= kWaiters; ++round) {
        EXPECT_EQ(FSetEvent(event), 1);
        int ready = 0;
        ASSERT_TRUE(eventually([&] {
            ready = 0;
            for (auto& r : results)
                ready += isEventReady(r);
            // Accepting more than the round number ends the polling when too many threads woke,
            // and the exact comparison below then reports it. Waiting for equality could miss that
            // moment and run into the deadline.
            return ready >= round;
        }));
        EXPECT_EQ(ready, round) << "one set, one waiter";
    }
    for (auto& r : results)
        EXPECT_EQ(r.get(), 0u);
}

TEST(Events, WaitForAllCollectsSetsFromSeveralThreads) {
    constexpr int kEvents = 4;
    std::vector<std::unique_ptr<Event>> events;
    std::vector<HANDLE> handles;
    for (int i = 0; i < kEvents; ++i) {
        events.push_back(std::make_unique<Event>(i % 2 == 0));
        handles.push_back(*events.back());
    }
    for (int round = 0; round < 50; ++round) {
        std::vector<std::thread> setters;
        for (int i = 0; i < kEvents; ++i)
            setters.emplace_back([h = handles[i]] { FSetEvent(h); });
        EXPECT_EQ(FWaitForMultipleObjects(kEvents, handles.data(), 1, kEventsLongMs), 0u);
        for (auto& t : setters)
            t.join();
        // Events 0 and 2 are manual reset and would still be set in the next round, which would
        // then wait for only two of the four.
        for (int i = 0; i < kEvents; ++i)
            FResetEvent(handles[i]);
    }
}

// There is no check here that the waiter sleeps: over 300 rounds the set may fall before, during
// or after the start of the wait, and it must count each time.
TEST(Events, NoWakeUpIsLostWhenSetRacesWithWait) {
    Event single(false), a(false), b(false);
    HANDLE pair[] = {a, b};
    for (int round = 0; round < 300; ++round) {
        std::thread setter([&] {
            FSetEvent(single);
            FSetEvent(round % 2 ? a.handle : b.handle);
        });
        EXPECT_EQ(FWaitForSingleObject(single, kEventsLongMs), 0u);
        EXPECT_EQ(FWaitForMultipleObjects(2, pair, 0, kEventsLongMs), round % 2 ? 0u : 1u);
        // The setter reads round by reference, so it has to finish before the loop changes it.
        // Both events taken in a round are auto-reset, so the next one starts with nothing set.
        setter.join();
    }
}

TEST(Events, ClosedEventStaysUsableForItsWaiter) {
    SyncTestThread waiter;
    const pid_t tid = waiter.run(quarn::testing::currentThreadId);
    // Without a name, the event ends when its waiter has gone. With a name, it outlives the waiter
    // even though its only opener has closed it, and it ends with the next open and close. Either
    // way the last FSetEvent must fail.
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"EventsTest.closedWhileWaiting"}) {
        const HANDLE h = FCreateEvent(nullptr, 0, 0, name);
        auto done = startWait(waiter, tid, [h] { return FWaitForSingleObject(h, kEventsLongMs); });
        // The thread already sleeps in its wait at this point, so the handle is closed under a
        // waiter and not before it arrives.
        EXPECT_EQ(FCloseEvent(h), 1);
        EXPECT_EQ(FSetEvent(h), 1) << "the waiter's reference keeps the handle valid";
        ASSERT_EQ(done.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(done.get(), 0u);
        if (name) {
            // The name kept it alive; its next opener gets it back and closes it for good.
            EXPECT_EQ(FCreateEvent(nullptr, 0, 0, name), h);
            EXPECT_EQ(GetLastError(), VREX::kErrorAlreadyExists);
            EXPECT_EQ(FCloseEvent(h), 1);
        }
        EXPECT_EQ(FSetEvent(h), 0);
    }
}

}  // namespace
