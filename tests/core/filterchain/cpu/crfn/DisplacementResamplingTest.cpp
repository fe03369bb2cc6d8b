// Warping through a displacement field: the documented cases, a double-precision bilinear
// reference on random fields, and the size check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/DisplacementResampling.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"

namespace uas_crfn {
namespace {

using test::array;
using test::Bools;
using test::empty;
using test::Floats;
using test::values;

// The 5 × 5 image whose pixel (r, c) holds 10r + c.
test::Floats crfnTensAndOnes() {
    std::vector<float> v;
    // Columns form the outer loop because the storage is column-major; pixel (3, 3), value 33,
    // lands at index 12.
    for (int c = 1; c <= 5; ++c) {
        for (int r = 1; r <= 5; ++r) v.push_back(static_cast<float>(10 * r + c));
    }
    return array<Floats>({5, 5}, v);
}

struct CrfnWarp {
    std::vector<float> out;
    std::vector<bool> mask;
};

// Shifts the whole image by one constant displacement, u along the rows and v along the columns.
// Output pixel (r, c) is read at (r − u, c − v), so a positive u moves the content down.
CrfnWarp crfnWarp(emxArray_real32_T const* image, float u, float v) {
    int const m = image->sizes[0];
    int const n = image->sizes[1];
    auto const U = array<Floats>({m, n}, std::vector<float>(static_cast<std::size_t>(m) * n, u));
    auto const V = array<Floats>({m, n}, std::vector<float>(static_cast<std::size_t>(m) * n, v));
    auto out = empty<Floats>();
    auto mask = empty<Bools>();
    resample_ale_simple(image, U.get(), V.get(), out.get(), mask.get());
    return {values(out), values(mask)};
}

TEST(CrfnDisplacementResampling, DocumentedShifts) {
    auto const image = crfnTensAndOnes();
    CrfnWarp const still = crfnWarp(image.get(), 0, 0);
    EXPECT_EQ(still.out, values(image));
    for (int c = 1; c <= 5; ++c) {
        // A position y counts as valid when 2 < y ≤ m − 1. With five rows and no shift that leaves
        // rows 3 and 4, and likewise for the columns.
        for (int r = 1; r <= 5; ++r) EXPECT_EQ(still.mask[(r - 1) + 5 * (c - 1)], r >= 3 && r <= 4 && c >= 3 && c <= 4);
    }

    CrfnWarp const half = crfnWarp(image.get(), 0.5f, 0);
    for (int c = 1; c <= 5; ++c) {
        // Row 1 is read at 0.5, where both neighbours clamp to row 1, so it keeps 10 + c. Row 2 is
        // read at 1.5, halfway between 10 + c and 20 + c.
        EXPECT_EQ(half.out[5 * (c - 1)], 10.0f + c);
        EXPECT_EQ(half.out[1 + 5 * (c - 1)], 15.0f + c);
    }

    CrfnWarp const up = crfnWarp(image.get(), -1, 0);
    for (int c = 1; c <= 5; ++c) {
        for (int r = 1; r <= 5; ++r) {
            // Each row is read one row further down, and row 5 repeats itself because row 6 clamps
            // to it. The valid rows move up by one with it.
            EXPECT_EQ(up.out[(r - 1) + 5 * (c - 1)], 10.0f * std::min(r + 1, 5) + c);
            EXPECT_EQ(up.mask[(r - 1) + 5 * (c - 1)], r >= 2 && r <= 3 && c >= 3 && c <= 4);
        }
    }
    // Pixel (3, 3) is read at row 2.75 and column 2.25: 10 · 2.75 + 2.25 = 29.75. Unequal shifts
    // would expose swapped axes.
    EXPECT_EQ(crfnWarp(image.get(), 0.25f, 0.75f).out[2 + 5 * 2], 29.75f);

    // An infinite neighbour spoils a pixel even with zero weight; NaN displacements give NaN
    // and a false mask.
    auto spoiled = crfnTensAndOnes();
    // This is pixel (2, 3). At zero shift pixel (3, 3) still reads it with weight 0, and infinity
    // times 0 is NaN.
    spoiled->elements[1 + 5 * 2] = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::isnan(crfnWarp(spoiled.get(), 0, 0).out[2 + 5 * 2]));
    CrfnWarp const lost = crfnWarp(image.get(), std::nanf(""), 0);
    EXPECT_TRUE(std::isnan(lost.out[12]));
    EXPECT_FALSE(lost.mask[12]);
}

TEST(CrfnDisplacementResampling, RandomFieldsMatchABilinearReference) {
    std::mt19937 generator(5);
    // Shifts of up to three pixels push positions near the border outside the image, so the
    // clamping is tested too.
    std::uniform_real_distribution<float> shift(-3.0f, 3.0f);
    int const m = 31;
    int const n = 27;
    std::vector<float> const image = test::seededFloats(static_cast<std::size_t>(m) * n, 6u, 0.0f, 100.0f);
    std::vector<float> u(image.size());
    std::vector<float> v(image.size());
    for (float& value : u) value = shift(generator);
    for (float& value : v) value = shift(generator);
    auto out = empty<Floats>();
    auto mask = empty<Bools>();
    resample_ale_simple(array<Floats>({m, n}, image).get(), array<Floats>({m, n}, u).get(),
                        array<Floats>({m, n}, v).get(), out.get(), mask.get());
    // Takes 1-based positions and clamps them, so a neighbour outside the image reads the nearest
    // edge pixel.
    auto const at = [&](int r, int c) {
        r = std::clamp(r, 1, m);
        c = std::clamp(c, 1, n);
        return static_cast<double>(image[(r - 1) + static_cast<std::size_t>(m) * (c - 1)]);
    };
    for (int c = 1; c <= n; ++c) {
        for (int r = 1; r <= m; ++r) {
            std::size_t const k = (r - 1) + static_cast<std::size_t>(m) * (c - 1);
            double const y = r - static_cast<double>(u[k]);
            double const x = c - static_cast<double>(v[k]);
            // Floor rather than a plain cast, which would round towards zero: r = 1 with u = 1.4
            // gives y = −0.4, so r0 = −1 and fy = 0.6, while a cast would give r0 = 0 and a
            // negative weight.
            int const r0 = static_cast<int>(std::floor(y));
            int const c0 = static_cast<int>(std::floor(x));
            double const fy = y - r0;
            double const fx = x - c0;
            double const expected = (1 - fy) * (1 - fx) * at(r0, c0) + fy * (1 - fx) * at(r0 + 1, c0) +
                                    (1 - fy) * fx * at(r0, c0 + 1) + fy * fx * at(r0 + 1, c0 + 1);
            // The bound is absolute for values up to 1 and relative above, so results near zero do
            // not need an impossible precision.
            EXPECT_NEAR(out->elements[k], expected, 1e-5 * std::max(1.0, std::fabs(expected))) << r << "," << c;
            // Valid means that the four neighbours lie off the outermost rows and columns; with m
            // = 31, r0 runs from 2 to 29.
            EXPECT_EQ(mask->elements[k], r0 >= 2 && r0 + 1 <= m - 1 && c0 >= 2 && c0 + 1 <= n - 1) << r << "," << c;
        }
    }
}

TEST(CrfnDisplacementResampling, MapsOfAnotherSizeAreRefused) {
    auto out = empty<Floats>();
    auto mask = empty<Bools>();
    auto const image = array<Floats>({4, 4});
    // The two calls spoil one map each, first the row shifts with a missing column, then the
    // column shifts with a missing row, so each map's size is checked on its own.
    EXPECT_THROW(resample_ale_simple(image.get(), array<Floats>({4, 3}).get(), array<Floats>({4, 4}).get(), out.get(),
                                     mask.get()),
                 std::invalid_argument);
    EXPECT_THROW(resample_ale_simple(image.get(), array<Floats>({4, 4}).get(), array<Floats>({3, 4}).get(), out.get(),
                                     mask.get()),
                 std::invalid_argument);
}

}  // namespace
}  // namespace uas_crfn
