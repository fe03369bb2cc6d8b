// The CPU conversion filter's static conversions on 640 x 480 images against OpenCV's
// cv::cvtColor and cv::Mat::convertTo, on one thread (cv::setNumThreads(1) on both sides) and on
// all cores ("<Group>AllCores" pairs). The JFIF pairs measure time only: OpenCV's YCrCb has
// the other channel order and its own constants.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/colour/CPUConversionFilter.h"

namespace {

namespace fc = quarn::filterChain;

// Times a static conversion and an OpenCV call on identically seeded pixels, so both sides of a
// pair see the same input. Each benchmark first applies its thread argument, since
// cv::setNumThreads acts on the whole process and would otherwise keep the previous benchmark's
// value. Source and output are declared outside the timed loop, which holds little more than the
// conversion itself. The macro at the end registers both sides under one group name, with argument
// 1 for one thread and 0 for all cores.
void setConversionBenchThreads(benchmark::State const& state) {
    cv::setNumThreads(state.range(0) == 1 ? 1 : cv::getNumberOfCPUs());
}

// The fixed seed repeats the same pixels on every call. The upper bound is exclusive, so 256 lets
// bytes reach 255 and 65536 lets 16-bit values reach 65535.
cv::Mat conversionBenchMat(int type) {
    cv::Mat m(480, 640, type);
    // Half floats are drawn as 32-bit floats and then narrowed; ±1000 lies well inside the half
    // range of about ±65504, so no pixel becomes infinite.
    if (CV_MAT_DEPTH(type) == CV_16F) {
        cv::Mat floats(480, 640, CV_32F);
        cv::RNG(7).fill(floats, cv::RNG::UNIFORM, -1000.0, 1000.0);
        floats.convertTo(m, CV_16F);
        return m;
    }
    cv::RNG(7).fill(m, cv::RNG::UNIFORM, 0.0, CV_MAT_DEPTH(type) == CV_8U ? 256.0 : 65536.0);
    return m;
}

template <quarn::ConversionType Type, int SourceType, quarn::ColorSpaceType Space>
void ConversionOurs(benchmark::State& state) {
    setConversionBenchThreads(state);
    cv::Mat const source = conversionBenchMat(SourceType);
    fc::CPUBuffer input;
    if constexpr (CV_MAT_DEPTH(SourceType) == CV_16F) {
        input.upload(source.data, static_cast<int>(source.step), source.cols, source.rows, fc::PixelType::f16c1);
    } else {
        input.upload(source);
    }
    input.colorSpace = Space;
    fc::CPUBuffer output;
    for (auto _ : state) {
        fc::CPUConversionFilter::convert(Type, input, output);
        benchmark::DoNotOptimize(output.getData());
    }
}

template <int SourceType, int Code>
void ConversionAnchor(benchmark::State& state) {
    setConversionBenchThreads(state);
    cv::Mat const source = conversionBenchMat(SourceType);
    cv::Mat output;
    for (auto _ : state) {
        // A negative Code stands for no colour conversion: the image is widened to float without
        // scaling, so 65535 becomes 65535.0.
        if constexpr (Code >= 0) {
            cv::cvtColor(source, output, Code);
        } else {
            source.convertTo(output, CV_32F);
        }
        benchmark::DoNotOptimize(output.data);
    }
}

using CT = quarn::ConversionType;
using CS = quarn::ColorSpaceType;

}  // namespace

// UseRealTime reports wall time, because the calling thread's CPU time would miss work done by
// other threads. The last registration has no semicolon; the caller supplies it.
#define CONVERSION_BENCH_PAIR(group, ours, anchor)                                                            \
    BENCHMARK(ours)->Name(group "/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();               \
    BENCHMARK(anchor)->Name(group "/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();           \
    BENCHMARK(ours)->Name(group "AllCores/ours")->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();       \
    BENCHMARK(anchor)->Name(group "AllCores/anchor")->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime()

// Template arguments that contain commas need the extra parentheses, or the preprocessor would
// split them into separate macro arguments.
CONVERSION_BENCH_PAIR("YcbcrJfifToRgb", (ConversionOurs<CT::ycbcrJfifToRgb, CV_8UC3, CS::ycbcrJfif>),
                      (ConversionAnchor<CV_8UC3, cv::COLOR_YCrCb2RGB>));
CONVERSION_BENCH_PAIR("RgbToYcbcrJfif", (ConversionOurs<CT::rgbToYcbcrJfif, CV_8UC3, CS::rgb>),
                      (ConversionAnchor<CV_8UC3, cv::COLOR_RGB2YCrCb>));
CONVERSION_BENCH_PAIR("RgbToBgra", (ConversionOurs<CT::rgbToBgra, CV_8UC3, CS::rgb>),
                      (ConversionAnchor<CV_8UC3, cv::COLOR_RGB2BGRA>));
CONVERSION_BENCH_PAIR("BgraToRgb", (ConversionOurs<CT::bgraToRgb, CV_8UC4, CS::bgra>),
                      (ConversionAnchor<CV_8UC4, cv::COLOR_BGRA2RGB>));
CONVERSION_BENCH_PAIR("UshortToFloat", (ConversionOurs<CT::ushortToFloat, CV_16UC1, CS::undefined>),
                      (ConversionAnchor<CV_16UC1, -1>));
CONVERSION_BENCH_PAIR("HalfToFloat", (ConversionOurs<CT::halfToFloat, CV_16FC1, CS::undefined>),
                      (ConversionAnchor<CV_16FC1, -1>));

#undef CONVERSION_BENCH_PAIR
