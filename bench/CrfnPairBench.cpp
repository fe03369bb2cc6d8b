// The survey-flight normalization of one frame pair, one thread (cv::setNumThreads(1)):
// - FitCost: one response-fit cost evaluation (as the simplex search makes them) on a 52 × 64
//   pair with about 80 % overlap against std::sort of its n overlap samples alone;
// - NelderMead: one full simplex search (up to 506 costs) against 506 such sorts;
// - MapUpdate13 / MapUpdate5: the deformation map update at 128 × 160 with kernel scales 2
//   (13 × 13) and 0.7 (5 × 5) against three cv::filter2D (float) plus two medians by
//   std::nth_element over the same sizes (the update keeps its scratch arrays between calls);
// - PairNorm240 / PairNorm512: the whole 51-pass normalization of a 240 × 320 and a 512 × 640
//   pair (no anchor), with the process's peak resident memory as a counter, and its parts at
//   the sizes the iteration uses: PassResize (one pass's resizes), CoarseFit4 (a four-repetition
//   coarse fit) and PassMapUpdate (one map update at the working size).
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/crfn/CoarseResponseFit.h"
#include "core/filterchain/cpu/crfn/DeformationMapUpdate.h"
#include "core/filterchain/cpu/crfn/ImageResize.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "core/filterchain/cpu/crfn/ResponseFit.h"
#include "core/filterchain/cpu/crfn/ResponseNormalization.h"

namespace {

// One deleter serves all three array types: unique_ptr calls the overload that matches its
// pointer. The emxFree functions take the address of a pointer, so each overload passes the
// address of its own by-value parameter.
struct PairBenchRelease {
    void operator()(emxArray_real32_T* a) const noexcept { emxFree_real32_T(&a); }
    void operator()(emxArray_boolean_T* a) const noexcept { emxFree_boolean_T(&a); }
    void operator()(emxArray_creal32_T* a) const noexcept { emxFree_creal32_T(&a); }
};
using PairFloats = std::unique_ptr<emxArray_real32_T, PairBenchRelease>;
using PairBools = std::unique_ptr<emxArray_boolean_T, PairBenchRelease>;
using PairComplexes = std::unique_ptr<emxArray_creal32_T, PairBenchRelease>;

// The init and ensure functions are passed in because the array library has a separate pair for
// each element type. The Owner type supplies the raw pointer type, so the caller names only the
// owner.
template <typename Owner, typename Init, typename Ensure>
Owner pairBenchArray(std::vector<int> const& extents, Init init, Ensure ensure) {
    typename Owner::pointer made = nullptr;
    init(&made, static_cast<int>(extents.size()));
    // The extents must be written before the ensure call, which takes the element count to
    // allocate from them. Its second argument is the old element count, and 0 means that there is
    // nothing to preserve.
    for (std::size_t d = 0; d < extents.size(); ++d) made->sizes[d] = extents[d];
    ensure(made, 0);
    return Owner(made);
}

PairFloats pairFloats(std::vector<int> const& extents) {
    return pairBenchArray<PairFloats>(extents, &emxInit_real32_T, &emxEnsureCapacity_real32_T);
}
PairBools pairBools(std::vector<int> const& extents) {
    return pairBenchArray<PairBools>(extents, &emxInit_boolean_T, &emxEnsureCapacity_boolean_T);
}
PairComplexes pairComplexes(std::vector<int> const& extents) {
    return pairBenchArray<PairComplexes>(extents, &emxInit_creal32_T, &emxEnsureCapacity_creal32_T);
}

// A smooth scene in 0 … 1 with detail in several directions, moved by (rowShift, colShift).
float pairScene(int r, int c, int rows, int cols, double rowShift = 0.0, double colShift = 0.0) {
    // Ties the wavelength to the shorter side, so a larger frame shows the same picture stretched
    // rather than finer texture. For 52 × 64 the factor is 64 / 52 ≈ 1.23, and for 512 × 640 it is
    // 0.125.
    double const detail = 64.0 / std::min(rows, cols);
    // Subtracting the shift moves the content towards higher rows and columns when the shift is
    // positive: with a rowShift of 4.5, what stood at row 10 appears at row 14.5.
    double const y = r - rowShift;
    double const x = c - colShift;
    double v = 0.0;
    for (int k = 0; k < 6; ++k) {
        // The step is π/6, so the six waves run at 0, 30, 60, 90, 120 and 150 degrees.
        // Displacement along either axis therefore changes the picture.
        double const angle = k * 0.5235987755982988;
        v += std::sin((0.21 + 0.045 * k) * detail * (x * std::cos(angle) + y * std::sin(angle)) + 0.7 * k);
    }
    // Six sines add up to at most 6 in magnitude, so dividing by 12 gives at most ±0.5 and the
    // offset brings the result into 0 … 1.
    return static_cast<float>(0.5 + v / 12.0);
}

// Corner weight planes that sum to 1.
void pairWeights(emxArray_real32_T* W, int rows, int cols) {
    std::size_t const plane = static_cast<std::size_t>(rows) * cols;
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            // Coordinates run from 0 to 1 across the frame, which needs at least two rows and two
            // columns; a single one would divide by zero.
            double const x = static_cast<double>(c) / (cols - 1);
            double const y = static_cast<double>(r) / (rows - 1);
            // Each weight falls linearly from 1 at its own corner to 0 at the opposite one, the
            // diagonal of the unit square being √2. The planes are ordered first corner, last
            // column, last row, opposite corner.
            double const w[4] = {1.0 - std::hypot(x, y) / std::sqrt(2.0), 1.0 - std::hypot(1 - x, y) / std::sqrt(2.0),
                                 1.0 - std::hypot(x, 1 - y) / std::sqrt(2.0),
                                 1.0 - std::hypot(1 - x, 1 - y) / std::sqrt(2.0)};
            // At the first pixel the raw weights are 1, 0.293, 0.293 and 0, with total 1.586, so
            // the stored ones are about 0.631, 0.185, 0.185 and 0.
            double const total = w[0] + w[1] + w[2] + w[3];
            for (int k = 0; k < 4; ++k) W->elements[r + rows * c + plane * k] = static_cast<float>(w[k] / total);
        }
    }
}

// The 52 × 64 fit pair: reference = 0.8·source + 0.05, a displacement of 4.5 pixels along both
// axes (about 80 % overlap) and its overlap mask.
struct FitBenchPair {
    static constexpr int rows = 52;
    static constexpr int cols = 64;
    PairFloats reference = pairFloats({rows, cols});
    PairFloats source = pairFloats({rows, cols});
    PairFloats weights = pairFloats({rows, cols, 4});
    PairComplexes map = pairComplexes({rows, cols});
    PairBools mask = pairBools({rows, cols});
    // The two holders wrap raw pointers that mask and map own. Members are initialized in
    // declaration order, so they must stay declared after those two arrays.
    uas_crfn::cell_wrap_11 maskHolder{mask.get()};
    uas_crfn::cell_wrap_12 mapHolder{map.get()};
    // A 5 × 5 identity matrix, with its ones at indices 0, 6, 12, 18 and 24.
    float basis[25] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    int overlap = 0;

    FitBenchPair() {
        pairWeights(weights.get(), rows, cols);
        for (int c = 0; c < cols; ++c) {
            for (int r = 0; r < rows; ++r) {
                int const p = r + rows * c;
                // The reference content at (r, c) lies at (r + 4.5, c + 4.5) in the source, which
                // is what the map stores below. The half pixel puts the matching point between
                // source samples.
                source->elements[p] = pairScene(r, c, rows, cols, 4.5, 4.5);
                reference->elements[p] = 0.8f * pairScene(r, c, rows, cols) + 0.05f;
                map->elements[p] = creal32_T{4.5f, 4.5f};
            }
        }
        auto rowDelta = pairFloats({rows, cols});
        auto colDelta = pairFloats({rows, cols});
        // The mask is built from two separate delta planes with the sign opposite to the map's. A
        // change of the displacement must be made in the scene call, the map and both fills
        // together, or the mask no longer fits the pair.
        std::fill(rowDelta->elements, rowDelta->elements + rows * cols, -4.5f);
        std::fill(colDelta->elements, colDelta->elements + rows * cols, -4.5f);
        uas_crfn::GetIndicatorMapFromDeltaMap(rowDelta.get(), colDelta.get(), mask.get());
        // Counted from the finished mask rather than worked out from the shift, so it equals the
        // length of overlapSamples().
        overlap = static_cast<int>(std::count(mask->elements, mask->elements + rows * cols, true));
    }

    // Takes the source values at the masked positions as they are, without applying the
    // displacement. The sort anchor needs only a realistic set of values of the right length.
    std::vector<float> overlapSamples() const {
        std::vector<float> samples;
        for (int p = 0; p < rows * cols; ++p) {
            if (mask->elements[p]) samples.push_back(source->elements[p]);
        }
        return samples;
    }
};

void fitCostOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    FitBenchPair const pair;
    double const x[5] = {0.9, 0.01, 0.02, 0.03, 0.04};
    // The cost object is built once outside the loop, so its construction is not timed. Evaluating
    // it at one fixed x gives the iterations the same input.
    uas_crfn::ResponseFitCost cost(0.2f, pair.maskHolder, pair.reference.get(), pair.mapHolder, pair.source.get(),
                                   pair.basis, pair.weights.get(), 0.002f);
    for (auto _ : state) benchmark::DoNotOptimize(cost(x));
    state.counters["overlap"] = pair.overlap;
}

void fitCostAnchor(benchmark::State& state) {
    FitBenchPair const pair;
    std::vector<float> const samples = pair.overlapSamples();
    std::vector<float> work(samples.size());
    // The number of sorts per iteration lets one function serve both anchors: 1 stands against a
    // single cost evaluation and 506 against a whole simplex search.
    int const sorts = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int k = 0; k < sorts; ++k) {
            // The samples are copied back before each sort, because sorting the already sorted
            // buffer again would take a different time. The copy is part of the measured time.
            std::copy(samples.begin(), samples.end(), work.begin());
            std::sort(work.begin(), work.end());
            benchmark::DoNotOptimize(work.data());
        }
    }
}

void nelderMeadOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    FitBenchPair const pair;
    double const x0[5] = {1, 0, 0, 0, 0};
    float const refStd = 0.2f;
    // Declared outside the loop so that the count of the last search survives for the counter.
    // Read it beside the anchor's fixed 506 sorts: a search that ends after fewer evaluations is
    // measured against more sorts than it made costs.
    double evaluations = 0.0;
    for (auto _ : state) {
        double xBest[5];
        double fval;
        double exitFlag;
        double iterations;
        uas_crfn::NelderMead(&refStd, pair.maskHolder, pair.reference.get(), pair.mapHolder, pair.source.get(),
                             pair.basis, pair.weights.get(), 0.002f, x0, xBest, &fval, &exitFlag, &iterations,
                             &evaluations);
        benchmark::DoNotOptimize(xBest);
    }
    state.counters["evaluations"] = evaluations;
}

// range(0): 20 for kernel scale 2, 7 for 0.7 (tenths).
void mapUpdateOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    int const rows = 128;
    int const cols = 160;
    // Benchmark arguments are integers, so the scale comes in tenths: 20 gives 2.0 and 7 gives
    // 0.7.
    float const sigma = static_cast<float>(state.range(0)) / 10.0f;
    auto image1 = pairFloats({rows, cols});
    auto image2 = pairFloats({rows, cols});
    auto mask = pairBools({rows, cols});
    auto map = pairComplexes({rows, cols});
    auto step = pairComplexes({rows, cols});
    auto basis = pairFloats({rows * cols, 3});
    auto scale = pairFloats({rows * cols});
    // Lives across the iterations, so scratch memory obtained by an early update can serve the
    // later ones, as it does in repeated passes.
    uas_crfn::DeformationMapWorkspace workspace;
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            int const p = r + rows * c;
            mask->elements[p] = true;
            scale->elements[p] = 1.0f;
            // Three planes per pixel: a constant, the one-based column and the one-based row. All
            // are divided by cols, so both axes share one scale: at 128 × 160 the column plane
            // ends at 1.0 and the row plane at 0.8.
            basis->elements[p] = 1.0f / cols;
            basis->elements[p + rows * cols] = static_cast<float>(c + 1) / cols;
            basis->elements[p + 2 * rows * cols] = static_cast<float>(r + 1) / cols;
        }
    }
    for (auto _ : state) {
        // Images and map are restored before each update with the clock stopped, so each timed
        // call starts from the same pair and a zero map, whatever the previous call wrote.
        state.PauseTiming();
        for (int c = 0; c < cols; ++c) {
            for (int r = 0; r < rows; ++r) {
                image1->elements[r + rows * c] = pairScene(r, c, rows, cols);
                image2->elements[r + rows * c] = pairScene(r, c, rows, cols, 0.3, -0.2);
            }
        }
        std::fill(map->elements, map->elements + rows * cols, creal32_T{0.0f, 0.0f});
        state.ResumeTiming();
        uas_crfn::UpdateDeformationMap(image1.get(), image2.get(), mask.get(), map.get(), scale.get(), sigma,
                                       basis.get(), step.get(), workspace);
        benchmark::DoNotOptimize(map->elements);
    }
}

void mapUpdateAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    int const rows = 128;
    int const cols = 160;
    // Takes the same argument as mapUpdateOurs, so both sides of a comparison must be registered
    // with equal values; anything other than 20 selects the 5 × 5 kernel.
    int const k = state.range(0) == 20 ? 13 : 5;
    // The dimensions are swapped because the arrays are column-major: one frame column becomes one
    // contiguous Mat row, hence the index order (c, r) below.
    cv::Mat image(cols, rows, CV_32F);
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) image.at<float>(c, r) = pairScene(r, c, rows, cols);
    }
    // A column vector times its transpose gives the full k × k kernel, which filter2D takes as one
    // two-dimensional kernel. The sigma is k / 6, about 2.17 for 13 and 0.83 for 5.
    cv::Mat const kernel = cv::getGaussianKernel(k, k / 6.0, CV_32F) * cv::getGaussianKernel(k, k / 6.0, CV_32F).t();
    cv::Mat out[3];
    std::vector<float> work(static_cast<std::size_t>(rows) * cols);
    for (auto _ : state) {
        for (cv::Mat& o : out) cv::filter2D(image, o, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        for (int m = 0; m < 2; ++m) {
            // nth_element reorders its range, so it works on a copy. With 20480 values the element
            // at index 10240 is selected, the upper of the two middle ones.
            std::copy(out[m].ptr<float>(), out[m].ptr<float>() + work.size(), work.begin());
            auto const middle = work.begin() + static_cast<std::ptrdiff_t>(work.size() / 2);
            std::nth_element(work.begin(), middle, work.end());
            benchmark::DoNotOptimize(*middle);
        }
    }
}

// The peak resident memory of the process so far, in megabytes.
double pairPeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes. The value is a high-water mark that never falls, so it
    // also covers benchmarks that ran earlier in the process; run one size alone to get its own
    // figure.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// range(0), range(1): frame rows and columns.
void pairNormOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    int const rows = static_cast<int>(state.range(0));
    int const cols = static_cast<int>(state.range(1));
    auto reference = pairFloats({rows, cols});
    auto source = pairFloats({rows, cols});
    auto weights = pairFloats({rows, cols, 4});
    auto map = pairComplexes({rows, cols});
    auto refSamples = pairFloats({0});
    auto srcSamples = pairFloats({0});
    pairWeights(weights.get(), rows, cols);
    std::vector<float> refWeights(1024);
    std::vector<float> srcWeights(1024);
    float response[8];
    for (auto _ : state) {
        state.PauseTiming();
        for (int c = 0; c < cols; ++c) {
            for (int r = 0; r < rows; ++r) {
                // The two frames have different levels and spans, 2000 … 3000 against 300 … 1100,
                // as well as a shift of (2.4, −3.1), so there is both a response and a
                // displacement to find.
                reference->elements[r + rows * c] = 2000.0f + 1000.0f * pairScene(r, c, rows, cols);
                source->elements[r + rows * c] = 300.0f + 800.0f * pairScene(r, c, rows, cols, 2.4, -3.1);
            }
        }
        map = pairComplexes({rows, cols});
        // A new generator for each iteration keeps the random draws of one run from carrying over
        // into the next.
        uas_crfn::RandomGenerator generator;
        state.ResumeTiming();
        bool const usable = uas_crfn::c_UASCameraResponseFunctionNorm(
            generator, reference.get(), source.get(), weights.get(), map.get(), response, refSamples.get(),
            srcSamples.get(), refWeights.data(), srcWeights.data());
        benchmark::DoNotOptimize(usable);
    }
    state.counters["peakMB"] = pairPeakMegabytes();
}

// One pass's resizes at working size (nr, nc) from a frame (rows, cols): two cubic, four
// triangle weight planes and the two map planes.
void passResizeOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    int const rows = static_cast<int>(state.range(0));
    int const cols = static_cast<int>(state.range(1));
    // The third argument is the divisor from frame to working size: 240 × 320 with 4 gives 60 ×
    // 80, and 512 × 640 with 6 gives 85 × 107 after rounding.
    double const size[2] = {std::round(rows / static_cast<double>(state.range(2))),
                            std::round(cols / static_cast<double>(state.range(2)))};
    auto frame = pairFloats({rows, cols});
    for (int p = 0; p < rows * cols; ++p) frame->elements[p] = pairScene(p % rows, p / rows, rows, cols);
    auto out = pairFloats({0, 0});
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) uas_crfn::imresize(frame.get(), size, out.get());
        // Six calls cover the four weight planes and the two map planes. The same frame stands in
        // for all of them, since only the sizes matter here.
        for (int k = 0; k < 6; ++k) uas_crfn::c_imresize(frame.get(), size, out.get());
        benchmark::DoNotOptimize(out->elements);
    }
}

// A four-repetition coarse fit on a working pair of (rows, cols).
void coarseFitOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    int const rows = static_cast<int>(state.range(0));
    int const cols = static_cast<int>(state.range(1));
    auto A = pairFloats({rows, cols});
    auto B = pairFloats({rows, cols});
    auto W = pairFloats({rows, cols, 4});
    auto D = pairComplexes({rows, cols});
    pairWeights(W.get(), rows, cols);
    for (int p = 0; p < rows * cols; ++p) {
        B->elements[p] = pairScene(p % rows, p / rows, rows, cols);
        A->elements[p] = 0.8f * B->elements[p] + 0.05f;
    }
    for (auto _ : state) {
        // The generator and the response are set up anew within the timed loop, so each fit starts
        // from the same four (0, 1) pairs instead of from the previous result.
        uas_crfn::RandomGenerator generator;
        float response[8] = {0, 1, 0, 1, 0, 1, 0, 1};
        uas_crfn::coarseResponseFit(generator, A.get(), B.get(), W.get(), D.get(), response, 4);
        benchmark::DoNotOptimize(response);
    }
}

}  // namespace

BENCHMARK(fitCostOurs)->Name("FitCost/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(fitCostAnchor)->Name("FitCost/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(nelderMeadOurs)->Name("NelderMead/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
// This is the sort anchor again, registered with 506 sorts and in milliseconds to match the
// simplex search.
BENCHMARK(fitCostAnchor)->Name("NelderMead/anchor")->Arg(506)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(mapUpdateOurs)->Name("MapUpdate13/ours")->Arg(20)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(mapUpdateAnchor)->Name("MapUpdate13/anchor")->Arg(20)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(mapUpdateOurs)->Name("MapUpdate5/ours")->Arg(7)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(mapUpdateAnchor)->Name("MapUpdate5/anchor")->Arg(7)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(passResizeOurs)->Name("PassResize240")->Args({240, 320, 4})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(passResizeOurs)->Name("PassResize512")->Args({512, 640, 6})->Unit(benchmark::kMicrosecond)->UseRealTime();
// 60 × 80 is the working size that PassResize240 produces from its frame.
BENCHMARK(coarseFitOurs)->Name("CoarseFit4")->Args({60, 80})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(mapUpdateOurs)->Name("PassMapUpdate128")->Arg(7)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The iteration count is fixed because one normalization is long; the library would otherwise
// choose the count itself from trial runs.
BENCHMARK(pairNormOurs)->Name("PairNorm240")->Args({240, 320})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(pairNormOurs)->Name("PairNorm512")->Args({512, 640})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
