// The single-frame up-sampling filters against their OpenCV anchors: back-projection (same
// size and ×2), trilateral up-sampling, the visual-aided sharpening kernel, the column-major
// resize with its back-projection and one adaptive-shape pass; the whole visual-aided filter
// and the best-quality and iterative trilateral methods are reported on their own.

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/CpuFilterBenchRig.h"
#include "core/filterchain/cpu/geometry/ColumnMajorResize.h"
#include "core/filterchain/cpu/superresolution/CPUIbpFilter.h"
#include "core/filterchain/cpu/superresolution/CPUTrilateralFilter.h"
#include "core/filterchain/cpu/superresolution/CPUVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/cpu/superresolution/LpaIciKernels.h"
#include "core/filterchain/cpu/superresolution/VisAidedTrilateralSharp.h"
#include "tests/core/filterchain/cpu/superresolution/IbpFilterAccess.h"

namespace quarn::filterChain {

// The whole-filter benchmark reports the size of the work arrays.
struct CPUVisualAidedSuperresolutionFilterTestAccess {
    static std::size_t workArrayBytes(CPUVisualAidedSuperresolutionFilter const& f) { return f.workArrayBytes(); }
};

}  // namespace quarn::filterChain

namespace {

namespace fc = quarn::filterChain;
using fc::bench::BenchRig;
using fc::bench::bufferOver;
using fc::bench::seededMat;
using fc::bench::setBenchThreads;

// Wraps the coefficients without copying them, so the array must outlive the Mat. The const_cast
// is there because cv::Mat takes a writable pointer; nothing may write through the result.
cv::Mat srKernel(float const* values, int side) { return cv::Mat(side, side, CV_32F, const_cast<float*>(values)); }

void IbpSameSizeOurs(benchmark::State& state) {
    setBenchThreads(state);
    fc::bench::runFilterEveryIteration<fc::CPUIbpFilter>(state, "IbpFilter", seededMat(CV_32FC1, 0, 1000),
                                                          [](fc::CPUIbpFilter&) {});
}

void IbpSameSizeAnchor(benchmark::State& state) {
    setBenchThreads(state);
    // Both kernels come from the filter's own tables, so the anchor convolves with the same 49
    // coefficients.
    cv::Mat const psf = srKernel(fc::IbpFilterAccess::kernel7x7(), 7);
    cv::Mat const inverse = srKernel(fc::IbpFilterAccess::inverseKernel7x7(), 7);
    fc::bench::runAnchorEveryIteration(state, seededMat(CV_32FC1, 0, 1000), [&](cv::Mat const& in, cv::Mat& out) {
        // The estimate starts as the input. Two rounds then blur it, take the difference to the
        // input, filter that with the inverse kernel and add it: where the input is 100 and the
        // blurred estimate 90, a residual of 10 goes into the correction.
        in.copyTo(out);
        cv::Mat blurred;
        cv::Mat correction;
        for (int i = 0; i < 2; ++i) {
            // No border mode is given, so OpenCV mirrors the picture at its edges; the enlarging
            // anchor asks for replicated edges instead.
            cv::filter2D(out, blurred, CV_32F, psf);
            cv::subtract(in, blurred, blurred);
            cv::filter2D(blurred, correction, CV_32F, inverse);
            cv::add(out, correction, out);
        }
    });
}

void IbpEnlargeOurs(benchmark::State& state) {
    setBenchThreads(state);
    // seededMat takes rows before columns: 240 rows of 320 pixels, which the factor 2 turns into
    // 640x480.
    fc::bench::runFilterEveryIteration<fc::CPUIbpFilter>(state, "IbpFilter", seededMat(CV_32FC1, 0, 1000, 240, 320),
                                                          [](fc::CPUIbpFilter& f) { f.setScaleFactor(2.0f); });
}

void IbpEnlargeAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const psf = srKernel(fc::IbpFilterAccess::kernel7x7(), 7);
    cv::Mat const inverse = srKernel(fc::IbpFilterAccess::inverseKernel7x7(), 7);
    // cv::Size takes the width first, the reverse of seededMat.
    cv::Size const size(640, 480);
    fc::bench::runAnchorEveryIteration(
        state, seededMat(CV_32FC1, 0, 1000, 240, 320), [&](cv::Mat const& in, cv::Mat& out) {
            cv::resize(in, out, size, 0, 0, cv::INTER_LINEAR);
            cv::Mat blurred, reduced, enlarged, correction;
            for (int i = 0; i < 2; ++i) {
                cv::filter2D(out, blurred, CV_32F, psf, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
                // The residual is formed at the input size, so the blurred estimate is first
                // reduced by averaging 2x2 blocks: 10, 12, 14 and 16 become 13.
                cv::resize(blurred, reduced, in.size(), 0, 0, cv::INTER_AREA);
                cv::subtract(in, reduced, reduced);
                // The residual must be back at 640x480 before it can be filtered and added to the
                // estimate.
                cv::resize(reduced, enlarged, size, 0, 0, cv::INTER_LINEAR);
                cv::filter2D(enlarged, correction, CV_32F, inverse, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
                cv::add(out, correction, out);
            }
        });
}

void TrilateralPlainOurs(benchmark::State& state) {
    setBenchThreads(state);
    fc::bench::runFilterEveryIteration<fc::CPUTrilateralFilter>(
        state, "TrilateralFilter", seededMat(CV_16UC1, 0, 16000, 120, 160), [](fc::CPUTrilateralFilter& f) {
            // Selects the plain method explicitly; TrilateralBestQuality leaves this switch at the
            // filter's default. The factor 4 takes 160x120 to 640x480.
            f.setBestQuality(false);
            f.setScaleFactor(4.0f);
        });
}

void TrilateralPlainAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const sobel = (cv::Mat_<float>(3, 3) << -1, -2, -1, 0, 0, 0, 1, 2, 1);
    // The same value range and size as the filter's input, but already in float, so no conversion
    // from 16 bits is timed here.
    fc::bench::runAnchorEveryIteration(state, seededMat(CV_32FC1, 0, 16000, 120, 160),
                                       [&](cv::Mat const& in, cv::Mat& out) {
                                           cv::Mat response;
                                           // Has to start from zero in every iteration, because
                                           // the loop below adds to it.
                                           cv::Mat edges = cv::Mat::zeros(in.size(), CV_32F);
                                           // The four passes share one kernel, so the sum is four
                                           // times a single absolute response. A response of 100
                                           // gives 400, which the exponential turns into about
                                           // 0.96; a flat area gives 1.
                                           for (int k = 0; k < 4; ++k) {
                                               cv::filter2D(in, response, CV_32F, sobel);
                                               edges += cv::abs(response);
                                           }
                                           cv::exp(edges * -0.0001, edges);
                                           cv::resize(in, out, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
                                       });
}

void TrilateralBestQuality(benchmark::State& state) {
    setBenchThreads(state);
    fc::bench::runFilterEveryIteration<fc::CPUTrilateralFilter>(
        state, "TrilateralFilter", seededMat(CV_16UC1, 0, 16000, 120, 160),
        [](fc::CPUTrilateralFilter& f) { f.setScaleFactor(4.0f); });
}

void TrilateralIterative(benchmark::State& state) {
    setBenchThreads(state);
    // Only the iterative switch is set; the scale factor keeps the filter's default.
    fc::bench::runFilterEveryIteration<fc::CPUTrilateralFilter>(
        state, "TrilateralFilter", seededMat(CV_16UC1, 0, 16000, 120, 160),
        [](fc::CPUTrilateralFilter& f) { f.setUseIterative(true); });
}

void SharpeningOurs(benchmark::State& state) {
    cv::Mat const visual = seededMat(CV_32FC1, 0, 255);
    cv::Mat const ir = seededMat(CV_32FC1, 0, 16000);
    cv::Mat out(visual.size(), CV_32FC1);
    // Width first, then height. One array serves both inputs, as the visual and the infrared
    // picture have the same size.
    int const size[2] = {visual.cols, visual.rows};
    int outSize[2] = {0, 0};
    for (auto _ : state) {
        fc::VisAidedTrilateralSharp(visual.ptr<float>(), size, ir.ptr<float>(), size, out.ptr<float>(), outSize,
                                    7.0f / 255.0f);
        benchmark::DoNotOptimize(out.data);
    }
}

void SharpeningAnchor(benchmark::State& state) {
    // Keeps OpenCV to one thread whatever the benchmark argument is, since this function does not
    // call setBenchThreads.
    cv::setNumThreads(1);
    cv::Mat const visual = seededMat(CV_32FC1, 0, 255);
    cv::Mat const ir = seededMat(CV_32FC1, 0, 16000);
    cv::Mat const kernel = (cv::Mat_<float>(3, 3) << -1, -2, -1, 0, 0, 0, 1, 2, 1);
    cv::Mat response, edges, weights, weighted, sumW, sumP, out;
    for (auto _ : state) {
        edges = cv::Mat::zeros(visual.size(), CV_32F);
        for (int k = 0; k < 4; ++k) {
            // Pixels outside the picture count as zero, so a bright picture border is itself seen
            // as an edge.
            cv::filter2D(visual, response, CV_32F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
            edges += cv::abs(response);
        }
        // Turns edge strength into a weight: a sum of 0 gives 1, a sum of 255 gives exp(-7), about
        // 0.0009. The factor is the 7 / 255 passed to the kernel in SharpeningOurs.
        cv::exp(edges * (-7.0 / 255.0), weights);
        cv::multiply(weights, ir, weighted);
        // With normalisation off, the two box filters return plain sums over 3x3 pixels, and their
        // quotient is the weighted mean. With nine weights of 1 and infrared values adding up to
        // 900, the result is 900 / 9 = 100.
        cv::boxFilter(weights, sumW, CV_32F, cv::Size(3, 3), cv::Point(-1, -1), false);
        cv::boxFilter(weighted, sumP, CV_32F, cv::Size(3, 3), cv::Point(-1, -1), false);
        cv::divide(sumP, sumW, out);
        benchmark::DoNotOptimize(out.data);
    }
}

void ColumnMajorBackprojectionOurs(benchmark::State& state) {
    cv::Mat high = seededMat(CV_32FC1, 0, 1000);
    cv::Mat const low = seededMat(CV_32FC1, 0, 1000, 120, 160);
    fc::columnMajor::Backprojection step;
    // The step object and both arrays are made once and handed to every call, so the loop creates
    // none of them itself.
    fc::columnMajor::FloatArray const a = fc::columnMajor::makeFloatArray();
    fc::columnMajor::FloatArray const b = fc::columnMajor::makeFloatArray();
    for (auto _ : state) {
        // Sizes are given width first: 640x480 for the high picture and 160x120 for the low one, a
        // ratio of 4 in both directions.
        step.apply(high.ptr<float>(), low.ptr<float>(), 640, 480, 160, 120, a.get(), b.get());
        benchmark::DoNotOptimize(high.data);
    }
}

void ColumnMajorBackprojectionAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat high = seededMat(CV_32FC1, 0, 1000);
    cv::Mat const low = seededMat(CV_32FC1, 0, 1000, 120, 160);
    cv::Mat transposedHigh, transposedLow, reduced, enlarged;
    for (auto _ : state) {
        // A transposed row-major picture has its pixels in the column-major order of the original.
        // Both transpositions are inside the loop, so the anchor's time includes this change of
        // layout.
        cv::transpose(high, transposedHigh);
        cv::transpose(low, transposedLow);
        // Averages blocks of 4x4 pixels down to the low size; the difference to the low picture is
        // then enlarged again.
        cv::resize(transposedHigh, reduced, transposedLow.size(), 0, 0, cv::INTER_AREA);
        cv::subtract(transposedLow, reduced, reduced);
        cv::resize(reduced, enlarged, transposedHigh.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(enlarged.data);
    }
}

// The shape pass of a flat visual plane: every interior shape of 81 pixels.
struct ShapePassInputs {
    int width = 320;
    int height = 240;
    std::vector<float> estimate;
    std::vector<int> scales;
    // Shared by all instances and filled again by every constructor, so no instance may be created
    // while a pass is reading the masks.
    static int masks[3][fc::kTriangleMaskRow];
    // The picture is flattened to a single row because OpenCV converts only a one-row or
    // one-column Mat to a vector. That gives 76,800 floats, with eight scale entries per pixel,
    // all 3. The literal sizes must agree with width and height.
    ShapePassInputs() : estimate(seededMat(CV_32FC1, 0, 1000, 240, 320).reshape(1, 1)), scales(8 * 320 * 240, 3) {
        int const shape[2] = {3, 2};
        fc::columnMajor::DoubleArray const sizes(emxCreateND_real_T(2, shape));
        for (int l = 0; l < 3; ++l) {
            // The 3x2 array is stored by columns: elements 0 to 2 hold the height and 3 to 5 the
            // width, one row for each of the three masks.
            sizes->elements[l] = height;
            sizes->elements[l + 3] = width;
        }
        fc::buildTriangleMasks(sizes.get(), masks);
    }
};
int ShapePassInputs::masks[3][fc::kTriangleMaskRow];

void ShapePassOurs(benchmark::State& state) {
    ShapePassInputs inputs;
    std::size_t const n = inputs.estimate.size();
    std::vector<float> accumulator(n), weights(n), estimate(n);
    std::vector<int> coverage(n);
    for (auto _ : state) {
        // The pass gets a writable pointer, so the estimate is restored to the same start values
        // before each run. This copy of 76,800 floats is part of the time.
        estimate = inputs.estimate;
        fc::function_AdaptiveShapeNA_omp(estimate.data(), accumulator.data(), weights.data(), coverage.data(),
                                         inputs.scales.data(), inputs.width, inputs.height, 1 << 30, 0,
                                         ShapePassInputs::masks);
        benchmark::DoNotOptimize(estimate.data());
    }
}

void ShapePassAnchor(benchmark::State& state) {
    ShapePassInputs inputs;
    std::vector<int> offsets;
    for (int dy = -4; dy <= 4; ++dy) {
        // Index distances of the 9x9 neighbourhood, 81 in all: dx = -1, dy = 2 gives -1 + 320 * 2
        // = 639.
        for (int dx = -4; dx <= 4; ++dx) offsets.push_back(dx + inputs.width * dy);
    }
    std::vector<float> out(inputs.estimate.size());
    for (auto _ : state) {
        // The margin of 4 keeps all reads inside the picture: at x = 4, y = 4 the index is 1,284
        // and the smallest offset -1,284, which reads element 0. The border of the output stays
        // zero.
        for (int y = 4; y < inputs.height - 4; ++y) {
            for (int x = 4; x < inputs.width - 4; ++x) {
                int const i = x + inputs.width * y;
                float sum = 0.0f;
                for (int o : offsets) sum += inputs.estimate[i + o];
                out[i] = sum / 81.0f;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void VisualAidedWhole(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUVisualAidedSuperresolutionFilter> rig("VisualAidedSuperresolutionFilter");
    fc::CPUBuffer ir = bufferOver(seededMat(CV_16UC1, 2000, 6000, 120, 160));
    fc::CPUBuffer visual = bufferOver(seededMat(CV_8UC1, 0, 255));
    for (auto _ : state) {
        // The same two buffers are delivered again in every iteration, so they are marked as
        // changed first.
        ir.setDirty();
        visual.setDirty();
        rig.pin("input IR").receive(ir);
        // The infrared picture is delivered first and the visual one second; the status of the
        // second delivery decides whether the benchmark stops with an error.
        if (!isSuccess(rig.pin("input Visual").receive(visual))) return state.SkipWithError("run failed");
    }
    // Read after the loop, when the filter has already run.
    state.counters["workArrayBytes"] =
        static_cast<double>(fc::CPUVisualAidedSuperresolutionFilterTestAccess::workArrayBytes(*rig.filter));
}

}  // namespace

// Registers three runs: the filter and its anchor with argument 1, and the filter again with
// argument 0 under "AllCores/". group must be a string literal, as it is joined to the suffixes at
// compile time. Wall-clock time is used because the default CPU time covers the calling thread and
// would miss work done by others. The final semicolon comes from the place of use.
#define SR_BENCH_PAIR(group, ours, anchor)                                                                    \
    BENCHMARK(ours)->Name(group "/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();               \
    BENCHMARK(anchor)->Name(group "/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();           \
    BENCHMARK(ours)->Name("AllCores/" group)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime()

SR_BENCH_PAIR("IbpSameSize", IbpSameSizeOurs, IbpSameSizeAnchor);
SR_BENCH_PAIR("IbpEnlarge", IbpEnlargeOurs, IbpEnlargeAnchor);
SR_BENCH_PAIR("TrilateralPlain", TrilateralPlainOurs, TrilateralPlainAnchor);
SR_BENCH_PAIR("Sharpening", SharpeningOurs, SharpeningAnchor);
SR_BENCH_PAIR("ColumnMajorBackprojection", ColumnMajorBackprojectionOurs, ColumnMajorBackprojectionAnchor);
SR_BENCH_PAIR("ShapePass", ShapePassOurs, ShapePassAnchor);
// The methods without an anchor are registered singly, under their own names and in milliseconds.
BENCHMARK(TrilateralBestQuality)->Name("TrilateralBestQuality")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TrilateralIterative)->Name("TrilateralIterative")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// The whole filter is registered twice, with the same arguments 1 and 0 as the pairs above.
BENCHMARK(VisualAidedWhole)->Name("VisualAidedWhole")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VisualAidedWhole)->Name("AllCores/VisualAidedWhole")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#undef SR_BENCH_PAIR
