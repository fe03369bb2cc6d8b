// The survey-flight normalization of whole batches, one thread (cv::setNumThreads(1)), on
// synthetic flights, for the cost model T(N) = a·N² + b·M(N) + c·N:
// - DemixCost: the demixing cost on 60 × 80 against a plain loop of the same two gradients and
//   means;
// - OverlapCell: the overlap measure of one registration cell on 80 × 100 against a plain loop
//   of the same mapping (a = its time per frame pair);
// - Demix80x100 and PairNorm80x100: one demixing and one pair normalization (b, with and
//   without the two demixings of a pair);
// - GlobalFit16 / GlobalFit1600: the global fit of 16 and 1,600 pairs;
// - Batch10 / Batch20, demixing off (0) and on (1): whole batches of 80 × 100 frames, with the
//   pair count M and the process's peak resident memory (MiB) as counters;
// - OverlapStage: the overlap matrix alone for N = 10, 100 and 1,000.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <sys/resource.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/crfn/BatchNormalization.h"
#include "core/filterchain/cpu/crfn/CrfnTypes.h"
#include "core/filterchain/cpu/crfn/DemixingCost.h"
#include "core/filterchain/cpu/crfn/GlobalFit.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "core/filterchain/cpu/crfn/ResponseNormalization.h"
#include "core/filterchain/cpu/crfn/VideoDemixing.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"
#include "tests/support/CrfnSyntheticFlight.h"

namespace {

namespace crfntest = uas_crfn::test;

// Lets unique_ptr release a cell array through freeCellArray; unique_ptr calls the deleter only
// for a non-null pointer.
struct CrfnBenchCells {
    void operator()(uas_crfn::emxArray_cell_wrap_0* cells) const noexcept { uas_crfn::freeCellArray(cells); }
};
using CrfnCells = std::unique_ptr<uas_crfn::emxArray_cell_wrap_0, CrfnBenchCells>;

// Linux reports ru_maxrss in KiB, hence the division by 1024 to get MiB. The figure is a
// high-water mark of the whole process: it never falls, so a benchmark that runs later also shows
// the peaks of those before it.
double crfnPeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A flight of n frames of 80 × 100 in two legs, with its true registration.
struct CrfnBenchBatch {
    // Frames lie one after another, each rows × cols with the row index running fastest, so frame
    // k starts at element rows * cols * k. For 80 × 100 the second frame starts at 8000.
    crfntest::Floats frames;
    CrfnCells cells;
    int rows;
    int cols;
    int n;

    // The count is split over two legs and an odd remainder is dropped: 11 asks for two legs of 5.
    // Callers must therefore use n, which is read back from the flight, and not the number they
    // passed in.
    explicit CrfnBenchBatch(int frameCount) {
        crfntest::SyntheticFlightOptions options;
        options.rows = 80;
        options.cols = 100;
        options.legs = 2;
        options.framesPerLeg = frameCount / 2;
        crfntest::SyntheticFlight const flight(options);
        rows = flight.rows();
        cols = flight.cols();
        n = flight.frameCount();
        std::vector<float> all;
        for (int k = 0; k < n; ++k) all.insert(all.end(), flight.counts(k).begin(), flight.counts(k).end());
        frames = crfntest::array<crfntest::Floats>({rows, cols, n}, all);
        cells.reset(uas_crfn::createCellArray(n, n));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                auto const cell = flight.trueCell(i, j);
                // Column-major: the cell for frames (i, j) sits at i + n * j. The same formula is
                // used by pairNormOurs to pick its cell.
                cells->elements[i + n * j] = {{cell[0], cell[1], cell[2], cell[3]}};
            }
    }
};

// 4800 is 60 * 80. The seeds 1 and 2 are repeated in demixCostAnchor, so both sides work on equal
// images; change them together.
void demixCostOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    auto const A = crfntest::array<crfntest::Floats>({60, 80}, crfntest::seededFloats(4800, 1u));
    auto const B = crfntest::array<crfntest::Floats>({60, 80}, crfntest::seededFloats(4800, 2u));
    for (auto _ : state) benchmark::DoNotOptimize(uas_crfn::DemixingCostFunctional(A.get(), B.get()));
}

// 5 · mean |∇(A − B)|² + mean |∇B|², full central differences inside, doubled one-sided ones at
// the borders.
void demixCostAnchor(benchmark::State& state) {
    int const rows = 60;
    int const cols = 80;
    std::vector<float> const A = crfntest::seededFloats(4800, 1u);
    std::vector<float> const B = crfntest::seededFloats(4800, 2u);
    // Returns the squared gradient length at one pixel. The inner difference spans two pixels and
    // is not halved, so the one-sided border difference, which spans one, is doubled to match: on
    // a ramp rising by 3 per row, row 0 gives 2 * 3 = 6 and an inner row also gives 6. The image
    // comes in as an accessor, so A − B needs no temporary array.
    auto const gradient = [rows, cols](auto value, int r, int c) {
        float const gr = r == 0 ? 2 * (value(1, c) - value(0, c))
                         : r == rows - 1 ? 2 * (value(r, c) - value(r - 1, c))
                                         : value(r + 1, c) - value(r - 1, c);
        float const gc = c == 0 ? 2 * (value(r, 1) - value(r, 0))
                         : c == cols - 1 ? 2 * (value(r, c) - value(r, c - 1))
                                         : value(r, c + 1) - value(r, c - 1);
        return gr * gr + gc * gc;
    };
    auto const difference = [&](int r, int c) { return A[r + rows * c] - B[r + rows * c]; };
    auto const second = [&](int r, int c) { return B[r + rows * c]; };
    for (auto _ : state) {
        float sumD = 0.0f;
        float sumB = 0.0f;
        // Rows run in the inner loop because the arrays are column-major, so memory is read in
        // order. Both sums are gathered in a single pass.
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r) {
                sumD += gradient(difference, r, c);
                sumB += gradient(second, r, c);
            }
        benchmark::DoNotOptimize(5.0f * (sumD / (rows * cols)) + sumB / (rows * cols));
    }
}

// As overlapCellAnchor uses them: shift along x, shift along y, a scale that divides, and an angle
// in degrees. Both overlap benchmarks share this one cell.
uas_crfn::cell_wrap_0 const crfnBenchCell = {{23.5, -7.25, 1.02, 3.0}};

void overlapCellOurs(benchmark::State& state) {
    // Columns come first, then rows, the reverse of the {rows, cols} extents of the arrays.
    // batchOurs and overlapStageOurs fill size in the same order.
    double const size[2] = {100, 80};
    for (auto _ : state) benchmark::DoNotOptimize(uas_crfn::cellOverlap(crfnBenchCell, size));
}

void overlapCellAnchor(benchmark::State& state) {
    double const columns = 100;
    double const rows = 80;
    for (auto _ : state) {
        // Degrees to radians: 3 / 360 * π * 2 is about 0.0524. The angle and the two factors below
        // are computed once per cell but inside the timed loop, so their cost is counted.
        double const theta = crfnBenchCell.f1[3] / 360.0 * 3.141592653589793 * 2.0;
        double const a = std::cos(theta) / crfnBenchCell.f1[2];
        double const b = std::sin(theta) / crfnBenchCell.f1[2];
        long inside = 0;
        for (int x = 1; x <= 100; ++x)
            for (int y = 1; y <= 80; ++y) {
                // Each grid point is centred, shifted, then rotated and scaled as a complex
                // product with a + ib. For x = 1, y = 1: u = 23.5 + (1 − 49.5) = −25 and v = −7.25
                // + (1 − 39.5) = −45.75. With a ≈ 0.979 and b ≈ 0.051 this gives re ≈ 28.4 and im
                // ≈ −5.6, so the point falls outside.
                double const u = crfnBenchCell.f1[0] + (x - (columns - 1) / 2);
                double const v = crfnBenchCell.f1[1] + (y - (rows - 1) / 2);
                double const re = (columns + 1) / 2 + (a * u - b * v);
                double const im = (rows + 1) / 2 + (a * v + b * u);
                // All four bounds are strict: a point that lands exactly on 1, on columns or on
                // rows is not counted.
                inside += (1 < re && re < columns && 1 < im && im < rows) ? 1 : 0;
            }
        // 8000 is the number of grid points, 100 * 80, so the result is a share between 0 and 1.
        // It must change with the loop limits.
        benchmark::DoNotOptimize(static_cast<double>(inside) / 8000.0);
    }
}

void demixOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    CrfnBenchBatch const batch(2);
    // Only the first frame of the batch is demixed, copied out as a two-dimensional array.
    auto const page = crfntest::array<crfntest::Floats>(
        {batch.rows, batch.cols}, std::vector<float>(batch.frames->elements, batch.frames->elements + batch.rows * batch.cols));
    auto scratch = crfntest::empty<crfntest::Floats>();
    auto out = crfntest::empty<crfntest::Floats>();
    for (auto _ : state) {
        // Refilling scratch gives every pass the same input, whatever Demix leaves in it. The copy
        // is part of the measured time.
        uas_crfn::detail::copyArray(page.get(), scratch.get());
        // A generator built anew for each pass keeps the draws of one pass from shifting those of
        // the next.
        uas_crfn::RandomGenerator generator;
        uas_crfn::Demix(generator, scratch.get(), out.get());
    }
}

void pairNormOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    CrfnBenchBatch const batch(2);
    int const plane = batch.rows * batch.cols;
    auto weights = crfntest::empty<crfntest::Floats>(3);
    // The corner weights are built once before timing, while the two frame copies, the
    // displacement field and the sample buffers are made again in every pass and so are measured
    // with the normalization.
    uas_crfn::cornerWeightPlanes(batch.rows, batch.cols, weights.get());
    for (auto _ : state) {
        auto reference = crfntest::array<crfntest::Floats>(
            {batch.rows, batch.cols}, std::vector<float>(batch.frames->elements, batch.frames->elements + plane));
        // The second frame: with plane = 8000 it takes elements 8000 to 15999.
        auto source = crfntest::array<crfntest::Floats>(
            {batch.rows, batch.cols}, std::vector<float>(batch.frames->elements + plane, batch.frames->elements + 2 * plane));
        auto map = crfntest::empty<crfntest::Complexes>();
        // Cell (0, 1), row 0 and column 1; for n = 2 that is element 2.
        uas_crfn::firstDisplacementField(batch.cells->elements[0 + batch.n * 1], 0.0, batch.rows, batch.cols, map.get());
        auto refSamples = crfntest::empty<crfntest::Floats>(1);
        auto srcSamples = crfntest::empty<crfntest::Floats>(1);
        float response[8];
        // These go in as bare pointers, like response, so the callee receives no length with them.
        // Keep the sizes in step with what it writes.
        std::vector<float> refWeights(1024);
        std::vector<float> srcWeights(1024);
        uas_crfn::RandomGenerator generator;
        benchmark::DoNotOptimize(uas_crfn::c_UASCameraResponseFunctionNorm(
            generator, reference.get(), source.get(), weights.get(), map.get(), response, refSamples.get(),
            srcSamples.get(), refWeights.data(), srcWeights.data()));
    }
}

// Builds a chain in which pair k joins frames k and k + 1, so 16 pairs need 17 frames. All inputs
// are prepared before the loop and only the fit is timed.
void globalFitOurs(benchmark::State& state) {
    int const pairs = static_cast<int>(state.range(0));
    int const frames = pairs + 1;
    std::vector<float> const samples = crfntest::seededFloats(256 * pairs, 3u, 1000.0f, 3000.0f);
    std::vector<float> const others = crfntest::seededFloats(256 * pairs, 4u, 1000.0f, 3000.0f);
    auto const A = crfntest::array<crfntest::Floats>({256, pairs}, samples);
    auto const B = crfntest::array<crfntest::Floats>({256, pairs}, others);
    // Each of the four weight planes holds 0.25, so the weights of a sample add up to 1. The same
    // array is passed for both sides of the pairs.
    auto const W = crfntest::array<crfntest::Floats>({256, pairs, 4}, std::vector<float>(256 * pairs * 4, 0.25f));
    std::vector<double> sets;
    // Stored column by column, these eight numbers are four columns of (−2, 1) for each pair.
    for (int k = 0; k < pairs; ++k) sets.insert(sets.end(), {-2, 1, -2, 1, -2, 1, -2, 1});
    auto const R = crfntest::array<crfntest::Doubles>({2, 4, pairs}, sets);
    // A frames × 2·pairs table, column-major. Columns 0 to pairs − 1 mark the first frame of each
    // pair, the other half the second. With 16 pairs, k = 3 sets row 3 of column 3 (index 3 + 17 *
    // 3 = 54) and row 4 of column 19 (index 4 + 17 * 19 = 327).
    std::vector<bool> membership(static_cast<std::size_t>(frames) * 2 * pairs, false);
    for (int k = 0; k < pairs; ++k) {
        membership[k + static_cast<std::size_t>(frames) * k] = true;
        membership[(k + 1) + static_cast<std::size_t>(frames) * (pairs + k)] = true;
    }
    auto const S = crfntest::array<crfntest::Bools>({frames, 2 * pairs}, membership);
    auto out = crfntest::empty<crfntest::Doubles>(3);
    for (auto _ : state) uas_crfn::UAS_CRFN_GlobalFit_eml(A.get(), B.get(), W.get(), W.get(), R.get(), S.get(), out.get());
}

// range(0) is the number of frames, range(1) switches demixing on when it is not 0.
void batchOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    CrfnBenchBatch const batch(static_cast<int>(state.range(0)));
    bool const demix = state.range(1) != 0;
    uas_crfn::struct0_T lens{};
    double const size[2] = {static_cast<double>(batch.cols), static_cast<double>(batch.rows)};
    int pairs = 0;
    for (auto _ : state) {
        auto out = crfntest::empty<crfntest::Floats>(3);
        auto mask = crfntest::empty<crfntest::Bools>(1);
        uas_crfn::UAS_CRFN_Main(batch.frames.get(), batch.cells.get(), &lens, size, 0, demix ? 1 : 0, 0.6f, 0.6f,
                                out.get(), mask.get());
        // Despite its name, this variable counts the set entries of mask and feeds the "returned"
        // counter; the "pairs" counter comes from choosePairs below. The reset leaves the count of
        // the last pass instead of a total over all passes.
        pairs = 0;
        for (int r = 0; r < batch.n; ++r) pairs += mask->elements[r] ? 1 : 0;
    }
    // The pair count of the run: the overlap matrix and the same choice once more.
    auto O = crfntest::empty<crfntest::Doubles>();
    uas_crfn::overlapMatrix(batch.cells.get(), size, O.get());
    uas_crfn::RandomGenerator generator;
    // Runs after the timed loop, so it adds nothing to the time. The two 0.6f values must equal
    // those given to UAS_CRFN_Main above, or the counter would describe a different choice of
    // pairs.
    state.counters["pairs"] = static_cast<double>(uas_crfn::choosePairs(O.get(), 0.6f, 0.6f, generator).size());
    state.counters["returned"] = pairs;
    state.counters["peakMiB"] = crfnPeakMiB();
}

// Times overlapMatrix alone on n × n made-up cells; no frames are needed.
void overlapStageOurs(benchmark::State& state) {
    int const n = static_cast<int>(state.range(0));
    CrfnCells cells(uas_crfn::createCellArray(n, n));
    std::mt19937 random(5u);
    std::uniform_real_distribution<double> shift(-60.0, 60.0);
    // Every cell, diagonal included, gets its own random shift, with scale 1 and angle 0. Shifts
    // of up to 60 stay below both frame sides, 100 and 80, so the shifts alone never move one
    // frame fully off the other. Cells (i, j) and (j, i) are drawn separately and are not inverses
    // of each other.
    for (int k = 0; k < n * n; ++k) cells->elements[k] = {{shift(random), shift(random), 1.0, 0.0}};
    double const size[2] = {100, 80};
    auto O = crfntest::empty<crfntest::Doubles>();
    for (auto _ : state) uas_crfn::overlapMatrix(cells.get(), size, O.get());
    // A nominal count of one test per grid point and cell, not a measured one. The product starts
    // as a double because n = 1000 gives 8·10⁹, more than a 32-bit int holds.
    state.counters["pointTests"] = static_cast<double>(n) * n * 8000.0;
}

}  // namespace

BENCHMARK(demixCostOurs)->Name("DemixCost/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(demixCostAnchor)->Name("DemixCost/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(overlapCellOurs)->Name("OverlapCell/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(overlapCellAnchor)->Name("OverlapCell/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
// Three passes are fixed here and one for the batches and the overlap stage, so the library does
// not repeat these runs until its usual minimum time is reached.
BENCHMARK(demixOurs)->Name("Demix80x100")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(pairNormOurs)->Name("PairNorm80x100")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(globalFitOurs)->Name("GlobalFit16")->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(globalFitOurs)->Name("GlobalFit1600")->Arg(1600)->Unit(benchmark::kMillisecond)->UseRealTime();
// The first number is the frame count, the second the demixing switch, so each line yields two
// runs.
BENCHMARK(batchOurs)->Name("Batch10")->Args({10, 0})->Args({10, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(batchOurs)->Name("Batch20")->Args({20, 0})->Args({20, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(overlapStageOurs)->Name("OverlapStage")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
