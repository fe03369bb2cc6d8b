/*
 * Exercises a queue that passes items from producers to consumers across threads, with a capacity
 * limit, overflow policies and an optional order by due time. Items leave one by one through
 * popNext() or in a loop through workWith(), which runs a callback without holding the lock.
 * abort() stops consumers and discards what is queued; reset() discards too, but leaves the queue
 * running. The threaded tests line up their steps with promises and with a check that a thread
 * sleeps in a futex, not with fixed delays.
 */
#include "quarn/tools/WorkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BlockedThread.h"

namespace {

using namespace std::chrono_literals;
using quarn::OverflowPolicy;
using Clock = std::chrono::steady_clock;
using StringQueue = quarn::WorkQueue<std::string>;

using Task = std::function<void()>;
using TimedTask = quarn::TimedItem<Task>;
using TimedQueue = quarn::WorkQueue<TimedTask,
                                    std::priority_queue<TimedTask, std::vector<TimedTask>,
                                                        quarn::CompareTimePriority<Task>>,
                                    Task, quarn::ReadyInTime>;

// Upper limit for waits that normally end at once; its full length is spent only when a thread
// hangs.
constexpr auto generous = 30s;

// A work queue holds its mutex, its two condition variables, the queue, the running flag,
// the capacity and the overflow policy, and nothing else.
template <typename Queue>
struct WorkQueueFields {
    std::mutex mutex;
    std::condition_variable itemAdded;
    std::condition_variable roomFreed;
    Queue queue;
    bool running;
    std::size_t capacity;
    OverflowPolicy policy;
};
// An added member makes the sizes differ and stops the build, unless it fits into existing
// padding.
static_assert(sizeof(StringQueue) == sizeof(WorkQueueFields<std::queue<std::string>>));
static_assert(sizeof(TimedQueue) == sizeof(WorkQueueFields<std::priority_queue<
                                        TimedTask, std::vector<TimedTask>, quarn::CompareTimePriority<Task>>>));

// popNext() waits on an empty queue, so count must not exceed what is queued or still to come.
std::vector<std::string> popAll(StringQueue& queue, std::size_t count) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < count; ++i) {
        items.push_back(queue.popNext());
    }
    return items;
}

// Starts a producer pushing `item`; returns once the producer waits inside push.
template <typename Queue, typename Item>
std::future<bool> pushFromBlockedProducer(Queue& queue, Item item) {
    // The producer thread refers to this local, so the function must not return before the thread
    // id has been delivered.
    std::promise<pid_t> tid;
    auto started = tid.get_future();
    // The future of std::async waits for its thread when destroyed, so callers must unblock the
    // producer before letting the result go.
    auto result = std::async(std::launch::async, [&queue, &tid, item = std::move(item)]() mutable {
        tid.set_value(quarn::testing::currentThreadId());
        return queue.push(std::move(item));
    });
    EXPECT_TRUE(quarn::testing::waitUntilBlockedInFutex(started.get()));
    return result;
}

TEST(WorkQueue, OverflowPoliciesOnAFullQueue) {
    struct Case {
        const char* name;
        OverflowPolicy policy;
        // What each push returns. False means that the queue was full when the push began, not
        // that the item was lost: dropFront returns false for c and still queues it.
        std::vector<bool> returns;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"dropFront", OverflowPolicy::dropFront, {true, true, false}, {"b", "c"}},
        {"reject", OverflowPolicy::reject, {true, true, false}, {"a", "b"}},
        {"unknown policy ignores the capacity", static_cast<OverflowPolicy>(7), {true, true, false}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringQueue queue(2, c.policy);
        std::vector<bool> returns;
        for (const char* item : {"a", "b", "c"}) {
            returns.push_back(queue.push(item));
        }
        EXPECT_EQ(returns, c.returns);
        // Popping one more than expected would wait forever, hence the check with a further push.
        EXPECT_EQ(popAll(queue, c.left.size()), c.left);
        // Nothing else is left: the next item pushed is the next one out.
        EXPECT_TRUE(queue.push("end"));
        EXPECT_EQ(queue.popNext(), "end");
    }
}

TEST(WorkQueue, ThrowErrorLeavesTheQueueUnchanged) {
    StringQueue queue(2, OverflowPolicy::throwError);
    EXPECT_TRUE(queue.push("a"));
    EXPECT_TRUE(queue.push("b"));
    try {
        queue.push("c");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Work queue is full");
    }
    EXPECT_EQ(popAll(queue, 2), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(queue.push("end"));
    EXPECT_EQ(queue.popNext(), "end");
}

TEST(WorkQueue, RefusesZeroCapacity) {
    EXPECT_THROW(StringQueue(0), std::invalid_argument);
}

TEST(WorkQueue, DropFrontOfATimedQueueDropsTheEarliestDue) {
    TimedQueue queue(2);
    std::vector<int> ran;
    const auto now = Clock::now();
    // All due times lie in the past, so popNext() need not wait. The third push finds two items,
    // drops the one due first (now - 3s), and leaves 2 and 3.
    queue.push({[&] { ran.push_back(1); }, now - 3s});
    queue.push({[&] { ran.push_back(2); }, now - 2s});
    EXPECT_FALSE(queue.push({[&] { ran.push_back(3); }, now - 1s}));
    queue.popNext().callable();
    queue.popNext().callable();
    EXPECT_EQ(ran, (std::vector<int>{2, 3}));
}

// The item of a producer that abort() woke is not queued: only the queue's own copy of an
// item could keep it alive once the producer has returned.
TEST(WorkQueue, BlockedProducerGivesUpWhenAborted) {
    quarn::WorkQueue<std::shared_ptr<int>> queue(2, OverflowPolicy::block);
    queue.push(std::make_shared<int>(1));
    queue.push(std::make_shared<int>(2));
    // The test keeps its own reference, so a count of 1 later means that neither the producer nor
    // the queue holds another.
    const auto item = std::make_shared<int>(3);
    auto producer = pushFromBlockedProducer(queue, item);
    queue.abort();
    ASSERT_EQ(producer.wait_for(generous), std::future_status::ready);
    EXPECT_FALSE(producer.get());
    EXPECT_EQ(item.use_count(), 1) << "the aborted producer's item was queued";
    // Brings the queue back into service; 4 is the next item out, so 1 and 2 are gone.
    queue.reset();
    EXPECT_TRUE(queue.push(std::make_shared<int>(4)));
    EXPECT_EQ(*queue.popNext(), 4);
}

TEST(WorkQueue, BlockedProducerQueuesWhenRoomIsFreed) {
    StringQueue queue(2, OverflowPolicy::block);
    queue.push("a");
    queue.push("b");
    auto producer = pushFromBlockedProducer(queue, "c");
    // Taking a frees one slot, which lets the waiting producer append c behind b.
    EXPECT_EQ(queue.popNext(), "a");
    ASSERT_EQ(producer.wait_for(generous), std::future_status::ready);
    EXPECT_FALSE(producer.get());  // the queue was full when the push began
    EXPECT_EQ(popAll(queue, 2), (std::vector<std::string>{"b", "c"}));
}

TEST(WorkQueue, ResetWakesABlockedProducer) {
    StringQueue queue(1, OverflowPolicy::block);
    queue.push("a");
    auto producer = pushFromBlockedProducer(queue, "b");
    // Clearing the queue makes room. Unlike after abort(), the queue is running, so the producer
    // goes on and queues b instead of giving up.
    queue.reset();
    ASSERT_EQ(producer.wait_for(generous), std::future_status::ready);
    EXPECT_FALSE(producer.get());
    EXPECT_EQ(queue.popNext(), "b");
}

TEST(WorkQueue, AbortedQueueHandsOutNothingUntilReset) {
    StringQueue queue;
    queue.push("before");
    queue.abort();
    EXPECT_TRUE(queue.push("after abort"));  // a stopped queue with room still takes items
    // A stopped queue returns a default-constructed item at once, even though one is queued.
    EXPECT_EQ(queue.popNext(), "");
    // Discards the item pushed after the abort too, so the next one out is the one pushed below.
    queue.reset();
    queue.push("after reset");
    EXPECT_EQ(queue.popNext(), "after reset");
}

TEST(WorkQueue, AbortWakesAWaitingConsumer) {
    // Items that can only be moved must work as well, and an aborted pop returns a null pointer
    // for them.
    quarn::WorkQueue<std::unique_ptr<int>> queue;
    std::promise<pid_t> tid;
    auto consumer = std::async(std::launch::async, [&] {
        tid.set_value(quarn::testing::currentThreadId());
        return queue.popNext();
    });
    ASSERT_TRUE(quarn::testing::waitUntilBlockedInFutex(tid.get_future().get()));
    queue.abort();
    ASSERT_EQ(consumer.wait_for(generous), std::future_status::ready);
    EXPECT_EQ(consumer.get(), nullptr);
}

TEST(WorkQueue, WorkWithStopsAfterTheCurrentItemWhenAborted) {
    StringQueue queue;
    for (const char* item : {"a", "b", "c"}) {
        queue.push(item);
    }
    // These two promises hold the worker inside the callback for a: the first says that it has
    // arrived, the second lets it go on after abort() has returned.
    std::promise<void> inCallback;
    std::promise<void> proceed;
    auto proceedSignal = proceed.get_future();
    std::vector<std::string> seen;
    auto worker = std::async(std::launch::async, [&] {
        queue.workWith([&](std::string& item) {
            seen.push_back(item);
            // A promise can be set only once, so later items must skip this.
            if (seen.size() == 1) {
                inCallback.set_value();
                proceedSignal.wait();
            }
        });
    });
    inCallback.get_future().wait();
    queue.abort();
    proceed.set_value();
    ASSERT_EQ(worker.wait_for(generous), std::future_status::ready);
    worker.get();
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

// What is queued behind the item that f is running is destroyed unrun by the time
// abort() or reset() returns, whether or not the queue has a capacity limit.
TEST(WorkQueue, ClearingWhileWorkingDestroysTheQueuedItemsAtOnce) {
    using Item = std::shared_ptr<std::string>;
    struct Case {
        const char* name;
        std::size_t capacity;
        void (*clear)(quarn::WorkQueue<Item>&);
    };
    const Case cases[] = {
        {"unbounded, abort", std::numeric_limits<std::size_t>::max(), [](auto& q) { q.abort(); }},
        {"unbounded, reset", std::numeric_limits<std::size_t>::max(), [](auto& q) { q.reset(); }},
        {"bounded, abort", 8, [](auto& q) { q.abort(); }},
        {"bounded, reset", 8, [](auto& q) { q.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quarn::WorkQueue<Item> queue(c.capacity);
        std::vector<std::weak_ptr<std::string>> behind;
        for (const char* text : {"a", "b", "c"}) {
            auto item = std::make_shared<std::string>(text);
            // The worker still holds a while its callback runs, so a is not expected to be gone.
            if (*item != "a") {
                behind.push_back(item);
            }
            queue.push(std::move(item));
        }
        std::promise<void> inCallback;
        std::promise<void> proceed;
        auto proceedSignal = proceed.get_future();
        std::vector<std::string> seen;
        auto worker = std::async(std::launch::async, [&] {
            queue.workWith([&](Item& item) {
                seen.push_back(*item);
                if (*item == "a") {
                    inCallback.set_value();
                    proceedSignal.wait();
                } else if (*item == "end") {
                    queue.abort();
                }
            });
        });
        inCallback.get_future().wait();
        c.clear(queue);
        for (const auto& item : behind) {
            EXPECT_TRUE(item.expired());
        }
        // Comes before the callback for a is let go, so the worker finds a running queue again
        // even in the abort cases and goes on to the end item.
        queue.reset();
        queue.push(std::make_shared<std::string>("end"));
        proceed.set_value();
        ASSERT_EQ(worker.wait_for(generous), std::future_status::ready);
        worker.get();
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "end"}));
    }
}

// The worker's f may take the next item itself; with or without a capacity limit it
// gets the next one in order, and the worker carries on behind it.
TEST(WorkQueue, PopNextFromWithinWorkWithTakesTheNextItem) {
    for (std::size_t capacity : {std::numeric_limits<std::size_t>::max(), std::size_t{8}}) {
        SCOPED_TRACE(capacity);
        StringQueue queue(capacity);
        for (const char* item : {"a", "b", "c"}) {
            queue.push(item);
        }
        std::vector<std::string> seen;
        auto worker = std::async(std::launch::async, [&] {
            queue.workWith([&](std::string& item) {
                seen.push_back(item);
                if (item == "a") {
                    // The callback runs without the lock held; otherwise this call would block on
                    // the queue that is calling it.
                    seen.push_back("popped " + queue.popNext());
                } else if (item == "c") {
                    queue.abort();
                }
            });
        });
        // Kept for later instead of asserted here: leaving now would make the future's destructor
        // wait for a worker that may be stuck.
        const bool finished = worker.wait_for(generous) == std::future_status::ready;
        queue.abort();  // releases a worker left waiting
        worker.get();
        EXPECT_TRUE(finished);
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "popped b", "c"}));
    }
}

TEST(WorkQueue, WorkWithPassesExceptionsOnWithTheLockReleased) {
    StringQueue queue;
    queue.push("a");
    EXPECT_THROW(queue.workWith([](std::string&) { throw std::logic_error("boom"); }), std::logic_error);
    // The queue is usable afterwards (the lock was released).
    queue.push("b");
    // The item a was taken before its callback threw and is not put back.
    EXPECT_EQ(queue.popNext(), "b");
}

// An exception from f leaves the items behind the failed one queued, in their order,
// ahead of what was pushed while f ran.
TEST(WorkQueue, WorkWithLeavesUnrunItemsQueuedAfterAnException) {
    StringQueue queue;
    for (const char* item : {"a", "b", "c", "d"}) {
        queue.push(item);
    }
    std::vector<std::string> seen;
    EXPECT_THROW(queue.workWith([&](std::string& item) {
        seen.push_back(item);
        if (item == "b") {
            // At this point c and d are still queued, so e must come out after them.
            queue.push("e");
            throw std::logic_error("boom");
        }
    }),
                 std::logic_error);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    std::vector<std::string> rest;
    // A second run picks up the remainder; b, whose callback threw, is not delivered again.
    queue.workWith([&](std::string& item) {
        rest.push_back(item);
        if (item == "e") {
            queue.abort();
        }
    });
    EXPECT_EQ(rest, (std::vector<std::string>{"c", "d", "e"}));
}

// The worker takes one item at a time and destroys it under the queue's lock once f is
// done with it: a producer that pushes while an item is being destroyed waits until that
// is over. This holds with and without a capacity limit.
TEST(WorkQueue, WorkerDestroysEachItemUnderTheLock) {
    struct Probe {
        std::function<void()> onDestroy;
        ~Probe() {
            if (onDestroy) {
                onDestroy();
            }
        }
    };
    using Item = std::shared_ptr<Probe>;
    for (std::size_t capacity : {std::numeric_limits<std::size_t>::max(), std::size_t{8}}) {
        SCOPED_TRACE(capacity);
        quarn::WorkQueue<Item> queue(capacity);
        std::future<bool> producer;
        bool pushedDuringDestruction = true;
        auto first = std::make_shared<Probe>();
        first->onDestroy = [&] {
            // The producer writes to this local by reference, so the hook waits for a nonzero id
            // before it goes on.
            std::atomic<pid_t> tid{0};
            // The push needs a thread of its own: this one is the worker, which holds the lock
            // while it destroys the item.
            producer = std::async(std::launch::async, [&queue, &tid] {
                tid = quarn::testing::currentThreadId();
                return queue.push(std::make_shared<Probe>());
            });
            const auto pushed = [&] { return producer.wait_for(0s) == std::future_status::ready; };
            ASSERT_TRUE(quarn::testing::eventually([&] { return tid.load() != 0; }));
            // Waits for one of two outcomes: the push is done, or its thread sleeps in a futex
            // because the lock is taken.
            ASSERT_TRUE(quarn::testing::eventually(
                [&] { return pushed() || quarn::testing::isBlockedIn(tid.load(), {SYS_futex}); }));
            pushedDuringDestruction = pushed();
        };
        // Moved in, so the queue has the only reference and the probe is destroyed as soon as the
        // worker drops it.
        queue.push(std::move(first));
        int calls = 0;
        queue.workWith([&](Item&) {
            if (++calls == 2) {
                queue.abort();
            }
        });
        ASSERT_TRUE(producer.valid());
        EXPECT_TRUE(producer.get());
        EXPECT_EQ(calls, 2);  // the item pushed meanwhile was taken next
        EXPECT_FALSE(pushedDuringDestruction);
    }
}

TEST(WorkQueue, ResetWhileWorkingDropsWhatWasQueuedAndKeepsWhatComesAfter) {
    StringQueue queue;
    for (const char* item : {"a", "b", "c"}) {
        queue.push(item);
    }
    std::vector<std::string> seen;
    queue.workWith([&](std::string& item) {
        seen.push_back(item);
        if (item == "a") {
            // Drops b and c while the worker is busy with a; x is pushed afterwards and survives.
            queue.reset();
            queue.push("x");
        } else if (item == "x") {
            queue.abort();
        }
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "x"}));
}

// Two producers push 0, 1, … and 100000, 100001, … while one worker takes items;
// every item must arrive exactly once, each producer's items in their order.
void expectEveryItemOnceAndInOrder(quarn::WorkQueue<int>& queue, int perProducer) {
    // Filled by the consumer thread alone and read here only after it has been joined, so it needs
    // no lock.
    std::vector<int> seen;
    std::thread consumer([&] {
        queue.workWith([&](int item) {
            seen.push_back(item);
            if (seen.size() == 2u * perProducer) {
                queue.abort();
            }
        });
    });
    // perProducer must not exceed 100000, or the numbers of the first producer would run into
    // those of the second.
    auto produce = [&](int base) {
        for (int i = 0; i < perProducer; ++i) {
            queue.push(base + i);
        }
    };
    std::thread first(produce, 0);
    std::thread second(produce, 100000);
    first.join();
    second.join();
    consumer.join();

    ASSERT_EQ(seen.size(), 2u * perProducer);
    // Each producer has its own expected number, so the two may interleave freely: 0, 100000, 1
    // passes, while 0, 2 fails because 1 was due.
    int nextFirst = 0;
    int nextSecond = 100000;
    for (int item : seen) {
        if (item < 100000) {
            ASSERT_EQ(item, nextFirst++);
        } else {
            ASSERT_EQ(item, nextSecond++);
        }
    }
}

TEST(WorkQueue, UnboundedWorkerSeesEveryItemOnceAndInOrder) {
    quarn::WorkQueue<int> queue;
    expectEveryItemOnceAndInOrder(queue, 20000);
}

TEST(WorkQueue, EveryItemArrivesOnceAndInOrderUnderBackPressure) {
    quarn::WorkQueue<int> queue(4, OverflowPolicy::block);
    expectEveryItemOnceAndInOrder(queue, 2000);
}

TEST(WorkQueue, TimedQueueHandsOutEarliestDueAndNotBefore) {
    TimedQueue queue;
    std::vector<int> ran;
    const auto start = Clock::now();
    // The later item goes in first, so the order out must come from the due times and not from the
    // order of pushing.
    queue.push({[&] { ran.push_back(200); }, start + 200ms});
    queue.push({[&] { ran.push_back(100); }, start + 100ms});

    auto first = queue.popNext();
    EXPECT_GE(Clock::now(), start + 100ms);
    first.callable();
    auto second = queue.popNext();
    EXPECT_GE(Clock::now(), start + 200ms);
    second.callable();
    EXPECT_EQ(ran, (std::vector<int>{100, 200}));
}

TEST(WorkQueue, TimedWorkerWakesForAnEarlierItem) {
    TimedQueue queue;
    std::promise<pid_t> tid;
    std::promise<void> earlyRan;
    std::vector<std::string> ran;
    // Due in an hour, which makes the worker sleep with this item at the front.
    queue.push({[&] { ran.push_back("late"); }, Clock::now() + 1h});
    std::thread worker([&] {
        tid.set_value(quarn::testing::currentThreadId());
        queue.workWith([](TimedTask& task) { task.callable(); });
    });
    // Only once the worker sleeps does the next push prove that it is woken for an earlier item.
    ASSERT_TRUE(quarn::testing::waitUntilBlockedInFutex(tid.get_future().get()));
    queue.push({[&] {
                    ran.push_back("now");
                    earlyRan.set_value();
                },
                Clock::now()});
    // The result is checked after the join, because a std::thread that is destroyed while joinable
    // ends the program.
    const bool woke = earlyRan.get_future().wait_for(generous) == std::future_status::ready;
    // Without this the worker would go on waiting for the late item and join() would not return.
    queue.abort();
    worker.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(ran, std::vector<std::string>{"now"});  // the late item was destroyed unrun
}

}  // namespace
