#pragma once

// Asynchronous copies of host buffers run on a small pool of worker threads that lives for
// the whole process; starting a thread per copy would cost more than the copy itself. Each
// copy has its own completion. A copy is cut into stripes of rows; a caller that waits for
// it copies the stripes no worker has taken yet, so waiting never costs more than copying.
//
// Copies come in bursts (one per frame), so an idle worker, and a caller waiting for a
// copy, first poll for a few tens of microseconds before they block: a hand-over then
// needs no system call on either side.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace quarn::filterChain::detail {

class CopyTask {
public:
    // work(stripe) is called once for every stripe in [0, stripes), in any order, possibly
    // on several threads at once.
    CopyTask(std::function<void(int stripe)> work, int stripes);

    // Copies the stripes nobody has taken yet; an exception of the work is kept for get().
    void run() noexcept;
    // Takes part in the work, then waits until every stripe is done. Keeps the outcome:
    // get() still reports it.
    void wait();
    // Waits, then raises what the work raised.
    void get();

private:
    void finishStripe() noexcept;

    std::function<void(int)> work_;
    int const stripes_;
    std::atomic<int> nextStripe_{0};
    std::atomic<int> remaining_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    std::exception_ptr error_;  // guarded by mutex_; complete once done_ is set
};

struct RowCopy;

// Queues the copy on the pool and returns its completion.
std::shared_ptr<CopyTask> startCopy(RowCopy const& copy);

}  // namespace quarn::filterChain::detail
