// Robust standardisation and the wavelet noise estimate of the normalization core.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/filterchain/cpu/crfn/RobustStatistics.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"

namespace uas_crfn {
namespace {

using test::array;
using test::Bools;
using test::empty;
using test::Floats;
using test::values;

TEST(CrfnRobustStatistics, StandardisesByMedianAndMad) {
    auto const x = array<Floats>({1, 5}, {1, 2, 3, 4, 5});
    auto y = empty<Floats>();
    // The median of 1 … 5 is 3 and the absolute deviations 2, 1, 0, 1, 2 have median 1, so each
    // output is (x − 3) · 0.6745.
    norm01robust(x.get(), array<Bools>({1, 5}, {true, true, true, true, true}).get(), y.get());
    float const f = 0.6745f;
    EXPECT_EQ(values(y), (std::vector<float>{-2.0f * f, -1.0f * f, 0.0f, f, 2.0f * f}));
    // The mask limits which values enter the statistics, not which are standardised. The median of
    // 1, 2, 3 is 2 and the mad 1, and the masked-out 4 and 5 still become 2f and 3f.
    norm01robust(x.get(), array<Bools>({1, 5}, {true, true, true, false, false}).get(), y.get());
    EXPECT_EQ(values(y), (std::vector<float>{-f, 0.0f, f, 2.0f * f, 3.0f * f}));

    // No masked value: NaN everywhere; mad 0: ±∞ where x differs from the median, NaN on it.
    norm01robust(x.get(), array<Bools>({1, 5}).get(), y.get());
    for (float v : values(y)) EXPECT_TRUE(std::isnan(v));
    // The median is 2 and the deviations 0, 0, 3 have median 0, so the twos give 0/0 and the 5
    // gives 3/0.
    norm01robust(array<Floats>({1, 3}, {2, 2, 5}).get(), array<Bools>({1, 3}, {true, true, true}).get(), y.get());
    EXPECT_TRUE(std::isnan(y->elements[0]));
    EXPECT_EQ(y->elements[2], INFINITY);
}

TEST(CrfnRobustStatistics, NoiseEstimateOfTheDocumentedImages) {
    auto allTrue = [](int rows, int cols) {
        return array<Bools>({rows, cols}, std::vector<bool>(static_cast<std::size_t>(rows) * cols, true));
    };
    float const k0 = static_cast<float>(waveletDetailTaps[0]);
    float const k5 = static_cast<float>(waveletDetailTaps[5]);
    // Six taps in each direction fit a 6 by 6 image at one position, so there is a single detail
    // coefficient, and the estimate is its magnitude divided by 0.67448974. A single 1 in the
    // image therefore shows which tap meets which pixel.
    auto x = array<Floats>({6, 6});
    x->elements[35] = 1.0f;
    // The last pixel meets the first tap in both directions: the filter runs reversed over the
    // image, as in a convolution.
    EXPECT_EQ(function_stdEst(x.get(), allTrue(6, 6).get()), (k0 * k0) / 0.67448974f);
    EXPECT_NEAR((k0 * k0) / 0.67448974f, 0.164079f, 1e-6f);
    x = array<Floats>({6, 6});
    x->elements[0] = 1.0f;
    // The first pixel correspondingly meets the last tap, which gives k5².
    EXPECT_NEAR(function_stdEst(x.get(), allTrue(6, 6).get()), 0.0018397f, 1e-7f);
    EXPECT_NEAR((k5 * k5) / 0.67448974f, 0.0018397f, 1e-7f);

    auto holed = allTrue(6, 6);
    // Element 14 is row 2, column 2, counted from 0. It lies under the only filter position, so no
    // valid coefficient is left, and the estimate is NaN although the image is all zeros.
    holed->elements[14] = false;
    x = array<Floats>({6, 6});
    EXPECT_TRUE(std::isnan(function_stdEst(x.get(), holed.get())));
    x = array<Floats>({5, 9});
    EXPECT_TRUE(std::isnan(function_stdEst(x.get(), allTrue(5, 9).get())));
    // The image is overwritten by its detail coefficients and loses five rows and five columns: 5
    // by 9 leaves 0 by 4, and 7 by 7 leaves 2 by 2.
    EXPECT_EQ(test::extents(x.get()), (std::vector<int>{0, 4}));
    x = array<Floats>({7, 7}, test::seededFloats(49, 3u));
    function_stdEst(x.get(), allTrue(7, 7).get());
    EXPECT_EQ(test::extents(x.get()), (std::vector<int>{2, 2}));
}

TEST(CrfnRobustStatistics, WhiteNoiseIsEstimatedWithinThreePercent) {
    std::mt19937 generator(8);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    int const rows = 240;
    int const cols = 320;
    std::vector<float> image(static_cast<std::size_t>(rows) * cols);
    // The level of 1000 must not reach the estimate, because the detail taps add up to zero.
    for (float& v : image) v = 1000.0f + noise(generator);
    auto x = array<Floats>({rows, cols}, image);
    auto const mask = array<Bools>({rows, cols}, std::vector<bool>(image.size(), true));
    // The tolerance 0.09 is three percent of the deviation 3.
    EXPECT_NEAR(function_stdEst(x.get(), mask.get()), 3.0f, 0.09f);
}

TEST(CrfnRobustStatistics, ReusedScratchGivesTheResultsOfFreshOnes) {
    // One scratch across shrinking and growing sizes, holed masks and ±0 values: every result
    // equals the one computed with fresh scratch, bit for bit.
    struct Case {
        int rows;
        int cols;
        int holeEvery;
    };
    // Declared outside the loop, so that each case finds the leftovers of the one before it.
    RobustStatisticsScratch scratch;
    unsigned seed = 40u;
    // The element counts run 3072, 99, 600, 4480, 36: the scratch is first larger than needed,
    // then has to grow past its first size, then is far too large again.
    for (Case const c : {Case{48, 64, 0}, Case{9, 11, 5}, Case{30, 20, 7}, Case{64, 70, 3}, Case{6, 6, 0}}) {
        std::size_t const count = static_cast<std::size_t>(c.rows) * c.cols;
        std::vector<float> image = test::seededFloats(count, ++seed);
        // Even positions get +0 and odd ones −0, so 0, 9, 18 hold +0, −0, +0.
        for (std::size_t k = 0; k < count; k += 9) image[k] = k % 2 == 0 ? 0.0f : -0.0f;
        std::vector<bool> valid(count, true);
        // The test for holeEvery > 0 is needed for termination as well: a step of 0 would never
        // leave the loop.
        for (std::size_t k = 0; c.holeEvery > 0 && k < count; k += static_cast<std::size_t>(c.holeEvery)) {
            valid[k] = false;
        }
        auto const x = array<Floats>({c.rows, c.cols}, image);
        auto const mask = array<Bools>({c.rows, c.cols}, valid);
        auto fresh = empty<Floats>();
        auto reused = empty<Floats>();
        norm01robust(x.get(), mask.get(), fresh.get());
        norm01robust(x.get(), mask.get(), reused.get(), scratch);
        EXPECT_TRUE(test::sameBits(values(fresh), values(reused))) << c.rows << " x " << c.cols;

        // Each estimate needs its own copy of the image, since the call replaces it by the detail
        // coefficients.
        auto freshDetail = array<Floats>({c.rows, c.cols}, image);
        auto reusedDetail = array<Floats>({c.rows, c.cols}, image);
        float const freshLevel = function_stdEst(freshDetail.get(), mask.get());
        float const reusedLevel = function_stdEst(reusedDetail.get(), mask.get(), scratch);
        // An estimate may be NaN when holes leave no valid coefficient. Comparing bits accepts two
        // identical NaNs, where EXPECT_EQ would fail.
        EXPECT_TRUE(test::sameBits(std::vector<float>{freshLevel}, std::vector<float>{reusedLevel}))
            << c.rows << " x " << c.cols;
        EXPECT_TRUE(test::sameBits(values(freshDetail), values(reusedDetail))) << c.rows << " x " << c.cols;
    }
}

TEST(CrfnRobustStatistics, DetailTapsFormAnOrthonormalHighPass) {
    double total = 0.0;
    double squares = 0.0;
    double shifted = 0.0;
    for (int i = 0; i < 6; ++i) {
        total += waveletDetailTaps[i];
        squares += waveletDetailTaps[i] * waveletDetailTaps[i];
    }
    // The filter has to be orthogonal to itself moved by an even number of taps. With six taps
    // only the moves by 2 and 4 still overlap.
    for (int shift : {2, 4}) {
        shifted = 0.0;
        for (int i = 0; i + shift < 6; ++i) shifted += waveletDetailTaps[i] * waveletDetailTaps[i + shift];
        EXPECT_NEAR(shifted, 0.0, 1e-12) << shift;
    }
    // A sum of 0 removes constant areas, and a sum of squares of 1 leaves the deviation of white
    // noise unchanged, so the noise estimate needs no further scale for the filter.
    EXPECT_NEAR(total, 0.0, 1e-12);
    EXPECT_NEAR(squares, 1.0, 1e-12);
}

}  // namespace
}  // namespace uas_crfn
