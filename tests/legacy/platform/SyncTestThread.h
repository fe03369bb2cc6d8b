#pragma once
// A thread that stays alive and runs the jobs it is given one at a time, so that a test can
// act on several long-lived threads in a fixed order without sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <thread>

#include "tests/support/Eventually.h"

namespace synctest {

// Generous: a loaded 2-core machine must pass.
constexpr std::chrono::seconds kDeadline = quarn::testing::generousDeadline;

class SyncTestThread {
public:
    SyncTestThread() : mThread([this] { loop(); }) {}
    ~SyncTestThread() {
        {
            std::scoped_lock guard(mMutex);
            mStopping = true;
        }
        mWake.notify_one();
        mThread.join();
    }
    SyncTestThread(const SyncTestThread&) = delete;
    SyncTestThread& operator=(const SyncTestThread&) = delete;

    // Starts a job; the future tells when it is done and gives its result.
    template <typename F>
    auto post(F job) -> std::future<decltype(job())> {
        auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
        auto result = task->get_future();
        {
            std::scoped_lock guard(mMutex);
            mJobs.push([task] { (*task)(); });
        }
        mWake.notify_one();
        return result;
    }

    // Runs a job and waits for it (up to the deadline); returns its result.
    template <typename F>
    auto run(F job) -> decltype(job()) {
        auto result = post(std::move(job));
        if (result.wait_for(kDeadline) != std::future_status::ready)
            throw std::runtime_error("job on test thread did not finish in time");
        return result.get();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mMutex);
                mWake.wait(lock, [this] { return mStopping || !mJobs.empty(); });
                if (mJobs.empty())
                    return;
                job = std::move(mJobs.front());
                mJobs.pop();
            }
            job();
        }
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    std::queue<std::function<void()>> mJobs;  // guarded by mMutex
    bool mStopping = false;                   // guarded by mMutex
    std::thread mThread;
};

using quarn::testing::eventually;

}  // namespace synctest
