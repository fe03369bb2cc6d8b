/*
 * Checks the colorization kernels against separately computed digests, against expectations built
 * in the tests and against hand-worked pixels. The larger tests draw their inputs from a seeded
 * generator, lay them out in planes at many widths or instruction sets, and in the digest tests
 * chain a crc over several settings, so the order of draws and of settings is part of each digest.
 * The three-byte table kernels are checked through TestLut, whose entries spell out their own
 * index and so show which entry a pixel took. The closing tests cover chunking, empty images and,
 * when assertions are compiled in, the constructors' limits.
 */
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"

namespace quarn::filterChain {
namespace {

using test::Bytes;
using test::crcOf;
using test::kSamplePixels;
using test::Lcg;
using test::Plane;
using test::TestLut;

// Digests printed by kernel_digests.py (beside this file), which computes each kernel from
// its definition with the Python standard library; see that script for the inputs.
constexpr std::uint32_t kBlendingDigest = 0xD55B9409;
constexpr std::uint32_t kAlphaBlendingDigest = 0x0B165753;
// Shared by the three-channel and the single-channel form, which must give the same bytes.
constexpr std::uint32_t kVantixDigest = 0xB6B49E37;
constexpr std::uint32_t kNightVisionDigest = 0x08D18CC5;
constexpr std::uint32_t kTransferFunctionDigest = 0xB492332A;

// Advances the caller's generator, so the order of calls decides which bytes each image gets;
// swapping two calls would change the input behind a digest.
Bytes randomBytes(Lcg& g, std::size_t count) {
    Bytes b(count);
    for (auto& v : b) {
        v = g.byte();
    }
    return b;
}

// An IR plane of the given signals, one row.
Plane irRow(std::vector<std::uint16_t> const& signals) {
    Plane ir(static_cast<int>(signals.size()), 1, PixelType::u16c1, 3, 0x11);
    ir.fill(test::bytesOf(signals));
    return ir;
}

// The table entry of a TestLut for a signal.
Bytes entryOf(unsigned signal, int shift) {
    // The shift selects the index and the entry spells that index out, low byte first, with a
    // constant 7 behind it. Signal 4660 at shift 8 has index 18 and gives (18, 0, 7); at shift 0
    // it gives (52, 18, 7).
    const unsigned i = signal >> shift;
    return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7};
}

TEST(IRColorization, EachPixelTakesTheEntryOfItsShiftedSignal) {
    struct Case {
        int shift;
        std::vector<std::uint16_t> signals;
    };
    // The table's last entry inside the row as well as at its end: no byte behind it is read.
    const Case cases[] = {{0, {0, 65535, 1, 1000, 65535}}, {8, {65535, 0, 255, 256, 65535}}, {4, {15, 16, 4095, 65535}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.shift);
        // The table gets exactly as many entries as the largest signal needs: 65536 at shift 0,
        // 4096 at shift 4 and 256 at shift 8. Signal 65535 therefore takes the very last one.
        TestLut lut((65535u >> c.shift) + 1, c.shift);
        Plane ir = irRow(c.signals);
        Plane out(ir.width(), 1, PixelType::u8c3);
        parallelFor<ParallelIRColorization>(1, ir.view(), lut, out.span());
        Bytes expected;
        for (std::uint16_t s : c.signals) {
            const Bytes e = entryOf(s, c.shift);
            expected.insert(expected.end(), e.begin(), e.end());
        }
        EXPECT_EQ(out.bytes(), expected);
        EXPECT_TRUE(out.paddingIntact());
    }
    // Shift 8: signals 0 … 255 share entry 0 and 65535 takes entry 255.
    EXPECT_EQ(entryOf(255, 8), entryOf(0, 8));
    EXPECT_EQ(entryOf(65535, 8)[0], 255);
}

// Rows long enough for the blocked paths of every tier, around the block and tail
// boundaries, with the table's first and last entries scattered through them: every pixel
// takes its entry and nothing beside the rows is written.
TEST(IRColorization, EveryWidthAndTierGivesEachPixelItsEntry) {
    for (auto const& [set, width] : test::tiersAndWidths({1, 2, 9, 10, 11, 17, 18, 19, 26, 640})) {
        test::InstructionSetCeiling ceiling(set);
        // Shift 16 is the extreme: every 16-bit signal becomes index 0, and the table has a single
        // entry. Shift 15 leaves two.
        for (int shift : {0, 3, 15, 16}) {
            SCOPED_TRACE(test::nameOf(set) + ", width " + std::to_string(width) + ", shift " + std::to_string(shift));
            const int rows = 3;
            // The seed depends on width and shift, so each combination has its own pixels and a
            // failure can be repeated. The tier is left out, so all tiers see the same signals.
            Lcg g(static_cast<std::uint32_t>(width * 31 + shift));
            std::vector<std::uint16_t> signals(static_cast<std::size_t>(width) * rows);
            for (std::size_t i = 0; i < signals.size(); ++i) {
                // Indices 3, 10, 17 and so on take the last entry, indices 5, 16, 27 and so on the
                // first; where both rules meet, as at 38, the last entry wins. Steps of 7 and 11
                // share no factor with a power of two, so these signals move through different
                // lanes of a vector.
                signals[i] = i % 7 == 3 ? 65535 : i % 11 == 5 ? 0 : g.u16();
            }
            TestLut lut((65535u >> shift) + 1, shift);
            Plane ir(width, rows, PixelType::u16c1);
            ir.fill(test::bytesOf(signals));
            Plane out(width, rows, PixelType::u8c3);
            parallelFor<ParallelIRColorization>(rows, ir.view(), lut, out.span());
            Bytes expected;
            for (std::uint16_t s : signals) {
                const Bytes e = entryOf(s, shift);
                expected.insert(expected.end(), e.begin(), e.end());
            }
            EXPECT_EQ(out.bytes(), expected);
            EXPECT_TRUE(out.paddingIntact());
        }
    }
}

// Four-byte entries from the entry of the lowest signal on: every width around the blocks of
// every tier, shifts that share entries, rows whose signals start above zero. Each pixel takes
// entry (s >> shift) - first, nothing beside the rows is written, and the bounds are the
// rows' lowest and highest signals.
TEST(IRColorizationFourBytes, EveryWidthAndTierGivesEachPixelItsConvertedEntry) {
    for (auto const& [set, width] : test::tiersAndWidths({1, 2, 7, 8, 9, 15, 16, 17, 33, 640})) {
        test::InstructionSetCeiling ceiling(set);
        for (int shift : {0, 3, 15}) {
            SCOPED_TRACE(test::nameOf(set) + ", width " + std::to_string(width) + ", shift " + std::to_string(shift));
            const int rows = 3;
            Lcg g(static_cast<std::uint32_t>(width * 37 + shift));
            std::vector<std::uint16_t> signals(static_cast<std::size_t>(width) * rows);
            // Signals lie in 20000 … 49999, so the first index used is above zero at shifts 0 and
            // 3, and a kernel that forgot to subtract it would take the wrong entries.
            for (auto& signal : signals) signal = static_cast<std::uint16_t>(20000 + g.u16() % 30000);
            Plane ir(width, rows, PixelType::u16c1);
            ir.fill(test::bytesOf(signals));

            const auto [low, high] = irSignalBounds(ir.view());
            EXPECT_EQ(low, *std::min_element(signals.begin(), signals.end()));
            EXPECT_EQ(high, *std::max_element(signals.begin(), signals.end()));

            const int first = low >> shift;
            // Both ends are included. With signals from 20000 to 49999, shift 3 gives indices 2500
            // … 6249 and 3750 entries; shift 15 gives indices 0 and 1, two entries.
            const int count = (high >> shift) - first + 1;
            Bytes entries(static_cast<std::size_t>(count) * 4);
            for (auto& b : entries) b = g.byte();
            Plane out(width, rows, PixelType::u8c4);
            parallelFor<ParallelIRColorizationFourBytes>(rows, ir.view(), entries.data(), shift, first, out.span());
            Bytes expected;
            for (std::uint16_t s : signals) {
                const auto* e = &entries[static_cast<std::size_t>((s >> shift) - first) * 4];
                expected.insert(expected.end(), e, e + 4);
            }
            EXPECT_EQ(out.bytes(), expected);
            EXPECT_TRUE(out.paddingIntact());
        }
    }
}

TEST(ThermalColorization, ColoursOnlyTheSignalIntervalEndsIncluded) {
    // With shift 0 and 65536 entries each signal has an entry of its own, so a coloured pixel also
    // proves which signal was looked up.
    TestLut lut(65536, 0);
    struct Case {
        std::uint16_t min, max;
        std::vector<std::uint16_t> signals;
        std::vector<bool> coloured;
    };
    // The cases put signals on the interval's ends and one step outside them. Equal limits colour
    // a single value, the full range colours everything, and limits in reverse order (2000, 1000)
    // colour nothing, not even the ends.
    const Case cases[] = {
        {1000, 1000, {999, 1000, 1001, 0}, {false, true, false, false}},
        {500, 40000, {499, 500, 40000, 40001, 65535}, {false, true, true, false, false}},
        {0, 65535, {0, 65535}, {true, true}},
        {2000, 1000, {1000, 1500, 2000}, {false, false, false}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + " … " + std::to_string(c.max));
        Plane ir = irRow(c.signals);
        Plane visual(ir.width(), 1, PixelType::u8c3, 3, 0x22);
        Lcg g(c.min);
        const Bytes visualBytes = randomBytes(g, 3 * c.signals.size());
        visual.fill(visualBytes);
        Plane out(ir.width(), 1, PixelType::u8c3);
        parallelFor<ParallelThermalColorization>(1, ir.view(), lut, visual.view(), c.min, c.max, out.span());
        Bytes expected;
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            const Bytes e = c.coloured[i] ? entryOf(c.signals[i], 0)
                                          : Bytes(visualBytes.begin() + 3 * i, visualBytes.begin() + 3 * i + 3);
            expected.insert(expected.end(), e.begin(), e.end());
        }
        EXPECT_EQ(out.bytes(), expected);
        EXPECT_TRUE(out.paddingIntact());
    }
}

TEST(PipColorization, OverwritesExactlyTheRectangleWithRowsCountedFromItsTop) {
    struct Case {
        int firstX, lastX, firstY, lastY;
    };
    // Besides a full row, an inner rectangle, a corner pixel and the whole image, two rectangles
    // are empty. {5, 4, 2, 8} has seven rows without columns; {2, 8, 9, 3} has 3 − 9 + 1 = −5
    // rows, a negative count that must draw nothing.
    const Case cases[] = {{0, 19, 10, 10}, {3, 7, 2, 13}, {19, 19, 0, 0}, {0, 19, 0, 15}, {5, 4, 2, 8}, {2, 8, 9, 3}};
    const int width = 20;
    const int height = 16;
    TestLut lut(4096, 4);
    Lcg g(9);
    Plane ir(width, height, PixelType::u16c1, 3, 0x11);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ir.at<std::uint16_t>(x, y) = g.u16();
        }
    }
    const Bytes visualBytes = randomBytes(g, static_cast<std::size_t>(width) * height * 3);
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.firstX) + "," + std::to_string(c.lastX) + " × " + std::to_string(c.firstY) +
                     "," + std::to_string(c.lastY));
        Plane out(width, height, PixelType::u8c3);
        // The kernel draws over the picture it is given, so out starts as the visual image and is
        // rebuilt for each case.
        out.fill(visualBytes);
        // The row count covers the rectangle alone. Row 0 of the kernel is image row firstY, while
        // the signal still comes from the same x and y as the output pixel.
        parallelFor<ParallelPipColorization>(c.lastY - c.firstY + 1, ir.view(), lut, out.span(), c.firstX, c.lastX,
                                             c.firstY, c.lastY);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool inside = x >= c.firstX && x <= c.lastX && y >= c.firstY && y <= c.lastY;
                const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
                const Bytes expected = inside ? entryOf(ir.at<std::uint16_t>(x, y), 4)
                                              : Bytes(visualBytes.begin() + i, visualBytes.begin() + i + 3);
                ASSERT_EQ(Bytes(out.row(y) + 3 * x, out.row(y) + 3 * x + 3), expected) << x << ", " << y;
            }
        }
        EXPECT_TRUE(out.paddingIntact());
    }
}

// The three table kernels take the table and its shift when they run, not when they are made:
// a shift changed in between is the one applied.
TEST(ColourTableKernels, TakeTheTableAndShiftAsTheyStandWhenRun) {
    // At shift 8 these signals select entries 0, 0, 1, 18 and 255. At shift 0 they would select
    // five different ones, so a kernel that kept the old shift cannot pass.
    const std::vector<std::uint16_t> signals{0, 255, 256, 4660, 65535};
    const int width = static_cast<int>(signals.size());
    Plane ir = irRow(signals);
    Plane visual(width, 1, PixelType::u8c3);
    Bytes expected;
    for (std::uint16_t s : signals) {
        const Bytes e = entryOf(s, 8);
        expected.insert(expected.end(), e.begin(), e.end());
    }
    struct Case {
        char const* name;
        std::function<void(TestLut&, Plane&)> makeShiftAndRun;
    };
    const Case cases[] = {
        {"IR colorization",
         [&](TestLut& lut, Plane& out) {
             const ParallelIRColorization kernel(ir.view(), lut, out.span(), 1);
             lut.setLutShift(8);
             // parallelFor would build and run the kernel in one step, so the call operator is
             // used directly on row 0 to leave room for the change.
             kernel(cv::Range(0, 1));
         }},
        {"thermal fusion",
         [&](TestLut& lut, Plane& out) {
             // Limits 0 and 65535 colour every pixel, so nothing of the visual plane, which is
             // never filled here, may appear in the result.
             const ParallelThermalColorization kernel(ir.view(), lut, visual.view(), 0, 65535, out.span(), 1);
             lut.setLutShift(8);
             kernel(cv::Range(0, 1));
         }},
        {"picture in picture",
         [&](TestLut& lut, Plane& out) {
             const ParallelPipColorization kernel(ir.view(), lut, out.span(), 0, width - 1, 0, 0, 1);
             lut.setLutShift(8);
             kernel(cv::Range(0, 1));
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The table starts at shift 0 with 65536 entries, which covers 16-bit signals when the
        // kernel is made; shift 8 needs just the first 256. Each case needs a new table, since the
        // change of shift stays.
        TestLut lut(65536, 0);
        Plane out(width, 1, PixelType::u8c3);
        c.makeShiftAndRun(lut, out);
        EXPECT_EQ(out.bytes(), expected);
    }
}

// ---------------------------------------------------------------------------------------
// Blending.

TEST(Blending, MatchesTheReferenceDigestAtEveryWidthAndTier) {
    Lcg g(101);
    const Bytes first = randomBytes(g, 3 * kSamplePixels);
    const Bytes second = randomBytes(g, 3 * kSamplePixels);
    // The same pixels are laid out again for each width. bytes() leaves the padding out, so the
    // crc must not depend on the shape.
    test::expectDigestAtEveryWidth(kBlendingDigest, kSamplePixels, [&](int width, int rows) {
        Plane a(width, rows, PixelType::u8c3, 3, 0x11);
        Plane b(width, rows, PixelType::u8c3, 5, 0x22);
        a.fill(first);
        b.fill(second);
        std::uint32_t crc = 0;
        // Weights beyond 0 … 1 push results outside the byte range and exercise the clamp. The crc
        // runs through the weights in this order.
        for (float blend : {0.0f, 0.25f, 0.5f, 0.3f, 0.7f, 1.0f, 1.5f, -0.2f}) {
            Plane out(width, rows, PixelType::u8c3);
            parallelFor<ParallelBlendingYCbCrColorization>(rows, a.view(), b.view(), blend, out.span());
            EXPECT_TRUE(out.paddingIntact());
            crc = crcOf(out.bytes(), crc);
        }
        return crc;
    });
}

TEST(Blending, EdgeCasesRoundHalvesAwayFromZero) {
    struct Case {
        float blend;
        std::uint8_t first, second, expected;
    };
    // The result is blend × first + (1 − blend) × second, so weight 1 keeps the first image.
    // Halves tell the rounding apart: 0.5 × 0 + 0.5 × 1 = 0.5 must give 1, where rounding to even
    // would give 0. A weight of 2 gives 400 and clamps to 255, −1 gives −200 and clamps to 0, and
    // NaN gives 0.
    const Case cases[] = {{1.0f, 37, 200, 37},   {0.0f, 37, 200, 200},  {0.5f, 255, 0, 128}, {0.5f, 0, 1, 1},
                          {0.5f, 2, 1, 2},       {2.0f, 200, 0, 255},   {-1.0f, 200, 0, 0},  {std::nanf(""), 9, 9, 0},
                          {0.25f, 100, 101, 101}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.blend) + " " + std::to_string(c.first) + " " + std::to_string(c.second));
        for (test::InstructionSet set : test::availableInstructionSets()) {
            test::InstructionSetCeiling ceiling(set);
            // 40 pixels reach the widest vector path and its tail.
            Plane a(40, 1, PixelType::u8c3, 3, 0x11);
            Plane b(40, 1, PixelType::u8c3, 3, 0x22);
            // Forty pixels of three equal bytes are 120 in all, so each output byte has the same
            // expected value wherever the vector path hands over to the tail.
            a.fill(Bytes(120, c.first));
            b.fill(Bytes(120, c.second));
            Plane out(40, 1, PixelType::u8c3);
            parallelFor<ParallelBlendingYCbCrColorization>(1, a.view(), b.view(), c.blend, out.span());
            EXPECT_EQ(out.bytes(), Bytes(120, c.expected)) << test::nameOf(set);
        }
    }
}

TEST(Blending, AgreesWithOpenCvAddWeightedWithinOne) {
    Lcg g(77);
    const int width = 61;
    const int height = 13;
    Plane a(width, height, PixelType::u8c3);
    Plane b(width, height, PixelType::u8c3);
    a.fill(randomBytes(g, static_cast<std::size_t>(width) * height * 3));
    b.fill(randomBytes(g, static_cast<std::size_t>(width) * height * 3));
    for (float blend : {0.0f, 0.3f, 0.5f, 0.9f}) {
        Plane out(width, height, PixelType::u8c3);
        parallelFor<ParallelBlendingYCbCrColorization>(height, a.view(), b.view(), blend, out.span());
        const cv::Mat ma(height, width, CV_8UC3, a.row(0), static_cast<std::size_t>(a.stride()));
        const cv::Mat mb(height, width, CV_8UC3, b.row(0), static_cast<std::size_t>(b.stride()));
        const cv::Mat mo(height, width, CV_8UC3, out.row(0), static_cast<std::size_t>(out.stride()));
        cv::Mat reference;
        // OpenCV rounds halves to the even neighbour and the kernel rounds them away from zero, so
        // one step of difference is allowed.
        cv::addWeighted(ma, blend, mb, 1.0 - blend, 0.0, reference);
        cv::Mat difference;
        cv::absdiff(mo, reference, difference);
        double largest = 0;
        cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
        EXPECT_LE(largest, 1.0) << blend;
    }
}

TEST(AlphaBlending, MatchesTheReferenceDigestAtEveryWidthAndTier) {
    Lcg g(202);
    const Bytes base = randomBytes(g, 4 * kSamplePixels);
    Bytes overlay = randomBytes(g, 4 * kSamplePixels);
    // An alpha with its two lowest bits clear becomes 0, so about a quarter of the overlay is
    // fully transparent instead of one pixel in 256: alpha 8 turns to 0, alpha 9 stays.
    for (std::size_t i = 3; i < overlay.size(); i += 4) {
        if ((overlay[i] & 3) == 0) {
            overlay[i] = 0;
        }
    }
    test::expectDigestAtEveryWidth(kAlphaBlendingDigest, kSamplePixels, [&](int width, int rows) {
        Plane b(width, rows, PixelType::u8c4, 3, 0x11);
        Plane o(width, rows, PixelType::u8c4, 1, 0x22);
        b.fill(base);
        o.fill(overlay);
        std::uint32_t crc = 0;
        for (int setting : {0, 1, 77, 128, 255}) {
            // The setting is scaled to 0 … 1 and the overlay gets the rest, so 77 gives weights of
            // about 0.302 and 0.698.
            const float baseWeight = static_cast<float>(setting) / 255.0f;
            Plane out(width, rows, PixelType::u8c4);
            parallelFor<ParallelAlphaBlending>(rows, b.view(), o.view(), baseWeight, 1.0f - baseWeight, out.span());
            EXPECT_TRUE(out.paddingIntact());
            crc = crcOf(out.bytes(), crc);
        }
        return crc;
    });
}

TEST(AlphaBlending, TransparentOverlayKeepsTheBaseAndAlphaIsAlways255) {
    struct Case {
        std::uint8_t overlayAlpha;
        Bytes expected;
    };
    // Base (10, 20, 30, 40), overlay (110, 120, 130, alpha), weights 0.25 and 0.75.
    const Case cases[] = {{0, {10, 20, 30, 255}}, {1, {85, 95, 105, 255}}, {255, {85, 95, 105, 255}}};
    // Overlay alpha acts as a switch, not a weight: at 1 and at 255 the first byte is 0.25 × 10 +
    // 0.75 × 110 = 85, and at 0 the base colour stays. The base's own alpha of 40 does not reach
    // the output.
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.overlayAlpha));
        Plane base(1, 1, PixelType::u8c4, 3, 0x11);
        Plane overlay(1, 1, PixelType::u8c4, 3, 0x22);
        base.fill(Bytes{10, 20, 30, 40});
        overlay.fill(Bytes{110, 120, 130, c.overlayAlpha});
        Plane out(1, 1, PixelType::u8c4);
        parallelFor<ParallelAlphaBlending>(1, base.view(), overlay.view(), 0.25f, 0.75f, out.span());
        EXPECT_EQ(out.bytes(), c.expected);
    }
}

// ---------------------------------------------------------------------------------------
// Colour night vision and Vantix.

TEST(ColorNightVision, MatchesTheReferenceDigestAtEveryWidth) {
    Lcg g(404);
    std::vector<std::uint16_t> ir(kSamplePixels);
    for (auto& s : ir) {
        const std::uint16_t signal = g.u16();
        // A second draw sets the shift, which spreads the signals over many magnitudes instead of
        // leaving most far above the offsets. The named local keeps the two draws in a fixed
        // order.
        s = static_cast<std::uint16_t>(signal >> (g.next() >> 28));
    }
    const Bytes visual = randomBytes(g, 3 * kSamplePixels);
    struct Setting {
        float blend, offset, scale;
    };
    // With offset 1000, a scale of 255 / 3000 maps signals 1000 … 4000 to 0 … 255. The infinite
    // scale is what a frame without contrast leads to.
    const Setting settings[] = {{0.6f, 1000.0f, 255.0f / 3000.0f},
                                {1.0f, 0.0f, 255.0f / 65535.0f},
                                {0.25f, 500.0f, 0.01f},
                                {0.5f, 2000.0f, std::numeric_limits<float>::infinity()},
                                {0.0f, 100.0f, 1.0f}};
    test::expectDigestAtEveryWidth(kNightVisionDigest, kSamplePixels, [&](int width, int rows) {
        Plane irPlane(width, rows, PixelType::u16c1, 3, 0x11);
        Plane visualPlane(width, rows, PixelType::u8c3, 3, 0x22);
        irPlane.fill(test::bytesOf(ir));
        visualPlane.fill(visual);
        std::uint32_t crc = 0;
        for (Setting const& s : settings) {
            Plane out(width, rows, PixelType::u8c3);
            parallelFor<ParallelColorNightVisionHSVColorization>(rows, irPlane.view(), visualPlane.view(), s.blend,
                                                                 out.span(), s.offset, s.scale);
            EXPECT_TRUE(out.paddingIntact());
            crc = crcOf(out.bytes(), crc);
        }
        return crc;
    });
}

TEST(ColorNightVision, InfiniteScaleSaturatesAboveTheOffsetAndGivesZeroAtIt) {
    // A frame whose maximum equals its minimum: the filter's scale is 255 / 0.
    const float infinity = std::numeric_limits<float>::infinity();
    Plane ir = irRow({999, 1000, 1001});
    Plane visual(3, 1, PixelType::u8c3, 3, 0x22);
    visual.fill(Bytes{1, 2, 90, 3, 4, 90, 5, 6, 90});
    Plane out(3, 1, PixelType::u8c3);
    parallelFor<ParallelColorNightVisionHSVColorization>(1, ir.view(), visual.view(), 0.5f, out.span(), 1000.0f,
                                                         infinity);
    // The differences from the offset are −1, 0 and 1. Times infinity they become −∞, NaN and +∞,
    // and the third byte comes out as 0, 0 and 255 whatever the visual 90 adds; the first two
    // bytes of each pixel are those of the visual image.
    EXPECT_EQ(out.bytes(), (Bytes{1, 2, 0, 3, 4, 0, 5, 6, 255}));
}

TEST(Vantix, BothFormsMatchTheReferenceDigestAtEveryWidth) {
    Lcg g(303);
    const Bytes ir = randomBytes(g, 3 * kSamplePixels);
    const Bytes blurred = randomBytes(g, 3 * kSamplePixels);
    const Bytes visual = randomBytes(g, 3 * kSamplePixels);
    // The single-channel form's pixels are byte 0 of the three-byte samples.
    Bytes blurredLuma(kSamplePixels);
    Bytes visualLuma(kSamplePixels);
    for (int i = 0; i < kSamplePixels; ++i) {
        blurredLuma[i] = blurred[3 * i];
        visualLuma[i] = visual[3 * i];
    }
    const float alphas[] = {0.0f, 0.5f, 1.0f, 1.7f, -0.8f, 3.0f};
    // Both forms have to meet one digest. In the three-channel planes bytes 1 and 2 of blurred and
    // visual are random, so a form that let them into the result would fail.
    for (bool singleChannel : {false, true}) {
        SCOPED_TRACE(singleChannel ? "8uC1" : "8uC3");
        test::expectDigestAtEveryWidth(kVantixDigest, kSamplePixels, [&](int width, int rows) {
            const PixelType visualType = singleChannel ? PixelType::u8c1 : PixelType::u8c3;
            Plane irPlane(width, rows, PixelType::u8c3, 3, 0x11);
            Plane blurredPlane(width, rows, visualType, 2, 0x22);
            Plane visualPlane(width, rows, visualType, 1, 0x33);
            irPlane.fill(ir);
            blurredPlane.fill(singleChannel ? blurredLuma : blurred);
            visualPlane.fill(singleChannel ? visualLuma : visual);
            std::uint32_t crc = 0;
            for (float alpha : alphas) {
                Plane out(width, rows, PixelType::u8c3);
                if (singleChannel) {
                    parallelFor<ParallelVantixYCbCrColorization8uC1>(rows, irPlane.view(), blurredPlane.view(),
                                                                     visualPlane.view(), alpha, out.span());
                } else {
                    parallelFor<ParallelVantixYCbCrColorization>(rows, irPlane.view(), blurredPlane.view(),
                                                                 visualPlane.view(), alpha, out.span());
                }
                EXPECT_TRUE(out.paddingIntact());
                crc = crcOf(out.bytes(), crc);
            }
            return crc;
        });
    }
}

TEST(Vantix, LumaStaysInTheStudioRangeAndTheProductTruncates) {
    struct Case {
        std::uint8_t irY;
        std::uint8_t visual, blurred;
        float alpha;
        std::uint8_t expected;
    };
    // Each expected luma is irY plus the truncated product alpha × d, held to 16 … 235, where d is
    // visual − blurred held to −128 … 127. In the first case d = 100, and 230 + 100 = 330 becomes
    // 235. A NaN product adds nothing, so 100 stays.
    const Case cases[] = {
        {230, 150, 50, 1.0f, 235},  // +100 clamps at 235
        {20, 0, 128, 1.0f, 16},     // −128 clamps at 16
        {100, 7, 10, 0.5f, 99},     // 0.5 × −3 = −1.5 truncates to −1
        {100, 10, 7, 0.5f, 101},    // +1.5 truncates to +1
        {100, 255, 0, 1.0f, 227},   // d clamps to 127
        {100, 0, 255, 0.1f, 88},    // d clamps to −128: −12.8 → −12
        {5, 9, 9, 1.0f, 16},        // d = 0, the IR luma lifted into the range
        {100, 200, 0, 1e30f, 235},  // a huge product saturates
        {100, 200, 0, std::nanf(""), 100},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.irY) + " " + std::to_string(c.visual) + "-" + std::to_string(c.blurred));
        Plane ir(1, 1, PixelType::u8c3, 3, 0x11);
        ir.fill(Bytes{c.irY, 60, 200});
        Plane blurred(1, 1, PixelType::u8c1, 3, 0x22);
        blurred.fill(Bytes{c.blurred});
        Plane visual(1, 1, PixelType::u8c1, 3, 0x33);
        visual.fill(Bytes{c.visual});
        Plane out(1, 1, PixelType::u8c3);
        parallelFor<ParallelVantixYCbCrColorization8uC1>(1, ir.view(), blurred.view(), visual.view(), c.alpha,
                                                         out.span());
        EXPECT_EQ(out.bytes(), (Bytes{c.expected, 60, 200}));
    }
}

// ---------------------------------------------------------------------------------------
// Colour table along the transfer function.

struct TransferInputs {
    std::vector<quarn::Channels<std::uint8_t, 3>> palette;
    std::vector<quarn::Channels<float, 2>> segments;
    // Pairs of (position, segment), where the segment is an index into segments stored as a float.
    std::vector<quarn::Channels<float, 2>> entries;
};

TransferInputs transferInputs() {
    Lcg g(505);
    TransferInputs in;
    for (int i = 0; i < 256; ++i) {
        quarn::Channels<std::uint8_t, 3> c{};
        for (int k = 0; k < 3; ++k) {
            c[k] = g.byte();
        }
        in.palette.push_back(c);
    }
    for (int i = 0; i < 64; ++i) {
        // Values of −40 … 300 reach past both ends of the 256 palette colours, so the lower and
        // the upper clamp of the palette position both come into play.
        const float value = g.real(-40.0f, 300.0f);
        const float slope = g.real(-3.0f, 3.0f);
        in.segments.push_back({{value, slope}});
    }
    for (int i = 0; i < 4096; ++i) {
        // The top six bits of a draw give a whole number from 0 to 63, one index for each of the
        // 64 segments.
        const float segment = static_cast<float>(g.next() >> 26);
        const float position = g.real(-8.0f, 72.0f);
        in.entries.push_back({{position, segment}});
    }
    return in;
}

TEST(TransferFunctionTable, MatchesTheReferenceDigestAtEveryTier) {
    const TransferInputs in = transferInputs();
    struct Setting {
        float offset, limit;
    };
    const int count = static_cast<int>(in.entries.size());
    for (test::InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetCeiling ceiling(set);
        std::uint32_t crc = 0;
        // The offset shifts the palette position and the limit caps it; 200.5 checks a limit that
        // is not a whole number.
        for (Setting s : {Setting{0.0f, 256.0f}, Setting{17.5f, 256.0f}, Setting{-30.0f, 200.5f}}) {
            std::vector<quarn::Channels<std::uint8_t, 3>> table(in.entries.size());
            parallelFor<Parallel_CalculateMaximumTransferFunctionSlope>(count, s.offset, s.limit, in.segments.data(),
                                                                        table.data(), in.palette.data(),
                                                                        in.entries.data(), 0, count);
            // Hashes the table as one run of three bytes per colour, which relies on
            // Channels<std::uint8_t, 3> having no padding.
            crc = crcOf(table.data(), table.size() * 3, crc);
        }
        EXPECT_EQ(crc, kTransferFunctionDigest) << test::nameOf(set);
    }
}

TEST(TransferFunctionTable, WritesOnlyItsEntryRangeCountedFromTheFirst) {
    const TransferInputs in = transferInputs();
    std::vector<quarn::Channels<std::uint8_t, 3>> whole(in.entries.size());
    parallelFor<Parallel_CalculateMaximumTransferFunctionSlope>(4096, 0.0f, 256.0f, in.segments.data(), whole.data(),
                                                                in.palette.data(), in.entries.data(), 0, 4096);
    for (int chunkSize : {1, 7, 1000}) {
        std::vector<quarn::Channels<std::uint8_t, 3>> part(in.entries.size(), {{9, 9, 9}});
        // The range is entries 1000 … 2999, so the count is 2000 and the kernel's index 0 means
        // entry 1000. Chunks of 7 leave a last chunk of 5.
        test::runChunked<Parallel_CalculateMaximumTransferFunctionSlope>(
            3000 - 1000, chunkSize, 0.0f, 256.0f, in.segments.data(), part.data(), in.palette.data(),
            in.entries.data(), 1000, 3000);
        for (int j = 0; j < 4096; ++j) {
            const bool inside = j >= 1000 && j < 3000;
            const quarn::Channels<std::uint8_t, 3> untouched{{9, 9, 9}};
            ASSERT_EQ(part[j], inside ? whole[j] : untouched)
                << j << " with chunks of " << chunkSize;
        }
    }
}

// Entries laid out as a gain control's table, position v / width and segment floor(position),
// so that runs of eight entries share one segment for some widths and straddle two for others:
// every tier gives the table of the first (the scalar one).
TEST(TransferFunctionTable, RunsSharingASegmentMatchTheScalarTier) {
    const TransferInputs in = transferInputs();
    // Starting from entry 3, width 8 puts entries 3 … 7 in segment 0 and 8 … 10 in segment 1, so
    // the first eight straddle; width 16 keeps 3 … 10 together and splits 11 … 18. Width 1 gives
    // each entry a segment of its own until the last segment is reached.
    for (float width : {16.0f, 8.0f, 5.5f, 64.0f, 1.0f}) {
        SCOPED_TRACE(width);
        std::vector<quarn::Channels<float, 2>> entries;
        for (int v = 0; v < 3000; ++v) {
            const float position = static_cast<float>(v) / width;
            // There are 64 segments, so the index stops at 63 while the position keeps growing: at
            // width 16, entry 2999 has position 187.4 and segment 63.
            entries.push_back({{position, std::min(std::floor(position), 63.0f)}});
        }
        std::vector<std::vector<quarn::Channels<std::uint8_t, 3>>> tables;
        for (test::InstructionSet set : test::availableInstructionSets()) {
            test::InstructionSetCeiling ceiling(set);
            std::vector<quarn::Channels<std::uint8_t, 3>> table(entries.size());
            // From entry 3, so that the vectors of eight start off a segment's first entry.
            parallelFor<Parallel_CalculateMaximumTransferFunctionSlope>(
                2997, 11.0f, 256.0f, in.segments.data(), table.data(), in.palette.data(), entries.data(), 3, 3000);
            tables.push_back(std::move(table));
        }
        // Entries 0 to 2 are outside the range and keep their initial value in every table, so
        // whole tables can be compared.
        for (std::size_t t = 1; t < tables.size(); ++t) EXPECT_TRUE(tables[t] == tables.front()) << t;
    }
}

TEST(TransferFunctionTable, EdgeCasesOfThePalettePosition) {
    // Palette colour i is (10·i, 255 − 10·i, 0); one segment (value, slope 0); the entry
    // (position n + 1, segment n) puts u at value + offset exactly.
    std::vector<quarn::Channels<std::uint8_t, 3>> palette;
    // The first channel rises by 10 per colour while the second falls by 10, so rounding in both
    // directions is visible in one entry.
    for (int i = 0; i < 20; ++i) {
        palette.push_back({{static_cast<std::uint8_t>(10 * i), static_cast<std::uint8_t>(255 - 10 * i), 0}});
    }
    struct Case {
        float value;
        quarn::Channels<std::uint8_t, 3> expected;
    };
    const float nan = std::nanf("");
    // The whole part n of u picks colours n − 1 and n: 5.25 blends colour 4, (40, 215, 0), with
    // colour 5, (50, 205, 0), and 40 + 2.5 gives 43 while 215 − 2.5 gives 212.
    const Case cases[] = {
        {5.25f, {{43, 212, 0}}},  // t = 0.25 between colours 4 and 5: ±2.5 rounds away to ±3
        {7.5f, {{65, 190, 0}}},   // t = 0.5: ±5
        {0.5f, {{0, 255, 0}}},    // below 1 becomes 1: colour 0
        {19.0f, {{170, 85, 0}}},  // at the limit: limit − 1 = 18, colour 17
        {30.0f, {{170, 85, 0}}},  // above the limit alike
        {nan, {{170, 85, 0}}},    // NaN is not below the limit
    };
    // The lambda pairs each instruction set with each case. Its vector holds copies of the cases
    // and lives until the loop ends, so the loop can run over a temporary.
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
        SCOPED_TRACE(std::to_string(c.value) + " with " + test::nameOf(set));
        // Nine equal entries: a vector of eight and a tail of one.
        const std::vector<quarn::Channels<float, 2>> segments{{{c.value, 0.0f}}};
        const std::vector<quarn::Channels<float, 2>> entries(9, {{1.0f, 0.0f}});
        std::vector<quarn::Channels<std::uint8_t, 3>> table(9);
        parallelFor<Parallel_CalculateMaximumTransferFunctionSlope>(9, 0.0f, 19.0f, segments.data(), table.data(),
                                                                    palette.data(), entries.data(), 0, 9);
        for (auto const& entry : table) {
            EXPECT_EQ(entry, c.expected) << static_cast<int>(entry[0]) << ", " << static_cast<int>(entry[1]);
        }
    }
}

// ---------------------------------------------------------------------------------------

TEST(ColorizationKernels, ResultsDoNotDependOnChunkingOrThreads) {
    const int width = 23;
    const int height = 31;
    Lcg g(12);
    std::vector<std::uint16_t> signals(static_cast<std::size_t>(width) * height);
    for (auto& s : signals) {
        s = g.u16();
    }
    const Bytes colours = randomBytes(g, static_cast<std::size_t>(width) * height * 4);
    TestLut lut(65536, 0);
    // Planes are built inside each run, so a chunk size never sees data left by another.
    auto irPlane = [&] {
        Plane ir(width, height, PixelType::u16c1);
        ir.fill(test::bytesOf(signals));
        return ir;
    };
    auto colourPlane = [&](PixelType type) {
        Plane p(width, height, type);
        p.fill(colours);
        return p;
    };
    test::expectIndependentOfChunking(height, [&](int chunkSize) {
        Plane ir = irPlane();
        Plane visual = colourPlane(PixelType::u8c3);
        Plane out(width, height, PixelType::u8c3);
        test::runChunked<ParallelThermalColorization>(height, chunkSize, ir.view(), lut, visual.view(),
                                                      std::uint16_t{10000}, std::uint16_t{50000}, out.span());
        return out.bytes();
    });
    test::expectIndependentOfChunking(height, [&](int chunkSize) {
        Plane a = colourPlane(PixelType::u8c4);
        Plane b(width, height, PixelType::u8c4);
        // Reading the same bytes backwards gives a second, different image without further draws.
        b.fill(Bytes(colours.rbegin(), colours.rend()));
        Plane out(width, height, PixelType::u8c4);
        test::runChunked<ParallelAlphaBlending>(height, chunkSize, a.view(), b.view(), 0.3f, 0.7f, out.span());
        return out.bytes();
    });
    // Rows 5 … 24 are 20 rows, and that is the count to be split, not the height of 31.
    test::expectIndependentOfChunking(20, [&](int chunkSize) {
        Plane ir = irPlane();
        // The kernel leaves pixels outside the rectangle alone, so the plane starts with known
        // colours and the comparison covers them too.
        Plane out = colourPlane(PixelType::u8c3);
        test::runChunked<ParallelPipColorization>(20, chunkSize, ir.view(), lut, out.span(), 2, 20, 5, 24);
        return out.bytes();
    });
}

TEST(ColorizationKernels, EmptyImagesWriteNothing) {
    TestLut lut(65536, 0);
    // Zero width leaves four rows with nothing in them; zero height leaves no rows at all.
    for (auto [width, height] : {std::pair{0, 4}, std::pair{4, 0}}) {
        Plane ir(width, height, PixelType::u16c1, 3, 0x11);
        Plane visual(width, height, PixelType::u8c3, 3, 0x22);
        Plane out(width, height, PixelType::u8c3);
        parallelFor<ParallelIRColorization>(height, ir.view(), lut, out.span());
        parallelFor<ParallelThermalColorization>(height, ir.view(), lut, visual.view(), std::uint16_t{0},
                                                 std::uint16_t{65535}, out.span());
        parallelFor<ParallelBlendingYCbCrColorization>(height, visual.view(), visual.view(), 0.5f, out.span());
        parallelFor<ParallelColorNightVisionHSVColorization>(height, ir.view(), visual.view(), 0.5f, out.span(), 0.0f,
                                                             1.0f);
        parallelFor<ParallelVantixYCbCrColorization>(height, visual.view(), visual.view(), visual.view(), 1.0f,
                                                     out.span());
        EXPECT_TRUE(out.untouched());
    }
}

#ifndef NDEBUG
// The assertions exist while NDEBUG is undefined, which is why the test sits inside the #ifndef.
// The strings are matched against the text printed on failure, so they depend on the names used in
// the asserted expressions.
TEST(ColorizationKernelsDeathTest, ConstructorsAssertTheCallersLimits) {
    TestLut shortLut(255, 0);  // one entry short of 16-bit signals
    Plane ir(4, 4, PixelType::u16c1);
    Plane small(3, 4, PixelType::u8c3);
    Plane out(4, 4, PixelType::u8c3);
    TestLut lut(65536, 0);
    EXPECT_DEATH(ParallelIRColorization(ir.view(), shortLut, out.span(), 1), "tableCovers");
    EXPECT_DEATH(ParallelIRColorization(ir.view(), lut, small.span(), 1), "holds");
    // Columns are counted inclusively, so the last valid one in a width of 4 is 3.
    EXPECT_DEATH(ParallelPipColorization(ir.view(), lut, out.span(), 0, 4, 0, 0, 1), "first");
    EXPECT_DEATH(ParallelBlendingYCbCrColorization(out.view(), small.view(), 0.5f, out.span(), 1), "holds");
}
#endif

}  // namespace
}  // namespace quarn::filterChain
