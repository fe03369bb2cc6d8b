// The demixing cost and its four candidate builders: the cost's closed forms, a double
// reference of the cost, the wrapping of bump centres, and the builders' neutral parameters.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "core/filterchain/cpu/crfn/DemixingCost.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"

namespace uas_crfn {
namespace {

using test::array;
using test::Floats;
using test::seededFloats;

// Passes the parameters through unrotated, so a test can set a bump's amplitude and centre
// directly.
constexpr double demixTestIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The cost computed plainly in double: np.gradient-like differences without the halving.
double demixReferenceCost(std::vector<float> const& a, std::vector<float> const& b, int rows, int cols) {
    // Returns the mean gradient length if magnitude is true, otherwise the mean squared length;
    // the root is taken per pixel, before averaging.
    auto gradientMeans = [rows, cols](std::vector<double> const& d, bool magnitude) {
        auto at = [&](int r, int c) { return d[static_cast<std::size_t>(c) * rows + r]; };
        double total = 0.0;
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r) {
                // Inner pixels take the undivided central difference, which spans two steps, and
                // edge pixels twice the one-sided difference, so both have the same scale: a ramp
                // with step 1 gives 2 throughout. At least two rows and two columns are needed.
                double gr = r == 0 ? 2 * (at(1, c) - at(0, c))
                          : r == rows - 1 ? 2 * (at(r, c) - at(r - 1, c)) : at(r + 1, c) - at(r - 1, c);
                double gc = c == 0 ? 2 * (at(r, 1) - at(r, 0))
                          : c == cols - 1 ? 2 * (at(r, c) - at(r, c - 1)) : at(r, c + 1) - at(r, c - 1);
                double squared = gr * gr + gc * gc;
                total += magnitude ? std::sqrt(squared) : squared;
            }
        return total / (rows * cols);
    };
    std::vector<double> diff(a.size());
    std::vector<double> pattern(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        // Widened before subtracting, so the difference is not rounded to float.
        diff[k] = static_cast<double>(a[k]) - b[k];
        pattern[k] = b[k];
    }
    double const m1 = gradientMeans(diff, true);
    // The first term squares the mean length of the gradient of a − b; the second is the mean of
    // the squared lengths for b alone. The order of squaring and averaging differs between them.
    return 5 * m1 * m1 + gradientMeans(pattern, false);
}

TEST(CrfnDemixingCost, ClosedFormsAndDoubleReference) {
    // Constant arrays cost nothing; a unit ramp along the columns has gradient 2 everywhere.
    EXPECT_EQ(DemixingCostFunctional(array<Floats>({3, 4}, std::vector<float>(12, 7.0f)).get(),
                                     array<Floats>({3, 4}, std::vector<float>(12, -2.0f)).get()),
              0.0f);
    std::vector<float> ramp(12);
    // Integer division turns the column-major index into the column number: k = 0…2 gives 0, k =
    // 9…11 gives 3.
    for (int k = 0; k < 12; ++k) ramp[k] = static_cast<float>(k / 3);
    // The gradient length is 2 at each pixel and the pattern adds nothing, so the cost is 5 · 2² =
    // 20.
    EXPECT_EQ(DemixingCostFunctional(array<Floats>({3, 4}, ramp).get(), array<Floats>({3, 4}).get()), 20.0f);
    // Two rows: both rows of the row gradient are twice the difference (3), so 6.
    EXPECT_EQ(DemixingCostFunctional(array<Floats>({2, 3}, {0, 3, 0, 3, 0, 3}).get(), array<Floats>({2, 3}).get()),
              180.0f);
    // A = B leaves only the pattern's mean squared gradient.
    auto const values = seededFloats(60 * 80, 11u);
    auto const image = array<Floats>({60, 80}, values);
    double const patternOnly = demixReferenceCost(values, values, 60, 80);
    EXPECT_NEAR(DemixingCostFunctional(image.get(), image.get()), patternOnly, 1e-5 * patternOnly);
    auto const pattern = seededFloats(60 * 80, 12u, -1.0f, 1.0f);
    // Here both terms count, and the bound is relative because the cost itself is a float.
    EXPECT_NEAR(DemixingCostFunctional(image.get(), array<Floats>({60, 80}, pattern).get()),
                demixReferenceCost(values, pattern, 60, 80), 1e-5 * demixReferenceCost(values, pattern, 60, 80));
}

TEST(CrfnDemixingCost, RejectsArraysWithoutTwoSamplesPerAxis) {
    // A single row has no neighbour to take a difference with.
    EXPECT_THROW(DemixingCostFunctional(array<Floats>({1, 4}).get(), array<Floats>({1, 4}).get()),
                 std::invalid_argument);
    // Both arrays have enough samples here; it is their differing sizes that are refused.
    EXPECT_THROW(DemixingCostFunctional(array<Floats>({3, 3}).get(), array<Floats>({2, 2}).get()),
                 std::invalid_argument);
}

TEST(CrfnDemixingCost, Mod2AndGridRows) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v;
        float expected;
    } const cases[] = {{0.0f, 0.0f}, {2.5f, 0.5f}, {-0.5f, 1.5f}, {4.0f, 0.0f}, {-2.0f, 0.0f}, {1.25f, 1.25f}};
    // Results lie in [0, 2), and negative values wrap upwards: −0.5 + 2 = 1.5. NaN is tested apart
    // because it never compares equal.
    for (auto const& c : cases) EXPECT_EQ(mod2(c.v), c.expected) << c.v;
    EXPECT_TRUE(std::isnan(mod2(nan)));
    EXPECT_TRUE(std::isnan(mod2(std::numeric_limits<float>::infinity())));

    std::vector<float> ys(3);
    std::vector<float> xs(5);
    // The rows run from 0 to 1 in steps of 1/(rows − 1), the columns from 0 to L in steps of
    // L/(cols − 1), where L is the width in units of the height, here 5/3.
    demixingGridRows(3, 5, 5.0f / 3.0f, ys.data(), xs.data());
    EXPECT_EQ(ys, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    float const L = 5.0f / 3.0f;
    EXPECT_EQ(xs.front(), 0.0f);
    EXPECT_EQ(xs.back(), L);
    // The comparison is exact, so the order matters: the step L / 4 is formed first and then
    // multiplied by the index.
    EXPECT_EQ(xs[2], (L / 4.0f) * 2.0f);
}

// A reference candidate built in double: the corner bump's radial Gaussian about (cx, cy).
std::vector<float> demixRadialBump(std::vector<float> const& P, int rows, int cols, double cx, double cy,
                                   double sigma, double amplitude) {
    std::vector<float> out(P.size());
    // Both axes are measured in image heights, so the bump is round in pixels up to the grid's end
    // spacing. For 12 × 16 the columns reach 4/3.
    double const L = static_cast<double>(cols) / rows;
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            double const x = L * c / (cols - 1);
            double const y = static_cast<double>(r) / (rows - 1);
            double const d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            std::size_t const k = static_cast<std::size_t>(c) * rows + r;
            // The Gaussian is normalised as in one dimension. Amplitude 50 with sigma 0.3 peaks at
            // 50 / (0.3 · 2.5066), about 66.5, above the pattern.
            out[k] = static_cast<float>(P[k] + amplitude * std::exp(-0.5 * d2 / (sigma * sigma)) /
                                                   (sigma * std::sqrt(2 * M_PI)));
        }
    return out;
}

TEST(CrfnDemixingCost, BumpCandidates) {
    int const rows = 12;
    int const cols = 16;
    auto const I = array<Floats>({rows, cols}, seededFloats(rows * cols, 21u));
    auto const Pvalues = seededFloats(rows * cols, 22u, -0.5f, 0.5f);
    auto const P = array<Floats>({rows, cols}, Pvalues);
    float const plain = DemixingCostFunctional(I.get(), P.get());

    // Zero amplitude leaves the pattern as it is.
    double const zero[3] = {0, 0, 0};
    // Exact equality holds because a zero amplitude adds exactly 0 to each pixel.
    EXPECT_EQ(PerturbationLocalBump(zero, demixTestIdentity3, P.get(), I.get(), 0.3f, 50.0f), plain);
    EXPECT_EQ(PerturbationCornerBump(zero, demixTestIdentity3, P.get(), I.get(), 0.3f, 2.0f, 50.0f), plain);

    // Vertical centres wrap with period 2: 2.5 lands on 0.5, −0.5 on 1.5 (below the image).
    auto local = [&](double x3) {
        double const y[3] = {1.0, 0.4, x3};
        return PerturbationLocalBump(y, demixTestIdentity3, P.get(), I.get(), 0.3f, 50.0f);
    };
    EXPECT_EQ(local(2.5), local(0.5));
    EXPECT_EQ(local(-0.5), local(1.5));
    // Shows that the vertical centre reaches the cost at all; otherwise the two equalities above
    // would prove nothing.
    EXPECT_NE(local(-0.5), local(0.5));

    // The rotation reads its parameters as Qᵀ·y: a swap of the first two axes.
    double const swap[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    double const swapped[3] = {0.4, 1.0, 0.5};
    // The swap turns (0.4, 1, 0.5) into (1, 0.4, 0.5), the parameters that local(0.5) uses.
    EXPECT_EQ(PerturbationLocalBump(swapped, swap, P.get(), I.get(), 0.3f, 50.0f), local(0.5));

    // Corner bumps with zero offsets sit on the image corners: corner 3 at (L, 1), corner 0 at (0, 0).
    double const unit[3] = {1.0, 0.0, 0.0};
    double const L = static_cast<double>(cols) / rows;
    // Corners 2 and 3 lie at the right edge x = L, corners 1 and 3 at the bottom edge y = 1.
    for (auto const& [corner, cx, cy] : {std::tuple{3.0f, L, 1.0}, std::tuple{0.0f, 0.0, 0.0},
                                         std::tuple{1.0f, 0.0, 1.0}, std::tuple{2.0f, L, 0.0}}) {
        float const built = PerturbationCornerBump(unit, demixTestIdentity3, P.get(), I.get(), 0.3f, corner, 50.0f);
        float const expected = DemixingCostFunctional(
            I.get(), array<Floats>({rows, cols}, demixRadialBump(Pvalues, rows, cols, cx, cy, 0.3, 50.0)).get());
        EXPECT_NEAR(built, expected, 1e-4 * expected) << corner;
    }
}

TEST(CrfnDemixingCost, DiffusionAndResponseCandidates) {
    int const rows = 6;
    int const cols = 8;
    auto const I = array<Floats>({rows, cols}, seededFloats(rows * cols, 31u));
    auto const Pv = seededFloats(rows * cols, 32u, -2.0f, 2.0f);
    auto const Sv = seededFloats(rows * cols, 33u, -2.0f, 2.0f);
    auto const P = array<Floats>({rows, cols}, Pv);
    auto const S = array<Floats>({rows, cols}, Sv);
    // Works in float like the arrays it is compared with, since the first check below is exact.
    auto blend = [&](float w) {
        std::vector<float> out(Pv.size());
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = w * Pv[k] + (1 - w) * Sv[k];
        return DemixingCostFunctional(I.get(), array<Floats>({rows, cols}, out).get());
    };
    // Parameter 0 weighs P and S equally, and parameter 1 gives P three quarters and S one
    // quarter.
    EXPECT_EQ(PerturbationGlobalDiffusion(0.0, P.get(), I.get(), S.get()), blend(0.5f));
    EXPECT_NEAR(PerturbationGlobalDiffusion(1.0, P.get(), I.get(), S.get()), blend(0.75f), 1e-5 * blend(0.75f));

    double const identity2[4] = {1, 0, 0, 1};
    double const neutral[2] = {0, 1};
    // The first two entries are outputs and start at 9 so that their overwriting shows; the third
    // is the constant term, which is read and kept.
    double coef[3] = {9, 9, 0};
    EXPECT_EQ(PerturbationGlobalResponse(neutral, identity2, P.get(), coef, I.get()),
              DemixingCostFunctional(I.get(), P.get()));
    EXPECT_EQ(coef[0], 0.0);
    EXPECT_EQ(coef[1], 1.0);
    EXPECT_EQ(coef[2], 0.0);

    // A quadratic curve: (P·a + b)·P + c with a = 0.5, b = −1, c = 2.
    double const curve[2] = {0.5, -1.0};
    double curveCoef[3] = {0, 0, 2};
    std::vector<float> mapped(Pv.size());
    // Evaluated in float in this nested order, because another order could round differently and
    // break the exact comparison. A pattern value of −2 gives (−1 − 1) · −2 + 2 = 6.
    for (std::size_t k = 0; k < mapped.size(); ++k) mapped[k] = (Pv[k] * 0.5f + -1.0f) * Pv[k] + 2.0f;
    EXPECT_EQ(PerturbationGlobalResponse(curve, identity2, P.get(), curveCoef, I.get()),
              DemixingCostFunctional(I.get(), array<Floats>({rows, cols}, mapped).get()));
}

}  // namespace
}  // namespace uas_crfn
