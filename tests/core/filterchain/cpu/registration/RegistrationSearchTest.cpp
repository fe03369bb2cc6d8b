// The registration's numerical core: the generator against std::mt19937, the normal deviates,
// the QR factorization and the stable sort, the warp against OpenCV, the sampler, the cost and
// the simplex search.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/cpu/registration/CPUVisualIRRegistrationFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"

namespace quarn::filterChain {
namespace {

using Registration = CPUVisualIRRegistrationFilter;

// A column-major array over a transposed copy of a CV_32FC1 image (kept in *storage).
detail::EmxReal32 searchTestArray(cv::Mat const& image, cv::Mat& storage) {
    // OpenCV keeps rows contiguous, so the rows of the transposed copy are the columns of the
    // image: pixel (r, c) of a 5-row image ends up at r + 5 · c, as the array routines expect. The
    // wrapper points into storage, so the caller must keep that Mat alive and unchanged in size
    // for as long as the returned array is used.
    cv::transpose(image, storage);
    return detail::EmxReal32(emxCreateWrapper_real32_T(storage.ptr<float>(), image.rows, image.cols));
}

// The image back from a column-major array of rows × cols.
cv::Mat searchTestImage(emxArray_real32_T const* array) {
    // The header only borrows the array's elements, with the dimensions swapped because the data
    // is column-major. The transpose then writes into a Mat of its own, so the returned image
    // stays valid after the array is resized or freed.
    cv::Mat transposed(array->sizes[1], array->sizes[0], CV_32F, array->elements);
    cv::Mat image;
    cv::transpose(transposed, image);
    return image;
}

// A smooth seeded texture in 0 … 1.
cv::Mat searchTestTexture(int rows, int cols, std::uint64_t seed, double sigma) {
    cv::Mat noise = test::randomMat(rows, cols, CV_32FC1, seed);
    // A zero kernel size lets OpenCV derive the kernel from sigma. Blurring narrows the range of
    // the noise, so the normalisation has to come after it.
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), sigma);
    cv::normalize(noise, noise, 0.0, 1.0, cv::NORM_MINMAX);
    return noise;
}

// The two generators run side by side for 5000 pairs, 10000 words in all. The state of MT19937
// holds 624 words, so this also crosses many refills of the state, where an indexing mistake would
// show.
TEST(RegistrationNumerics, GeneratorFollowsStdMersenneTwister) {
    auto filter = test::makeCpuFilter<Registration>("VisualIRRegistrationFilter");
    ASSERT_TRUE(filter);
    // The seeding call has to come before the state is read: the comparison holds only if it sets
    // up the same state as seed 5489, the default seed of std::mt19937.
    filter->c_eml_rand_mt19937ar_stateful_i();
    Registration::GeneratorState state = filter->generatorState();
    std::mt19937 reference(5489u);
    for (int i = 0; i < 5000; ++i) {
        std::uint32_t pair[2];
        Registration::genrand_uint32_vector(state.data(), pair);
        ASSERT_EQ(pair[0], reference()) << i;
        ASSERT_EQ(pair[1], reference()) << i;
        // The second word of the last pair is output 2 · 4999 + 2 = 10000, the one for which the
        // C++ standard gives the value of a default-seeded mt19937. It pins the sequence
        // independently of the library's own generator.
        if (i == 4999) {
            EXPECT_EQ(pair[1], 4123659995u) << "the 10000th output";
        }
    }
}

// A million draws from the fixed seed are checked by mean, variance and the whole distribution.
// The standard error of the mean is 1 / √1000000 = 0.001 and that of the variance about 0.0014, so
// the 0.005 tolerances leave room for chance but not for a wrong scale.
TEST(RegistrationNumerics, ZigguratDeviatesAreStandardNormal) {
    auto filter = test::makeCpuFilter<Registration>("VisualIRRegistrationFilter");
    ASSERT_TRUE(filter);
    filter->c_eml_rand_mt19937ar_stateful_i();
    Registration::GeneratorState state = filter->generatorState();
    constexpr int count = 1000000;
    std::vector<double> values(count);
    double sum = 0.0;
    for (double& v : values) {
        v = Registration::eml_rand_mt19937ar(state.data());
        sum += v;
    }
    double const mean = sum / count;
    double squares = 0.0;
    for (double v : values) squares += (v - mean) * (v - mean);
    EXPECT_NEAR(mean, 0.0, 5e-3);
    EXPECT_NEAR(squares / (count - 1), 1.0, 5e-3);
    // The distribution check reads the index of a value as its rank, which needs ascending order.
    std::sort(values.begin(), values.end());
    double distance = 0.0;
    for (int i = 0; i < count; ++i) {
        double const cdf = 0.5 * (1.0 + std::erf(values[static_cast<std::size_t>(i)] / std::sqrt(2.0)));
        // The empirical distribution jumps from i / count to (i + 1) / count at value i, so the
        // largest gap to the normal curve may lie on either side of the step and both are
        // measured. With a million values the limit below is 1.63 / 1000 = 0.00163.
        distance = std::max({distance, std::fabs(cdf - static_cast<double>(i) / count),
                             std::fabs(cdf - static_cast<double>(i + 1) / count)});
    }
    EXPECT_LT(distance, 1.63 / std::sqrt(static_cast<double>(count))) << "Kolmogorov-Smirnov at 1 %";

    double matrix[81];
    int size[2];
    filter->randn(3, matrix, size);
    EXPECT_EQ(size[0], 3);
}

// A draw that lands inside its layer's rectangle is u times the layer's outer edge. The edges
// are those of the standard 256-layer ziggurat for exp(−x²/2): 0 at the peak, the tail edge
// 3.65415288536101, the base strip 3.91075795952492 wide, and between them the edges that give
// every layer the area v = r·f(r) + the tail's area.
TEST(RegistrationNumerics, ZigguratDrawsScaleByTheStandardLayerEdges) {
    double const r = 3.65415288536101;
    auto const density = [](double x) { return std::exp(-0.5 * x * x); };
    // The second term is the integral of exp(−x²/2) from r to infinity, written with erfc.
    // Together with the rectangle r · f(r) it gives the area that each layer must have.
    double const area = r * density(r) + std::sqrt(std::acos(-1.0) / 2.0) * std::erfc(r / std::sqrt(2.0));
    double edges[257];
    // Layer i lies between edges[i], its inner edge, and edges[i + 1], its outer one. The base
    // strip is therefore layer 255, with the tail edge inside and the strip's width outside.
    edges[0] = 0.0;
    edges[255] = r;
    edges[256] = 3.91075795952492;
    // Layer i is edges[i + 1] wide and reaches from the density there up to the density at
    // edges[i]. Setting width times height equal to the area and solving for edges[i] gives this
    // step, which needs the next outer edge first and so runs downwards.
    for (int i = 254; i >= 1; --i) edges[i] = std::sqrt(-2.0 * std::log(area / edges[i + 1] + density(edges[i + 1])));

    auto filter = test::makeCpuFilter<Registration>("VisualIRRegistrationFilter");
    ASSERT_TRUE(filter);
    filter->c_eml_rand_mt19937ar_stateful_i();
    Registration::GeneratorState state = filter->generatorState();
    int baseDraws = 0;
    int innerDraws = 0;
    // The loop ends once both kinds of draw have been seen often enough. Layer 255 comes up about
    // once in 256 draws, so five of them need far fewer than the 50000 allowed.
    for (int draw = 0; draw < 50000 && (baseDraws < 5 || innerDraws < 500); ++draw) {
        // The two words are read from a copy, so that the deviate drawn from the real state below
        // consumes the same words and can be predicted from them.
        Registration::GeneratorState ahead = state;
        std::uint32_t words[2];
        Registration::genrand_uint32_vector(ahead.data(), words);
        // The top 8 bits of the second word choose the layer, 0 to 255; its other 24 bits go into
        // the fraction.
        int const layer = static_cast<int>(words[1] >> 24);
        // 29 bits of the first word and 24 of the second form a 53-bit integer, which a double
        // holds exactly. Scaled by 2^−52 and shifted it lies in −1 … 1, the upper end excluded: a
        // first word of 0x80000000 with zero low bits gives 2^28 · 2^24 · 2^−52 − 1 = 0.
        double const u = (static_cast<double>(words[0] >> 3) * 16777216.0 + static_cast<double>(words[1] & 0xFFFFFFu)) *
                             std::ldexp(1.0, -52) -
                         1.0;
        double const expected = u * edges[layer + 1];
        double const value = Registration::eml_rand_mt19937ar(state.data());
        // Only draws inside the inner edge are certain to be returned at once. The small margin
        // keeps rounding in the recomputed edges from deciding borderline draws. Layer 0 has inner
        // edge 0, so its draws are skipped here every time.
        if (std::fabs(expected) >= edges[layer] * (1.0 - 1e-9)) continue;  // wedge or tail: more words
        SCOPED_TRACE(::testing::Message() << "draw " << draw << ", layer " << layer);
        // The outer edge of the base strip is a literal in this test, so the product has to agree
        // to the last bit. The other edges come out of the recurrence and carry its rounding,
        // hence a tolerance relative to the edge.
        if (layer == 255) {
            EXPECT_EQ(value, expected);
            ++baseDraws;
        } else {
            EXPECT_NEAR(value, expected, 2e-14 * edges[layer + 1]);
            ++innerDraws;
        }
    }
    // Without these counts the test would pass even if each draw had been skipped above.
    EXPECT_GE(baseDraws, 5);
    EXPECT_GE(innerDraws, 500);
}

// The expected value is rebuilt from std::mt19937 with seed 5489, four words per attempt, by the
// polar method: a point is drawn in the square −1 … 1 until it falls inside the unit circle, and
// one coordinate is then scaled to a normal deviate. For the argument 4 the result is four times
// that deviate.
TEST(RegistrationNumerics, RestartDeviateFollowsThePolarFormula) {
    std::mt19937 generator(5489u);
    double expected = 0.0;
    for (;;) {
        double o[4];
        for (double& word : o) word = static_cast<double>(generator());
        // The first word is the low half and the second the high half of a 64-bit fraction;
        // swapping them would give another value. A high word of 2^31 with a low word of 0 gives
        // 0.5 and so w1 = 0.
        double const w1 = 2.0 * ((o[1] * 4294967296.0 + o[0]) * std::ldexp(1.0, -64)) - 1.0;
        double const w2 = 2.0 * ((o[3] * 4294967296.0 + o[2]) * std::ldexp(1.0, -64)) - 1.0;
        double const v = w1 * w1 + w2 * w2;
        // Points outside the circle would spoil the distribution, and v = 0 would take the
        // logarithm of 0 and divide by it. A rejected attempt still uses up its four words, so the
        // retry starts at the fifth.
        if (v > 1.0 || v == 0.0) continue;
        expected = std::sqrt(-2.0 * std::log(v) / v) * w1 * 4.0;
        break;
    }
    EXPECT_DOUBLE_EQ(Registration::restartDeviate(4), expected);
}

// The factorization is judged by its properties, not by stored numbers: Q is orthogonal, Q · R
// gives A back and R is exactly zero below the diagonal. The cases cover square, tall and wide
// matrices; the identity and near-identity ones also fix the signs of Q.
TEST(RegistrationNumerics, QrGivesOrthogonalQAndUpperR) {
    struct Case {
        char const* name;
        int rows, cols;
        int kind;  // 0 identity, 1 identity + c·ones, 2 seeded
    };
    Case const cases[] = {{"identity", 4, 4, 0}, {"I + cJ", 4, 4, 1}, {"seeded 4 x 4", 4, 4, 2},
                          {"seeded 6 x 3", 6, 3, 2}, {"seeded 3 x 5", 3, 5, 2}, {"seeded 9 x 9", 9, 9, 2},
                          {"seeded 12 x 10", 12, 10, 2}};
    std::mt19937 random(7u);
    std::uniform_real_distribution<double> uniform(-2.0, 2.0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat A(c.cols, c.rows, CV_64F);  // transposed: row j of A holds column j
        for (int j = 0; j < c.cols; ++j) {
            for (int i = 0; i < c.rows; ++i) {
                A.at<double>(j, i) = c.kind == 2 ? uniform(random) : (i == j ? 1.0 : 0.0) + (c.kind == 1 ? 0.01 : 0.0);
            }
        }
        int const size[2] = {c.rows, c.cols};
        // Q is rows × rows and R is rows × cols, both unreduced, so 144 elements hold the largest
        // Q here, 12 × 12.
        double Q[144];
        double R[144];
        int QSize[2];
        int RSize[2];
        Registration::qr(A.ptr<double>(), size, Q, QSize, R, RSize);
        ASSERT_EQ(QSize[0], c.rows);
        ASSERT_EQ(QSize[1], c.rows);
        // Both results are column-major: viewed with swapped dimensions and transposed, they
        // become ordinary OpenCV matrices.
        cv::Mat const q = cv::Mat(c.rows, c.rows, CV_64F, Q).t();
        cv::Mat const r = cv::Mat(c.cols, c.rows, CV_64F, R).t();
        EXPECT_LT(cv::norm(q.t() * q, cv::Mat::eye(c.rows, c.rows, CV_64F), cv::NORM_INF), 1e-12);
        // A is read again after the call, so this holds only if qr leaves its input unchanged.
        EXPECT_LT(cv::norm(q * r, A.t(), cv::NORM_INF), 1e-12);
        for (int j = 0; j < c.cols; ++j) {
            for (int i = j + 1; i < c.rows; ++i) EXPECT_EQ(r.at<double>(i, j), 0.0);
        }
        // Columns that are already zero below the diagonal need no reflection, so Q has to be +I.
        // A factorization that flipped signs would still pass the checks above.
        if (c.kind == 0) {
            EXPECT_LT(cv::norm(q, cv::Mat::eye(4, 4, CV_64F), cv::NORM_INF), 1e-15);
        }
        // The first column is (1.01, 0.01, 0.01, 0.01) with norm 1.01015. Its reflection makes the
        // diagonal of R negative, so q(0, 0) = −1.01 / 1.01015 ≈ −0.9999. The last column has
        // nothing below its diagonal, is not reflected and keeps its plus sign.
        if (c.kind == 1) {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(q.at<double>(i, i), -1.0, 0.02);
            EXPECT_NEAR(q.at<double>(3, 3), 1.0, 0.02);
        }
    }

    // randn fills the caller's n × n array, whatever n.
    auto filter = test::makeCpuFilter<Registration>("VisualIRRegistrationFilter");
    ASSERT_TRUE(filter);
    filter->c_eml_rand_mt19937ar_stateful_i();
    // Elements that randn failed to write would stay NaN and fail the finiteness check below.
    std::vector<double> deviates(144, std::numeric_limits<double>::quiet_NaN());
    int deviatesSize[2] = {};
    filter->randn(12.0, deviates.data(), deviatesSize);
    EXPECT_EQ(deviatesSize[0], 12);
    EXPECT_EQ(deviatesSize[1], 12);
    for (double const d : deviates) EXPECT_TRUE(std::isfinite(d));
}

// Indices count from 1 and equal values keep their order: in 3, 1, 2, 1 the two ones stand at 2
// and 4, so the index list is 2, 4, 3, 1. A single row is sorted along its length, while sum adds
// down the columns even when there is only one row.
TEST(RegistrationNumerics, SortIsStableAndSumsColumns) {
    float values[] = {3.0f, 1.0f, 2.0f, 1.0f};
    int const size[2] = {1, 4};
    int idx[4];
    int idxSize[2];
    Registration::sortIdx(values, size, idx, idxSize);
    EXPECT_EQ(std::vector<int>(idx, idx + 4), (std::vector<int>{2, 4, 3, 1}));
    Registration::sort(values, size, idx, idxSize);
    EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{1.0f, 1.0f, 2.0f, 3.0f}));

    // A matrix is sorted along its first dimension: each column on its own (column-major).
    float matrix[] = {3.0f, 1.0f, 2.0f, 0.5f, 9.0f, 0.5f};
    int const matrixSize[2] = {3, 2};
    int matrixIdx[6];
    // The columns are {3, 1, 2} and {0.5, 9, 0.5}. The indices start again at 1 in the second one,
    // and its equal values come out as 1, 3.
    Registration::sort(matrix, matrixSize, matrixIdx, idxSize);
    EXPECT_EQ(std::vector<float>(matrix, matrix + 6), (std::vector<float>{1.0f, 2.0f, 3.0f, 0.5f, 0.5f, 9.0f}));
    EXPECT_EQ(std::vector<int>(matrixIdx, matrixIdx + 6), (std::vector<int>{2, 3, 1, 1, 3, 2}));
    EXPECT_EQ(idxSize[0], 3);
    EXPECT_EQ(idxSize[1], 2);

    float const row[] = {1.5f, -2.0f, 4.0f};
    int const rowSize[2] = {1, 3};
    float sums[3];
    int sumSize[2];
    Registration::sum(row, rowSize, sums, sumSize);
    EXPECT_EQ(std::vector<float>(sums, sums + 3), std::vector<float>(row, row + 3));
    EXPECT_EQ(sumSize[1], 3);

    // Each sum starts with its first row: a lone −0, or a column of −0 only, keeps its sign.
    float const zeros[] = {-0.0f, 2.0f, -0.0f};
    // An accumulator that started at +0 would lose the sign, because −0 + 0 is +0.
    Registration::sum(zeros, rowSize, sums, sumSize);
    EXPECT_TRUE(std::signbit(sums[0]));
    EXPECT_FALSE(std::signbit(sums[1]));
    EXPECT_TRUE(std::signbit(sums[2]));
    float const column[] = {-0.0f, -0.0f, -0.0f, 0.0f};
    int const columnSize[2] = {2, 2};
    // Column one adds −0 to −0 and stays −0; column two adds +0 to −0 and becomes +0.
    Registration::sum(column, columnSize, sums, sumSize);
    EXPECT_TRUE(std::signbit(sums[0]));
    EXPECT_FALSE(std::signbit(sums[1]));
}

// sortIdx takes its values through a plain float pointer, as sort hands them over.
static_assert(std::is_same_v<decltype(&Registration::sortIdx), void (*)(float*, int const*, int*, int*)>);

TEST(RegistrationSearch, SamplerIsExactAtIntegerPointsIncludingTheLastRowAndColumn) {
    cv::Mat const image = test::randomMat(5, 7, CV_32FC1, 3);
    cv::Mat storage;
    auto const v = searchTestArray(image, storage);
    auto xs = detail::newEmxReal32();
    auto ys = detail::newEmxReal32();
    detail::resizeEmx(xs.get(), 5, 7, emxEnsureCapacity_real32_T);
    detail::resizeEmx(ys.get(), 5, 7, emxEnsureCapacity_real32_T);
    for (int c = 0; c < 7; ++c) {
        for (int r = 0; r < 5; ++r) {
            // Sample coordinates count from 1, with x along the columns and y down the rows, so (c
            // + 1, r + 1) hits pixel (r, c) exactly and the result must equal the image bit for
            // bit.
            xs->elements[r + 5 * c] = static_cast<float>(c + 1);
            ys->elements[r + 5 * c] = static_cast<float>(r + 1);
        }
    }
    auto out = detail::newEmxReal32();
    Registration::interp2_local(v.get(), xs.get(), ys.get(), out.get());
    EXPECT_TRUE(test::sameMat(searchTestImage(out.get()), image));

    // Between the points: the blend of the cell's four corners, the cells at both ends
    // included; a coordinate that is not a number samples as one.
    struct SamplePoint {
        float x;
        float y;
    };
    auto const pixel = [&](int row, int column) { return static_cast<double>(image.at<float>(row - 1, column - 1)); };
    for (SamplePoint const at : {SamplePoint{1.25f, 1.5f}, SamplePoint{1.0000001f, 2.0f}, SamplePoint{6.75f, 4.5f},
                                 SamplePoint{6.9999995f, 4.9999995f}, SamplePoint{3.5f, 5.0f}}) {
        xs->elements[0] = at.x;
        ys->elements[0] = at.y;
        Registration::interp2_local(v.get(), xs.get(), ys.get(), out.get());
        // The last cell starts at column 6 and row 4, so a point on the far edge belongs to the
        // cell before it. For y = 5 this gives r = 4 and fy = 1, which takes row 5 alone and never
        // asks for a row 6.
        int const c = std::min(static_cast<int>(at.x), 6);
        int const r = std::min(static_cast<int>(at.y), 4);
        double const fx = at.x - c;
        double const fy = at.y - r;
        double const expected = (1.0 - fy) * ((1.0 - fx) * pixel(r, c) + fx * pixel(r, c + 1)) +
                                fy * ((1.0 - fx) * pixel(r + 1, c) + fx * pixel(r + 1, c + 1));
        EXPECT_NEAR(out->elements[0], expected, 1e-6 * std::abs(expected)) << at.x << ", " << at.y;
    }
    xs->elements[0] = std::numeric_limits<float>::quiet_NaN();
    Registration::interp2_local(v.get(), xs.get(), ys.get(), out.get());
    EXPECT_TRUE(std::isnan(out->elements[0]));

    // The image is 7 columns wide, so 7.5 lies past the last one and yields 0, not a repeated edge
    // pixel.
    xs->elements[0] = 7.5f;
    Registration::interp2_local(v.get(), xs.get(), ys.get(), out.get());
    EXPECT_EQ(out->elements[0], 0.0f) << "outside the image";
}

TEST(RegistrationSearch, SamplerTakesImagesOfOneRowOrOneColumnAndEmptyOnes) {
    // An image of one row is sampled along it, one of one column down it; an empty image has
    // no point inside it. Nothing is read outside the image (ASan).
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Point {
        float x;
        float y;
        float value;
    };
    struct Case {
        char const* name;
        int rows;
        int cols;
        std::vector<float> pixels;  // column-major
        std::vector<Point> points;
    };
    // At (1.5, 1) the one-row image gives (10 + 20) / 2 = 15, while any y other than 1 is outside
    // it. In an empty image even a NaN coordinate yields 0, unlike in an image that has pixels.
    Case const cases[] = {
        {"one row", 1, 3, {10, 20, 30}, {{1, 1, 10}, {1.5f, 1, 15}, {3, 1, 30}, {2.5f, 1.5f, 0}, {0.5f, 1, 0}}},
        {"one column", 3, 1, {10, 20, 30}, {{1, 1.5f, 15}, {1, 2, 20}, {1, 3, 30}, {1.5f, 1, 0}, {1, 3.5f, 0}}},
        {"one pixel", 1, 1, {7}, {{1, 1, 7}, {1, 0.5f, 0}, {1.5f, 1, 0}}},
        {"no rows", 0, 4, {}, {{1, 1, 0}, {nan, nan, 0}}},
        {"no columns", 2, 0, {}, {{1, 1, 0}, {nan, 1, 0}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> pixels = c.pixels;
        pixels.push_back(0.0f);  // never read: keeps the wrapper's data pointer valid when empty
        detail::EmxReal32 const image(emxCreateWrapper_real32_T(pixels.data(), c.rows, c.cols));
        int const count = static_cast<int>(c.points.size());
        auto xs = detail::newEmxReal32();
        auto ys = detail::newEmxReal32();
        detail::resizeEmx(xs.get(), 1, count, emxEnsureCapacity_real32_T);
        detail::resizeEmx(ys.get(), 1, count, emxEnsureCapacity_real32_T);
        for (int k = 0; k < count; ++k) {
            xs->elements[k] = c.points[k].x;
            ys->elements[k] = c.points[k].y;
        }
        auto out = detail::newEmxReal32();
        Registration::interp2_local(image.get(), xs.get(), ys.get(), out.get());
        ASSERT_EQ(out->sizes[0], 1);
        ASSERT_EQ(out->sizes[1], count);
        for (int k = 0; k < count; ++k)
            EXPECT_EQ(out->elements[k], c.points[k].value) << c.points[k].x << ", " << c.points[k].y;
    }
    // A coordinate that is not a number samples as one inside a one-pixel-wide image too.
    std::vector<float> column{10, 20, 30};
    detail::EmxReal32 const image(emxCreateWrapper_real32_T(column.data(), 3, 1));
    auto xs = detail::newEmxReal32();
    auto ys = detail::newEmxReal32();
    detail::resizeEmx(xs.get(), 1, 1, emxEnsureCapacity_real32_T);
    detail::resizeEmx(ys.get(), 1, 1, emxEnsureCapacity_real32_T);
    xs->elements[0] = nan;
    ys->elements[0] = nan;
    auto out = detail::newEmxReal32();
    Registration::interp2_local(image.get(), xs.get(), ys.get(), out.get());
    ASSERT_EQ(out->sizes[1], 1);
    EXPECT_TRUE(std::isnan(out->elements[0]));
}

// At rest the warp must return the image bit for bit; with zoom and shift it is compared with
// cv::warpAffine, and a zoom of 0 must still give finite pixels. The four parameters are x shift,
// y shift, zoom and rotation.
TEST(RegistrationSearch, WarpIsTheIdentityAtRestAndMatchesOpenCv) {
    cv::Mat const image = searchTestTexture(30, 40, 5, 2.0);
    cv::Mat storage;
    auto const source = searchTestArray(image, storage);
    auto out = detail::newEmxReal32();
    auto mask = detail::newEmxBoolean();
    float const rest[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    Registration::deformFast(source.get(), rest, out.get(), mask.get());
    EXPECT_TRUE(test::sameMat(searchTestImage(out.get()), image));
    for (int c = 1; c <= 40; ++c) {
        for (int r = 1; r <= 30; ++r) {
            // The mask is false along the outermost rows and columns even when nothing moves, and
            // true elsewhere.
            bool const border = r == 1 || r == 30 || c == 1 || c == 40;
            ASSERT_EQ(mask->elements[(r - 1) + 30 * (c - 1)], !border) << r << ", " << c;
        }
    }

    // Zoom 0.8 and a shift on the quarter grid: OpenCV's fixed-point weights are exact there.
    float const p[4] = {3.25f, -2.5f, 0.8f, 0.0f};
    Registration::deformFast(source.get(), p, out.get(), mask.get());
    double const z = 1.0 / 0.8;
    double const cx = 20.0;
    double const cy = 15.0;
    // The matrix leads from an output pixel to the point sampled in the source, both counted from
    // 0, while the centre (20, 15) counts from 1; that is where the −1 and 1 − cx terms come from.
    // Output column 20 samples 25 + 22.25 − 23.75 = 23.5. The y shift enters with the opposite
    // sign to the x shift.
    cv::Mat const M = (cv::Mat_<double>(2, 3) << z, 0.0, 3.25 + cx - 1.0 + z * (1.0 - cx), 0.0, z,
                       cy + 2.5 - 1.0 + z * (1.0 - cy));
    cv::Mat expected;
    cv::warpAffine(image, expected, M, image.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    // Some of these pixels sample beyond the source: column 37 asks for 44.75 where the last
    // column is 39. Agreement with BORDER_REPLICATE there means that the warp has to repeat the
    // edge pixels.
    cv::Rect const interior(2, 2, 36, 26);
    EXPECT_LT(cv::norm(searchTestImage(out.get())(interior), expected(interior), cv::NORM_INF), 1e-4);

    float const collapsed[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    Registration::deformFast(source.get(), collapsed, out.get(), mask.get());
    cv::Mat const flat = searchTestImage(out.get());
    EXPECT_TRUE(cv::checkRange(flat)) << "zoom 0 divides by the smallest double, not by 0";
}

// Common arguments of the cost and the simplex search. An identity Q and unit magnitudes leave the
// four values unmixed and unscaled, the bounds limit shift, zoom and rotation in that order, and
// size serves each of the four-element vectors.
struct SearchSetup {
    double Q[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int QSize[2] = {4, 4};
    float s[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float lb[4] = {-5.0f, -5.0f, 0.9f, -1.0f};
    float ub[4] = {5.0f, 5.0f, 1.1f, 1.0f};
    int size[2] = {1, 4};
};

TEST(RegistrationSearch, CostIsZeroForEqualImagesAndPenalisesTheBounds) {
    SearchSetup const setup;
    cv::Mat const image = searchTestTexture(20, 24, 9, 1.5);
    cv::Mat storage;
    auto const a = searchTestArray(image, storage);
    float const rest[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    EXPECT_EQ(Registration::anon_fcn(a.get(), a.get(), setup.Q, setup.QSize, setup.s, setup.size, setup.lb,
                                     setup.size, setup.ub, 100.0f, rest, setup.size),
              0.0f);
    // Flat images contribute no cost of their own, which leaves the bound penalty alone: an x
    // shift of 8 exceeds its upper bound 5 by 3, and 3 · 100 = 300.
    cv::Mat const flat(20, 24, CV_32FC1, cv::Scalar(0.5));
    cv::Mat flatStorage;
    auto const f = searchTestArray(flat, flatStorage);
    float const beyond[4] = {8.0f, 0.0f, 1.0f, 0.0f};
    EXPECT_FLOAT_EQ(Registration::anon_fcn(f.get(), f.get(), setup.Q, setup.QSize, setup.s, setup.size, setup.lb,
                                           setup.size, setup.ub, 100.0f, beyond, setup.size),
                    300.0f);
    float const tooMany[10] = {};
    int const tenSize[2] = {1, 10};
    EXPECT_THROW(Registration::anon_fcn(f.get(), f.get(), setup.Q, setup.QSize, setup.s, setup.size, setup.lb,
                                        setup.size, setup.ub, 100.0f, tooMany, tenSize),
                 std::invalid_argument);
}

// Sizes that no array of the routines can hold (a negative or not-a-number count, an empty
// vector) and vectors shorter than the point they go with are refused before anything is read.
TEST(RegistrationSearch, RoutinesRefuseSizesTheirArraysCannotHold) {
    SearchSetup const setup;
    cv::Mat const image = searchTestTexture(12, 12, 5, 1.0);
    cv::Mat storage;
    auto const a = searchTestArray(image, storage);
    auto filter = test::makeCpuFilter<Registration>("VisualIRRegistrationFilter");
    ASSERT_TRUE(filter);
    filter->c_eml_rand_mt19937ar_stateful_i();
    // The matrices are handed over uninitialised on purpose of the rule under test: a refusal has
    // to happen before an element is read.
    double matrix[81];
    int matrixSize[2];
    double R[81];
    int RSize[2];
    float point[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    float x[9];
    int xSize[2];
    float const threeValues[3] = {1.0f, 1.0f, 1.0f};
    int const three[2] = {1, 3};
    int const none[2] = {1, 0};
    int const negative[2] = {-2, 3};
    struct Case {
        char const* name;
        std::function<void()> call;
    };
    Case const cases[] = {
        {"randn of a negative size", [&] { filter->randn(-3.0, matrix, matrixSize); }},
        {"randn of NaN", [&] { filter->randn(std::numeric_limits<double>::quiet_NaN(), matrix, matrixSize); }},
        {"qr of a negative row count", [&] { Registration::qr(matrix, negative, matrix, matrixSize, R, RSize); }},
        {"cost of an empty point",
         [&] {
             Registration::anon_fcn(a.get(), a.get(), setup.Q, setup.QSize, setup.s, setup.size, setup.lb,
                                    setup.size, setup.ub, 100.0f, point, none);
         }},
        {"cost with three magnitudes for four values",
         [&] {
             Registration::anon_fcn(a.get(), a.get(), setup.Q, setup.QSize, threeValues, three, setup.lb,
                                    setup.size, setup.ub, 100.0f, point, setup.size);
         }},
        {"search from an empty start",
         [&] {
             Registration::NelderMeadSingle(a.get(), a.get(), setup.Q, setup.QSize, setup.s, setup.size, setup.lb,
                                            setup.size, setup.ub, 100.0f, point, none, 50.0, 200.0, x, xSize);
         }},
        {"registration with three upper bounds for four values",
         [&] {
             int pSize[2] = {1, 4};
             Registration::Register_VisIR_pair(a.get(), a.get(), point, pSize, setup.s, setup.size, setup.lb,
                                               setup.size, threeValues, three, 100.0f);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.call(), std::invalid_argument);
    }
    EXPECT_EQ(point[2], 1.0f) << "a refused registration leaves p as it was";
}

TEST(RegistrationSearch, SimplexConvergesToTheRestPointForEqualImages) {
    SearchSetup const setup;
    cv::Mat const image = searchTestTexture(40, 48, 4, 2.0);
    cv::Mat storage;
    auto const a = searchTestArray(image, storage);
    float point[4] = {0.6f, -0.4f, 1.02f, 0.2f};
    // Each round starts a fresh simplex at the previous result, since a simplex that has shrunk
    // can stop short of the minimum.
    for (int restart = 0; restart < 5; ++restart) {
        float x[4];
        int xSize[2];
        Registration::NelderMeadSingle(a.get(), a.get(), setup.Q, setup.QSize, setup.s, setup.size, setup.lb,
                                       setup.size, setup.ub, 100.0f, point, setup.size, 50.0, 200.0, x, xSize);
        EXPECT_EQ(xSize[1], 4);
        std::copy(x, x + 4, point);
    }
    EXPECT_NEAR(point[0], 0.0f, 0.05f);
    EXPECT_NEAR(point[1], 0.0f, 0.05f);
    // Zoom has the tighter tolerance because it acts over the distance from the centre: 0.005
    // moves a pixel 24 columns out by 0.12 of a pixel.
    EXPECT_NEAR(point[2], 1.0f, 0.005f);
    EXPECT_NEAR(point[3], 0.0f, 0.05f);
}

}  // namespace
}  // namespace quarn::filterChain
