// First-in-first-out throughput of the work queue, one producer and one consumer
// thread, against a plain queue made of a mutex, a condition variable and a deque.
// One consumer thread serves the whole run, as a stream's worker does; each iteration
// hands 100 000 items over to it and waits until it has taken the last one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "quarn/tools/WorkQueue.h"

namespace {

constexpr std::int64_t itemsPerIteration = 100000;
constexpr std::int64_t endOfBatch = -1;
constexpr std::int64_t endOfItems = -2;

class PlainQueue {
public:
    void push(std::int64_t item) {
        {
            std::scoped_lock lock(mutex_);
            items_.push_back(item);
        }
        itemAdded_.notify_one();
    }

    std::int64_t pop() {
        std::unique_lock lock(mutex_);
        itemAdded_.wait(lock, [this] { return !items_.empty(); });
        const std::int64_t item = items_.front();
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable itemAdded_;
    std::deque<std::int64_t> items_;
};

// What the consumer has seen, on a cache line of its own.
struct alignas(64) Progress {
    std::atomic<std::int64_t> batches{0};
    std::int64_t sum = 0;
};

// Pushes one batch per iteration and waits until the consumer has seen its end.
template <typename Push>
void produce(benchmark::State& state, Push push, Progress& progress) {
    std::int64_t batches = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < itemsPerIteration; ++i) {
            push(i);
        }
        push(endOfBatch);
        ++batches;
        while (progress.batches.load(std::memory_order_acquire) != batches) {
            std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(state.iterations() * itemsPerIteration);
}

void workQueue(benchmark::State& state) {
    quarn::WorkQueue<std::int64_t> queue;
    Progress progress;
    std::thread consumer([&] {
        std::int64_t sum = 0;
        queue.workWith([&](std::int64_t item) {
            if (item == endOfBatch) {
                progress.batches.fetch_add(1, std::memory_order_release);
            } else {
                sum += item;
            }
        });
        progress.sum = sum;
    });
    produce(state, [&](std::int64_t item) { queue.push(item); }, progress);
    queue.abort();
    consumer.join();
    benchmark::DoNotOptimize(progress.sum);
}

void plainQueue(benchmark::State& state) {
    PlainQueue queue;
    Progress progress;
    std::thread consumer([&] {
        std::int64_t sum = 0;
        for (;;) {
            const std::int64_t item = queue.pop();
            if (item == endOfItems) {
                break;
            }
            if (item == endOfBatch) {
                progress.batches.fetch_add(1, std::memory_order_release);
            } else {
                sum += item;
            }
        }
        progress.sum = sum;
    });
    produce(state, [&](std::int64_t item) { queue.push(item); }, progress);
    queue.push(endOfItems);
    consumer.join();
    benchmark::DoNotOptimize(progress.sum);
}

}  // namespace

BENCHMARK(workQueue)->Name("WorkQueue/ours")->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(plainQueue)->Name("WorkQueue/anchor")->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
