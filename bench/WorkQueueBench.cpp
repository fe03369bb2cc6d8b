// First-in-first-out throughput of the work queue, one producer and one consumer
// thread, against a plain queue made of a mutex, a condition variable and a deque.
// Each iteration hands 100 000 items over to a consumer thread.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "quarn/tools/WorkQueue.h"

namespace {

constexpr std::int64_t itemsPerIteration = 100000;
constexpr std::int64_t endOfItems = -1;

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

void workQueue(benchmark::State& state) {
    quarn::WorkQueue<std::int64_t> queue;
    for (auto _ : state) {
        std::int64_t sum = 0;
        std::thread consumer([&] {
            std::int64_t local = 0;  // kept off the producer's cache lines
            queue.workWith([&](std::int64_t item) {
                if (item == endOfItems) {
                    queue.abort();
                } else {
                    local += item;
                }
            });
            sum = local;
        });
        for (std::int64_t i = 0; i < itemsPerIteration; ++i) {
            queue.push(i);
        }
        queue.push(endOfItems);
        consumer.join();
        queue.reset();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * itemsPerIteration);
}

void plainQueue(benchmark::State& state) {
    PlainQueue queue;
    for (auto _ : state) {
        std::int64_t sum = 0;
        std::thread consumer([&] {
            std::int64_t local = 0;  // kept off the producer's cache lines
            for (;;) {
                const std::int64_t item = queue.pop();
                if (item == endOfItems) {
                    break;
                }
                local += item;
            }
            sum = local;
        });
        for (std::int64_t i = 0; i < itemsPerIteration; ++i) {
            queue.push(i);
        }
        queue.push(endOfItems);
        consumer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * itemsPerIteration);
}

}  // namespace

BENCHMARK(workQueue)->Name("WorkQueue/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(plainQueue)->Name("WorkQueue/anchor")->UseRealTime()->Unit(benchmark::kMillisecond);
