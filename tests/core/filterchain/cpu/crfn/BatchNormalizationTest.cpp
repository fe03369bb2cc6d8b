// The normalization of a batch: the overlap measure along the columns for tx, the pair choice,
// the corner weight planes, the turn of opposed pairs, the first displacement field, the
// refusals, and whole batches of small synthetic flights (without demixing, to stay quick).

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "core/filterchain/cpu/crfn/BatchNormalization.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"
#include "tests/core/filterchain/cpu/crfn/CrfnSceneFixtures.h"
#include "tests/support/CrfnSyntheticFlight.h"

namespace uas_crfn {
namespace {

struct BatchCellsRelease {
    void operator()(emxArray_cell_wrap_0* cells) const noexcept { freeCellArray(cells); }
};
using BatchCells = std::unique_ptr<emxArray_cell_wrap_0, BatchCellsRelease>;

// N × N cells, identity on the diagonal, `fill` elsewhere.
BatchCells batchCells(int n, cell_wrap_0 fill) {
    BatchCells cells(createCellArray(n, n));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) cells->elements[i + n * j] = i == j ? cell_wrap_0{{0, 0, 1, 0}} : fill;
    return cells;
}

cell_wrap_0& batchCell(BatchCells& cells, int i, int j) { return cells->elements[(i - 1) + cells->sizes[0] * (j - 1)]; }

TEST(CrfnBatchOverlap, TxShiftsAlongTheColumnsAndScaleZeroOrNaNAngleGiveNone) {
    double const size[2] = {320, 240};  // columns, rows
    double const identity = (318.0 * 238.0) / (320.0 * 240.0);  // the centre map moves points by one pixel
    struct Case {
        cell_wrap_0 cell;
        double overlap;
    };
    Case const cases[] = {
        {{{0, 0, 1, 0}}, identity},
        {{{96, 0, 1, 0}}, (222.0 * 238.0) / (320.0 * 240.0)},  // 30 % of the width: near 0.7
        {{{0, 96, 1, 0}}, (318.0 * 142.0) / (320.0 * 240.0)},  // 40 % of the height
        {{{0, 0, 0, 0}}, 0.0},
        {{{0, 0, 1, std::numeric_limits<double>::quiet_NaN()}}, 0.0},
    };
    for (Case const& c : cases) EXPECT_NEAR(cellOverlap(c.cell, size), c.overlap, 1e-3) << c.cell.f1[0] << "," << c.cell.f1[1];
    EXPECT_NEAR(cellOverlap({{96, 0, 1, 0}}, size), 0.69, 0.01);

    // Symmetric: a cell of scale 0 halves the other direction's overlap.
    BatchCells cells = batchCells(2, {{0, 0, 1, 0}});
    batchCell(cells, 1, 2) = {{96, 0, 1, 0}};
    batchCell(cells, 2, 1) = {{0, 0, 0, 0}};
    auto O = test::empty<test::Doubles>();
    overlapMatrix(cells.get(), size, O.get());
    ASSERT_EQ(test::extents(O.get()), (std::vector<int>{2, 2}));
    EXPECT_EQ(O->elements[0], 1.0);
    EXPECT_DOUBLE_EQ(O->elements[2], cellOverlap({{96, 0, 1, 0}}, size) * 0.5);
    EXPECT_EQ(O->elements[1], O->elements[2]);
}

std::vector<std::pair<int, int>> batchPairsOf(std::vector<double> const& overlaps, int n, float minOverlap,
                                              float nonSeqPercent) {
    auto const O = test::array<test::Doubles>({n, n}, overlaps);
    RandomGenerator generator;
    generator.seedRandForRun();
    std::vector<std::pair<int, int>> out;
    for (FramePair const& p : choosePairs(O.get(), minOverlap, nonSeqPercent, generator)) out.emplace_back(p.first, p.second);
    return out;
}

TEST(CrfnBatchPairs, ConsecutivePairsByOverlapThenFarthestExtraPairs) {
    using Pairs = std::vector<std::pair<int, int>>;
    // Two frames that overlap fully: one pair, the extra search finds nothing new and ends.
    EXPECT_EQ(batchPairsOf({1, 1, 1, 1}, 2, 0.6f, 0.6f), (Pairs{{1, 2}}));
    EXPECT_EQ(batchPairsOf({1, 1, 1, 1}, 2, 1.0f, 0.6f), (Pairs{{1, 2}}));
    // Four frames, all overlapping at 0.97: extra pairs reach the farthest frame.
    std::vector<double> const dense(16, 0.97);
    EXPECT_EQ(batchPairsOf(dense, 4, 0.96f, 0.6f), (Pairs{{1, 2}, {2, 3}, {3, 4}}));  // above 0.95: none added
    Pairs const withExtras = batchPairsOf(dense, 4, 0.6f, 0.6f);
    ASSERT_EQ(withExtras.size(), 5u);  // ceil(1.6 · 3)
    for (std::size_t k = 3; k < withExtras.size(); ++k)
        EXPECT_GE(std::abs(withExtras[k].second - withExtras[k].first), 2) << k;
    // A consecutive overlap below minOverlap drops its pair, a NaN one keeps it.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> const mixed = {1, 0.5, 0, 0.5, 1, nan, 0, nan, 1};
    EXPECT_EQ(batchPairsOf(mixed, 3, 0.6f, 0.0f), (Pairs{{2, 3}}));
    // minOverlap 0 with nothing left to add ends (the threshold would never fall below it).
    std::vector<double> const apart = {1, 0.7, 0, 0.7, 1, 0, 0, 0, 1};
    EXPECT_EQ(batchPairsOf(apart, 3, 0.0f, 0.6f), (Pairs{{1, 2}, {2, 3}}));
    EXPECT_EQ(batchPairsOf(apart, 3, -1.0f, 0.6f), (Pairs{{1, 2}, {2, 3}}));
}

TEST(CrfnBatchWeights, PlanesPeakAtTheirCornersAndSumToOne) {
    int const rows = 6;
    int const cols = 9;
    auto planes = test::empty<test::Floats>(3);
    cornerWeightPlanes(rows, cols, planes.get());
    ASSERT_EQ(test::extents(planes.get()), (std::vector<int>{rows, cols, 4}));
    std::vector<float> const expected = test::cornerWeightPlanes(rows, cols);
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(planes->elements[k], expected[k], 1e-6f) << k;
    int const plane = rows * cols;
    int const corner[4] = {0, rows * (cols - 1), rows - 1, plane - 1};
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < plane; ++p) EXPECT_LE(planes->elements[p + plane * c], planes->elements[corner[c] + plane * c]);
}

TEST(CrfnBatchTurn, OpposedPairsAreTurnedByHalfATurn) {
    struct Case {
        double angle;
        bool turned;
        double remaining;
    };
    for (Case const c : {Case{170, true, 350}, Case{-90, false, -90}, Case{0, false, 0}, Case{90, false, 90},
                         Case{180, true, 0}, Case{-170, true, 10}, Case{540, true, 0}}) {
        PairTurn const turn = pairTurn(c.angle);
        EXPECT_EQ(turn.turned, c.turned) << c.angle;
        EXPECT_DOUBLE_EQ(turn.angle, c.remaining) << c.angle;
    }
    PairTurn const nan = pairTurn(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan.turned);
    EXPECT_TRUE(std::isnan(nan.angle));
}

TEST(CrfnBatchDisplacement, TranslationMovesEveryPixelAlike) {
    auto D = test::empty<test::Complexes>();
    firstDisplacementField({{5, -3, 1, 0}}, 0.0, 4, 6, D.get());
    ASSERT_EQ(test::extents(D.get()), (std::vector<int>{4, 6}));
    for (int p = 0; p < 24; ++p) {
        EXPECT_FLOAT_EQ(D->elements[p].re, 6.0f) << p;  // tx plus the centre map's one pixel
        EXPECT_FLOAT_EQ(D->elements[p].im, -2.0f) << p;
    }
    // A half turn takes column j to column 6 − j and row i to row 4 − i.
    firstDisplacementField({{0, 0, 1, 0}}, 180.0, 4, 6, D.get());
    EXPECT_NEAR(D->elements[0].re, 4.0f, 1e-4f);
    EXPECT_NEAR(D->elements[0].im, 2.0f, 1e-4f);
    EXPECT_NEAR(D->elements[23].re, -6.0f, 1e-4f);
    EXPECT_NEAR(D->elements[23].im, -4.0f, 1e-4f);
}

// A batch of a synthetic flight with its true registration.
struct BatchRun {
    test::Floats frames;
    BatchCells cells;
    struct0_T lens{};
    double size[2];
    test::Floats out = test::empty<test::Floats>(3);
    test::Bools mask = test::empty<test::Bools>(1);

    explicit BatchRun(test::SyntheticFlight const& flight) {
        int const n = flight.frameCount();
        std::vector<float> all;
        for (int k = 0; k < n; ++k) all.insert(all.end(), flight.counts(k).begin(), flight.counts(k).end());
        frames = test::array<test::Floats>({flight.rows(), flight.cols(), n}, all);
        cells = batchCells(n, {{0, 0, 1, 0}});
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
                auto const cell = flight.trueCell(i - 1, j - 1);
                batchCell(cells, i, j) = {{cell[0], cell[1], cell[2], cell[3]}};
            }
        size[0] = flight.cols();
        size[1] = flight.rows();
        lens.imageSize[0] = flight.rows();
        lens.imageSize[1] = flight.cols();
        lens.focal = test::SyntheticFlight::focalMm;
    }

    void run(bool undistort = false, float minOverlap = 0.6f) {
        UAS_CRFN_Main(frames.get(), cells.get(), &lens, size, undistort ? 1 : 0, 0, minOverlap, 0.6f, out.get(),
                      mask.get());
    }
};

// The mean absolute difference of two column-major frames over their overlap, b read at the
// whole-pixel shift (rowShift, colShift) from a.
double batchPairDifference(float const* a, float const* b, int rows, int cols, int rowShift, int colShift) {
    double sum = 0.0;
    int count = 0;
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            int const rb = r + rowShift;
            int const cb = c + colShift;
            if (rb < 0 || rb >= rows || cb < 0 || cb >= cols) continue;
            sum += std::fabs(a[r + rows * c] - b[rb + rows * cb]);
            ++count;
        }
    return sum / count;
}

test::SyntheticFlightOptions batchSmallFlight() {
    test::SyntheticFlightOptions options = test::smallFlightLeg();
    options.maxTiltDegrees = 0.0;  // whole-pixel shifts
    return options;
}

TEST(CrfnBatchMain, SmallFlightComesBackWithOneResponseInTheInputRange) {
    test::SyntheticFlight const flight(batchSmallFlight());
    BatchRun batch(flight);
    batch.run();
    ASSERT_EQ(test::values(batch.mask), (std::vector<bool>{true, true, true}));
    int const rows = flight.rows();
    int const cols = flight.cols();
    ASSERT_EQ(test::extents(batch.out.get()), (std::vector<int>{rows, cols, 3}));
    int const plane = rows * cols;
    float lo = flight.counts(0)[0];
    float hi = lo;
    for (int k = 0; k < 3; ++k)
        for (float v : flight.counts(k)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    auto const [outLo, outHi] = std::minmax_element(batch.out->elements, batch.out->elements + 3 * plane);
    EXPECT_NEAR(*outLo, lo, 1e-2f * (hi - lo));
    EXPECT_NEAR(*outHi, hi, 1e-2f * (hi - lo));
    for (int k = 0; k + 1 < 3; ++k) {
        int const rowShift = static_cast<int>(std::lround(flight.rowOffset(k) - flight.rowOffset(k + 1)));
        int const colShift = static_cast<int>(std::lround(flight.colOffset(k) - flight.colOffset(k + 1)));
        double const before = batchPairDifference(flight.counts(k).data(), flight.counts(k + 1).data(), rows, cols,
                                                  rowShift, colShift);
        double const after = batchPairDifference(batch.out->elements + plane * k, batch.out->elements + plane * (k + 1),
                                                 rows, cols, rowShift, colShift);
        std::printf("small flight pair %d-%d: mean |difference| before %.2f, after %.2f\n", k + 1, k + 2, before, after);
        // Levelling takes out the offsets; the per-frame averaging of the slots reconciles the
        // gains of a chain only in part.
        EXPECT_LT(after, before / 2.0) << k;
    }

    // The same batch again gives the same bits.
    BatchRun again(flight);
    again.run();
    EXPECT_TRUE(test::sameBits(test::values(again.out), test::values(batch.out)));
}

TEST(CrfnBatchMain, FramesWithoutAUsablePairAreLeftOut) {
    test::SyntheticFlight const flight(batchSmallFlight());
    {
        // The last frame's registration says it lies far away: its pair is dropped by overlap.
        BatchRun batch(flight);
        for (int i = 1; i <= 3; ++i)
            if (i != 3) batchCell(batch.cells, i, 3) = batchCell(batch.cells, 3, i) = {{1e4, 0, 1, 0}};
        batch.run();
        EXPECT_EQ(test::values(batch.mask), (std::vector<bool>{true, true, false}));
        EXPECT_EQ(test::extents(batch.out.get()), (std::vector<int>{flight.rows(), flight.cols(), 2}));
    }
    {
        // Every pair kept (minOverlap 0), but the far frame's pair has no overlap to sample:
        // the normalization refuses it and the frame is left out.
        BatchRun batch(flight);
        for (int i = 1; i <= 3; ++i)
            if (i != 3) batchCell(batch.cells, i, 3) = batchCell(batch.cells, 3, i) = {{1e4, 0, 1, 0}};
        batch.run(false, 0.0f);
        EXPECT_EQ(test::values(batch.mask), (std::vector<bool>{true, true, false}));
        EXPECT_EQ(test::extents(batch.out.get()), (std::vector<int>{flight.rows(), flight.cols(), 2}));
    }
    {
        // No pair at all: every mask entry false and the output as it came.
        BatchRun batch(flight);
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j)
                if (i != j) batchCell(batch.cells, i, j) = {{0, 0, 0, 0}};
        batch.run();
        EXPECT_EQ(test::values(batch.mask), (std::vector<bool>{false, false, false}));
        EXPECT_EQ(test::extents(batch.out.get()), (std::vector<int>{0, 0, 0}));
    }
}

TEST(CrfnBatchMain, UndistortsWithTheFramesOwnSizeWhicheverOrderTheLensWrites) {
    test::SyntheticFlight const flight(batchSmallFlight());
    std::vector<std::vector<float>> results;
    for (auto const& [width, height] : {std::pair{80, 64}, std::pair{64, 80}}) {
        BatchRun batch(flight);
        batch.lens.imageSize[0] = width;
        batch.lens.imageSize[1] = height;
        batch.lens.K1 = 1e-5;
        batch.run(true);
        EXPECT_EQ(test::values(batch.mask), (std::vector<bool>{true, true, true})) << width << "x" << height;
        results.push_back(test::values(batch.out));
    }
    EXPECT_TRUE(test::sameBits(results[0], results[1]));
}

TEST(CrfnBatchMain, ResultWithoutRangeIsReturnedWithoutTheRescale) {
    // Two flat frames: the result has one value, which comes back as it is instead of 0 / 0.
    int const rows = 64;
    int const cols = 80;
    auto const frames = test::array<test::Floats>({rows, cols, 2}, std::vector<float>(2 * rows * cols, 500.0f));
    BatchCells cells = batchCells(2, {{0, 0, 1, 0}});
    struct0_T lens{};
    double const size[2] = {cols, rows};
    auto out = test::empty<test::Floats>(3);
    auto mask = test::empty<test::Bools>(1);
    UAS_CRFN_Main(frames.get(), cells.get(), &lens, size, 0, 0, 0.6f, 0.6f, out.get(), mask.get());
    ASSERT_EQ(test::values(mask), (std::vector<bool>{true, true}));
    ASSERT_EQ(test::extents(out.get()), (std::vector<int>{rows, cols, 2}));
    for (float v : test::values(out)) ASSERT_EQ(v, 500.0f);
}

TEST(CrfnBatchMain, ResultOfANonFiniteRangeIsReturnedWithoutTheRescale) {
    // One +Inf pixel in the first frame: the returned frames' range, or the result's, is no
    // longer finite, and the rescale into it would turn every value into Inf or NaN.
    test::SyntheticFlight const flight(batchSmallFlight());
    BatchRun batch(flight);
    batch.frames->elements[5 * flight.rows() + 7] = std::numeric_limits<float>::infinity();
    batch.run();
    ASSERT_EQ(test::values(batch.mask), (std::vector<bool>{true, true, true}));
    std::vector<float> const out = test::values(batch.out);
    ASSERT_FALSE(out.empty());
    std::vector<float> finite;
    std::copy_if(out.begin(), out.end(), std::back_inserter(finite), [](float v) { return std::isfinite(v); });
    EXPECT_GT(finite.size(), out.size() / 2) << "the rescale into an endless range leaves nothing finite";
    ASSERT_FALSE(finite.empty());
    auto const [low, high] = std::minmax_element(finite.begin(), finite.end());
    EXPECT_LT(*low, *high) << "the values keep their range";
}

// Frames under 60 × 60 are refused only when a pair would be normalized: a batch without a pair
// (one frame, or frames that do not overlap) ends with every mask entry false and the output as
// it came. With an overlapping pair the refusal stands (the next test).
TEST(CrfnBatchMain, SmallFramesWithoutAPairGiveAnAllFalseMask) {
    struct Case {
        char const* what;
        int rows;
        int cols;
        int n;
    };
    for (Case const c : {Case{"one frame", 59, 80, 1}, Case{"two apart", 59, 80, 2}, Case{"two apart, 2 x 3", 2, 3, 2}}) {
        SCOPED_TRACE(c.what);
        auto const frames = test::array<test::Floats>(
            {c.rows, c.cols, c.n}, std::vector<float>(static_cast<std::size_t>(c.rows) * c.cols * c.n, 500.0f));
        BatchCells const cells = batchCells(c.n, {{0, 0, 0, 0}});
        struct0_T lens{};
        double const size[2] = {static_cast<double>(c.cols), static_cast<double>(c.rows)};
        auto out = test::empty<test::Floats>(3);
        auto mask = test::empty<test::Bools>(1);
        ASSERT_NO_THROW(
            UAS_CRFN_Main(frames.get(), cells.get(), &lens, size, 0, 0, 0.6f, 0.6f, out.get(), mask.get()));
        EXPECT_EQ(test::values(mask), std::vector<bool>(static_cast<std::size_t>(c.n), false));
        EXPECT_EQ(test::extents(out.get()), (std::vector<int>{0, 0, 0}));
    }
}

TEST(CrfnBatchMain, RefusesShapesOutsideItsContractBeforeWritingAnything) {
    test::SyntheticFlight const flight(batchSmallFlight());
    {
        BatchRun batch(flight);
        batch.size[0] = 64;  // rows and columns exchanged
        batch.size[1] = 80;
        EXPECT_THROW(batch.run(), std::invalid_argument);
        EXPECT_EQ(test::extents(batch.mask.get()), (std::vector<int>{0}));
    }
    {
        BatchRun batch(flight);
        batch.cells = batchCells(2, {{0, 0, 1, 0}});
        EXPECT_THROW(batch.run(), std::invalid_argument);
    }
    {
        // Undistortion with a lens for another image size; either order of 64 × 80 is accepted.
        BatchRun batch(flight);
        batch.lens.imageSize[0] = 640;
        batch.lens.imageSize[1] = 512;
        EXPECT_THROW(batch.run(true), std::invalid_argument);
        struct0_T lens{};
        for (auto const& [width, height, matches] : {std::tuple{80, 64, true}, {64, 80, true}, {64, 64, false}}) {
            lens.imageSize[0] = width;
            lens.imageSize[1] = height;
            EXPECT_EQ(lensMatchesFrames(lens, 64, 80), matches) << width << "x" << height;
        }
    }
    {
        auto const small = test::array<test::Floats>({59, 80, 2});
        BatchCells cells = batchCells(2, {{0, 0, 1, 0}});
        struct0_T lens{};
        double const size[2] = {80, 59};
        auto out = test::empty<test::Floats>(3);
        auto mask = test::empty<test::Bools>(1);
        EXPECT_THROW(UAS_CRFN_Main(small.get(), cells.get(), &lens, size, 0, 0, 0.6f, 0.6f, out.get(), mask.get()),
                     std::invalid_argument);
    }
    {
        // Output frames of two dimensions would take fewer elements than the pages written.
        BatchRun batch(flight);
        batch.out = test::empty<test::Floats>(2);
        EXPECT_THROW(batch.run(), std::invalid_argument);
        EXPECT_EQ(test::extents(batch.out.get()), (std::vector<int>{0, 0}));
    }
    {
        // An infinite frame size would make the overlap grid endless; cells of another shape
        // than N × N would be read past their end.
        double const endless[2] = {std::numeric_limits<double>::infinity(), 64};
        EXPECT_THROW(static_cast<void>(cellOverlap({{0, 0, 1, 0}}, endless)), std::invalid_argument);
        BatchCells const oblong(createCellArray(2, 3));
        auto O = test::empty<test::Doubles>();
        double const size[2] = {80, 64};
        EXPECT_THROW(overlapMatrix(oblong.get(), size, O.get()), std::invalid_argument);
    }
}

}  // namespace
}  // namespace uas_crfn
