#pragma once

// Shared pieces of the CPU filter benchmarks: seeded 640 × 480 matrices, CPU buffers over
// them, the thread setting of a benchmark's argument (1: one thread, 0: all cores) and a
// filter made by the factory whose "output" is caught by an inline CPU fake sink.

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <memory>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPUFakeSinkFilter.h"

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

}  // namespace quarn::filterChain::bench
