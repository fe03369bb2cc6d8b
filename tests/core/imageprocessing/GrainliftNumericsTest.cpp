/*
 * Checks the numeric helpers behind the registration and fusion one at a time: normalised
 * cross-correlation, window sums, convolution, the three-knot spline, index grids, quarter turns
 * and rounding. Each result is held against an independent oracle, which is an OpenCV function, a
 * brute-force loop or a value worked out by hand. Results that only copy pixels or must hit a
 * fixed value are compared exactly, while accumulated sums get a small tolerance. Inputs come from
 * seeded generators and the tests share no state, so they can run in any order. Shapes are
 * asserted before contents, because the comparisons need equal sizes.
 */
#include "core/imageprocessing/Grainlift.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <stdexcept>

namespace quarn::imageProcessing {
namespace {

// The generator is built afresh from the seed, so equal arguments give equal matrices and a
// failure can be repeated. Matrices meant to be unrelated, such as a template and its search
// image, therefore need different seeds.
cv::Mat randomMatrix(int rows, int cols, unsigned seed, double low = 0, double high = 1000) {
    cv::Mat matrix(rows, cols, CV_32F);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> values(static_cast<float>(low), static_cast<float>(high));
    for (auto it = matrix.begin<float>(); it != matrix.end<float>(); ++it) {
        *it = values(rng);
    }
    return matrix;
}

// cv::norm refuses two matrices of different depth, so both are widened to double first; the
// convolution test compares a CV_32F result with a CV_64F oracle this way. The sizes must already
// agree.
double maxDifference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat a64;
    cv::Mat b64;
    a.convertTo(a64, CV_64F);
    b.convertTo(b64, CV_64F);
    return cv::norm(a64, b64, cv::NORM_INF);
}

// ---------------------------------------------------------------------------------------
// normxcorr2_own2

TEST(NormalisedCrossCorrelation, MatchesOpenCvWhereTheTemplateLiesInside) {
    struct Case {
        const char* name;
        int searchRows, searchCols, templRows, templCols;
    };
    // The unequal sides matter: with square blocks alone, rows and columns swapped inside the
    // correlation would go unnoticed.
    const Case cases[] = {{"registration block", 32, 32, 28, 28}, {"wide template", 40, 36, 7, 11}, {"tall", 25, 30, 9, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat search = randomMatrix(c.searchRows, c.searchCols, 1);
        const cv::Mat templ = randomMatrix(c.templRows, c.templCols, 2);
        const cv::Mat full = normxcorr2_own2(templ, search, c.templRows, c.templCols);
        ASSERT_EQ(full.type(), CV_32F);
        ASSERT_EQ(full.rows, c.searchRows + c.templRows - 1);
        ASSERT_EQ(full.cols, c.searchCols + c.templCols - 1);

        cv::Mat expected;
        cv::matchTemplate(search, templ, expected, cv::TM_CCOEFF_NORMED);
        // The full surface is indexed by the last row and column the template covers, whereas
        // matchTemplate holds only placements wholly inside the search. For 28x28 in 32x32 the
        // surface is 59x59, and the 5x5 comparable part starts at (27, 27).
        const cv::Mat inside = full(cv::Rect(c.templCols - 1, c.templRows - 1, expected.cols, expected.rows));
        EXPECT_LT(maxDifference(inside, expected), 1e-5);
    }
}

TEST(NormalisedCrossCorrelation, TemplateOverItselfPeaksAtExactlyOne) {
    const cv::Mat block = randomMatrix(28, 28, 3);
    // Zero displacement lies at index 27, the block side less one. The value is compared without
    // tolerance, and the maximum over the surface must be 1 as well, so no partial overlap may
    // exceed it through rounding.
    const cv::Mat surface = normxcorr2_own2(block, block, 28, 28);
    EXPECT_EQ(surface.at<float>(27, 27), 1.0f);
    double largest = 0;
    cv::minMaxLoc(surface, nullptr, &largest);
    EXPECT_EQ(largest, 1.0);
}

TEST(NormalisedCrossCorrelation, FlatTemplateOrFlatWindowsGiveZero) {
    const cv::Mat search = randomMatrix(20, 20, 4);
    const cv::Mat flat(5, 5, CV_32F, cv::Scalar(123));
    // A flat template has zero variance, which makes the normalising denominator zero.
    // countNonZero also counts NaN, so this fails on an unguarded 0 / 0 as well as on a wrong
    // number.
    EXPECT_EQ(cv::countNonZero(normxcorr2_own2(flat, search, 5, 5)), 0);

    const cv::Mat flatSearch(12, 12, CV_32F, cv::Scalar(7));
    // The surface is 16x16 (12 + 5 - 1), and windows wholly inside the search end at indices 4 to
    // 11. Windows over the edge mix sevens with the zeros outside, so they do have variance and
    // are left out of the check.
    const cv::Mat surface = normxcorr2_own2(randomMatrix(5, 5, 5), flatSearch, 5, 5);
    // Windows wholly inside the flat search have no variance.
    EXPECT_EQ(cv::countNonZero(surface(cv::Rect(4, 4, 8, 8))), 0);
}

TEST(NormalisedCrossCorrelation, WindowSizeMustBeTheTemplateSize) {
    // A 6x4 template on a 10x10 search correlates to 15x13. The swapped window 4x6 would give sums
    // of 13x15, and 6x5 would give 15x14, so neither can be combined with it.
    const cv::Mat templ = randomMatrix(6, 4, 6);
    const cv::Mat search = randomMatrix(10, 10, 7);
    // The correlation and the window sums then differ in size; OpenCV refuses to combine
    // them, as it refuses an empty template, wider windows included.
    EXPECT_THROW(normxcorr2_own2(templ, search, 4, 6), cv::Exception);
    EXPECT_THROW(normxcorr2_own2(templ, search, 6, 5), cv::Exception);
    EXPECT_THROW(normxcorr2_own2(templ, search, 9, 9), cv::Exception);
    // An empty template is refused even when the window size given matches it.
    EXPECT_THROW(normxcorr2_own2(cv::Mat(), search, 0, 0), cv::Exception);
    EXPECT_THROW(normxcorr2_own2(cv::Mat(), search, 3, 3), cv::Exception);
    // Matrices of several channels are no single-channel images.
    EXPECT_THROW(normxcorr2_own2(templ, cv::Mat(10, 10, CV_32FC2, cv::Scalar::all(1)), 6, 4), std::invalid_argument);
    // cv::Exception does not derive from std::invalid_argument, so an error raised by OpenCV
    // further down would not satisfy these two checks.
    EXPECT_THROW(normxcorr2_own2(cv::Mat(6, 4, CV_32FC3, cv::Scalar::all(1)), search, 6, 4), std::invalid_argument);
}

TEST(NormalisedCrossCorrelation, AnEmptySearchGivesZerosOfTheFullShape) {
    // The shape rule, search plus template less one, still holds with a search of 0x0: 0 + 5 - 1 =
    // 4 rows and 0 + 4 - 1 = 3 columns. cv::Size takes the width first, hence (3, 4).
    const cv::Mat surface = normxcorr2_own2(randomMatrix(5, 4, 9), cv::Mat(), 5, 4);
    ASSERT_EQ(surface.type(), CV_32F);
    EXPECT_EQ(surface.size(), cv::Size(3, 4));
    EXPECT_EQ(cv::countNonZero(surface), 0);
    // Only the columns are missing here, so the rows still count: 4 + 3 - 1 = 6 rows and 0 + 3 - 1
    // = 2 columns.
    EXPECT_EQ(normxcorr2_own2(randomMatrix(3, 3, 10), cv::Mat(4, 0, CV_32F), 3, 3).size(), cv::Size(2, 6));
    // Window sums over nothing are zeros of the full shape as well.
    for (const cv::Mat& nothing : {cv::Mat(), cv::Mat(0, 5, CV_64F)}) {
        const cv::Mat sums = localSumA(nothing, 3, 2);
        ASSERT_EQ(sums.type(), CV_64F);
        EXPECT_EQ(sums.size(), cv::Size(nothing.cols + 1, 2));
        EXPECT_EQ(cv::countNonZero(sums), 0);
    }
}

// ---------------------------------------------------------------------------------------
// localSumA and conv2 against brute-force sums

TEST(LocalSum, MatchesBruteForceWindowSums) {
    struct Case {
        int rows, cols, m, n;
    };
    // A window without rows or columns sums nothing: zeros of the full shape.
    const Case cases[] = {{1, 1, 2, 2}, {7, 5, 3, 2}, {4, 9, 1, 4}, {6, 6, 6, 6}, {3, 3, 5, 1}, {4, 5, 0, 2}, {4, 5, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << " window " << c.m << "x" << c.n);
        cv::Mat a;
        // The sums are taken in double, and the mixed signs make neighbouring values cancel, so a
        // cell counted twice or dropped shows up clearly against the 1e-9 tolerance.
        randomMatrix(c.rows, c.cols, 8, -50, 50).convertTo(a, CV_64F);
        const cv::Mat sums = localSumA(a, c.m, c.n);
        ASSERT_EQ(sums.type(), CV_64F);
        ASSERT_EQ(sums.rows, c.rows + c.m - 1);
        ASSERT_EQ(sums.cols, c.cols + c.n - 1);
        for (int u = 0; u < sums.rows; ++u) {
            for (int v = 0; v < sums.cols; ++v) {
                double expected = 0;
                // Cell (u, v) belongs to the window that ends there. With m = 3 and u = 0 the rows
                // run from -2 to 0 and only row 0 exists; with m = 0 the loop starts past its end
                // and the sum stays 0.
                for (int r = u - c.m + 1; r <= u; ++r) {
                    for (int s = v - c.n + 1; s <= v; ++s) {
                        if (r >= 0 && r < c.rows && s >= 0 && s < c.cols) {
                            expected += a.at<double>(r, s);
                        }
                    }
                }
                // ASSERT rather than EXPECT stops at the first wrong cell, instead of reporting
                // every cell of a shifted matrix.
                ASSERT_NEAR(sums.at<double>(u, v), expected, 1e-9) << "at " << u << "," << v;
            }
        }
    }
    // Each of the four 2x2 windows that touch a single cell contains it, so all four sums are 5.
    const cv::Mat five(1, 1, CV_64F, cv::Scalar(5));
    EXPECT_EQ(cv::norm(localSumA(five, 2, 2), cv::Mat(2, 2, CV_64F, cv::Scalar(5)), cv::NORM_INF), 0.0);
    EXPECT_THROW(localSumA(five, -1, 1), cv::Exception);  // OpenCV refuses a negative border
    EXPECT_THROW(localSumA(cv::Mat(3, 3, CV_64FC2, cv::Scalar(1, 2)), 2, 2), std::invalid_argument);
}

TEST(Convolution, MatchesBruteForceConvolutionInEveryShape) {
    const cv::Mat img = randomMatrix(9, 11, 9, -10, 10);
    // Random kernels have no symmetry, so a correlation, which does not flip the kernel, would
    // fail here. All sides are odd, which leaves the centring of even kernels untested.
    const cv::Mat kernels[] = {randomMatrix(3, 3, 10, -1, 1), randomMatrix(5, 5, 11, -1, 1),
                               randomMatrix(1, 3, 12, -1, 1), randomMatrix(3, 5, 13, -1, 1)};
    struct Shape {
        ConvolutionType type;
        const char* name;
    };
    const Shape shapes[] = {{ConvolutionType::full, "full"}, {ConvolutionType::same, "same"}, {ConvolutionType::valid, "valid"}};
    for (const cv::Mat& kernel : kernels) {
        const int kr = kernel.rows;
        const int kc = kernel.cols;
        // Full convolution with kernel * 0.04, zero outside img.
        cv::Mat full(img.rows + kr - 1, img.cols + kc - 1, CV_64F, cv::Scalar(0));
        for (int u = 0; u < full.rows; ++u) {
            for (int v = 0; v < full.cols; ++v) {
                double sum = 0;
                for (int i = 0; i < kr; ++i) {
                    for (int j = 0; j < kc; ++j) {
                        // Subtracting the kernel index is what flips the kernel and makes this a
                        // convolution; adding it would give a correlation.
                        const int r = u - i;
                        const int s = v - j;
                        if (r >= 0 && r < img.rows && s >= 0 && s < img.cols) {
                            // The factor 0.04 is 1 / 25 and applies to every kernel size, so only
                            // a 5x5 kernel of ones becomes a mean.
                            sum += img.at<float>(r, s) * kernel.at<float>(i, j) * 0.04;
                        }
                    }
                }
                full.at<double>(u, v) = sum;
            }
        }
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(::testing::Message() << shape.name << " " << kr << "x" << kc);
            cv::Mat expected = full;
            if (shape.type == ConvolutionType::same) {
                // 'same' cuts an image-sized part out of the middle of the full result: for a 3x5
                // kernel it starts at row 1, column 2.
                expected = full(cv::Rect(kc / 2, kr / 2, img.cols, img.rows));
            } else if (shape.type == ConvolutionType::valid) {
                // 'valid' keeps the cells where the kernel lies wholly on the image. The 9x11
                // image with a 3x5 kernel leaves 7x7, starting at row 2, column 4.
                expected = full(cv::Rect(kc - 1, kr - 1, img.cols - kc + 1, img.rows - kr + 1));
            }
            cv::Mat result;
            conv2(img, kernel, shape.type, result);
            ASSERT_EQ(result.type(), CV_32F);
            ASSERT_EQ(result.size(), expected.size());
            EXPECT_LT(maxDifference(result, expected), 1e-5);
        }
    }
}

TEST(Convolution, SameShapeAveragesCornersWithTheZeroPadding) {
    cv::Mat mean;
    // At the corner the 5x5 window covers only 3x3 ones, and 9 * 0.04 = 0.36. The divisor is not
    // adapted to the overlap. At (4, 4) all 25 cells lie inside and the mean is 1.
    conv2(cv::Mat::ones(8, 8, CV_32F), cv::Mat::ones(5, 5, CV_32F), ConvolutionType::same, mean);
    EXPECT_FLOAT_EQ(mean.at<float>(0, 0), 0.36f);
    EXPECT_FLOAT_EQ(mean.at<float>(4, 4), 1.0f);

    // 'valid' of an image one smaller than the kernel is empty; of a smaller one, OpenCV's
    // error for a reversed range.
    cv::Mat tooSmall;
    // The remaining side is image less kernel plus one: 4 - 5 + 1 = 0 is an empty range, 3 - 5 + 1
    // = -1 a reversed one.
    conv2(cv::Mat::ones(4, 4, CV_32F), cv::Mat::ones(5, 5, CV_32F), ConvolutionType::valid, tooSmall);
    EXPECT_TRUE(tooSmall.empty());
    EXPECT_THROW(conv2(cv::Mat::ones(3, 3, CV_32F), cv::Mat::ones(5, 5, CV_32F), ConvolutionType::valid, tooSmall),
                 cv::Exception);
}

// ---------------------------------------------------------------------------------------
// spline

TEST(ThreeKnotSpline, ReproducesTheKnotsAndFollowsTheParabola) {
    const cv::Mat knots = (cv::Mat_<double>(1, 3) << 1, 2, 3);
    // Each row is one curve sampled at the three knots. The numbers are exact binary fractions, so
    // the knots can be compared without tolerance.
    const cv::Mat values = (cv::Mat_<float>(3, 3) << 0.25f, 1.0f, 0.5f,  //
                            -3, 2, 11,                                     //
                            0.71875f, 0.96875f, 0.9375f);
    // Offsets count from the first knot: 0, 1 and 2 land on the knots 1, 2 and 3, while 0.5 and
    // 1.5 lie halfway between.
    const cv::Mat offsets = (cv::Mat_<double>(1, 5) << 0, 1, 2, 0.5, 1.5);
    const cv::Mat out = spline(knots, values, offsets);
    ASSERT_EQ(out.rows, 5);
    ASSERT_EQ(out.cols, 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        for (int knot = 0; knot < 3; ++knot) {
            // The output is transposed against the input, with one row per offset and one column
            // per curve.
            EXPECT_EQ(out.at<float>(knot, row), values.at<float>(row, knot));
        }
        // Between the knots: the parabola through the three points.
        const double y0 = values.at<float>(row, 0);
        const double y1 = values.at<float>(row, 1);
        const double y2 = values.at<float>(row, 2);
        // Lagrange form with the knots at t = 0, 1 and 2. For the curve -3, 2, 11 it is 2t² + 3t -
        // 3, which gives -1 at 0.5 and 6 at 1.5.
        const auto parabola = [&](double t) {
            return y0 * (t - 1) * (t - 2) / 2 - y1 * t * (t - 2) + y2 * t * (t - 1) / 2;
        };
        EXPECT_NEAR(out.at<float>(3, row), parabola(0.5), 1e-5);
        EXPECT_NEAR(out.at<float>(4, row), parabola(1.5), 1e-5);
    }
}

TEST(ThreeKnotSpline, RefusesOtherKnotCounts) {
    const cv::Mat offsets = (cv::Mat_<double>(1, 2) << 0, 1);
    EXPECT_THROW(spline((cv::Mat_<double>(1, 2) << 1, 2), cv::Mat::zeros(1, 3, CV_32F), offsets), std::invalid_argument);
    EXPECT_THROW(spline((cv::Mat_<double>(1, 4) << 1, 2, 3, 4), cv::Mat::zeros(1, 3, CV_32F), offsets),
                 std::invalid_argument);
    // Here the knots are right but the row holds four values, so the value count is checked apart
    // from the knot count.
    EXPECT_THROW(spline((cv::Mat_<double>(1, 3) << 1, 2, 3), cv::Mat::zeros(1, 4, CV_32F), offsets),
                 std::invalid_argument);
}

// ---------------------------------------------------------------------------------------
// Grids, quarter turns, rounding

TEST(GridsAndTurns, MeshgridRunAndRotateMatchTheirOracles) {
    cv::Mat_<int> x;
    cv::Mat_<int> y;
    // Both ends of each range are included, unlike the usual half-open cv::Range: (1, 3) yields 1,
    // 2, 3. The first range runs along the columns of x, the second down the rows of y.
    meshgridRun(cv::Range(1, 3), cv::Range(1, 2), x, y);
    EXPECT_EQ(cv::norm(x, cv::Mat_<int>((cv::Mat_<int>(2, 3) << 1, 2, 3, 1, 2, 3)), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(y, cv::Mat_<int>((cv::Mat_<int>(2, 3) << 1, 1, 1, 2, 2, 2)), cv::NORM_INF), 0.0);
    // An empty range: OpenCV refuses to reshape or repeat the empty list.
    EXPECT_THROW(meshgridRun(cv::Range(3, 1), cv::Range(1, 2), x, y), cv::Exception);

    struct Turn {
        int degrees;
        int expectedCode;  // cv::RotateFlags, or -1 for the unturned picture
        bool sharesPixels;  // no quarter turn at all: dst is src
    };
    // Angles are cut towards zero to whole quarter turns, so -89 does nothing and 135 turns once.
    // 360 leaves the picture as it was but, unlike 0, still yields a separate copy.
    const Turn turns[] = {{0, -1, true},
                          {45, -1, true},
                          {-89, -1, true},
                          {90, cv::ROTATE_90_CLOCKWISE, false},
                          {-90, cv::ROTATE_90_COUNTERCLOCKWISE, false},
                          {135, cv::ROTATE_90_CLOCKWISE, false},
                          {180, cv::ROTATE_180, false},
                          {-180, cv::ROTATE_180, false},
                          {270, cv::ROTATE_90_COUNTERCLOCKWISE, false},
                          {-270, cv::ROTATE_90_CLOCKWISE, false},
                          {360, -1, false}};
    // A quarter turn changes the shape of the 5x3 picture. The 4x4 one keeps its shape, so turned
    // in place its output would fit the very buffer still being read.
    for (const cv::Size size : {cv::Size(5, 3), cv::Size(4, 4)}) {
        const cv::Mat original = randomMatrix(size.height, size.width, 14);
        for (const Turn& turn : turns) {
            SCOPED_TRACE(::testing::Message() << turn.degrees << " degrees, " << size);
            cv::Mat src = original.clone();
            cv::Mat dst;
            rotate(src, turn.degrees, dst);
            cv::Mat expected = original.clone();
            if (turn.expectedCode >= 0) {
                cv::rotate(original, expected, turn.expectedCode);
            }
            ASSERT_EQ(dst.size(), expected.size());
            EXPECT_EQ(cv::norm(dst, expected, cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(src, original, cv::NORM_INF), 0.0);  // the source keeps its pixels
            // Comparing the data pointers tells whether dst is a header on the pixels of src; a
            // caller that writes to such a dst changes src too.
            EXPECT_EQ(dst.data == src.data, turn.sharesPixels);

            cv::Mat inPlace = original.clone();
            rotate(inPlace, turn.degrees, inPlace);
            EXPECT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0.0);
        }
    }
}

// Ties go towards positive infinity, as with floor(value + 0.5): -2.5 becomes -2, where std::round
// would give -3. Just past the tie, -2.51 becomes -3.
TEST(RoundHalfUp, RoundsHalfWayUpwards) {
    const std::pair<float, int> cases[] = {{2.5f, 3},  {-2.5f, -2}, {0.5f, 1},  {-0.5f, 0},    {2.49f, 2},
                                           {-2.51f, -3}, {0.0f, 0},   {-3.0f, -3}, {1.999f, 2}, {-0.2f, 0}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(roundHalfUp(value), expected);
    }
}

}  // namespace
}  // namespace quarn::imageProcessing
