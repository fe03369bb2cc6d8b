/*
 * Checks the static array helpers of the video super-resolution filter on small inputs, against
 * hand-written values or OpenCV results. A texture is built as a row-major cv::Mat and copied into
 * the column-major array the helpers take, so one image serves both the helper and its OpenCV
 * reference. Element (r, c) of an array therefore sits at r + rows · c. The convolutions and the
 * resize size their output themselves, while the window sums write into an output the test has
 * already sized and filled.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/filterchain/cpu/CPUVideoSuperresolutionFilter.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace quarn::filterChain {
namespace {

using VideoSr = CPUVideoSuperresolutionFilter;

// A column-major rows × columns array with a texture, and the row-major matrix of the same
// values.
detail::EmxReal32 vsrArrayOf(cv::Mat const& matrix) {
    auto array = detail::newEmxReal32();
    detail::resizeEmx(array.get(), matrix.rows, matrix.cols, emxEnsureCapacity_real32_T);
    for (int c = 0; c < matrix.cols; ++c) {
        for (int r = 0; r < matrix.rows; ++r) array->elements[r + matrix.rows * c] = matrix.at<float>(r, c);
    }
    return array;
}

// Deterministic, so that a failure repeats. The sine varies by row and the remainder by both
// indices, which lets a swap of rows and columns show: (1, 2) gets 33 mod 17 = 16 on top of the
// sine, (2, 1) gets 27 mod 17 = 10.
cv::Mat vsrTexture(int rows, int columns) {
    cv::Mat matrix(rows, columns, CV_32FC1);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) matrix.at<float>(r, c) = std::sin(0.7f * r) * 50.0f + ((r * 7 + c * 13) % 17);
    }
    return matrix;
}

TEST(VsrArrayHelpers, RoundingDivisionAndPhases) {
    // Halves round away from zero. The values just inside one half catch an implementation that
    // adds 0.5 and truncates, because that sum itself rounds to 1.
    EXPECT_EQ(VideoSr::rt_roundd(2.5), 3.0);
    EXPECT_EQ(VideoSr::rt_roundd(-2.5), -3.0);
    EXPECT_EQ(VideoSr::rt_roundd(-0.49999999999999994), 0.0);
    EXPECT_EQ(VideoSr::rt_roundf(0.49999997f), 0.0f);
    EXPECT_EQ(VideoSr::rt_roundf(-1.5f), -2.0f);
    EXPECT_EQ(VideoSr::b_mod(-4.0), 0.0);
    // EXPECT_EQ takes -0.0 for 0.0, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(VideoSr::b_mod(-4.0)));

    // Floor division against Python's //, over signs and remainders.
    for (int a : {-9, -8, -7, -1, 0, 1, 6, 7, 9, std::numeric_limits<int>::min() + 1}) {
        for (int b : {-4, -3, -2, -1, 1, 2, 3, 4}) {
            // Floor and truncation differ when the signs differ and a remainder is left: -7 by 2
            // gives -4, not -3. The numerators stop at min() + 1 because min() divided by -1 does
            // not fit an int.
            auto const expected = static_cast<int>(std::floor(static_cast<double>(a) / b));
            EXPECT_EQ(VideoSr::div_s32_floor(a, b), expected) << a << " // " << b;
        }
    }
    // A zero divisor gives a fixed result chosen by the numerator's sign; zero counts with the
    // positive numbers.
    EXPECT_EQ(VideoSr::div_s32_floor(-5, 0), std::numeric_limits<int>::min());
    EXPECT_EQ(VideoSr::div_s32_floor(5, 0), 1073741823);
    EXPECT_EQ(VideoSr::div_s32_floor(0, 0), 1073741823);

    double pair[2];
    // Phases count from 1 and wrap after step · step of them: with step 5, phase 26 is phase 1
    // again.
    VideoSr::GetShift(1.0, pair, 5.0);
    EXPECT_EQ(pair[0], 0.0);
    EXPECT_EQ(pair[1], 0.0);
    VideoSr::GetShift(2.0, pair, 5.0);
    EXPECT_EQ(pair[0], 3.0);
    EXPECT_EQ(pair[1], 3.0);
    VideoSr::GetShift(26.0, pair, 5.0);
    EXPECT_EQ(pair[0], 0.0);
    EXPECT_EQ(pair[1], 0.0);
    // The 25 phases of step 5, and a row-major listing for larger steps.
    int const rows5[25] = {0, 3, 3, 0, 1, 4, 4, 1, 1, 4, 4, 1, 3, 0, 0, 3, 2, 4, 2, 2, 2, 3, 1, 2, 0};
    int const columns5[25] = {0, 3, 0, 3, 1, 4, 1, 4, 0, 3, 0, 3, 1, 4, 1, 4, 2, 2, 4, 1, 3, 2, 2, 0, 2};
    // Phase n + 1 of step 5 is entry 30 + n of both tables; the 25 pairs visit each cell of the 5
    // × 5 grid once.
    for (int n = 0; n < 25; ++n) {
        EXPECT_EQ(VideoSr::iv0()[30 + n], rows5[n]) << n;
        EXPECT_EQ(VideoSr::iv1()[30 + n], columns5[n]) << n;
    }
    // Phase 8 has the zero-based index 7, and 7 = 1 · 6 + 1 gives row 1, column 1.
    VideoSr::GetShift(8.0, pair, 6.0);
    EXPECT_EQ(pair[0], 1.0);
    EXPECT_EQ(pair[1], 1.0);

    double values[2] = {3.0, 1.0};
    int order[2];
    VideoSr::sort(values, order);
    EXPECT_EQ(values[0], 1.0);
    // The order holds one-based positions: the smallest value came second.
    EXPECT_EQ(order[0], 2);
}

TEST(VsrArrayHelpers, ConvolutionsEqualFilter2DWithAZeroBorder) {
    cv::Mat const image = vsrTexture(13, 17);
    auto const array = vsrArrayOf(image);
    cv::Mat const row = (cv::Mat_<float>(1, 7) << 0.1063f, 0.1403f, 0.1658f, 0.1752f, 0.1658f, 0.1403f, 0.1063f);
    cv::Mat const gauss3 = (cv::Mat_<float>(3, 3) << 0.0947f, 0.1183f, 0.0947f, 0.1183f, 0.1478f, 0.1183f, 0.0947f,
                            0.1183f, 0.0947f);
    struct Case {
        void (*routine)(emxArray_real32_T const*, emxArray_real32_T*);
        cv::Mat kernel;
    };
    // filter2D correlates rather than convolves, but these kernels are symmetric, so flipping them
    // changes nothing.
    for (Case const& c : {Case{&VideoSr::convn, row}, Case{&VideoSr::b_convn, row.t()}, Case{&VideoSr::conv2, gauss3}}) {
        cv::Mat expected;
        cv::filter2D(image, expected, CV_32F, c.kernel, cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
        auto const out = detail::newEmxReal32();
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
    // No window sum of this texture is expected to be -1, so the fill marks the elements left
    // unwritten.
    std::fill(sums->elements, sums->elements + 12 * 15, -1.0f);
    VideoSr::getdcBuff(array.get(), sums.get());
    cv::Mat boxed;
    // The anchor (0, 0) stores each sum at its window's top left element, as the helper does; the
    // default anchor would shift the reference towards the centre.
    cv::boxFilter(image, boxed, CV_32F, cv::Size(8, 8), cv::Point(0, 0), false, cv::BORDER_CONSTANT);
    for (int c = 0; c < 15; ++c) {
        for (int r = 0; r < 12; ++r) {
            float const value = sums->elements[r + 12 * c];
            // Windows of 8 × 8 fit only from rows 0 to 4 and columns 0 to 7.
            if (r <= 12 - 8 && c <= 15 - 8) {
                // The helper's value is the window's sum over 8: a window filled with 2 sums to
                // 128 and gives 16. The tolerance grows with the sum, as float rounding does.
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
    // Rows first, then columns.
    double const target[2] = {12.0, 15.0};
    VideoSr::imresize(array.get(), target, resized.get());
    ASSERT_EQ(resized->sizes[0], 12);
    ASSERT_EQ(resized->sizes[1], 15);
    for (int i = 0; i < 12 * 15; ++i) EXPECT_EQ(resized->elements[i], array->elements[i]) << i;
}

}  // namespace
}  // namespace quarn::filterChain
