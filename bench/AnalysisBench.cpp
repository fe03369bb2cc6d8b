// The numerical analysis modules against their anchors, one thread each (cv::setNumThreads(1)):
// - NoiseEstimation: one frame of 640 × 480 into a full ring of four against cv::sepFilter2D
//   making the same three bands with the same 8-tap kernels;
// - MotionTest: the motion test of two 640 × 480 planes against cv::norm(NORM_L2SQR);
// - PsdBurst: the row/column noise computation over 16 frames of 160 × 120 against cv::dct of
//   every 8 × 8 window of the 16 random parts;
// - EstimationCompletingCall: the call that completes the estimation path's 16-frame stack at
//   160 × 120 (no anchor; its time is the figure);
// - Median4096 / Median76800: the generated code's median of an even count against
//   std::nth_element and std::max_element on a copy, sixteen inputs in turn.
// The generator takes its transpose and conversion filters from the factory, which registers the
// CPU filters itself.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include "core/filterchain/analysis/DetectMotionModule.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/analysis/GeneratePSD.h"
#include "core/filterchain/analysis/NoiseEstimationModule.h"
#include "core/filterchain/analysis/OrderStatistics.h"

namespace {

using quarn::filterChain::DetectMotionModule;
using quarn::filterChain::GeneratePSD;
using quarn::filterChain::NoiseEstimationModule;
using quarn::filterChain::PSDs;

// Both sides of the noise and motion pairs take their planes from these two sizes, 307,200 floats
// each, so that the ratios compare equal work.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The seed fixes the content: equal seeds give identical planes, which lets both sides of a pair
// run on the same data. The values scatter with a deviation of 5 around 1000.
cv::Mat noisyPlane(int rows, int cols, std::uint64_t seed) {
    cv::Mat plane(rows, cols, CV_32F);
    cv::RNG(seed).fill(plane, cv::RNG::NORMAL, 1000.0, 5.0);
    return plane;
}

void noiseEstimationOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    std::array<float, 64> psd;
    psd.fill(1.0f);
    std::vector<cv::Mat> frames;
    // Seeds 10 to 17 give eight distinct frames, twice the ring's length, and the timed loop
    // cycles through them.
    for (int k = 0; k < 8; ++k) frames.push_back(noisyPlane(kHeight, kWidth, 10 + k));
    NoiseEstimationModule module;
    float sigmaRnd = 1.0f;
    float sigmaFpn = 1.0f;
    // The module keeps state between calls, so warm-up and timed calls must go through the same
    // instance. The stride is in bytes, since cv::Mat::step counts bytes: 2560 for a packed row of
    // 640 floats.
    auto feed = [&](cv::Mat const& frame) {
        module.noiseEstimation(frame.ptr<float>(), static_cast<int>(frame.step), psd.data(), psd.data(), &sigmaRnd,
                               &sigmaFpn, kWidth, kHeight, false);
    };
    // These untimed calls fill the ring, so that the timed loop doesn't mix in the calls made
    // while it is still filling.
    for (int k = 0; k < 4; ++k) feed(frames[k]);
    int next = 0;
    for (auto _ : state) {
        feed(frames[next]);
        next = (next + 1) % static_cast<int>(frames.size());
        benchmark::DoNotOptimize(sigmaRnd);
    }
}

void noiseEstimationAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat frame = noisyPlane(kHeight, kWidth, 10);
    // The taps are antisymmetric and sum to zero, so the constant level of 1000 cancels wherever
    // the window lies fully inside the frame.
    const cv::Mat dct = (cv::Mat_<float>(1, 8) << 0.09754516f, -0.27778512f, 0.41573480f, -0.49039263f, 0.49039263f,
                         -0.41573480f, 0.27778512f, -0.09754516f);
    // Eight equal taps whose squares sum to 1 (8 × 0.125), which sums along one axis while the
    // other kernel differentiates along the other.
    const cv::Mat box(1, 8, CV_32F, cv::Scalar(0.35355338f));
    cv::Mat hh;
    cv::Mat hl;
    cv::Mat lh;
    for (auto _ : state) {
        // With the kernel anchor at (0, 0), output (x, y) covers columns x to x+7 and rows y to
        // y+7. BORDER_CONSTANT supplies zeros outside the frame, so the last seven columns and
        // rows are computed from partly empty windows. The first kernel runs along x, the second
        // along y.
        cv::sepFilter2D(frame, hh, CV_32F, dct, dct, cv::Point(0, 0), 0, cv::BORDER_CONSTANT);
        cv::sepFilter2D(frame, hl, CV_32F, dct, box, cv::Point(0, 0), 0, cv::BORDER_CONSTANT);
        cv::sepFilter2D(frame, lh, CV_32F, box, dct, cv::Point(0, 0), 0, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(hh.data);
    }
}

void motionOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    // Different seeds make the planes independent, so their difference is pure noise with a
    // variance of 25 + 25 = 50.
    const cv::Mat a = noisyPlane(kHeight, kWidth, 1);
    const cv::Mat b = noisyPlane(kHeight, kWidth, 2);
    std::array<float, 64> psd;
    psd.fill(1.0f);
    DetectMotionModule module;
    // Set up once, outside the timing, with the same size, factor and psd that the timed calls
    // pass.
    module.initialize(kWidth, kHeight, 2.0f, psd.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(module.detectMotion(a.ptr<float>(), static_cast<int>(a.step), b.ptr<float>(),
                                                     static_cast<int>(b.step), kWidth, kHeight, 2.0f, psd.data(),
                                                     false));
    }
}

void motionAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat a = noisyPlane(kHeight, kWidth, 1);
    const cv::Mat b = noisyPlane(kHeight, kWidth, 2);
    // The sum of squared differences, for this noise about 50 × 307,200 = 15.4 million.
    for (auto _ : state) benchmark::DoNotOptimize(cv::norm(a, b, cv::NORM_L2SQR));
}

constexpr int kBurstRows = 120;
constexpr int kBurstColumns = 160;
constexpr int kBurstFrames = 16;

// 16 frames of 120 × 160, column-major, back to back.
std::vector<float> burstStack() {
    std::vector<float> stack(static_cast<std::size_t>(kBurstRows) * kBurstColumns * kBurstFrames);
    // A header over the vector's own memory, not a copy: filling it writes straight into the stack
    // that is returned.
    cv::Mat all(1, static_cast<int>(stack.size()), CV_32F, stack.data());
    cv::RNG(5).fill(all, cv::RNG::NORMAL, 1000.0, 4.0);
    return stack;
}

void psdBurstOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    GeneratePSD generator;
    const std::vector<float> frames = burstStack();
    std::vector<float> work(frames.size());
    PSDs psds;
    for (auto _ : state) {
        state.PauseTiming();
        // The generator receives a writable pointer, so the input is restored before each run,
        // outside the timing. The sizes match, so the assignment reuses the memory of work.
        work = frames;
        state.ResumeTiming();
        generator.generatePSDs(work.data(), kBurstRows, kBurstColumns, kBurstFrames, psds.psdFpn, psds.sigmaFpn,
                               psds.psdRnd, psds.sigmaRnd, psds.psdRow, psds.sigmaRow, psds.psdCol, psds.sigmaCol);
        benchmark::DoNotOptimize(psds.sigmaRnd);
    }
}

void psdBurstAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    std::vector<float> frames = burstStack();
    std::vector<cv::Mat> parts;
    for (int k = 0; k < kBurstFrames; ++k) {
        // A column-major frame of 120 rows read as a row-major matrix is its transpose, hence 160
        // rows of 120. No data is copied; frame k starts at float 19,200 × k, and frames must
        // outlive the parts.
        parts.emplace_back(kBurstColumns, kBurstRows, CV_32F,
                           frames.data() + static_cast<std::size_t>(kBurstRows) * kBurstColumns * k);
    }
    cv::Mat window(8, 8, CV_32F);
    cv::Mat coefficients;
    for (auto _ : state) {
        for (cv::Mat const& part : parts) {
            // The window moves by one pixel, giving 153 × 113 = 17,289 positions in a part and
            // 276,624 transforms over the 16 parts.
            for (int r0 = 0; r0 + 8 <= part.rows; ++r0) {
                for (int c0 = 0; c0 + 8 <= part.cols; ++c0) {
                    part(cv::Rect(c0, r0, 8, 8)).copyTo(window);
                    cv::dct(window, coefficients);
                }
            }
        }
        benchmark::DoNotOptimize(coefficients.data);
    }
}

void estimationCompletingCall(benchmark::State& state) {
    cv::setNumThreads(1);
    std::vector<float> frames = burstStack();
    GeneratePSD generator;
    PSDs psds;
    bool done = false;
    for (auto _ : state) {
        state.PauseTiming();
        // The generator lives across iterations, so each one must feed exactly 16 frames: 15 here,
        // untimed, and the last one timed. Any other number would shift the completing call out of
        // the timed section.
        for (int k = 0; k < kBurstFrames - 1; ++k) {
            emxArray_real32_T* frame = emxCreateWrapper_real32_T(
                frames.data() + static_cast<std::size_t>(kBurstRows) * kBurstColumns * k, kBurstRows, kBurstColumns);
            generator.EstimatePSDs_sigmas_cg(frame, psds.psdFpn, &psds.sigmaFpn, psds.psdRnd, &psds.sigmaRnd, &done);
            emxDestroyArray_real32_T(frame);
        }
        emxArray_real32_T* last = emxCreateWrapper_real32_T(
            frames.data() + static_cast<std::size_t>(kBurstRows) * kBurstColumns * (kBurstFrames - 1), kBurstRows,
            kBurstColumns);
        state.ResumeTiming();
        generator.EstimatePSDs_sigmas_cg(last, psds.psdFpn, &psds.sigmaFpn, psds.psdRnd, &psds.sigmaRnd, &done);
        state.PauseTiming();
        emxDestroyArray_real32_T(last);
        // The timer must be running again when the iteration ends, because the benchmark loop
        // stops it itself after the last one.
        state.ResumeTiming();
        benchmark::DoNotOptimize(done);
    }
}

// Sixteen inputs taken in turn, so that neither side replays one input whose branch pattern the
// processor could learn: Haar-coefficient-like values, with repeats from a coarse quantisation.
std::vector<std::vector<float>> medianInputs(int n) {
    std::vector<std::vector<float>> inputs;
    for (int seed = 0; seed < 16; ++seed) {
        cv::Mat values(1, n, CV_32F);
        cv::RNG(100 + seed).fill(values, cv::RNG::NORMAL, 0.0, 40.0);
        std::vector<float> input(values.begin<float>(), values.end<float>());
        // Truncates toward zero to multiples of 0.25: 1.9 becomes 7.6, then 7, then 1.75.
        // Everything strictly between -0.25 and 0.25 collapses to zero.
        for (float& v : input) v = static_cast<float>(static_cast<int>(v * 4.0f)) * 0.25f;
        inputs.push_back(std::move(input));
    }
    return inputs;
}

void medianOurs(benchmark::State& state) {
    std::vector<std::vector<float>> inputs = medianInputs(static_cast<int>(state.range(0)));
    std::size_t turn = 0;
    for (auto _ : state) {
        std::vector<float>& values = inputs[turn++ % inputs.size()];
        benchmark::DoNotOptimize(quarn::filterChain::orderStatistics::median(
            values.data(), static_cast<int>(values.size()), quarn::filterChain::orderStatistics::MedianRule::generated));
    }
}

void medianAnchor(benchmark::State& state) {
    std::vector<std::vector<float>> const inputs = medianInputs(static_cast<int>(state.range(0)));
    std::size_t turn = 0;
    for (auto _ : state) {
        // std::nth_element reorders its range, so each turn works on a fresh copy, whose cost is
        // part of the anchor's time. The index wraps: turn 16 takes input 0 again.
        std::vector<float> copy = inputs[turn++ % inputs.size()];
        // For 4096 values this is index 2048, the upper of the two middle elements. The scheme
        // holds for even counts only.
        auto const upper = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2);
        std::nth_element(copy.begin(), upper, copy.end());
        // After the partition nothing before upper exceeds it, so the largest value there is the
        // lower middle element, found without sorting.
        float const lower = *std::max_element(copy.begin(), upper);
        // The mean of the two middle values, for example 1.25 and 1.75 give 1.25 + 0.25 = 1.5;
        // halving the difference avoids overflowing their sum.
        benchmark::DoNotOptimize(lower + (*upper - lower) / 2.0f);
    }
}

}  // namespace

// The reporter in BenchMain.cpp pairs entries by the text before the slash and divides the "ours"
// time by the "anchor" time, so both names of a pair must share that prefix exactly.
BENCHMARK(noiseEstimationOurs)->Name("NoiseEstimation/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(noiseEstimationAnchor)->Name("NoiseEstimation/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(motionOurs)->Name("MotionTest/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(motionAnchor)->Name("MotionTest/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(psdBurstOurs)->Name("PsdBurst/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(psdBurstAnchor)->Name("PsdBurst/anchor")->Unit(benchmark::kMillisecond)->UseRealTime();
// Without a slash in its name the reporter leaves this entry out of the ratio table.
BENCHMARK(estimationCompletingCall)
    ->Name("EstimationCompletingCall")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The argument arrives as state.range(0). The size is also part of the name, so that 4096 and
// 76800 form separate groups instead of overwriting each other's times.
BENCHMARK(medianOurs)->Name("Median4096/ours")->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(medianAnchor)->Name("Median4096/anchor")->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(medianOurs)->Name("Median76800/ours")->Arg(76800)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(medianAnchor)->Name("Median76800/anchor")->Arg(76800)->Unit(benchmark::kMicrosecond)->UseRealTime();
