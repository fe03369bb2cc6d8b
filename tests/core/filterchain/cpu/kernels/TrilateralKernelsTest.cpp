/*
 * Tests the kernels that turn values into exponential weights, enlarge an image with those
 * weights, and take a weighted 5×5 mean. Three kinds of evidence are combined: digests from a
 * separate script, values worked out by hand or by a standard function, and bit equality between
 * instruction sets. Most inputs come from seeded generators through floatPlane, so the order of
 * draws is part of each test's input. The up-sampling tests go through upsample, which supplies
 * the scratch rows and picks the kernel; the closing tests cover chunking and empty destinations.
 */
#include "core/filterchain/cpu/kernels/ParallelTrilateralKernels.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/superresolution/detail/RangeWeight.h"
#include "core/imageprocessing/GeometricTransforms.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"

namespace quarn::filterChain {
namespace {

using test::Bytes;
using test::crcOf;
using test::Lcg;
using test::Plane;

// Digests printed by kernel_digests.py (beside this file); see that script for the inputs.
constexpr std::uint32_t kPlainDigest = 0xF34E0A81;
constexpr std::uint32_t kNormalizedDigest = 0xC77345DB;
constexpr std::uint32_t kBestDigest = 0xAA22C141;
constexpr std::uint32_t kBestNormalizedDigest = 0x110151E3;
constexpr std::uint32_t kClampedDigest = 0x4D11585D;
constexpr std::uint32_t kVisAidedDigest = 0x41BABB19;

// Calls value once per pixel, row by row from the left. Callers pass generators that change state
// on each call, so another visiting order would give other images and break the digests.
Plane floatPlane(int width, int height, std::function<float(int x, int y)> const& value, int pad = 3) {
    Plane p(width, height, PixelType::f32c1, pad, 0x11);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.at<float>(x, y) = value(x, y);
        }
    }
    return p;
}

// Reads both floats as integers, whose difference counts the representable steps between values of
// the same sign: 1.0f and its upper neighbour are 1 apart. The subtraction is done in 64 bits so
// that it cannot overflow. Across signs the result is no step count; 0.0f and −0.0f come out 2^31
// apart. A distance of 0 means identical bits.
std::int64_t ulpDistance(float a, float b) {
    std::int32_t ia;
    std::int32_t ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    return std::llabs(static_cast<std::int64_t>(ia) - ib);
}

// ---------------------------------------------------------------------------------------
// Exponential weights.

TEST(AlphaExp, WithinTwoUlpOfTheStandardExponentialAndExactOnTheTail) {
    for (int width : {1, 3, 15, 16, 17, 33}) {
        SCOPED_TRACE(width);
        Lcg g(static_cast<std::uint32_t>(width));
        // With the factor 0.75 the exponents run from 0 to −45, where the result is still a normal
        // float, so the two-ulp bound is not upset by underflow.
        const Plane source = floatPlane(width, 5, [&](int, int) { return g.real(0.0f, 60.0f); });
        std::vector<Bytes> results;
        for (test::InstructionSet set : test::availableInstructionSets()) {
            test::InstructionSetCeiling ceiling(set);
            for (bool inPlace : {false, true}) {
                Plane out(width, 5, PixelType::f32c1);
                if (inPlace) {
                    // The in-place form reads its arguments from the plane it writes, so the
                    // source is copied in first.
                    out.fill(source.bytes());
                    parallelFor<ParallelCalculateAlphaExpInline>(5, out.span(), 0.75f);
                } else {
                    parallelFor<ParallelCalculateAlphaExp>(5, source.view(), out.span(), 0.75f);
                }
                EXPECT_TRUE(out.paddingIntact());
                results.push_back(out.bytes());
                for (int y = 0; y < 5; ++y) {
                    for (int x = 0; x < width; ++x) {
                        const float exact = std::exp(-0.75f * source.row<float>(y)[x]);
                        const float got = out.row<float>(y)[x];
                        // The last width % 4 elements must equal std::exp exactly: 12 to 14 at
                        // width 15, all three at width 3, none at width 16. The split stays at
                        // four on wider instruction sets too, since the results are compared bit
                        // for bit below.
                        if (x >= width - width % 4) {
                            ASSERT_EQ(got, exact) << "tail element " << x;
                        } else {
                            ASSERT_LE(ulpDistance(got, exact), 2) << x << ", " << y;
                        }
                    }
                }
            }
        }
        // Every tier and both forms give the same bits.
        for (Bytes const& r : results) {
            EXPECT_EQ(r, results.front());
        }
    }
}

// The eight-lane exponential must give exp_ps's bits (the SSE2 tier) for every input: at
// and past the clamps, where the result underflows, for zeros, infinities and NaN, and
// where x · log2(e) + 0.5 is a whole number, in every lane of its widest steps.
TEST(AlphaExp, EveryTierGivesTheSameBitsForSpecialArguments) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> special = {88.37626f, -88.37626f, 88.4f, -88.4f, 100.0f, -1000.0f, -87.7f, -87.3f,
                                  0.0f,      -0.0f,      1e-30f, -1e-30f, inf, -inf,    nan};
    // Arguments near (k − 0.5) / log2(e) for which x · 1.442695 + 0.5 rounds to k exactly.
    for (int k : {-126, -3, -1, 0, 1, 2, 127}) {
        // Solves x · 1.442695 + 0.5 = k for x; k = 1 gives about 0.34657. Rounding can leave the
        // sum a little off k, so the loop moves x one float at a time towards it, for at most 64
        // steps, and the assertion after it confirms the hit.
        float x = (static_cast<float>(k) - 0.5f) / 1.442695f;
        for (int step = 0; step < 64 && x * 1.442695f + 0.5f != static_cast<float>(k); ++step) {
            x = std::nextafter(x, x * 1.442695f + 0.5f < static_cast<float>(k) ? inf : -inf);
        }
        ASSERT_EQ(x * 1.442695f + 0.5f, static_cast<float>(k)) << k;
        special.push_back(x);
    }
    constexpr int kRowWidth = 157;  // two 64-element steps, three 8-element ones, a tail of 5
    Lcg g(31);
    int next = 0;
    const Plane source = floatPlane(kRowWidth, 3, [&](int, int) {
        const std::uint32_t r = g.next();
        // About one draw in four takes the next special value. The row width is not a multiple of
        // the list's 22 entries and the gaps are random, so over 471 pixels each value comes round
        // several times at varying lane positions.
        return (r >> 30) == 0 ? special[next++ % special.size()] : g.real(-120.0f, 120.0f);
    });
    std::vector<Bytes> results;
    for (test::InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetCeiling ceiling(set);
        Plane out(kRowWidth, 3, PixelType::f32c1);
        // The kernel computes exp(−factor · value), so a factor of −1 passes the chosen arguments
        // to the exponential unchanged.
        parallelFor<ParallelCalculateAlphaExp>(3, source.view(), out.span(), -1.0f);
        results.push_back(out.bytes());
        // Comparing bytes rather than floats lets NaN results match, and also tells 0.0f from
        // −0.0f.
        EXPECT_EQ(results.back(), results.front()) << test::nameOf(set);
    }
}

TEST(AlphaExp, FactorZeroGivesOneAndFactorOneGivesTheInverseOfE) {
    const Plane ones = floatPlane(9, 2, [](int, int) { return 1.0f; });
    // Each pixel is 1, so the result is exp(−factor): exactly 1 for factor 0 and 1/e for factor 1.
    // Nine columns leave one element over after two groups of four.
    for (auto [factor, expected] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.36787944f}}) {
        Plane out(9, 2, PixelType::f32c1);
        parallelFor<ParallelCalculateAlphaExp>(2, ones.view(), out.span(), factor);
        for (int x = 0; x < 9; ++x) {
            EXPECT_LE(ulpDistance(out.at<float>(x, 1), expected), 2) << factor << " at " << x;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Up-sampling.

enum class Variant { plain, normalized, best, bestNormalized, clamped };

// The normalised variants store kMinimum + kRange · mean, so a mean of 0.5 lands next to 700.
constexpr float kRange = 1000.0f;
constexpr float kMinimum = 200.0f;
// Scales the gradient in the range weight exp(−d²·g·f), where d is a sample's distance from the
// mean.
constexpr float kFactor = 0.75f;

// Runs a kernel through parallelFor, or at the given chunk size when it is above 0.
template <typename Kernel, typename... Args>
void runKernel(int rows, int chunkSize, Args&&... args) {
    if (chunkSize > 0) {
        test::runChunked<Kernel>(rows, chunkSize, std::forward<Args>(args)...);
    } else {
        parallelFor<Kernel>(rows, std::forward<Args>(args)...);
    }
}

// Runs one variant; the output is u16c1, or f32c1 for the clamped variant.
Plane upsample(Variant variant, Plane const& image, Plane const& gradient, Plane const& alpha, int outWidth,
               int outHeight, float stepX, float stepY, float shift, int chunkSize = 0) {
    Plane out(outWidth, outHeight, variant == Variant::clamped ? PixelType::f32c1 : PixelType::u16c1);
    // Working rows for every chunk, as the filter makes them: the vector path runs throughout.
    CPUBuffer scratchBuffer =
        test::kernelScratch(upsamplingScratchBytes(outWidth), std::max(outHeight, cv::getNumberOfCPUs()));
    // Chunks of one row make outHeight chunks, while parallelFor makes one per CPU, so the larger
    // of the two gives each chunk its own working rows. The buffer must stay in scope until the
    // kernel has returned.
    CPUBufferSpan const scratch(scratchBuffer);
    switch (variant) {
        case Variant::plain:
            // The one shift is passed for both axes. Column x samples at stepX · x − shift and row
            // y at stepY · y − shift, so a negative shift moves the positions to the right and
            // down.
            runKernel<ParallelTrilateralUpsampling>(outHeight, chunkSize, image.view(), alpha.view(), out.span(), scratch,
                stepX, stepY, shift, shift);
            break;
        case Variant::normalized:
            runKernel<ParallelTrilateralUpsamplingNormalized>(outHeight, chunkSize, image.view(), alpha.view(),
                out.span(), scratch, kRange, kMinimum, stepX, stepY, shift, shift);
            break;
        case Variant::best:
            runKernel<ParallelTrilateralBestQualityUpsampling>(outHeight, chunkSize, image.view(), gradient.view(),
                alpha.view(), out.span(), scratch, kFactor, stepX, stepY, shift, shift);
            break;
        case Variant::bestNormalized:
            runKernel<ParallelTrilateralBestQualityUpsamplingNormalized>(outHeight, chunkSize, image.view(),
                gradient.view(), alpha.view(), out.span(), scratch, kRange, kMinimum, kFactor, stepX, stepY, shift, shift);
            break;
        case Variant::clamped:
            // The image fills both the first and the fourth input, so a test can work out the
            // permitted bounds from a single plane.
            runKernel<ParallelTrilateralClampBilinearUpsampling>(outHeight, chunkSize, image.view(), gradient.view(),
                alpha.view(), image.view(), out.span(), scratch, kFactor, stepX, stepY, shift, shift);
            break;
    }
    EXPECT_TRUE(out.paddingIntact());
    return out;
}

TEST(TrilateralUpsampling, EveryVariantMatchesTheReferenceDigest) {
    struct Case {
        Variant variant;
        std::uint32_t digest;
        const char* name;
    };
    const Case cases[] = {{Variant::plain, kPlainDigest, "plain"},
                          {Variant::normalized, kNormalizedDigest, "normalized"},
                          {Variant::best, kBestDigest, "best quality"},
                          {Variant::bestNormalized, kBestNormalizedDigest, "best quality normalized"},
                          {Variant::clamped, kClampedDigest, "clamped"}};
    const int sizes[][4] = {{1, 1, 2, 3}, {8, 5, 16, 10}, {9, 4, 17, 9}, {17, 3, 33, 6}};
    // Flattens instruction sets and cases into one list of pairs. The returned vector is the range
    // of the loop itself, so it lives until the loop ends.
    for (auto [set, c] : [&] {
             std::vector<std::pair<test::InstructionSet, Case>> runs;
             for (test::InstructionSet set : test::availableInstructionSets()) {
                 for (Case const& c : cases) {
                     runs.emplace_back(set, c);
                 }
             }
             return runs;
         }()) {
        test::InstructionSetCeiling ceiling(set);
        SCOPED_TRACE(std::string(c.name) + " with " + test::nameOf(set));
        const bool normalised = c.variant == Variant::normalized || c.variant == Variant::bestNormalized;
        // One generator runs through all four sizes, drawing image, gradient and alpha in that
        // order. The gradient is drawn even for variants that do not read it, because leaving it
        // out would shift the alpha values and change the digest. Reordering the sizes would
        // change it too.
        Lcg g(1111);
        std::uint32_t crc = 0;
        for (auto const& size : sizes) {
            const int width = size[0];
            const int height = size[1];
            const Plane image = floatPlane(width, height, [&](int, int) {
                // Normalised means lie between 0 and 1 and come out between 200 and 1200; the
                // other variants store the mean itself.
                return normalised ? g.real(0.0f, 1.0f) : g.real(0.0f, 4000.0f);
            });
            const Plane gradient = floatPlane(width, height, [&](int, int) { return g.real(0.0f, 0.002f); }, 1);
            const Plane alpha = floatPlane(width, height, [&](int, int) { return g.real(0.0f, 1.0f); }, 2);
            // Going from 8 columns to 16 gives 7 / 16 = 0.4375, which puts the last column at 15 ·
            // 0.4375 − 0.25 = 6.3125. A source of one pixel gives a step of 0.
            const float stepX = static_cast<float>(width - 1) / static_cast<float>(size[2]);
            const float stepY = static_cast<float>(height - 1) / static_cast<float>(size[3]);
            // Each size continues the checksum of the one before, so a single digest covers all
            // four outputs.
            crc = crcOf(upsample(c.variant, image, gradient, alpha, size[2], size[3], stepX, stepY, 0.25f).bytes(),
                        crc);
        }
        EXPECT_EQ(crc, c.digest);
    }
}

// The range weights of the best-quality variants reach every corner of the exponential:
// weights that vanish, that fall to subnormals, that overflow (a negative gradient), and NaN
// and infinite gradients. Every tier gives the same bits, and the weights are the
// exponential rounded once to single precision.
TEST(TrilateralUpsampling, RangeWeightsGiveTheSameBitsOnEveryTierAtTheEdgesOfTheExponential) {
    const float inf = std::numeric_limits<float>::infinity();
    // For a sample 2000 away from the mean, d² · kFactor is 3e6. A gradient of 3.2e-5 then gives
    // exp(−96), a subnormal float; 1e-4 gives exp(−300), which vanishes; and −1e-4 gives exp(300),
    // which overflows to infinity.
    const float gradients[] = {0.0f,   1e-30f,  2.5e-5f,  3.2e-5f, 3.5e-5f, 1e-4f, 1.0f,  -2.5e-5f,
                               -1e-4f, -1e-30f, -0.0f,    inf,     -inf,    std::numeric_limits<float>::quiet_NaN()};
    constexpr int kInWidth = 9;  // 18 destination columns: two blocks of eight and a tail of two
    Lcg g(77);
    int next = 0;
    const Plane image = floatPlane(kInWidth, 4, [&](int, int) { return g.real(0.0f, 4000.0f); });
    const Plane gradient = floatPlane(kInWidth, 4, [&](int, int) {
        // Three draws in four, on average, take the next edge value, so the 36 pixels run through
        // the list of 14 about twice, with ordinary gradients in between.
        return g.next() % 4 == 0 ? g.real(0.0f, 0.002f) : gradients[next++ % std::size(gradients)];
    });
    const Plane alpha = floatPlane(kInWidth, 4, [&](int, int) { return g.real(0.0f, 1.0f); });
    for (Variant variant : {Variant::best, Variant::clamped}) {
        std::vector<Bytes> results;
        for (test::InstructionSet set : test::availableInstructionSets()) {
            test::InstructionSetCeiling ceiling(set);
            results.push_back(upsample(variant, image, gradient, alpha, 2 * kInWidth, 8, 0.5f, 0.5f, 0.25f).bytes());
            EXPECT_EQ(results.back(), results.front()) << test::nameOf(set);
        }
    }
    // A block of eight equal pixels by hand (a step of 0 puts every column at px = 0.5): the
    // samples 2000 and 3000 on both rows, the weights exp(−d²·g·f) about their mean.
    const Plane two = floatPlane(2, 2, [](int x, int) { return x == 0 ? 1000.0f : 3000.0f; });
    // At px = 0.5 the first sample is halfway between 1000 and 3000, which is 2000; the second, at
    // 1.5, lies past the last column and is clamped to 3000. The constant gradient and the unit
    // alphas leave the distance from the mean as the only thing that separates the weights.
    const Plane grad = floatPlane(2, 2, [](int, int) { return 1e-5f; });
    const Plane ones = floatPlane(2, 2, [](int, int) { return 1.0f; });
    for (test::InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetCeiling ceiling(set);
        const Plane out = upsample(Variant::clamped, two, grad, ones, 8, 1, 0.0f, 0.0f, -0.5f);
        // The small term is added to the first weight before the others, and the exact comparison
        // below depends on that order. The mean is just under 2500, so both distances are near 500
        // and both exponents near −(250000 · 7.5e-6) = −1.875, a weight of about 0.153.
        const float mean = (2000.0f + 3000.0f + 2000.0f + 3000.0f) / (1.0f + 1e-6f + 1.0f + 1.0f + 1.0f);
        const float d0 = 2000.0f - mean;
        const float d1 = 3000.0f - mean;
        // The exponent is formed in single precision, the exponential in double, and the cast
        // rounds once. Calling the float overload could differ in the last bit.
        const float w0 = static_cast<float>(std::exp(static_cast<double>(-((d0 * d0) * (1e-5f * kFactor)))));
        const float w1 = static_cast<float>(std::exp(static_cast<double>(-((d1 * d1) * (1e-5f * kFactor)))));
        const float expected = (2000.0f * w0 + 3000.0f * w1 + 2000.0f * w0 + 3000.0f * w1) / (w0 + 1e-6f + w1 + w0 + w1);
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(out.at<float>(x, 0), expected) << test::nameOf(set) << " at " << x;
        }
    }
}

// The eight-lane range weights of the AVX2 path, each through the short series or, next to
// the midpoint between two singles, the long one.
QUARN_TARGET_AVX2 std::vector<float> eightLaneRangeWeights(std::vector<float> const& arguments) {
    std::vector<float> weights(arguments.size());
    // Takes whole groups of eight only. Arguments left over would keep the weight 0, so the caller
    // pads its list to a multiple of eight.
    for (std::size_t i = 0; i + 8 <= arguments.size(); i += 8) {
        _mm256_storeu_ps(weights.data() + i, detail::rangeWeight8(_mm256_loadu_ps(arguments.data() + i)));
    }
    return weights;
}

// The eight-lane weight is the exponential rounded once to single precision, as the portable
// form has it: for arguments strewn over every bit pattern, at the ends of its ranges (weights
// that vanish, are subnormal, overflow, NaN), and where the exponential lies so close to the
// midpoint between two singles that the short series leaves the choice to the long one (near
// ±2^−24, where exp is about 1 ± 2^−24, and among subnormal weights).
TEST(TrilateralUpsampling, EightLaneRangeWeightsAreTheExponentialRoundedOnce) {
    // The helper above executes AVX2 instructions, so it must not be reached on a processor
    // without them.
    if (!detail::avx2Chosen()) {
        GTEST_SKIP() << "no AVX2";
    }
    const float inf = std::numeric_limits<float>::infinity();
    // The plain decimal values sit around the limits of a float: results turn subnormal below
    // ln(2^−126) ≈ −87.34, round to zero below ln(2^−150) ≈ −103.97, and overflow above about
    // 88.72. Hence −87.3 beside −87.0, −103.9 beside −104, and 88.7 beside 89.
    std::vector<float> arguments = {0x1.ffff8p-25f,  0x1.ffff8ap-25f, -0x1.ffff8p-26f, -0x1p-25f,       0x1p-24f,
                                    -0x1.64fbb2p+6f, -0x1.65cf3p+6f,  -0x1.6e5266p+6f, -0x1.6f3f0ap+6f, 0.0f,
                                    -0.0f,           -87.0f,          -87.3f,          -103.9f,         -103.97f,
                                    -104.0f,         -149.9f,         -150.0f,         -1e30f,          88.0f,
                                    88.1f,           88.7f,           89.0f,           1e30f,           inf,
                                    -inf,            std::numeric_limits<float>::quiet_NaN()};
    // The counter has 64 bits because a 32-bit one would wrap round before reaching 2^32 and the
    // loop would not end. The odd stride varies the low bits from one pattern to the next and
    // gives about 4.2 million arguments, among them NaNs and both signs.
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 1021) {
        const auto pattern = static_cast<std::uint32_t>(bits);
        float value;
        std::memcpy(&value, &pattern, sizeof value);
        arguments.push_back(value);
    }
    // Rounds the count up to whole groups of eight, 27 to 32 for instance, so that the helper
    // evaluates the last arguments too.
    arguments.resize((arguments.size() + 7) / 8 * 8, 0.0f);
    const std::vector<float> weights = eightLaneRangeWeights(arguments);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const float expected = detail::rangeWeight(arguments[i]);
        // NaN results need only both be NaN, since their bits may differ. For the rest a distance
        // of 0 demands identical bits, which a float comparison would not do for zeros of opposite
        // sign.
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(weights[i])) << arguments[i];
        } else {
            ASSERT_EQ(ulpDistance(weights[i], expected), 0) << std::hexfloat << arguments[i];
        }
    }
}

TEST(TrilateralUpsampling, TheSmallDenominatorTermShowsOnUnitWeights) {
    struct Case {
        Variant variant;
        float value, weight;
        int expected;
    };
    // Equal pixels and equal alphas make the mean differ from the pixel value only through the
    // small term. The store drops the fraction, so even 999.99976 becomes 999; a rounding store
    // would hide the term.
    const Case cases[] = {
        {Variant::plain, 1000.0f, 1.0f, 999},  // 4000 / 4.000001 = 999.99976
        {Variant::best, 1000.0f, 1.0f, 999},
        {Variant::plain, 1000.0f, 1000.0f, 1000},  // the 1e−6 vanishes in the sum
        {Variant::best, 1000.0f, 1000.0f, 1000},
        {Variant::normalized, 0.5f, 1.0f, 699},  // 200 + 1000 × 0.49999988
        {Variant::bestNormalized, 0.5f, 1.0f, 699},
        {Variant::plain, -300.0f, 1.0f, 0},      // a negative mean stores 0
        {Variant::plain, 70000.0f, 1.0f, 65535},  // above the range stores 65535
        {Variant::normalized, 100.0f, 1.0f, 65535},
        {Variant::plain, 1000.0f, 0.0f, 0},  // all weights 0: 0 / 1e−6
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " with weights " + std::to_string(c.weight));
        const Plane image = floatPlane(4, 3, [&](int, int) { return c.value; });
        // The gradient is large, yet it hardly matters here: the samples lie about 0.00024 from
        // the mean, so the exponent is near −0.00024² · 5 · 0.75, about −2e-7, and the range
        // weights stay next to 1.
        const Plane gradient = floatPlane(4, 3, [](int, int) { return 5.0f; });
        const Plane alpha = floatPlane(4, 3, [&](int, int) { return c.weight; });
        const Plane out = upsample(c.variant, image, gradient, alpha, 8, 6, 0.375f, 0.33f, 0.25f);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(out.at<std::uint16_t>(x, y), c.expected) << x << ", " << y;
            }
        }
    }
}

TEST(TrilateralUpsampling, VectorAndScalarPathsGiveTheSameBitsForAnySteps) {
    Lcg g(48);
    const Plane image = floatPlane(37, 11, [&](int, int) { return g.real(0.0f, 4000.0f); });
    const Plane gradient = floatPlane(37, 11, [&](int, int) { return g.real(0.0f, 0.01f); });
    const Plane alpha = floatPlane(37, 11, [&](int, int) { return g.real(0.0f, 1.0f); });
    struct Steps {
        // Positions are step · index − shift. The third set runs from column 20 down to −21.4 over
        // 70 columns, the fourth takes rows from 8 down to −0.4, and the fifth stays left of and
        // above the image throughout, so its samples are all clamped to the first pixel.
        float x, y, shift;
    };
    // Up-sampling, down-sampling, negative steps (rows then come in falling order), and
    // positions far outside the image.
    const Steps steps[] = {{0.49f, 0.45f, 0.25f}, {1.7f, 1.3f, 0.0f}, {-0.6f, 0.5f, -20.0f},
                           {0.45f, -0.7f, -8.0f}, {0.3f, 0.2f, 40.0f}};
    for (Variant variant : {Variant::plain, Variant::normalized, Variant::best, Variant::clamped}) {
        for (Steps const& st : steps) {
            std::vector<Bytes> results;
            for (test::InstructionSet set : test::availableInstructionSets()) {
                test::InstructionSetCeiling ceiling(set);
                results.push_back(upsample(variant, image, gradient, alpha, 70, 13, st.x, st.y, st.shift).bytes());
            }
            // No expected values are needed: the first instruction set's output is the yardstick,
            // and the byte comparison allows no rounding difference.
            for (Bytes const& r : results) {
                EXPECT_EQ(r, results.front()) << static_cast<int>(variant) << " with steps " << st.x;
            }
        }
    }
}

TEST(TrilateralUpsampling, ClampedVariantStaysWithinItsFourSamples) {
    Lcg g(44);
    const int width = 11;
    const int height = 7;
    const Plane image = floatPlane(width, height, [&](int, int) { return g.real(-50.0f, 50.0f); });
    // Gradients up to 3 make many range weights vanish: at a distance of 10 the exponent can reach
    // −225. With nothing but the small term left in the denominator, the quotient would fall to 0,
    // which may lie outside the four samples, so the clamp has real work to do.
    const Plane gradient = floatPlane(width, height, [&](int, int) { return g.real(0.0f, 3.0f); });
    const Plane alpha = floatPlane(width, height, [&](int, int) { return g.real(0.0f, 1.0f); });
    const float step = 0.4f;
    const Plane out = upsample(Variant::clamped, image, gradient, alpha, 25, 16, step, step, 0.25f);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 25; ++x) {
            // Repeats the kernel's position arithmetic. At column 24 px is 9.35, so its right-hand
            // sample at 10.35 is past the last column, 10, and border clamping is covered as well.
            const float px = step * static_cast<float>(x) - 0.25f;
            const float py = step * static_cast<float>(y) - 0.25f;
            float lowest = 1e30f;
            float highest = -1e30f;
            for (auto [dx, dy] : {std::pair{0.0f, 0.0f}, std::pair{1.0f, 0.0f}, std::pair{0.0f, 1.0f},
                                  std::pair{1.0f, 1.0f}}) {
                // The four samples are themselves bilinear readings, one pixel apart, and not the
                // four stored pixels around px.
                const float v = imageProcessing::GeometricTransforms::bilinearInterpolationClamp(
                    image.row<float>(0), image.stride(), px + dx, py + dy, width, height);
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
            }
            const float v = out.at<float>(x, y);
            ASSERT_GE(v, lowest) << x << ", " << y;
            ASSERT_LE(v, highest) << x << ", " << y;
        }
    }
}

TEST(TrilateralUpsampling, LargerDestinationRepeatsTheLastRowAndColumn) {
    Lcg g(45);
    const Plane image = floatPlane(3, 2, [&](int, int) { return g.real(0.0f, 5000.0f); });
    const Plane alpha = floatPlane(3, 2, [&](int, int) { return g.real(0.5f, 1.0f); });
    // Alpha stands in for the gradient, which the plain variant does not read. Steps of 1 without
    // a shift put destination pixels exactly on source pixels.
    const Plane out = upsample(Variant::plain, image, alpha, alpha, 10, 8, 1.0f, 1.0f, 0.0f);
    for (int y = 0; y < 8; ++y) {
        for (int x = 2; x < 10; ++x) {
            // From column 2 on, both horizontal samples are clamped to the last source column, so
            // the results must equal column 2. Row 0 still blends source rows 0 and 1, whereas
            // rows from 1 on see just the last one.
            ASSERT_EQ(out.at<std::uint16_t>(x, y), out.at<std::uint16_t>(2, y >= 1 ? 1 : 0)) << x << ", " << y;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The visual-aided weighted mean.

TEST(VisAidedMean, MatchesTheReferenceDigestAtEveryTier) {
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 3}, {15, 6}, {16, 5}, {17, 4}, {33, 7}};
    for (test::InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetCeiling ceiling(set);
        // Restarted for each instruction set, so all of them are measured on the same images
        // against one digest.
        Lcg g(1212);
        std::uint32_t crc = 0;
        for (auto [width, height] : sizes) {
            // Values go beyond 65535, the top of the 16-bit output.
            const Plane image = floatPlane(width, height, [&](int, int) { return g.real(0.0f, 70000.0f); });
            const Plane weights = floatPlane(
                width, height,
                [&](int, int) {
                    // About a quarter of the weights become 0. A zero weight uses up one draw and
                    // a non-zero one two, so the generator's later values depend on this choice,
                    // and drawing both numbers unconditionally would alter the digest.
                    const bool nonZero = (g.next() >> 30) != 0;
                    return nonZero ? g.real(0.0f, 1.0f) : 0.0f;
                },
                1);
            Plane out(width, height, PixelType::u16c1);
            parallelFor<ParallelVisAidedTrilateralSharp>(height, image.view(), weights.view(), out.span());
            EXPECT_TRUE(out.paddingIntact());
            crc = crcOf(out.bytes(), crc);
        }
        EXPECT_EQ(crc, kVisAidedDigest) << test::nameOf(set);
    }
}

TEST(VisAidedMean, EqualWeightsGiveTheReplicatedBoxMean) {
    const int width = 45;
    const int height = 21;
    Lcg g(46);
    const Plane image = floatPlane(width, height, [&](int, int) { return g.real(0.0f, 60000.0f); });
    for (test::InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetCeiling ceiling(set);
        // A common weight cancels: 0.5 · sum / (0.5 · 25) is the plain 5×5 mean, so OpenCV's box
        // filter can act as an independent reference.
        const Plane weights = floatPlane(width, height, [](int, int) { return 0.5f; });
        Plane out(width, height, PixelType::u16c1);
        parallelFor<ParallelVisAidedTrilateralSharp>(height, image.view(), weights.view(), out.span());
        // Wraps the plane's memory without copying, with the stride in bytes as the row step. The
        // const_cast is needed because cv::Mat takes a mutable pointer; blur only reads its
        // source.
        const cv::Mat source(height, width, CV_32F, const_cast<std::uint8_t*>(image.row(0)),
                             static_cast<std::size_t>(image.stride()));
        cv::Mat box;
        cv::blur(source, box, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The two sums round differently, and a mean next to a whole number may then
                // truncate to either side, such as 1233 and 1234, hence the tolerance of 1.
                ASSERT_NEAR(out.at<std::uint16_t>(x, y), std::trunc(box.at<float>(y, x)), 1.0)
                    << test::nameOf(set) << " " << x << ", " << y;
            }
        }
    }
}

TEST(VisAidedMean, ZeroWeightsNegativeAndLargeValues) {
    struct Case {
        float value, weight;
        int expected;
    };
    // Zero weights give 0 rather than NaN, results outside the 16-bit range are limited to 0 or
    // 65535, and 1234.5 loses its fraction.
    const Case cases[] = {{1234.0f, 0.0f, 0}, {70000.0f, 1.0f, 65535}, {-5.0f, 1.0f, 0}, {1234.5f, 0.2f, 1234}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " with weights " + std::to_string(c.weight));
        for (test::InstructionSet set : test::availableInstructionSets()) {
            test::InstructionSetCeiling ceiling(set);
            const Plane image = floatPlane(20, 4, [&](int, int) { return c.value; });
            const Plane weights = floatPlane(20, 4, [&](int, int) { return c.weight; });
            Plane out(20, 4, PixelType::u16c1);
            parallelFor<ParallelVisAidedTrilateralSharp>(4, image.view(), weights.view(), out.span());
            EXPECT_EQ(out.bytes(),
                      test::bytesOf(std::vector<std::uint16_t>(80, static_cast<std::uint16_t>(c.expected))))
                << test::nameOf(set);
        }
    }
}

// ---------------------------------------------------------------------------------------

TEST(TrilateralKernels, ResultsDoNotDependOnChunkingOrThreads) {
    Lcg g(47);
    const Plane image = floatPlane(13, 9, [&](int, int) { return g.real(0.0f, 3000.0f); });
    const Plane gradient = floatPlane(13, 9, [&](int, int) { return g.real(0.0f, 0.01f); });
    const Plane alpha = floatPlane(13, 9, [&](int, int) { return g.real(0.0f, 1.0f); });
    for (Variant variant : {Variant::plain, Variant::best, Variant::clamped}) {
        // The chunk size is handed on to upsample, which builds a new output and new scratch rows
        // for each run.
        test::expectIndependentOfChunking(18, [&](int chunkSize) {
            return upsample(variant, image, gradient, alpha, 26, 18, 12.0f / 26.0f, 8.0f / 18.0f, 0.25f, chunkSize)
                .bytes();
        });
    }
    test::expectIndependentOfChunking(9, [&](int chunkSize) {
        Plane out(13, 9, PixelType::u16c1);
        test::runChunked<ParallelVisAidedTrilateralSharp>(9, chunkSize, image.view(), alpha.view(), out.span());
        return out.bytes();
    });
    test::expectIndependentOfChunking(9, [&](int chunkSize) {
        Plane out(13, 9, PixelType::f32c1);
        // Refilled on each call because the kernel replaces its own input. Values up to 3000 with
        // the factor 0.01 keep the exponents between 0 and −30, so the weights do not collapse to
        // 0 and hide a difference.
        out.fill(image.bytes());
        test::runChunked<ParallelCalculateAlphaExpInline>(9, chunkSize, out.span(), 0.01f);
        return out.bytes();
    });
}

TEST(TrilateralKernels, EmptyDestinationsWriteNothing) {
    const Plane image = floatPlane(4, 4, [](int, int) { return 1.0f; });
    // With width 0 the kernels still receive four rows, each without pixels; with height 0 they
    // receive none.
    for (auto [width, height] : {std::pair{0, 4}, std::pair{4, 0}}) {
        Plane out(width, height, PixelType::u16c1);
        Plane floats(width, height, PixelType::f32c1);
        // The up-sampling kernels are built here without a scratch span, unlike in upsample.
        parallelFor<ParallelTrilateralUpsampling>(height, image.view(), image.view(), out.span(), 0.5f, 0.5f, 0.25f,
                                                  0.25f);
        parallelFor<ParallelVisAidedTrilateralSharp>(height, image.view(), image.view(), out.span());
        parallelFor<ParallelTrilateralClampBilinearUpsampling>(height, image.view(), image.view(), image.view(),
                                                               image.view(), floats.span(), 1.0f, 0.5f, 0.5f, 0.25f,
                                                               0.25f);
        // Shares its plane with the clamped kernel above, so one check shows that neither wrote to
        // it.
        parallelFor<ParallelCalculateAlphaExpInline>(height, floats.span(), 1.0f);
        EXPECT_TRUE(out.untouched());
        EXPECT_TRUE(floats.untouched());
    }
}

}  // namespace
}  // namespace quarn::filterChain
