// The CPU lens distortion filter on one thread, 640 × 480 u16c1 with its mesh built (k −0.1,
// out of place), against cv::remap (INTER_LINEAR) of the same image through the equivalent
// float maps. The filter also converts to float and back and transposes into and out of its
// column-major layout, so the target is 2×.
//
// The anchor's maps come from the filter's own sampling: distorting a ramp of column (row)
// numbers gives each output pixel's one-based source column (row), exactly, since bilinear
// sampling reproduces a linear ramp.

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/CpuFilterBenchRig.h"
#include "core/filterchain/cpu/correction/CPULensDistortionFilter.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace quarn::filterChain::bench {
namespace {

constexpr float kLensBenchK = -0.1f;

// The zero-based source coordinate of every output pixel along one axis (H × W, row-major).
cv::Mat lensBenchMap(bool columns) {
    // Column-major H × W data is a row-major W × H matrix: element (c, r) is pixel (r, c).
    cv::Mat ramp(kBenchWidth, kBenchHeight, CV_32F);
    for (int c = 0; c < kBenchWidth; ++c) {
        for (int r = 0; r < kBenchHeight; ++r) ramp.at<float>(c, r) = static_cast<float>(columns ? c + 1 : r + 1);
    }
    auto filter = benchFilter<CPULensDistortionFilter>("LensDistortionFilter");
    detail::EmxReal32 const image(emxCreateWrapper_real32_T(ramp.ptr<float>(), kBenchHeight, kBenchWidth));
    detail::EmxReal32 const sampled = detail::newEmxReal32();
    filter->lensdistort(image.get(), kLensBenchK, sampled.get());
    cv::Mat map;
    cv::transpose(cv::Mat(kBenchWidth, kBenchHeight, CV_32F, sampled->elements), map);
    return map - 1.0f;
}

void LensDistortionOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    BenchRig<CPULensDistortionFilter> rig("LensDistortionFilter");
    rig.filter->setK(kLensBenchK);
    CPUBuffer input = bufferOver(seededMat(CV_16UC1, 1000.0, 30000.0));
    // The first frame builds the mesh, outside the measurement.
    if (!isSuccess(rig.pin("input").receive(input))) return state.SkipWithError("run failed");
    for (auto _ : state) {
        input.setDirty();
        if (!isSuccess(rig.pin("input").receive(input))) return state.SkipWithError("run failed");
    }
}

void LensDistortionAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat const mapX = lensBenchMap(true);
    cv::Mat const mapY = lensBenchMap(false);
    runAnchorEveryIteration(state, seededMat(CV_16UC1, 1000.0, 30000.0), [&](cv::Mat const& in, cv::Mat& out) {
        cv::remap(in, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    });
}

BENCHMARK(LensDistortionOurs)->Name("LensDistortion640x480u16/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(LensDistortionAnchor)->Name("LensDistortion640x480u16/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace quarn::filterChain::bench
