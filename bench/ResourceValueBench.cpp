// Copying a 640x480 picture of 16-bit pixels held in a transparent resource value that owns
// its bytes, against a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "legacy/resourcetree/CResourceValue.h"

namespace {

using VREX::CResourceValue;

// 614,400 bytes. The source value, the target vector and the byte counts all use this size, so
// both rates refer to the same amount of data.
constexpr unsigned int kPictureBytes = 640 * 480 * 2;

std::vector<char> Pixels() {
    std::vector<char> pixels(kPictureBytes);
    for (unsigned int i = 0; i < kPictureBytes; ++i) {
        // A fixed pattern gives both benchmarks the same bytes: 7, 38, 69 and so on, repeating
        // after 256 bytes.
        pixels[i] = static_cast<char>(i * 31u + 7u);
    }
    return pixels;
}

void CopyOwningValue(benchmark::State& state) {
    std::vector<char> pixels = Pixels();
    const CResourceValue source(pixels.data(), kPictureBytes, CResourceValue::COPY_TYPE_COPY,
                                CResourceValue::VALUE_HINT_NONE, 1);
    for (auto _ : state) {
        // The copy is built and destroyed inside the loop, so the time includes whatever the value
        // does to obtain and release its storage.
        CResourceValue copy(source);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPictureBytes);
}

void CopyWithMemcpy(benchmark::State& state) {
    const std::vector<char> pixels = Pixels();
    // Allocated and zeroed once before the loop, so the allocation stays out of the timing.
    std::vector<char> target(kPictureBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), pixels.data(), kPictureBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPictureBytes);
}

}  // namespace

BENCHMARK(CopyOwningValue)->Name("TransparentCopy640x480x16/ours");
BENCHMARK(CopyWithMemcpy)->Name("TransparentCopy640x480x16/anchor");
