/*
 * Checks the scaling of planes to the range 0 to 1 and back, the search for NaN values, and the
 * four-lane SSE approximations of the exponential and the square root. The plane tests use small
 * hand-computed inputs, with row strides given in bytes. The approximations are compared with the
 * standard library over many random values, using a distance in float steps for the exponential
 * and a relative error for the square root.
 */
#include "core/imageprocessing/Normalization.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tests/core/imageprocessing/FloatBits.h"

namespace quarn::imageProcessing {
namespace {

using testing::kInf;
using testing::kNaN;

float lane0(__m128 v) { return _mm_cvtss_f32(v); }
float expPs(float x) { return lane0(exp_ps(_mm_set1_ps(x))); }
float sqrtPs(float x) { return lane0(sqrt_ps(_mm_set1_ps(x))); }

// Turns a float into an integer that grows with its value, so that neighbouring floats differ by 1
// and a subtraction counts the steps between them. Negative floats store sign and magnitude, hence
// the negation; +0 and -0 both become 0.
std::int64_t ordered(float v) {
    std::int32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits < 0 ? -static_cast<std::int64_t>(bits & 0x7FFFFFFF) : bits;
}

TEST(Normalization, NormalizeMapsTheExtremesToZeroAndOne) {
    const std::vector<float> src = {15, 10, 20, 12.5f, 17.5f, 10};
    std::vector<float> dst(src.size());
    float lo = -1, hi = -1;
    // Three floats per row make a stride of 12 bytes. The minimum 10 and maximum 20 are taken over
    // both rows, so 12.5 becomes 2.5 / 10 = 0.25.
    Normalization::normalize(src.data(), 12, dst.data(), 12, &lo, &hi, 3, 2);
    EXPECT_EQ(lo, 10.0f);
    EXPECT_EQ(hi, 20.0f);
    EXPECT_EQ(dst, (std::vector<float>{0.5f, 0.0f, 1.0f, 0.25f, 0.75f, 0.0f}));

    const std::vector<std::uint16_t> counts = {15, 10, 20, 12, 18, 10};
    std::uint16_t lo16 = 0, hi16 = 0;
    // A plane of one row never steps to a next one, so a stride of 0 will do.
    Normalization::normalize(counts.data(), 0, dst.data(), 0, &lo16, &hi16, 6, 1);
    EXPECT_EQ(lo16, 10);
    EXPECT_EQ(hi16, 20);
    EXPECT_EQ(dst, (std::vector<float>{0.5f, 0.0f, 1.0f, 0.2f, 0.8f, 0.0f}));

    // A constant plane: the scale is infinite, so every value is 0 * infinity, NaN.
    const std::vector<float> flat(4, 3.0f);
    Normalization::normalize(flat.data(), 0, dst.data(), 0, &lo, &hi, 4, 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::isnan(dst[static_cast<std::size_t>(i)]));
    }
    EXPECT_THROW(Normalization::normalize(flat.data(), 0, dst.data(), 0, nullptr, &hi, 4, 1), cv::Exception);
}

TEST(Normalization, DenormalizeToSixteenBitsTruncatesAndSaturates) {
    struct Case {
        float in;
        std::uint16_t out;
    };
    // offset 10, scale 10: v * 10 + 10.
    const Case cases[] = {{0.5f, 15},      {0.99f, 19},    {-1.0f, 0},      {-1.05f, 0},  {-0.95f, 0},
                          {6552.4f, 65534}, {6552.5f, 65535}, {7000.0f, 65535}, {kInf, 65535}, {-kInf, 0},
                          {kNaN, 0},       {0.0f, 10}};
    std::vector<float> in;
    for (const Case& c : cases) {
        in.push_back(c.in);
    }
    std::vector<std::uint16_t> out(in.size());
    // 0.99 gives 19.9, which is cut to 19 and not rounded to 20; -0.95 gives 0.5 and becomes 0.
    // Sums beyond 65535 stop there, and NaN becomes 0.
    Normalization::denormalize(in.data(), 0, out.data(), 0, 10.0f, 10.0f, static_cast<int>(in.size()), 1);
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i], cases[i].out) << cases[i].in;
    }
    std::vector<float> f(in.size());
    Normalization::denormalize(in.data(), 0, f.data(), 0, 10.0f, 10.0f, static_cast<int>(in.size()), 1);
    EXPECT_EQ(f[0], 15.0f);
    // This overload writes its result over the input, so it has to come after the calls that still
    // need the original values.
    Normalization::denormalize(in.data(), 0, 10.0f, 10.0f, static_cast<int>(in.size()), 1);
    EXPECT_EQ(in[0], 15.0f);
}

TEST(Normalization, ValidateNaNFindsANaNAnywhere) {
    std::vector<float> plane(4 * 3, 1.0f);
    EXPECT_TRUE(Normalization::validateNaN(plane.data(), 16, 4, 3));
    // The last element is the final column of the final row, the place a loop that stops early
    // would miss.
    plane.back() = kNaN;
    EXPECT_FALSE(Normalization::validateNaN(plane.data(), 16, 4, 3));
    EXPECT_TRUE(Normalization::validateNaN(plane.data(), 16, 3, 3));  // the NaN lies outside a narrower plane
    EXPECT_TRUE(Normalization::validateNaN(nullptr, 0, 0, 3));
    EXPECT_TRUE(Normalization::validateNaN(plane.data(), 16, -4, 3));  // a negative size holds no value
}

TEST(Normalization, ExpPsIsTheCephesExponential) {
    EXPECT_EQ(expPs(0.0f), 1.0f);
    EXPECT_EQ(expPs(1.0f), 2.7182817f);
    // Inputs above about 88.376 are clamped, so even infinity gives a large finite value.
    EXPECT_EQ(expPs(100.0f), expPs(88.37626f));
    EXPECT_NEAR(expPs(100.0f), 2.406e38f, 0.001e38f);
    EXPECT_TRUE(std::isfinite(expPs(kInf)));
    // This result lies below the smallest normal float, about 1.18e-38. Slightly further down, at
    // -87.7, the result is exactly 0.
    EXPECT_NEAR(expPs(-87.683f), 8.313e-39f, 0.001e-39f);
    EXPECT_EQ(expPs(-87.7f), 0.0f);
    EXPECT_EQ(expPs(-100.0f), 0.0f);
    EXPECT_EQ(expPs(-kInf), 0.0f);
    EXPECT_TRUE(std::isnan(expPs(kNaN)));

    // Within one unit in the last place of the correctly rounded exponential.
    std::mt19937 generator(17);
    std::uniform_real_distribution<float> value(-87.0f, 88.37f);
    std::int64_t worst = 0;
    for (int i = 0; i < 1000000; i += 4) {
        // _mm_load_ps and _mm_store_ps require 16-byte alignment, which a plain float array does
        // not guarantee.
        alignas(16) float x[4], y[4];
        for (float& v : x) {
            v = value(generator);
        }
        _mm_store_ps(y, exp_ps(_mm_load_ps(x)));
        for (int lane = 0; lane < 4; ++lane) {
            // The reference is computed in double and rounded once to float, so its own error
            // hardly counts in the distance.
            const float expected = static_cast<float>(std::exp(static_cast<double>(x[lane])));
            const std::int64_t distance = std::llabs(ordered(y[lane]) - ordered(expected));
            worst = std::max(worst, distance);
            ASSERT_LE(distance, 1) << "exp(" << x[lane] << ")";
        }
    }
    RecordProperty("worstUlp", static_cast<int>(worst));
}

TEST(Normalization, SqrtPsIsCloseToTheSquareRoot) {
    EXPECT_NEAR(sqrtPs(4.0f), 2.0f, 2e-5f);
    // Zero gives NaN here, whereas std::sqrt returns 0; callers that can meet a zero have to allow
    // for it.
    EXPECT_TRUE(std::isnan(sqrtPs(0.0f)));
    EXPECT_TRUE(std::isnan(sqrtPs(-1.0f)));
    std::mt19937 generator(19);
    std::uniform_real_distribution<float> exponent(-30.0f, 30.0f);
    for (int i = 0; i < 100000; ++i) {
        // Drawing the exponent evenly spreads the inputs over all magnitudes from 2^-30 to 2^30.
        // The tolerance is scaled by the root, so the same relative error is allowed throughout.
        const float x = std::exp2(exponent(generator));
        EXPECT_NEAR(sqrtPs(x), std::sqrt(x), 3e-5f * std::sqrt(x)) << x;
    }
}

}  // namespace
}  // namespace quarn::imageProcessing
