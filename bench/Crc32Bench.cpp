// CRC-32 of a 16 MiB buffer: CCrc32 against zlib's crc32 on the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "legacy/platform/CCrc32.h"

namespace {

// 16u << 20 is 16,777,216, which fits zlib's uInt, so the length cast in zlibCrc loses nothing.
constexpr size_t kBytes = 16u << 20;

const std::vector<char>& data() {
    // Filled once, by whichever benchmark asks first. The fixed seed gives the same bytes in every
    // run, and each draw keeps only its low 8 bits.
    static const std::vector<char> bytes = [] {
        std::vector<char> b(kBytes);
        std::mt19937 generator(42);
        for (auto& c : b) {
            c = static_cast<char>(generator());
        }
        return b;
    }();
    return bytes;
}

unsigned zlibCrc(const std::vector<char>& bytes) {
    return static_cast<unsigned>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void ours(benchmark::State& state) {
    const auto& bytes = data();
    VREX::CCrc32 crc(VREX::CCrc32::kStandardPolynomial, false);
    unsigned value = 0;
    for (auto _ : state) {
        // Restarting before every Calc keeps the value independent of the iteration count, which
        // the comparison after the loop relies on.
        crc.Reset();
        value = crc.Calc(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(value);
    }
    // Checked outside the timed loop and on the last value only. A mismatch marks the run as
    // failed.
    if (value != zlibCrc(bytes)) {
        state.SkipWithError("CCrc32 differs from zlib");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void anchor(benchmark::State& state) {
    const auto& bytes = data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(zlibCrc(bytes));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

}  // namespace

BENCHMARK(ours)->Name("Crc32/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(anchor)->Name("Crc32/anchor")->Unit(benchmark::kMillisecond);
