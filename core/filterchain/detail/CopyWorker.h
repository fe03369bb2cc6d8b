#pragma once

// Asynchronous copies of host buffers run on a small pool of worker threads that lives for
// the whole process; starting a thread per copy would cost more than the copy itself.
// Each copy has its own completion. A caller that waits for a copy no worker has started
// yet runs it on its own thread, so waiting never costs more than copying.

#include <atomic>
#include <functional>
#include <future>
#include <memory>

namespace quarn::filterChain::detail {

class CopyTask {
public:
    explicit CopyTask(std::function<void()> work);

    // Runs the work unless it has already been started elsewhere; an exception it throws
    // is kept for get().
    void run() noexcept;
    // Waits until the work has completed (running it here when nobody has started it).
    // Keeps the completion: get() still reports it.
    void wait();
    // Waits, then raises what the work raised. Once only.
    void get();

private:
    std::atomic<bool> started_{false};
    std::function<void()> work_;
    std::promise<void> promise_;
    std::future<void> future_;
};

// Queues the work on the pool and returns its completion.
std::shared_ptr<CopyTask> startCopy(std::function<void()> work);

}  // namespace quarn::filterChain::detail
