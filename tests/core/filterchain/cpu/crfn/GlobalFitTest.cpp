// The global fit: a single consistent pair, the worked three-frame case, a pair broken by a NaN
// sample (no weight, no lift of the others), and the application of one set.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/GlobalFit.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"
#include "tests/core/filterchain/cpu/crfn/CrfnSceneFixtures.h"

namespace uas_crfn {
namespace {

using test::array;
using test::Bools;
using test::Doubles;
using test::empty;
using test::extents;
using test::Floats;
using test::values;

// The inputs of a fit over P pairs; samples default to 0 and weights to corner 1 only.
struct GlobalFitCase {
    explicit GlobalFitCase(int pairs, int frames)
        : P(pairs), A(256 * pairs), B(256 * pairs), W(256 * pairs * 4, 0.0f), R(8 * pairs),
          S(static_cast<std::size_t>(frames) * 2 * pairs, false), F(frames) {
        for (int k = 0; k < 256 * pairs; ++k) W[k] = 1.0f;
        for (int k = 0; k < pairs; ++k)
            for (int c = 0; c < 4; ++c) R[8 * k + 2 * c + 1] = 1.0;
    }
    void own(int frame, int slot) { S[static_cast<std::size_t>(slot) * F + frame] = true; }

    std::vector<double> run() const {
        auto out = empty<Doubles>(3);
        auto const w = array<Floats>({256, P, 4}, W);
        UAS_CRFN_GlobalFit_eml(array<Floats>({256, P}, A).get(), array<Floats>({256, P}, B).get(), w.get(), w.get(),
                               array<Doubles>({2, 4, P}, R).get(), array<Bools>({F, 2 * P}, S).get(), out.get());
        EXPECT_EQ(extents(out.get()), (std::vector<int>{2, 4, 2 * P}));
        return values(out);
    }

    int P;
    std::vector<float> A;
    std::vector<float> B;
    std::vector<float> W;
    std::vector<double> R;
    std::vector<bool> S;
    int F;
};

std::vector<double> globalFitSet(std::vector<double> const& out, int slot) {
    return std::vector<double>(out.begin() + 8 * slot, out.begin() + 8 * slot + 8);
}

std::vector<double> globalFitOffsets(double o1, double o2, double o3, double o4) {
    return {o1, 1, o2, 1, o3, 1, o4, 1};
}

// Three frames, pairs (1, 2) and (2, 3): pair 1 compares 10 (plus oddStep on odd samples) with
// 12 at a relative offset of −2, pair 2 compares 20 with 26 at −6; corner 1 weighs everything.
GlobalFitCase globalFitThreeFrames(float oddStep) {
    GlobalFitCase fit(2, 3);
    for (int t = 0; t < 256; ++t) {
        fit.A[t] = 10.0f + (t % 2 == 1 ? oddStep : 0.0f);
        fit.B[t] = 12.0f;
        fit.A[256 + t] = 20.0f;
        fit.B[256 + t] = 26.0f;
    }
    fit.R[0] = -2.0;
    fit.R[8] = -6.0;
    fit.own(0, 0);
    fit.own(1, 1);
    fit.own(1, 2);
    fit.own(2, 3);
    return fit;
}

TEST(CrfnGlobalFit, OneConsistentPairKeepsTheIdentity) {
    GlobalFitCase fit(1, 2);
    auto const samples = test::seededFloats(256, 51u, 1000.0f, 3000.0f);
    fit.A = samples;
    fit.B = samples;
    auto const planes = test::cornerWeightPlanes(16, 16);  // 256 samples with real corner weights
    fit.W = planes;
    fit.own(0, 0);
    fit.own(1, 1);
    auto const out = fit.run();
    EXPECT_EQ(globalFitSet(out, 0), globalFitOffsets(0, 0, 0, 0));
    EXPECT_EQ(globalFitSet(out, 1), globalFitOffsets(0, 0, 0, 0));
}

TEST(CrfnGlobalFit, ThreeFramesAreLevelledAndAveraged) {
    auto const out = globalFitThreeFrames(0.0f).run();
    EXPECT_EQ(globalFitSet(out, 0), globalFitOffsets(5, 5, 5, 5));
    EXPECT_EQ(globalFitSet(out, 1), globalFitOffsets(-1, 0, 0, 0));
    EXPECT_EQ(globalFitSet(out, 2), globalFitOffsets(-1, 0, 0, 0));
    EXPECT_EQ(globalFitSet(out, 3), globalFitOffsets(-11, -5, -5, -5));
}

// A pair broken by a NaN, in a sample or in its relative set, weighs nothing: its NaN reaches no
// frame's set, and a frame whose one slot belongs to it gets the identity.
TEST(CrfnGlobalFit, APairBrokenByANanCarriesNoWeight) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* what;
        float oddStep;
        void (*breakPair)(GlobalFitCase&, float);
        std::vector<double> sets[4];
    };
    Case const cases[] = {
        // Pair 1 (frames 1, 2) disagrees by 0.5; pair 2 (frames 2, 3) holds a NaN sample. Frame 1
        // keeps its own slot; frame 2 takes only pair 1's second member.
        {"NaN sample in pair 2", 1.0f, [](GlobalFitCase& fit, float v) { fit.A[256] = v; },
         {globalFitOffsets(0, 0, 0, 0), globalFitOffsets(-2, 0, 0, 0), globalFitOffsets(-2, 0, 0, 0),
          globalFitOffsets(0, 0, 0, 0)}},
        // Pair 1's relative set holds a NaN offset (of corner 2, which weighs nothing in the
        // samples): frame 2 takes only pair 2's first member, frame 1 the identity.
        {"NaN relative set of pair 1", 0.0f, [](GlobalFitCase& fit, float v) { fit.R[2] = v; },
         {globalFitOffsets(0, 0, 0, 0), globalFitOffsets(0, 0, 0, 0), globalFitOffsets(0, 0, 0, 0),
          globalFitOffsets(-6, 0, 0, 0)}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        GlobalFitCase fit = globalFitThreeFrames(c.oddStep);
        c.breakPair(fit, nan);
        auto const out = fit.run();
        for (double v : out) EXPECT_FALSE(std::isnan(v));
        for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(globalFitSet(out, slot), c.sets[slot]) << "slot " << slot;
    }
}

TEST(CrfnGlobalFit, TheMedianOfTwoDisagreementsTakesItsOperandsInPairOrder) {
    // Frames 1, 2, 3 in pairs (1, 2) and (2, 3); every pair's first member holds the negated
    // samples of its second, so both levels are 0 and E(k) = 2·(sum of pair k's samples)/256.
    // E(1) > E(2) here, and the median E(1) + (E(2) − E(1))·0.5 rounds to another single than
    // E(2) + (E(1) − E(2))·0.5; frame 2 averages its two slots with the median's weight, so the
    // offsets of pair 1's second member (corners 2 to 4, which weigh nothing in the samples) show
    // which one was taken.
    GlobalFitCase fit = globalFitThreeFrames(0.0f);
    std::fill(fit.A.begin(), fit.A.end(), 0.0f);
    std::fill(fit.B.begin(), fit.B.end(), 0.0f);
    float const samples[4] = {1.62510347366333f, 1.475569177955549e-07f, 0.473786324262619f, 1.4546944759885605e-09f};
    for (int t = 0; t < 2; ++t) {
        fit.B[t] = samples[t];
        fit.A[t] = -samples[t];
        fit.B[256 + t] = samples[2 + t];
        fit.A[256 + t] = -samples[2 + t];
    }
    fit.R = std::vector<double>(16, 0.0);
    for (int c = 0; c < 4; ++c) fit.R[2 * c + 1] = fit.R[8 + 2 * c + 1] = 1.0;
    fit.R[2] = fit.R[4] = fit.R[6] = 1.0;
    auto const out = fit.run();
    double const shared = 0.39238211512565613f;  // 0.39238208532333374f with the operands swapped
    EXPECT_EQ(globalFitSet(out, 1), globalFitOffsets(0, shared, shared, shared));
    EXPECT_EQ(globalFitSet(out, 2), globalFitOffsets(0, shared, shared, shared));
}

TEST(CrfnGlobalFit, RejectsShapesOutsideTheContract) {
    auto out = empty<Doubles>(3);
    auto const w = array<Floats>({256, 1, 4});
    auto const ab = array<Floats>({256, 1});
    auto const r = array<Doubles>({2, 4, 1});
    EXPECT_THROW(UAS_CRFN_GlobalFit_eml(ab.get(), ab.get(), w.get(), w.get(), r.get(), array<Bools>({2, 3}).get(),
                                        out.get()),
                 std::invalid_argument);
    auto const few = array<Floats>({100, 1});
    EXPECT_THROW(UAS_CRFN_GlobalFit_eml(few.get(), few.get(), w.get(), w.get(), r.get(), array<Bools>({2, 2}).get(),
                                        out.get()),
                 std::invalid_argument);
    UAS_CRFN_GlobalFit_eml(ab.get(), ab.get(), w.get(), w.get(), r.get(), array<Bools>({2, 0}).get(), out.get());
    EXPECT_EQ(extents(out.get()), (std::vector<int>{2, 4, 0}));
}

TEST(CrfnGlobalFit, AppliesOneSetWithCornerWeights) {
    auto const xs = test::seededFloats(12, 52u, 100.0f, 4000.0f);
    auto const X = array<Floats>({3, 4}, xs);
    auto out = empty<Floats>();
    double const q[8] = {7.5, 1.25, -3, 2, 4, 3, 5, 4};
    std::vector<float> first(48, 0.0f);
    std::fill(first.begin(), first.begin() + 12, 1.0f);
    c_ICRFf_corners_w1234(X.get(), q, array<Floats>({3, 4, 4}, first).get(), out.get());
    for (int k = 0; k < 12; ++k) EXPECT_EQ(out->elements[k], xs[k] * 1.25f + 7.5f);
    // The values themselves may be the output: each is read and written at its own index.
    auto const inPlace = array<Floats>({3, 4}, xs);
    c_ICRFf_corners_w1234(inPlace.get(), q, array<Floats>({3, 4, 4}, first).get(), inPlace.get());
    EXPECT_EQ(extents(inPlace.get()), (std::vector<int>{3, 4}));
    EXPECT_EQ(values(inPlace), values(out));

    double const same[8] = {-20, 0.9, -20, 0.9, -20, 0.9, -20, 0.9};
    c_ICRFf_corners_w1234(X.get(), same, array<Floats>({3, 4, 4}, std::vector<float>(48, 0.25f)).get(), out.get());
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(out->elements[k], xs[k] * 0.9 - 20, 1e-6 * 4000);

    EXPECT_THROW(c_ICRFf_corners_w1234(X.get(), q, array<Floats>({4, 3, 4}).get(), out.get()), std::invalid_argument);
}

}  // namespace
}  // namespace uas_crfn
