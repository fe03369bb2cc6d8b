// Blocking calls of the in-process remote properties and commands against their anchor:
// one mutex lock and unlock plus one promise/future round trip, which is the least a
// blocking call over a callback form can cost. The transformed read is measured against
// the read of the local property it wraps.
#include <benchmark/benchmark.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "core/live/remote/LocalCommand.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/TransformedProperty.h"

namespace {

int promiseRoundTrip(std::mutex& mutex, int value) {
    std::promise<int> promise;
    auto future = promise.get_future();
    {
        std::scoped_lock lock(mutex);
        promise.set_value(value);
    }
    return future.get();
}

void getSyncOurs(benchmark::State& state) {
    quarn::live::remote::LocalProperty<int> property(7);
    for (auto _ : state) benchmark::DoNotOptimize(property.getSync());
}

void getSyncAnchor(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) benchmark::DoNotOptimize(promiseRoundTrip(mutex, 7));
}

void setSyncOurs(benchmark::State& state) {
    quarn::live::remote::LocalProperty<int> property(0);
    int heard = 0;
    property.subscribe([&](int value) { heard += value; });
    int value = 0;
    for (auto _ : state) benchmark::DoNotOptimize(property.setSync(++value));
    benchmark::DoNotOptimize(heard);
}

void setSyncAnchor(benchmark::State& state) {
    std::mutex mutex;
    int heard = 0;
    std::function<void(int)> subscriber = [&](int value) { heard += value; };
    int value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(promiseRoundTrip(mutex, ++value));
        subscriber(value);
    }
    benchmark::DoNotOptimize(heard);
}

void executeSyncOurs(benchmark::State& state) {
    quarn::live::remote::LocalCommand<void()> command([] { return std::error_code(); });
    for (auto _ : state) benchmark::DoNotOptimize(command.executeSync());
}

void transformedGetOurs(benchmark::State& state) {
    quarn::live::remote::TransformedProperty<int, quarn::live::remote::LocalProperty<int>> property(
        [](int v) { return v + 1; }, [](int v) { return v - 1; }, 7);
    for (auto _ : state) benchmark::DoNotOptimize(property.getSync());
}

}  // namespace

BENCHMARK(getSyncOurs)->Name("LocalPropertyGetSync/ours");
BENCHMARK(getSyncAnchor)->Name("LocalPropertyGetSync/anchor");
BENCHMARK(setSyncOurs)->Name("LocalPropertySetSync/ours");
BENCHMARK(setSyncAnchor)->Name("LocalPropertySetSync/anchor");
BENCHMARK(executeSyncOurs)->Name("LocalCommandExecuteSync/ours");
BENCHMARK(getSyncAnchor)->Name("LocalCommandExecuteSync/anchor");
BENCHMARK(transformedGetOurs)->Name("TransformedGetSync/ours");
BENCHMARK(getSyncOurs)->Name("TransformedGetSync/anchor");
