/*
 * Checks the static building blocks of the CPU video super-resolution filter one by one, without
 * running the filter as a whole. The routines work on three memory layouts: column-major emx
 * arrays, raw row-major float rows whose steps are counted in bytes, and CPUBuffers. Most inputs
 * come from a fixed texture, which is copied into the column-major form where a routine needs it.
 * Results are held against OpenCV, closed formulas or numbers worked by hand. For the resize, the
 * weights and indices that contributions writes are the input of resizeAlongDim, so the two have
 * to run in that order.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/cpu/geometry/ColumnMajorResize.h"
#include "core/filterchain/cpu/superresolution/CPUVideoSuperresolutionFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"

namespace quarn::filterChain {
namespace {

using VideoSr = CPUVideoSuperresolutionFilter;

// A column-major rows × columns array with a texture, and the row-major matrix of the same
// values.
detail::EmxReal32 vsrArrayOf(cv::Mat const& matrix) {
    // The owner returned to the caller keeps the array alive; the bare pointers that the tests
    // take with get() are valid only as long as it exists.
    auto array = detail::newEmxReal32();
    detail::resizeEmx(array.get(), matrix.rows, matrix.cols, emxEnsureCapacity_real32_T);
    for (int c = 0; c < matrix.cols; ++c) {
        // Column-major order: element (r, c) lies at r + rows × c. With 13 rows, row 2 of column 1
        // is element 15.
        for (int r = 0; r < matrix.rows; ++r) array->elements[r + matrix.rows * c] = matrix.at<float>(r, c);
    }
    return array;
}

// The texture is computed and not random, so it is the same in every run. Rows and columns enter
// with different factors, which makes a swapped axis visible, and the sine brings in negative
// values.
cv::Mat vsrTexture(int rows, int columns) {
    cv::Mat matrix(rows, columns, CV_32FC1);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) matrix.at<float>(r, c) = std::sin(0.7f * r) * 50.0f + ((r * 7 + c * 13) % 17);
    }
    return matrix;
}

TEST(VsrArrayHelpers, RoundingDivisionAndPhases) {
    // Halves are rounded away from zero in both directions, unlike the ties to even of the usual
    // floating-point rounding.
    EXPECT_EQ(VideoSr::rt_roundd(2.5), 3.0);
    EXPECT_EQ(VideoSr::rt_roundd(-2.5), -3.0);
    // This is the double next to −0.5 on the side of zero. Adding 0.5 to its magnitude rounds up
    // to 1.0, so a plain floor(x + 0.5) scheme would give a result of magnitude 1. The float case
    // below tests the same trap.
    EXPECT_EQ(VideoSr::rt_roundd(-0.49999999999999994), 0.0);
    EXPECT_EQ(VideoSr::rt_roundf(0.49999997f), 0.0f);
    EXPECT_EQ(VideoSr::rt_roundf(-1.5f), -2.0f);
    EXPECT_EQ(VideoSr::b_mod(-4.0), 0.0);
    // −0.0 compares equal to 0.0, so the check before cannot see the sign. std::fmod would keep
    // the minus of its argument, so the sign bit is asked for separately.
    EXPECT_FALSE(std::signbit(VideoSr::b_mod(-4.0)));

    // Floor division against Python's //, over signs and remainders.
    for (int a : {-9, -8, -7, -1, 0, 1, 6, 7, 9, std::numeric_limits<int>::min() + 1}) {
        for (int b : {-4, -3, -2, -1, 1, 2, 3, 4}) {
            // A double holds every 32-bit int exactly, so the floor of the quotient is a valid
            // reference: −7 / 2 = −3.5 gives −4, where the division of C++ gives −3. The list
            // starts one above the smallest int because that value divided by −1 does not fit into
            // an int.
            auto const expected = static_cast<int>(std::floor(static_cast<double>(a) / b));
            EXPECT_EQ(VideoSr::div_s32_floor(a, b), expected) << a << " // " << b;
        }
    }
    // A zero divisor returns a fixed value instead of trapping: the smallest int for a negative
    // numerator, and 2^30 − 1 for a positive one and for 0.
    EXPECT_EQ(VideoSr::div_s32_floor(-5, 0), std::numeric_limits<int>::min());
    EXPECT_EQ(VideoSr::div_s32_floor(5, 0), 1073741823);
    EXPECT_EQ(VideoSr::div_s32_floor(0, 0), 1073741823);

    // GetShift writes the row phase to the first element and the column phase to the second.
    double pair[2];
    VideoSr::GetShift(1.0, pair, 5.0);
    EXPECT_EQ(pair[0], 0.0);
    EXPECT_EQ(pair[1], 0.0);
    VideoSr::GetShift(2.0, pair, 5.0);
    EXPECT_EQ(pair[0], 3.0);
    EXPECT_EQ(pair[1], 3.0);
    // Frame numbers count from 1 and repeat after step × step frames. Step 5 has 25 phases, so
    // frame 26 gets the phase of frame 1.
    VideoSr::GetShift(26.0, pair, 5.0);
    EXPECT_EQ(pair[0], 0.0);
    EXPECT_EQ(pair[1], 0.0);
    // The 25 phases of step 5, and a row-major listing for larger steps.
    int const rows5[25] = {0, 3, 3, 0, 1, 4, 4, 1, 1, 4, 4, 1, 3, 0, 0, 3, 2, 4, 2, 2, 2, 3, 1, 2, 0};
    int const columns5[25] = {0, 3, 0, 3, 1, 4, 1, 4, 0, 3, 0, 3, 1, 4, 1, 4, 2, 2, 4, 1, 3, 2, 2, 0, 2};
    // The tables hold one block after another, step × step entries for each step. The blocks of
    // steps 1 to 4 take 1 + 4 + 9 + 16 = 30 entries, so step 5 starts at index 30.
    for (int n = 0; n < 25; ++n) {
        EXPECT_EQ(VideoSr::rowPhasesForTesting()[30 + n], rows5[n]) << n;
        EXPECT_EQ(VideoSr::columnPhasesForTesting()[30 + n], columns5[n]) << n;
    }
    // In the row-major listing, frame 8 is index 7, and 7 = 1 × 6 + 1 gives row 1 and column 1.
    VideoSr::GetShift(8.0, pair, 6.0);
    EXPECT_EQ(pair[0], 1.0);
    EXPECT_EQ(pair[1], 1.0);
    // A step below 1 takes the one phase of step 1; a step above 16 the table of step 16.
    for (double step : {0.0, 0.5, -3.0}) {
        VideoSr::GetShift(7.0, pair, step);
        EXPECT_EQ(pair[0], 0.0) << step;
        EXPECT_EQ(pair[1], 0.0) << step;
    }
    VideoSr::GetShift(18.0, pair, 40.0);
    double step16[2];
    VideoSr::GetShift(18.0, step16, 16.0);
    EXPECT_EQ(pair[0], step16[0]);
    EXPECT_EQ(pair[1], step16[1]);
    // Frame numbers and steps that are not numbers or far off still give a phase of the step
    // (the float residue of ±1e30 is ∓7.6e22): a NaN step as step 1, an index past either end
    // of the step's block as that end, a NaN index as the block's first phase.
    struct Outside {
        double n;
        double step;
        double row;
        double column;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const infinity = std::numeric_limits<double>::infinity();
    // The pair (0, 2) for −1e30 is the last entry of the step 5 block, index 24 in the two lists
    // above. The other rows with step 5 end at its first entry, (0, 0), and the rows with frame 7
    // fall back to the single phase of step 1.
    Outside const outside[] = {
        {nan, 5.0, 0.0, 0.0},      {infinity, 5.0, 0.0, 0.0}, {1e30, 5.0, 0.0, 0.0},
        {-1e30, 5.0, 0.0, 2.0},    {7.0, nan, 0.0, 0.0},      {7.0, -1e10, 0.0, 0.0},
    };
    for (auto const& o : outside) {
        VideoSr::GetShift(o.n, pair, o.step);
        EXPECT_EQ(pair[0], o.row) << o.n << " step " << o.step;
        EXPECT_EQ(pair[1], o.column) << o.n << " step " << o.step;
    }

    double values[2] = {3.0, 1.0};
    int order[2];
    // The pair is sorted in place in ascending order, and order receives the former positions
    // counted from 1: the smaller value 1.0 was the second element.
    VideoSr::sort(values, order);
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(order[0], 2);
}

TEST(VsrArrayHelpers, ConvolutionsEqualFilter2DWithAZeroBorder) {
    cv::Mat const image = vsrTexture(13, 17);
    auto const array = vsrArrayOf(image);
    // All kernels here are symmetric. That allows the comparison, because cv::filter2D computes a
    // correlation and does not mirror the kernel as a convolution does.
    cv::Mat const row = (cv::Mat_<float>(1, 7) << 0.1063f, 0.1403f, 0.1658f, 0.1752f, 0.1658f, 0.1403f, 0.1063f);
    cv::Mat const gauss3 = (cv::Mat_<float>(3, 3) << 0.0947f, 0.1183f, 0.0947f, 0.1183f, 0.1478f, 0.1183f, 0.0947f,
                            0.1183f, 0.0947f);
    struct Case {
        void (*routine)(emxArray_real32_T const*, emxArray_real32_T*);
        cv::Mat kernel;
    };
    // The same seven taps serve twice: convn applies them along a row and b_convn, with the
    // transposed kernel, down a column.
    for (Case const& c : {Case{&VideoSr::convn, row}, Case{&VideoSr::b_convn, row.t()}, Case{&VideoSr::conv2, gauss3}}) {
        cv::Mat expected;
        cv::filter2D(image, expected, CV_32F, c.kernel, cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
        auto const out = detail::newEmxReal32();
        // The output array goes in without a size and the routine has to set it. The sizes are
        // asserted first because the loops index the elements with them.
        c.routine(array.get(), out.get());
        ASSERT_EQ(out->sizes[0], image.rows);
        ASSERT_EQ(out->sizes[1], image.cols);
        for (int col = 0; col < image.cols; ++col) {
            for (int r = 0; r < image.rows; ++r) {
                EXPECT_NEAR(out->elements[r + image.rows * col], expected.at<float>(r, col), 1e-4) << r << ',' << col;
            }
        }
    }
}

TEST(VsrArrayHelpers, WindowSumsAndIdentityResize) {
    cv::Mat const image = vsrTexture(12, 15);
    auto const array = vsrArrayOf(image);
    auto const sums = detail::newEmxReal32();
    detail::resizeEmx(sums.get(), 12, 15, emxEnsureCapacity_real32_T);
    // The fill value shows afterwards which elements were written.
    std::fill(sums->elements, sums->elements + 12 * 15, -1.0f);
    VideoSr::getdcBuff(array.get(), sums.get());
    cv::Mat boxed;
    // The anchor (0, 0) makes each sum cover the 8 × 8 pixels down and to the right of its
    // position, as getdcBuff does. Without normalisation it is the plain sum, which is then
    // divided by 8 and not by the 64 pixels.
    cv::boxFilter(image, boxed, CV_32F, cv::Size(8, 8), cv::Point(0, 0), false, cv::BORDER_CONSTANT);
    for (int c = 0; c < 15; ++c) {
        for (int r = 0; r < 12; ++r) {
            float const value = sums->elements[r + 12 * c];
            // The last full window starts at row 12 − 8 = 4 and column 15 − 8 = 7.
            if (r <= 12 - 8 && c <= 15 - 8) {
                EXPECT_NEAR(value, boxed.at<float>(r, c) / 8.0f, 1e-5f * std::abs(boxed.at<float>(r, c))) << r;
            } else {
                EXPECT_EQ(value, -1.0f) << r << ',' << c;  // outside the windows: untouched
            }
        }
    }

    // A 7 × 7 array has no window: nothing is written.
    auto const small = vsrArrayOf(vsrTexture(7, 7));
    auto const untouched = detail::newEmxReal32();
    detail::resizeEmx(untouched.get(), 7, 7, emxEnsureCapacity_real32_T);
    std::fill(untouched->elements, untouched->elements + 49, 5.0f);
    VideoSr::getdcBuff(small.get(), untouched.get());
    EXPECT_TRUE(std::all_of(untouched->elements, untouched->elements + 49, [](float v) { return v == 5.0f; }));

    // Resizing to the own size is the identity.
    auto const resized = detail::newEmxReal32();
    // The target size is given as rows, then columns.
    double const target[2] = {12.0, 15.0};
    VideoSr::imresize(array.get(), target, resized.get());
    ASSERT_EQ(resized->sizes[0], 12);
    ASSERT_EQ(resized->sizes[1], 15);
    for (int i = 0; i < 12 * 15; ++i) EXPECT_EQ(resized->elements[i], array->elements[i]) << i;
}

// The two steps of imresize on their own: the identity table, and a ramp enlarged three times
// along the rows, each sample the ramp at x / 3 + 1 / 3 held at the ends by the mirrored taps.
TEST(VsrArrayHelpers, ContributionsAndResizeAlongOneAxis) {
    auto const weights = columnMajor::makeDoubleArray();
    auto const indices = columnMajor::makeIndexArray();
    // The arguments are the input length, the output length and the scale. Both results are arrays
    // of taps × output samples, and the indices count from 1, so sample k of the identity reads
    // input k + 1.
    VideoSr::contributions(5, 5.0, 1.0, weights.get(), indices.get());
    ASSERT_EQ(weights->sizes[0], 1) << "one tap per sample once the zero columns are dropped";
    ASSERT_EQ(weights->sizes[1], 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(weights->elements[k], 1.0) << k;
        EXPECT_EQ(indices->elements[k], k + 1) << k;
    }

    struct Case {
        int inLength;
        double outLength;
    };
    // Enlarging three times, reducing to a third and keeping the size all go into the same two
    // arrays, so contributions has to adapt them from call to call, whatever they held before.
    for (Case const c : {Case{4, 12.0}, Case{12, 4.0}, Case{7, 7.0}}) {
        SCOPED_TRACE(::testing::Message() << c.inLength << " to " << c.outLength);
        double const scale = c.outLength / c.inLength;
        VideoSr::contributions(c.inLength, c.outLength, scale, weights.get(), indices.get());
        int const taps = weights->sizes[0];
        ASSERT_EQ(weights->sizes[1], static_cast<int>(c.outLength));
        for (int k = 0; k < weights->sizes[1]; ++k) {
            double sum = 0.0;
            for (int p = 0; p < taps; ++p) {
                // The weights of a sample must add up to 1, or a constant input would change its
                // brightness.
                sum += weights->elements[p + taps * k];
                // The indices must stay within 1 and the input length even for the samples at the
                // ends, where the taps reach beyond the input, because they are used to address
                // it.
                EXPECT_GE(indices->elements[p + taps * k], 1);
                EXPECT_LE(indices->elements[p + taps * k], c.inLength);
            }
            EXPECT_NEAR(sum, 1.0, 1e-12) << k;
        }
    }

    // The second column is ten times the first, so mixed-up columns cannot go unnoticed.
    cv::Mat const ramp = (cv::Mat_<float>(4, 2) << 1, 10, 2, 20, 3, 30, 4, 40);
    auto const array = vsrArrayOf(ramp);
    VideoSr::contributions(4, 12.0, 3.0, weights.get(), indices.get());
    auto const out = detail::newEmxReal32();
    // The argument 1.0 selects the first dimension: 4 rows become 12 and the 2 columns stay.
    VideoSr::resizeAlongDim(array.get(), 1.0, weights.get(), indices.get(), out.get());
    ASSERT_EQ(out->sizes[0], 12);
    ASSERT_EQ(out->sizes[1], 2);
    for (int x = 1; x <= 12; ++x) {
        // Here x counts from 1. Sample 1 lies at 2/3 and is held at 1, sample 6 lies at 2.333 and
        // sample 12 at 4.333, which is held at 4.
        double const expected = std::min(std::max(x / 3.0 + 1.0 / 3.0, 1.0), 4.0);
        EXPECT_NEAR(out->elements[x - 1], expected, 1e-6) << x;
        EXPECT_NEAR(out->elements[x - 1 + 12], 10.0 * expected, 1e-5) << x;
    }
}

// The raw-row Gaussian on an impulse gives the outer product of the seven taps exactly, and
// on a texture OpenCV's 7 x 7 blur with sigma 1.5 and mirrored borders.
TEST(VsrRawRows, GaussBlurIsTheSeparableSevenTapGaussian) {
    float const* taps = VideoSr::gaussTapsForTesting();
    // The start value 0.0 makes std::accumulate add in double; an integer 0 would cut every
    // partial sum to 0.
    EXPECT_NEAR(std::accumulate(taps, taps + 7, 0.0), 1.0, 1e-6);
    cv::Mat const opencvTaps = cv::getGaussianKernel(7, 1.5, CV_32F);
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(taps[k], opencvTaps.at<float>(k), 1e-8f) << k;

    cv::Mat impulse = cv::Mat::zeros(15, 15, CV_32F);
    impulse.at<float>(7, 7) = 1.0f;
    // Image, scratch and result are 15, 17 and 19 columns wide, so their steps are 60, 68 and 76
    // bytes. A routine that used one step for another plane would write to the wrong place.
    cv::Mat scratch(15, 17, CV_32F);
    cv::Mat blurred(15, 19, CV_32F, cv::Scalar(-1));
    VideoSr::gaussBlur(impulse.ptr<float>(), static_cast<int>(impulse.step), blurred.ptr<float>(),
                       static_cast<int>(blurred.step), scratch.ptr<float>(), static_cast<int>(scratch.step), 15, 15);
    struct Case {
        int dy;
        int dx;
        float expected;
    };
    Case const cases[] = {{0, 0, 0.27068216f * 0.27068216f},   {3, 0, 0.036632847f * 0.27068216f},
                          {0, -2, 0.27068216f * 0.111280754f}, {-1, 1, 0.21674532f * 0.21674532f},
                          {3, -3, 0.036632847f * 0.036632847f}, {4, 0, 0.0f}};
    // Each output pixel of the impulse is the tap at dy times the tap at dx, with no other
    // non-zero term, so the comparison can be exact. At a distance of 4 the seven taps no longer
    // reach, and the result is 0.
    for (auto const& c : cases) {
        EXPECT_EQ(blurred.at<float>(7 + c.dy, 7 + c.dx), c.expected) << c.dy << ", " << c.dx;
    }
    // Column 15 is the first one past the width passed in, and it keeps its fill value.
    EXPECT_EQ(blurred.at<float>(0, 15), -1.0f) << "beyond the width";

    cv::Mat const texture = vsrTexture(11, 14);
    cv::Mat expected;
    // This border mirrors around the edge pixel without repeating it. The raw-row blur takes its
    // width before its height, 14 and then 11 for this texture of 11 rows.
    cv::GaussianBlur(texture, expected, cv::Size(7, 7), 1.5, 1.5, cv::BORDER_REFLECT_101);
    cv::Mat textureScratch(11, 14, CV_32F);
    cv::Mat out(11, 14, CV_32F);
    VideoSr::gaussBlur(texture.ptr<float>(), static_cast<int>(texture.step), out.ptr<float>(),
                       static_cast<int>(out.step), textureScratch.ptr<float>(), static_cast<int>(textureScratch.step),
                       14, 11);
    EXPECT_LE(cv::norm(out, expected, cv::NORM_INF), 1e-4);
}

// The raw-row window sums: 64 ones give 8 where the window lies wholly inside; nothing else
// is written; a texture gives the window sum / 8 of the matrix form.
TEST(VsrRawRows, BoxFilterWritesTheFullWindowsOnly) {
    cv::Mat const ones = cv::Mat::ones(10, 12, CV_32F);
    cv::Mat scratch(10, 12, CV_32F);
    cv::Mat sums(10, 12, CV_32F, cv::Scalar(-1));
    VideoSr::boxFilter(ones.ptr<float>(), static_cast<int>(ones.step), sums.ptr<float>(),
                       static_cast<int>(sums.step), scratch.ptr<float>(), static_cast<int>(scratch.step), 12, 10);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) {
            // With 10 rows and 12 columns, a window of 8 fits down to row 2 and up to column 4; 64
            // ones divided by 8 give 8.
            EXPECT_EQ(sums.at<float>(y, x), y <= 2 && x <= 4 ? 8.0f : -1.0f) << y << ", " << x;
        }
    }

    cv::Mat const texture = vsrTexture(13, 16);
    CPUBuffer matrixFormBuffer(16, 13, PixelType::f32c1);
    VideoSr::boxFilter(CPUBufferView(texture), matrixFormBuffer);
    cv::Mat const matrixForm = test::matOf(matrixFormBuffer);
    cv::Mat textureScratch(13, 16, CV_32F);
    cv::Mat raw(13, 16, CV_32F, cv::Scalar(0));
    VideoSr::boxFilter(texture.ptr<float>(), static_cast<int>(texture.step), raw.ptr<float>(),
                       static_cast<int>(raw.step), textureScratch.ptr<float>(), static_cast<int>(textureScratch.step),
                       16, 13);
    // Only the 9 × 6 positions with a full window are compared, since the raw form leaves the
    // others as they were.
    cv::Rect const full(0, 0, 16 - 7, 13 - 7);
    EXPECT_LE(cv::norm(raw(full), matrixForm(full), cv::NORM_INF), 1e-3);
}

// The buffer helpers: extremes, division and the sharpening kernel, whose taps an impulse
// returns one by one.
TEST(VsrBufferHelpers, MinMaxDivAndTheSharpeningConvolution) {
    CPUBuffer const values = test::bufferOf((cv::Mat_<float>(2, 3) << 4, -7.5f, 0, 12.25f, 3, -1));
    float minimum = 0.0f;
    float maximum = 0.0f;
    VideoSr::minMax(values, minimum, maximum);
    EXPECT_EQ(minimum, -7.5f);
    EXPECT_EQ(maximum, 12.25f);

    CPUBuffer numerator = test::bufferOf((cv::Mat_<float>(1, 4) << 6, 1, 0, 2));
    CPUBuffer const denominator = test::bufferOf((cv::Mat_<float>(1, 4) << 3, 4, 5, 0.5f));
    // The quotient replaces the numerator. The four results 2, 0.25, 0 and 4 have exact binary
    // values, so they are compared without a tolerance.
    VideoSr::div(numerator, denominator);
    cv::Mat const quotient = test::matOf(numerator);
    float const expectedQuotients[4] = {2.0f, 0.25f, 0.0f, 4.0f};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(quotient.at<float>(0, x), expectedQuotients[x]) << x;

    // The impulse sits in the middle of 9 × 9 pixels and the kernel reaches two pixels each way,
    // so its whole response lies inside and no border rule affects it.
    cv::Mat impulse = cv::Mat::zeros(9, 9, CV_32F);
    impulse.at<float>(4, 4) = 1.0f;
    CPUBuffer const source = test::bufferOf(impulse);
    CPUBuffer destination(9, 9, PixelType::f32c1);
    VideoSr::convolution(source, destination);
    cv::Mat const sharpened = test::matOf(destination);
    struct Case {
        int dy;
        int dx;
        float expected;
    };
    Case const cases[] = {{0, 0, 1.67031777f},      {1, 0, -0.0786562636f}, {1, 1, -0.0477074347f},
                          {2, 0, -0.0175505858f}, {2, 1, -0.0106449677f}, {-2, -2, -0.00237521343f},
                          {3, 0, 0.0f}};
    for (auto const& c : cases) {
        EXPECT_FLOAT_EQ(sharpened.at<float>(4 + c.dy, 4 + c.dx), c.expected) << c.dy << ", " << c.dx;
    }
    // A sum of 1 means that flat areas keep their value: the centre of about 1.67 is balanced by
    // the 24 negative taps around it.
    EXPECT_NEAR(cv::sum(sharpened)[0], 1.0, 1e-6) << "the taps sum to 1";
}

}  // namespace
}  // namespace quarn::filterChain
