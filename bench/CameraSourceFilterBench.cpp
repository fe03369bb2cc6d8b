// The camera source filter's two hot paths, with the emulator's FFF frames of 320x240 and
// 640x480: the stream thread's insertFrame against a memcpy of the same bytes into a reused
// vector (and, to show where a difference lies, into two vectors in turn), and insertFrame
// followed by the pipeline's updateFromSource into a sink that reads the first and last
// byte, against a memcpy followed by a bare delivery of the copy. The "allocations" counter
// counts heap allocations per frame once the buffers exist (it must stay 0).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/CountingAllocator.h"
#include "core/fff/FFFSimulator.h"
#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/Filter.h"
#include "core/live/streaming/CameraSourceFilter.h"

namespace {

using quarn::filterChain::BinaryDataObject;
using quarn::filterChain::DataType;
using quarn::filterChain::FilterResult;
using quarn::filterChain::GenericFilter;
using quarn::filterChain::InputPin;
using quarn::filterChain::Object;
using quarn::filterChain::OutputPin;

std::vector<std::uint8_t> emulatedFrame(int width, int height) {
    quarn::fff::FFFSimulator simulator;
    simulator.create(width, height);
    simulator.updateNextFrame();
    auto const bytes = simulator.getFFFData();
    return {bytes.begin(), bytes.end()};
}

// Reads the first and last byte of every frame it receives.
class EdgeReadingSink : public GenericFilter {
public:
    EdgeReadingSink() { input = addInputPin("input", this, {}, {}, DataType::fff); }
    char const* getDescription() const override { return "reads the first and last byte"; }
    void release() override { delete this; }

    InputPin* input = nullptr;
    std::uint32_t sum = 0;

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override {
        auto const bytes = static_cast<BinaryDataObject const&>(object).getBytes();
        if (!bytes.empty()) sum += bytes.front() + bytes.back();
        return {};
    }
};

// A source with a bare output pin, for the anchor's delivery.
class BareSource : public GenericFilter {
public:
    BareSource() { output = addOutputPin("output", this, {}, {}, DataType::fff); }
    char const* getDescription() const override { return "bare source"; }
    void release() override { delete this; }

    OutputPin* output = nullptr;

protected:
    FilterResult updateImpl(Object const&, InputPin const&) override { return {}; }
};

void countAllocations(benchmark::State& state, std::size_t before, std::size_t frameBytes) {
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(calvora::bench::heapAllocations.load() - before), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frameBytes));
}

void insertFrame(benchmark::State& state) {
    auto const frame = emulatedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    quarn::live::streaming::CameraSourceFilter filter(DataType::fff);
    for (int warmUp = 0; warmUp < 4; ++warmUp) filter.insertFrame(frame);
    auto const before = calvora::bench::heapAllocations.load();
    for (auto _ : state) {
        filter.insertFrame(frame);
        benchmark::ClobberMemory();
    }
    countAllocations(state, before, frame.size());
}

void copyFrame(benchmark::State& state) {
    auto const frame = emulatedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<std::uint8_t> target(frame.size());
    for (auto _ : state) {
        std::memcpy(target.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// The same copy into two vectors in turn: an insert that finds no spent buffer takes the
// oldest waiting one, so without a running pipeline the filter writes its two buffers in turn
// and works on twice the memory of a single reused vector.
void copyFrameAlternately(benchmark::State& state) {
    auto const frame = emulatedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<std::uint8_t> targets[2] = {std::vector<std::uint8_t>(frame.size()),
                                            std::vector<std::uint8_t>(frame.size())};
    std::size_t next = 0;
    for (auto _ : state) {
        auto& target = targets[next];
        next ^= 1;
        std::memcpy(target.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void insertAndDeliver(benchmark::State& state) {
    auto const frame = emulatedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    quarn::live::streaming::CameraSourceFilter filter(DataType::fff);
    EdgeReadingSink sink;
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.input);
    for (int warmUp = 0; warmUp < 4; ++warmUp) {
        filter.insertFrame(frame);
        filter.updateFromSource();
    }
    auto const before = calvora::bench::heapAllocations.load();
    for (auto _ : state) {
        filter.insertFrame(frame);
        benchmark::DoNotOptimize(filter.updateFromSource());
    }
    countAllocations(state, before, frame.size());
    benchmark::DoNotOptimize(sink.sum);
}

void copyAndDeliver(benchmark::State& state) {
    auto const frame = emulatedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<std::uint8_t> copy(frame.size());
    BareSource source;
    EdgeReadingSink sink;
    source.output->connect(*sink.input);
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        auto const object = BinaryDataObject::attachTo(copy);
        benchmark::DoNotOptimize(source.output->deliver(object));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
    benchmark::DoNotOptimize(sink.sum);
}

}  // namespace

BENCHMARK(insertFrame)->Name("SourceFilterInsert320/ours")->Args({320, 240})->MinTime(1.0);
BENCHMARK(copyFrame)->Name("SourceFilterInsert320/anchor")->Args({320, 240})->MinTime(1.0);
BENCHMARK(insertFrame)->Name("SourceFilterInsert640/ours")->Args({640, 480})->MinTime(1.0);
BENCHMARK(copyFrame)->Name("SourceFilterInsert640/anchor")->Args({640, 480})->MinTime(1.0);
BENCHMARK(insertFrame)->Name("SourceFilterInsertTwoBuffers320/ours")->Args({320, 240})->MinTime(1.0);
BENCHMARK(copyFrameAlternately)->Name("SourceFilterInsertTwoBuffers320/anchor")->Args({320, 240})->MinTime(1.0);
BENCHMARK(insertAndDeliver)->Name("SourceFilterDeliver320/ours")->Args({320, 240})->MinTime(1.0);
BENCHMARK(copyAndDeliver)->Name("SourceFilterDeliver320/anchor")->Args({320, 240})->MinTime(1.0);
BENCHMARK(insertAndDeliver)->Name("SourceFilterDeliver640/ours")->Args({640, 480})->MinTime(1.0);
BENCHMARK(copyAndDeliver)->Name("SourceFilterDeliver640/anchor")->Args({640, 480})->MinTime(1.0);
