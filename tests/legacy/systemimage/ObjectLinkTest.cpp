// The link from nodes to the object they publish: a cut waits for the uses in flight, later uses
// find nothing, and a relinked link reaches its object again.

#include <linux/filter.h>
#include <linux/membarrier.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/systemimage/ObjectLink.h"
#include "tests/support/BlockedThread.h"

namespace {

// Three threads take and refuse uses in a loop while one use is held: the cut waits for that
// use, and only returns once it has ended.
void ExpectTheCutToWaitForTheUseInFlight() {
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

// Refuses membarrier(2) (EPERM) to every thread of this process, as a sandbox's system-call
// filter does; true once the filter is in force.
bool RefuseTheProcessBarrier() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_membarrier, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

constexpr char kRefusedMode[] = "OBJECT_LINK_BARRIER_REFUSED";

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
    ExpectTheCutToWaitForTheUseInFlight();
}

// Where the system refuses the process barrier, from the start (the uses fence their notes) or
// only after it granted it (the first cut that finds it refused turns the uses to fencing),
// a cut still waits for the use in flight. Each case runs this program again in a process of
// its own, which puts the filter in force.
TEST(ObjectLink, ACutWaitsForTheUseInFlightWhereTheBarrierIsRefused) {
    if (const char* mode = std::getenv(kRefusedMode); mode != nullptr) {
        const bool later = std::string(mode) == "later";
        if (later) {
            int first = 0;
            const auto granted = ObjectLink<int>::To(&first);  // decides on the barrier
            granted.Cut();
        }
        if (!RefuseTheProcessBarrier()) {
            GTEST_SKIP() << "this system puts no system-call filter in force: " << errno;
        }
        ASSERT_EQ(::syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0), -1);
        for (int round = 0; round < 3; ++round) {
            ExpectTheCutToWaitForTheUseInFlight();
        }
        return;
    }
    for (const char* mode : {"start", "later"}) {
        SCOPED_TRACE(mode);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            ::setenv(kRefusedMode, mode, 1);
            ::execl("/proc/self/exe", "/proc/self/exe",
                    "--gtest_filter=ObjectLink.ACutWaitsForTheUseInFlightWhereTheBarrierIsRefused", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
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
