/*
 * Checks the plane conversions between float, 16-bit unsigned and half-float samples against exact
 * tables, a double-precision rounding model and the processor's own F16C instructions. Small
 * helpers send a vector through a plane routine as a single row, and the tests compare what comes
 * back. The tests of the 16-bit path repeat their work for each instruction set that the test
 * support lists, with a ceiling object alive during each pass. Half-float tests also call the
 * scalar bit conversions directly, so plane and scalar code answer to the same expected bits.
 */
#include "core/imageprocessing/Conversion.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/imageprocessing/detail/HalfFloat.h"
#include "tests/core/imageprocessing/FloatBits.h"
#include "tests/core/imageprocessing/InstructionSets.h"

namespace quarn::imageProcessing {
namespace {

using testing::bitsOf;
using testing::floatOf;
using testing::kInf;
using testing::kNaN;

// One row through the plane routine.
std::vector<std::uint16_t> toU16(std::vector<float> const& values) {
    // The output is sized up front because the routine writes through a bare pointer. With a
    // height of 1 there is no second row to step to, so the strides can be 0.
    std::vector<std::uint16_t> out(values.size());
    Conversion::convert(values.data(), 0, out.data(), 0, static_cast<int>(values.size()), 1);
    return out;
}

// Results are signed, so a half with its sign bit set, such as 0x8000 for -0, comes back negative.
// Callers that compare whole bit patterns cast to uint16_t first.
std::vector<std::int16_t> toHalf(std::vector<float> const& values) {
    std::vector<std::int16_t> out(values.size());
    Conversion::convertFloatToFloat16(values.data(), 0, out.data(), 0, static_cast<int>(values.size()), 1);
    return out;
}

// Float has 24 significant bits, so it holds each integer up to 65535 exactly and no tolerance is
// needed. Checking the floats as well as the round trip stops two errors that cancel out from
// passing.
TEST(Conversion, EverySixteenBitValueSurvivesTheRoundTripThroughFloat) {
    std::vector<std::uint16_t> source(65536);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<std::uint16_t>(i);
    }
    for (detail::InstructionSet set : testing::availableInstructionSets()) {
        SCOPED_TRACE(testing::nameOf(set));
        // This has to be a named object: it lives to the end of the iteration, so both conversions
        // run within its scope. A temporary would be gone before the first one.
        const detail::InstructionSetCeiling ceiling(set);
        // 256 x 256 and 2048 x 32 (wider than any vector step), strides in bytes.
        for (int width : {256, 2048}) {
            const int height = 65536 / width;
            std::vector<float> floats(65536);
            std::vector<std::uint16_t> back(65536);
            Conversion::convert(source.data(), 2 * width, floats.data(), 4 * width, width, height);
            Conversion::convert(floats.data(), 4 * width, back.data(), 2 * width, width, height);
            for (std::size_t i = 0; i < source.size(); ++i) {
                ASSERT_EQ(floats[i], static_cast<float>(i));
            }
            EXPECT_EQ(back, source);
        }
    }
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, while 65535.5 would round to 65536
// and is held at 65535. NaN of either sign gives 0. The inputs 2147483648 and 4294967296 are 2^31
// and 2^32, one past the signed and unsigned 32-bit maximum, so they catch a conversion that
// passes through such an integer before limiting the range.
TEST(Conversion, FloatToSixteenBitRoundsHalvesToEvenAndSaturates) {
    struct Case {
        float in;
        std::uint16_t out;
    };
    const Case cases[] = {{2.5f, 2},       {3.5f, 4},         {-0.4f, 0},      {-0.6f, 0},     {-0.5f, 0},
                          {65535.4f, 65535}, {70000.0f, 65535}, {kNaN, 0},        {-kNaN, 0},     {kInf, 65535},
                          {-kInf, 0},      {1e10f, 65535},    {2147483648.0f, 65535}, {4294967296.0f, 65535},
                          {65534.5f, 65534}, {65535.5f, 65535}, {0.5f, 0},       {1.5f, 2},      {1000.0f, 1000}};
    std::vector<float> in;
    for (const Case& c : cases) {
        in.push_back(c.in);
    }
    // Every case in the widest vector step and alone at the end of a row, on every tier.
    for (std::size_t i = in.size(); i < 32; ++i) {
        // The 19 cases start again to fill 32 entries, so entry 19 holds cases[0]. The check below
        // finds the expected value with the same modulo.
        in.push_back(cases[i % std::size(cases)].in);
    }
    for (detail::InstructionSet set : testing::availableInstructionSets()) {
        const detail::InstructionSetCeiling ceiling(set);
        for (std::size_t width : {in.size(), std::size_t{1}}) {
            for (std::size_t i = 0; i + width <= in.size(); i += width) {
                const std::vector<float> row(in.begin() + static_cast<long>(i),
                                             in.begin() + static_cast<long>(i + width));
                const std::vector<std::uint16_t> out = toU16(row);
                for (std::size_t k = 0; k < width; ++k) {
                    SCOPED_TRACE(::testing::Message() << "value " << row[k] << " width " << width << " "
                                                      << testing::nameOf(set));
                    EXPECT_EQ(out[k], cases[(i + k) % std::size(cases)].out);
                }
            }
        }
    }
}

TEST(Conversion, FloatToSixteenBitMatchesClippedRoundHalfEvenOnSeededValues) {
    std::mt19937 generator(5);
    // The range reaches ten past both limits, so clipping at 0 and at 65535 is exercised.
    std::uniform_real_distribution<float> value(-10.0f, 65545.0f);
    std::vector<float> in(10007);
    for (float& v : in) {
        // Fractions are multiples of a quarter, which float still holds exactly near 65545, so a
        // .5 here is a true tie. The 10007 values leave 7 over after steps of 8 or 16, which
        // covers the tail of a row.
        v = std::floor(value(generator)) + (generator() % 2 ? 0.5f : 0.25f * static_cast<float>(generator() % 4));
    }
    for (detail::InstructionSet set : testing::availableInstructionSets()) {
        const detail::InstructionSetCeiling ceiling(set);
        const std::vector<std::uint16_t> out = toU16(in);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double rounded = std::nearbyint(static_cast<double>(in[i]));  // ties to even
            const double expected = rounded < 0 ? 0 : (rounded > 65535 ? 65535 : rounded);
            ASSERT_EQ(out[i], expected) << in[i] << " " << testing::nameOf(set);
        }
    }
}

TEST(Conversion, HalfFloatEdgeValues) {
    struct Case {
        float value;
        std::uint16_t half;
    };
    // 65504 is the largest finite half. 65520 lies midway between it and 65536, and the tie goes
    // to the even pattern 0x7C00, infinity, while 65519.996 still rounds down. At the small end
    // 6.1035156e-5 is 2^-14, the smallest normal half, and 6.0975552e-5 is 1023 x 2^-24, the
    // largest subnormal.
    const Case toHalfCases[] = {{1.0f, 0x3C00},      {65504.0f, 0x7BFF},  {65519.996f, 0x7BFF}, {65520.0f, 0x7C00},
                                {1e6f, 0x7C00},      {kInf, 0x7C00},      {-kInf, 0xFC00},      {-0.0f, 0x8000},
                                {0.0f, 0x0000},      {-2.0f, 0xC000},     {5.9604645e-8f, 0x0001},
                                {2.9802322e-8f, 0x0000} /* half the smallest subnormal: ties to even */,
                                {2.9802326e-8f, 0x0001}, {6.1035156e-5f, 0x0400}, {6.0975552e-5f, 0x03FF}};
    for (const Case& c : toHalfCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(static_cast<std::uint16_t>(toHalf({c.value})[0]), c.half);
        EXPECT_EQ(detail::floatToHalfBits(c.value), c.half);
    }
    // A half is NaN when all five exponent bits are set and the ten fraction bits are not all
    // zero. These two checks leave sign and payload open.
    EXPECT_EQ(toHalf({kNaN})[0] & 0x7C00, 0x7C00);
    EXPECT_NE(toHalf({kNaN})[0] & 0x03FF, 0);

    const std::int16_t halves[] = {0x0001, 0x3C00, 0x7BFF, static_cast<std::int16_t>(0xFC00), 0x7C01};
    std::vector<float> widened(5);
    Conversion::convertFloat16ToFloat(halves, 0, widened.data(), 0, 5, 1);
    EXPECT_EQ(widened[0], 5.9604644775390625e-8f);
    EXPECT_EQ(widened[1], 1.0f);
    EXPECT_EQ(widened[2], 65504.0f);
    EXPECT_EQ(widened[3], -kInf);
    EXPECT_TRUE(std::isnan(widened[4]));
}

// ---------------------------------------------------------------------------------------
// Bit equality with the F16C instructions, for the plane routines and for the software
// conversion that runs where F16C is missing.

bool hasF16c() { return __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c"); }

// The attribute lets this one function use F16C whatever the file's compile flags, so callers must
// check hasF16c() first or risk an illegal instruction.
__attribute__((target("f16c"))) float f16cWiden(std::uint16_t half) {
    return _mm_cvtss_f32(_mm_cvtph_ps(_mm_set1_epi16(static_cast<short>(half))));
}

// The rounding mode is part of the instruction, so ties go to even whatever mode the thread has
// set.
__attribute__((target("f16c"))) std::uint16_t f16cNarrow(float value) {
    return static_cast<std::uint16_t>(_mm_extract_epi16(_mm_cvtps_ph(_mm_set1_ps(value), _MM_FROUND_TO_NEAREST_INT), 0));
}

TEST(Conversion, EveryHalfWidensBitEqualToF16c) {
    if (!hasF16c()) {
        GTEST_SKIP() << "no F16C on this processor";
    }
    std::vector<std::int16_t> halves(65536);
    for (std::size_t i = 0; i < halves.size(); ++i) {
        halves[i] = static_cast<std::int16_t>(i);
    }
    std::vector<float> widened(65536);
    // Stride 0 over 256 rows works only as tightly packed rows: half 256 is row 1, column 0 and
    // must land in widened[256].
    Conversion::convertFloat16ToFloat(halves.data(), 0, widened.data(), 0, 256, 256);
    // The counter is 32 bits wide because a uint16_t would wrap to 0 and never reach 65536. Bits
    // are compared, not floats, since NaN differs from itself and -0 equals 0.
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const std::uint32_t expected = bitsOf(f16cWiden(static_cast<std::uint16_t>(h)));
        ASSERT_EQ(bitsOf(widened[h]), expected) << std::hex << h;
        ASSERT_EQ(bitsOf(detail::halfBitsToFloat(static_cast<std::uint16_t>(h))), expected) << std::hex << h;
    }
}

TEST(Conversion, FloatsNarrowBitEqualToF16c) {
    if (!hasF16c()) {
        GTEST_SKIP() << "no F16C on this processor";
    }
    std::vector<float> values;
    // Every finite half value, every midpoint between neighbours, and one ulp either side.
    for (std::uint32_t h = 0; h < 0x7C00; ++h) {
        const float low = f16cWiden(static_cast<std::uint16_t>(h));
        const float high = f16cWiden(static_cast<std::uint16_t>(h + 1));
        // The sum is exact in double, and the midpoint needs only one bit more than a half, so it
        // is exact in float too. For the last h, 0x7BFF, high is infinity and so is mid.
        const float mid = static_cast<float>((static_cast<double>(low) + high) / 2);
        for (float v : {low, mid, std::nextafter(mid, 0.0f), std::nextafter(mid, kInf)}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    // The overflow tie at 65520 is listed by hand because the loop above yields infinity for that
    // midpoint.
    for (float v : {65504.0f, 65519.996f, 65520.0f, 65536.0f, kInf, kNaN, 5.9604645e-8f, 2.9802322e-8f,
                    6.1035156e-5f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()}) {
        values.push_back(v);
        values.push_back(-v);
    }
    std::mt19937 generator(1234);
    for (int i = 0; i < 1000000; ++i) {
        values.push_back(floatOf(static_cast<std::uint32_t>(generator())));
    }
    const std::vector<std::int16_t> planeHalves = toHalf(values);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint16_t expected = f16cNarrow(values[i]);
        ASSERT_EQ(static_cast<std::uint16_t>(planeHalves[i]), expected) << std::hex << bitsOf(values[i]);
        ASSERT_EQ(detail::floatToHalfBits(values[i]), expected) << std::hex << bitsOf(values[i]);
    }
}

}  // namespace
}  // namespace quarn::imageProcessing
