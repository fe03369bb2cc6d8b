// The survey-flight normalization core's kernels against their anchors, one thread each
// (cv::setNumThreads(1)):
// - Conv2Valid13 / Conv2Valid5: b_conv2 of a 13 × 13 and a 5 × 5 kernel over a padded 128 × 160
//   image (valid result 128 × 160) against cv::filter2D with the flipped kernel;
// - Imresize / CImresize: 240 × 320 to 60 × 80, 120 × 160 and 480 × 640 against cv::resize
//   (INTER_CUBIC and INTER_LINEAR; the reductions also against INTER_AREA, which averages the
//   covered samples as the antialiased kernels do, though with far fewer taps);
// - Median3328 / Median76800: median against std::nth_element on a copy, sixteen inputs in turn;
// - ColumnSort3328: the merge_block column sort against std::sort;
// - RandNormal: 10^6 normal draws against std::normal_distribution over std::minstd_rand.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/crfn/ArrayKernels.h"
#include "core/filterchain/cpu/crfn/ImageResize.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "core/filterchain/cpu/crfn/SelectionKernels.h"

namespace {

// One deleter serves both array types by overload. The free functions take the address of a
// pointer; here that is the address of the parameter, a local copy, so unique_ptr's own pointer is
// not touched by them.
struct CrfnBenchRelease {
    void operator()(emxArray_real32_T* a) const noexcept { emxFree_real32_T(&a); }
    void operator()(emxArray_int32_T* a) const noexcept { emxFree_int32_T(&a); }
};
using BenchFloats = std::unique_ptr<emxArray_real32_T, CrfnBenchRelease>;
using BenchInts = std::unique_ptr<emxArray_int32_T, CrfnBenchRelease>;

// Equal n and seed give equal values. This is how each pair of benchmarks gets the same input
// without sharing a buffer.
std::vector<float> crfnBenchValues(std::size_t n, unsigned seed) {
    std::vector<float> values(n);
    // Only a header over the vector's memory: fill writes straight into values and nothing is
    // copied back.
    cv::Mat all(1, static_cast<int>(n), CV_32F, values.data());
    cv::RNG(seed).fill(all, cv::RNG::UNIFORM, 0.0, 1000.0);
    return values;
}

// Makes an owned array with one dimension per extent. The values must be in column-major order and
// no more than the product of the extents, since the copy below is not bounded. Extents {0, 0}
// with no values give the empty array that the benchmarks use as output.
BenchFloats crfnBenchArray(std::vector<int> const& extents, std::vector<float> const& values) {
    emxArray_real32_T* made = nullptr;
    emxInit_real32_T(&made, static_cast<int>(extents.size()));
    // The sizes must be set before the capacity call, which works out the storage needed from
    // them. Its second argument, 0, says that there are no earlier elements to keep.
    for (std::size_t d = 0; d < extents.size(); ++d) made->sizes[d] = extents[d];
    emxEnsureCapacity_real32_T(made, 0);
    std::copy(values.begin(), values.end(), made->elements);
    return BenchFloats(made);
}

void conv2Ours(benchmark::State& state) {
    cv::setNumThreads(1);
    int const k = static_cast<int>(state.range(0));
    // A valid convolution loses k − 1 rows and columns, so the input is enlarged by that much: for
    // k = 13 it is 140 × 172 and the result is 128 × 160 again.
    int const rows = 128 + k - 1;
    int const cols = 160 + k - 1;
    auto const image = crfnBenchArray({rows, cols}, crfnBenchValues(static_cast<std::size_t>(rows) * cols, 1));
    auto const kernel = crfnBenchArray({k, k}, crfnBenchValues(static_cast<std::size_t>(k) * k, 2));
    // Starts as 0 × 0 and is kept across passes, so b_conv2 has to size it.
    auto out = crfnBenchArray({0, 0}, {});
    for (auto _ : state) {
        uas_crfn::b_conv2(image.get(), kernel.get(), out.get());
        benchmark::DoNotOptimize(out->elements);
    }
}

void conv2Anchor(benchmark::State& state) {
    cv::setNumThreads(1);
    int const k = static_cast<int>(state.range(0));
    int const rows = 128 + k - 1;
    int const cols = 160 + k - 1;
    std::vector<float> image = crfnBenchValues(static_cast<std::size_t>(rows) * cols, 1);
    std::vector<float> kernelValues = crfnBenchValues(static_cast<std::size_t>(k) * k, 2);
    // OpenCV stores row by row, so the column-major rows × cols image is wrapped as cols × rows,
    // its transpose, without moving data. The kernel is wrapped the same way and so is transposed
    // too, which makes the result the transpose of the one in conv2Ours.
    cv::Mat const source(cols, rows, CV_32F, image.data());
    cv::Mat flipped;
    // filter2D computes a correlation. Turning the kernel about both axes (flip code −1) makes it
    // the convolution that conv2Ours runs. The flip is done once, before timing.
    cv::flip(cv::Mat(k, k, CV_32F, kernelValues.data()), flipped, -1);
    cv::Mat out;
    for (auto _ : state) {
        // The output has the size of the source, with zeros assumed beyond the edge. The anchor
        // therefore also computes the border that a valid result leaves out: for k = 13, 140 * 172
        // = 24,080 pixels against 20,480.
        cv::filter2D(source, out, CV_32F, flipped, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(out.data);
    }
}

// range(0): output rows, range(1): 1 cubic, 0 triangle.
void imresizeOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    auto const image = crfnBenchArray({240, 320}, crfnBenchValues(240 * 320, 3));
    auto out = crfnBenchArray({0, 0}, {});
    // Rows, then columns, with the 3 : 4 shape of the input kept: 60 gives 80, 120 gives 160 and
    // 480 gives 640.
    double const size[2] = {static_cast<double>(state.range(0)), static_cast<double>(state.range(0)) * 4 / 3};
    for (auto _ : state) {
        (state.range(1) == 1 ? uas_crfn::imresize : uas_crfn::c_imresize)(image.get(), size, out.get());
        benchmark::DoNotOptimize(out->elements);
    }
}

// range(0): output rows, range(1): 1 INTER_CUBIC, 0 INTER_LINEAR, 2 INTER_AREA.
void imresizeAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    std::vector<float> values = crfnBenchValues(240 * 320, 3);
    // Again the transpose of the column-major 240 × 320 image, so its width is 240 and its height
    // 320.
    cv::Mat const image(320, 240, CV_32F, values.data());
    int const rows = static_cast<int>(state.range(0));
    int const interpolation =
        state.range(1) == 2 ? cv::INTER_AREA : (state.range(1) == 1 ? cv::INTER_CUBIC : cv::INTER_LINEAR);
    cv::Mat out;
    for (auto _ : state) {
        // cv::Size takes the width first, and in the transposed view the width is the row count:
        // 60 gives Size(60, 80). Multiplying before dividing matters in integers, since 4 / 3
        // alone would be 1.
        cv::resize(image, out, cv::Size(rows, rows * 4 / 3), 0, 0, interpolation);
        benchmark::DoNotOptimize(out.data);
    }
}

// Sixteen different inputs taken in turn, so that neither side replays one input whose
// branch pattern the processor could learn.
std::vector<std::vector<float>> crfnMedianInputs(std::size_t n) {
    std::vector<std::vector<float>> inputs;
    // Seeds 4 to 19. Both median benchmarks build their inputs here, so they see the same sixteen
    // in the same order.
    for (unsigned seed = 0; seed < 16; ++seed) inputs.push_back(crfnBenchValues(n, 4 + seed));
    return inputs;
}

void medianOurs(benchmark::State& state) {
    std::vector<BenchFloats> inputs;
    for (auto const& values : crfnMedianInputs(static_cast<std::size_t>(state.range(0)))) {
        // Converted before the loop, so no copying into arrays is timed.
        inputs.push_back(crfnBenchArray({static_cast<int>(values.size())}, values));
    }
    std::size_t turn = 0;
    // The arrays come round again every sixteen passes, so the comparison with the anchor assumes
    // that median leaves its input unchanged.
    for (auto _ : state) benchmark::DoNotOptimize(uas_crfn::median(inputs[turn++ % inputs.size()].get()));
}

void medianAnchor(benchmark::State& state) {
    std::vector<std::vector<float>> const inputs = crfnMedianInputs(static_cast<std::size_t>(state.range(0)));
    std::size_t turn = 0;
    for (auto _ : state) {
        // nth_element reorders its range, so each pass works on a fresh copy. Allocating and
        // filling it is part of the anchor's time.
        std::vector<float> copy = inputs[turn++ % inputs.size()];
        // For an even size this is the upper of the two middle values: 3328 values give index
        // 1664. The anchor does not average it with its lower neighbour.
        auto const middle = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2);
        std::nth_element(copy.begin(), middle, copy.end());
        benchmark::DoNotOptimize(*middle);
    }
}

void columnSortOurs(benchmark::State& state) {
    std::vector<float> const values = crfnBenchValues(3328, 5);
    auto work = crfnBenchArray({3328}, values);
    emxArray_int32_T* indices = nullptr;
    emxInit_int32_T(&indices, 1);
    // Takes ownership of the raw pointer, so the index array is released when the benchmark
    // returns.
    BenchInts const idx(indices);
    for (auto _ : state) {
        // Without this refill, every pass after the first would sort values already in order. The
        // anchor makes the same copy, so it weighs on both sides alike.
        std::copy(values.begin(), values.end(), work->elements);
        uas_crfn::b_sort(work.get(), idx.get());
        benchmark::DoNotOptimize(work->elements);
    }
}

void columnSortAnchor(benchmark::State& state) {
    // The same size and seed as in columnSortOurs. Here the values alone are sorted, while b_sort
    // is also handed an index array.
    std::vector<float> const values = crfnBenchValues(3328, 5);
    std::vector<float> work(values.size());
    for (auto _ : state) {
        std::copy(values.begin(), values.end(), work.begin());
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
}

void randNormalOurs(benchmark::State& state) {
    // Built once, outside the loop, so later passes go on with the sequence instead of replaying
    // it. The anchor's engine and distribution are kept in the same way.
    uas_crfn::RandomGenerator generator;
    for (auto _ : state) {
        double total = 0.0;
        // Summing the draws and handing the total to DoNotOptimize keeps the compiler from
        // dropping the work.
        for (int k = 0; k < 1000000; ++k) total += generator.randNormal();
        benchmark::DoNotOptimize(total);
    }
}

void randNormalAnchor(benchmark::State& state) {
    std::minstd_rand engine(1144108930u);
    std::normal_distribution<double> normal;
    for (auto _ : state) {
        double total = 0.0;
        for (int k = 0; k < 1000000; ++k) total += normal(engine);
        benchmark::DoNotOptimize(total);
    }
}

}  // namespace

// Arg is the kernel side k and has to agree with the number in the name; the ours and anchor lines
// of a pair must carry the same one.
BENCHMARK(conv2Ours)->Name("Conv2Valid13/ours")->Arg(13)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(conv2Anchor)->Name("Conv2Valid13/anchor")->Arg(13)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(conv2Ours)->Name("Conv2Valid5/ours")->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(conv2Anchor)->Name("Conv2Valid5/anchor")->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeOurs)->Name("Imresize60/ours")->Args({60, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeAnchor)->Name("Imresize60/anchor")->Args({60, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();
// The same run as Imresize60/ours under another name, so that the INTER_AREA anchor has a partner
// of its own. Only the anchor's second argument changes, from 1 to 2.
BENCHMARK(imresizeOurs)->Name("Imresize60Area/ours")->Args({60, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeAnchor)->Name("Imresize60Area/anchor")->Args({60, 2})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeOurs)->Name("Imresize120/ours")->Args({120, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeAnchor)->Name("Imresize120/anchor")->Args({120, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeOurs)->Name("Imresize120Area/ours")->Args({120, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeAnchor)->Name("Imresize120Area/anchor")->Args({120, 2})->Unit(benchmark::kMicrosecond)->UseRealTime();
// Enlarging from 240 to 480 rows has no Area pair, as the area comparison is meant for reductions.
BENCHMARK(imresizeOurs)->Name("Imresize480/ours")->Args({480, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeAnchor)->Name("Imresize480/anchor")->Args({480, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();
// From here on the second argument 0 selects c_imresize, with INTER_LINEAR as its anchor.
BENCHMARK(imresizeOurs)->Name("CImresize60/ours")->Args({60, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeAnchor)->Name("CImresize60/anchor")->Args({60, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeOurs)->Name("CImresize60Area/ours")->Args({60, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeAnchor)->Name("CImresize60Area/anchor")->Args({60, 2})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeOurs)->Name("CImresize120/ours")->Args({120, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeAnchor)->Name("CImresize120/anchor")->Args({120, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeOurs)->Name("CImresize120Area/ours")->Args({120, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeAnchor)->Name("CImresize120Area/anchor")->Args({120, 2})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeOurs)->Name("CImresize480/ours")->Args({480, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(imresizeAnchor)->Name("CImresize480/anchor")->Args({480, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(medianOurs)->Name("Median3328/ours")->Arg(3328)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(medianAnchor)->Name("Median3328/anchor")->Arg(3328)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(medianOurs)->Name("Median76800/ours")->Arg(76800)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(medianAnchor)->Name("Median76800/anchor")->Arg(76800)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(columnSortOurs)->Name("ColumnSort3328/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(columnSortAnchor)->Name("ColumnSort3328/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(randNormalOurs)->Name("RandNormal/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(randNormalAnchor)->Name("RandNormal/anchor")->Unit(benchmark::kMillisecond)->UseRealTime();
