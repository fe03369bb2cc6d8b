// Demixing: the selector's boundaries, the fixed order of draws of each kind of cycle, the
// pattern's zero mean and falling cost, a constant frame, and a known shading taken out of a
// textured frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/DemixingCost.h"
#include "core/filterchain/cpu/crfn/ImageResize.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "core/filterchain/cpu/crfn/VideoDemixing.h"
#include "core/filterchain/cpu/crfn/detail/DemixingSteps.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"
#include "tests/core/filterchain/cpu/crfn/CrfnSceneFixtures.h"

namespace uas_crfn {
namespace {

using detail::DemixingStep;
using detail::demixingStepFor;
using test::array;
using test::empty;
using test::extents;
using test::Floats;
using test::sameBits;
using test::values;

TEST(CrfnVideoDemixing, SelectorBoundaries) {
    struct Case {
        double u;
        DemixingStep step;
    } const cases[] = {{0.0, DemixingStep::localBump},         {0.8, DemixingStep::localBump},
                       {0.8000001, DemixingStep::cornerBump},  {0.9, DemixingStep::cornerBump},
                       {0.9000001, DemixingStep::globalDiffusion}, {0.93, DemixingStep::globalDiffusion},
                       {0.9300001, DemixingStep::globalResponse},  {0.999, DemixingStep::globalResponse}};
    for (auto const& c : cases) EXPECT_EQ(demixingStepFor(c.u), c.step) << c.u;
}

// A finely textured scene (waves of 5 to 9 pixels, about ±20 counts about 2000).
std::vector<double> demixFineScene(int rows, int cols) {
    std::vector<double> scene(static_cast<std::size_t>(rows) * cols);
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r)
            scene[static_cast<std::size_t>(c) * rows + r] =
                2000.0 + 10.0 * std::sin(1.2 * c + 0.3 * r) + 10.0 * std::sin(0.8 * r - 0.5 * c);
    return scene;
}

// The scene with a smooth radial shading of 100 counts from the centre to the corners.
std::vector<float> demixShadedScene(int rows, int cols, double amplitude) {
    auto scene = demixFineScene(rows, cols);
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            double const x = (c - (cols - 1) / 2.0) / (cols - 1);
            double const y = (r - (rows - 1) / 2.0) / (rows - 1);
            scene[static_cast<std::size_t>(c) * rows + r] += amplitude * (1.0 - 2.0 * (x * x + y * y));
        }
    return test::toFloats(scene);
}

TEST(CrfnVideoDemixing, CyclesDrawInTheirFixedOrderAndOnlyLowerTheCost) {
    auto const I = array<Floats>({60, 80}, demixShadedScene(60, 80, 100.0));
    auto P = array<Floats>({60, 80});
    RandomGenerator generator;
    generator.seedRandForRun();
    RandomGenerator mirror = generator;
    auto cycle = [&](int k) {
        // What each kind of cycle must draw: the selector from cycle 5 on, uniforms, then normals.
        double const u = k < 5 ? 0.0 : mirror.randUniform();
        DemixingStep const step = demixingStepFor(u);
        int const uniforms[] = {4, 3, 0, 0};
        int const normals[] = {9, 11, 1, 20};
        for (int d = 0; d < uniforms[static_cast<int>(step)]; ++d) mirror.randUniform();
        for (int d = 0; d < normals[static_cast<int>(step)]; ++d) mirror.randNormal();

        auto const before = values(P);
        float const costBefore = DemixingCostFunctional(I.get(), P.get());
        VideoDemixing_eml(generator, I.get(), P.get(), k, 2000.0f);
        ASSERT_EQ(generator.randMcgState(), mirror.randMcgState()) << "cycle " << k;
        ASSERT_EQ(generator.randLegacyState(), mirror.randLegacyState()) << "cycle " << k;

        auto const after = values(P);
        if (sameBits(before, after)) return;
        // A kept change lowers the cost (up to the rounding of applying it) and keeps a zero mean.
        EXPECT_LE(DemixingCostFunctional(I.get(), P.get()), costBefore * (1.0f + 1e-6f)) << "cycle " << k;
        double sum = 0.0;
        double largest = 0.0;
        for (float v : after) {
            sum += v;
            largest = std::max(largest, static_cast<double>(std::fabs(v)));
        }
        // The bumps are nearly constant over the thumbnail, so what remains of the mean is the
        // rounding of values far larger than the centred ones; without the re-centring the mean
        // would be of the order of the largest value.
        EXPECT_LE(std::fabs(sum) / static_cast<double>(after.size()), 1e-2 * largest) << "cycle " << k;
    };
    for (int k = 1; k <= 30; ++k) cycle(k);
    // Then each kind once more, the stream advanced until the selector picks it.
    for (DemixingStep kind : {DemixingStep::localBump, DemixingStep::cornerBump, DemixingStep::globalDiffusion,
                              DemixingStep::globalResponse}) {
        for (;;) {
            RandomGenerator peek = generator;
            if (demixingStepFor(peek.randUniform()) == kind) break;
            generator.randUniform();
            mirror.randUniform();
        }
        cycle(31);
    }
}

TEST(CrfnVideoDemixing, ConstantFrameKeepsAZeroPattern) {
    auto in = array<Floats>({60, 64}, std::vector<float>(60 * 64, 1234.0f));
    auto out = empty<Floats>();
    RandomGenerator generator;
    generator.seedRandForRun();
    Demix(generator, in.get(), out.get());
    EXPECT_EQ(values(out), std::vector<float>(60 * 64, 1234.0f));
    EXPECT_EQ(extents(in.get()), (std::vector<int>{60, 80}));
    EXPECT_EQ(values(in), std::vector<float>(60 * 80, 1234.0f));
}

TEST(CrfnVideoDemixing, RejectsAnEmptyFrameAndAnAliasedOutput) {
    RandomGenerator generator;
    auto none = array<Floats>({0, 5});
    auto out = empty<Floats>();
    EXPECT_THROW(Demix(generator, none.get(), out.get()), std::invalid_argument);
    auto frame = array<Floats>({60, 60});
    EXPECT_THROW(Demix(generator, frame.get(), frame.get()), std::invalid_argument);
}

TEST(CrfnVideoDemixing, ACycleRefusesAPatternOfAnotherSize) {
    auto const I = array<Floats>({60, 80}, demixShadedScene(60, 80, 100.0));
    for (std::vector<int> const& pattern : {std::vector<int>{80, 60}, std::vector<int>{59, 80}, std::vector<int>{60, 79}}) {
        SCOPED_TRACE(testing::PrintToString(pattern));
        auto P = array<Floats>(pattern);
        RandomGenerator generator;
        generator.seedRandForRun();
        RandomGenerator const before = generator;
        EXPECT_THROW(VideoDemixing_eml(generator, I.get(), P.get(), 10, 2000.0f), std::invalid_argument);
        EXPECT_EQ(extents(P.get()), pattern);
        EXPECT_EQ(values(P), std::vector<float>(static_cast<std::size_t>(pattern[0]) * pattern[1], 0.0f));
        EXPECT_EQ(generator.randMcgState(), before.randMcgState());  // nothing drawn
    }
}

double demixShadingSpread(std::vector<float> const& frame, std::vector<double> const& scene) {
    double mean = 0.0;
    for (std::size_t k = 0; k < frame.size(); ++k) mean += frame[k] - scene[k];
    mean /= static_cast<double>(frame.size());
    double spread = 0.0;
    for (std::size_t k = 0; k < frame.size(); ++k) spread += std::pow(frame[k] - scene[k] - mean, 2);
    return std::sqrt(spread / static_cast<double>(frame.size()));
}

TEST(CrfnVideoDemixing, TakesOutAKnownShadingAsTheEnlargedPattern) {
    int const rows = 90;
    int const cols = 120;
    auto const shaded = demixShadedScene(rows, cols, 100.0);
    auto const scene = demixFineScene(rows, cols);
    auto in = array<Floats>({rows, cols}, shaded);
    auto out = empty<Floats>();
    RandomGenerator generator;
    generator.seedRandForRun();
    RandomGenerator replay = generator;
    Demix(generator, in.get(), out.get());
    ASSERT_EQ(extents(in.get()), (std::vector<int>{60, 80}));

    // The same cycles replayed: the demixed frame is the input minus the enlarged pattern.
    float const high = *std::max_element(shaded.begin(), shaded.end());
    float const low = *std::min_element(shaded.begin(), shaded.end());
    auto P = array<Floats>({60, 80});
    for (int k = 1; k <= 200; ++k) VideoDemixing_eml(replay, in.get(), P.get(), k, high - low);
    auto enlarged = empty<Floats>();
    double const size[2] = {static_cast<double>(rows), static_cast<double>(cols)};
    imresize(P.get(), size, enlarged.get());
    std::vector<float> expected(shaded.size());
    for (std::size_t k = 0; k < expected.size(); ++k) expected[k] = shaded[k] - enlarged->elements[k];
    EXPECT_TRUE(sameBits(values(out), expected));

    double const before = demixShadingSpread(shaded, scene);
    double const after = demixShadingSpread(values(out), scene);
    RecordProperty("shading_spread_before", std::to_string(before));
    RecordProperty("shading_spread_after", std::to_string(after));
    std::printf("demixing: shading spread %.2f counts before, %.2f after\n", before, after);
    EXPECT_LT(after, before);
}

}  // namespace
}  // namespace uas_crfn
