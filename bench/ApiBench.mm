// The Objective-C interface's shared conversions against their plain C++ anchors:
// - ApiToUIImage: a 640 x 480 rgba view into a platform image, against memcpy of its bytes;
// - ApiExecuteWithCatch: +[VREXCamera executeWithCatch:error:] around a block that returns,
//   against calling the block.
#import "api/VREXCamera.h"
#import "api/VREXThermalImage.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int benchWidth = 640;
constexpr int benchHeight = 480;
constexpr int benchStride = benchWidth * 4;

std::vector<std::uint8_t> const& benchPixels() {
    static std::vector<std::uint8_t> const pixels(static_cast<std::size_t>(benchStride) * benchHeight, 0x5a);
    return pixels;
}

void toUIImageOurs(benchmark::State& state) {
    quarn::filterChain::CPUBufferView view(benchPixels().data(), benchStride, benchWidth, benchHeight,
                                           quarn::filterChain::PixelType::u8c4);
    view.colorSpace = quarn::ColorSpaceType::rgba;
    for (auto _ : state) {
        @autoreleasepool {
            UIImage* image = [VREXThermalImage toUIImage:view];
            benchmark::DoNotOptimize(image);
        }
    }
}

void toUIImageAnchor(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh, uninitialised block each time, as the image's data is.
        std::unique_ptr<std::uint8_t[]> target(new std::uint8_t[benchPixels().size()]);
        std::memcpy(target.get(), benchPixels().data(), benchPixels().size());
        benchmark::DoNotOptimize(target.get());
    }
}

void executeWithCatchOurs(benchmark::State& state) {
    __block int calls = 0;
    VREXVoidBlock block = ^{ ++calls; };
    NSError* error = nil;
    for (auto _ : state) {
        BOOL const done = [VREXCamera executeWithCatch:block error:&error];
        benchmark::DoNotOptimize(done);
    }
    benchmark::DoNotOptimize(calls);
}

void executeWithCatchAnchor(benchmark::State& state) {
    __block int calls = 0;
    VREXVoidBlock volatile block = ^{ ++calls; };
    for (auto _ : state) {
        block();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(calls);
}

}  // namespace

BENCHMARK(toUIImageOurs)->Name("ApiToUIImage/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(toUIImageAnchor)->Name("ApiToUIImage/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(executeWithCatchOurs)->Name("ApiExecuteWithCatch/ours");
BENCHMARK(executeWithCatchAnchor)->Name("ApiExecuteWithCatch/anchor");
