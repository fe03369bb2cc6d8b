// The deformation map update: its kernels, the cases that skip the update, the limited step,
// the indicator map, and the recovery of a known sub-pixel shift.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/filterchain/cpu/crfn/DeformationMapUpdate.h"
#include "core/filterchain/cpu/crfn/DisplacementResampling.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"
#include "tests/core/filterchain/cpu/crfn/CrfnSceneFixtures.h"

namespace uas_crfn {
namespace {

// The fit basis (1, column, row) / max(rows, cols) of a rows × cols grid.
test::Floats deformationBasis(int rows, int cols) {
    // The result is a count × 3 matrix stored column by column: the constant fills entries 0 to
    // count − 1, the column numbers the next count, the row numbers the last. Each pixel is one
    // matrix row.
    int const count = rows * cols;
    std::vector<float> basis(static_cast<std::size_t>(count) * 3);
    // One divisor for the three columns keeps their entries above 0 and at most 1. On a 24 × 30
    // grid it is 30: the constant is 1/30, the column entries end at 1 and the row entries at 0.8.
    float const largest = static_cast<float>(std::max(rows, cols));
    for (int j = 1; j <= cols; ++j) {
        for (int i = 1; i <= rows; ++i) {
            // The basis holds 1-based coordinates while p is the 0-based column-major index, the
            // same order in which the map's elements are stored.
            int const p = (i - 1) + rows * (j - 1);
            basis[p] = 1.0f / largest;
            basis[p + count] = static_cast<float>(j) / largest;
            basis[p + 2 * count] = static_cast<float>(i) / largest;
        }
    }
    // The array takes its shape from count, so a pair must pass the rows and columns of its own
    // images.
    return test::array<test::Floats>({count, 3}, basis);
}

// One pair of images and its state for an update.
struct DeformationPair {
    int rows;
    int cols;
    // An update standardises both images in place, so a pair holds the raw scene only until its
    // first update; tests that compare updates build a new pair for each.
    test::Floats image1;
    test::Floats image2;
    test::Bools mask;
    // The real part is the shift along the columns, the imaginary part the shift along the rows,
    // both in pixels. The update changes it in place.
    test::Complexes map;
    // One entry per valid pixel, not per image pixel; here each is 1.
    test::Floats varianceScale;
    test::Floats basis;
    // Output only: it starts empty and the update gives it the size of the images.
    test::Complexes step = test::empty<test::Complexes>();

    // The vectors are column-major with r · c entries, and start fills the whole map. The valid
    // pixels are counted here, so a mask has to be final before the pair is built; a mask without
    // a valid pixel gives a varianceScale of length 0.
    DeformationPair(int r, int c, std::vector<float> const& first, std::vector<float> const& second,
                    std::vector<bool> const& valid, creal32_T start = {0.0f, 0.0f})
        : rows(r),
          cols(c),
          image1(test::array<test::Floats>({r, c}, first)),
          image2(test::array<test::Floats>({r, c}, second)),
          mask(test::array<test::Bools>({r, c}, valid)),
          map(test::array<test::Complexes>({r, c}, std::vector<creal32_T>(static_cast<std::size_t>(r) * c, start))),
          varianceScale(test::array<test::Floats>(
              {static_cast<int>(std::count(valid.begin(), valid.end(), true))},
              std::vector<float>(static_cast<std::size_t>(std::count(valid.begin(), valid.end(), true)), 1.0f))),
          basis(deformationBasis(r, c)) {}

    // Calls the overload without a workspace, which makes it the reference for the test that
    // reuses one.
    void update(float kernelSigma) {
        UpdateDeformationMap(image1.get(), image2.get(), mask.get(), map.get(), varianceScale.get(), kernelSigma,
                             basis.get(), step.get());
    }
};

// Compares exactly, so a NaN counts as not zero. An empty step passes too, so a caller that needs
// a filled step checks its extents as well.
bool deformationAllZero(test::Complexes const& step) {
    auto const v = test::values(step);
    return std::all_of(v.begin(), v.end(), [](creal32_T s) { return s.re == 0.0f && s.im == 0.0f; });
}

// Positive shifts move the content towards higher rows and columns. With zero shifts the
// interpolation weights are exactly 0 and 1, so the texture comes back unchanged before the
// rounding to float.
std::vector<float> deformationScene(int rows, int cols, double rowShift, double colShift) {
    return test::toFloats(test::bilinearMoved(test::texturedScene(rows, cols), rows, cols, rowShift, colShift));
}

// The expected widths fit 2 · round(3 · sigma) + 1 with a floor of 3. Sigma 0.7 gives 2.1, rounded
// to 2, so 5, where rounding up would give 7; sigma 0.1 gives 0.3, rounded to 0, and the floor
// lifts 1 to 3.
TEST(CrfnDeformationKernels, WidthFollowsThreeSigmaWithASmallestOfThree) {
    struct Case {
        float sigma;
        int width;
    };
    for (Case const c : {Case{1.0f, 7}, Case{0.5f, 5}, Case{0.1f, 3}, Case{2.0f, 13}, Case{0.7f, 5},
                         Case{-1.0f, 3}}) {
        DeformationKernels const k = deformationKernels(c.sigma);
        EXPECT_EQ(k.width(), c.width) << c.sigma;
        // Fatal on failure, because the loops below index the kernels by this width.
        ASSERT_EQ(k.smoothing.size(), static_cast<std::size_t>(c.width * c.width));
        double total = 0.0;
        for (float g : k.smoothing) total += g;
        EXPECT_NEAR(total, 1.0, 1e-6);
        // Symmetric smoothing; antisymmetric derivatives, transposes of each other.
        int const n = c.width;
        for (int col = 0; col < n; ++col) {
            for (int row = 0; row < n; ++row) {
                EXPECT_EQ(k.smoothing[row + n * col], k.smoothing[(n - 1 - row) + n * col]);
                // In the middle row both sides are the same element, so the check also forces that
                // row of the derivative to be zero.
                EXPECT_EQ(k.rowDerivative[row + n * col], -k.rowDerivative[(n - 1 - row) + n * col]);
                EXPECT_EQ(k.rowDerivative[row + n * col], k.columnDerivative[col + n * row]);
            }
        }
        EXPECT_GT(k.rowEnergy, 0.0f);
        // The two derivative kernels hold the same values in transposed places, so their energies
        // may differ by rounding but not by more.
        EXPECT_FLOAT_EQ(k.rowEnergy, k.columnEnergy);
    }
}

TEST(CrfnDeformationUpdate, SkippedUpdatesKeepTheMapAndGiveAZeroStep) {
    int const rows = 24;
    int const cols = 30;
    std::vector<float> const scene = deformationScene(rows, cols, 0.0, 0.0);
    std::vector<float> const moved = deformationScene(rows, cols, 0.3, -0.2);
    std::vector<bool> const all(static_cast<std::size_t>(rows) * cols, true);
    // A start other than zero tells a map that was kept from one that was cleared.
    creal32_T const start{0.25f, -0.5f};
    struct Case {
        char const* what;
        std::vector<float> second;
        std::vector<bool> mask;
        float sigma;
    };
    // Each case spoils one input and leaves the others usable, so the skip can be traced to that
    // input alone.
    std::vector<Case> const cases = {
        {"kernel scale 0", moved, all, 0.0f},
        {"kernel scale NaN", moved, all, std::nanf("")},
        {"kernel scale infinite", moved, all, INFINITY},
        {"identical images", scene, all, 1.0f},
        {"no valid pixel", moved, std::vector<bool>(all.size(), false), 1.0f},
    };
    for (Case const& c : cases) {
        DeformationPair pair(rows, cols, scene, c.second, c.mask, start);
        pair.update(c.sigma);
        // The size is checked as well because the zero test below would also pass on a step that
        // was never filled.
        EXPECT_EQ(test::extents(pair.step.get()), (std::vector<int>{rows, cols})) << c.what;
        EXPECT_TRUE(deformationAllZero(pair.step)) << c.what;
        for (creal32_T const d : test::values(pair.map)) {
            ASSERT_EQ(d.re, start.re) << c.what;
            ASSERT_EQ(d.im, start.im) << c.what;
        }
    }
    // Without a valid pixel both images are standardised into NaN.
    DeformationPair empty(rows, cols, scene, moved, std::vector<bool>(all.size(), false));
    empty.update(1.0f);
    for (float v : test::values(empty.image1)) ASSERT_TRUE(std::isnan(v));
    for (float v : test::values(empty.image2)) ASSERT_TRUE(std::isnan(v));
}

// A negative scale enters the Gaussian squared and takes the smallest kernel, 3 × 3: the update
// runs, and where the scale's magnitude also gives 3 × 3 the two updates agree to the bit.
TEST(CrfnDeformationUpdate, ANegativeKernelScaleUpdatesWithTheSmallestKernel) {
    int const rows = 24;
    int const cols = 30;
    std::vector<float> const scene = deformationScene(rows, cols, 0.0, 0.0);
    std::vector<float> const moved = deformationScene(rows, cols, 0.3, -0.2);
    std::vector<bool> const all(static_cast<std::size_t>(rows) * cols, true);
    // Magnitudes 0.1 and 0.3 give 3 · sigma = 0.3 and 0.9, hence width 3, and are compared with
    // their positive twins. Magnitude 1 gives width 7, so for −1 only the non-zero step is
    // checked.
    for (float const sigma : {-0.1f, -0.3f, -1.0f}) {
        SCOPED_TRACE(sigma);
        DeformationPair negative(rows, cols, scene, moved, all);
        negative.update(sigma);
        // Without this check two skipped updates, both with zero steps, would pass the comparison
        // below.
        EXPECT_FALSE(deformationAllZero(negative.step));
        if (deformationKernels(-sigma).width() != 3) continue;  // the magnitude takes a wider kernel
        DeformationPair magnitude(rows, cols, scene, moved, all);
        magnitude.update(-sigma);
        auto const a = test::values(negative.step);
        auto const b = test::values(magnitude.step);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t p = 0; p < a.size(); ++p) {
            ASSERT_EQ(a[p].re, b[p].re) << p;
            ASSERT_EQ(a[p].im, b[p].im) << p;
        }
    }
}

TEST(CrfnDeformationUpdate, StepIsLimitedToOnePixelPerComponent) {
    int const rows = 40;
    int const cols = 48;
    std::vector<bool> mask(static_cast<std::size_t>(rows) * cols, true);
    // Column-major index of 0-based row 20 and column 24: 20 + 40 · 24 = 980.
    int const spike = 20 + rows * 24;
    mask[spike] = false;  // no weight: the fit ignores the spike, which it then pulls back
    DeformationPair pair(rows, cols, deformationScene(rows, cols, 0.0, 0.0), deformationScene(rows, cols, 0.1, 0.05),
                         mask);
    // The fit at this pixel lies near the small shifts of the scene, so the wanted step is about
    // +2.5 and −3. Limited to one pixel per component it becomes +1 and −1, which moves the map
    // from (−2.5, 3) to (−1.5, 2).
    pair.map->elements[spike] = creal32_T{-2.5f, 3.0f};
    pair.update(1.0f);
    creal32_T const step = pair.step->elements[spike];
    EXPECT_EQ(step.re, 1.0f);
    EXPECT_EQ(step.im, -1.0f);
    EXPECT_EQ(pair.map->elements[spike].re, -1.5f);
    EXPECT_EQ(pair.map->elements[spike].im, 2.0f);
    // Elsewhere the map equals the fit up to rounding: a plane through small shifts.
    for (int p = 0; p < rows * cols; ++p) {
        if (p == spike) continue;
        ASSERT_LT(std::fabs(pair.step->elements[p].re), 1.0f);
        // The map started at zero here, so after one unlimited step map and step are the same
        // number and compare exactly.
        ASSERT_EQ(pair.map->elements[p].re, pair.step->elements[p].re);
    }
}

TEST(CrfnDeformationUpdate, ReusedWorkspaceGivesTheResultsOfAFreshOne) {
    // One workspace across the changing sizes and scales of an iteration's passes: maps, steps
    // and standardised images equal those of updates that each start from nothing.
    struct Case {
        int rows;
        int cols;
        float sigma;
    };
    DeformationMapWorkspace workspace;
    // The sizes shrink, grow and shrink again, and the kernel widths go 13, 5, 7, 5, so values
    // left over from a larger pass would show up in a smaller one.
    for (Case const c : {Case{40, 48, 2.0f}, Case{24, 30, 0.7f}, Case{52, 64, 1.0f}, Case{24, 30, 0.5f}}) {
        std::vector<bool> mask(static_cast<std::size_t>(c.rows) * c.cols, true);
        // Leaves out every eleventh pixel from index 3 on, so the valid pixels are fewer than the
        // image's: 654 of 720 in the 24 × 30 case.
        for (std::size_t k = 3; k < mask.size(); k += 11) mask[k] = false;
        std::vector<float> const first = deformationScene(c.rows, c.cols, 0.0, 0.0);
        std::vector<float> const second = deformationScene(c.rows, c.cols, 0.3, -0.2);
        DeformationPair fresh(c.rows, c.cols, first, second, mask, creal32_T{0.1f, -0.05f});
        DeformationPair reused(c.rows, c.cols, first, second, mask, creal32_T{0.1f, -0.05f});
        fresh.update(c.sigma);
        UpdateDeformationMap(reused.image1.get(), reused.image2.get(), reused.mask.get(), reused.map.get(),
                             reused.varianceScale.get(), c.sigma, reused.basis.get(), reused.step.get(), workspace);
        // Lays the complex values out as re, im, re, im so that they can be compared as plain
        // floats to the bit.
        auto const parts = [](test::Complexes const& a) {
            std::vector<float> out;
            for (creal32_T const v : test::values(a)) out.insert(out.end(), {v.re, v.im});
            return out;
        };
        EXPECT_TRUE(test::sameBits(parts(fresh.map), parts(reused.map))) << c.rows << " x " << c.cols;
        EXPECT_TRUE(test::sameBits(parts(fresh.step), parts(reused.step))) << c.rows << " x " << c.cols;
        EXPECT_TRUE(test::sameBits(test::values(fresh.image1), test::values(reused.image1))) << c.rows;
        EXPECT_TRUE(test::sameBits(test::values(fresh.image2), test::values(reused.image2))) << c.rows;
    }
}

TEST(CrfnDeformationUpdate, RecoversAKnownSubPixelShift) {
    // The source is the reference moved by 0.3 rows and −0.2 columns (exact bilinear moves in
    // double); twenty updates, each on the source warped by the current map, reach the shift.
    int const rows = 64;
    int const cols = 80;
    double const rowShift = 0.3;
    double const colShift = -0.2;
    std::vector<double> const reference = test::texturedScene(rows, cols);
    auto const source = test::array<test::Floats>(
        {rows, cols}, test::toFloats(test::bilinearMoved(reference, rows, cols, rowShift, colShift)));
    auto map = test::array<test::Complexes>({rows, cols});
    auto const basis = deformationBasis(rows, cols);
    auto rowShiftPlane = test::empty<test::Floats>();
    auto colShiftPlane = test::empty<test::Floats>();
    auto warped = test::empty<test::Floats>();
    auto valid = test::empty<test::Bools>();
    auto step = test::empty<test::Complexes>();
    // The map carries over from round to round and gathers the steps; images, mask and variance
    // scale are made anew from it.
    for (int k = 0; k < 20; ++k) {
        rowShiftPlane = test::array<test::Floats>({rows, cols});
        colShiftPlane = test::array<test::Floats>({rows, cols});
        for (int p = 0; p < rows * cols; ++p) {
            // The resampling reads the source at r − shift, so the map enters negated. With a map
            // of 0.3 rows the source is read at r + 0.3, which is where the content of reference
            // row r went.
            rowShiftPlane->elements[p] = -map->elements[p].im;
            colShiftPlane->elements[p] = -map->elements[p].re;
        }
        resample_ale_simple(source.get(), rowShiftPlane.get(), colShiftPlane.get(), warped.get(), valid.get());
        // Rebuilt each round because the update overwrites it with its standardised values.
        auto image1 = test::array<test::Floats>({rows, cols}, test::toFloats(reference));
        std::vector<bool> const mask = test::values(valid);
        // The length has to follow the mask, which changes with the map. In the first round the
        // map is zero and rows 3 to 63 and columns 3 to 79 are valid, so it has 61 · 77 = 4697
        // entries.
        auto const scale = test::array<test::Floats>(
            {static_cast<int>(std::count(mask.begin(), mask.end(), true))},
            std::vector<float>(static_cast<std::size_t>(std::count(mask.begin(), mask.end(), true)), 1.0f));
        UpdateDeformationMap(image1.get(), warped.get(), valid.get(), map.get(), scale.get(), 2.0f, basis.get(),
                             step.get());
    }
    // Leaves out a border of five pixels, where the moved image repeats its edge pixels and the
    // resampling mask turns false.
    for (int j = 5; j < cols - 5; ++j) {
        for (int i = 5; i < rows - 5; ++i) {
            creal32_T const d = map->elements[i + rows * j];
            ASSERT_NEAR(d.im, rowShift, 0.05) << i << "," << j;
            ASSERT_NEAR(d.re, colShift, 0.05) << i << "," << j;
        }
    }
}

// The expected pixels satisfy 3 ≤ i − floor(rowDelta) ≤ rows − 1, and the same along the columns.
// A row delta of −0.5 floors to −1 and moves the valid rows from 3…4 to 2…3, while 0.5 floors to 0
// and changes nothing; NaN leaves no pixel valid.
TEST(CrfnIndicatorMap, MarginsFollowTheFlooredDeltas) {
    int const rows = 5;
    int const cols = 6;
    struct Case {
        float rowDelta;
        float colDelta;
        std::vector<int> trueRows;
        std::vector<int> trueCols;
    };
    std::vector<Case> const cases = {
        {0.0f, 0.0f, {3, 4}, {3, 4, 5}},
        {-0.5f, 0.0f, {2, 3}, {3, 4, 5}},
        {0.5f, 0.0f, {3, 4}, {3, 4, 5}},
        {0.0f, -1.0f, {3, 4}, {2, 3, 4}},
        {std::nanf(""), 0.0f, {}, {}},
    };
    for (Case const& c : cases) {
        auto const rowDelta = test::array<test::Floats>({rows, cols}, std::vector<float>(rows * cols, c.rowDelta));
        auto const colDelta = test::array<test::Floats>({rows, cols}, std::vector<float>(rows * cols, c.colDelta));
        auto indicator = test::empty<test::Bools>();
        GetIndicatorMapFromDeltaMap(rowDelta.get(), colDelta.get(), indicator.get());
        ASSERT_EQ(test::extents(indicator.get()), (std::vector<int>{rows, cols}));
        // i and j are 1-based to match the case table; the index below turns them back into a
        // 0-based column-major one.
        for (int j = 1; j <= cols; ++j) {
            for (int i = 1; i <= rows; ++i) {
                bool const expected = std::count(c.trueRows.begin(), c.trueRows.end(), i) > 0 &&
                                      std::count(c.trueCols.begin(), c.trueCols.end(), j) > 0;
                EXPECT_EQ(indicator->elements[(i - 1) + rows * (j - 1)], expected)
                    << c.rowDelta << " " << c.colDelta << " at " << i << "," << j;
            }
        }
    }
}

}  // namespace
}  // namespace uas_crfn
