#include "core/filterchain/detail/CopyWorker.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::filterChain::detail {

namespace {

// The process-wide pool. At exit its destructor lets the workers finish every queued copy,
// then joins them.
class CopyWorkerPool {
public:
    static CopyWorkerPool& instance() {
        static CopyWorkerPool pool;
        return pool;
    }

    void submit(std::shared_ptr<CopyTask> task) {
        {
            std::scoped_lock lock(mutex_);
            queue_.push_back(std::move(task));
        }
        wakeUp_.notify_one();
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
        unsigned const count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        threads_.reserve(count);
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }

    void work() {
        for (;;) {
            std::shared_ptr<CopyTask> task;
            {
                std::unique_lock lock(mutex_);
                wakeUp_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;  // stopping, and nothing is left to do
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task->run();
        }
    }

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::deque<std::shared_ptr<CopyTask>> queue_;  // guarded by mutex_
    bool stopping_ = false;                        // guarded by mutex_
    std::vector<std::thread> threads_;
};

}  // namespace

CopyTask::CopyTask(std::function<void()> work) : work_(std::move(work)), future_(promise_.get_future()) {}

void CopyTask::run() noexcept {
    if (started_.exchange(true, std::memory_order_acq_rel)) return;
    try {
        work_();
        promise_.set_value();
    } catch (...) {
        promise_.set_exception(std::current_exception());
    }
}

void CopyTask::wait() {
    run();
    future_.wait();
}

void CopyTask::get() {
    run();
    future_.get();
}

std::shared_ptr<CopyTask> startCopy(std::function<void()> work) {
    auto task = std::make_shared<CopyTask>(std::move(work));
    CopyWorkerPool::instance().submit(task);
    return task;
}

}  // namespace quarn::filterChain::detail
