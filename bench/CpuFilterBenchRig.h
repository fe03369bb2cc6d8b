#pragma once

// Shared pieces of the CPU filter benchmarks: seeded 640 × 480 matrices, CPU buffers over
// them, the thread setting of a benchmark's argument (1: one thread, 0: all cores), a filter
// made by the factory whose "output" is caught by an inline CPU fake sink, and the two loops:
// a filter's full run per iteration, and an anchor's operation per iteration.

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <memory>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"

namespace quarn::filterChain::bench {

constexpr int kBenchWidth = 640;
constexpr int kBenchHeight = 480;

inline void setBenchThreads(benchmark::State const& state) {
    cv::setNumThreads(state.range(0) == 1 ? 1 : cv::getNumberOfCPUs());
}

inline cv::Mat seededMat(int type, double low, double high, int rows = kBenchHeight, int cols = kBenchWidth) {
    cv::Mat m(rows, cols, type);
    cv::RNG(7).fill(m, cv::RNG::UNIFORM, low, high);
    return m;
}

inline CPUBuffer bufferOver(cv::Mat const& m) {
    CPUBuffer buffer;
    buffer.upload(m);
    return buffer;
}

template <typename T>
std::unique_ptr<T, FilterRelease> benchFilter(char const* key) {
    FilterPtr made = FilterFactory::instance().create(DeviceType::cpu, key, nullptr);
    auto* typed = dynamic_cast<T*>(made.get());
    (void)made.release();
    return std::unique_ptr<T, FilterRelease>(typed);
}

// A filter with its "output" caught by an inline CPU fake sink.
template <typename T>
struct BenchRig {
    explicit BenchRig(char const* key)
        : filter(benchFilter<T>(key)), sink(benchFilter<CPUFakeSinkFilter>("FakeSinkFilter")) {
        dynamic_cast<OutputPin*>(filter->getPin("output"))->connect(*sink->getInputPin());
        sink->setInline(true);
    }
    InputPin& pin(char const* name) { return *dynamic_cast<InputPin*>(filter->getPin(name)); }
    std::unique_ptr<T, FilterRelease> filter;
    std::unique_ptr<CPUFakeSinkFilter, FilterRelease> sink;
};

// The filter's full computing run on a buffer over image (in the colour space given) per
// iteration, a new frame id each time; setup configures the filter first.
template <typename T, typename Setup>
void runFilterEveryIteration(benchmark::State& state, char const* key, cv::Mat const& image, Setup setup,
                             ColorSpaceType space = ColorSpaceType::undefined) {
    BenchRig<T> rig(key);
    setup(*rig.filter);
    CPUBuffer input = bufferOver(image);
    input.colorSpace = space;
    for (auto _ : state) {
        input.setDirty();
        if (!isSuccess(rig.pin("input").receive(input))) return state.SkipWithError("run failed");
    }
}

// An anchor: operation(image, out) per iteration.
template <typename Operation>
void runAnchorEveryIteration(benchmark::State& state, cv::Mat const& image, Operation operation) {
    cv::Mat out;
    for (auto _ : state) {
        operation(image, out);
        benchmark::DoNotOptimize(out.data);
    }
}

}  // namespace quarn::filterChain::bench
