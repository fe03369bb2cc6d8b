// The link from nodes to the object they publish: a cut waits for the uses in flight, later uses
// find nothing, and a relinked link reaches its object again.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/systemimage/ObjectLink.h"
#include "tests/support/BlockedThread.h"

namespace {

TEST(ObjectLink, UsesFindTheObjectUntilTheCutAndAgainAfterARelink) {
    int object = 7;
    int other = 8;
    const auto link = ObjectLink<int>::To(&object);
    const ObjectLink<int> copy = link;  // what a node holds
    {
        const ObjectLink<int>::Use use(copy);
        ASSERT_TRUE(use);
        EXPECT_EQ(*use, 7);
        const ObjectLink<int>::Use nested(link);  // one access may take several uses
        EXPECT_EQ(nested.get(), &object);
    }
    link.Cut();
    EXPECT_FALSE(ObjectLink<int>::Use(copy));
    link.Cut();  // a second cut finds no use in flight either: refused uses leave no count
    copy.Relink(&other);
    EXPECT_EQ(ObjectLink<int>::Use(link).get(), &other);
    EXPECT_FALSE(ObjectLink<int>::Use(ObjectLink<int>()));
}

// A cut waits for the use in flight, however many threads take and refuse uses meanwhile, and
// only returns once that use has ended.
TEST(ObjectLink, ACutWaitsForTheUseInFlight) {
    int object = 1;
    const auto link = ObjectLink<int>::To(&object);
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int k = 0; k < 3; ++k) {
        users.emplace_back([&] {
            while (!stop.load()) {
                const ObjectLink<int>::Use use(link);
                if (use) {
                    EXPECT_EQ(*use, 1);
                }
            }
        });
    }
    std::atomic<bool> ended{false};
    std::atomic<bool> cut{false};
    std::atomic<pid_t> cutter{0};
    std::thread cutting;
    {
        const ObjectLink<int>::Use held(link);
        ASSERT_TRUE(held);
        cutting = std::thread([&] {
            cutter = quarn::testing::currentThreadId();
            link.Cut();
            EXPECT_TRUE(ended.load());
            cut = true;
        });
        ASSERT_TRUE(quarn::testing::eventually([&] { return cutter.load() != 0; }));
        ASSERT_TRUE(quarn::testing::waitUntilBlockedInFutex(cutter.load()));
        EXPECT_FALSE(cut.load());
        EXPECT_FALSE(ObjectLink<int>::Use(link));  // the cut has begun
        ended = true;
    }
    cutting.join();
    EXPECT_TRUE(cut.load());
    stop = true;
    for (std::thread& user : users) {
        user.join();
    }
}

// One thread holds more uses at once than it has slots for, and gives them back in the order
// it took them: the cut waits for every one of them. A thread that used the link and ended
// keeps no cut waiting.
TEST(ObjectLink, ACutWaitsForEveryUseOfAThreadInAnyOrder) {
    int object = 2;
    const auto link = ObjectLink<int>::To(&object);
    std::thread([&] { EXPECT_TRUE(ObjectLink<int>::Use(link)); }).join();
    std::vector<std::unique_ptr<ObjectLink<int>::Use>> uses;
    for (int k = 0; k < 24; ++k) {
        uses.push_back(std::make_unique<ObjectLink<int>::Use>(link));
        ASSERT_TRUE(*uses.back());
    }
    std::atomic<bool> cut{false};
    std::atomic<pid_t> cutter{0};
    std::thread cutting([&] {
        cutter = quarn::testing::currentThreadId();
        link.Cut();
        cut = true;
    });
    ASSERT_TRUE(quarn::testing::eventually([&] { return cutter.load() != 0; }));
    ASSERT_TRUE(quarn::testing::waitUntilBlockedInFutex(cutter.load()));
    for (auto& use : uses) {
        EXPECT_FALSE(cut.load());
        use.reset();
    }
    cutting.join();
    EXPECT_TRUE(cut.load());
}

}  // namespace
