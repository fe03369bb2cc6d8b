// The pair sample extraction: the three selections, their reproducibility, the response in the
// frames' units, and the refusal of a pair with fewer than 256 valid pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/filterchain/cpu/crfn/PairSampleExtraction.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"
#include "tests/core/filterchain/cpu/crfn/CrfnSceneFixtures.h"

namespace uas_crfn {
namespace {

// A normalised pair with a zero map: the valid overlap is rows 3 … H − 1, columns 3 … W − 1.
struct SamplePair {
    int rows;
    int cols;
    test::Floats reference;
    test::Floats source;
    test::Floats weights;
    test::Complexes map;
    // The outputs start empty, and extraction sizes them to 256 samples or to none. The weight
    // buffers are fixed at 4 planes of 256, and their −7 fill reveals whether they were written.
    test::Floats refSamples = test::empty<test::Floats>(1);
    test::Floats srcSamples = test::empty<test::Floats>(1);
    std::vector<float> refWeights = std::vector<float>(1024, -7.0f);
    std::vector<float> srcWeights = std::vector<float>(1024, -7.0f);

    SamplePair(int r, int c)
        : rows(r),
          cols(c),
          reference(test::array<test::Floats>({r, c})),
          source(test::array<test::Floats>({r, c})),
          weights(test::array<test::Floats>({r, c, 4}, test::cornerWeightPlanes(r, c))),
          map(test::array<test::Complexes>({r, c})) {
        // The reference is a ramp that rises with the linear index, so a sample's value tells
        // which pixel it came from. The source is its mirror image, 1 minus the ramp, so the two
        // cannot be mistaken for each other.
        for (int p = 0; p < r * c; ++p) {
            reference->elements[p] = static_cast<float>(p) / static_cast<float>(r * c);
            source->elements[p] = 1.0f - reference->elements[p];
        }
    }

    // Changes its inputs as well: the reference goes back to the frames' units, mn + rg·v, and the
    // response is converted in place. The source stays normalised. Use a new pair for each
    // extraction, as a second call would start from converted values.
    bool extract(RandomGenerator& generator, float response[8], float mn = 100.0f, float rg = 1000.0f) {
        return extractPairSamples(generator, reference.get(), source.get(), weights.get(), map.get(), response, mn, rg,
                                  refSamples.get(), srcSamples.get(), refWeights.data(), srcWeights.data());
    }
};

TEST(CrfnPairSamples, ExactlyTwoHundredFiftySixValidPixelsAreAllTakenInOrder) {
    SamplePair pair(19, 19);  // 16 × 16 valid pixels
    RandomGenerator generator;
    float response[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    ASSERT_TRUE(pair.extract(generator, response));
    ASSERT_EQ(test::extents(pair.refSamples.get()), std::vector<int>{256});
    int i = 0;
    for (int j = 3; j <= 18; ++j) {
        for (int r = 3; r <= 18; ++r, ++i) {
            // Turns the 1-based row and column into a 0-based linear index: the first valid pixel,
            // row 3, column 3, is 2 + 19·2 = 40. A plane of the input weights is 19·19 = 361 long,
            // a plane of the sampled ones 256.
            int const p = (r - 1) + 19 * (j - 1);
            EXPECT_EQ(pair.refSamples->elements[i], pair.reference->elements[p]);
            EXPECT_FLOAT_EQ(pair.srcSamples->elements[i], 100.0f + 1000.0f * pair.source->elements[p]);
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(pair.refWeights[c * 256 + i], pair.weights->elements[p + 361 * c]);
                EXPECT_FLOAT_EQ(pair.srcWeights[c * 256 + i], pair.weights->elements[p + 361 * c]);
            }
        }
    }
}

// One pixel short of the limit. The refusal empties both sample arrays and leaves the weight
// buffers untouched, yet the conversions still happen: element 18 of the reference becomes 100 +
// 1000·18/360 = 150.
TEST(CrfnPairSamples, FewerThanTwoHundredFiftySixValidPixelsMakeThePairUnusable) {
    SamplePair pair(18, 20);  // 15 × 17 = 255 valid pixels
    RandomGenerator generator;
    float response[8] = {0.1f, 1, 0.1f, 1, 0.1f, 1, 0.1f, 1};
    EXPECT_FALSE(pair.extract(generator, response));
    EXPECT_EQ(test::extents(pair.refSamples.get()), std::vector<int>{0});
    EXPECT_EQ(test::extents(pair.srcSamples.get()), std::vector<int>{0});
    EXPECT_TRUE(std::all_of(pair.refWeights.begin(), pair.refWeights.end(), [](float w) { return w == -7.0f; }));
    EXPECT_TRUE(std::all_of(pair.srcWeights.begin(), pair.srcWeights.end(), [](float w) { return w == -7.0f; }));
    // The reference is restored and the response converted all the same.
    EXPECT_FLOAT_EQ(pair.reference->elements[18], 100.0f + 1000.0f * 18.0f / 360.0f);
    EXPECT_FLOAT_EQ(response[0], 100.0f);
}

TEST(CrfnPairSamples, ResponseIsConvertedToTheFramesUnits) {
    SamplePair pair(24, 24);
    RandomGenerator generator;
    float const mn = 250.0f;
    float const rg = 2000.0f;
    float response[8] = {0.1f, 1.0f, -0.2f, 0.9f, 0.0f, 0.9f, 0.3f, 0.9f};
    ASSERT_TRUE(pair.extract(generator, response, mn, rg));
    EXPECT_EQ(response[0], rg * 0.1f);  // ρ = 1: the offset is rg·o
    EXPECT_EQ(response[1], 1.0f);
    // The gain is stored as a root and returned squared, 0.81 here. Putting v = (x − mn)/rg into
    // ρ·v + o and scaling back gives the offset rg·o − mn·(ρ − 1): for corner 2, −400 + 250·0.19 =
    // −352.5.
    float const gain = 0.9f * 0.9f;
    EXPECT_EQ(response[2], rg * -0.2f - mn * (gain - 1.0f));
    EXPECT_EQ(response[3], gain);
    EXPECT_EQ(response[6], rg * 0.3f - mn * (gain - 1.0f));
}

TEST(CrfnPairSamples, RanksAreDistinctAndReproducible) {
    // 10000: the partial shuffle, whose first two draws are known.
    RandomGenerator generator;
    double ranks[256];
    drawSampleRanks(generator, 10000, ranks);
    EXPECT_EQ(ranks[0], 2190.0);
    EXPECT_EQ(ranks[1], 471.0);
    // Includes the smallest usable count, where the ranks must be a permutation of 1 … 256, and
    // the neighbours 1024 and 1025.
    for (int n : {256, 257, 1000, 1024, 1025, 10000, 1000000}) {
        // Seeding again gives each count the same start, so a failure does not depend on the
        // counts tried before it.
        generator.seedRandForRun();
        drawSampleRanks(generator, n, ranks);
        // The set drops duplicates, so a size of 256 proves the ranks distinct, and its two ends
        // are the smallest and the largest rank.
        std::set<double> const distinct(ranks, ranks + 256);
        EXPECT_EQ(distinct.size(), 256u) << n;
        EXPECT_GE(*distinct.begin(), 1.0) << n;
        EXPECT_LE(*distinct.rbegin(), n) << n;
    }
}

TEST(CrfnPairSamples, SameFramesGiveTheSamePixelsWhateverWasDrawnBefore) {
    std::vector<float> first;
    // The run without earlier draws comes first and becomes the reference. The second run advances
    // both the uniform and the normal generator by 37 draws, which extraction must undo by seeding
    // again.
    for (int earlierDraws : {0, 37}) {
        SamplePair pair(40, 45);
        RandomGenerator generator;
        for (int k = 0; k < earlierDraws; ++k) {
            generator.randUniform();
            generator.randNormal();
        }
        float response[8] = {0, 1, 0, 1, 0, 1, 0, 1};
        ASSERT_TRUE(pair.extract(generator, response));
        std::vector<float> const samples = test::values(pair.refSamples);
        // Holds for the ramp because a positive rg keeps its order, so sorted values mean sorted
        // pixel positions.
        EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end()));  // increasing linear order
        if (first.empty()) {
            first = samples;
        } else {
            EXPECT_TRUE(test::sameBits(samples, first));
        }
        // The next pair's normal draws start from the run's seed again.
        EXPECT_EQ(generator.randLegacyState(), RandomGenerator::runSeed);
    }
}

}  // namespace
}  // namespace uas_crfn
