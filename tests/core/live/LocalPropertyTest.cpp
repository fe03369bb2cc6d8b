/*
 * Exercises LocalProperty, which keeps a value in the process, and NullProperty, which refuses all
 * use. A read of a property without a value is queued and answered by the first set, or by the
 * destructor with timed_out if no set comes. The tests fix the order success callback, queued
 * reads, subscriber, and show what remains of it when a callback throws. One test runs readers on
 * several threads against the first set, to show that no read stays in the queue once a value is
 * there.
 */
#include "core/live/remote/LocalProperty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/live/Errors.h"
#include "tests/core/import/support/CapturedLog.h"

namespace quarn::live::remote {
namespace {

// Records the order in which a property's callbacks ran.
struct CallJournal {
    // The journal is shared by the callbacks made below, which point back to it; it is declared
    // ahead of the property in these tests because a destructor may still call them.
    std::vector<std::string> calls;

    // The name marks the caller, so "get1 5" and "subscriber 5" stay distinguishable in one list.
    std::function<void(int)> value(std::string name) {
        return [this, name](int v) { calls.push_back(name + " " + std::to_string(v)); };
    }
    std::function<void()> done(std::string name) {
        return [this, name] { calls.push_back(name); };
    }
    std::function<void(std::error_code)> error(std::string name) {
        return [this, name](std::error_code ec) {
            calls.push_back(name + " " + ec.category().name() + ":" + std::to_string(ec.value()));
        };
    }
};

using Journal = std::vector<std::string>;

// Tells when a get has been handed to the property (and so queued, when it has no value).
class GetSignallingProperty : public LocalProperty<int> {
public:
    // Mutable because get is const. A promise can be fulfilled once, so one object of this class
    // supports a single get through the override.
    mutable std::promise<void> queued;

    using LocalProperty<int>::get;
    // The signal comes after the base call has returned, when the read is already in the queue;
    // sent earlier, it would let the test destroy the property too soon. The using declaration
    // above keeps the other get overloads visible, which this override would otherwise hide.
    void get(std::function<void(int)> const& onSuccess,
             std::function<void(std::error_code)> const& onError) const override {
        LocalProperty<int>::get(onSuccess, onError);
        queued.set_value();
    }
};

TEST(LocalProperty, FirstSetAnswersQueuedGetsInOrderThenNotifies) {
    CallJournal journal;
    LocalProperty<int> property;
    // Neither read can be answered yet, and the empty journal below shows that nothing is called
    // early, not even an error.
    property.get(journal.value("get1"), journal.error("err1"));
    property.get(journal.value("get2"), journal.error("err2"));
    EXPECT_FALSE(property.subscribe(journal.value("subscriber")));
    EXPECT_TRUE(journal.calls.empty());

    property.set(5, journal.done("success"), journal.error("set error"));
    property.get(journal.value("get3"), journal.error("err3"));
    // The writer hears first, then the waiting reads in their order of arrival, then the
    // subscriber. get3 came after the value and is answered on the spot.
    EXPECT_EQ(journal.calls, (Journal{"success", "get1 5", "get2 5", "subscriber 5", "get3 5"}));

    LocalProperty<int> initialised(9);
    EXPECT_TRUE(initialised.isAvailable());
    EXPECT_EQ(initialised.getSync().value(), 9);
    EXPECT_EQ(initialised.setSync(4), std::error_code());
    EXPECT_EQ(initialised.getSync().value(), 4);
}

TEST(LocalProperty, EventModesDecideWhenTheSubscriberHears) {
    // Each row needs a different property type, so the type is hidden inside a function that runs
    // the whole sequence.
    struct Case {
        char const* name;
        std::function<Journal()> run;
        Journal expected;
    };
    // Sets 1, 1, 2, 1 in turn. With onEverySet that gives four notifications. With onChange the
    // repeated 1 is left out; the very first 1 counts as a change if the property had no value,
    // but not if it was built with 1. Success is reported for all four sets in either mode.
    auto const sequence = [](auto& property, CallJournal& journal) {
        property.subscribe(journal.value("sub"));
        for (int v : {1, 1, 2, 1}) property.set(v, journal.done("ok"), journal.error("err"));
        return journal.calls;
    };
    Case const cases[] = {
        {"every set",
         [&] {
             CallJournal journal;
             LocalProperty<int, LocalEventMode::onEverySet> property;
             return sequence(property, journal);
         },
         {"ok", "sub 1", "ok", "sub 1", "ok", "sub 2", "ok", "sub 1"}},
        {"on change, built without a value",
         [&] {
             CallJournal journal;
             LocalProperty<int, LocalEventMode::onChange> property;
             return sequence(property, journal);
         },
         {"ok", "sub 1", "ok", "ok", "sub 2", "ok", "sub 1"}},
        {"on change, built with the same value",
         [&] {
             CallJournal journal;
             LocalProperty<int, LocalEventMode::onChange> property(1);
             return sequence(property, journal);
         },
         {"ok", "ok", "ok", "sub 2", "ok", "sub 1"}},
    };
    for (auto const& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

TEST(LocalProperty, SubscriptionsAndAccessFlags) {
    CallJournal journal;
    LocalProperty<int> property(0);
    EXPECT_FALSE(property.subscribe(journal.value("first")));
    EXPECT_FALSE(property.subscribe(journal.value("second")));  // the last subscriber wins
    // There is one subscriber slot: "second" replaced "first", so the set of 1 reaches "second"
    // alone. After unsubscribe, which may be repeated, the set of 2 notifies nobody.
    property.set(1, journal.done("ok"), journal.error("err"));
    property.unsubscribe();
    property.unsubscribe();
    property.set(2, journal.done("ok"), journal.error("err"));
    EXPECT_FALSE(property.subscribe(journal.value("third")));
    EXPECT_FALSE(property.subscribe(nullptr));  // an empty subscriber empties the slot
    property.set(3, journal.done("ok"), journal.error("err"));
    EXPECT_EQ(journal.calls, (Journal{"ok", "second 1", "ok", "ok"}));

    CallJournal unsubscribable;
    // Refusing subscriptions does not affect reading or writing: the read queued here is still
    // answered by the set of 4.
    LocalProperty<int, LocalEventMode::onEverySet, Subscriptions::notSubscribable> closed;
    EXPECT_EQ(closed.subscribe(unsubscribable.value("sub")), make_error_code(errc::propertyNotSubscribable));
    closed.unsubscribe();
    closed.get(unsubscribable.value("get"), unsubscribable.error("err"));
    closed.set(4, unsubscribable.done("ok"), unsubscribable.error("err"));
    EXPECT_EQ(unsubscribable.calls, (Journal{"ok", "get 4"}));

    CallJournal readOnly;
    {
        // Without an initial value and without write access this property never gets a value. The
        // refused set must not answer the waiting read, so that read ends with timed_out when the
        // inner block destroys the property. That is why the journal lives outside the block.
        LocalProperty<int, LocalEventMode::onEverySet, Subscriptions::subscribable, Access::readOnly> fixed;
        fixed.subscribe(readOnly.value("sub"));
        fixed.get(readOnly.value("get"), readOnly.error("get error"));
        fixed.set(4, readOnly.done("ok"), readOnly.error("set error"));
        EXPECT_EQ(fixed.setSync(4), make_error_code(errc::propertyReadOnly));
        EXPECT_EQ(fixed.setSync(4).message(), "Specified Property is read-only");
    }
    EXPECT_EQ(readOnly.calls, (Journal{"set error remote:2", "get error generic:" +
                                                                 std::to_string(int(std::errc::timed_out))}));
}

TEST(LocalProperty, DestructionAnswersQueuedGetsWithTimedOut) {
    std::string const timedOut = "generic:" + std::to_string(int(std::errc::timed_out));
    CallJournal journal;
    quarn::import::testing::CapturedLog log;
    {
        LocalProperty<int> property;
        property.get(journal.value("get1"), journal.error("err1"));
        // Throws during destruction. The exception must stay inside the destructor, where it would
        // otherwise end the program, and get3 and get4 must still be answered; the one log line
        // expected below belongs to it.
        property.get(journal.value("get2"), [](std::error_code) { throw std::runtime_error("error callback"); });
        property.get(journal.value("get3"), journal.error("err3"));
        property.get(journal.value("get4"), journal.error("err4"));
    }
    EXPECT_EQ(journal.calls, (Journal{"err1 " + timedOut, "err3 " + timedOut, "err4 " + timedOut}));
    EXPECT_EQ(log.lines().size(), 1u);

    { LocalProperty<int> unused; }  // an empty queue calls nothing

    // Covers the blocking form, where another thread sits in getSync while the property goes away.
    auto property = std::make_unique<GetSignallingProperty>();
    auto queued = property->queued.get_future();
    // The lambda takes a raw pointer, so the unique_ptr remains the sole owner and reset() really
    // destroys the property.
    auto blocked = std::async(std::launch::async, [raw = property.get()] { return raw->getSync(); });
    // Without this wait reset() could run before the other thread has called getSync, and there
    // would be no queued read to release.
    queued.wait();
    property.reset();
    EXPECT_EQ(blocked.get().error(), std::errc::timed_out);
}

TEST(LocalProperty, ThrowingCallbacksLeaveNoQueuedGetUnansweredOrAnsweredTwice) {
    CallJournal journal;
    LocalProperty<int> property;
    property.get(journal.value("get1"), journal.error("err1"));
    property.get([](int) { throw std::runtime_error("queued get"); }, journal.error("err2"));
    property.get(journal.value("get3"), journal.error("err3"));
    property.subscribe(journal.value("sub"));
    // The exception of the second read leaves set, but not before the third read has been served.
    // The failed read does not get its error callback as well, since it was already answered with
    // the value.
    EXPECT_THROW(property.set(1, journal.done("ok"), journal.error("err")), std::runtime_error);
    EXPECT_EQ(journal.calls, (Journal{"ok", "get1 1", "get3 1"}));  // the subscriber is not called

    journal.calls.clear();
    // The queue was emptied by the first set, so this one reports to the writer and the subscriber
    // and repeats no read.
    property.set(2, journal.done("ok"), journal.error("err"));
    EXPECT_EQ(journal.calls, (Journal{"ok", "sub 2"}));

    // A throwing success callback: the queue is still served, the value stays stored.
    LocalProperty<int> other;
    CallJournal second;
    other.get(second.value("get"), second.error("err"));
    EXPECT_THROW(other.set(3, [] { throw std::runtime_error("success"); }, second.error("err")), std::runtime_error);
    // An empty success callback fails like a throwing one: bad_function_call comes out of set, yet
    // 4 has been stored.
    EXPECT_THROW(other.set(4, nullptr, second.error("err")), std::bad_function_call);
    EXPECT_EQ(second.calls, (Journal{"get 3"}));
    EXPECT_EQ(other.getSync().value(), 4);
}

TEST(LocalProperty, RefusesAnEmptyValueCallback) {
    LocalProperty<int> property(1);
    // The empty callback is reported by an exception to the caller, although an error callback is
    // available.
    EXPECT_THROW(property.get(nullptr, [](std::error_code) {}), std::bad_function_call);
    // Without a value the get is refused at once too, not left for the set that answers it.
    LocalProperty<int> empty;
    EXPECT_THROW(empty.get(nullptr, [](std::error_code) {}), std::bad_function_call);
}

// Looks for a lost read: a reader finds no value, the set stores one and serves the queue, and
// then the reader joins a queue that nobody serves again. This can happen only around the first
// set, so each round uses a new property, and many rounds give the threads the chance to
// interleave.
TEST(LocalProperty, NoGetWaitsForAValueAlreadyHeld) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 10000;
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<LocalProperty<int>> current;
    int round = 0;
    int finished = 0;
    // Atomic because the readers increment it without holding the mutex.
    std::atomic<int> wrongAnswers{0};

    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&] {
            for (int seen = 1; seen <= kRounds; ++seen) {
                std::shared_ptr<LocalProperty<int>> property;
                {
                    // The lock covers just the pick-up of the property. Holding it during getSync
                    // would make the readers take turns and remove the race being tested.
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return round >= seen; });
                    property = current;
                }
                auto const result = property->getSync();
                // Each round writes its own number, so an answer from another round counts as
                // wrong. The error is tested first, so that value() is not asked of a failed
                // result.
                if (result.error() || result.value() != seen) ++wrongAnswers;
                std::scoped_lock lock(mutex);
                ++finished;
                changed.notify_all();
            }
        });
    }
    bool hung = false;
    for (int r = 1; r <= kRounds && !hung; ++r) {
        auto property = std::make_shared<LocalProperty<int>>();
        {
            std::scoped_lock lock(mutex);
            current = property;
            round = r;
            finished = 0;
            // Readers are woken before the value is set, so that some reads arrive before setSync,
            // some during it and some after it.
            changed.notify_all();
        }
        property->setSync(r);
        std::unique_lock lock(mutex);
        // A hang guard only: every reader's get is answered by the set above.
        hung = !changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished == kThreads; });
    }
    if (hung) {
        // Destroying the property releases a reader left waiting, so the threads end.
        std::scoped_lock lock(mutex);
        current.reset();
    }
    for (auto& reader : readers) reader.join();
    EXPECT_FALSE(hung);
    EXPECT_EQ(wrongAnswers.load(), 0);
}

// Even a get or set with valid callbacks answers propertyNotSupported, recorded as remote:1.
// unsubscribe has no answer to give and does nothing visible.
TEST(NullProperty, RefusesEverything) {
    NullProperty<std::string> property;
    CallJournal journal;
    EXPECT_FALSE(property.isAvailable());
    property.get([&](std::string) { journal.calls.push_back("value"); }, journal.error("get"));
    property.set("x", journal.done("ok"), journal.error("set"));
    EXPECT_EQ(journal.calls, (Journal{"get remote:1", "set remote:1"}));
    EXPECT_EQ(property.subscribe([](std::string) {}), make_error_code(errc::propertyNotSupported));
    property.unsubscribe();
    EXPECT_EQ(property.getSync().error(), make_error_code(errc::propertyNotSupported));
    EXPECT_EQ(property.setSync("x"), make_error_code(errc::propertyNotSupported));
    // As a refusal is delivered by calling the error callback, an empty one turns into
    // bad_function_call.
    EXPECT_THROW(property.get([](std::string) {}, nullptr), std::bad_function_call);
}

}  // namespace
}  // namespace quarn::live::remote
