#include "quarn/tools/Lazy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Lazy, CallsTheFactoryOnceAcrossThreads) {
    std::atomic<int> calls{0};
    const quarn::Lazy<std::string> lazy([&] {
        ++calls;
        return std::string("value");
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                EXPECT_EQ(lazy.get(), "value");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(lazy.with([](const std::string& v) { return v.size(); }), 5u);
    EXPECT_EQ(calls.load(), 1);
}

TEST(Lazy, RetriesAfterTheFactoryThrew) {
    int calls = 0;
    quarn::Lazy<int> lazy([&] {
        if (++calls == 1) {
            throw std::runtime_error("not yet");
        }
        return 42;
    });
    EXPECT_THROW(lazy.get(), std::runtime_error);
    EXPECT_EQ(lazy.get(), 42);
    EXPECT_EQ(lazy.get(), 42);
    EXPECT_EQ(calls, 2);
}

TEST(Lazy, EmptyFactoryThrowsBadFunctionCall) {
    quarn::Lazy<int> lazy{std::function<int()>()};
    EXPECT_THROW(lazy.get(), std::bad_function_call);
}

}  // namespace
