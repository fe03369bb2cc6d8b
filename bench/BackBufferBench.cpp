// The back buffer's hot path, one 640x480 16-bit frame written by the producer and
// read by the consumer, against the bare copy of that frame. The "allocations" counter
// counts heap allocations per frame once the pool is warm: the frames' storage is reused,
// so only the buffer lists' own blocks come and go (one for a dozen frames or so).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/CountingAllocator.h"
#include "quarn/tools/BackBuffer.h"

namespace {

constexpr std::size_t frameBytes = 640 * 480 * sizeof(std::uint16_t);

std::vector<std::uint8_t> sourceFrame() {
    std::vector<std::uint8_t> frame(frameBytes);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(i * 7);
    }
    return frame;
}

void insertAndReadNewest(benchmark::State& state) {
    const auto source = sourceFrame();
    quarn::BackBuffer<std::vector<std::uint8_t>> frames;
    const std::function<void(std::vector<std::uint8_t>&)> fill = [&source](std::vector<std::uint8_t>& buffer) {
        buffer.resize(source.size());
        std::memcpy(buffer.data(), source.data(), source.size());
    };
    const std::function<void(const std::vector<std::uint8_t>&, quarn::filterChain::FrameId)> read =
        [](const std::vector<std::uint8_t>& frame, quarn::filterChain::FrameId) {
            benchmark::DoNotOptimize(frame.data());
        };
    for (int warmUp = 0; warmUp < 4; ++warmUp) {
        frames.insert(fill);
        frames.withNewest(read);
    }
    const std::size_t allocationsBefore = calvora::bench::heapAllocations.load();
    for (auto _ : state) {
        frames.insert(fill);
        frames.withNewest(read);
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(calvora::bench::heapAllocations.load() - allocationsBefore), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frameBytes));
}

void copyFrame(benchmark::State& state) {
    const auto source = sourceFrame();
    std::vector<std::uint8_t> target(frameBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frameBytes));
}

}  // namespace

BENCHMARK(insertAndReadNewest)->Name("BackBuffer/ours")->MinTime(1.0);
BENCHMARK(copyFrame)->Name("BackBuffer/anchor")->MinTime(1.0);
