// The CPU guided filter on one thread against the same formulas written as OpenCV calls:
// four normalized 7 × 7 box filters (reflected borders) with multiply, subtract, divide and
// add on f32; the reduced path against that anchor plus the two resizes.

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/CpuFilterBenchRig.h"
#include "core/filterchain/cpu/utility/CPUGuidedFilter.h"

namespace quarn::filterChain::bench {
namespace {

// Times the guided filter in three set-ups, each paired with an OpenCV anchor over an equally
// sized picture of values from 0 to 1000. Our side pushes one buffer into the filter's input pin,
// with a sink connected to its high-pass and its low-pass output. The anchor computes the low pass
// directly, at full size or between two resizes, depending on the factor.
constexpr float kGuidedBenchEpsilon = 5000.0f;

// The guided filter's formulas with OpenCV at k × k.
void guidedAnchor(cv::Mat const& image, cv::Mat& lowPass, int k) {
    cv::Size const window(k, k);
    // These intermediates are local, so their allocation in each call is part of the anchor's
    // time.
    cv::Mat mean, meanOfSquares, squares, variance, a, b, meanA, meanB;
    cv::boxFilter(image, mean, CV_32F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    cv::multiply(image, image, squares);
    cv::boxFilter(squares, meanOfSquares, CV_32F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    // variance first holds the squared mean; the next line turns it into mean of squares minus
    // squared mean.
    cv::multiply(mean, mean, variance);
    cv::subtract(meanOfSquares, variance, variance);
    // a holds the denominator for a moment, then variance / (variance + epsilon). A flat window
    // has variance 0, so a is 0 and the mean passes through; a variance of 15000 gives 15000 /
    // 20000 = 0.75, which keeps most of the detail.
    cv::add(variance, cv::Scalar(kGuidedBenchEpsilon), a);
    cv::divide(variance, a, a);
    cv::multiply(mean, a, b);
    // b = mean - a * mean, the offset that leaves a window's mean unchanged.
    cv::subtract(mean, b, b);
    // Each pixel lies in k * k windows, so their coefficients are averaged before being applied to
    // the image.
    cv::boxFilter(a, meanA, CV_32F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    cv::boxFilter(b, meanB, CV_32F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    cv::multiply(meanA, image, lowPass);
    cv::add(lowPass, meanB, lowPass);
}

void guidedOurs(benchmark::State& state, int width, int height, float factor) {
    cv::setNumThreads(1);
    auto filter = benchFilter<CPUGuidedFilter>("GuidedFilter");
    auto high = benchFilter<CPUFakeSinkFilter>("FakeSinkFilter");
    auto low = benchFilter<CPUFakeSinkFilter>("FakeSinkFilter");
    high->setInline(true);
    low->setInline(true);
    filter->getHpOutputPin()->connect(*high->getInputPin());
    filter->getLpOutputPin()->connect(*low->getInputPin());
    filter->setDownscaleFactor(factor);
    CPUBuffer input = bufferOver(seededMat(CV_32FC1, 0.0, 1000.0, height, width));
    for (auto _ : state) {
        input.setDirty();
        // The loop has to be left after SkipWithError, hence the return.
        if (!isSuccess(filter->getInputPin()->receive(input))) return state.SkipWithError("run failed");
    }
}

void guidedAnchorRun(benchmark::State& state, int width, int height, float factor) {
    cv::setNumThreads(1);
    cv::Mat const image = seededMat(CV_32FC1, 0.0, 1000.0, height, width);
    cv::Mat lowPass;
    cv::Mat small;
    cv::Mat coefficients;
    for (auto _ : state) {
        // The exact comparison works because the callers pass the literals 1.0f and 2.0f.
        if (factor == 1.0f) {
            guidedAnchor(image, lowPass, 7);
        } else {
            cv::resize(image, small, cv::Size(), 1.0 / factor, 1.0 / factor, cv::INTER_NEAREST);
            // After halving 1280 x 960 to 640 x 480, a 3 x 3 window spans about 6 x 6 source
            // pixels, close to the 7 x 7 of the full-size path. coefficients receives the small
            // low pass, not a and b.
            guidedAnchor(small, coefficients, 3);
            cv::resize(coefficients, lowPass, image.size(), 0, 0, cv::INTER_LINEAR);
        }
        benchmark::DoNotOptimize(lowPass.data);
    }
}

void GuidedTiledOurs(benchmark::State& state) { guidedOurs(state, 640, 480, 1.0f); }
void GuidedTiledAnchor(benchmark::State& state) { guidedAnchorRun(state, 640, 480, 1.0f); }
// 640 and 480 are both multiples of 32, whereas 630 and 470 do not even divide by 4.
void GuidedGeneralOurs(benchmark::State& state) { guidedOurs(state, 630, 470, 1.0f); }
void GuidedGeneralAnchor(benchmark::State& state) { guidedAnchorRun(state, 630, 470, 1.0f); }
void GuidedReducedOurs(benchmark::State& state) { guidedOurs(state, 1280, 960, 2.0f); }
void GuidedReducedAnchor(benchmark::State& state) { guidedAnchorRun(state, 1280, 960, 2.0f); }

BENCHMARK(GuidedTiledOurs)->Name("GuidedTiled640x480/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GuidedTiledAnchor)->Name("GuidedTiled640x480/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GuidedGeneralOurs)->Name("GuidedGeneral630x470/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GuidedGeneralAnchor)->Name("GuidedGeneral630x470/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GuidedReducedOurs)->Name("GuidedReduced1280x960/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GuidedReducedAnchor)->Name("GuidedReduced1280x960/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace quarn::filterChain::bench
