// Byte swaps of a 640x480 frame of 16-bit pixels against memcpy of the frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "legacy/platform/Endian.h"

namespace {

constexpr int kPixels = 640 * 480;

std::vector<unsigned short> frame() {
    std::vector<unsigned short> pixels(kPixels);
    for (int i = 0; i < kPixels; ++i) {
        pixels[i] = static_cast<unsigned short>(i * 7919);
    }
    return pixels;
}

void ours(benchmark::State& state) {
    std::vector<unsigned short> pixels = frame();
    for (auto _ : state) {
        // The swap works in place on one buffer, so each iteration undoes the one before it:
        // 0x1234 becomes 0x3412, then 0x1234 again.
        endianSwapWords(pixels.data(), kPixels);
        benchmark::ClobberMemory();
    }
    // Widening the iteration count first keeps the product in 64 bits; each iteration counts 640 *
    // 480 * 2 = 614,400 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPixels * 2);
}

void anchor(benchmark::State& state) {
    const std::vector<unsigned short> source = frame();
    // Allocated and zeroed before the loop, so the timing covers the copy alone.
    std::vector<unsigned short> target(kPixels);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kPixels * sizeof(unsigned short));
        benchmark::ClobberMemory();
    }
    // Counts the frame once, not read plus write, so the rate compares directly with the swap's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPixels * 2);
}

}  // namespace

BENCHMARK(ours)->Name("EndianSwapWords/ours");
BENCHMARK(anchor)->Name("EndianSwapWords/anchor");
