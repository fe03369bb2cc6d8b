/*
 * Runs the CPU kernels for dead pixel detection, dead pixel replacement and lens correction over
 * small planes and checks their output bytes. Seeded generators fill the inputs, and a kernel goes
 * through parallelFor, or through runChunked where the split into chunks is under test. The
 * results are held against stored digests, a plain reference loop, hand-computed values or OpenCV.
 * The detection tests share updateMap, which supplies the scratch rows and blends one frame into
 * the map it is given, so a map carries state from call to call. Other tests cover independence
 * from chunking, empty images and, in debug builds, the constructors' assertions.
 */
#include "core/filterchain/cpu/kernels/ParallelCorrectionKernels.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"

namespace quarn::filterChain {
namespace {

using test::Bytes;
using test::crcOf;
using test::Lcg;
using test::Plane;

// Digests printed by kernel_digests.py (beside this file); see that script for the inputs.
constexpr std::uint32_t kDeadPixelMapDigest = 0xB3687A73;
constexpr std::uint32_t kReplaceDigest = 0x48529240;
// The in-place form needs its own digest because a marked pixel there can read a left neighbour
// that has already been replaced, so its output differs from the copying form wherever marked
// pixels adjoin.
constexpr std::uint32_t kReplaceInPlaceDigest = 0xA5F6B4E0;
constexpr std::uint32_t kExpandDigest = 0x63385FD2;
constexpr std::uint32_t kRemap16Digest = 0x0CE5AFC8;
// Each remap digest belongs to one pixel format and is shared by the instruction sets, so a vector
// path has to give the same bytes as the others, not merely close values.
constexpr std::uint32_t kRemap32Digest = 0xAEDC80FF;

// Dampings high, medium, low, none; thresholds low, medium, high.
struct DeadPixelSettings {
    // All seven are plain ints filled by position, so a swapped pair still compiles. The order
    // matches the argument order that updateMap passes on to the kernel.
    int high, medium, low, none, thresholdLow, thresholdMedium, thresholdHigh;
};
// A damping is the share of the old map value that is kept, in 32nds: 4 replaces most of it at
// once, 31 moves it by 1/32 per frame. The thresholds ascend, so a direction that passes the high
// one also passes the other two.
constexpr DeadPixelSettings kSettings{4, 8, 16, 31, 20, 40, 200};

// One update through parallelFor, with working rows for every chunk as the filter makes them.
void updateMap(Plane const& ir, Plane& map, DeadPixelSettings s = kSettings) {
    // The buffer has room for getNumberOfCPUs() chunks, which is the number of chunks the call
    // below may use at once. It has to outlive that call, since the kernel is only handed a span
    // of it.
    CPUBuffer scratch = test::kernelScratch(Parallel_DeadPixelMap::scratchBytes(ir.width()), cv::getNumberOfCPUs());
    parallelFor<Parallel_DeadPixelMap>(ir.height(), ir.view(), map.span(), CPUBufferSpan(scratch), s.high, s.medium,
                                       s.low, s.none, s.thresholdLow, s.thresholdMedium, s.thresholdHigh);
}

// A constant field gives a difference of 0 in every direction, so nothing in it passes a positive
// threshold until a test changes some pixels.
Plane uniformIr(int width, int height, std::uint16_t value) {
    Plane ir(width, height, PixelType::u16c1, 3, 0x11);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ir.at<std::uint16_t>(x, y) = value;
        }
    }
    return ir;
}

// The kernel blends into the old map values, so a test that predicts exact results must set them
// first.
Plane zeroMap(int width, int height) {
    Plane map(width, height, PixelType::u8c1);
    map.fill(Bytes(static_cast<std::size_t>(width) * height, 0));
    return map;
}

TEST(DeadPixelMap, MatchesTheReferenceDigestAtEveryTier) {
    const std::pair<int, int> sizes[] = {{1, 3}, {3, 1}, {15, 7}, {16, 5}, {17, 4}, {33, 6}};
    for (test::InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetCeiling ceiling(set);
        // The generator restarts for each instruction set but runs on across sizes and frames. The
        // digest therefore depends on the exact order of draws: changing a size, the frame count
        // or the order of the loops changes it.
        Lcg g(707);
        std::uint32_t crc = 0;
        for (auto [width, height] : sizes) {
            Plane map(width, height, PixelType::u8c1);
            Bytes state(static_cast<std::size_t>(width) * height);
            for (auto& b : state) {
                b = g.byte();
            }
            map.fill(state);
            // The map is not refilled between frames, so the second and third updates also cover
            // the blend with values the kernel wrote itself.
            for (int frame = 0; frame < 3; ++frame) {
                // A flat field with noise, a step at a third of the width, hot and cold pixels.
                Plane ir(width, height, PixelType::u16c1, 3, 0x11);
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        // The top five bits give 0 to 31, so the noise runs from -15 to 16. With
                        // the step and the outliers the value stays between 1000 - 15 - 900 = 85
                        // and 1000 + 16 + 1000 + 3000 = 5016, so the cast to 16 bits loses
                        // nothing.
                        int v = 1000 + static_cast<int>(g.next() >> 27) - 15 + (3 * x >= width ? 1000 : 0);
                        const std::uint32_t r = g.next() >> 24;
                        // Of the 256 values of r, 12 make a hot pixel and 8 a cold one, about 5%
                        // and 3%.
                        v += r < 12 ? 3000 : (r < 20 ? -900 : 0);
                        ir.at<std::uint16_t>(x, y) = static_cast<std::uint16_t>(v);
                    }
                }
                updateMap(ir, map);
                EXPECT_TRUE(map.paddingIntact());
                crc = crcOf(map.bytes(), crc);
            }
        }
        EXPECT_EQ(crc, kDeadPixelMapDigest) << test::nameOf(set);
    }
}

// The map rule written out plainly, pixel by pixel, as the header states it.
Bytes naiveDeadPixelMap(std::vector<int> const& ir, Bytes map, int width, int height, DeadPixelSettings s) {
    // Coordinates outside the image repeat the nearest edge pixel. The loop below reaches two
    // pixels out, so this matters in the outer two rows and columns, and everywhere in very small
    // images.
    const auto at = [&](int x, int y) {
        return ir[static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
    };
    const int directions[8][2] = {{-1, 0}, {1, -1}, {1, 0}, {-1, -1}, {-1, 1}, {1, 1}, {0, -1}, {0, 1}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int sumLow = 0, sumMed = 0, sumHigh = 0;
            for (auto [dx, dy] : directions) {
                const int near = at(x + dx, y + dy);
                const int far = at(x + 2 * dx, y + 2 * dy);
                // Compares how far the centre lies from the line through near and far with how far
                // the pixel on the opposite side lies from that same line. A lone 4000 in a field
                // of 1000 gives 3000 - 0 in each direction. A neighbour looking towards it gives
                // 6000 - 9000 = -3000, so the neighbour does not count as dead.
                const int ls = std::abs(at(x, y) - (2 * near - far)) -
                               std::abs(at(x - dx, y - dy) - (3 * near - 2 * far));
                sumLow += ls > s.thresholdLow;
                sumMed += ls > s.thresholdMedium;
                sumHigh += ls > s.thresholdHigh;
            }
            int update = 0, damping = s.none;
            // The more directions agree, the lower the threshold that suffices: six at the high
            // one, seven at the medium one or all eight at the low one.
            if (sumHigh >= 6 || sumMed >= 7 || sumLow >= 8) {
                update = 255;
                // Stronger evidence picks the damping meant for faster change. With kSettings and
                // an old value of 0, eight high counts give 28 * 255 / 32 = 223, seven give 24 *
                // 255 / 32 = 191 and six, with fewer than eight medium counts, give 127.
                damping = sumHigh == 8 ? s.high : (sumHigh == 7 || sumMed == 8) ? s.medium : s.low;
            }
            std::uint8_t& old = map[static_cast<std::size_t>(y) * width + x];
            // The integer division rounds down, and the kernel has to round the same way because
            // the bytes are compared exactly.
            old = static_cast<std::uint8_t>(((32 - damping) * update + damping * old) / 32);
        }
    }
    return map;
}

// Rows whose values spread by at most 10922 take 16-bit lanes, wider ones 32-bit lanes;
// both must count every direction exactly, up to the widest differences and the extreme
// thresholds.
TEST(DeadPixelMap, MatchesAPlainLoopAtEverySpreadAndThreshold) {
    struct Values {
        const char* name;
        int base, spread;
        bool twoLevels;  // only base and base + spread, which makes the largest differences
    };
    // The limit follows from the second term of the rule, which can reach three times the spread:
    // 3 * 10922 = 32766 still fits a signed 16-bit lane, 3 * 10923 = 32769 does not. The first two
    // entries sit on either side of it.
    const Values values[] = {{"two levels at the 16-bit limit", 40000, 10922, true},
                             {"two levels just past it", 40000, 10923, true},
                             {"anything within the limit", 1000, 10922, false},
                             {"the whole 16-bit range", 0, 65535, false}};
    // With a spread of 10922 no difference goes beyond 2 * 10922 = 21844 in size, so a threshold
    // of -21845 counts every direction and 21843 lies just inside the bound. The last entry has
    // thresholds that do not fit 16 bits, and the end dampings 0, which drops the old value, and
    // 32, which keeps it unchanged.
    const DeadPixelSettings settings[] = {kSettings,
                                          {4, 8, 16, 31, -21845, 0, 21843},
                                          {0, 32, 5, 17, std::numeric_limits<int>::min(), -40000, 40000}};
    constexpr int kW = 45;  // 16-pixel and 8-pixel steps and a scalar end
    constexpr int kH = 7;
    for (Values const& v : values) {
        for (DeadPixelSettings const& s : settings) {
            SCOPED_TRACE(std::string(v.name) + ", low threshold " + std::to_string(s.thresholdLow));
            Lcg g(99);
            std::vector<int> ir(kW * kH);
            Plane irPlane(kW, kH, PixelType::u16c1);
            Bytes start(kW * kH);
            for (int i = 0; i < kW * kH; ++i) {
                const std::uint32_t r = g.next();
                // The two-level choice uses the top bit of the draw. The other form takes the
                // remainder by spread + 1, so that base + spread itself can occur.
                ir[i] = v.base + (v.twoLevels ? ((r >> 31) != 0 ? v.spread : 0) : static_cast<int>(r % (v.spread + 1u)));
                irPlane.at<std::uint16_t>(i % kW, i / kW) = static_cast<std::uint16_t>(ir[i]);
                start[i] = g.byte();
            }
            const Bytes expected = naiveDeadPixelMap(ir, start, kW, kH, s);
            for (test::InstructionSet set : test::availableInstructionSets()) {
                test::InstructionSetCeiling ceiling(set);
                Plane map(kW, kH, PixelType::u8c1);
                // Each instruction set starts again from the same bytes, because the update
                // overwrites the map and expected holds the result of exactly one update.
                map.fill(start);
                updateMap(irPlane, map, s);
                EXPECT_EQ(map.bytes(), expected) << test::nameOf(set);
            }
        }
    }
}

// All eight directions of the lone pixel exceed the high threshold, so the first damping applies.
// From 0 the map rises to 223 for damping 4, to 7 for 31, and stays at 0 for 32. The other pixels
// must remain 0, including the neighbours of the hot one.
TEST(DeadPixelMap, HotPixelRisesByItsDampingOnTheFirstFrame) {
    for (int damping : {0, 4, 16, 31, 32}) {
        SCOPED_TRACE(damping);
        // 40 columns put the hot pixel inside the widest vector path.
        Plane ir = uniformIr(40, 9, 1000);
        ir.at<std::uint16_t>(20, 4) = 4000;
        Plane map = zeroMap(40, 9);
        updateMap(ir, map, {damping, 8, 16, 0, 20, 40, 200});
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 40; ++x) {
                const int expected = x == 20 && y == 4 ? (32 - damping) * 255 / 32 : 0;
                ASSERT_EQ(map.at(x, y), expected) << x << ", " << y;
            }
        }
    }
}

// Beside a step the centre and the opposite pixel miss the extrapolated line by similar amounts.
// At x = 5, looking right across the vertical edge, both are off by 1000 and the difference is 0;
// looking left it is 0 - 1000. No direction passes even the low threshold of 20.
TEST(DeadPixelMap, StraightStepIsNotDetected) {
    for (bool vertical : {true, false}) {
        Plane ir = uniformIr(40, 12, 1000);
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 40; ++x) {
                if ((vertical ? x : y) >= 6) {
                    ir.at<std::uint16_t>(x, y) = 2000;
                }
            }
        }
        Plane map = zeroMap(40, 12);
        updateMap(ir, map);
        EXPECT_EQ(map.bytes(), Bytes(40 * 12, 0)) << (vertical ? "vertical" : "horizontal");
    }
}

TEST(DeadPixelMap, UndetectedValuesDecayByTheirDamping) {
    Plane ir = uniformIr(20, 3, 1000);
    Plane map(20, 3, PixelType::u8c1);
    map.fill(Bytes(60, 255));
    std::vector<int> values;
    for (int frame = 0; frame < 4; ++frame) {
        values.push_back(map.at(10, 1));
        updateMap(ir, map, {4, 8, 16, 31, 20, 40, 200});
    }
    // Each frame keeps 31/32 of the value, rounded down: 255 * 31 / 32 = 247, then 239, then 231.
    // The values are read before each update, so the list begins with the starting 255.
    EXPECT_EQ(values, (std::vector<int>{255, 247, 239, 231}));
    // Rounding down is what lets the value reach 0: from 32 downwards each frame still takes off
    // 1, and 1 * 31 / 32 is 0.
    for (int frame = 0; frame < 200; ++frame) {
        updateMap(ir, map, {4, 8, 16, 31, 20, 40, 200});
    }
    EXPECT_EQ(map.bytes(), Bytes(60, 0));
}

TEST(ReplaceDeadPixels, BothFormsMatchTheReferenceDigest) {
    // The narrowest image has two columns, since a marked pixel in column 0 takes its value from
    // column 1.
    const std::pair<int, int> sizes[] = {{2, 3}, {3, 2}, {15, 4}, {17, 3}, {33, 5}};
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copying");
        Lcg g(808);
        std::uint32_t crc = 0;
        for (auto [width, height] : sizes) {
            Plane ir(width, height, PixelType::u16c1, 3, 0x11);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    ir.at<std::uint16_t>(x, y) = g.u16();
                }
            }
            Plane map(width, height, PixelType::u8c1, 2, 0x22);
            Bytes marks(static_cast<std::size_t>(width) * height);
            for (auto& b : marks) {
                // Marks are spread over 0 to 255 and only those above 200 replace, so about a
                // fifth of the pixels change and adjacent marked pixels do occur.
                b = g.byte();
            }
            map.fill(marks);
            if (inPlace) {
                parallelFor<Parallel_ReplaceDeadPixelsAverageInline>(height, ir.span(), map.view(),
                                                                     std::uint8_t{200});
                EXPECT_TRUE(ir.paddingIntact());
                crc = crcOf(ir.bytes(), crc);
            } else {
                Plane out(width, height, PixelType::u16c1);
                parallelFor<Parallel_ReplaceDeadPixelsAverage>(height, ir.view(), map.view(), out.span(),
                                                               std::uint8_t{200});
                EXPECT_TRUE(out.paddingIntact());
                crc = crcOf(out.bytes(), crc);
            }
        }
        EXPECT_EQ(crc, inPlace ? kReplaceInPlaceDigest : kReplaceDigest);
    }
}

TEST(ReplaceDeadPixels, BordersAndNeighboursOfMarkedPixels) {
    // The row 100, 200, 300, 400, 500; marks above 10 replace.
    struct Case {
        Bytes marks;
        std::vector<std::uint16_t> copying, inPlace;
    };
    const Case cases[] = {
        {{11, 0, 0, 0, 0}, {200, 200, 300, 400, 500}, {200, 200, 300, 400, 500}},  // column 0: column 1 twice
        {{0, 0, 0, 0, 11}, {100, 200, 300, 400, 400}, {100, 200, 300, 400, 400}},  // last: the one before twice
        {{0, 0, 11, 0, 0}, {100, 200, 300, 400, 500}, {100, 200, 300, 400, 500}},  // (200 + 400) / 2
        {{0, 11, 11, 0, 0}, {100, 200, 300, 400, 500}, {100, 200, 300, 400, 500}},
        {{0, 0, 10, 0, 0}, {100, 200, 300, 400, 500}, {100, 200, 300, 400, 500}},  // not above the value
    };
    const std::vector<std::uint16_t> row{100, 200, 300, 400, 500};
    for (Case const& c : cases) {
        Plane map(5, 1, PixelType::u8c1, 3, 0x22);
        map.fill(c.marks);
        Plane ir(5, 1, PixelType::u16c1, 3, 0x11);
        ir.fill(test::bytesOf(row));
        Plane out(5, 1, PixelType::u16c1);
        // The copying form has to run first, because the in-place form below overwrites ir.
        parallelFor<Parallel_ReplaceDeadPixelsAverage>(1, ir.view(), map.view(), out.span(), std::uint8_t{10});
        EXPECT_EQ(out.bytes(), test::bytesOf(c.copying));
        parallelFor<Parallel_ReplaceDeadPixelsAverageInline>(1, ir.span(), map.view(), std::uint8_t{10});
        EXPECT_EQ(ir.bytes(), test::bytesOf(c.inPlace));
    }
    // Two adjacent marked pixels over a row that is not a ramp: the copying form averages
    // the input's values, the in-place form gives the right one the new left value.
    const std::vector<std::uint16_t> bumpy{100, 1000, 20, 3000, 40};
    Plane map(5, 1, PixelType::u8c1);
    map.fill(Bytes{0, 11, 11, 0, 0});
    Plane ir(5, 1, PixelType::u16c1);
    ir.fill(test::bytesOf(bumpy));
    Plane out(5, 1, PixelType::u16c1);
    parallelFor<Parallel_ReplaceDeadPixelsAverage>(1, ir.view(), map.view(), out.span(), std::uint8_t{10});
    // Column 1 becomes (100 + 20) / 2 = 60 in both forms. Column 2 becomes (1000 + 3000) / 2 =
    // 2000 when copying, but (60 + 3000) / 2 = 1530 in place, where column 1 already holds 60. On
    // the ramp above the two results coincide and would not show this.
    EXPECT_EQ(out.bytes(), test::bytesOf(std::vector<std::uint16_t>{100, 60, 2000, 3000, 40}));
    parallelFor<Parallel_ReplaceDeadPixelsAverageInline>(1, ir.span(), map.view(), std::uint8_t{10});
    EXPECT_EQ(ir.bytes(), test::bytesOf(std::vector<std::uint16_t>{100, 60, 1530, 3000, 40}));
}

// ---------------------------------------------------------------------------------------
// Lens correction.

TEST(ExpandLcfMap, MatchesTheReferenceDigest) {
    struct Case {
        int width, height, cells, rows, bits;
    };
    const Case cases[] = {{2, 2, 2, 2, 10}, {15, 7, 5, 4, 10}, {33, 9, 9, 6, 6}, {16, 1, 3, 3, 12}, {1, 4, 4, 2, 10}};
    Lcg g(909);
    std::uint32_t crc = 0;
    for (Case const& c : cases) {
        // Each cell holds two values side by side, one per channel, hence twice as many columns as
        // cells.
        Plane lcf(2 * c.cells, c.rows, PixelType::u16c1, 1, 0x11);
        for (int y = 0; y < c.rows; ++y) {
            for (int x = 0; x < 2 * c.cells; ++x) {
                lcf.at<std::uint16_t>(x, y) = g.u16();
            }
        }
        Plane image(c.width, c.height, PixelType::u16c1, 0, 0x33);
        // Both channels are read from the same grid and chained into one digest, channel 0 first.
        for (int channel : {0, 1}) {
            Plane out(c.width, c.height, PixelType::f32c1);
            parallelFor<Parallel_ExpandLcfMap>(c.height, image.view(), lcf.view(),
                                               static_cast<std::uint8_t>(c.bits), channel, out.span());
            EXPECT_TRUE(out.paddingIntact());
            crc = crcOf(out.bytes(), crc);
        }
    }
    EXPECT_EQ(crc, kExpandDigest);
}

TEST(ExpandLcfMap, FixedPointValuesScaleByWidthOver240) {
    struct Case {
        std::uint16_t value;
        int bits;
        float displacement;  // before the W / 240 scaling
    };
    // The values are two's complement with the given number of fraction bits: 64512 reads as
    // -1024, and -1024 / 1024 is -1. With 15 bits, 32767 and 32768 are the two ends of the range.
    const Case cases[] = {{0, 10, 0.0f}, {1024, 10, 1.0f}, {64512, 10, -1.0f}, {0xFC00, 10, -1.0f},
                          {512, 10, 0.5f}, {32767, 15, 32767.0f / 32768.0f}, {32768, 15, -1.0f}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.value);
        Plane lcf(6, 3, PixelType::u16c1);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 6; ++x) {
                lcf.at<std::uint16_t>(x, y) = c.value;
            }
        }
        Plane image(160, 4, PixelType::u16c1);
        Plane out(160, 4, PixelType::f32c1);
        parallelFor<Parallel_ExpandLcfMap>(4, image.view(), lcf.view(), static_cast<std::uint8_t>(c.bits), 1,
                                           out.span());
        // Every grid value is the same, so interpolation cannot change it and only the scaling
        // remains: a displacement of 1 becomes 160 / 240, about 0.667 pixels, at every pixel.
        const float expected = c.displacement * static_cast<float>(160.0 / 240.0);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 160; ++x) {
                ASSERT_FLOAT_EQ(out.at<float>(x, y), expected) << x << ", " << y;
            }
        }
    }
}

TEST(ApplyLcfMap, BothFormsMatchTheReferenceDigestAtEveryTier) {
    const std::pair<int, int> sizes[] = {{1, 1}, {15, 6}, {16, 5}, {17, 3}, {33, 4}};
    // The second element of each pair is used as a flag: 0 runs the 16-bit kernel, 1 the float
    // kernel.
    for (auto [set, floats] : test::tiersAndWidths({0, 1})) {
        test::InstructionSetCeiling ceiling(set);
        SCOPED_TRACE(std::string(floats ? "f32c1" : "u16c1") + " with " + test::nameOf(set));
        Lcg g(1010);
        std::uint32_t crc = 0;
        for (auto [width, height] : sizes) {
            Plane image(width, height, floats ? PixelType::f32c1 : PixelType::u16c1, 3, 0x11);
            Plane xMap(width, height, PixelType::f32c1, 1, 0x22);
            Plane yMap(width, height, PixelType::f32c1, 2, 0x33);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Drawn before the branch so that both formats use up the generator equally
                    // and get the same displacement maps.
                    const std::uint16_t v = g.u16();
                    if (floats) {
                        image.at<float>(x, y) = static_cast<float>(v) / 7.0f;
                    } else {
                        image.at<std::uint16_t>(x, y) = v;
                    }
                }
            }
            // The x map is filled completely before the y map; interleaving the draws would change
            // both digests.
            for (Plane* map : {&xMap, &yMap}) {
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        map->at<float>(x, y) = g.real(-3.0f, 3.0f);
                    }
                }
            }
            Plane out(width, height, floats ? PixelType::f32c1 : PixelType::u16c1);
            if (floats) {
                parallelFor<Parallel_ApplyLcfMap_32F_C1>(height, image.view(), xMap.view(), yMap.view(), out.span());
            } else {
                parallelFor<Parallel_ApplyLcfMap>(height, image.view(), xMap.view(), yMap.view(), out.span());
            }
            EXPECT_TRUE(out.paddingIntact());
            crc = crcOf(out.bytes(), crc);
        }
        EXPECT_EQ(crc, floats ? kRemap32Digest : kRemap16Digest);
    }
}

void expectZeroMapsAndClamping();

TEST(ApplyLcfMap, ZeroMapsReproduceTheImageAndOutsidePointsClamp) {
    for (test::InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetCeiling ceiling(set);
        SCOPED_TRACE(test::nameOf(set));
        expectZeroMapsAndClamping();
    }
}

// Kept out of the test body so that a failing ASSERT, which only returns from the function it
// stands in, ends the checks for one instruction set and the loop goes on to the next.
void expectZeroMapsAndClamping() {
    const int width = 9;
    const int height = 6;
    Lcg g(3);
    Plane image(width, height, PixelType::u16c1, 3, 0x11);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.at<std::uint16_t>(x, y) = g.u16();
        }
    }
    // Shifts the whole image by one constant displacement. The maps hold offsets from each pixel's
    // own position, not absolute coordinates.
    auto remap = [&](float dx, float dy) {
        Plane xMap(width, height, PixelType::f32c1);
        Plane yMap(width, height, PixelType::f32c1);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                xMap.at<float>(x, y) = dx;
                yMap.at<float>(x, y) = dy;
            }
        }
        Plane out(width, height, PixelType::u16c1);
        parallelFor<Parallel_ApplyLcfMap>(height, image.view(), xMap.view(), yMap.view(), out.span());
        return out;
    };
    EXPECT_EQ(remap(0.0f, 0.0f).bytes(), image.bytes());
    // Far outside: every pixel takes the nearest corner; NaN reads position 0.
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float dx, dy;
        int cornerX, cornerY;
    };
    // The image is 9 by 6, so an offset of 100 leaves it from any pixel. The infinities and NaN
    // check that clamping takes place before a position is used as an index, and the mixed case
    // checks that the axes clamp separately.
    const Case cases[] = {{-100.0f, -100.0f, 0, 0}, {100.0f, -100.0f, width - 1, 0}, {inf, inf, width - 1, height - 1},
                          {std::nanf(""), std::nanf(""), 0, 0}, {-inf, 1e9f, 0, height - 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
        Plane out = remap(c.dx, c.dy);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(out.at<std::uint16_t>(x, y), image.at<std::uint16_t>(c.cornerX, c.cornerY));
            }
        }
    }
    // Half a pixel past the last column and row blends nothing from outside.
    Plane out = remap(0.5f, 0.5f);
    // The position (8.5, 5.5) clamps back to (8, 5), so the corner pixel must come through
    // exactly.
    EXPECT_EQ(out.at<std::uint16_t>(width - 1, height - 1), image.at<std::uint16_t>(width - 1, height - 1));
}

TEST(ApplyLcfMap, AgreesWithOpenCvRemapOnInteriorPoints) {
    const int width = 48;
    const int height = 32;
    Lcg g(17);
    Plane image(width, height, PixelType::f32c1);
    Plane xMap(width, height, PixelType::f32c1);
    Plane yMap(width, height, PixelType::f32c1);
    cv::Mat absoluteX(height, width, CV_32F);
    cv::Mat absoluteY(height, width, CV_32F);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A gentle slope with noise of 0 to 3 keeps neighbouring pixels within 11 of each
            // other across and 8 down, so a small difference in position causes only a small
            // difference in value.
            image.at<float>(x, y) = 8.0f * x + 5.0f * y + static_cast<float>(g.next() >> 30);
            xMap.at<float>(x, y) = g.real(-2.0f, 2.0f);
            yMap.at<float>(x, y) = g.real(-2.0f, 2.0f);
            // cv::remap expects absolute source coordinates, so the pixel's own position is added.
            // cv::Mat takes the row first, Plane the column.
            absoluteX.at<float>(y, x) = xMap.at<float>(x, y) + static_cast<float>(x);
            absoluteY.at<float>(y, x) = yMap.at<float>(x, y) + static_cast<float>(y);
        }
    }
    Plane out(width, height, PixelType::f32c1);
    parallelFor<Parallel_ApplyLcfMap_32F_C1>(height, image.view(), xMap.view(), yMap.view(), out.span());
    // This header only refers to the pixels of image and copies nothing, so the stride must be
    // passed and image must outlive it.
    const cv::Mat source(height, width, CV_32F, image.row(0), static_cast<std::size_t>(image.stride()));
    cv::Mat reference;
    cv::remap(source, reference, absoluteX, absoluteY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // Offsets reach 2 pixels and the blend one more. Column 3 reads no lower than 1, and column 44
    // reaches at most 46 + 1 = 47, the last one, so the border rules of the two implementations do
    // not enter.
    for (int y = 3; y < height - 3; ++y) {
        for (int x = 3; x < width - 3; ++x) {
            // The tolerance leaves room for coarser blend weights in OpenCV. Positions rounded to
            // 1/32 of a pixel, for instance, are off by up to 1/64 on each axis, which here costs
            // at most (11 + 8) / 64, about 0.3.
            ASSERT_NEAR(out.at<float>(x, y), reference.at<float>(y, x), 1.0) << x << ", " << y;
        }
    }
}

// ---------------------------------------------------------------------------------------

TEST(CorrectionKernels, ResultsDoNotDependOnChunkingOrThreads) {
    const int width = 29;
    const int height = 27;
    Lcg g(6);
    std::vector<std::uint16_t> signals(static_cast<std::size_t>(width) * height);
    for (auto& s : signals) {
        s = static_cast<std::uint16_t>(1000 + (g.next() >> 22));
    }
    std::vector<float> shifts(static_cast<std::size_t>(width) * height);
    for (auto& v : shifts) {
        v = g.real(-4.0f, 4.0f);
    }
    test::expectIndependentOfChunking(height, [&](int chunkSize) {
        Plane ir(width, height, PixelType::u16c1);
        ir.fill(test::bytesOf(signals));
        // Built anew for every chunk size, since a map left over from the previous run would be
        // blended into the next.
        Plane map = zeroMap(width, height);
        // Sized for one chunk per image row, the most that a split into whole rows can produce.
        CPUBuffer scratch = test::kernelScratch(Parallel_DeadPixelMap::scratchBytes(width), height);
        test::runChunked<Parallel_DeadPixelMap>(height, chunkSize, ir.view(), map.span(), CPUBufferSpan(scratch), 4,
                                                8, 16, 31, 20, 40, 200);
        return map.bytes();
    });
    test::expectIndependentOfChunking(height, [&](int chunkSize) {
        Plane ir(width, height, PixelType::u16c1);
        ir.fill(test::bytesOf(signals));
        Plane xMap(width, height, PixelType::f32c1);
        xMap.fill(test::bytesOf(shifts));
        Plane yMap(width, height, PixelType::f32c1);
        // Reversing the list gives the y map different offsets from the x map without further
        // draws. Offsets of up to 4 rows make a chunk read rows that belong to its neighbours.
        std::vector<float> reversed(shifts.rbegin(), shifts.rend());
        yMap.fill(test::bytesOf(reversed));
        Plane out(width, height, PixelType::u16c1);
        test::runChunked<Parallel_ApplyLcfMap>(height, chunkSize, ir.view(), xMap.view(), yMap.view(), out.span());
        return out.bytes();
    });
}

TEST(CorrectionKernels, EmptyImagesWriteNothing) {
    for (auto [width, height] : {std::pair{0, 4}, std::pair{4, 0}}) {
        Plane ir(width, height, PixelType::u16c1, 3, 0x11);
        Plane map(width, height, PixelType::u8c1);
        Plane out(width, height, PixelType::u16c1);
        Plane floats(width, height, PixelType::f32c1);
        // The grid keeps a valid size, so only the image dimensions are empty.
        Plane lcf(4, 2, PixelType::u16c1);
        updateMap(ir, map);
        parallelFor<Parallel_ReplaceDeadPixelsAverage>(height, ir.view(), map.view(), out.span(), std::uint8_t{0});
        parallelFor<Parallel_ExpandLcfMap>(height, ir.view(), lcf.view(), std::uint8_t{10}, 0, floats.span());
        // The untouched float plane serves as both maps here; with no pixels to compute, its
        // contents play no part.
        parallelFor<Parallel_ApplyLcfMap>(height, ir.view(), floats.view(), floats.view(), out.span());
        EXPECT_TRUE(map.untouched());
        EXPECT_TRUE(out.untouched());
        EXPECT_TRUE(floats.untouched());
    }
}

#ifndef NDEBUG
// Built only without NDEBUG, because assert compiles to nothing otherwise. The strings are matched
// against the assertion message, so renaming the asserted variables or members means changing them
// here as well.
TEST(CorrectionKernelsDeathTest, ConstructorsAssertTheCallersLimits) {
    Plane ir(8, 8, PixelType::u16c1);
    Plane map(8, 8, PixelType::u8c1);
    Plane narrowMap(7, 8, PixelType::u8c1);
    Plane lcf(2, 2, PixelType::u16c1);  // one cell per row
    Plane floats(8, 8, PixelType::f32c1);
    // A damping of 33 would give the new value the weight 32 - 33 = -1.
    EXPECT_DEATH(Parallel_DeadPixelMap(ir.view(), map.span(), 33, 8, 16, 31, 20, 40, 200, 1), "dampingInRange");
    EXPECT_DEATH(Parallel_DeadPixelMap(ir.view(), narrowMap.span(), 4, 8, 16, -1, 20, 40, 200, 1), "holds");
    EXPECT_DEATH(Parallel_ExpandLcfMap(ir.view(), lcf.view(), 10, 0, floats.span(), 1), "lcfMap_");
    // Passing ir as the grid gives four cells per row, enough to get past the grid check, so the
    // channel, which may be 0 or 1, is what fails.
    EXPECT_DEATH(Parallel_ExpandLcfMap(ir.view(), ir.view(), 10, 2, floats.span(), 1), "channel");
}
#endif

}  // namespace
}  // namespace quarn::filterChain
