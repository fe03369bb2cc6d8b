/*
 * Splits a row copy into stripes and shares them between one pool worker and whoever waits for the
 * result. startCopy queues the task once, so a single worker pops it; that worker and each waiter
 * then claim stripes from the same atomic counter in CopyTask::run. The last stripe to finish
 * marks the task done, and get raises the stored exception. The pool's mutex guards the queue and
 * the count of sleeping workers, while an atomic copy of the queue's size lets idle workers poll
 * without the lock.
 */
#include "core/filterchain/detail/CopyWorker.h"

#include "core/filterchain/detail/RowCopy.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::filterChain::detail {

namespace {

using Clock = std::chrono::steady_clock;

// How long an idle worker, or a waiting caller, polls before it blocks.
constexpr auto pollTime = std::chrono::microseconds(50);
constexpr unsigned workerCount = 2;

void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls until ready() holds or the poll time is over; whether it held.
template <typename Ready>
bool pollFor(Ready ready) {
    auto const deadline = Clock::now() + pollTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            cpuRelax();
        }
        if (Clock::now() >= deadline) return ready();
    }
}

// The process-wide pool. At exit its destructor lets the workers finish every queued copy,
// then joins them.
class CopyWorkerPool {
public:
    static CopyWorkerPool& instance() {
        static CopyWorkerPool pool;
        return pool;
    }

    void submit(std::shared_ptr<CopyTask> task) {
        bool wake = false;
        {
            std::scoped_lock lock(mutex_);
            queue_.push_back(std::move(task));
            // Only a hint for pollers: a worker looks at the queue again under the mutex before it
            // takes a task.
            queued_.store(queue_.size(), std::memory_order_release);
            // A polling worker sees queued_ and needs no notification; one that blocks has counted
            // itself under this same mutex.
            wake = sleeping_ > 0;
        }
        if (wake) wakeUp_.notify_one();
    }

    ~CopyWorkerPool() {
        {
            std::scoped_lock lock(mutex_);
            stopping_ = true;
        }
        wakeUp_.notify_all();
        for (auto& thread : threads_) thread.join();
    }

    CopyWorkerPool(CopyWorkerPool const&) = delete;
    CopyWorkerPool& operator=(CopyWorkerPool const&) = delete;

private:
    CopyWorkerPool() {
        threads_.reserve(workerCount);
        for (unsigned i = 0; i < workerCount; ++i) threads_.emplace_back([this] { work(); });
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!queue_.empty()) {
                auto task = std::move(queue_.front());
                queue_.pop_front();
                queued_.store(queue_.size(), std::memory_order_release);
                lock.unlock();
                task->run();
                // Released before relocking, so a task whose last reference goes here is not
                // destroyed under the pool's mutex.
                task.reset();
                lock.lock();
                continue;
            }
            // Reached only with an empty queue, which is why shutdown still runs the queued
            // copies.
            if (stopping_) return;
            lock.unlock();
            pollFor([this] { return queued_.load(std::memory_order_acquire) > 0; });
            lock.lock();
            if (!queue_.empty() || stopping_) continue;
            ++sleeping_;
            wakeUp_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --sleeping_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::deque<std::shared_ptr<CopyTask>> queue_;  // guarded by mutex_
    std::atomic<std::size_t> queued_{0};           // the queue's size, for polling without the lock
    unsigned sleeping_ = 0;                        // guarded by mutex_
    bool stopping_ = false;                        // guarded by mutex_
    std::vector<std::thread> threads_;
};

}  // namespace

CopyTask::CopyTask(std::function<void(int)> work, int stripes)
    : work_(std::move(work)), stripes_(std::max(stripes, 1)), remaining_(stripes_) {}

void CopyTask::run() noexcept {
    for (;;) {
        // Each call gets a distinct number, so relaxed order is enough; late callers land past
        // stripes_ and return.
        int const stripe = nextStripe_.fetch_add(1, std::memory_order_relaxed);
        if (stripe >= stripes_) return;
        try {
            work_(stripe);
        } catch (...) {
            std::scoped_lock lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
        // Counted after an exception too, or waiters would never wake.
        finishStripe();
    }
}

void CopyTask::finishStripe() noexcept {
    if (remaining_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        // Without the mutex, done_ could be set between a waiter's check and its sleep, and the
        // notification would be lost.
        std::scoped_lock lock(mutex_);
        done_.store(true, std::memory_order_release);
    }
    finished_.notify_all();
}

void CopyTask::wait() {
    run();
    if (pollFor([this] { return done_.load(std::memory_order_acquire); })) return;
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return done_.load(std::memory_order_acquire); });
}

void CopyTask::get() {
    wait();
    std::exception_ptr error;
    {
        std::scoped_lock lock(mutex_);
        // Copied, not moved, so a second get raises the same exception again.
        error = error_;
    }
    if (error) std::rethrow_exception(error);
}

std::shared_ptr<CopyTask> startCopy(RowCopy const& copy) {
    // Stripes of about 64 KiB: small enough to share a frame between a worker and the
    // waiting caller, large enough that taking one costs nothing in comparison.
    constexpr std::int64_t stripeBytes = 64 * 1024;
    // The 1 keeps the division below defined when both strides are zero.
    std::int64_t const rowSpan = std::max<std::int64_t>({copy.sourceStride, copy.destinationStride, 1});
    std::int64_t const rowsPerStripe = std::max<std::int64_t>(1, stripeBytes / rowSpan);
    // Rounded up: strides of 8192 give 8 rows per stripe, so 100 rows make 107 / 8 = 13 stripes,
    // the last holding rows 96 to 99.
    std::int64_t const stripes = std::max<std::int64_t>(1, (copy.rows + rowsPerStripe - 1) / rowsPerStripe);
    // Only the descriptor is captured by value; both memory blocks must stay valid until the task
    // is done.
    auto task = std::make_shared<CopyTask>(
        [copy, rowsPerStripe](int stripe) {
            RowCopy part = copy;
            std::int64_t const firstRow = stripe * rowsPerStripe;
            part.rows = std::min(rowsPerStripe, copy.rows - firstRow);
            if (part.rows <= 0 || copy.source == nullptr || copy.destination == nullptr) return;
            part.source += firstRow * copy.sourceStride;
            part.destination += firstRow * copy.destinationStride;
            copyRows(part);
        },
        static_cast<int>(stripes));
    CopyWorkerPool::instance().submit(task);
    return task;
}

}  // namespace quarn::filterChain::detail
