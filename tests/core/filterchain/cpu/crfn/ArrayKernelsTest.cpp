// The normalization core's array kernels: the documented cases, reference loops in the stated
// summation orders (bit for bit), and OpenCV as an independent oracle.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/ArrayKernels.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"

namespace uas_crfn {
namespace {

using test::array;
using test::Bools;
using test::Doubles;
using test::empty;
using test::extents;
using test::Floats;
using test::Ints;
using test::values;

// The arrays are column-major, so the expected lists run down each column first. A 2 x 3 result
// reads as three pairs.
TEST(CrfnArrayKernels, GridsSequencesAndRepeats) {
    auto X = empty<Doubles>();
    auto Y = empty<Doubles>();
    // The first input gives the columns and the second the rows, so inputs of 3 and 2 values make
    // 2 x 3 grids.
    meshgrid(array<Doubles>({1, 3}, {1, 2, 3}).get(), array<Doubles>({1, 2}, {10, 20}).get(), X.get(), Y.get());
    EXPECT_EQ(extents(X.get()), (std::vector<int>{2, 3}));
    EXPECT_EQ(values(X), (std::vector<double>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(values(Y), (std::vector<double>{10, 20, 10, 20, 10, 20}));
    auto Xf = empty<Floats>();
    auto Yf = empty<Floats>();
    // One empty input empties both grids in both directions: 0 x 0, not 2 x 0.
    b_meshgrid(array<Floats>({1, 0}).get(), array<Floats>({1, 2}, {1, 2}).get(), Xf.get(), Yf.get());
    EXPECT_EQ(extents(Xf.get()), (std::vector<int>{0, 0}));
    EXPECT_EQ(extents(Yf.get()), (std::vector<int>{0, 0}));

    struct Case {
        double d2;
        double n;
        std::vector<double> expected;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // The sequence starts at 1 and ends at d2. A count with a fraction is rounded down, so 2.9
    // gives the two values 1 and 3. A count of 1 gives only the end value, and zero, negative or
    // NaN counts give an empty row.
    Case const cases[] = {{5, 5, {1, 2, 3, 4, 5}}, {7, 1, {7}},   {7, 0, {}},
                          {7, -3, {}},             {7, nan, {}}, {3, 2.9, {1, 3}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.n);
        auto y = empty<Doubles>();
        b_linspace(c.d2, c.n, y.get());
        EXPECT_EQ(extents(y.get()), (std::vector<int>{1, static_cast<int>(c.expected.size())}));
        EXPECT_EQ(values(y), c.expected);
    }

    auto B = empty<Bools>(3);
    // The 1 x 2 input is repeated four times along the third dimension.
    d_repmat(array<Bools>({1, 2}, {true, false}).get(), B.get());
    EXPECT_EQ(extents(B.get()), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(values(B), (std::vector<bool>{true, false, true, false, true, false, true, false}));
}

TEST(CrfnArrayKernels, PowersAndBroadcasts) {
    auto y = empty<Floats>();
    float const nanF = std::numeric_limits<float>::quiet_NaN();
    // Cubes each element, and the result must equal std::pow exactly. NaN is tested on its own
    // because it never compares equal, even to itself.
    e_power(array<Floats>({1, 3}, {2.0f, -1.5f, nanF}).get(), y.get());
    EXPECT_EQ(y->elements[0], std::pow(2.0f, 3.0f));
    EXPECT_EQ(y->elements[1], std::pow(-1.5f, 3.0f));
    EXPECT_TRUE(std::isnan(y->elements[2]));
    // Squares into the array that just held a 1 x 3 result, so the output must take the new 2 x 1
    // shape. Both squares are exact in float.
    power(array<Floats>({2, 1}, {3.0f, -0.5f}).get(), y.get());
    EXPECT_EQ(values(y), (std::vector<float>{9.0f, 0.25f}));
    auto yd = empty<Doubles>();
    b_power(array<Doubles>({1, 1}, {1.5}).get(), yd.get());
    EXPECT_EQ(values(yd), std::vector<double>{2.25});

    auto C = empty<Ints>();
    // Adds a column and a row by stretching each along the other: the first result column is the
    // input plus 0, the second the input plus 1.
    bsxfun(array<Ints>({3}, {10, 20, 30}).get(), array<Ints>({1, 2}, {0, 1}).get(), C.get());
    EXPECT_EQ(extents(C.get()), (std::vector<int>{3, 2}));
    EXPECT_EQ(values(C), (std::vector<int>{10, 20, 30, 11, 21, 31}));

    auto D = empty<Doubles>();
    // Subtracts the matrix from the vector, which is reused for each column: 5 - 1, 7 - 2, 5 - 3,
    // 7 - 4.
    b_bsxfun(array<Doubles>({2}, {5, 7}).get(), array<Doubles>({2, 2}, {1, 2, 3, 4}).get(), D.get());
    EXPECT_EQ(values(D), (std::vector<double>{4, 5, 2, 3}));
    // A vector of length 1 is stretched over all three rows.
    b_bsxfun(array<Doubles>({1}, {5}).get(), array<Doubles>({3, 1}, {1, 2, 3}).get(), D.get());
    EXPECT_EQ(values(D), (std::vector<double>{4, 3, 2}));
    // Divides each column by the vector. A zero divisor gives infinity, as floating-point division
    // does, and no error.
    c_bsxfun(array<Doubles>({2, 2}, {1, 2, 3, 4}).get(), array<Doubles>({2}, {2, 0}).get(), D.get());
    EXPECT_EQ(D->elements[0], 0.5);
    EXPECT_EQ(D->elements[1], std::numeric_limits<double>::infinity());
    EXPECT_EQ(D->elements[2], 1.5);
}

TEST(CrfnArrayKernels, SumsMeansAndStandardDeviation) {
    auto y = empty<Doubles>(1);
    // Sums run along the rows, so a 3 x 0 input still has three rows and gives three zeros. In the
    // 2 x 3 case below the first row is 1 + 3 + 5 = 9.
    sum(array<Doubles>({3, 0}).get(), y.get());
    EXPECT_EQ(values(y), (std::vector<double>{0, 0, 0}));
    sum(array<Doubles>({2, 3}, {1, 2, 3, 4, 5, 6}).get(), y.get());
    EXPECT_EQ(values(y), (std::vector<double>{9, 12}));
    auto means = empty<Doubles>();
    // Means run down the columns, so three columns without rows give three means of nothing, which
    // are NaN.
    mean(array<Doubles>({0, 3}).get(), means.get());
    EXPECT_EQ(extents(means.get()), (std::vector<int>{1, 3}));
    for (double v : values(means)) EXPECT_TRUE(std::isnan(v));
    mean(array<Doubles>({2, 1}, {1, 2}).get(), means.get());
    EXPECT_EQ(values(means), std::vector<double>{1.5});

    float const inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> x;
        float expected;  // NaN: NaN expected
    };
    // The divisor is n - 1: for 1 to 4 the mean is 2.5, the squared deviations add up to 5, and
    // the result is the root of 5 / 3. A single finite value gives 0 instead of dividing by zero.
    // An infinite value gives NaN, because its distance from an infinite mean is undefined.
    Case const cases[] = {{{5.0f}, 0.0f},
                          {{inf}, std::numeric_limits<float>::quiet_NaN()},
                          {{}, std::numeric_limits<float>::quiet_NaN()},
                          {{1, 2, 3, 4}, std::sqrt(5.0f / 3.0f)},
                          {{1, 2, inf}, std::numeric_limits<float>::quiet_NaN()}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.x.size());
        float const got = b_std(array<Floats>({static_cast<int>(c.x.size())}, c.x).get());
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_FLOAT_EQ(got, c.expected);
        }
    }
    // The scaled norm keeps tiny deviations that a plain sum of squares would lose.
    float const tiny = b_std(array<Floats>({2}, {1e-30f, 3e-30f}).get());
    // Both deviations are 1e-30, whose squares would round to zero in float. The true result is
    // the root of 2 times 1e-30; dividing by it turns the tolerance into a relative one.
    EXPECT_NEAR(tiny / 1.41421e-30f, 1.0f, 1e-4f);
}

// The reference orders: blocks of 1024 for f_sum and b_std, kernel columns then rows for b_conv2.
std::vector<float> referencePageSum(std::vector<float> const& x, int page, int pages) {
    // Starts from page 0, so at least one page is required; page is the number of elements in one
    // page.
    std::vector<float> total(x.begin(), x.begin() + page);
    for (int k = 1; k < std::min(pages, 1024); ++k) {
        for (int e = 0; e < page; ++e) total[e] += x[static_cast<std::size_t>(k) * page + e];
    }
    // Each later block is summed on its own and then added as one value. Float addition depends on
    // the order, so a running sum over all pages could differ in the last bits. With 2500 pages
    // the blocks start at 0, 1024 and 2048.
    for (int first = 1024; first < pages; first += 1024) {
        for (int e = 0; e < page; ++e) {
            float block = x[static_cast<std::size_t>(first) * page + e];
            for (int k = first + 1; k < std::min(pages, first + 1024); ++k) block += x[static_cast<std::size_t>(k) * page + e];
            total[e] += block;
        }
    }
    return total;
}

// Finds the mean in blocks, then the root of the summed squares without squaring large or tiny
// numbers directly. Needs at least two values: it reads x[0] and divides by the root of n - 1.
float referenceStd(std::vector<float> const& x) {
    int const n = static_cast<int>(x.size());
    float total = x[0];
    for (int k = 1; k < std::min(n, 1024); ++k) total += x[k];
    for (int first = 1024; first < n; first += 1024) {
        float block = x[first];
        for (int k = first + 1; k < std::min(n, first + 1024); ++k) block += x[k];
        total += block;
    }
    float const average = total / static_cast<float>(n);
    // A tiny start above zero keeps a / scale defined when a deviation is zero.
    float scale = 1.29246971e-26f;
    float s = 0.0f;
    for (float v : x) {
        float const a = std::fabs(v - average);
        if (a > scale) {
            float const t = scale / a;
            // Throughout, scale * scale * s stands for the sum of squares so far. A larger
            // deviation becomes the new scale, and the old sum is shrunk to fit. For deviations 3
            // and 4, s is 1 after the first, then 0.75 * 0.75 + 1 = 1.5625, and 4 * sqrt(1.5625) =
            // 5.
            s = t * (s * t) + 1.0f;
            scale = a;
        } else {
            float const t = a / scale;
            s = s + t * t;
        }
    }
    return (scale * std::sqrt(s)) / std::sqrt(static_cast<float>(n - 1));
}

std::vector<float> referenceConv2(std::vector<float> const& A, int ma, int na, std::vector<float> const& K, int mk,
                                  int nk) {
    // Only positions where the kernel lies fully inside A are computed, so each side shrinks by
    // the kernel size less one.
    int const rows = ma - mk + 1;
    int const cols = na - nk + 1;
    std::vector<float> C(static_cast<std::size_t>(rows) * cols, 0.0f);
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            float acc = 0.0f;
            for (int l = 0; l < nk; ++l) {
                for (int k = 0; k < mk; ++k) {
                    // The kernel index runs forward while the index into A runs backward, which
                    // makes this a convolution and not a correlation. Product and sum are separate
                    // steps because fusing them into one rounding could change the last bits.
                    float const product = K[k + mk * l] * A[(r + mk - 1 - k) + static_cast<std::size_t>(ma) * (c + nk - 1 - l)];
                    acc = acc + product;
                }
            }
            C[r + static_cast<std::size_t>(rows) * c] = acc;
        }
    }
    return C;
}

TEST(CrfnArrayKernels, BlockedSumsEqualTheirReferenceOrderBitForBit) {
    // The counts sit around the block length of 1024: below it, exactly on it, one past it, and
    // far enough for three blocks.
    for (int pages : {1, 3, 1024, 1025, 2500}) {
        SCOPED_TRACE(pages);
        std::vector<float> const x = test::seededFloats(static_cast<std::size_t>(6) * pages, 7u + pages, -1e3f, 1e3f);
        auto y = empty<Floats>();
        f_sum(array<Floats>({2, 3, pages}, x).get(), y.get());
        EXPECT_EQ(extents(y.get()), (std::vector<int>{2, 3}));
        EXPECT_TRUE(test::sameBits(values(y), referencePageSum(x, 6, pages)));

        // One value more than the page count, so the shortest vector has two values and the
        // divisor n - 1 is not zero.
        std::vector<float> const v = test::seededFloats(static_cast<std::size_t>(pages) + 1, 99u + pages, 0.0f, 1e4f);
        float const got = b_std(array<Floats>({static_cast<int>(v.size())}, v).get());
        float const expected = referenceStd(v);
        // Compares the bytes, which is stricter than equality: 0.0 and -0.0 would count as
        // different.
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " " << expected;
    }
    // 1025 pages: the last page is added on its own, not into the running sum of 1024.
    std::vector<float> x(1025, 1.0f);
    x[0] = 1.0e8f;
    auto y = empty<Floats>();
    f_sum(array<Floats>({1, 1, 1025}, x).get(), y.get());
    float plain = 0.0f;
    for (float v : x) plain += v;
    float blocked = x[0];
    for (int k = 1; k < 1024; ++k) blocked += x[k];
    blocked += x[1024];
    EXPECT_EQ(y->elements[0], blocked);
    auto empty3 = empty<Floats>();
    // With no pages to add, the 2 x 2 result is all zeros.
    f_sum(array<Floats>({2, 2, 0}).get(), empty3.get());
    EXPECT_EQ(values(empty3), (std::vector<float>{0, 0, 0, 0}));
}

TEST(CrfnArrayKernels, PermuteAndPreconditions) {
    auto y = empty<Doubles>(3);
    // Swaps the second and third dimensions. With a single page the elements keep their order in
    // memory and only the shape changes.
    b_permute(array<Doubles>({2, 3, 1}, {1, 2, 3, 4, 5, 6}).get(), y.get());
    EXPECT_EQ(extents(y.get()), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(values(y), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // With two columns the data really moves: the first result page collects the first column of
    // each input page, {1, 2}, {5, 6}, {9, 10}, and the second page collects the second columns.
    b_permute(array<Doubles>({2, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).get(), y.get());
    EXPECT_EQ(extents(y.get()), (std::vector<int>{2, 3, 2}));
    EXPECT_EQ(values(y), (std::vector<double>{1, 2, 5, 6, 9, 10, 3, 4, 7, 8, 11, 12}));
    EXPECT_THROW(b_permute(array<Doubles>({3, 2, 2}).get(), y.get()), std::invalid_argument);

    auto B = empty<Floats>();
    // A padding width must be a whole number of zero or more, so a negative one, a fraction and
    // NaN are refused.
    for (auto const& pad : {std::vector<double>{-1, 0}, {0.5, 1}, {1, std::nan("")}}) {
        EXPECT_THROW(b_padarray(array<Floats>({1, 1}, {1}).get(), pad.data(), B.get()), std::invalid_argument);
    }
}

TEST(CrfnArrayKernels, PaddingReplicatesTheBorder) {
    auto B = empty<Floats>();
    double const one[2] = {1, 1};
    // The input has the rows 1 2 and 3 4. One row and one column are added on each side, and every
    // corner repeats the nearest input element.
    b_padarray(array<Floats>({2, 2}, {1, 3, 2, 4}).get(), one, B.get());
    EXPECT_EQ(extents(B.get()), (std::vector<int>{4, 4}));
    EXPECT_EQ(values(B), (std::vector<float>{1, 1, 3, 3, 1, 1, 3, 3, 2, 2, 4, 4, 2, 2, 4, 4}));
    double const none[2] = {0, 0};
    b_padarray(array<Floats>({2, 2}, {1, 3, 2, 4}).get(), none, B.get());
    EXPECT_EQ(values(B), (std::vector<float>{1, 3, 2, 4}));
    // An array without rows has no border to repeat, so the added elements are zeros.
    b_padarray(array<Floats>({0, 2}).get(), one, B.get());
    EXPECT_EQ(extents(B.get()), (std::vector<int>{2, 4}));
    EXPECT_EQ(values(B), std::vector<float>(8, 0.0f));

    // Against OpenCV's replicated border on a seeded image (OpenCV is row-major: a column-major
    // m × n array is the n × m matrix).
    int const m = 37;
    int const n = 23;
    std::vector<float> const a = test::seededFloats(static_cast<std::size_t>(m) * n, 5u);
    // Rows first, then columns: 6 rows above and below, 2 columns left and right.
    double const pad[2] = {6, 2};
    b_padarray(array<Floats>({m, n}, a).get(), pad, B.get());
    cv::Mat padded;
    // In OpenCV's view an array column is a matrix row, so the widths trade places: 2 at top and
    // bottom, 6 at left and right. The const_cast is needed because cv::Mat takes a mutable
    // pointer; the data is only read.
    cv::copyMakeBorder(cv::Mat(n, m, CV_32FC1, const_cast<float*>(a.data())), padded, 2, 2, 6, 6,
                       cv::BORDER_REPLICATE);
    // Needed for the next line, which reads the padded image as one run of values.
    ASSERT_TRUE(padded.isContinuous());
    EXPECT_EQ(values(B), std::vector<float>(padded.ptr<float>(), padded.ptr<float>() + padded.total()));
}

TEST(CrfnArrayKernels, ValidConvolutionKeepsItsOrderAndMatchesOpenCv) {
    auto C = empty<Floats>();
    std::vector<float> const A3 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<float> const K3 = {0.5f, -1, 2, 0.25f, 3, -2, 1, 0, 4};
    b_conv2(array<Floats>({3, 3}, A3).get(), array<Floats>({3, 3}, K3).get(), C.get());
    ASSERT_EQ(extents(C.get()), (std::vector<int>{1, 1}));
    EXPECT_EQ(C->elements[0], referenceConv2(A3, 3, 3, K3, 3, 3)[0]);
    // A kernel taller than the input fits nowhere, so there are 3 - 4 + 1 = 0 rows but still three
    // columns.
    b_conv2(array<Floats>({3, 3}, A3).get(), array<Floats>({4, 1}).get(), C.get());
    EXPECT_EQ(extents(C.get()), (std::vector<int>{0, 3}));
    // An empty kernel gives nine zeros, the element count of the input, and not the 4 x 4 result
    // that the size formula would suggest.
    b_conv2(array<Floats>({3, 3}, A3).get(), array<Floats>({0, 0}).get(), C.get());
    EXPECT_EQ(values(C), std::vector<float>(9, 0.0f));
    // The flip is visible here: the first result is 1 * 2 + 10 * 1 = 12, where a correlation would
    // give 1 * 1 + 10 * 2 = 21.
    b_conv2(array<Floats>({1, 4}, {1, 2, 3, 4}).get(), array<Floats>({1, 2}, {1, 10}).get(), C.get());
    EXPECT_EQ(values(C), (std::vector<float>{12, 23, 34}));

    for (int k : {5, 13}) {
        SCOPED_TRACE(k);
        // Enlarged by k - 1, so the result is 128 x 160 for both kernel sizes.
        int const ma = 128 + k - 1;
        int const na = 160 + k - 1;
        std::vector<float> const a = test::seededFloats(static_cast<std::size_t>(ma) * na, 11u, 0.0f, 1000.0f);
        std::vector<float> const kernel = test::seededFloats(static_cast<std::size_t>(k) * k, 12u, -1.0f, 1.0f);
        b_conv2(array<Floats>({ma, na}, a).get(), array<Floats>({k, k}, kernel).get(), C.get());
        ASSERT_EQ(extents(C.get()), (std::vector<int>{128, 160}));
        EXPECT_TRUE(test::sameBits(values(C), referenceConv2(a, ma, na, kernel, k, k)));

        // cv::filter2D correlates: the flipped kernel convolves. Row-major views of the arrays.
        cv::Mat flipped;
        cv::flip(cv::Mat(k, k, CV_32FC1, const_cast<float*>(kernel.data())), flipped, -1);
        cv::Mat correlated;
        cv::filter2D(cv::Mat(na, ma, CV_32FC1, const_cast<float*>(a.data())), correlated, CV_32F, flipped,
                     cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        // Cuts away the k / 2 pixels on each side where filter2D used border values, so the border
        // mode has no influence. The width is 128 because the array's rows run along the matrix's
        // x direction.
        cv::Mat const valid = correlated(cv::Rect(k / 2, k / 2, 128, 160));
        // Relative to the largest output: single elements may cancel to near zero.
        double worst = 0.0;
        double largest = 0.0;
        for (int c = 0; c < 160; ++c) {
            for (int r = 0; r < 128; ++r) {
                // Row and column trade places in OpenCV's view, so (c, r) here matches element r +
                // 128 * c.
                double const theirs = valid.at<float>(c, r);
                worst = std::max(worst, std::fabs(C->elements[r + 128 * c] - theirs));
                largest = std::max(largest, std::fabs(theirs));
            }
        }
        // A tolerance instead of equal bits, because OpenCV may add the products in another order.
        EXPECT_LT(worst / largest, 1e-5);
    }
}

}  // namespace
}  // namespace uas_crfn
