// The demixing filter: its generator and ziggurat, its Nelder-Mead searches, the model's cost
// and moves, and the filter with its up-sampling, against std::mt19937, OpenCV and plain loops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/correction/CPUDemixingFilter.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/EmxSizes.h"

namespace quarn::filterChain {

// The filter's move counts, kept private for reports.
struct DemixingFilterAccess {
    // Adds up all three kinds of move. FramesOfEverySizeGiveAnEstimateOfTheirOwnSize compares this
    // total with the number of iterations set, so each iteration has to count exactly one move,
    // whether or not the move was accepted.
    static long moves(CPUDemixingFilter const& filter) {
        auto const& counts = filter.moveCounts();
        return counts.local + counts.corner + counts.diffusion;
    }
};

namespace {

using test::bufferOf;
using test::matOf;

// A demixing filter made by the factory, run through a sink.
struct DemixingRig {
    DemixingRig() : connector("CPUDemixingFilter") {}
    CPUDemixingFilter& filter() { return *dynamic_cast<CPUDemixingFilter*>(connector.getFilter()); }
    // Gives null when the sink delivers nothing or something other than a CPUBuffer, so callers
    // assert on the pointer before they read it.
    CPUBuffer const* run(CPUBuffer const& frame) {
        return dynamic_cast<CPUBuffer const*>(connector.updateIntoInlined(frame));
    }
    FilterBufferSinkConnector connector;
};

// A record of the numeric runtime over rows × cols floats: the sizes {rows, cols} and the
// elements in row-major order, as the model reads its arrays. The storage must outlive it.
detail::EmxReal32 emxOf(float* data, int rows, int cols) {
    int const sizes[2] = {rows, cols};
    return detail::EmxReal32(emxCreateWrapperND_real32_T(data, 2, sizes));
}

// The same over a continuous float matrix; the model only reads an X or a D given this way.
detail::EmxReal32 emxOf(cv::Mat const& matrix) {
    // The record points into the matrix's own memory and copies nothing. Tests that wrap an E, a
    // bump or a blend this way therefore find the written values in the cv::Mat itself, which must
    // already have the size the callee writes.
    return emxOf(const_cast<float*>(matrix.ptr<float>()), matrix.rows, matrix.cols);
}

using quarn::testing::sizesOf;

// The element count is the product of all dimensions, so an array with a zero dimension gives an
// empty vector. The values are copied and stay valid when the array is written again.
std::vector<float> valuesOf(emxArray_real32_T const* array) {
    int count = 1;
    for (int d = 0; d < array->dimensionCount; ++d) count *= array->sizes[d];
    return std::vector<float>(array->elements, array->elements + count);
}

// A frame with edges, a slope and some texture.
cv::Mat demixingScene(int rows, int cols) {
    cv::Mat scene(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // The squared distances are summed in int and only then made float. At the top-left of
            // a 16 × 20 scene that is 0.02 · (64 + 100) / 20 = 0.164, so the slope is faint beside
            // the block's step of 300.
            float const slope = 0.02f *
                                static_cast<float>((r - rows / 2) * (r - rows / 2) + (c - cols / 2) * (c - cols / 2)) /
                                static_cast<float>(cols);
            // Both column bounds are exclusive and use integer division: for 16 × 20 the block
            // covers columns 7 to 9 and rows 5 to 15, so it touches the bottom edge but not the
            // top.
            float const block = (c > cols / 3 && c < cols / 2 && r > rows / 4) ? 300.0f : 0.0f;
            scene.at<float>(r, c) = 1000.0f + slope + block + static_cast<float>((r * 7 + c * 13) % 5);
        }
    }
    return scene;
}

TEST(DemixingRandom, GeneratorMatchesMt19937AndUniformDraws) {
    DemixingRig rig;
    auto& filter = rig.filter();
    std::uint32_t words[2];
    // No call to initRandomState comes first: a freshly made filter must already stand at the
    // start of the seeded sequence. Other tests rely on this when two new filters have to draw the
    // same numbers.
    filter.genrand_uint32_vector(words);
    EXPECT_EQ(words[0], 3499211612u);
    EXPECT_EQ(words[1], 581869302u);

    filter.initRandomState();
    // One uniform draw uses up two words. From the pair above, the first without its low 5 bits is
    // 109350362 and the second without its low 6 bits is 9091707; (109350362 · 2^26 + 9091707) /
    // 2^53 is the expected value.
    EXPECT_DOUBLE_EQ(filter.genrandu(), 0.8147236863931789);

    // The draw above moved the state on by two words, so it is reset before the comparison with a
    // reference that starts at its first word.
    filter.initRandomState();
    std::mt19937 reference(5489u);
    // 5000 pairs are 10000 words. The generator's state holds 624 words, so the loop passes
    // through its regeneration 16 times; the two checks also fix the order of the words within a
    // pair.
    for (int i = 0; i < 5000; ++i) {
        filter.genrand_uint32_vector(words);
        ASSERT_EQ(words[0], reference()) << i;
        ASSERT_EQ(words[1], reference()) << i;
    }
    double lowest = 1.0;
    for (int i = 0; i < 100000; ++i) lowest = std::min(lowest, filter.genrandu());
    EXPECT_GT(lowest, 0.0);
}

TEST(DemixingRandom, ZigguratTablesFollowTheirRecurrence) {
    double const* X = CPUDemixingFilter::zigguratX();
    double const* F = CPUDemixingFilter::zigguratF();
    EXPECT_EQ(X[0], 0.0);
    // The rule's values to 15 digits (X[1] = 0.21524189598497857…, F[256] = 0.00047746776460938541…
    // at 50 digits); the recurrence in double gives X[1] = 0.215241895984991.
    EXPECT_EQ(X[1], 0.215241895984979);
    EXPECT_EQ(X[254], 3.44927829856143);
    EXPECT_EQ(X[255], 3.65415288536101);
    // The last entry lies beyond r because it is not a point of the recurrence: it is the strip
    // area v divided by exp(-r²/2), about 0.0049287 / 0.0012603, the width of a rectangle with the
    // base strip's area.
    EXPECT_EQ(X[256], 3.91075795952492);
    EXPECT_EQ(F[256], 0.000477467764609385);
    EXPECT_EQ(F[0], 1.0);

    // The recurrence downwards from r, in long double, with the tail area by numerical
    // integration (Simpson) rather than erfc.
    long double const r = 3.65415288536101L;
    long double tail = 0.0L;
    long double const step = 1e-4L;
    // Each pass covers two steps with Simpson's weights 1, 4, 1. Stopping at r + 20 loses nothing
    // that long double could show, since the density there is about exp(-280).
    for (long double t = r; t < r + 20.0L; t += 2 * step) {
        tail += step / 3.0L *
                (std::exp(-t * t / 2) + 4 * std::exp(-(t + step) * (t + step) / 2) +
                 std::exp(-(t + 2 * step) * (t + 2 * step) / 2));
    }
    // The area shared by every strip: the rectangle under the density at r plus the tail beyond
    // it.
    long double const v = r * std::exp(-r * r / 2) + tail;
    long double x = r;
    for (int i = 255; i >= 2; --i) {
        // Solves x · (f(next) − f(x)) = v for the next edge, so each strip gets the same area.
        // From x = r the bracket is 0.0013488 + 0.0012603 = 0.0026091, which gives 3.44928, the
        // entry X[254]. The loop ends at X[1], since X[0] is fixed at 0.
        x = std::sqrt(-2.0L * std::log(v / x + std::exp(-x * x / 2)));
        // The tolerance is relative for edges above 1 and absolute below.
        ASSERT_NEAR(static_cast<double>(x), X[i - 1], 1e-14 * std::max(1.0, static_cast<double>(x))) << i - 1;
        ASSERT_NEAR(static_cast<double>(std::exp(-x * x / 2)), F[i - 1], 1e-14) << i - 1;
    }
}

TEST(DemixingRandom, NormalDrawsPassKolmogorovSmirnovAndReachTheTail) {
    DemixingRig rig;
    auto& filter = rig.filter();
    std::vector<double> draws(100000);
    // The filter starts from its fixed seed, so these draws and the statistic are the same on each
    // run; the test cannot fail by chance now and then.
    for (double& d : draws) d = filter.normalDraw();
    std::sort(draws.begin(), draws.end());
    double statistic = 0.0;
    auto const n = static_cast<double>(draws.size());
    for (std::size_t i = 0; i < draws.size(); ++i) {
        double const cdf = 0.5 * std::erfc(-draws[i] / std::sqrt(2.0));
        // The empirical distribution jumps from i / n to (i + 1) / n at the sorted draw i, so the
        // largest distance can lie on either side of the jump and both are taken. This needs the
        // draws in ascending order.
        statistic = std::max({statistic, cdf - i / n, (i + 1) / n - cdf});
    }
    // For 100000 draws the limit is 1.63 / 316.2, about 0.00515.
    EXPECT_LT(statistic, 1.63 / std::sqrt(n));  // 1 % critical value
    // Draws beyond r can only come from the sampler's separate tail step. Each tail holds about
    // 0.00013 of the mass, far under the limit above, so losing it would not show in the statistic
    // and it is counted on its own.
    auto const beyond =
        std::count_if(draws.begin(), draws.end(), [](double d) { return std::fabs(d) > CPUDemixingFilter::zigguratR; });
    // 2.58e-4 of the draws lie beyond ±r: about 26 here.
    EXPECT_GT(beyond, 5);
    EXPECT_LT(beyond, 60);
}

TEST(DemixingSearch, SimplexStartsAroundZeroAndConvergesOnABowl) {
    std::vector<std::vector<float>> evaluated;
    float const zero[3] = {0.0f, 0.0f, 0.0f};
    // Records each point in the order of evaluation, which is how the starting simplex can be
    // checked. The minimum is 0 at (0.3, -0.2, 0.1); the start at zero costs 0.09 + 0.08 + 0.005 =
    // 0.175.
    auto const bowl = [&](float const* p) {
        evaluated.push_back({p[0], p[1], p[2]});
        return (p[0] - 0.3f) * (p[0] - 0.3f) + 2.0f * (p[1] + 0.2f) * (p[1] + 0.2f) +
               0.5f * (p[2] - 0.1f) * (p[2] - 0.1f);
    };
    auto const result = CPUDemixingFilter::nelderMead3(zero, bowl, CPUDemixingFilter::cornerBumpSettings);
    ASSERT_GE(evaluated.size(), 4u);
    // The start itself comes first, then one vertex per coordinate. A coordinate of 0 cannot be
    // scaled, so it is moved by the fixed step 0.00025 instead.
    EXPECT_EQ(evaluated[0], (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(evaluated[1], (std::vector<float>{0.00025f, 0, 0}));
    EXPECT_EQ(evaluated[2], (std::vector<float>{0, 0.00025f, 0}));
    EXPECT_EQ(evaluated[3], (std::vector<float>{0, 0, 0.00025f}));
    // The count includes the four evaluations of the starting simplex.
    EXPECT_EQ(result.funcCount, static_cast<double>(evaluated.size()));
    EXPECT_NEAR(result.x[0], 0.3f, 0.01f);
    EXPECT_NEAR(result.x[1], -0.2f, 0.01f);
    EXPECT_NEAR(result.x[2], 0.1f, 0.01f);
    EXPECT_LT(result.fval, 1e-4f);

    // A non-zero start is perturbed by 5 %.
    evaluated.clear();
    float const start[3] = {1.0f, 2.0f, 0.0f};
    (void)CPUDemixingFilter::nelderMead3(start, bowl, CPUDemixingFilter::localBumpSettings);
    // Only the vertex's own coordinate moves: 1 becomes 1.05 here and 2 becomes 2.1 in the next
    // vertex, while the others keep their start values.
    EXPECT_EQ(evaluated[1], (std::vector<float>{1.05f, 2.0f, 0.0f}));
    EXPECT_EQ(evaluated[2], (std::vector<float>{1.0f, 2.1f, 0.0f}));
}

TEST(DemixingSearch, EvaluationBudgetsHoldOnRoughCosts) {
    std::mt19937 noise(7);
    std::uniform_real_distribution<float> jitter(0.0f, 1.0f);
    double most[3] = {0, 0, 0};
    for (int trial = 0; trial < 200; ++trial) {
        int calls = 0;
        // The jitter gives the same point a different cost each time, so the simplex has no true
        // minimum to settle on and the searches are driven towards their evaluation limits.
        auto const rough = [&](float const* p) {
            ++calls;
            return std::fabs(p[0]) + std::sin(40.0f * p[1]) + jitter(noise) * 0.1f + p[2] * p[2];
        };
        float const start[3] = {jitter(noise), jitter(noise), 0.0f};
        auto const local = CPUDemixingFilter::nelderMead3(start, rough, CPUDemixingFilter::localBumpSettings);
        EXPECT_EQ(local.funcCount, calls);
        most[0] = std::max(most[0], local.funcCount);
        // The counter is shared by the three searches and must go back to 0 before each, or the
        // comparison with funcCount would include the calls of the one before.
        calls = 0;
        auto const corner = CPUDemixingFilter::nelderMead3(start, rough, CPUDemixingFilter::cornerBumpSettings);
        EXPECT_EQ(corner.funcCount, calls);
        most[1] = std::max(most[1], corner.funcCount);
        calls = 0;
        auto const line = CPUDemixingFilter::nelderMead1([&](double t) {
            ++calls;
            return static_cast<float>(std::sin(30.0 * t)) + jitter(noise) * 0.1f;
        });
        EXPECT_EQ(line.funcCount, calls);
        most[2] = std::max(most[2], line.funcCount);
    }
    // The limit is tested between iterations, so a search can overshoot it. With three parameters
    // one iteration costs at most 5 evaluations (reflection, contraction, three for a shrink), so
    // a local search still running at 31 ends at 36 at most.
    EXPECT_LE(most[0], 36.0);
    EXPECT_LE(most[1], 254.0);
    EXPECT_LE(most[2], 42.0);
    // At least one trial must really use up the local budget, otherwise the upper bounds would
    // hold without having been tried.
    EXPECT_GE(most[0], 32.0);
}

TEST(DemixingSearch, LineSearchFindsAParabolasMinimum) {
    auto const fit = CPUDemixingFilter::nelderMead1([](double t) { return static_cast<float>((t - 1.7) * (t - 1.7)); });
    EXPECT_NEAR(fit.t, 1.7, 0.02);
    EXPECT_LE(fit.funcCount, 42.0);
}

TEST(DemixingModel, CostIgnoresConstantsAndRoundingsAreHalfAway) {
    cv::Mat X = demixingScene(16, 20);
    cv::Mat E = test::randomMat(16, 20, CV_32F, 3) * 0.01;
    float const base = CPUDemixingFilter::demixingCostFunctional(emxOf(X).get(), emxOf(E).get(), 1.0f, 2.0f);
    // Both terms of the cost are built from gradients, so a constant added to E drops out. What
    // remains is the rounding of E + 64 in single precision, hence a tolerance relative to the
    // cost rather than equality.
    cv::Mat shifted = E + 64.0f;
    EXPECT_NEAR(CPUDemixingFilter::demixingCostFunctional(emxOf(X).get(), emxOf(shifted).get(), 1.0f, 2.0f), base,
                1e-5 * base);
    // A hand-computed cost: X a ramp along the columns (step 1), E zero: the doubled gradient is
    // 2 everywhere, so J = λ1·4.
    cv::Mat ramp(3, 4, CV_32F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) ramp.at<float>(r, c) = static_cast<float>(c);
    cv::Mat zero = cv::Mat::zeros(3, 4, CV_32F);
    EXPECT_FLOAT_EQ(CPUDemixingFilter::demixingCostFunctional(emxOf(ramp).get(), emxOf(zero).get(), 1.5f, 7.0f), 6.0f);
    // With the ramp as E both terms see the gradient of 2: 1.5 · 4 + 7 · 4 = 34. The unequal
    // weights would reveal an exchange of λ1 and λ2.
    EXPECT_FLOAT_EQ(CPUDemixingFilter::demixingCostFunctional(emxOf(zero).get(), emxOf(ramp).get(), 1.5f, 7.0f),
                    1.5f * 4.0f + 7.0f * 4.0f);

    struct Case {
        float value, round6, round5, fix5;
    };
    // For 0.0000125 the scaled values are 12.5 and 1.25: round6 goes up to 13, round5 down to 1
    // and fix5 cuts to 1. For -0.9999995 both roundings reach -1, while fix5 cuts -99999.95
    // towards zero and gives -0.99999.
    Case const cases[] = {{0.0000125f, 0.000013f, 0.00001f, 0.00001f},
                          {-0.0000125f, -0.000013f, -0.00001f, -0.00001f},
                          {0.123456789f, 0.123457f, 0.12346f, 0.12345f},
                          {-0.9999995f, -1.0f, -1.0f, -0.99999f}};
    for (auto const& c : cases) {
        EXPECT_FLOAT_EQ(CPUDemixingFilter::round6(c.value), c.round6) << c.value;
        EXPECT_FLOAT_EQ(CPUDemixingFilter::round5(c.value), c.round5) << c.value;
        EXPECT_FLOAT_EQ(CPUDemixingFilter::fix5(c.value), c.fix5) << c.value;
    }
    // Half away from zero; the values just below one half go to 0 (adding 0.5 first would carry
    // them up to 1), and magnitudes from 2^23 (float) or 2^52 (double) on come back unchanged.
    struct RoundCase {
        double value, rounded;
    };
    RoundCase const roundCases[] = {{2.5, 3.0},
                                    {-2.5, -3.0},
                                    {0.49999999999999994, 0.0},
                                    {-0.49999999999999994, 0.0},
                                    {0.5, 1.0},
                                    {-1.5, -2.0},
                                    {4503599627370495.5, 4503599627370496.0},
                                    {4503599627370497.0, 4503599627370497.0}};
    // A small negative input may come back as -0.0, which compares equal to the 0.0 of the table.
    for (auto const& c : roundCases) EXPECT_EQ(CPUDemixingFilter::rt_roundd(c.value), c.rounded) << c.value;
    struct RoundCaseF {
        float value, rounded;
    };
    RoundCaseF const roundCasesF[] = {{0.49999997f, 0.0f},  {-0.49999997f, 0.0f},     {2.5f, 3.0f},
                                      {-0.5f, -1.0f},       {8388607.5f, 8388608.0f}, {16777217.0f, 16777217.0f},
                                      {-8388609.0f, -8388609.0f}};
    for (auto const& c : roundCasesF) EXPECT_EQ(CPUDemixingFilter::rt_roundf(c.value), c.rounded) << c.value;
    // The quotient is rounded towards minus infinity: -3.5 becomes -4, where the built-in division
    // would give -3.
    EXPECT_EQ(CPUDemixingFilter::div_nzp_s32_floor(-7, 2), -4);
    EXPECT_EQ(CPUDemixingFilter::div_nzp_s32_floor(7, 2), 3);
    // The result takes the sign of the divisor, where std::fmod would keep -1.5. The bump offsets
    // and the draw indices are reduced with it, so it must not go below 0 for a positive divisor.
    EXPECT_EQ(CPUDemixingFilter::modf32(-1.5f, 2.0f), 0.5f);
}

// The global diffusion move takes X, E, λ1 and λ2, and nothing that counts its evaluations.
static_assert(std::is_same_v<decltype(&CPUDemixingFilter::updateNUGlobalDiffusion),
                             float (*)(emxArray_real32_T const*, emxArray_real32_T*, float, float)>);

TEST(DemixingModel, BumpsAndNeutralMoves) {
    float const p[3] = {0.7f, 0.4f, 0.6f};
    double const size[2] = {16, 20};
    auto bumpA = detail::newEmxReal32();
    auto bumpB = detail::newEmxReal32();
    // Corner codes -1 and 1 name the same corner: the column side is the right one only for codes
    // above 1, and the row side is the code plus 2, modulo 2, which is 1 for both. The two bumps
    // must therefore agree element for element.
    CPUDemixingFilter::cornerBump(p, 0.3f, -1.0, 50.0f, size, bumpA.get());
    CPUDemixingFilter::cornerBump(p, 0.3f, 1.0, 50.0f, size, bumpB.get());
    std::vector<float> const a = valuesOf(bumpA.get());
    std::vector<float> b = valuesOf(bumpB.get());
    EXPECT_EQ(a, b);
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 0.0f);
    // The bottom-left corner: the largest value sits in the last row, first column.
    EXPECT_EQ(std::max_element(a.begin(), a.end()) - a.begin(), 15 * 20);
    CPUDemixingFilter::localBump(p, 0.3f, 50.0f, size, bumpB.get());
    b = valuesOf(bumpB.get());
    // The index runs row by row, so dividing by 20 gives the row and the remainder the column.
    // Rows span 0 to 1 and columns 0 to 20 / 16 = 1.25; column 6 lies at 0.395, the nearest to
    // 0.4.
    auto const peak = std::max_element(b.begin(), b.end()) - b.begin();
    EXPECT_EQ(peak / 20, 9);  // row 0.6 → 9/15
    EXPECT_EQ(peak % 20, 6);  // column 0.4 → 6·1.25/19

    DemixingRig rig;
    auto& filter = rig.filter();
    cv::Mat X = demixingScene(16, 20);
    cv::Mat E = cv::Mat::zeros(16, 20, CV_32F);
    auto const x = emxOf(X);
    auto const e = emxOf(E);
    float const j0 = CPUDemixingFilter::demixingCostFunctional(x.get(), e.get(), 1.0f, 1.0f);
    // With a signal range of 0 each bump is zero, so no candidate can beat the current cost. The
    // move must then return that cost exactly and leave E as it was, whatever numbers were drawn
    // for t.
    for (float t : {1.0f, 2.0f, 3.0f}) {
        EXPECT_EQ(filter.localBumpMove(x.get(), e.get(), 1.0f, 1.0f, 0.0f, t), j0);
        EXPECT_EQ(filter.cornerBumpMove(x.get(), e.get(), 1.0f, 1.0f, 0.0f, t), j0);
    }
    EXPECT_EQ(cv::countNonZero(E), 0);
    cv::Mat constant(16, 20, CV_32F, cv::Scalar(2.0f));
    float const jc = CPUDemixingFilter::demixingCostFunctional(x.get(), emxOf(constant).get(), 1.0f, 1.0f);
    // The smoothing of a constant is the same constant, so each blend leaves E alone and the cost
    // cannot fall; the move returns the old cost and writes nothing.
    EXPECT_EQ(CPUDemixingFilter::updateNUGlobalDiffusion(x.get(), emxOf(constant).get(), 1.0f, 1.0f), jc);
    EXPECT_EQ(cv::countNonZero(constant != 2.0f), 0);

    // An accepted move leaves E with mean zero and lowers the cost.
    float cost = j0;
    // E is changed in place, so the ten moves build on each other and the last returned cost
    // belongs to the estimate after all of them.
    for (float t = 1.0f; t <= 10.0f; t += 1.0f) cost = filter.localBumpMove(x.get(), e.get(), 1.0f, 1.0f, 300.0f, t);
    EXPECT_LT(cost, j0);
    auto columnMeans = detail::newEmxReal32();
    CPUDemixingFilter::mean(e.get(), columnMeans.get());
    // The columns are equally long, so the mean of their means is the mean of the whole estimate,
    // up to rounding.
    EXPECT_NEAR(CPUDemixingFilter::b_mean(columnMeans.get()), 0.0f, 1e-4f);
}

// The corner bump of a 16 × 20 grid computed as written: the aspect 20 / 16 is a double, so the
// column offset ox and the column distances are formed in double and enter the single-precision
// profile once rounded; the row side stays in single precision.
std::vector<float> cornerBumpAsWritten(float const p[3], float sigma, double corner, float range) {
    // A normal density with the factor 1 / (σ·√(2π)), rounded to 6 decimals. It takes its distance
    // in single precision, which is where the double column distance gets its one rounding.
    auto const profile = [sigma](float d) {
        float const z = d / sigma;
        return CPUDemixingFilter::round6(std::exp(-0.5f * (z * z)) / (sigma * 2.5066283f));
    };
    double const aspect = 20.0 / 16.0;
    // The position is taken modulo 2 and scaled by a third of the width, so the offset lies
    // between 0 and two thirds of the width. For p[1] = 0.4 it is 0.32 · 1.25 / 3 = 0.1333.
    double const ox = static_cast<double>(std::fabs(CPUDemixingFilter::modf32(p[1] * 16.0f / 20.0f, 2.0f))) * aspect / 3.0;
    float const oy = std::fabs(CPUDemixingFilter::modf32(p[2], 2.0f)) / 3.0f;
    // The two sides are read from the corner code: 0 is top-left, -1 and 1 bottom-left, 2
    // top-right and 3 bottom-right.
    float const mx = corner > 1.0 ? 1.0f : 0.0f;
    float const my = static_cast<float>(std::fmod(corner + 2.0, 2.0));
    float const amplitude = sigma * 2.5066283f * p[0] * range;
    std::vector<float> bump(16 * 20);
    for (int r = 0; r < 16; ++r) {
        // The bump's centre lies outside the grid by the offset. With my = 0 the distance is oy +
        // y, measured from above the first row; with my = 1 it becomes |y − 1 − oy|, measured from
        // below the last.
        float const hy =
            profile(std::fabs(oy + static_cast<float>(r / 15.0) - (2.0f * oy + 1.0f) * my));
        for (int c = 0; c < 20; ++c) {
            double const dx = std::fabs(ox + static_cast<float>(c * 1.25 / 19.0) - (2.0 * ox + aspect) * mx);
            // The order of the products matters: the result is compared bit for bit, and
            // single-precision multiplication grouped another way can round differently.
            bump[static_cast<std::size_t>(r * 20 + c)] =
                CPUDemixingFilter::fix5((amplitude * hy) * profile(static_cast<float>(dx)));
        }
    }
    return bump;
}

TEST(DemixingModel, CornerBumpsFormTheColumnOffsetWithTheDoubleAspect) {
    double const size[2] = {16, 20};
    auto bump = detail::newEmxReal32();
    int columnsMoved = 0;  // column distances that a single-precision aspect would round otherwise
    // The values also cover the reduction modulo 2: 2.9 scales to 2.32 and wraps to 0.32, and
    // -0.61 scales to -0.488 and wraps to 1.512.
    for (float const p1 : {0.4f, 0.37f, 1.13f, -0.61f, 2.9f}) {
        // One code for each of the four corners; code 1 is left out because it repeats -1.
        for (double const corner : {-1.0, 0.0, 2.0, 3.0}) {
            SCOPED_TRACE(::testing::Message() << "p1 " << p1 << ", corner " << corner);
            float const p[3] = {0.8f, p1, 0.45f};
            CPUDemixingFilter::cornerBump(p, 0.21f, corner, 120.0f, size, bump.get());
            EXPECT_EQ(valuesOf(bump.get()), cornerBumpAsWritten(p, 0.21f, corner, 120.0f));
            float const oxSingle = std::fabs(CPUDemixingFilter::modf32(p1 * 16.0f / 20.0f, 2.0f)) * 1.25f / 3.0f;
            double const oxDouble =
                static_cast<double>(std::fabs(CPUDemixingFilter::modf32(p1 * 16.0f / 20.0f, 2.0f))) * 1.25 / 3.0;
            float const mx = corner > 1.0 ? 1.0f : 0.0f;
            for (int c = 0; c < 20; ++c) {
                float const grid = static_cast<float>(c * 1.25 / 19.0);
                // The comparison is a bool and adds 1 for each column whose distance differs
                // between the two precisions.
                columnsMoved += std::fabs(oxSingle + grid - (2.0f * oxSingle + 1.25f) * mx) !=
                                static_cast<float>(std::fabs(oxDouble + grid - (2.0 * oxDouble + 1.25) * mx));
            }
        }
    }
    EXPECT_GT(columnsMoved, 0) << "the cases must tell the two precisions apart";
}

// The corner move's start parameters p1 = |σ·|N[t + 1]| / 10| and p2 = |σ·|N[t]| / 10|, the
// normal draws kept in double and the result rounded once. A second filter from the same seed
// draws the lists the move will draw; the move's result is the fit from that start.
TEST(DemixingModel, CornerMoveStartsFromTheNormalDrawsInDouble) {
    cv::Mat const X = demixingScene(16, 20);
    auto const x = emxOf(X);
    int startsMoved = 0;  // start parameters that a single-precision draw would round otherwise
    // The lists are read at t to t + 3 modulo 500, so 1500 starts again at index 0 and checks the
    // wrap.
    for (float const t : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 123.0f, 1500.0f}) {
        SCOPED_TRACE(::testing::Message() << "t " << t);
        // Both filters are made anew for each t, so both random streams stand at the seed when the
        // lists are drawn.
        DemixingRig draws;
        DemixingRig mover;
        std::vector<double> u(CPUDemixingFilter::drawCount);
        std::vector<double> n(CPUDemixingFilter::drawCount);
        // The uniform list has to be drawn before the normal one: both come from one stream, and
        // the other order would change the values of both.
        draws.filter().c_rand(u.data());
        draws.filter().randn(n.data());
        auto const at = [](float i) { return static_cast<std::size_t>(CPUDemixingFilter::modf32(i, 500.0f)); };
        // Rounding 4u gives 0 to 4, with the two ends half as likely as the rest. As codes -1 and
        // 1 are the same corner, the bottom-left is chosen with probability 3/8, the bottom-right
        // with 1/8 and the other two with 1/4 each.
        double const corner = CPUDemixingFilter::rt_roundd(4.0 * u[at(t + 1.0f)]) - 1.0;
        double const q = u[at(t + 2.0f)] * u[at(t + 3.0f)];
        float const root = std::sqrt(t);
        // A blend of a wide and a narrow width with weight q, a product of two uniform draws. The
        // narrow one shrinks much faster: at t = 1 they are 1.25 and 1.217, at t = 100 they are
        // 0.8 and 0.047.
        float const sigma = (0.75f + 0.5f / root) * static_cast<float>(q) +
                            0.5f * (2.0f / t + 0.4f / root + 1.0f / 30.0f) * static_cast<float>(1.0 - q);
        auto const start = [&](float i) {
            float const single = std::fabs(sigma * static_cast<float>(std::fabs(n[at(i)])) / 10.0f);
            float const wide = static_cast<float>(std::fabs(static_cast<double>(sigma) * std::fabs(n[at(i)]) / 10.0));
            startsMoved += single != wide;
            return wide;
        };
        // The amplitude starts at 0, so the search begins at the cost of E itself. The column
        // position uses the draw at t + 1 and the row position the one at t.
        float const x0[3] = {0.0f, start(t + 1.0f), start(t)};

        cv::Mat E(16, 20, CV_32F);
        cv::RNG(11).fill(E, cv::RNG::UNIFORM, -3.0, 3.0);
        float const j0 = CPUDemixingFilter::demixingCostFunctional(x.get(), emxOf(E).get(), 1.0f, 1.0f);
        float best[3];
        float fval = 0.0f;
        double exitflag = 0.0;
        double iterations = 0.0;
        double evaluations = 0.0;
        CPUDemixingFilter::nelder_mead_cornerbump(x0, emxOf(E).get(), 1.0f, 1.0f, 300.0f, x.get(), sigma, corner,
                                                  best, fval, exitflag, iterations, evaluations);
        cv::Mat moved = E.clone();
        // The move works on a clone, since it changes its estimate in place. It keeps the old cost
        // unless the fit is strictly lower, so an equal cost is not an improvement.
        EXPECT_EQ(mover.filter().cornerBumpMove(x.get(), emxOf(moved).get(), 1.0f, 1.0f, 300.0f, t),
                  fval < j0 ? fval : j0);
    }
    EXPECT_GT(startsMoved, 0) << "the cases must tell the two precisions apart";
}

// An accepted move removes the plain mean of all elements: one running single-precision sum,
// column by column and each column from row 0 down, over the count (not the mean of the column
// means, which the cost takes). The diffusion move has no draws, so its result is recomputed
// from the model's own steps with that mean.
TEST(DemixingModel, AnAcceptedMoveRemovesThePlainMeanOfAllElements) {
    int const rows = 16;
    int const cols = 20;
    cv::Mat const X = demixingScene(rows, cols);
    for (unsigned seed : {5u, 6u, 7u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        cv::Mat E(rows, cols, CV_32F);
        // The range is not centred on zero: the mean lies near 2, so leaving it in would be plain
        // to see.
        cv::RNG(seed).fill(E, cv::RNG::UNIFORM, -3.0, 7.0);
        auto const x = emxOf(X);
        auto const e = emxOf(E);

        auto D = detail::newEmxReal();
        // The smoothed estimate is computed once from the unchanged E; the line search then only
        // varies the blend factor t between the two.
        CPUDemixingFilter::smo(e.get(), D.get());
        auto const fit = CPUDemixingFilter::nelderMead1([&](double t) {
            return CPUDemixingFilter::perturbationGlobalDiffusion(t, e.get(), 1.0f, 1.0f, x.get(), D.get());
        });
        // Without a real gain the move would leave E alone, and the expected matrix below, which
        // assumes acceptance, would not apply.
        ASSERT_LT(fit.fval, CPUDemixingFilter::demixingCostFunctional(x.get(), e.get(), 1.0f, 1.0f));
        cv::Mat blended(rows, cols, CV_32F);
        CPUDemixingFilter::diffuseNU(fit.t, e.get(), D.get(), emxOf(blended).get());
        float sum = 0.0f;
        for (int c = 0; c < cols; ++c) {
            // The order of the loops is part of the result: single-precision additions in row
            // order could round to another sum, and the comparison below allows no difference.
            for (int r = 0; r < rows; ++r) sum += blended.at<float>(r, c);
        }
        float const mean = sum / static_cast<float>(rows * cols);
        cv::Mat expected(rows, cols, CV_32F);
        for (int i = 0; i < rows * cols; ++i) expected.ptr<float>()[i] = blended.ptr<float>()[i] - mean;

        cv::Mat moved = E.clone();
        // The returned cost is the one the search found, from before the mean was removed; it is
        // not evaluated again.
        EXPECT_EQ(CPUDemixingFilter::updateNUGlobalDiffusion(x.get(), emxOf(moved).get(), 1.0f, 1.0f), fit.fval);
        EXPECT_EQ(cv::countNonZero(moved != expected), 0);
    }
}

TEST(DemixingModel, PerturbationsAndBumpFitsPriceTheMovedEstimate) {
    cv::Mat const X = demixingScene(16, 20);
    cv::Mat E(16, 20, CV_32F);
    cv::RNG(5).fill(E, cv::RNG::UNIFORM, -3.0, 3.0);
    auto const x = emxOf(X);
    auto const e = emxOf(E);
    // The weights differ, so passing them in the wrong order would change the cost.
    float const j0 = CPUDemixingFilter::demixingCostFunctional(x.get(), e.get(), 1.0f, 2.0f);

    // Each perturbation is the cost of E plus its move.
    float const p[3] = {0.7f, 0.4f, 0.6f};
    double const size[2] = {16, 20};
    cv::Mat bump(16, 20, CV_32F);
    CPUDemixingFilter::localBump(p, 0.3f, 50.0f, size, emxOf(bump).get());
    cv::Mat moved = E + bump;
    EXPECT_EQ(CPUDemixingFilter::perturbationLocalBump(p, e.get(), 1.0f, 2.0f, 50.0f, x.get(), 0.3f),
              CPUDemixingFilter::demixingCostFunctional(x.get(), emxOf(moved).get(), 1.0f, 2.0f));
    CPUDemixingFilter::cornerBump(p, 0.3f, 3.0, 50.0f, size, emxOf(bump).get());
    moved = E + bump;
    EXPECT_EQ(CPUDemixingFilter::perturbationCornerBump(p, e.get(), 1.0f, 2.0f, 50.0f, x.get(), 0.3f, 3.0),
              CPUDemixingFilter::demixingCostFunctional(x.get(), emxOf(moved).get(), 1.0f, 2.0f));
    // A constant estimate is its own smoothing: every blend costs J0 of that estimate.
    cv::Mat constant(16, 20, CV_32F, cv::Scalar(2.0f));
    auto const c = emxOf(constant);
    auto D = detail::newEmxReal();
    CPUDemixingFilter::smo(c.get(), D.get());
    float const jc = CPUDemixingFilter::demixingCostFunctional(x.get(), c.get(), 1.0f, 2.0f);
    // The blend factor is not limited to 0 to 1: negative values and values above 1 must leave a
    // constant estimate unchanged too.
    for (double t : {-50.0, 0.5, 3.0}) {
        EXPECT_EQ(CPUDemixingFilter::perturbationGlobalDiffusion(t, c.get(), 1.0f, 2.0f, x.get(), D.get()), jc);
    }

    // With a signal range of 0 every bump is zero: both fits see a flat cost, end on their
    // evaluation budgets (local: the first iteration reaching 32, at most 36; corner: at most
    // 254) and keep J0.
    float const start[3] = {0.0f, 0.3f, 0.5f};
    float xbest[3];
    float fval = 0.0f;
    // Starts at a value other than the expected 0, so the check below shows that the search wrote
    // it.
    double exitflag = -1.0;
    double iterations = 0.0;
    double funcCount = 0.0;
    CPUDemixingFilter::nelder_mead_localbump(start, e.get(), 1.0f, 2.0f, 0.0f, x.get(), 0.3f, xbest, fval, exitflag,
                                             iterations, funcCount);
    EXPECT_EQ(fval, j0);
    EXPECT_EQ(exitflag, 0.0);
    EXPECT_GE(funcCount, 32.0);
    EXPECT_LE(funcCount, 36.0);
    CPUDemixingFilter::nelder_mead_cornerbump(start, e.get(), 1.0f, 2.0f, 0.0f, x.get(), 0.3f, 0.0, xbest, fval,
                                              exitflag, iterations, funcCount);
    EXPECT_EQ(fval, j0);
    EXPECT_LE(funcCount, 254.0);
    EXPECT_LE(iterations, 125.0);

    // A real range: the local fit lowers the cost from its start.
    float const amplitudeStart[3] = {0.0f, 0.6f, 0.5f};
    CPUDemixingFilter::nelder_mead_localbump(amplitudeStart, e.get(), 1.0f, 2.0f, 300.0f, x.get(), 0.3f, xbest, fval,
                                             exitflag, iterations, funcCount);
    // The start is a vertex of the first simplex and the search returns its best vertex, so the
    // result cannot be worse. As the start's amplitude is 0, its cost is that of E alone.
    EXPECT_LE(fval, CPUDemixingFilter::perturbationLocalBump(amplitudeStart, e.get(), 1.0f, 2.0f, 300.0f, x.get(), 0.3f));
    // The returned cost and the returned parameters must belong together, exactly and not just
    // nearly.
    EXPECT_EQ(fval, CPUDemixingFilter::perturbationLocalBump(xbest, e.get(), 1.0f, 2.0f, 300.0f, x.get(), 0.3f));
}

// The members that write an array resize it, whatever it held before: a bump to the size it
// is given, the smoothing, the blend and the squares to their input's size, the column means to
// [1, cols]. A smaller local bump is the top-left part of the full one, row-major in its own
// columns.
TEST(DemixingModel, MembersResizeTheArraysTheyWrite) {
    cv::Mat const E = test::randomMat(16, 20, CV_32F, 9);
    auto const e = emxOf(E);
    auto D = detail::newEmxReal();
    CPUDemixingFilter::smo(e.get(), D.get());
    EXPECT_EQ(sizesOf(D.get()), (std::vector<int>{16, 20}));

    float const p[3] = {0.7f, 0.4f, 0.6f};
    // Makes a writer for one size. The sizes are captured by value because the writer outlives
    // this call, while p is a local of the test and can be held by reference.
    auto const local = [&](double rows, double cols) {
        return [&p, rows, cols](emxArray_real32_T* out) {
            double const size[2] = {rows, cols};
            CPUDemixingFilter::localBump(p, 0.3f, 50.0f, size, out);
        };
    };
    auto const corner = [&](double rows, double cols) {
        return [&p, rows, cols](emxArray_real32_T* out) {
            double const size[2] = {rows, cols};
            CPUDemixingFilter::cornerBump(p, 0.3f, 3.0, 50.0f, size, out);
        };
    };
    struct Case {
        char const* name;
        int rowsBefore, colsBefore;
        std::function<void(emxArray_real32_T*)> write;
        std::vector<int> sizes;
    };
    Case const cases[] = {
        {"local bump into an empty array", 0, 0, local(16, 20), {16, 20}},
        {"local bump into a larger array", 16, 20, local(3, 4), {3, 4}},
        {"local bump of no rows", 16, 20, local(0, 20), {0, 20}},
        {"corner bump into a smaller array", 2, 2, corner(16, 20), {16, 20}},
        {"corner bump into a larger array", 16, 20, corner(5, 7), {5, 7}},
        {"column means", 0, 0, [&](emxArray_real32_T* out) { CPUDemixingFilter::mean(e.get(), out); }, {1, 20}},
        {"squares", 3, 3, [&](emxArray_real32_T* out) { CPUDemixingFilter::power(e.get(), out); }, {16, 20}},
        {"blend", 0, 0, [&](emxArray_real32_T* out) { CPUDemixingFilter::diffuseNU(0.5, e.get(), D.get(), out); },
         {16, 20}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = detail::newEmxReal32();
        // Gives the array its earlier size first, so each case really grows, shrinks or empties
        // it.
        detail::resizeEmx(out.get(), c.rowsBefore, c.colsBefore, emxEnsureCapacity_real32_T);
        c.write(out.get());
        EXPECT_EQ(sizesOf(out.get()), c.sizes);
    }

    auto full = detail::newEmxReal32();
    local(16, 20)(full.get());
    auto part = detail::newEmxReal32();
    local(3, 4)(part.get());
    std::vector<float> topLeft;
    for (int r = 0; r < 3; ++r) {
        // A smaller size does not rescale the bump: element (r, c) keeps its place on the 16 × 20
        // grid. In the full array it lies at r · 20 + c, in the small one at r · 4 + c.
        for (int c = 0; c < 4; ++c) topLeft.push_back(full->elements[r * 20 + c]);
    }
    EXPECT_EQ(valuesOf(part.get()), topLeft);
    EXPECT_GT(*std::max_element(topLeft.begin(), topLeft.end()), 0.0f);

    // A size that is no number of elements is refused before the array changes.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // A negative count, a count that is not a number, and one above the largest 32-bit int,
    // 2147483647.
    for (auto const& size : {std::vector<double>{-1, 20}, std::vector<double>{16, nan}, std::vector<double>{3e9, 4}}) {
        SCOPED_TRACE(::testing::Message() << size[0] << " x " << size[1]);
        auto out = detail::newEmxReal32();
        detail::resizeEmx(out.get(), 2, 3, emxEnsureCapacity_real32_T);
        EXPECT_THROW(CPUDemixingFilter::localBump(p, 0.3f, 50.0f, size.data(), out.get()), std::invalid_argument);
        EXPECT_THROW(CPUDemixingFilter::cornerBump(p, 0.3f, 3.0, 50.0f, size.data(), out.get()),
                     std::invalid_argument);
        EXPECT_EQ(sizesOf(out.get()), (std::vector<int>{2, 3}));
    }
}

TEST(DemixingModel, VectorSumsAddBlocksOf1024) {
    // 2^24 followed by 2047 ones: a running float sum never leaves 2^24, the sums of the
    // blocks of 1024 (2^24 + 1023 ones, then 1024 ones) reach 2^24 + 1024.
    std::vector<float> values(2048, 1.0f);
    // From 2^24 on neighbouring floats are 2 apart, so adding a single 1 ties and rounds back to
    // 2^24. The second block sums to 1024 on its own and only then is added, which is exact.
    values[0] = 16777216.0f;
    auto const vector = emxOf(values.data(), 1, 2048);
    EXPECT_EQ(CPUDemixingFilter::combineVectorElements(vector.get()), 16778240.0f);
    EXPECT_EQ(CPUDemixingFilter::b_mean(vector.get()), 16778240.0f / 2048.0f);
    float small[] = {1.5f, 2.5f, -1.0f};
    EXPECT_EQ(CPUDemixingFilter::combineVectorElements(emxOf(small, 1, 3).get()), 3.0f);
    EXPECT_EQ(CPUDemixingFilter::b_mean(emxOf(small, 3, 1).get()), 1.0f);
    // An empty vector must give 0 without any element being read.
    EXPECT_EQ(CPUDemixingFilter::combineVectorElements(emxOf(small, 1, 0).get()), 0.0f);
}

TEST(DemixingModel, SmallHelpersSortStablyAndSumRows) {
    struct SortCase {
        char const* name;
        std::vector<float> values;
        std::vector<float> sorted;
        std::vector<int> order;
    };
    SortCase const cases[] = {
        {"reversed", {4, 3, 2, 1}, {1, 2, 3, 4}, {3, 2, 1, 0}},
        {"ties keep their order", {2, 1, 2, 1}, {1, 1, 2, 2}, {1, 3, 0, 2}},
        {"sorted", {-1, 0, 0.5f, 7}, {-1, 0, 0.5f, 7}, {0, 1, 2, 3}},
        {"two reversed", {5, -5}, {-5, 5}, {1, 0}},
        {"two equal", {3, 3}, {3, 3}, {0, 1}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> values = c.values;
        std::vector<int> order(values.size(), -1);
        // The two sorts have fixed lengths: sort takes the 4 vertices of a three-parameter
        // simplex, b_sort the 2 of the line search.
        if (values.size() == 4) {
            CPUDemixingFilter::sort(values.data(), order.data());
        } else {
            CPUDemixingFilter::b_sort(values.data(), order.data());
        }
        EXPECT_EQ(values, c.sorted);
        // The order lists where each sorted value came from, counted from 0: for {2, 1, 2, 1} the
        // two ones were at 1 and 3 and the two twos at 0 and 2.
        EXPECT_EQ(order, c.order);
    }
    float const square[9] = {1, 2, 3, -4, 5, 6, 0.5f, 0.25f, 0};
    float rows[3];
    // Sums each row of a row-major 3 × 3 array: 1 + 2 + 3, then -4 + 5 + 6, then 0.5 + 0.25 + 0.
    // Summing the columns instead would give -2.5 first.
    CPUDemixingFilter::sum(square, rows);
    EXPECT_EQ(std::vector<float>(rows, rows + 3), (std::vector<float>{6.0f, 7.0f, 0.75f}));
    auto squares = detail::newEmxReal32();
    float values[3] = {-3.0f, 0.5f, 0.0f};
    CPUDemixingFilter::power(emxOf(values, 1, 3).get(), squares.get());
    EXPECT_EQ(valuesOf(squares.get()), (std::vector<float>{9.0f, 0.25f, 0.0f}));
    // mean gives the [1, cols] column means of a row-major array; b_mean of them is the mean
    // of the whole array.
    float grid[2 * 3] = {1, 2, 3, 5, -2, 0.5f};
    auto columnMeans = detail::newEmxReal32();
    CPUDemixingFilter::mean(emxOf(grid, 2, 3).get(), columnMeans.get());
    EXPECT_EQ(valuesOf(columnMeans.get()), (std::vector<float>{3.0f, 0.0f, 1.75f}));
    EXPECT_EQ(CPUDemixingFilter::b_mean(columnMeans.get()), 4.75f / 3.0f);
}

TEST(DemixingFilter, UpSamplingHoldsBordersAndMatchesCvResize) {
    cv::Mat grid = test::randomMat(16, 20, CV_32F, 11);
    // The grid is always 20 columns by 16 rows. The sizes give a whole factor of 32, a fractional
    // one of 7.5 for the rows of 160 × 120, and different factors for width and height.
    for (auto size : {cv::Size(640, 512), cv::Size(160, 120), cv::Size(120, 160)}) {
        cv::Mat out(size, CV_32F);
        CPUDemixingFilter::upSampleImage(grid.ptr<float>(), out.ptr<float>(), size.width, size.height);
        cv::Mat expected;
        cv::resize(grid, expected, size, 0, 0, cv::INTER_LINEAR);
        EXPECT_LT(cv::norm(out, expected, cv::NORM_INF), 1e-3) << size;
    }
    cv::Mat out(512, 640, CV_32F);
    CPUDemixingFilter::upSampleImage(grid.ptr<float>(), out.ptr<float>(), 640, 512);
    float const e00 = grid.at<float>(0, 0);
    // Output pixel x samples the grid at (x + 0.5) / 32 − 0.5. That is below 0 up to x = 15, where
    // the first value is held, and 0.0156 at x = 16, where blending begins.
    EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 16, 16)) != e00), 0);
    EXPECT_NEAR(out.at<float>(511, 639), grid.at<float>(15, 19), 1e-4f);
    // Row 500 maps to 15.14 and column 630 to 19.2, both past the last grid point, so the corner
    // value is held here too.
    EXPECT_NEAR(out.at<float>(500, 630), grid.at<float>(15, 19), 1e-4f);
    // Column 31 maps to 31.5 / 32 − 0.5 = 0.484375, the weight of the second grid column, while
    // row 0 is still held at the first.
    EXPECT_FLOAT_EQ(out.at<float>(0, 31), e00 + 0.484375f * (grid.at<float>(0, 1) - e00));
}

TEST(DemixingFilter, FramesOfEverySizeGiveAnEstimateOfTheirOwnSize) {
    struct Case {
        int cols, rows, type, iterations;
        bool constant;
        bool zeroOutput;
    };
    Case const cases[] = {
        {640, 512, CV_32F, 8, false, false}, {160, 120, CV_32F, 8, false, false}, {120, 160, CV_16U, 8, false, false},
        {320, 256, CV_32F, 8, false, false}, {200, 150, CV_32F, 0, false, true},  {160, 120, CV_32F, 8, true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " iterations " +
                     std::to_string(c.iterations));
        DemixingRig rig;
        rig.filter().setNumIterations(c.iterations);
        cv::Mat frame =
            c.constant ? cv::Mat(c.rows, c.cols, CV_32F, cv::Scalar(500.0f)) : demixingScene(c.rows, c.cols);
        frame.convertTo(frame, c.type);
        CPUBuffer input = bufferOf(frame);
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->width, c.cols);
        EXPECT_EQ(out->height, c.rows);
        EXPECT_EQ(out->pixelType, PixelType::f32c1);
        // A constant frame also counts all its iterations, although its estimate stays zero.
        EXPECT_EQ(DemixingFilterAccess::moves(rig.filter()), c.iterations);
        double low = 0, high = 0;
        cv::minMaxLoc(matOf(*out), &low, &high);
        if (c.zeroOutput) {
            EXPECT_EQ(high, 0.0);
            EXPECT_EQ(low, 0.0);
        } else {
            EXPECT_GE(low, 0.0);
            EXPECT_GT(high, 0.0);
            EXPECT_NE(rig.filter().getFVal(), 0.0f);
        }
        // The frame id kept is the float frame's the update worked on: a 16-bit frame's conversion
        // has an id of its own.
        EXPECT_EQ(rig.filter().getSrcPreviousFrame() == input.getFrameId(), c.type == CV_32F);
        // The same frame again runs no iteration and delivers the same estimate.
        cv::Mat first = matOf(*out).clone();
        out = rig.run(input);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(DemixingFilterAccess::moves(rig.filter()), c.iterations);
        EXPECT_TRUE(test::sameMat(first, matOf(*out)));
    }
}

TEST(DemixingFilter, FiltersOnTwoThreadsGiveTheirSequenceAlone) {
    cv::Mat frame = demixingScene(120, 160);
    // Results leave through references because ASSERT_NE needs a function that returns void; on
    // failure it ends only this lambda and not the test.
    auto const runAlone = [&](cv::Mat& estimate, float& fval) {
        DemixingRig rig;
        rig.filter().setNumIterations(30);
        CPUBuffer input = bufferOf(frame);
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        estimate = matOf(*out).clone();
        fval = rig.filter().getFVal();
    };
    cv::Mat alone;
    float aloneFval = 0;
    runAlone(alone, aloneFval);
    cv::Mat results[2];
    float fvals[2] = {0, 0};
    // Each thread makes its own filter and writes to its own slots, and the shared frame is only
    // read. Random state shared between filters would mix the two sequences and change the
    // estimates.
    std::thread first([&] { runAlone(results[0], fvals[0]); });
    std::thread second([&] { runAlone(results[1], fvals[1]); });
    // Both threads must have ended before their results are read, and before the locals they refer
    // to go out of scope.
    first.join();
    second.join();
    for (int k = 0; k < 2; ++k) {
        // The comparison is exact: a single draw out of order would be enough to make the
        // estimates differ.
        EXPECT_TRUE(test::sameMat(results[k], alone)) << k;
        EXPECT_EQ(fvals[k], aloneFval) << k;
    }
}

}  // namespace
}  // namespace quarn::filterChain
