// The block-matching kernels against plain oracles: cv::dct with a Haar transform written here
// in double, hand-made frames whose best match is known, and the grid-shift permutations.

#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/filterchain/cpu/denoise/ParallelBlockMatchTrajectories.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"

namespace quarn::filterChain {
namespace {

// The trackers take the threshold and the search radius in single precision.
using BmTracker = void (*)(float const*, int, int, float*, float*, int, int, int, float, float);
static_assert(std::is_same_v<decltype(&BlockMatchingFull), BmTracker>);
static_assert(std::is_same_v<decltype(&BlockMatchingFast), BmTracker>);

std::vector<float> bmtRandomPlane(int width, int height, unsigned seed, float scale = 100.0f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> values(-scale, scale);
    std::vector<float> plane(static_cast<std::size_t>(width) * height);
    for (float& v : plane) v = values(generator);
    return plane;
}

// Orthonormal DCT by OpenCV, then the Haar transform across the group in double.
std::vector<double> bmtOracleForward(std::vector<float> const& group, int n) {
    std::vector<std::vector<double>> coefficients(static_cast<std::size_t>(n), std::vector<double>(64));
    for (int b = 0; b < n; ++b) {
        cv::Mat block(8, 8, CV_64F);
        for (int i = 0; i < 64; ++i) block.at<double>(i / 8, i % 8) = group[static_cast<std::size_t>(b * 64 + i)];
        cv::Mat out;
        cv::dct(block, out);
        for (int i = 0; i < 64; ++i) coefficients[static_cast<std::size_t>(b)][static_cast<std::size_t>(i)] = out.at<double>(i / 8, i % 8);
    }
    std::vector<double> result(static_cast<std::size_t>(n) * 64);
    for (int k = 0; k < 64; ++k) {
        std::vector<double> values(static_cast<std::size_t>(n));
        for (int b = 0; b < n; ++b) values[static_cast<std::size_t>(b)] = coefficients[static_cast<std::size_t>(b)][static_cast<std::size_t>(k)];
        std::vector<double> out(static_cast<std::size_t>(n));
        for (int length = n; length > 1; length /= 2) {
            std::vector<double> sums(static_cast<std::size_t>(length / 2));
            for (int i = 0; i < length / 2; ++i) {
                double const a = values[static_cast<std::size_t>(2 * i)];
                double const b = values[static_cast<std::size_t>(2 * i + 1)];
                sums[static_cast<std::size_t>(i)] = (a + b) / std::sqrt(2.0);
                out[static_cast<std::size_t>(length / 2 + i)] = (a - b) / std::sqrt(2.0);
            }
            values = sums;
        }
        out[0] = values[0];
        for (int b = 0; b < n; ++b) result[static_cast<std::size_t>(b * 64 + k)] = out[static_cast<std::size_t>(b)];
    }
    return result;
}

TEST(BlockMatchingKernels, TheGroupTransformMatchesDctAndHaarAndInvertsForEveryGroupSize) {
    for (int n : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE(n);
        std::vector<float> group = bmtRandomPlane(64, n, 7u + static_cast<unsigned>(n));
        std::vector<float> const original = group;
        std::vector<float> work(static_cast<std::size_t>(n) * 64);
        F_DCT2_Haar1_8x8(group.data(), work.data(), n);
        std::vector<double> const expected = bmtOracleForward(original, n);
        for (std::size_t i = 0; i < group.size(); ++i) ASSERT_NEAR(group[i], expected[i], 1e-3) << i;
        I_DCT2_Haar1_8x8(group.data(), work.data(), n);
        for (std::size_t i = 0; i < group.size(); ++i) ASSERT_NEAR(group[i], original[i], 1e-3) << i;
    }
}

// The exact bits of the transform and its inverse (crc32 of the group after each), pinned at
// every instruction-set tier: each coefficient is summed term by term in a fixed order.
TEST(BlockMatchingKernels, TheGroupTransformKeepsItsPinnedBitsAtEveryTier) {
    for (test::InstructionSet set : test::availableInstructionSets()) {
        SCOPED_TRACE(test::nameOf(set));
        test::InstructionSetCeiling ceiling(set);
        std::uint32_t crc = 0;
        for (int n : {1, 2, 4, 8, 16}) {
            std::vector<float> group(static_cast<std::size_t>(n) * 64);
            std::vector<float> work(group.size());
            cv::RNG rng(static_cast<std::uint64_t>(n));
            for (float& v : group) v = rng.uniform(-3000.0f, 9000.0f);
            F_DCT2_Haar1_8x8(group.data(), work.data(), n);
            crc = test::crcOf(group.data(), group.size() * sizeof(float), crc);
            I_DCT2_Haar1_8x8(group.data(), work.data(), n);
            crc = test::crcOf(group.data(), group.size() * sizeof(float), crc);
        }
        EXPECT_EQ(crc, 0x063D0153u);
    }
}

// 1/√m for a dyadic segment of m blocks, as floats: 1/√2, 1/2, 1/√8 and 1/4.
float bmtHaarScale(int m) {
    switch (m) {
        case 1: return 1.0f;
        case 2: return 0.70710677f;
        case 4: return 0.5f;
        case 8: return 0.35355338f;
        default: return 0.25f;
    }
}

// Each Haar output is a sum (or a difference of two half sums) of a dyadic segment multiplied
// once by 1/√(segment length). On integer inputs the sums are exact, so every coefficient is
// that sum rounded once; the inverse of a single coefficient is ±1/√m over its segment. The
// group transform and its inverse reach the same scaling: a group of n equal blocks gives n
// times the block's DCT times 1/√n in block 0 and zeros elsewhere.
TEST(BlockMatchingKernels, TheGroupHaarScalesEachSegmentOnceByItsOwnConstant) {
    for (int n : {2, 4, 8, 16}) {
        SCOPED_TRACE(n);
        std::size_t const size = static_cast<std::size_t>(n) * 64;
        std::mt19937 generator(static_cast<unsigned>(n));
        std::uniform_int_distribution<int> integers(-500, 500);
        std::vector<float> values(size);
        for (float& v : values) v = static_cast<float>(integers(generator));
        std::vector<float> const input = values;
        std::vector<float> coefficients(size);
        blockMatching::haarForward(values.data(), coefficients.data(), n);
        auto segmentSum = [&](int k, int first, int count) {
            float sum = 0.0f;
            for (int b = first; b < first + count; ++b) sum += input[static_cast<std::size_t>(b * 64 + k)];
            return sum;
        };
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(coefficients[static_cast<std::size_t>(k)], segmentSum(k, 0, n) * bmtHaarScale(n)) << k;
            for (int level = 1; level < n; level *= 2) {
                int const m = n / level;
                for (int i = 0; i < level; ++i) {
                    float const difference = segmentSum(k, i * m, m / 2) - segmentSum(k, i * m + m / 2, m / 2);
                    ASSERT_EQ(coefficients[static_cast<std::size_t>((level + i) * 64 + k)],
                              difference * bmtHaarScale(m))
                        << k << " " << level + i;
                }
            }
        }

        for (int j = 0; j < n; ++j) {
            std::vector<float> unit(size, 0.0f);
            unit[static_cast<std::size_t>(j * 64)] = 1.0f;
            std::vector<float> blocks(size, -1.0f);
            blockMatching::haarInverse(unit.data(), blocks.data(), n);
            int level = 1;
            while (level * 2 <= j) level *= 2;
            int const m = j == 0 ? n : n / level;
            int const first = j == 0 ? 0 : (j - level) * m;
            for (int b = 0; b < n; ++b) {
                float expected = 0.0f;
                if (b >= first && b < first + m) {
                    expected = j != 0 && b >= first + m / 2 ? -bmtHaarScale(m) : bmtHaarScale(m);
                }
                ASSERT_EQ(blocks[static_cast<std::size_t>(b * 64)], expected) << j << " " << b;
            }
        }

        std::vector<float> block = bmtRandomPlane(8, 8, 40u + static_cast<unsigned>(n));
        std::vector<float> work(size);
        std::vector<float> dct = block;
        F_DCT2_Haar1_8x8(dct.data(), work.data(), 1);
        std::vector<float> group(size);
        for (int b = 0; b < n; ++b) std::copy(block.begin(), block.end(), group.begin() + b * 64);
        F_DCT2_Haar1_8x8(group.data(), work.data(), n);
        for (std::size_t i = 0; i < size; ++i) {
            float const expected = i < 64 ? static_cast<float>(n) * dct[i] * bmtHaarScale(n) : 0.0f;
            ASSERT_EQ(group[i], expected) << i;
        }

        std::vector<float> scaled(64);
        for (std::size_t i = 0; i < 64; ++i) scaled[i] = dct[i] * bmtHaarScale(n);
        I_DCT2_Haar1_8x8(scaled.data(), work.data(), 1);
        std::fill(group.begin(), group.end(), 0.0f);
        std::copy(dct.begin(), dct.end(), group.begin());
        I_DCT2_Haar1_8x8(group.data(), work.data(), n);
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(group[i], scaled[i % 64]) << i;
    }
}

TEST(BlockMatchingKernels, FullSearchReachesOneFurtherDownAndRight) {
    int const width = 40;
    int const height = 40;
    std::vector<float> const frame = bmtRandomPlane(width, height, 3u);
    float reference[64];
    // From (1, 1) with radius 8 rows and columns 1 … 10 are scanned: (10, 10) is found, (11, 11)
    // is not.
    blockMatching::copyBlock(frame.data(), width, 10, 10, reference);
    int position[2] = {1, 1};
    EXPECT_EQ(FullSearch(0, frame.data(), width, height, reference, 1e30f, 8.0, position), 0.0f);
    EXPECT_EQ(position[0], 10);
    EXPECT_EQ(position[1], 10);

    blockMatching::copyBlock(frame.data(), width, 11, 11, reference);
    position[0] = position[1] = 1;
    EXPECT_GT(FullSearch(0, frame.data(), width, height, reference, 1e30f, 8.0, position), 0.0f);
    EXPECT_LE(position[0], 10);
    EXPECT_LE(position[1], 10);

    // Nothing below the given best: position and distance stay.
    position[0] = position[1] = 5;
    EXPECT_EQ(FullSearch(0, frame.data(), width, height, reference, 0.0f, 8.0, position), 0.0f);
    EXPECT_EQ(position[0], 5);
    EXPECT_EQ(position[1], 5);
}

TEST(BlockMatchingKernels, DiamondSearchBelowTwoEvaluatesOnlyTheSmallDiamond) {
    int const width = 40;
    int const height = 40;
    // A plane whose every block differs from the others, so the distance grows with the offset.
    std::vector<float> frame(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) frame[static_cast<std::size_t>(y * width + x)] = static_cast<float>(y * y + 3 * x * x);
    }
    struct Case {
        double radius;
        int row, column;  // where the reference block lies; the search starts at (16, 16)
        bool found;
    };
    Case const cases[] = {
        {1.0, 16, 17, true},   // a small-diamond point
        {1.0, 17, 16, true},   //
        {1.0, 16, 18, false},  // a large-diamond vertex needs an iteration
        {2.0, 16, 18, true},   //
        {1.9, 14, 16, false},  //
        {16.0, 16, 10, true},  // three moves along the left vertex
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.radius << " " << c.row << "," << c.column);
        float reference[64];
        blockMatching::copyBlock(frame.data(), width, c.row, c.column, reference);
        int position[2] = {16, 16};
        float const distance = FastSearch(0, frame.data(), width, height, reference, 1e30f, c.radius, position);
        EXPECT_EQ(distance == 0.0f && position[0] == c.row && position[1] == c.column, c.found);
    }
    // A start at the corner never evaluates a block outside the frame (ASan would object).
    float reference[64];
    blockMatching::copyBlock(frame.data(), width, 1, 1, reference);
    int position[2] = {1, 1};
    EXPECT_EQ(FastSearch(0, frame.data(), width, height, reference, 1e30f, 16.0, position), 0.0f);
    position[0] = height - 7;
    position[1] = width - 7;
    FastSearch(0, frame.data(), width, height, reference, 1e30f, 16.0, position);
}

TEST(BlockMatchingKernels, MaskOfTheLargeDiamondFollowsTheWinner) {
    std::vector<std::pair<short, std::set<int>>> const masks = {
        {0, {0, 1, 2, 3, 4, 5, 6, 7, 8}}, {1, {1, 2, 3, 4, 7, 8}}, {2, {1, 2, 3, 7, 8}}, {3, {1, 2, 3}},
        {4, {1, 2, 3, 4, 5}},             {5, {3, 4, 5}},          {6, {3, 4, 5, 6, 7}}, {7, {5, 6, 7}},
        {8, {1, 5, 6, 7, 8}},             {9, {1, 7, 8}},
    };
    for (auto const& [winner, points] : masks) {
        short mask[9] = {};
        GetMaskFastSearch(winner, mask);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(mask[i] != 0, points.count(i) == 1) << winner << " " << i;
    }
}

TEST(BlockMatchingKernels, TrajectoriesStopAtTheFirstFrameWithoutAMatchAndKeepEarlierEntries) {
    int const width = 48;
    int const height = 32;
    int const frames = 6;
    // A textured frame moving one pixel right per frame; frame 4 is unrelated noise.
    std::vector<float> const scene = bmtRandomPlane(width + frames, height, 11u);
    std::vector<float> stack(static_cast<std::size_t>(width) * height * frames);
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                stack[static_cast<std::size_t>((f * height + y) * width + x)] =
                    scene[static_cast<std::size_t>(y * (width + frames) + x + frames - f)];
            }
        }
    }
    std::vector<float> const noise = bmtRandomPlane(width, height, 12u);
    std::copy(noise.begin(), noise.end(), stack.begin() + static_cast<std::ptrdiff_t>(4 * width * height));

    for (bool full : {true, false}) {
        SCOPED_TRACE(full);
        float trajectory[2 * frames];
        float distances[frames];
        for (int k = 0; k < frames; ++k) {
            trajectory[k] = trajectory[frames + k] = 99.0f;
            distances[k] = -1.0f;
        }
        trajectory[2] = 10.0f;
        trajectory[frames + 2] = 20.0f;
        (full ? BlockMatchingFull : BlockMatchingFast)(stack.data(), width, height, trajectory, distances, frames,
                                                        frames, 2, 1.0f, 16.0f);
        // Frame f − 1 shows the scene one column further left than frame f.
        EXPECT_EQ(trajectory[1], 10.0f);
        EXPECT_EQ(trajectory[frames + 1], 19.0f);
        EXPECT_EQ(trajectory[0], 10.0f);
        EXPECT_EQ(trajectory[frames + 0], 18.0f);
        EXPECT_EQ(trajectory[3], 10.0f);
        EXPECT_EQ(trajectory[frames + 3], 21.0f);
        EXPECT_EQ(distances[3], 0.0f);
        // Frame 4 has no match: it and frame 5 keep what they held.
        EXPECT_EQ(trajectory[4], 99.0f);
        EXPECT_EQ(trajectory[5], 99.0f);
        EXPECT_EQ(distances[4], -1.0f);
    }
}

TEST(BlockMatchingKernels, SortedSearchKeepsScanningOrderAndNeverTakesTheThreshold) {
    int const width = 24;
    int const height = 24;
    std::vector<float> image(static_cast<std::size_t>(width) * height, 0.0f);
    // One pixel of 2 at (row 12, column 12) (0-based 11, 11): every block holding it lies at
    // distance 4 from the empty reference block at (1, 1).
    image[static_cast<std::size_t>(11 * width + 11)] = 2.0f;
    int positions[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    float distances[4];
    BlockMatchingFullSingleFrame(image.data(), width, height, positions, distances, 4, 8.0, 4.0f);
    // The empty blocks in scanning order: (1, 1), (1, 2), (1, 3), (1, 4).
    int const expected[8] = {1, 1, 1, 1, 1, 2, 3, 4};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(positions[i], expected[i]) << i;
    for (float d : distances) EXPECT_EQ(d, 0.0f);

    // From a block holding the pixel, with threshold 4: only blocks holding it at the same
    // place match (distance 0); blocks at distance 4 (= threshold) are never taken, nor 8.
    int around[4] = {12, 0, 12, 0};
    float two[2];
    BlockMatchingFullSingleFrame(image.data(), width, height, around, two, 2, 8.0, 4.0f);
    EXPECT_EQ(around[0], 12);
    EXPECT_EQ(around[2], 12);
    EXPECT_EQ(around[1], 0);  // untouched
    EXPECT_EQ(two[1], std::numeric_limits<float>::max());
}

TEST(BlockMatchingKernels, GroupsAreCutToAPowerOfTwo) {
    int const cuts[17] = {0, 1, 2, 2, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 16};
    int const width = 8 * 17;
    int const height = 16;
    std::vector<float> const noisy = bmtRandomPlane(width, height, 5u);
    float psd[64] = {};
    float line[64] = {};
    for (int count = 1; count <= 16; ++count) {
        SCOPED_TRACE(count);
        EXPECT_EQ(blockMatching::powerOfTwoGroupSize(count), cuts[count]);
        // count disjoint blocks along the top; those used receive weight.
        int positions[32] = {};
        for (int i = 0; i < count; ++i) {
            positions[i] = 1;
            positions[16 + i] = 1 + 8 * i;
        }
        std::vector<float> numerator(noisy.size(), 0.0f);
        std::vector<float> weight(noisy.size(), 0.0f);
        float group[16 * 64] = {};
        BM3D_HT(numerator.data(), weight.data(), noisy.data(), width, height, group, positions, psd, 1.0f, line, 16,
                true);
        int blocksWithWeight = 0;
        for (int i = 0; i < 16; ++i) blocksWithWeight += weight[static_cast<std::size_t>(3 * width + 3 + 8 * i)] > 0.0f ? 1 : 0;
        EXPECT_EQ(blocksWithWeight, cuts[count]);
        // With a zero noise model every coefficient survives: the blocks come back unchanged.
        for (int i = 0; i < cuts[count]; ++i) {
            std::size_t const p = static_cast<std::size_t>(3 * width + 3 + 8 * i);
            EXPECT_NEAR(numerator[p] / weight[p], noisy[p], 1e-3);
        }
    }
}

TEST(BlockMatchingKernels, ZeroWienerDenominatorsGiveNoNaN) {
    int const width = 16;
    int const height = 16;
    std::vector<float> const noisy = bmtRandomPlane(width, height, 9u);
    std::vector<float> const basic(noisy.size(), 0.0f);
    float psd[64] = {};
    float line[64] = {};
    int positions[4] = {1, 9, 1, 9};
    std::vector<float> numerator(noisy.size(), 0.0f);
    std::vector<float> weight(noisy.size(), 0.0f);
    float noisyGroup[16 * 64];
    float basicGroup[16 * 64];
    BM3D_WF(numerator.data(), weight.data(), noisy.data(), basic.data(), width, height, noisyGroup, basicGroup,
            positions, psd, line, 2, true);
    for (std::size_t i = 0; i < numerator.size(); ++i) {
        EXPECT_EQ(numerator[i], 0.0f);
        EXPECT_EQ(weight[i], 0.0f);
    }
    // A basic estimate equal to the noisy frame with zero noise passes it through.
    BM3D_WF(numerator.data(), weight.data(), noisy.data(), noisy.data(), width, height, noisyGroup, basicGroup,
            positions, psd, line, 2, true);
    EXPECT_NEAR(numerator[0] / weight[0], noisy[0], 1e-3);
    EXPECT_TRUE(std::isfinite(numerator[static_cast<std::size_t>(9 * width + 9)]));
}

// The group filters' shrinkage as written: hard thresholding keeps a coefficient whose square
// is not below its threshold (the first block's DC always); the Wiener gain of a coefficient is
// b² / (b² + psd) with b from the basic estimate, the first block's denominator adding its line
// term last, (b² + psd) + c² · linePsd, and the energy is the sum of the squared gains in
// coefficient order. Each filtered block then lands as block · window / divisor, with
// weight window / divisor.
struct BmtShrunk {
    std::vector<float> blocks;
    float divisor = 0.0f;
};

BmtShrunk bmtHardThreshold(std::vector<float> blocks, int used, float const* firstThreshold,
                           float const* otherThreshold) {
    std::vector<float> work(blocks.size());
    F_DCT2_Haar1_8x8(blocks.data(), work.data(), used);
    int retained = 1;
    for (int k = 1; k < used * 64; ++k) {
        float const threshold = k < 64 ? firstThreshold[k] : otherThreshold[k % 64];
        float& c = blocks[static_cast<std::size_t>(k)];
        if (c * c < threshold) {
            c = 0.0f;
        } else {
            ++retained;
        }
    }
    I_DCT2_Haar1_8x8(blocks.data(), work.data(), used);
    return {blocks, static_cast<float>(retained)};
}

BmtShrunk bmtWiener(std::vector<float> noisy, std::vector<float> basic, int used, float const* psd,
                    float const* linePsd, float lines) {
    std::vector<float> work(noisy.size());
    F_DCT2_Haar1_8x8(noisy.data(), work.data(), used);
    F_DCT2_Haar1_8x8(basic.data(), work.data(), used);
    float energy = 0.0f;
    for (int k = 0; k < used * 64; ++k) {
        float const b2 = basic[static_cast<std::size_t>(k)] * basic[static_cast<std::size_t>(k)];
        float denominator = b2 + psd[k % 64];
        if (k < 64) denominator += lines * lines * linePsd[k];
        float const g = b2 / denominator;
        noisy[static_cast<std::size_t>(k)] *= g;
        energy += g * g;
    }
    I_DCT2_Haar1_8x8(noisy.data(), work.data(), used);
    return {noisy, energy};
}

// The 8 × 8 block at the 1-based (row, column) of a plane, and the check of what one filtered
// block added there to zeroed accumulators, bit for bit.
std::vector<float> bmtBlockAt(std::vector<float> const& plane, int width, int row, int column) {
    std::vector<float> block(64);
    for (int i = 0; i < 64; ++i) {
        block[static_cast<std::size_t>(i)] =
            plane[static_cast<std::size_t>((row - 1 + i / 8) * width + column - 1 + i % 8)];
    }
    return block;
}

void bmtExpectAggregated(float const* numerator, float const* weight, int width, int row, int column,
                         float const* block, float divisor) {
    float const* window = blockMatching::aggregationWindow();
    for (int i = 0; i < 64; ++i) {
        std::size_t const p = static_cast<std::size_t>((row - 1 + i / 8) * width + column - 1 + i % 8);
        ASSERT_EQ(weight[p], window[i] / divisor) << "pixel " << i;
        ASSERT_EQ(numerator[p], block[i] * window[i] / divisor) << "pixel " << i;
    }
}

bool bmtPowerOfTwo(float value) {
    int exponent = 0;
    return std::frexp(value, &exponent) == 0.5f;
}

TEST(BlockMatchingKernels, AggregationDividesByTheRetainedCountAndTheEnergy) {
    int const width = 24;
    int const height = 16;
    std::vector<float> const noisy = bmtRandomPlane(width, height, 21u);
    std::vector<float> const basic = bmtRandomPlane(width, height, 22u);
    float psd[64];
    for (int k = 0; k < 64; ++k) psd[k] = 400.0f + 150.0f * static_cast<float>(k % 7);
    float const line[64] = {};
    int const rows[2] = {1, 9};
    int const columns[2] = {3, 17};
    std::vector<float> group;
    std::vector<float> basicGroup;
    for (int i = 0; i < 2; ++i) {
        std::vector<float> const a = bmtBlockAt(noisy, width, rows[i], columns[i]);
        std::vector<float> const b = bmtBlockAt(basic, width, rows[i], columns[i]);
        group.insert(group.end(), a.begin(), a.end());
        basicGroup.insert(basicGroup.end(), b.begin(), b.end());
    }
    int positions[32] = {};
    positions[0] = rows[0];
    positions[1] = rows[1];
    positions[16] = columns[0];
    positions[17] = columns[1];
    {
        SCOPED_TRACE("hard thresholding");
        BmtShrunk const expected = bmtHardThreshold(group, 2, psd, psd);
        ASSERT_FALSE(bmtPowerOfTwo(expected.divisor)) << expected.divisor;  // else a reciprocal is exact
        std::vector<float> numerator(noisy.size(), 0.0f);
        std::vector<float> weight(noisy.size(), 0.0f);
        float workspace[16 * 64] = {};
        BM3D_HT(numerator.data(), weight.data(), noisy.data(), width, height, workspace, positions, psd, 1.0f, line,
                16, true);
        for (int i = 0; i < 2; ++i) {
            bmtExpectAggregated(numerator.data(), weight.data(), width, rows[i], columns[i],
                                expected.blocks.data() + 64 * i, expected.divisor);
        }
    }
    // The line term goes to the first block alone; its blocks share no row or column, so c is 1.
    float linePsd[64];
    for (int k = 0; k < 64; ++k) linePsd[k] = 0.3f + 0.7f * static_cast<float>(k % 11);
    for (float const* lineTerm : {line, static_cast<float const*>(linePsd)}) {
        SCOPED_TRACE(lineTerm == line ? "Wiener filtering" : "Wiener filtering with a line term");
        BmtShrunk const expected = bmtWiener(group, basicGroup, 2, psd, lineTerm, 1.0f);
        ASSERT_FALSE(bmtPowerOfTwo(expected.divisor)) << expected.divisor;
        std::vector<float> numerator(noisy.size(), 0.0f);
        std::vector<float> weight(noisy.size(), 0.0f);
        float noisyWorkspace[16 * 64] = {};
        float basicWorkspace[16 * 64] = {};
        BM3D_WF(numerator.data(), weight.data(), noisy.data(), basic.data(), width, height, noisyWorkspace,
                basicWorkspace, positions, psd, lineTerm, 16, true);
        for (int i = 0; i < 2; ++i) {
            bmtExpectAggregated(numerator.data(), weight.data(), width, rows[i], columns[i],
                                expected.blocks.data() + 64 * i, expected.divisor);
        }
    }
    {
        // A trajectory through slots 2 and 3 of a four-frame stack; with only the random noise
        // at sigma 1 and factor 1, both blocks' thresholds are psdRnd itself.
        SCOPED_TRACE("trajectory hard thresholding");
        int const length = 4;
        std::vector<float> const frames = bmtRandomPlane(width, height * length, 23u);
        std::size_t const frameSize = static_cast<std::size_t>(width) * height;
        std::vector<float> const slot2(frames.begin() + 2 * frameSize, frames.begin() + 3 * frameSize);
        std::vector<float> const slot3(frames.begin() + 3 * frameSize, frames.begin() + 4 * frameSize);
        std::vector<float> blocks = bmtBlockAt(slot2, width, rows[0], columns[0]);
        std::vector<float> const second = bmtBlockAt(slot3, width, rows[1], columns[1]);
        blocks.insert(blocks.end(), second.begin(), second.end());
        BmtShrunk const expected = bmtHardThreshold(blocks, 2, psd, psd);
        ASSERT_FALSE(bmtPowerOfTwo(expected.divisor)) << expected.divisor;
        std::vector<float> numerator(frames.size(), 0.0f);
        std::vector<float> weight(frames.size(), 0.0f);
        std::recursive_mutex mutex;
        float const trajectory[8] = {0.0f, 0.0f, static_cast<float>(rows[0]), static_cast<float>(rows[1]),
                                     0.0f, 0.0f, static_cast<float>(columns[0]), static_cast<float>(columns[1])};
        VBM4D_HT(numerator.data(), weight.data(), frames.data(), width, height, trajectory, psd, 1.0f, 1.0f, 0.0f,
                 0.0f, line, line, length, true, 2, &mutex);
        bmtExpectAggregated(numerator.data() + 2 * frameSize, weight.data() + 2 * frameSize, width, rows[0],
                            columns[0], expected.blocks.data(), expected.divisor);
        bmtExpectAggregated(numerator.data() + 3 * frameSize, weight.data() + 3 * frameSize, width, rows[1],
                            columns[1], expected.blocks.data() + 64, expected.divisor);
    }
}

// The trajectory filter counts the blocks that share the reference's line along rows or along
// columns, as asked: two blocks in one column make the first block's line term 2² · psdLine by
// columns and 1² · psdLine by rows. Its NUC refinement moves the near and far maps of a pair
// of distinct positions towards the pair's difference with the pair weight 0.1 (distance 0).
TEST(BlockMatchingKernels, TrajectoryFilterCountsLinesAsAskedAndTheNucFollowsAPair) {
    int const width = 16;
    int const height = 16;
    int const length = 4;
    std::size_t const frameSize = static_cast<std::size_t>(width) * height;
    std::vector<float> const frames = bmtRandomPlane(width, height * length, 31u);
    float psd[64];
    float psdLine[64];
    float const zeros[64] = {};
    for (int k = 0; k < 64; ++k) {
        psd[k] = 300.0f;
        psdLine[k] = k % 8 == 0 ? 900.0f : 0.0f;
    }
    // Slot 2 at (1, 5), slot 3 at (9, 5): one column, two rows.
    float const trajectory[8] = {0.0f, 0.0f, 1.0f, 9.0f, 0.0f, 0.0f, 5.0f, 5.0f};
    std::vector<float> blocks = bmtBlockAt(std::vector<float>(frames.begin() + 2 * frameSize,
                                                              frames.begin() + 3 * frameSize), width, 1, 5);
    std::vector<float> const second =
        bmtBlockAt(std::vector<float>(frames.begin() + 3 * frameSize, frames.begin() + 4 * frameSize), width, 9, 5);
    blocks.insert(blocks.end(), second.begin(), second.end());
    float divisors[2] = {};
    for (bool byRows : {true, false}) {
        SCOPED_TRACE(byRows ? "by rows" : "by columns");
        float const shared = byRows ? 1.0f : 2.0f;
        float first[64];
        for (int k = 0; k < 64; ++k) first[k] = psdLine[k] * shared * shared * 1.0f + zeros[k] * 0.0f + psd[k];
        BmtShrunk const expected = bmtHardThreshold(blocks, 2, first, psd);
        divisors[byRows ? 0 : 1] = expected.divisor;
        std::vector<float> numerator(frames.size(), 0.0f);
        std::vector<float> weight(frames.size(), 0.0f);
        VBM4D_HT(numerator.data(), weight.data(), frames.data(), width, height, trajectory, psd, 1.0f, 1.0f, 0.0f,
                 1.0f, zeros, psdLine, length, byRows, 2, nullptr);
        bmtExpectAggregated(numerator.data() + 2 * frameSize, weight.data() + 2 * frameSize, width, 1, 5,
                            expected.blocks.data(), expected.divisor);
        bmtExpectAggregated(numerator.data() + 3 * frameSize, weight.data() + 3 * frameSize, width, 9, 5,
                            expected.blocks.data() + 64, expected.divisor);
    }
    EXPECT_NE(divisors[0], divisors[1]);

    // A pair (slot 2 at (1, 1), slot 3 at (9, 9)) over frames of 5 and 2: Δ = 3.
    std::vector<float> raw(frameSize * length, 0.0f);
    std::fill(raw.begin() + 2 * frameSize, raw.begin() + 3 * frameSize, 5.0f);
    std::fill(raw.begin() + 3 * frameSize, raw.begin() + 4 * frameSize, 2.0f);
    std::vector<float> nucMap(frameSize, 0.0f);
    std::vector<float> const confidence(frameSize, 10.0f);
    std::vector<float> increment(frameSize, 0.0f);
    float const pair[8] = {0.0f, 0.0f, 1.0f, 9.0f, 0.0f, 0.0f, 1.0f, 9.0f};
    float const distances[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    mvbnuc(raw.data(), nucMap.data(), confidence.data(), increment.data(), width, height, pair, distances, 500.0f,
           0.0f, length, 2);
    float const f = 0.1f;
    float const denominator = 10.0f + 1.1920929e-07f + f;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            std::size_t const near = static_cast<std::size_t>(y * width + x);
            std::size_t const far = static_cast<std::size_t>((8 + y) * width + 8 + x);
            ASSERT_EQ(nucMap[near], (10.0f * 0.0f + f * (3.0f + 0.0f)) / denominator);
            ASSERT_EQ(nucMap[far], (10.0f * 0.0f + f * (0.0f - 3.0f)) / denominator);
            ASSERT_EQ(increment[near], 1.0f);
            ASSERT_EQ(increment[far], 1.0f);
        }
    }
    EXPECT_EQ(nucMap[static_cast<std::size_t>(8)], 0.0f);  // outside both blocks
}

// The trajectory filter's first-block threshold psdLine · h² · σl² forms h² first and rounds it
// once: (psdLine · h²) · σl². Three of the four blocks lie on the reference's row (h = 3) and only
// the line term is non-zero (σl = 1, λ = 1); each line spectrum entry is chosen so that its
// coefficient's square lies on the threshold of one grouping and not of the other,
// ((psdLine · h) · h) · σl², so the coefficients kept tell the two apart.
TEST(BlockMatchingKernels, TrajectoryFilterSquaresTheLineCountBeforeScalingTheLineSpectrum) {
    int const width = 16;
    int const height = 16;
    int const length = 4;
    std::size_t const frameSize = static_cast<std::size_t>(width) * height;
    std::vector<float> const frames = bmtRandomPlane(width, height * length, 41u);
    // Slots 0 to 3 (frames 0 to 3) at (1, 1), (1, 5), (1, 9) and (9, 5); the reference is slot 2.
    int const rows[4] = {1, 1, 1, 9};
    int const columns[4] = {1, 5, 9, 5};
    float trajectory[8];
    std::vector<float> blocks;
    for (int s = 0; s < length; ++s) {
        trajectory[s] = static_cast<float>(rows[s]);
        trajectory[length + s] = static_cast<float>(columns[s]);
        std::vector<float> const block =
            bmtBlockAt(std::vector<float>(frames.begin() + static_cast<std::ptrdiff_t>(s * frameSize),
                                          frames.begin() + static_cast<std::ptrdiff_t>((s + 1) * frameSize)),
                       width, rows[s], columns[s]);
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    std::vector<float> coefficients = blocks;
    std::vector<float> work(blocks.size());
    F_DCT2_Haar1_8x8(coefficients.data(), work.data(), length);

    float const h2 = 3.0f * 3.0f;
    float psdLine[64] = {};
    float first[64] = {};
    int told = 0;
    for (int k = 1; k < 64; ++k) {
        float const c2 = coefficients[static_cast<std::size_t>(k)] * coefficients[static_cast<std::size_t>(k)];
        float p = c2 / h2;
        for (int i = 0; i < 4; ++i) p = std::nextafter(p, 0.0f);
        for (int i = 0; i < 9; ++i, p = std::nextafter(p, std::numeric_limits<float>::max())) {
            bool const keptSquaredFirst = !(c2 < p * h2 * 1.0f);
            bool const keptScaledTwice = !(c2 < p * 3.0f * 3.0f * 1.0f);
            if (keptSquaredFirst != keptScaledTwice) {
                psdLine[k] = p;
                ++told;
                break;
            }
        }
        first[k] = psdLine[k] * h2 * 1.0f;
    }
    ASSERT_GT(told, 0) << "no entry whose threshold tells the groupings apart";

    float const zeros[64] = {};
    BmtShrunk const expected = bmtHardThreshold(blocks, length, first, zeros);
    std::vector<float> numerator(frames.size(), 0.0f);
    std::vector<float> weight(frames.size(), 0.0f);
    VBM4D_HT(numerator.data(), weight.data(), frames.data(), width, height, trajectory, zeros, 1.0f, 0.0f, 0.0f, 1.0f,
             zeros, psdLine, length, true, 2, nullptr);
    for (int s = 0; s < length; ++s) {
        SCOPED_TRACE(s);
        bmtExpectAggregated(numerator.data() + s * frameSize, weight.data() + s * frameSize, width, rows[s], columns[s],
                            expected.blocks.data() + 64 * s, expected.divisor);
    }
}

TEST(BlockMatchingKernels, GridShiftsArePermutationsStartingWithTheHalfGridCorners) {
    std::vector<std::vector<std::pair<int, int>>> const literal = {
        {{0, 0}},
        {{0, 0}, {1, 1}, {1, 0}, {0, 1}},
        {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {1, 1}, {2, 1}, {1, 2}, {1, 0}, {0, 1}},
        {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {1, 1}, {3, 3}, {3, 1}, {1, 3}, {1, 0}, {3, 2}, {3, 0}, {1, 2}, {2, 1}, {0, 3},
         {0, 1}, {2, 3}},
        {{0, 0}, {3, 3}, {3, 0}, {0, 3}, {1, 1}, {4, 4}, {4, 1}, {1, 4}, {1, 0}, {4, 3}, {4, 0}, {1, 3}, {3, 1},
         {0, 4}, {0, 1}, {3, 4}, {2, 2}, {4, 2}, {2, 4}, {2, 1}, {2, 3}, {3, 2}, {1, 2}, {2, 0}, {0, 2}},
    };
    for (int s = 1; s <= 32; ++s) {
        SCOPED_TRACE(s);
        std::set<std::pair<int, int>> seen;
        int const h = (s + 1) / 2;
        for (int t = 1; t <= s * s; ++t) {
            double shift[2];
            GetShift(shift, t, s);
            std::pair<int, int> const p{static_cast<int>(shift[0]), static_cast<int>(shift[1])};
            ASSERT_TRUE(p.first >= 0 && p.first < s && p.second >= 0 && p.second < s);
            seen.insert(p);
            if (s <= 5) {
                EXPECT_EQ(p, literal[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(t - 1)]);
            }
            if (s >= 2 && t <= 4) {
                std::pair<int, int> const corners[4] = {{0, 0}, {h, h}, {h, 0}, {0, h}};
                EXPECT_EQ(p, corners[t - 1]);
            }
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(s * s));
    }
    // Step 3 repeats from frame 10; frame 0 and below wrap around the other way.
    double shift[2];
    GetShift(shift, 10, 3);
    EXPECT_EQ(shift[0], 0.0);
    EXPECT_EQ(shift[1], 0.0);
    GetShift(shift, 0, 3);
    EXPECT_EQ(shift[0], 0.0);
    EXPECT_EQ(shift[1], 1.0);
    // Frame numbers past 2^24 keep their place in the schedule: frame 2^24 + 2 takes entry
    // (2^24 + 1) mod 9 = 2 of step 3, (2, 0), where a single-precision t − 1 would round to 2^24
    // and give entry 1.
    GetShift(shift, 16777218.0, 3);
    EXPECT_EQ(shift[0], 2.0);
    EXPECT_EQ(shift[1], 0.0);
}

}  // namespace
}  // namespace quarn::filterChain
