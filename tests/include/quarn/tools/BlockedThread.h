#pragma once

// Lets a test wait until another thread of this process sleeps in a given system call
// (a futex wait for condition variables, select or poll for sockets), so that the test
// can act on a waiter without sleeping for a guessed time. Linux only: reads
// /proc/self/task/<tid>/syscall.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

namespace quarn::testing {

inline pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The system call in which the thread sleeps; -1 when it runs (or is gone).
inline long blockingSyscall(pid_t tid) {
    std::ifstream syscallFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(syscallFile >> number)) {
        return -1;
    }
    return number;
}

// True when the thread entered one of the system calls before the deadline.
inline bool waitUntilBlockedIn(pid_t tid, std::initializer_list<long> syscalls,
                               std::chrono::steady_clock::duration timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const long current = blockingSyscall(tid);
        if (std::find(syscalls.begin(), syscalls.end(), current) != syscalls.end()) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// A wait on a condition variable or a contended mutex.
inline bool waitUntilBlockedInFutex(pid_t tid,
                                    std::chrono::steady_clock::duration timeout = std::chrono::seconds(30)) {
    return waitUntilBlockedIn(tid, {SYS_futex}, timeout);
}

}  // namespace quarn::testing
