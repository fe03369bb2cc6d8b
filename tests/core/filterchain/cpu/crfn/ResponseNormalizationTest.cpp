// The 51-pass normalization of one frame pair: the schedules, the density, the refusal of small
// frames, and a synthetic pair with known shift and response, whose result is reproducible to
// the bit and pinned by a CRC-32 digest (glibc 2.36, the project's flags).

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/DisplacementResampling.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "core/filterchain/cpu/crfn/ResponseNormalization.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"
#include "tests/core/filterchain/cpu/crfn/CrfnSceneFixtures.h"

namespace uas_crfn {
namespace {

// Three frame sizes select the three shapes of the schedule: 512 by 640 starts at 8 and falls, 240
// by 299 stays at 4, and 100 by 100 starts at 1 and rises. All of them reach 4 at index 49, and
// index 50 is a closing pass at 1 that stands outside the curve.
TEST(CrfnNormalizationSchedule, FallsStaysFlatOrRisesToFourThenEndsAtOne) {
    double schedule[normalizationPasses];
    normalizationSchedule(512, 640, schedule);
    EXPECT_EQ(schedule[0], 8.0);
    EXPECT_DOUBLE_EQ(schedule[49], 4.0);
    EXPECT_EQ(schedule[50], 1.0);
    for (int k = 1; k < 50; ++k) EXPECT_LE(schedule[k], schedule[k - 1]) << k;
    // The warp keeps a falling schedule above the straight line from 8 to 4.
    EXPECT_GT(schedule[25], 8.0 - 25.0 * 4.0 / 49.0);

    normalizationSchedule(240, 299, schedule);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(schedule[k], 4.0) << k;
    EXPECT_EQ(schedule[50], 1.0);

    normalizationSchedule(100, 100, schedule);
    EXPECT_EQ(schedule[0], 1.0);
    EXPECT_DOUBLE_EQ(schedule[49], 4.0);
    // The loop has to stop at 49, because the step from 4 down to the closing 1 would break the
    // rising order.
    for (int k = 1; k < 50; ++k) EXPECT_GE(schedule[k], schedule[k - 1]) << k;
    // At index 10 the straight line from 1 to 4 gives 1 + 30/49, about 1.61, and the warp must
    // keep the rising schedule above it too.
    EXPECT_GT(schedule[10], 1.0 + 10.0 * 3.0 / 49.0);
}

TEST(CrfnNormalizationDensity, StandardNormalAtItsMean) {
    auto const x = test::array<test::Floats>({1}, {0.0f});
    auto out = test::empty<test::Floats>(1);
    // At the mean the exponent is 0 and the exponential exactly 1, so only the factor 1 / (1 ·
    // 2.5066283) is left and an exact comparison is possible.
    c___anon_fcn(x.get(), 0.0f, 1.0f, out.get());
    ASSERT_EQ(test::extents(out.get()), std::vector<int>{1});
    EXPECT_EQ(out->elements[0], 0.398942292f);
    EXPECT_EQ(out->elements[0], 1.0f / 2.5066283f);
    // The output still holds one element from the call before, so this also shows that an empty
    // input shrinks it to extent 0.
    auto const none = test::empty<test::Floats>(1);
    c___anon_fcn(none.get(), 0.0f, 1.0f, out.get());
    EXPECT_EQ(test::extents(out.get()), std::vector<int>{0});
}

// Far from its mean the density is e^t with t deep below the smallest subnormal's exponent: it
// keeps the bits of the formula with the library's exponential on both sides of the point where
// that rounds to +0 (t = −103.97…), at infinities, NaN and a zero deviation.
TEST(CrfnNormalizationDensity, FarTailKeepsTheFormulasBits) {
    float const mu = 0.25f;
    float const sigma = 0.5f;
    std::vector<float> xs;
    // The step 0.0625 is exact in binary, so t reaches −98 without drift. Each t is turned back
    // into an x by solving t = −(x − mu)² / (2·sigma²): for t = −98 the root is 14, the offset 7,
    // and the two points are 7.25 and −6.75.
    for (float t = -110.0f; t <= -98.0f; t += 0.0625f) {
        float const offset = sigma * std::sqrt(-2.0f * t);
        xs.push_back(mu + offset);
        xs.push_back(mu - offset);
        // The neighbouring float one step closer to the mean adds an argument that the round
        // values of t would not produce.
        xs.push_back(std::nextafter(mu + offset, 0.0f));
    }
    xs.insert(xs.end(), {mu, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::nanf("")});
    // The order of the operations is part of the expectation, since the results are compared by
    // bits and a rearranged formula may round differently.
    auto const formula = [](float x, float m, float s) {
        float t = x - m;
        t = t * t;
        t = -t;
        t = t / ((s * s) * 2.0f);
        return (1.0f / (s * 2.5066283f)) * std::exp(t);
    };
    // With deviation 0 every expected value is NaN: 0/0 at the mean, and elsewhere an infinite
    // factor times an exponential of 0.
    for (float const deviation : {sigma, 0.0f}) {
        auto const x = test::array<test::Floats>({static_cast<int>(xs.size())}, xs);
        auto out = test::empty<test::Floats>(1);
        c___anon_fcn(x.get(), mu, deviation, out.get());
        std::vector<float> expected;
        for (float v : xs) expected.push_back(formula(v, mu, deviation));
        EXPECT_TRUE(test::sameBits(test::values(out), expected)) << "deviation " << deviation;
    }
}

// A synthetic pair from a textured scene: the source is the reference moved by 2.4 rows and
// −3.1 columns, times 0.8, plus 300, plus a corner gradient of 50 counts, plus Gaussian noise of
// deviation 2.
struct KnownPair {
    static constexpr int rows = 240;
    static constexpr int cols = 320;
    static constexpr double rowShift = 2.4;
    static constexpr double colShift = -3.1;
    static constexpr float noise = 2.0f;

    // The planes are stored column by column, so pixel (r, c) is element r + rows·c. The source
    // stays empty until the constructor fills it.
    std::vector<float> reference = test::toFloats(test::texturedScene(rows, cols));
    std::vector<float> source;
    std::vector<float> weights = test::cornerWeightPlanes(rows, cols);

    KnownPair() {
        std::vector<double> const moved = test::texturedScene(rows, cols, rowShift, colShift);
        std::mt19937 generator(80u);
        // The C++ standard fixes the output of mt19937 but not the algorithm of
        // normal_distribution, so the noise, and with it the pinned digest, depends on the
        // standard library in use.
        std::normal_distribution<double> gaussian(0.0, noise);
        source.resize(moved.size());
        // Columns are the outer loop so that the noise is drawn in storage order. Swapping the
        // loops would give each pixel other noise and change the digest.
        for (int c = 0; c < cols; ++c) {
            for (int r = 0; r < rows; ++r) {
                std::size_t const p = static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c;
                // The gradient is 0 at the first pixel, 50 at the opposite corner and 25 at the
                // other two corners. It is linear in row and column, so offsets at the four
                // corners can describe it.
                double const gradient = 50.0 * (static_cast<double>(c) / (cols - 1) + static_cast<double>(r) / (rows - 1)) / 2.0;
                // Undoing the factor 0.8 takes a gain of 1 / 0.8 = 1.25, the value the recovered
                // gain is printed against.
                source[p] = static_cast<float>(0.8 * moved[p] + 300.0 + gradient + gaussian(generator));
            }
        }
    }
};

// One call on fresh copies of the pair.
struct NormalizedPair {
    test::Floats reference;
    test::Floats source;
    test::Floats weights;
    // The real part of a map element is the column shift and the imaginary part the row shift, in
    // pixels.
    test::Complexes map;
    // Four pairs, one per corner: the offset at 2c and the gain at 2c + 1.
    float response[8] = {};
    test::Floats refSamples = test::empty<test::Floats>(1);
    test::Floats srcSamples = test::empty<test::Floats>(1);
    // 256 samples times four corners: the weight of sample i for corner c is element i + 256·c.
    std::vector<float> refWeights = std::vector<float>(1024);
    std::vector<float> srcWeights = std::vector<float>(1024);
    bool usable = false;

    explicit NormalizedPair(KnownPair const& pair)
        : reference(test::array<test::Floats>({KnownPair::rows, KnownPair::cols}, pair.reference)),
          source(test::array<test::Floats>({KnownPair::rows, KnownPair::cols}, pair.source)),
          weights(test::array<test::Floats>({KnownPair::rows, KnownPair::cols, 4}, pair.weights)),
          map(test::array<test::Complexes>({KnownPair::rows, KnownPair::cols})) {
        // The generator is local to the run, so no random state carries over from one run to the
        // next.
        RandomGenerator generator;
        usable = c_UASCameraResponseFunctionNorm(generator, reference.get(), source.get(), weights.get(), map.get(),
                                                 response, refSamples.get(), srcSamples.get(), refWeights.data(),
                                                 srcWeights.data());
    }

    // Σ_c w_c·(o_c + g·x).
    float corrected(float x, float const w[4], int stride) const {
        float value = 0.0f;
        // The weights of one pixel lie stride elements apart, one per corner plane: stride is
        // rows·cols for whole weight planes and 256 for the sample weights.
        for (int c = 0; c < 4; ++c) value += w[c * stride] * (response[2 * c] + response[2 * c + 1] * x);
        return value;
    }
};

// The digest covers the response, both sample sets and both weight sets, in this fixed order; the
// map and the restored reference are not part of it. It is taken over the raw bytes of the floats,
// so a change of a single bit or of the order of the parts shows.
std::uint32_t normalizationDigest(NormalizedPair const& run) {
    std::vector<float> all(run.response, run.response + 8);
    std::vector<float> const ref = test::values(run.refSamples);
    std::vector<float> const src = test::values(run.srcSamples);
    all.insert(all.end(), ref.begin(), ref.end());
    all.insert(all.end(), src.begin(), src.end());
    all.insert(all.end(), run.refWeights.begin(), run.refWeights.end());
    all.insert(all.end(), run.srcWeights.begin(), run.srcWeights.end());
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<Bytef const*>(all.data()), static_cast<uInt>(all.size() * sizeof(float))));
}

TEST(CrfnResponseNormalization, KnownPairIsRegisteredAndCorrected) {
    KnownPair const pair;
    NormalizedPair const run(pair);
    ASSERT_TRUE(run.usable);
    int const rows = KnownPair::rows;
    int const cols = KnownPair::cols;
    int const count = rows * cols;
    ASSERT_EQ(test::extents(run.map.get()), (std::vector<int>{rows, cols}));
    // The four corners share one gain exactly, and only their offsets may differ.
    for (int c = 1; c < 4; ++c) EXPECT_EQ(run.response[2 * c + 1], run.response[1]);

    // The reference comes back up to rounding.
    for (int p = 0; p < count; ++p) ASSERT_NEAR(run.reference->elements[p], pair.reference[p], 1e-3f);

    // The returned map warps the original source onto the reference.
    auto const original = test::array<test::Floats>({rows, cols}, pair.source);
    auto rowPlane = test::array<test::Floats>({rows, cols});
    auto colPlane = test::array<test::Floats>({rows, cols});
    // The resampling takes the displacement with the opposite sign, rows and columns in separate
    // planes. A map element of −3.1 + 2.4i becomes −2.4 in the row plane and 3.1 in the column
    // plane.
    for (int p = 0; p < count; ++p) {
        rowPlane->elements[p] = -run.map->elements[p].im;
        colPlane->elements[p] = -run.map->elements[p].re;
    }
    auto warped = test::empty<test::Floats>();
    auto valid = test::empty<test::Bools>();
    resample_ale_simple(original.get(), rowPlane.get(), colPlane.get(), warped.get(), valid.get());
    std::vector<float> warpedWeights(static_cast<std::size_t>(count) * 4);
    auto plane = test::empty<test::Floats>();
    auto planeValid = test::empty<test::Bools>();
    // The corner weights belong to source pixels, so they are moved by the same displacement as
    // the source before the response is applied to the warped values.
    for (int c = 0; c < 4; ++c) {
        auto const weightPlane = test::array<test::Floats>(
            {rows, cols}, std::vector<float>(pair.weights.begin() + count * c, pair.weights.begin() + count * (c + 1)));
        resample_ale_simple(weightPlane.get(), rowPlane.get(), colPlane.get(), plane.get(), planeValid.get());
        std::copy(plane->elements, plane->elements + count, warpedWeights.begin() + count * c);
    }
    auto const [lo, hi] = std::minmax_element(pair.reference.begin(), pair.reference.end());
    // The gain of 1.25 raises the noise from deviation 2 to 2.5, whose mean absolute value is
    // about 2. The bound of 6 plus half a percent of the reference's range leaves room for
    // interpolation and fit errors.
    double const bound = 3.0 * KnownPair::noise + 0.005 * (*hi - *lo);
    double worstRow = 0.0;
    double worstCol = 0.0;
    double difference = 0.0;
    int overlap = 0;
    for (int p = 0; p < count; ++p) {
        // Pixels that the warp could not fill have no source value to compare and are left out of
        // the shift errors as well.
        if (!valid->elements[p]) continue;
        ++overlap;
        worstRow = std::max(worstRow, std::fabs(run.map->elements[p].im - KnownPair::rowShift));
        worstCol = std::max(worstCol, std::fabs(run.map->elements[p].re - KnownPair::colShift));
        difference += std::fabs(run.corrected(warped->elements[p], &warpedWeights[p], count) - pair.reference[p]);
    }
    // More than 38400 of the 76800 pixels must overlap. As an assertion it also stops the test
    // before the division by overlap below, and keeps the error checks from passing on an empty
    // set.
    ASSERT_GT(overlap, count / 2);
    EXPECT_LE(worstRow, 0.25);
    EXPECT_LE(worstCol, 0.25);
    EXPECT_LE(difference / overlap, bound);

    // The returned samples must fit the response directly, without resampling, because source
    // sample, reference sample and weights with the same index belong together.
    double sampleDifference = 0.0;
    for (int i = 0; i < 256; ++i) {
        sampleDifference +=
            std::fabs(run.corrected(run.srcSamples->elements[i], &run.srcWeights[i], 256) - run.refSamples->elements[i]);
    }
    EXPECT_LE(sampleDifference / 256, bound);
    std::printf("known pair: worst shift error rows %.4f cols %.4f, gain %.5f (truth 1.25), mean |corrected - "
                "reference| %.3f, samples %.3f\n",
                worstRow, worstCol, run.response[1], difference / overlap, sampleDifference / 256);

    // The same call again gives the same bits, pinned by a digest.
    NormalizedPair const again(pair);
    EXPECT_TRUE(test::sameBits(std::vector<float>(run.response, run.response + 8),
                               std::vector<float>(again.response, again.response + 8)));
    // The two runs are compared with each other before the pinned value. If only the pinned value
    // fails, the result is still repeatable but its bits have moved.
    EXPECT_EQ(normalizationDigest(again), normalizationDigest(run));
    EXPECT_EQ(normalizationDigest(run), 1522629547u);
}

TEST(CrfnResponseNormalization, FlatReferenceGivesNaNSamplesWithoutFailing) {
    // A reference of one value has no range: everything normalised is NaN or infinite, and so
    // are the samples, but the call completes and the map keeps the frame size.
    int const rows = 64;
    // A side of 64 lies above the minimum of 60, so the size check does not end the call early.
    int const cols = 64;
    auto reference = test::array<test::Floats>({rows, cols}, std::vector<float>(rows * cols, 500.0f));
    auto source = test::array<test::Floats>({rows, cols}, test::toFloats(test::texturedScene(rows, cols)));
    auto const weights = test::array<test::Floats>({rows, cols, 4}, test::cornerWeightPlanes(rows, cols));
    auto map = test::array<test::Complexes>({rows, cols});
    auto refSamples = test::empty<test::Floats>(1);
    auto srcSamples = test::empty<test::Floats>(1);
    float response[8] = {};
    std::vector<float> refWeights(1024);
    std::vector<float> srcWeights(1024);
    RandomGenerator generator;
    ASSERT_TRUE(c_UASCameraResponseFunctionNorm(generator, reference.get(), source.get(), weights.get(), map.get(),
                                                response, refSamples.get(), srcSamples.get(), refWeights.data(),
                                                srcWeights.data()));
    EXPECT_EQ(test::extents(map.get()), (std::vector<int>{rows, cols}));
    // With no range the 500s cannot be recovered from the normalised values, so the caller's
    // reference is left as NaN, unlike in the known pair, where it comes back up to rounding.
    EXPECT_TRUE(std::isnan(reference->elements[0]));
    for (float v : test::values(refSamples)) ASSERT_TRUE(std::isnan(v));
    // The source has a range of its own, so its samples may be infinite as well as NaN, and the
    // check only rules out finite values.
    for (float v : test::values(srcSamples)) ASSERT_FALSE(std::isfinite(v));
}

// An array holding exactly as many elements as its extents, so that the address sanitizer
// catches any read or write past them.
test::Floats exactFloats(std::vector<int> const& extents, float value) {
    test::Floats made(emxCreateND_real32_T(static_cast<int>(extents.size()), extents.data()));
    std::fill(made->elements, made->elements + detail::numel(made.get()), value);
    return made;
}

TEST(CrfnResponseNormalization, RefusesFramesBelowSixtyRowsOrColumnsAndMismatchedShapes) {
    // Each array's extents: a source or weight planes smaller than the reference, or three
    // weight planes, would be read and written past their ends.
    struct Case {
        char const* label;
        std::vector<int> reference;
        std::vector<int> source;
        std::vector<int> weights;
        std::vector<int> map;
    };
    // In the two size cases all arrays agree with each other, and 59 is the largest refused side.
    // The other cases keep a valid reference of 80 by 80 and break the shape of a single array, so
    // each throw points to one condition.
    Case const cases[] = {
        {"59 rows", {59, 80}, {59, 80}, {59, 80, 4}, {59, 80}},
        {"59 columns", {80, 59}, {80, 59}, {80, 59, 4}, {80, 59}},
        {"a map with 79 rows", {80, 80}, {80, 80}, {80, 80, 4}, {79, 80}},
        {"a source with 79 columns", {80, 80}, {80, 79}, {80, 80, 4}, {80, 80}},
        {"three weight planes", {80, 80}, {80, 80}, {80, 80, 3}, {80, 80}},
        {"weight planes with 79 rows", {80, 80}, {80, 80}, {79, 80, 4}, {80, 80}},
    };
    auto const count = [](std::vector<int> const& extents) {
        std::size_t n = 1;
        for (int e : extents) n *= static_cast<std::size_t>(e);
        return n;
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto reference = exactFloats(c.reference, 5.0f);
        auto source = exactFloats(c.source, 6.0f);
        auto const weights = exactFloats(c.weights, 0.25f);
        auto map = test::array<test::Complexes>(c.map);
        auto refSamples = test::empty<test::Floats>(1);
        auto srcSamples = test::empty<test::Floats>(1);
        float response[8] = {};
        std::vector<float> refWeights(1024);
        std::vector<float> srcWeights(1024);
        RandomGenerator generator;
        // The shapes must be checked before the first write, because the frames are worked on in
        // place and the comparisons below expect their fill values intact.
        EXPECT_THROW(static_cast<void>(c_UASCameraResponseFunctionNorm(
                         generator, reference.get(), source.get(), weights.get(), map.get(), response,
                         refSamples.get(), srcSamples.get(), refWeights.data(), srcWeights.data())),
                     std::invalid_argument);
        // Nothing changed.
        EXPECT_EQ(test::values(reference), std::vector<float>(count(c.reference), 5.0f));
        EXPECT_EQ(test::values(source), std::vector<float>(count(c.source), 6.0f));
    }
}

}  // namespace
}  // namespace uas_crfn
