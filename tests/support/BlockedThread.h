#pragma once

// Lets a test wait until another thread of this process sleeps in a given system call
// (a futex wait for condition variables and mutexes, select or poll for sockets), so that
// the test can act on a waiter without sleeping for a guessed time. Linux only: reads
// /proc/self/task/<tid>/stat and /proc/self/task/<tid>/syscall.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <initializer_list>
#include <ios>
#include <iterator>
#include <string>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"

namespace quarn::testing {

// The kernel's id of the calling thread.
inline pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Whether the thread is in the sleeping state ('S' after the command name in its stat line).
// A thread that has ended is not: reading its stat line then fails, and the stream's buffer
// throws.
inline bool isSleeping(pid_t tid) {
    std::string text;
    try {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false;
    }
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// The system call in which the thread sleeps; -1 when it runs (or is gone), -2 when the
// kernel does not let this process read it.
inline long blockingSyscall(pid_t tid) {
    std::ifstream syscallFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
    if (!syscallFile) {
        return -2;
    }
    long number = -1;
    if (!(syscallFile >> number)) {
        return -1;
    }
    return number;
}

// True when the thread sleeps inside one of the system calls. Where the system call cannot
// be read, the sleeping state must do.
inline bool isBlockedIn(pid_t tid, std::initializer_list<long> syscalls) {
    if (!isSleeping(tid)) {
        return false;
    }
    const long current = blockingSyscall(tid);
    return current == -2 || std::find(syscalls.begin(), syscalls.end(), current) != syscalls.end();
}

// True when the thread entered one of the system calls before the deadline.
inline bool waitUntilBlockedIn(pid_t tid, std::initializer_list<long> syscalls,
                               std::chrono::steady_clock::duration timeout = generousDeadline) {
    return eventually([&] { return isBlockedIn(tid, syscalls); }, timeout);
}

// A wait on a condition variable or a contended mutex.
inline bool waitUntilBlockedInFutex(pid_t tid, std::chrono::steady_clock::duration timeout = generousDeadline) {
    return waitUntilBlockedIn(tid, {SYS_futex}, timeout);
}

// True once the thread waits in a futex and stays there, at 10 looks 10 ms apart: a short wait
// on the way (the allocator's, a lock passed through) is not the one meant. False when it
// never waits.
inline bool waitUntilSettledInFutex(pid_t tid) {
    for (int settled = 0; settled < 10;) {
        if (!waitUntilBlockedInFutex(tid)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        settled = isBlockedIn(tid, {SYS_futex}) ? settled + 1 : 0;
    }
    return true;
}

// Runs request on a thread of its own and returns the future of its answer once that thread
// has settled in a futex wait. Fails the test when it never waits.
template <typename Request>
std::future<std::invoke_result_t<Request>> lineUp(Request request) {
    std::atomic<pid_t> id{0};  // written once, before the request runs
    auto answer = std::async(std::launch::async, [&id, request] {
        id = currentThreadId();
        return request();
    });
    EXPECT_TRUE(eventually([&] { return id.load() != 0; }));
    if (!waitUntilSettledInFutex(id.load())) {
        ADD_FAILURE() << "the request never waits";
    }
    return answer;
}

}  // namespace quarn::testing
