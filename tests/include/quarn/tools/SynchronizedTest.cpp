/*
 * Exercises a wrapper that ties a value to a mutex, so that the value is reached through with(),
 * set() or exchange(). with() runs a callback on the value under the lock and hands back its
 * result; the lock is released even when the callback throws. A mutex with a visible held flag and
 * a value that records how it was built show that set() and exchange() construct the new value
 * inside the lock.
 */
#include "quarn/tools/Synchronized.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Synchronized, WithReturnsTheCallbackResultAndReleasesTheLockOnThrow) {
    quarn::Synchronized<std::vector<int>> values(std::vector<int>{1, 2});
    EXPECT_EQ(values.with([](std::vector<int>& v) {
        v.push_back(3);
        return v.size();
    }), 3u);
    EXPECT_THROW(values.with([](std::vector<int>&) -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    // The lock was released: a second call does not deadlock, and the value is intact.
    const auto& constValues = values;
    EXPECT_EQ(constValues.with([](const std::vector<int>& v) { return v; }), (std::vector<int>{1, 2, 3}));
}

TEST(Synchronized, ExchangeReturnsThePreviousValue) {
    quarn::Synchronized<std::optional<std::string>> slot;
    EXPECT_EQ(slot.exchange("first"), std::nullopt);
    EXPECT_EQ(slot.exchange("second"), std::optional<std::string>("first"));
    slot.set("third");
    EXPECT_EQ(slot.with([](auto& v) { return *v; }), "third");
}

// A mutex that tells whether it is held, and a value that notes whether it was built
// (or copied) while it was.
struct WatchedMutex {
    // Shared by all instances, so that Noted can read it without a reference to the mutex; it is
    // written only while the mutex is locked.
    static inline bool held = false;
    void lock() {
        mutex.lock();
        held = true;
    }
    void unlock() {
        held = false;
        mutex.unlock();
    }
    std::mutex mutex;
};

struct Noted {
    Noted() = default;
    explicit Noted(int v) : value(v), builtUnderLock(WatchedMutex::held) {}
    Noted(const Noted& other) : value(other.value), builtUnderLock(other.builtUnderLock), copied(true) {}
    // Moves carry the flags over unchanged, so copied tells whether the copy constructor ran at
    // some point on the way.
    Noted(Noted&&) noexcept = default;
    Noted& operator=(const Noted&) = default;
    Noted& operator=(Noted&&) = default;
    int value = 0;
    bool builtUnderLock = false;
    bool copied = false;
};

TEST(Synchronized, SetAndExchangeBuildTheNewValueUnderTheLockAndCopyTheOldOneOut) {
    quarn::Synchronized<Noted, WatchedMutex> slot;
    slot.set(1);
    EXPECT_TRUE(slot.with([](const Noted& n) { return n.builtUnderLock; }));
    const Noted previous = slot.exchange(2);
    EXPECT_EQ(previous.value, 1);
    EXPECT_TRUE(previous.copied);
    EXPECT_TRUE(slot.with([](const Noted& n) { return n.value == 2 && n.builtUnderLock; }));
}

TEST(Synchronized, RecursiveMutexAllowsReentry) {
    quarn::Synchronized<int, std::recursive_mutex> value(1);
    // The inner call locks again on the same thread and returns 1, so outer becomes 1 + 1 = 2; a
    // plain std::mutex does not allow this.
    value.with([&](int& outer) { outer += value.with([](int& inner) { return inner; }); });
    EXPECT_EQ(value.with([](int v) { return v; }), 2);
}

TEST(Synchronized, SerialisesConcurrentUpdates) {
    quarn::Synchronized<long> counter(0L);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // The increment is a read and a write; the lock keeps them together, so 4 threads
                // times 10000 give exactly 40000.
                counter.with([](long& c) { ++c; });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter.with([](long c) { return c; }), 40000);
}

}  // namespace
