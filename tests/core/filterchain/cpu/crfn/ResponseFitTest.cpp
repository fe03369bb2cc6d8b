// The response-fit cost and its simplex search: the start simplex, the run into the limits on
// a cost that is NaN everywhere, the cost against an independent double-precision oracle, its
// symmetry in the gain root, and the recovery of a known response.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <type_traits>
#include <vector>

#include "core/filterchain/cpu/crfn/ArrayKernels.h"
#include "core/filterchain/cpu/crfn/ResponseFit.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"
#include "tests/core/filterchain/cpu/crfn/CrfnSceneFixtures.h"

namespace uas_crfn {
namespace {

// Tests the cost of mapping a source image onto a reference with five parameters, and the simplex
// search that minimises it. Parameter 0 is the root of the gain and parameters 1 to 4 are the
// corner offsets, blended by four weight planes. FitPair builds a synthetic pair with a known
// response and passes its arrays to the cost, while a separate double-precision function
// recomputes the same quantity. The search tests feed the same arrays to NelderMead, and the last
// test evaluates the cost from a copied context record. This identity basis is passed wherever a
// basis is needed.
constexpr float fitIdentity[25] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// A small pair for the cost: source in 0 … 1, reference = Σ_c W_c·(offset_c + gain·source),
// a constant whole-pixel displacement and the interior mask.
struct FitPair {
    int rows;
    int cols;
    test::Floats source;
    test::Floats reference;
    test::Floats weights;
    test::Bools maskArray;
    test::Complexes mapArray;
    // The two wrappers hold the bare pointers of maskArray and mapArray. Members are initialised
    // in declaration order, so both arrays must stay declared ahead of them.
    cell_wrap_11 mask;
    cell_wrap_12 map;
    // Sample spread of the reference over the masked pixels. The cost takes it by address, so it
    // has to live as long as the call that uses it.
    float refStd = 0.0f;
    float regWeight = 0.0f;

    // Needs four offsets. The shift fills the map as columns in the real part and rows in the
    // imaginary part. It does not displace the reference, which is built from the source at the
    // same pixel, so a nonzero shift makes the pair disagree.
    FitPair(int r, int c, float gain, std::vector<float> const& offsets, creal32_T shift = {0.0f, 0.0f},
            std::vector<bool> maskValues = {})
        : rows(r),
          cols(c),
          source(test::array<test::Floats>({r, c})),
          reference(test::array<test::Floats>({r, c})),
          weights(test::array<test::Floats>({r, c, 4}, test::cornerWeightPlanes(r, c))),
          maskArray(test::array<test::Bools>({r, c})),
          mapArray(test::array<test::Complexes>({r, c}, std::vector<creal32_T>(static_cast<std::size_t>(r) * c, shift))),
          mask{maskArray.get()},
          map{mapArray.get()} {
        std::vector<double> const scene = test::texturedScene(r, c);
        auto const [lo, hi] = std::minmax_element(scene.begin(), scene.end());
        int const n = r * c;
        for (int p = 0; p < n; ++p) {
            // Maps the scene's minimum to 0 and its maximum to 1; a constant scene would divide by
            // zero.
            float const s = static_cast<float>((scene[p] - *lo) / (*hi - *lo));
            source->elements[p] = s;
            float value = 0.0f;
            for (int k = 0; k < 4; ++k) value += weights->elements[p + n * k] * (offsets[k] + gain * s);
            reference->elements[p] = value;
        }
        // The default mask drops two rows and columns at the start and one at the end. The loops
        // count from 1, hence the subtraction: with 30 rows, i runs from 3 to 29 and marks rows 2
        // to 28 counted from 0. A 30 by 36 pair keeps 27 * 33 = 891 pixels.
        if (maskValues.empty()) {
            maskValues.assign(static_cast<std::size_t>(n), false);
            for (int j = 3; j < c; ++j) {
                for (int i = 3; i < r; ++i) maskValues[(i - 1) + r * (j - 1)] = true;
            }
        }
        std::copy(maskValues.begin(), maskValues.end(), maskArray->elements);
        std::vector<float> a;
        std::vector<float> b;
        for (int p = 0; p < n; ++p) {
            if (!maskValues[p]) continue;
            a.push_back(reference->elements[p]);
            b.push_back(source->elements[p]);
        }
        refStd = b_std(test::array<test::Floats>({static_cast<int>(a.size())}, a).get());
        // The regulariser's weight shrinks as the combined spread of the two images grows, and it
        // uses the same masked pixels as refStd.
        regWeight = 0.0007631097f / (refStd + b_std(test::array<test::Floats>({static_cast<int>(b.size())}, b).get()));
    }

    float cost(double const x[5], float const basis[25] = fitIdentity) const {
        return b___anon_fcn(&refStd, mask, reference.get(), map, source.get(), basis, weights.get(), regWeight, x);
    }
};

// The cost in double precision, written from its definition, for a whole-pixel displacement.
double fitCostOracle(FitPair const& pair, double const c[5], int rowShift, int colShift) {
    int const R = pair.rows;
    int const C = pair.cols;
    int const n = R * C;
    std::vector<double> Y(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) {
        double v = 0.0;
        // The gain enters as the square of c[0], and the offsets are used directly, so this agrees
        // with the tested cost just for the identity basis.
        for (int k = 0; k < 4; ++k) v += pair.weights->elements[p + n * k] * (c[k + 1] + c[0] * c[0] * pair.source->elements[p]);
        Y[p] = v;
    }
    std::vector<double> r;
    std::vector<double> w;
    for (int j = 0; j < C; ++j) {
        for (int i = 0; i < R; ++i) {
            if (!pair.maskArray->elements[i + R * j]) continue;
            // Displaced positions outside the image take the nearest edge pixel: with 36 columns
            // and a shift of 7, column 34 would read 41 and reads 35 instead.
            int const si = std::clamp(i + rowShift, 0, R - 1);
            int const sj = std::clamp(j + colShift, 0, C - 1);
            r.push_back(pair.reference->elements[i + R * j]);
            w.push_back(Y[si + R * sj]);
        }
    }
    double const count = static_cast<double>(r.size());
    // Sample standard deviation, dividing by count - 1, so a single value gives 0 / 0 and
    // therefore NaN.
    auto const std1 = [count](std::vector<double> const& v) {
        double const m = std::accumulate(v.begin(), v.end(), 0.0) / count;
        double s = 0.0;
        for (double x : v) s += (x - m) * (x - m);
        return std::sqrt(s / (count - 1));
    };
    double absolute = 0.0;
    for (std::size_t k = 0; k < r.size(); ++k) absolute += std::fabs(r[k] - w[k]);
    // Mean absolute difference relative to the sum of both spreads, which makes this term
    // independent of a common scale of the images.
    double const t1 = (absolute / count) / (pair.refStd + std1(w));
    std::vector<double> sorted = w;
    std::sort(sorted.begin(), sorted.end());
    double const range = sorted.back() - sorted.front();
    double spacing = 0.0;
    // Measures how unevenly the sorted mapped values are spread, comparing each gap with range /
    // count. For 0, 1, 2 each gap gives 1 * 3 / 2 = 1.5, so the mean deviation is 0.5. If all
    // values are equal the range is 0 and the result is NaN.
    for (std::size_t k = 0; k + 1 < sorted.size(); ++k) spacing += std::fabs(1.0 - (sorted[k + 1] - sorted[k]) * count / range);
    spacing /= count - 1;
    std::vector<double> q(r.size());
    for (std::size_t k = 0; k < r.size(); ++k) q[k] = r[k] + w[k];
    // The sum of the two images is drawn towards mean 1 and spread 1 / sqrt(3), about 0.577, which
    // are the values of a uniform distribution over 0 to 2.
    double const mu = std::accumulate(q.begin(), q.end(), 0.0) / count - 1.0;
    double const sigma = std1(q) - 1.0 / std::sqrt(3.0);
    return t1 + ((mu * mu + sigma * sigma) * 0.1 + spacing) * pair.regWeight;
}

// Vertex 0 is the start itself and vertex k + 1 changes coordinate k alone. A nonzero coordinate
// grows by 5 %, so 1 becomes 1.05; a zero one, which scaling could not move, is set to 0.00025.
TEST(CrfnResponseFit, StartSimplexStepsAlongEachAxis) {
    double vertices[6][5];
    double const zero[5] = {0, 0, 0, 0, 0};
    nelderMeadStart(zero, vertices);
    for (int k = 0; k < 5; ++k) {
        for (int e = 0; e < 5; ++e) {
            EXPECT_EQ(vertices[0][e], 0.0);
            EXPECT_EQ(vertices[k + 1][e], e == k ? 0.00025 : 0.0);
        }
    }
    double const unit[5] = {1, 0, 0, 0, 0};
    nelderMeadStart(unit, vertices);
    EXPECT_EQ(std::vector<double>(vertices[1], vertices[1] + 5), (std::vector<double>{1.05, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<double>(vertices[2], vertices[2] + 5), (std::vector<double>{1, 0.00025, 0, 0, 0}));
}

TEST(CrfnResponseFit, CostMatchesADoublePrecisionOracle) {
    std::vector<float> const offsets = {0.05f, -0.03f, 0.1f, 0.02f};
    struct Case {
        int rowShift;
        int colShift;
        double c[5];
    };
    // The second case is the exact response, since 0.9 squared is the pair's gain of 0.81 and the
    // offsets match, so the regulariser dominates there. The last two displace the source, and the
    // shift of -5 rows and 7 columns reads past the edges.
    for (Case const& k : {Case{0, 0, {1.0, 0, 0, 0, 0}}, Case{0, 0, {0.9, 0.05, -0.03, 0.1, 0.02}},
                          Case{2, -3, {0.8, 0.1, 0.0, -0.1, 0.05}}, Case{-5, 7, {1.1, 0, 0, 0, 0}}}) {
        FitPair const pair(30, 36, 0.81f, offsets, creal32_T{static_cast<float>(k.colShift), static_cast<float>(k.rowShift)});
        float const cost = pair.cost(k.c);
        double const expected = fitCostOracle(pair, k.c, k.rowShift, k.colShift);
        // The tolerance is absolute for costs below 1 and relative above.
        EXPECT_NEAR(cost, expected, 1e-4 * std::max(1.0, std::fabs(expected))) << k.rowShift << " " << k.colShift;
        // The gain is the square of c₁: −c₁ gives the same cost to the bit.
        double mirrored[5];
        std::copy(k.c, k.c + 5, mirrored);
        mirrored[0] = -mirrored[0];
        EXPECT_EQ(pair.cost(mirrored), cost);
    }
}

TEST(CrfnResponseFit, DegenerateMasksGiveNaN) {
    int const rows = 12;
    int const cols = 14;
    std::vector<bool> none(static_cast<std::size_t>(rows) * cols, false);
    std::vector<bool> one = none;
    one[40] = true;
    double const x[5] = {1, 0, 0, 0, 0};
    // In the oracle's formula an empty mask gives 0 / 0 in the means, and a single pixel divides
    // by count - 1 = 0.
    EXPECT_TRUE(std::isnan(FitPair(rows, cols, 0.8f, {0, 0, 0, 0}, {0, 0}, none).cost(x)));
    EXPECT_TRUE(std::isnan(FitPair(rows, cols, 0.8f, {0, 0, 0, 0}, {0, 0}, one).cost(x)));
    double const flat[5] = {0, 0, 0, 0, 0};  // every mapped value 0
    EXPECT_TRUE(std::isnan(FitPair(rows, cols, 0.8f, {0, 0, 0, 0}).cost(flat)));
}

TEST(CrfnResponseFit, NaNCostRunsIntoTheEvaluationLimit) {
    int const rows = 12;
    int const cols = 14;
    std::vector<bool> one(static_cast<std::size_t>(rows) * cols, false);
    one[40] = true;
    FitPair const pair(rows, cols, 0.8f, {0, 0, 0, 0}, {0, 0}, one);
    double const x0[5] = {1, 0.5, -0.25, 0, 2};
    double xBest[5];
    // The outputs start at values the search must overwrite, so the flag of 0 and the NaN cost
    // below cannot be leftovers.
    double fval = 0;
    double exitFlag = -1;
    double iterations = 0;
    double funcCount = 0;
    NelderMead(&pair.refStd, pair.mask, pair.reference.get(), pair.map, pair.source.get(), fitIdentity,
               pair.weights.get(), pair.regWeight, x0, xBest, &fval, &exitFlag, &iterations, &funcCount);
    EXPECT_EQ(exitFlag, 0.0);
    EXPECT_EQ(iterations, 72.0);
    // 503 is 6 + 71 * 7: six start vertices, then 71 passes of seven evaluations each. Comparisons
    // with NaN are false, so a pass tries a reflection and a contraction, accepts neither and
    // shrinks the other five vertices. Counting the start as an iteration gives 72.
    EXPECT_EQ(funcCount, 503.0);
    EXPECT_TRUE(std::isnan(fval));
    // No vertex ever compares as better than the start, so the start is returned unchanged.
    EXPECT_EQ(std::vector<double>(xBest, xBest + 5), std::vector<double>(x0, x0 + 5));
}

TEST(CrfnResponseFit, RecoversAKnownResponseFromTheIdentity) {
    // Offsets within 1 % of the unit range and the gain within 1 %. One search stops at its
    // limits before it settles in five dimensions; restarted from its result, as the coarse
    // stage does, it converges.
    std::vector<float> const offsets = {0.05f, -0.03f, 0.1f, 0.02f};
    FitPair const pair(52, 64, 0.8f, offsets);
    double x[5] = {1, 0, 0, 0, 0};
    double fval = 0;
    double exitFlag = 0;
    double iterations = 0;
    double funcCount = 0;
    double const start = pair.cost(x);
    for (int run = 0; run < 4; ++run) {
        // The start is copied because x also receives the result, which keeps input and output
        // from sharing storage.
        double const x0[5] = {x[0], x[1], x[2], x[3], x[4]};
        NelderMead(&pair.refStd, pair.mask, pair.reference.get(), pair.map, pair.source.get(), fitIdentity,
                   pair.weights.get(), pair.regWeight, x0, x, &fval, &exitFlag, &iterations, &funcCount);
        // The bound leaves room for a last pass that begins at 499 evaluations and spends seven.
        EXPECT_LE(funcCount, 506.0);
        EXPECT_LE(iterations, 125.0);
        // The reported minimum must belong to the returned point; the single-precision cost
        // converts to double exactly, so equality is fair.
        EXPECT_EQ(fval, static_cast<double>(pair.cost(x)));
    }
    EXPECT_LT(fval, start);
    // The square is compared because the cost cannot tell a root from its negative. The bound of
    // 0.008 is 1 % of the gain.
    EXPECT_NEAR(x[0] * x[0], 0.8, 0.008);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(x[k + 1], offsets[k], 0.01) << k;
}

// The reference's spread reaches all three operations by address, ahead of the other inputs.
static_assert(std::is_same_v<decltype(&b___anon_fcn),
                             float (*)(float const*, cell_wrap_11 const&, emxArray_real32_T const*, cell_wrap_12 const&,
                                       emxArray_real32_T const*, float const*, emxArray_real32_T const*, float,
                                       double const*)>);
// After the start point come five output pointers in a fixed order: best point, cost, exit flag,
// iterations and evaluations. The last four share one type, so swapping them would still compile.
static_assert(std::is_same_v<decltype(&NelderMead),
                             void (*)(float const*, cell_wrap_11 const&, emxArray_real32_T const*, cell_wrap_12 const&,
                                      emxArray_real32_T const*, float const*, emxArray_real32_T const*, float,
                                      double const*, double*, double*, double*, double*, double*)>);
static_assert(std::is_same_v<decltype(&c_nested_function_nested_functi),
                             void (*)(float const*, cell_wrap_11 const&, emxArray_real32_T const*, cell_wrap_12 const&,
                                      emxArray_real32_T const*, float const*, emxArray_real32_T const*, float,
                                      s8NW4TPwQCCBxlzjkubdmx*)>);

TEST(CrfnResponseFit, ContextRecordCopiesEveryInput) {
    FitPair const pair(10, 12, 0.8f, {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, -1.5f});
    OwnedCostContext context;
    c_nested_function_nested_functi(&pair.refStd, pair.mask, pair.reference.get(), pair.map, pair.source.get(),
                                    fitIdentity, pair.weights.get(), pair.regWeight, &context.record());
    s8NW4TPwQCCBxlzjkubdmx const& record = context.record();
    EXPECT_EQ(record.refStd, pair.refStd);
    EXPECT_EQ(record.regWeight, pair.regWeight);
    EXPECT_EQ(test::extents(record.cornerWeights), (std::vector<int>{10, 12, 4}));
    // 480 is 10 * 12 * 4, all four weight planes; the mask below has 120 elements.
    EXPECT_TRUE(std::equal(record.cornerWeights->elements, record.cornerWeights->elements + 480, pair.weights->elements));
    EXPECT_TRUE(std::equal(record.overlapMask.array->elements, record.overlapMask.array->elements + 120,
                           pair.maskArray->elements));
    EXPECT_EQ(record.displacement.array->elements[7].im, -1.5f);
    double const x[5] = {0.9, 0.1, 0.2, 0.3, 0.4};
    // Evaluating from the record's own fields must reproduce the pair's cost exactly, which also
    // exercises the source image and basis that are not compared directly above.
    EXPECT_EQ(b___anon_fcn(&record.refStd, record.overlapMask, record.refImage, record.displacement, record.srcImage,
                           record.basis, record.cornerWeights, record.regWeight, x),
              pair.cost(x));
}

}  // namespace
}  // namespace uas_crfn
