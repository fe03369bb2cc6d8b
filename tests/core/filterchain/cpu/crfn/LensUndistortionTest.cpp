// Lens undistortion: the identity without coefficients, worked 4 × 4 examples of the radial and
// the decentering term, grids smaller or larger than the frame, and NaN pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/LensUndistortion.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"

namespace uas_crfn {
namespace {

using test::array;
using test::empty;
using test::extents;
using test::Floats;
using test::seededFloats;
using test::values;

// The 4 × 4 frame holding 1 … 16 row by row, stored column-major.
Floats undistortCountingFrame() {
    // Column-major storage puts row r, column c at c·4 + r, both from 0. Row 2, column 3 counted
    // from 1 is therefore element 2·4 + 1 = 9 and holds 7.
    std::vector<float> v(16);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) v[c * 4 + r] = static_cast<float>(r * 4 + c + 1);
    return array<Floats>({4, 4}, v);
}

// The arguments of one call. All the coefficients start at 0, so a test sets just the term it
// studies. The grid s is {columns, rows}, the reverse of the arrays' {rows, columns}, and starts
// empty, so a test that expects pixels must set it.
struct UndistortLens {
    double f = 1.0;
    double s[2] = {0, 0};
    double xpoff = 0.0;
    double ypoff = 0.0;
    double k1 = 0.0;
    double k2 = 0.0;
    double k3 = 0.0;
    double p1 = 0.0;
    double p2 = 0.0;
};

Floats undistortWith(emxArray_real32_T const* frame, UndistortLens const& lens) {
    auto out = empty<Floats>();
    Undistort(frame, lens.f, lens.s, lens.xpoff, lens.ypoff, lens.k1, lens.k2, lens.k3, lens.p1, lens.p2, out.get());
    return out;
}

// Row and column count from 1, as in the tests' comments.
float undistortAt(Floats const& a, int row, int col) { return a->elements[(col - 1) * a->sizes[0] + (row - 1)]; }

TEST(CrfnUndistort, NoCoefficientsIsTheIdentity) {
    auto const pixels = seededFloats(7 * 9, 41u, 1.0f, 2.0f);
    auto const frame = array<Floats>({7, 9}, pixels);
    UndistortLens lens;
    lens.f = 3.0;
    lens.s[0] = 9;
    lens.s[1] = 7;
    lens.xpoff = 1.3;
    lens.ypoff = -0.7;
    auto const out = undistortWith(frame.get(), lens);
    EXPECT_EQ(extents(out.get()), (std::vector<int>{7, 9}));
    auto const got = values(out);
    // Neighbouring singles between 1 and 2 are about 1.2e-7 apart, so this tolerance in effect
    // demands equality. The focal length and the principal point offsets must cancel out entirely
    // when no coefficient bends the grid.
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], pixels[k], 1e-13 * 2.0) << k;
}

TEST(CrfnUndistort, RadialAndDecenteringExamples) {
    auto const frame = undistortCountingFrame();
    UndistortLens radial;
    radial.f = 2.0;
    radial.s[0] = radial.s[1] = 4;
    radial.k1 = 1.0;
    auto const bent = undistortWith(frame.get(), radial);
    EXPECT_EQ((std::vector<float>{undistortAt(bent, 1, 1), undistortAt(bent, 1, 2), undistortAt(bent, 1, 3),
                                  undistortAt(bent, 1, 4)}),
              (std::vector<float>{1, 2, 4, 4}));
    // The frame holds whole numbers, and 7 at this place, so 7.5 can only come from interpolating
    // between pixels.
    EXPECT_EQ(undistortAt(bent, 2, 3), 7.5f);

    UndistortLens decentering;
    decentering.s[0] = decentering.s[1] = 4;
    decentering.p2 = 0.1;
    auto const shifted = undistortWith(frame.get(), decentering);
    EXPECT_EQ(undistortAt(shifted, 1, 1), 1.3f);
    EXPECT_EQ(undistortAt(shifted, 1, 4), 4.0f);
}

TEST(CrfnUndistort, GridSizesAreKeptInsideTheOutput) {
    auto const frame = undistortCountingFrame();
    UndistortLens none;
    // A zero, negative or NaN column count makes the grid empty even though the row count is
    // valid. The output still takes the frame's 4 × 4 size, filled with zeros.
    for (double const s : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        none.s[0] = s;
        none.s[1] = 4;
        EXPECT_EQ(values(undistortWith(frame.get(), none)), std::vector<float>(16, 0.0f)) << s;
    }

    // A 3 × 2 grid (s1 = 2 columns, s2 = 3 rows) fills the top-left corner only.
    UndistortLens small;
    small.s[0] = 2;
    small.s[1] = 3;
    auto const corner = undistortWith(frame.get(), small);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            float const expected = (r <= 3 && c <= 2) ? undistortAt(frame, r, c) : 0.0f;
            EXPECT_EQ(undistortAt(corner, r, c), expected) << r << "," << c;
        }

    // A landscape frame given the portrait size: the grid of 32 rows is clipped to the 24 rows.
    auto const landscape = array<Floats>({24, 32}, seededFloats(24 * 32, 43u));
    // The grid is 24 columns by 32 rows on a frame of 24 rows by 32 columns. Its rows 25 … 32 have
    // no place in the output, and the output's columns 25 … 32 are never filled, so the last one
    // must be 0.
    UndistortLens exchanged;
    exchanged.s[0] = 24;
    exchanged.s[1] = 32;
    exchanged.k1 = 0.01;
    auto const clipped = undistortWith(landscape.get(), exchanged);
    EXPECT_EQ(extents(clipped.get()), (std::vector<int>{24, 32}));
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(undistortAt(clipped, r, 32), 0.0f);

    // The output may not be the frame itself. The grid left in none.s is empty by now, so the
    // refusal does not depend on there being pixels to write.
    auto same = array<Floats>({4, 4});
    EXPECT_THROW(Undistort(same.get(), 1, none.s, 0, 0, 0, 0, 0, 0, 0, same.get()), std::invalid_argument);
}

TEST(CrfnUndistort, NanPixelsBecomeZeroWhereTheyAreSampled) {
    auto pixels = seededFloats(5 * 6, 44u, 1.0f, 2.0f);
    pixels[2 * 5 + 2] = std::numeric_limits<float>::quiet_NaN();  // row 3, column 3
    auto const frame = array<Floats>({5, 6}, pixels);
    UndistortLens identity;
    identity.s[0] = 6;
    identity.s[1] = 5;
    // Only element 2·5 + 2 = 12 may change. Its neighbours are the delicate part: 0 · NaN is NaN,
    // so a neighbour that took this pixel in with weight 0 would be lost too.
    auto const got = values(undistortWith(frame.get(), identity));
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], k == 12 ? 0.0f : pixels[k]) << k;
}

}  // namespace
}  // namespace uas_crfn
