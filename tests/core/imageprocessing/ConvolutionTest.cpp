/*
 * Checks the convolution routines against slow reference sums, exact shift kernels and calls that
 * must be refused. Seeded planes and kernels go through a routine, and the result is compared with
 * a direct sum over the same data. The references encode two border rules: the square, M x N and
 * seven-tap forms repeat the edge pixel, while the general separable form mirrors around it. They
 * also encode two kernel directions, since the seven-tap passes apply their kernel reversed and
 * the others do not. Strides are in bytes, and tests that pass 0 rely on rows being tightly
 * packed.
 */
#include "core/imageprocessing/Convolution.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace quarn::imageProcessing {
namespace {

// A tightly packed, row-major image. at() does no range check, so the reference sums clamp or
// reflect coordinates before calling it. stride() is in bytes, at 4 per float.
struct Plane {
    int width, height;
    std::vector<float> values;
    float at(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
    int stride() const { return width * 4; }
};

// The same seed gives the same plane on each run. No value exceeds 200 in magnitude, a bound that
// the tolerance of the edge-extension test builds on.
Plane seededPlane(int width, int height, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-50.0f, 200.0f);
    Plane p{width, height, std::vector<float>(static_cast<std::size_t>(width) * height)};
    for (float& v : p.values) {
        v = value(generator);
    }
    return p;
}

std::vector<float> seededKernel(int n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> k(static_cast<std::size_t>(n));
    for (float& v : k) {
        v = value(generator);
    }
    return k;
}

// The correlation with edge extension, in double.
std::vector<double> naiveReplicate(Plane const& src, std::vector<float> const& k, int kh, int kw) {
    std::vector<double> out(src.values.size());
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            double sum = 0;
            for (int i = 0; i < kh; ++i) {
                for (int j = 0; j < kw; ++j) {
                    // The kernel is centred and not flipped: tap j reads column x + j - kw / 2.
                    // With kw = 5 at x = 0, taps 0 and 1 ask for columns -2 and -1, and both are
                    // clamped to column 0.
                    const int sx = std::clamp(x + j - kw / 2, 0, src.width - 1);
                    const int sy = std::clamp(y + i - kh / 2, 0, src.height - 1);
                    sum += static_cast<double>(k[static_cast<std::size_t>(i) * kw + j]) * src.at(sx, sy);
                }
            }
            out[static_cast<std::size_t>(y) * src.width + x] = sum;
        }
    }
    return out;
}

using SquareFn = void (*)(const float*, int, const float*, float*, int, int, int, bool);

// Runs each kernel form over planes that are often smaller than the kernel. On the 1 x 1 plane all
// 225 taps of the 15 x 15 kernel read the same pixel, so borders on both sides overlap.
TEST(Convolution, SquareAndMxNFormsMatchTheEdgeExtendedCorrelation) {
    struct Form {
        const char* name;
        int kh, kw;
        SquareFn square;  // null: convolveMxN
    };
    const Form forms[] = {{"3x3", 3, 3, Convolution::convolve3x3}, {"5x5", 5, 5, Convolution::convolve5x5},
                          {"7x7", 7, 7, Convolution::convolve7x7}, {"9x9", 9, 9, Convolution::convolve9x9},
                          {"MxN 3x5", 3, 5, nullptr},               {"MxN 15x15", 15, 15, nullptr},
                          {"MxN 1x7", 1, 7, nullptr}};
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {2, 2}, {1, 9}, {9, 1}, {23, 17}, {64, 5}};
    for (const Form& form : forms) {
        const std::vector<float> k = seededKernel(form.kh * form.kw, 3);
        double kernelWeight = 0;
        for (float v : k) {
            kernelWeight += std::fabs(v);
        }
        for (const auto& size : sizes) {
            SCOPED_TRACE(::testing::Message() << form.name << " on " << size.width << "x" << size.height);
            const Plane src = seededPlane(size.width, size.height, 7);
            std::vector<float> dst(src.values.size(), -1.0f);
            if (form.square) {
                form.square(src.values.data(), src.stride(), k.data(), dst.data(), src.stride(), src.width, src.height,
                            false);
            } else {
                // Argument order differs between image and kernel: the plane is given as width
                // then height, the kernel as rows then columns.
                Convolution::convolveMxN(src.values.data(), src.stride(), k.data(), dst.data(), src.stride(),
                                         src.width, src.height, form.kh, form.kw, false);
            }
            const std::vector<double> expected = naiveReplicate(src, k, form.kh, form.kw);
            // Rounding error grows with the size of the terms, so the tolerance scales with the
            // sum of absolute taps times the largest pixel magnitude. Absolute taps adding up to
            // 4.5 would allow 1e-6 x 4.5 x 200 = 0.0009.
            const double tolerance = 1e-6 * kernelWeight * 200.0;
            for (std::size_t i = 0; i < dst.size(); ++i) {
                ASSERT_NEAR(dst[i], expected[i], tolerance) << "at " << i;
            }
        }
    }
}

TEST(Convolution, LargeKernelsSumDirectlyWithoutNoiseFarFromABrightPixel) {
    // One bright pixel: a 15 x 15 (and 9 x 9) box leaves exactly 0 beyond its reach.
    for (const int size : {9, 15}) {
        SCOPED_TRACE(size);
        const int width = 64;
        const int height = 48;
        std::vector<float> src(static_cast<std::size_t>(width) * height, 0.0f);
        // 1e8 is exact in float, yet neighbouring floats there are 8 apart. A method that mixes
        // distant pixels, such as a Fourier transform, would leave visible residue where the
        // direct sum gives exactly 0.
        src[static_cast<std::size_t>(20) * width + 20] = 1e8f;
        const std::vector<float> ones(static_cast<std::size_t>(size) * size, 1.0f);
        std::vector<float> dst(src.size(), -1.0f);
        Convolution::convolveMxN(src.data(), 0, ones.data(), dst.data(), 0, width, height, size, size, false);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // With size 15 the reach is 7, so columns and rows 13 to 27 see the bright pixel.
                // With size 9 it is 4, giving 16 to 24. The initial -1 matches neither expected
                // value, so a pixel left unwritten fails.
                const bool reached = std::abs(x - 20) <= size / 2 && std::abs(y - 20) <= size / 2;
                ASSERT_EQ(dst[static_cast<std::size_t>(y) * width + x], reached ? 1e8f : 0.0f) << x << "," << y;
            }
        }
    }
}

TEST(Convolution, ZeroTapsStillWeighNonFinitePixels) {
    // Every tap counts, 0 x inf = NaN: an infinite pixel makes NaN all around it within the
    // kernel's reach, whatever the kernel's size.
    constexpr int n = 11;
    // The largest kernel reaches 4 pixels from the centre at 5, that is 1 to 9 of 0 to 10. One
    // ring of untouched pixels therefore remains to show that NaN does not spread further.
    for (const int size : {3, 7, 9}) {
        SCOPED_TRACE(size);
        std::vector<float> src(static_cast<std::size_t>(n) * n, 2.0f);
        src[5 * n + 5] = std::numeric_limits<float>::infinity();
        std::vector<float> centre(static_cast<std::size_t>(size) * size, 0.0f);
        centre[centre.size() / 2] = 1.0f;
        std::vector<float> dst(src.size(), -1.0f);
        Convolution::convolveMxN(src.data(), 0, centre.data(), dst.data(), 0, n, n, size, size, false);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const float v = dst[static_cast<std::size_t>(y) * n + x];
                // The infinite pixel itself stays infinite: it meets the single tap of 1, and the
                // zero taps there see only finite neighbours. Its neighbours compute 1 x 2 + 0 x
                // inf, which is NaN.
                if (x == 5 && y == 5) {
                    EXPECT_EQ(v, std::numeric_limits<float>::infinity());
                } else if (std::abs(x - 5) <= size / 2 && std::abs(y - 5) <= size / 2) {
                    EXPECT_TRUE(std::isnan(v)) << x << "," << y << ": " << v;
                } else {
                    EXPECT_EQ(v, 2.0f) << x << "," << y;
                }
            }
        }
    }
}

// A kernel with a single 1 only copies pixels, so exact equality is required. The shifted copies
// also fix the kernel's orientation, which symmetric kernels would hide.
TEST(Convolution, IdentityAndShiftKernelsAreExact) {
    const Plane src = seededPlane(11, 6, 9);
    std::vector<float> dst(src.values.size());
    const float identity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    Convolution::convolve3x3(src.values.data(), src.stride(), identity, dst.data(), src.stride(), 11, 6, false);
    EXPECT_EQ(dst, src.values);

    // Tap 0 reads one pixel up and one to the left. A flipped kernel would read down and right
    // instead.
    const float topLeft[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    Convolution::convolve3x3(src.values.data(), src.stride(), topLeft, dst.data(), src.stride(), 11, 6, true);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 11; ++x) {
            ASSERT_EQ(dst[static_cast<std::size_t>(y) * 11 + x], src.at(std::max(x - 1, 0), std::max(y - 1, 0)));
        }
    }

    // A 15-element M x N kernel, row-major: 1 at row 0, column 4 reads one row up, two columns right.
    float wide[15] = {};
    // This also tells rows from columns: if the 3 x 5 kernel were taken as 5 x 3, element 4 would
    // be row 1, column 1 and would read the pixel straight above.
    wide[4] = 1.0f;
    Convolution::convolveMxN(src.values.data(), src.stride(), wide, dst.data(), src.stride(), 11, 6, 3, 5, false);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 11; ++x) {
            ASSERT_EQ(dst[static_cast<std::size_t>(y) * 11 + x], src.at(std::min(x + 2, 10), std::max(y - 1, 0)));
        }
    }
}

// Equal taps that sum to 1 must return the constant even where the kernel hangs over the edge.
// Zero padding would fail: a corner would keep 9 of 25 taps and give 15.12. The small tolerance is
// there because 1/25 has no exact float.
TEST(Convolution, BoxMeanOfAConstantPlaneKeepsTheConstantAtTheBorders) {
    const std::vector<float> src(7 * 5, 42.0f);
    std::vector<float> dst(src.size());
    const std::vector<float> box(25, 1.0f / 25.0f);
    Convolution::convolve5x5(src.data(), 28, box.data(), dst.data(), 28, 7, 5, false);
    for (float v : dst) {
        EXPECT_NEAR(v, 42.0f, 1e-4f);
    }
}

// Each refused call must throw cv::Exception before writing anything. The cases cover an even
// height, an even width, a zero size, a null kernel and a destination that overlaps the source.
TEST(Convolution, RefusesEvenKernelsAndADestinationOverTheSource) {
    std::vector<float> plane(20, 1.0f);
    const std::vector<float> before = plane;
    std::vector<float> other(20, 0.0f);
    const float k[16] = {};
    EXPECT_THROW(Convolution::convolveMxN(plane.data(), 0, k, other.data(), 0, 5, 4, 4, 3, false),
                 cv::Exception);
    EXPECT_THROW(Convolution::convolveMxN(plane.data(), 0, k, other.data(), 0, 5, 4, 3, 2, false),
                 cv::Exception);
    EXPECT_THROW(Convolution::convolveMxN(plane.data(), 0, k, other.data(), 0, 5, 4, 0, 3, false),
                 cv::Exception);
    EXPECT_THROW(Convolution::convolve3x3(plane.data(), 0, k, plane.data(), 0, 5, 4, false), cv::Exception);
    // A partial overlap: the 5 x 3 source covers elements 0 to 14 and the destination 3 to 17.
    // Comparing only the two start pointers would miss it.
    EXPECT_THROW(Convolution::convolve3x3(plane.data(), 0, k, plane.data() + 3, 0, 5, 3, false),
                 cv::Exception);
    EXPECT_THROW(Convolution::convolve3x3(plane.data(), 0, nullptr, other.data(), 0, 5, 4, false),
                 cv::Exception);
    EXPECT_THROW(Convolution::convolve7x7SeparableX(plane.data(), 0, k, plane.data(), 0, 5, 4), cv::Exception);
    EXPECT_THROW(Convolution::convolveSeparable(plane.data(), 0, k, k, 0, other.data(), 0, 5, 4),
                 cv::Exception);
    // The kernels are all zeros, so a filter that had started writing over the source would have
    // turned its ones into zeros.
    EXPECT_EQ(plane, before);
    EXPECT_EQ(other, std::vector<float>(20, 0.0f));
}

// Mirrors an index around the edge pixel without repeating it: for n = 5, -1 becomes 1 and 5
// becomes 3. The loop handles indices that need several bounces, as with n = 2, where -3 goes to
// 3, then -1, then 1.
int reflect101(int i, int n) {
    // With a single pixel the mirroring would swap 1 and -1 forever, so this case must return
    // early.
    if (n == 1) {
        return 0;
    }
    while (i < 0 || i >= n) {
        i = i < 0 ? -i : 2 * n - 2 - i;
    }
    return i;
}

TEST(Convolution, SeparableFormFiltersRowsThenColumnsWithReflectedBorders) {
    for (const auto& [width, height, size] : {std::tuple{13, 9, 5}, std::tuple{4, 3, 3}, std::tuple{1, 6, 3}}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height << " kernel " << size);
        const Plane src = seededPlane(width, height, 21);
        // The two kernels use different seeds, so swapping the horizontal and vertical taps
        // changes the result.
        const std::vector<float> kx = seededKernel(size, 4);
        const std::vector<float> ky = seededKernel(size, 5);
        std::vector<float> dst(src.values.size());
        Convolution::convolveSeparable(src.values.data(), src.stride(), kx.data(), ky.data(), size, dst.data(),
                                       src.stride(), width, height);
        // The row pass is kept in double, so the reference adds almost no rounding of its own
        // before the column pass reads it.
        std::vector<double> rows(src.values.size());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                double sum = 0;
                for (int k = 0; k < size; ++k) {
                    sum += kx[static_cast<std::size_t>(k)] * src.at(reflect101(x + k - size / 2, width), y);
                }
                rows[static_cast<std::size_t>(y) * width + x] = sum;
            }
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                double sum = 0;
                for (int k = 0; k < size; ++k) {
                    sum += ky[static_cast<std::size_t>(k)] *
                           rows[static_cast<std::size_t>(reflect101(y + k - size / 2, height)) * width + x];
                }
                // In the extreme case a result reaches 200 x 5 x 5 = 5000, where neighbouring
                // floats are about 0.0005 apart, hence the tolerance of 0.001.
                ASSERT_NEAR(dst[static_cast<std::size_t>(y) * width + x], sum, 1e-3) << x << "," << y;
            }
        }
    }
    // (0, 0, 1) both ways reads one to the right and one down; the last column reflects.
    const Plane src = seededPlane(6, 4, 8);
    const float next[3] = {0, 0, 1};
    std::vector<float> dst(src.values.size());
    Convolution::convolveSeparable(src.values.data(), 0, next, next, 3, dst.data(), 0, 6, 4);
    EXPECT_EQ(dst[0], src.at(1, 1));
    // Column 5 asks for column 6, which reflects to 2 x 6 - 2 - 6 = 4. Repeating the edge would
    // have read column 5.
    EXPECT_EQ(dst[5], src.at(4, 1));
    // Row 3 is the last one and asks for row 4, which reflects to row 2, while column 2 simply
    // reads column 3.
    EXPECT_EQ(dst[3 * 6 + 2], src.at(3, 2));
}

// The seven-tap formula in its order: kernel[3 - j] weighs the pixel j to the right (below),
// summed from j = -3 to 3 in single precision.
float sevenTapReference(const float* kernel, std::vector<float> const& line, int i) {
    const int last = static_cast<int>(line.size()) - 1;
    // Starts with the leftmost term, j = -3, which takes kernel[6]. Float addition is not
    // associative, so another order of the sum could change the last bit and break the exact
    // comparisons that use this value.
    float sum = kernel[6] * line[static_cast<std::size_t>(std::clamp(i - 3, 0, last))];
    for (int j = -2; j <= 3; ++j) {
        sum += kernel[3 - j] * line[static_cast<std::size_t>(std::clamp(i + j, 0, last))];
    }
    return sum;
}

// Up to a length of 6 no pixel has all seven taps inside the line. At 7 only the middle pixel
// does, and at 9 there are three. The loop so covers lines that are all border as well as the
// first ones with an interior.
TEST(Convolution, SevenTapPassesAreBitExactForEveryNarrowSize) {
    const std::vector<float> kernel = seededKernel(7, 31);
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        const int across = 3;
        // X pass: n wide, `across` high.
        const Plane wide = seededPlane(n, across, static_cast<unsigned>(n));
        std::vector<float> out(wide.values.size());
        Convolution::convolve7x7SeparableX(wide.values.data(), wide.stride(), kernel.data(), out.data(), wide.stride(),
                                           n, across);
        for (int y = 0; y < across; ++y) {
            // Copies row y out on its own, so that clamping stops at the ends of this row and
            // cannot reach into the next.
            const std::vector<float> line(wide.values.begin() + y * n, wide.values.begin() + (y + 1) * n);
            for (int x = 0; x < n; ++x) {
                ASSERT_EQ(out[static_cast<std::size_t>(y) * n + x], sevenTapReference(kernel.data(), line, x));
            }
        }
        // Y pass: `across` wide, n high.
        const Plane tall = seededPlane(across, n, static_cast<unsigned>(n + 100));
        // Clears the X results, so a Y pass that skipped a pixel could not pass on a leftover
        // value.
        out.assign(tall.values.size(), 0.0f);
        Convolution::convolve7x7SeparableY(tall.values.data(), tall.stride(), kernel.data(), out.data(), tall.stride(),
                                           across, n);
        for (int x = 0; x < across; ++x) {
            // The column is gathered into a contiguous line, which lets the same reference serve
            // both directions.
            std::vector<float> line;
            for (int y = 0; y < n; ++y) {
                line.push_back(tall.at(x, y));
            }
            for (int y = 0; y < n; ++y) {
                ASSERT_EQ(out[static_cast<std::size_t>(y) * across + x], sevenTapReference(kernel.data(), line, y));
            }
        }
    }
    // kernel[0] weighs the pixel three to the right.
    const Plane src = seededPlane(10, 1, 77);
    // An unflipped kernel would read three to the left here. Pixel 0 must read pixel 3, and pixels
    // 7 to 9 ask for 10 to 12, which clamp to 9, hence the min below.
    const float first[7] = {1, 0, 0, 0, 0, 0, 0};
    std::vector<float> out(10);
    Convolution::convolve7x7SeparableX(src.values.data(), 0, first, out.data(), 0, 10, 1);
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(out[static_cast<std::size_t>(x)], src.at(std::min(x + 3, 9), 0));
    }
}

}  // namespace
}  // namespace quarn::imageProcessing
