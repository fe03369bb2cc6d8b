/*
 * Checks element-by-element float operations on rows: absolute value, quotient, and adding
 * absolute values to an accumulator. Special values are compared by bit pattern or NaN tests,
 * ordinary ones with a scalar loop over the same seeded inputs. The strides passed are 0
 * throughout, and the three-row test shows that this stands for packed rows.
 */
#include "core/imageprocessing/Arithmetics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tests/core/imageprocessing/FloatBits.h"

namespace quarn::imageProcessing {
namespace {

using testing::bitsOf;
using testing::kInf;
using testing::kNaN;

// Expectations are computed from the same vector, so they do not depend on how a standard library
// draws its values.
std::vector<float> seeded(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    std::vector<float> v(n);
    for (float& x : v) {
        x = value(generator);
    }
    return v;
}

TEST(Arithmetics, AbsClearsTheSignBitOnly) {
    // Bits are compared because -0 equals +0 and NaN equals nothing under ==. The 1e-45f entries
    // are denormals, which flushing to zero would lose.
    const std::vector<float> in = {-0.0f, -3.5f, 3.5f, -kInf, kInf, -kNaN, 1e-45f, -1e-45f, 0.0f};
    std::vector<float> out(in.size());
    Arithmetics::abs(in.data(), 0, out.data(), 0, static_cast<int>(in.size()), 1);
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(bitsOf(out[i]), bitsOf(in[i]) & 0x7FFFFFFFu) << i;
    }
}

TEST(Arithmetics, DivIsThePlainQuotient) {
    const std::vector<float> a = {1.0f, -1.0f, 0.0f, 6.0f, kNaN, 1.0f, 7.0f, -8.0f, 9.0f};
    const std::vector<float> b = {0.0f, 0.0f, 0.0f, 3.0f, 1.0f, kNaN, 2.0f, 4.0f, -3.0f};
    std::vector<float> out(a.size());
    Arithmetics::div(a.data(), 0, b.data(), 0, out.data(), 0, static_cast<int>(a.size()), 1);
    EXPECT_EQ(out[0], kInf);
    EXPECT_EQ(out[1], -kInf);
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_EQ(out[3], 2.0f);
    EXPECT_TRUE(std::isnan(out[4]));
    EXPECT_TRUE(std::isnan(out[5]));
    EXPECT_EQ(out[6], 3.5f);
    EXPECT_EQ(out[7], -2.0f);
    EXPECT_EQ(out[8], -3.0f);
}

TEST(Arithmetics, EveryWidthMatchesAnElementLoop) {
    // Widths around multiples of eight exercise full groups and leftovers: 17 is two eights and
    // one.
    for (int width : {1, 7, 8, 9, 17}) {
        SCOPED_TRACE(width);
        const int height = 3;
        const std::vector<float> a = seeded(static_cast<std::size_t>(width) * height, 1);
        const std::vector<float> b = seeded(static_cast<std::size_t>(width) * height, 2);
        // The in-place forms overwrite their first operand, so they start from copies of a; absAdd
        // adds into its destination, so acc starts as b.
        std::vector<float> absOut(a.size()), divOut(a.size()), divInPlace = a, absInPlace = a, acc = b;
        Arithmetics::abs(a.data(), 0, absOut.data(), 0, width, height);
        Arithmetics::abs(absInPlace.data(), 0, width, height);
        Arithmetics::div(a.data(), 0, b.data(), 0, divOut.data(), 0, width, height);
        Arithmetics::div(divInPlace.data(), 0, b.data(), 0, width, height);
        Arithmetics::absAdd(acc.data(), 0, a.data(), 0, width, height);
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(absOut[i], std::fabs(a[i]));
            EXPECT_EQ(absInPlace[i], std::fabs(a[i]));
            EXPECT_EQ(divOut[i], a[i] / b[i]);
            EXPECT_EQ(divInPlace[i], a[i] / b[i]);
            EXPECT_EQ(acc[i], b[i] + std::fabs(a[i]));
        }
    }
}

TEST(Arithmetics, AbsAddOfZerosLeavesTheAccumulatorBitIdentical) {
    std::vector<float> acc = {-0.0f, 1.5f, kInf, -kInf, 1e-45f, 3.0f, -7.25f, 0.0f, 12.0f};
    const std::vector<float> before = acc;
    const std::vector<float> zeros(acc.size(), 0.0f);
    Arithmetics::absAdd(acc.data(), 0, zeros.data(), 0, static_cast<int>(acc.size()), 1);
    for (std::size_t i = 0; i < acc.size(); ++i) {
        // -0 + +0 is +0 in IEEE arithmetic; every other value is kept bit for bit.
        const std::uint32_t expected = i == 0 ? 0u : bitsOf(before[i]);
        EXPECT_EQ(bitsOf(acc[i]), expected) << i;
    }
}

TEST(Arithmetics, PartlyOverlappingRowsGoElementByElementInOrder) {
    std::vector<float> data = seeded(12, 3);
    std::vector<float> expected = data;
    for (int x = 0; x < 10; ++x) {
        expected[x + 1] = std::fabs(expected[x]) / 1.0f;
    }
    // The destination starts one element after the source, so a result becomes the next input:
    // elements 1 to 10 all end as |data[0]|, and element 11 stays. Loading eight inputs at once
    // would read elements 1 to 7 before they are replaced.
    Arithmetics::abs(data.data(), 0, data.data() + 1, 0, 10, 1);
    EXPECT_EQ(data, expected);
}

}  // namespace
}  // namespace quarn::imageProcessing
