// The two passes that turn a window of 16-bit signals into temperatures, at every
// instruction-set tier against naive loops, at widths around the sixteen-signal block: the
// window's signal range as the temperature image finds it (padded rows, extremes placed in
// the blocks, in the tails and at the ends of the 16-bit range) and the table lookup (bit for
// bit, the table's first and last entries included).

#include "core/image/detail/SignalRows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/imageprocessing/detail/CpuFeatures.h"
#include "tests/core/imageprocessing/InstructionSets.h"

namespace quarn::image::detail {
namespace {

using ::quarn::imageProcessing::detail::InstructionSet;
using ::quarn::imageProcessing::detail::InstructionSetCeiling;
using ::quarn::imageProcessing::testing::availableInstructionSets;
using ::quarn::imageProcessing::testing::nameOf;

// Rows of `width` signals, each followed by `padding` signals that lie outside the window
// and hold values beyond every signal in it.
struct SignalWindow {
    int width;
    int height;
    int padding;
    std::vector<std::uint16_t> storage;

    std::ptrdiff_t stride() const { return static_cast<std::ptrdiff_t>(width + padding) * 2; }
    std::uint16_t& at(int r, int c) { return storage[static_cast<std::size_t>(r) * (width + padding) + c]; }
};

SignalWindow randomSignalWindow(int width, int height, int padding, std::mt19937& random, std::uint16_t from, std::uint16_t to) {
    SignalWindow window{width, height, padding, {}};
    window.storage.assign(static_cast<std::size_t>(width + padding) * height + 1, 0);
    std::uniform_int_distribution<int> signal(from, to);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) window.at(r, c) = static_cast<std::uint16_t>(signal(random));
        // Padding alternates 0 and 0xffff, so a read past a row's end shows in either result.
        for (int c = width; c < width + padding; ++c) window.at(r, c) = (c % 2) == 0 ? 0 : 0xffff;
    }
    return window;
}

struct SignalExtremes {
    std::uint16_t low = 0xffff;  // an empty window leaves low above high
    std::uint16_t high = 0;
};

// The signal range of a window of rows, as the temperature image takes it.
SignalExtremes signalExtremes(std::uint16_t const* first, std::ptrdiff_t stride, int width, int height) {
    auto const [low, high] = filterChain::irSignalBounds(filterChain::CPUBufferView(
        reinterpret_cast<std::uint8_t const*>(first), static_cast<int>(stride), width, height,
        filterChain::PixelType::u16c1));
    return SignalExtremes{low, high};
}

SignalExtremes naiveSignalExtremes(SignalWindow& window) {
    SignalExtremes extremes;
    for (int r = 0; r < window.height; ++r) {
        for (int c = 0; c < window.width; ++c) {
            extremes.low = std::min(extremes.low, window.at(r, c));
            extremes.high = std::max(extremes.high, window.at(r, c));
        }
    }
    return extremes;
}

void expectSameExtremesAtEveryTier(SignalWindow& window) {
    SignalExtremes const expected = naiveSignalExtremes(window);
    for (InstructionSet const set : availableInstructionSets()) {
        SCOPED_TRACE(nameOf(set));
        InstructionSetCeiling const ceiling(set);
        SignalExtremes const got = signalExtremes(window.storage.data(), window.stride(), window.width, window.height);
        EXPECT_EQ(got.low, expected.low);
        EXPECT_EQ(got.high, expected.high);
    }
}

TEST(SignalExtremes, MatchANaiveLoopAtEveryTierAndWidthAroundTheBlock) {
    std::mt19937 random(20261214);
    for (int width = 1; width <= 50; ++width) {
        for (int height : {1, 3}) {
            for (int padding : {0, 5}) {
                SCOPED_TRACE("width " + std::to_string(width) + ", height " + std::to_string(height) + ", padding " +
                             std::to_string(padding));
                // Signals in the middle of the range, so that the padding's 0 and 0xffff would win.
                SignalWindow window = randomSignalWindow(width, height, padding, random, 1000, 50000);
                expectSameExtremesAtEveryTier(window);
            }
        }
    }
}

TEST(SignalExtremes, FindExtremesInEveryPositionAndAtTheEndsOfTheRange) {
    // Each extreme alone at one place: inside a block, in a row's tail, in the last row; with
    // 0 and 0xffff among the signals too.
    std::mt19937 random(7);
    for (int width : {15, 16, 17, 33, 47}) {
        for (int place = 0; place < width * 2; ++place) {
            for (std::uint16_t planted : {std::uint16_t{0}, std::uint16_t{0xffff}, std::uint16_t{2}, std::uint16_t{60000}}) {
                SCOPED_TRACE("width " + std::to_string(width) + ", place " + std::to_string(place) + ", value " +
                             std::to_string(planted));
                SignalWindow window = randomSignalWindow(width, 2, 3, random, 3, 59999);
                window.at(place / width, place % width) = planted;
                expectSameExtremesAtEveryTier(window);
            }
        }
    }
}

TEST(SignalExtremes, AnEmptyWindowLeavesLowAboveHigh) {
    std::uint16_t const signal = 5;
    for (InstructionSet const set : availableInstructionSets()) {
        SCOPED_TRACE(nameOf(set));
        InstructionSetCeiling const ceiling(set);
        for (auto [width, height] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-1, 1}}) {
            SignalExtremes const got = signalExtremes(&signal, 2, width, height);
            EXPECT_EQ(got.low, 0xffff);
            EXPECT_EQ(got.high, 0);
        }
    }
}

TEST(SignalLookup, CopiesTheTableEntriesBitForBitAtEveryTierAndWidthAroundTheBlock) {
    std::mt19937 random(42);
    for (std::uint16_t const low : {std::uint16_t{0}, std::uint16_t{1234}, std::uint16_t{65535 - 99}}) {
        // 100 entries: the last signal of the range is 65535 for the highest low.
        std::vector<float> table(100);
        std::uniform_real_distribution<float> value(-300.0f, 3000.0f);
        for (float& entry : table) entry = value(random);
        table[7] = std::numeric_limits<float>::quiet_NaN();
        table[8] = -0.0f;
        table[9] = std::numeric_limits<float>::infinity();
        std::uniform_int_distribution<int> slot(0, static_cast<int>(table.size()) - 1);
        for (int width = 0; width <= 50; ++width) {
            SCOPED_TRACE("low " + std::to_string(low) + ", width " + std::to_string(width));
            std::vector<std::uint16_t> signals(static_cast<std::size_t>(width));
            for (std::uint16_t& signal : signals) signal = static_cast<std::uint16_t>(low + slot(random));
            if (width > 0) signals.front() = low;
            if (width > 1) signals.back() = static_cast<std::uint16_t>(low + table.size() - 1);
            std::vector<float> expected(static_cast<std::size_t>(width));
            for (int c = 0; c < width; ++c) expected[c] = table[signals[c] - low];
            for (InstructionSet const set : availableInstructionSets()) {
                SCOPED_TRACE(nameOf(set));
                InstructionSetCeiling const ceiling(set);
                // One value more than the row, which the lookup must leave alone.
                std::vector<float> got(static_cast<std::size_t>(width) + 1, 12345.0f);
                lookUpSignals(signals.data(), width, low, table.data(), got.data());
                if (width > 0) {
                    EXPECT_EQ(std::memcmp(got.data(), expected.data(), expected.size() * sizeof(float)), 0);
                }
                EXPECT_EQ(got.back(), 12345.0f);
            }
        }
    }
}

}  // namespace
}  // namespace quarn::image::detail
