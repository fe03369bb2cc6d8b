/*
 * Runs the black-and-white and endian-swap kernels in their two-buffer and in-place forms and
 * compares whole planes byte for byte. Expected bytes come from a plain loop over the input, and
 * the main tests repeat this for each available instruction set and for widths just below, at and
 * above 16 and 32, so that vector steps leave different remainders. Padding checks catch writes
 * beyond a row. In-place runs overwrite their plane, so they come after whatever still needs the
 * old contents.
 */
#include "core/filterchain/cpu/kernels/ParallelSimpleKernels.h"

#include <gtest/gtest.h>

#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"

namespace quarn::filterChain {
namespace {

using test::Bytes;
using test::Lcg;
using test::Plane;

TEST(BlackAndWhite, KeepsLumaAndNeutralisesChroma) {
    Plane source(1, 1, PixelType::u8c3, 3, 0x11);
    source.fill(Bytes{200, 10, 250});
    Plane destination(1, 1, PixelType::u8c3);
    parallelFor<ParallelBlackAndWhite>(1, source.view(), destination.span());
    EXPECT_EQ(destination.bytes(), (Bytes{200, 128, 128}));
    parallelFor<ParallelBlackAndWhiteInline>(1, source.span());
    EXPECT_EQ(source.bytes(), (Bytes{200, 128, 128}));
}

TEST(BlackAndWhite, EveryWidthAndTierMatchesThePerPixelRuleWithinItsRows) {
    for (auto [set, width] : test::tiersAndWidths({1, 15, 16, 17, 31, 32, 33, 100})) {
        // Constructed before the kernels and kept in scope for the iteration, so both runs below
        // fall under the same limit.
        test::InstructionSetCeiling ceiling(set);
        SCOPED_TRACE(test::nameOf(set) + ", width " + std::to_string(width));
        const int height = 3;
        // Seeding by width gives each instruction set the same input for that width.
        Lcg g(static_cast<std::uint32_t>(width));
        Plane source(width, height, PixelType::u8c3, 3, 0x11);
        Bytes input(static_cast<std::size_t>(width) * height * 3);
        for (auto& b : input) {
            b = g.byte();
        }
        source.fill(input);
        Bytes expected = input;
        // Pixels are three bytes: the first is kept, the other two become 128.
        for (std::size_t i = 0; i < expected.size(); i += 3) {
            expected[i + 1] = expected[i + 2] = 128;
        }
        Plane destination(width, height, PixelType::u8c3);
        parallelFor<ParallelBlackAndWhite>(height, source.view(), destination.span());
        EXPECT_EQ(destination.bytes(), expected);
        EXPECT_TRUE(destination.paddingIntact());
        // Runs last because it overwrites source, which the two-buffer run reads.
        parallelFor<ParallelBlackAndWhiteInline>(height, source.span());
        EXPECT_EQ(source.bytes(), expected);
        EXPECT_TRUE(source.paddingIntact());
    }
}

TEST(EndianSwap, ExchangesTheBytesOfEverySampleAtEveryWidthAndTier) {
    for (auto [set, width] : test::tiersAndWidths({1, 15, 16, 17, 31, 32, 33, 100})) {
        test::InstructionSetCeiling ceiling(set);
        SCOPED_TRACE(test::nameOf(set) + ", width " + std::to_string(width));
        const int height = 4;
        Lcg g(static_cast<std::uint32_t>(width));
        Plane source(width, height, PixelType::u16c1, 3, 0x11);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The fixed first sample gives a check that does not lean on the byte loop below:
                // 0x1234 must come out as 0x3412.
                source.at<std::uint16_t>(x, y) = x == 0 && y == 0 ? 0x1234 : g.u16();
            }
        }
        // Serves twice: as the base of the expected bytes and as the image that the second swap
        // must restore.
        const Bytes input = source.bytes();
        Plane destination(width, height, PixelType::u16c1);
        parallelFor<ParallelEndianSwap>(height, source.view(), destination.span());
        EXPECT_EQ(destination.at<std::uint16_t>(0, 0), 0x3412);
        Bytes expected = input;
        for (std::size_t i = 0; i < expected.size(); i += 2) {
            std::swap(expected[i], expected[i + 1]);
        }
        EXPECT_EQ(destination.bytes(), expected);
        EXPECT_TRUE(destination.paddingIntact());
        // Swapping twice restores the image.
        parallelFor<ParallelEndianSwapInline>(height, destination.span());
        EXPECT_EQ(destination.bytes(), input);
        EXPECT_TRUE(destination.paddingIntact());
    }
}

TEST(SimpleKernels, EmptyImagesWriteNothing) {
    // Width 0 with 3 rows still hands the kernels rows, each of them empty; height 0 gives them no
    // rows.
    for (auto [width, height] : {std::pair{0, 3}, std::pair{3, 0}}) {
        Plane source(width, height, PixelType::u8c3, 3, 0x11);
        Plane destination(width, height, PixelType::u8c3);
        parallelFor<ParallelBlackAndWhite>(height, source.view(), destination.span());
        // The in-place form runs on the same destination, so one check at the end covers both.
        parallelFor<ParallelBlackAndWhiteInline>(height, destination.span());
        EXPECT_TRUE(destination.untouched());
        Plane samples(width, height, PixelType::u16c1, 3, 0x11);
        Plane swapped(width, height, PixelType::u16c1);
        parallelFor<ParallelEndianSwap>(height, samples.view(), swapped.span());
        parallelFor<ParallelEndianSwapInline>(height, swapped.span());
        EXPECT_TRUE(swapped.untouched());
    }
}

TEST(SimpleKernels, ResultsDoNotDependOnChunkingOrThreads) {
    const int width = 37;
    const int height = 29;
    Lcg g(5);
    Bytes input(static_cast<std::size_t>(width) * height * 3);
    for (auto& b : input) {
        b = g.byte();
    }
    // The callback builds its planes afresh on each call, so no run sees another's output. This
    // matters most for the in-place swap below, where a second run on the same plane would undo
    // the first.
    test::expectIndependentOfChunking(height, [&](int chunkSize) {
        Plane source(width, height, PixelType::u8c3);
        source.fill(input);
        Plane destination(width, height, PixelType::u8c3);
        test::runChunked<ParallelBlackAndWhite>(height, chunkSize, source.view(), destination.span());
        return destination.bytes();
    });
    test::expectIndependentOfChunking(height, [&](int chunkSize) {
        Plane image(width * 3 / 2, height, PixelType::u16c1);
        image.fill(input);
        test::runChunked<ParallelEndianSwapInline>(height, chunkSize, image.span());
        return image.bytes();
    });
}

}  // namespace
}  // namespace quarn::filterChain
