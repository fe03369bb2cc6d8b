// The coarse response fit stage: its random draws, the response it writes back, and the
// recovery of a known response on a working pair larger than the small copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/filterchain/cpu/crfn/CoarseResponseFit.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"
#include "tests/core/filterchain/cpu/crfn/CrfnSceneFixtures.h"

namespace uas_crfn {
namespace {

// A working pair: B in 0 … 1, A = Σ_c W_c·(offset_c + gain·B), and a constant map.
struct CoarsePair {
    test::Floats A;
    test::Floats B;
    test::Floats W;
    test::Complexes D;

    CoarsePair(int rows, int cols, float gain, std::vector<float> const& offsets, creal32_T shift = {0.0f, 0.0f})
        : A(test::array<test::Floats>({rows, cols})),
          B(test::array<test::Floats>({rows, cols})),
          W(test::array<test::Floats>({rows, cols, 4}, test::cornerWeightPlanes(rows, cols))),
          D(test::array<test::Complexes>({rows, cols},
                                         std::vector<creal32_T>(static_cast<std::size_t>(rows) * cols, shift))) {
        std::vector<double> const scene = test::texturedScene(rows, cols);
        auto const [lo, hi] = std::minmax_element(scene.begin(), scene.end());
        int const n = rows * cols;
        for (int p = 0; p < n; ++p) {
            float const s = static_cast<float>((scene[p] - *lo) / (*hi - *lo));
            B->elements[p] = s;
            float value = 0.0f;
            for (int k = 0; k < 4; ++k) value += W->elements[p + n * k] * (offsets[k] + gain * s);
            A->elements[p] = value;
        }
    }

    void fit(RandomGenerator& generator, float response[8], int repetitions) const {
        coarseResponseFit(generator, A.get(), B.get(), W.get(), D.get(), response, repetitions);
    }
};

// The generator after count normal draws from the run's start.
RandomGenerator coarseAfterDraws(int count) {
    RandomGenerator generator;
    for (int k = 0; k < count; ++k) generator.randNormal();
    return generator;
}

TEST(CrfnCoarseResponseFit, EachRepetitionDrawsTwentyFiveNormals) {
    CoarsePair const pair(40, 50, 0.8f, {0, 0, 0, 0});
    for (int repetitions : {1, 4}) {
        RandomGenerator generator;
        float response[8] = {0, 1, 0, 1, 0, 1, 0, 1};
        pair.fit(generator, response, repetitions);
        EXPECT_EQ(generator.randLegacyState(), coarseAfterDraws(25 * repetitions).randLegacyState()) << repetitions;
        EXPECT_EQ(generator.randMcgState(), RandomGenerator::runSeed);
    }
}

TEST(CrfnCoarseResponseFit, WithoutOverlapTheStartResponseComesBack) {
    // A map that moves everything out of the frame leaves the cost NaN everywhere: the simplex
    // returns its start B·y, and Bᵀ·B·y gives y back up to rounding, the sign of the gain root
    // included.
    CoarsePair const pair(40, 50, 0.8f, {0, 0, 0, 0}, creal32_T{500.0f, 500.0f});
    for (float root : {1.0f, -0.9f}) {
        RandomGenerator generator;
        float response[8] = {0.1f, root, 0.2f, root, -0.3f, root, 0.4f, root};
        pair.fit(generator, response, 4);
        float const expected[8] = {0.1f, root, 0.2f, root, -0.3f, root, 0.4f, root};
        for (int k = 0; k < 8; ++k) EXPECT_NEAR(response[k], expected[k], 1e-5) << root << " at " << k;
        EXPECT_EQ(response[1], response[3]);
        EXPECT_EQ(response[1], response[5]);
        EXPECT_EQ(response[1], response[7]);
    }
}

TEST(CrfnCoarseResponseFit, RecoversAKnownResponseOnTheSmallCopy) {
    std::vector<float> const offsets = {0.05f, -0.03f, 0.1f, 0.02f};
    CoarsePair const pair(100, 200, 0.8f, offsets);
    RandomGenerator generator;
    float response[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    pair.fit(generator, response, 4);
    EXPECT_NEAR(response[1] * response[1], 0.8f, 0.008f);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(response[2 * c], offsets[c], 0.01f) << c;
    EXPECT_EQ(response[1], response[7]);
}

}  // namespace
}  // namespace uas_crfn
