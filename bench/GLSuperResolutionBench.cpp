// The GL super-resolution family on Mesa's software renderer (llvmpipe) against OpenCV and the
// CPU twins, every GL measurement ended with glFinish: the Sobel edge map (640 × 480 f32c1),
// the visual-aided sharpening (640 × 480), the trilateral up-sampling (320 × 240 u16c1; mode 0
// → 640 × 480, mode 2 with one level → 1280 × 960), the visual-aided super-resolution (160 × 120 IR, 640 × 480 visual; GL
// path and CPU path) and the back-projection (320 × 240 f32c1, two iterations, scales 1 and 2).
// Single-threaded ratios: run with LP_NUM_THREADS=1 (cv::setNumThreads(1) is then set here).
#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <type_traits>

#include "bench/GlFilterBenchContext.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/FakeSinkFilter.h"
#include "core/filterchain/GLBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPUIbpFilter.h"
#include "core/filterchain/cpu/CPUTrilateralFilter.h"
#include "core/filterchain/cpu/CPUVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/cpu/ParallelFor.h"
#include "core/filterchain/cpu/ParallelTrilateralKernels.h"
#include "core/filterchain/gl/GLIbpFilter.h"
#include "core/filterchain/gl/GLSuperResolutionSobelFilter.h"
#include "core/filterchain/gl/GLTrilateralFilter.h"
#include "core/filterchain/gl/GLVisAidedTrilateralSharpFilter.h"
#include "core/filterchain/gl/GLVisualAidedSuperresolutionFilter.h"

namespace quarn::filterChain {
namespace {

calvora_bench::GlFilterBenchSetup const superResolutionBenchSetup;

std::shared_ptr<GLContext> const& superResolutionContext() { return calvora_bench::glFilterBenchContext(); }

cv::Mat superResolutionImage(int rows, int cols, int type, double high) {
    cv::Mat image(rows, cols, type);
    cv::RNG(rows + cols).fill(image, cv::RNG::UNIFORM, 0.0, high);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 0.0);
    return image;
}

std::unique_ptr<GLBuffer> superResolutionGlBuffer(cv::Mat const& image) {
    return calvora_bench::glFilterBenchBuffer(image);
}

CPUBuffer superResolutionHostBuffer(cv::Mat const& image) {
    CPUBuffer buffer;
    buffer.upload(image);
    buffer.updateTimeStamp();
    return buffer;
}

// One run per iteration through the named pins (fresh frame ids); the first run, which builds
// the programs, stays outside the measurement.
void runSuperResolution(benchmark::State& state, Filter& filter, Buffer& first, char const* firstPin,
                        Buffer* second, char const* secondPin, bool gl) {
    FakeSinkFilter sink(gl ? DeviceType::gpuOpengl : DeviceType::cpu);
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    auto const once = [&] {
        first.updateTimeStamp();
        if (!isSuccess(static_cast<InputPin*>(filter.getPin(firstPin))->receive(first))) return false;
        if (second == nullptr) return true;
        second->updateTimeStamp();
        return isSuccess(static_cast<InputPin*>(filter.getPin(secondPin))->receive(*second));
    };
    if (!once()) return state.SkipWithError("run failed");
    if (gl) glFinish();
    for (auto _ : state) {
        if (!once()) return state.SkipWithError("run failed");
        if (gl) glFinish();
    }
}

// One image through "input": uploaded for a GL filter, in host memory for a CPU one.
template <typename F>
void runSingleInput(benchmark::State& state, F& filter, cv::Mat const& image) {
    if constexpr (std::is_base_of_v<GLFilter, F>) {
        filter.setGLContext(superResolutionContext());
        auto input = superResolutionGlBuffer(image);
        runSuperResolution(state, filter, *input, "input", nullptr, nullptr, true);
    } else {
        CPUBuffer input = superResolutionHostBuffer(image);
        runSuperResolution(state, filter, input, "input", nullptr, nullptr, false);
    }
}

// Sobel edges and their weights.
cv::Mat const& sobelBenchImage() {
    static cv::Mat const image = superResolutionImage(480, 640, CV_32FC1, 1.0);
    return image;
}

void sobelGl(benchmark::State& state) {
    GLSuperResolutionSobelFilter filter;
    runSingleInput(state, filter, sobelBenchImage());
}

void sobelOpenCv(benchmark::State& state) {
    cv::Mat const kernels[4] = {
        (cv::Mat_<float>(3, 3) << -1, -2, -1, 0, 0, 0, 1, 2, 1),
        (cv::Mat_<float>(3, 3) << -2, -1, 0, -1, 0, 1, 0, 1, 2),
        (cv::Mat_<float>(3, 3) << -1, 0, 1, -2, 0, 2, -1, 0, 1),
        (cv::Mat_<float>(3, 3) << 0, 1, 2, -1, 0, 1, -2, -1, 0),
    };
    cv::Mat response;
    cv::Mat edge;
    cv::Mat weight;
    for (auto _ : state) {
        edge = cv::Mat::zeros(sobelBenchImage().size(), CV_32F);
        for (auto const& kernel : kernels) {
            cv::filter2D(sobelBenchImage(), response, CV_32F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
            edge += cv::abs(response);
        }
        cv::exp(-edge, weight);
        benchmark::DoNotOptimize(weight.data);
    }
}

// The visual-aided sharpening of a float IR image with a colour visual image.
void sharpenGl(benchmark::State& state) {
    GLVisAidedTrilateralSharpFilter filter;
    filter.setGLContext(superResolutionContext());
    auto ir = superResolutionGlBuffer(superResolutionImage(480, 640, CV_32FC1, 60000.0));
    auto visual = superResolutionGlBuffer(superResolutionImage(480, 640, CV_8UC3, 256.0));
    runSuperResolution(state, filter, *ir, "input IR", visual.get(), "input Visual", true);
}

void sharpenCpuRelative(benchmark::State& state) {
    cv::Mat const image = superResolutionImage(480, 640, CV_32FC1, 60000.0);
    cv::Mat const weights = superResolutionImage(480, 640, CV_32FC1, 1.0);
    cv::Mat out(480, 640, CV_16UC1);
    for (auto _ : state) {
        parallelFor<ParallelVisAidedTrilateralSharp>(out.rows, CPUBufferView(image), CPUBufferView(weights),
                                                     CPUBufferSpan(out.data, static_cast<int>(out.step), out.cols,
                                                                   out.rows, PixelType::u16c1));
        benchmark::ClobberMemory();
    }
}

// The trilateral up-sampling, 320 × 240 → 640 × 480.
cv::Mat const& trilateralBenchImage() {
    static cv::Mat const image = superResolutionImage(240, 320, CV_16UC1, 65535.0);
    return image;
}

template <typename F>
void trilateral(benchmark::State& state, TrilateralFilter::TrilateralMode mode) {
    F filter;
    filter.setTrilateralMode(mode);
    // Mode 2: one trilateral level and the last linear doubling (4× per side).
    filter.setNumIterations(1);
    runSingleInput(state, filter, trilateralBenchImage());
}

void trilateralGl(benchmark::State& s) { trilateral<GLTrilateralFilter>(s, TrilateralFilter::TrilateralMode::trilateral); }
void trilateralCpu(benchmark::State& s) { trilateral<CPUTrilateralFilter>(s, TrilateralFilter::TrilateralMode::trilateral); }
void iterativeGl(benchmark::State& s) { trilateral<GLTrilateralFilter>(s, TrilateralFilter::TrilateralMode::iterative); }
void iterativeCpu(benchmark::State& s) { trilateral<CPUTrilateralFilter>(s, TrilateralFilter::TrilateralMode::iterative); }

// The visual-aided super-resolution, 160 × 120 IR with a 640 × 480 visual frame.
cv::Mat const& visualAidedIr() {
    static cv::Mat const image = superResolutionImage(120, 160, CV_16UC1, 65535.0);
    return image;
}
cv::Mat const& visualAidedVisual() {
    static cv::Mat const image = superResolutionImage(480, 640, CV_8UC3, 256.0);
    return image;
}

void visualAidedGlPath(benchmark::State& state) {
    GLVisualAidedSuperresolutionFilter filter;
    filter.setGLContext(superResolutionContext());
    filter.setUseTrilateral(true);
    filter.setNumIterations(2);
    auto ir = superResolutionGlBuffer(visualAidedIr());
    auto visual = superResolutionGlBuffer(visualAidedVisual());
    runSuperResolution(state, filter, *ir, "input IR", visual.get(), "input Visual", true);
}

void visualAidedCpuTrilateral(benchmark::State& state) {
    CPUVisualAidedSuperresolutionFilter filter;
    filter.setUseTrilateral(true);
    filter.setNumIterations(2);
    CPUBuffer ir = superResolutionHostBuffer(visualAidedIr());
    CPUBuffer visual = superResolutionHostBuffer(visualAidedVisual());
    runSuperResolution(state, filter, ir, "input IR", &visual, "input Visual", false);
}

void visualAidedCpuPath(benchmark::State& state) {
    GLVisualAidedSuperresolutionFilter filter;
    filter.setGLContext(superResolutionContext());
    auto ir = superResolutionGlBuffer(visualAidedIr());
    auto visual = superResolutionGlBuffer(visualAidedVisual());
    runSuperResolution(state, filter, *ir, "input IR", visual.get(), "input Visual", true);
}

// The CPU filter alone, with the two read-backs and the upload that the CPU path adds.
void visualAidedCpuFilterAndTransfers(benchmark::State& state) {
    CPUVisualAidedSuperresolutionFilter filter;
    FakeSinkFilter sink(DeviceType::cpu);
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    auto ir = superResolutionGlBuffer(visualAidedIr());
    auto visual = superResolutionGlBuffer(visualAidedVisual());
    CPUBuffer irHost;
    CPUBuffer visualHost;
    GLBuffer output(superResolutionContext());
    for (auto _ : state) {
        ir->download(irHost);
        visual->download(visualHost);
        irHost.updateTimeStamp();
        visualHost.updateTimeStamp();
        static_cast<InputPin*>(filter.getPin("input IR"))->receive(irHost);
        static_cast<InputPin*>(filter.getPin("input Visual"))->receive(visualHost);
        Object const* delivered = sink.getInlineData() != nullptr ? sink.getInlineData() : sink.getData();
        auto const* result = dynamic_cast<CPUBuffer const*>(delivered);
        if (result == nullptr) return state.SkipWithError("CPU filter failed");
        output.upload(CPUBufferView(*result));
        glFinish();
    }
}

// The back-projection, 320 × 240 f32c1, two iterations.
cv::Mat const& ibpBenchImage() {
    static cv::Mat const image = superResolutionImage(240, 320, CV_32FC1, 1000.0);
    return image;
}

template <typename F>
void backProjection(benchmark::State& state, float scale) {
    F filter;
    filter.setScaleFactor(scale);
    filter.setNumIterations(2);
    runSingleInput(state, filter, ibpBenchImage());
}

void ibpSameSizeGl(benchmark::State& s) { backProjection<GLIbpFilter>(s, 1.0f); }
void ibpSameSizeCpu(benchmark::State& s) { backProjection<CPUIbpFilter>(s, 1.0f); }
void ibpDoubleGl(benchmark::State& s) { backProjection<GLIbpFilter>(s, 2.0f); }
void ibpDoubleCpu(benchmark::State& s) { backProjection<CPUIbpFilter>(s, 2.0f); }

BENCHMARK(sobelGl)->Name("SuperResolutionSobelVsOpenCv/ours");
BENCHMARK(sobelOpenCv)->Name("SuperResolutionSobelVsOpenCv/anchor");
BENCHMARK(sharpenGl)->Name("VisAidedSharpeningVsCpuRelative/ours");
BENCHMARK(sharpenCpuRelative)->Name("VisAidedSharpeningVsCpuRelative/anchor");
BENCHMARK(trilateralGl)->Name("TrilateralMode0VsCpuTwin/ours");
BENCHMARK(trilateralCpu)->Name("TrilateralMode0VsCpuTwin/anchor");
BENCHMARK(iterativeGl)->Name("TrilateralMode2VsCpuTwin/ours");
BENCHMARK(iterativeCpu)->Name("TrilateralMode2VsCpuTwin/anchor");
BENCHMARK(visualAidedGlPath)->Name("VisualAidedGlPathVsCpuTrilateral/ours");
BENCHMARK(visualAidedCpuTrilateral)->Name("VisualAidedGlPathVsCpuTrilateral/anchor");
BENCHMARK(visualAidedCpuPath)->Name("VisualAidedCpuPathVsCpuFilterAndTransfers/ours");
BENCHMARK(visualAidedCpuFilterAndTransfers)->Name("VisualAidedCpuPathVsCpuFilterAndTransfers/anchor");
BENCHMARK(ibpSameSizeGl)->Name("BackProjectionScale1VsCpuTwin/ours");
BENCHMARK(ibpSameSizeCpu)->Name("BackProjectionScale1VsCpuTwin/anchor");
BENCHMARK(ibpDoubleGl)->Name("BackProjectionScale2VsCpuTwin/ours");
BENCHMARK(ibpDoubleCpu)->Name("BackProjectionScale2VsCpuTwin/anchor");

}  // namespace
}  // namespace quarn::filterChain
