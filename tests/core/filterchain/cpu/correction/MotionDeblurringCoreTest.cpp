// The numeric core of the motion deblurring filter: the resampler, the affine fit, the motion
// map, the kernel bank with its regularised inverse, the kernel file and the per-pixel
// deconvolution, against plain loops and OpenCV in double precision.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/correction/CPUMotionDeblurringFilter.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/utilities/Mio.h"
#include "tests/core/filterchain/cpu/correction/MotionDeblurringFilterAccess.h"
#include "tests/support/EmxSizes.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::filterChain {
namespace {

using Core = CPUMotionDeblurringFilter;
using Access = MotionDeblurringFilterAccess;

// Runs the array's own destroy function when the unique_ptr goes out of scope. For an array made
// by wrapped() the elements belong to the caller's vector, so that vector must outlive the array.
struct MotionTestArrayDeleter {
    void operator()(emxArray_real32_T* array) const { emxDestroyArray_real32_T(array); }
};
using MotionTestArray = std::unique_ptr<emxArray_real32_T, MotionTestArrayDeleter>;

// The cubic kernel with a = −0.5, written from its definition.
double keys(double t) {
    double const a = -0.5;
    double const x = std::fabs(t);
    // The two cubic pieces meet at the sample positions: keys(0) = 1 and keys(1) = keys(2) = 0, so
    // resampling exactly on a sample returns that sample. In between, keys(0.5) = 0.5625 and
    // keys(1.5) = −0.0625.
    if (x <= 1) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
    if (x < 2) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
    return 0;
}

// One-dimensional resampling by the plain rule: antialiased below scale 1, taps mirrored with
// the edge sample repeated.
std::vector<double> resampleReference(std::vector<float> const& in, int outLength, double scale) {
    int const n = static_cast<int>(in.size());
    // Shrinking stretches the kernel by 1 / scale so that it also works as a low-pass filter. At
    // scale 0.5 the support grows from 4 to 8 input samples.
    double const width = scale < 1 ? 4 / scale : 4;
    // One period of the mirrored signal as source indices. For n = 3 it holds 0, 1, 2, 2, 1, 0, so
    // a step past either end meets the edge sample a second time before turning back.
    std::vector<int> mirror;
    for (int i = 0; i < n; ++i) mirror.push_back(i);
    for (int i = n - 1; i >= 0; --i) mirror.push_back(i);
    std::vector<double> out(outLength);
    for (int x = 1; x <= outLength; ++x) {
        // Maps the 1-based output position to a 1-based input position with pixel centres aligned.
        // At scale 0.5, x = 1 gives u = 2 − 0.5 = 1.5, midway between the first two input samples.
        double const u = x / scale + 0.5 * (1 - 1 / scale);
        int const left = static_cast<int>(std::floor(u - width / 2));
        double total = 0, sum = 0;
        // Two taps more than the support are visited so that rounding down in left cannot cut off
        // the right end; taps outside the support get weight 0. For u = 1.5 and width 8, k runs
        // from −3 to 6.
        for (int k = left; k < left + static_cast<int>(std::ceil(width)) + 2; ++k) {
            double const w = scale < 1 ? scale * keys(scale * (u - k)) : keys(u - k);
            int index = (k - 1) % (2 * n);
            // The C++ remainder keeps the sign of the dividend, so positions left of the first
            // sample need one period added. With n = 8, k = −3 gives −4, then 12, and mirror[12]
            // is 3.
            if (index < 0) index += 2 * n;
            total += w;
            sum += w * in[mirror[index]];
        }
        // Dividing by the summed weights makes them add up to 1, so a constant input stays
        // constant even where the sampled kernel does not sum to exactly 1.
        out[x - 1] = sum / total;
    }
    return out;
}

// A smooth textured frame, column-major, shifted by (dr, dc) pixels.
std::vector<float> texturedFrame(int rows, int cols, double dr, double dc) {
    std::vector<float> frame(static_cast<std::size_t>(rows) * cols);
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            // Sampling the pattern at r − dr and c − dc moves the content towards higher rows and
            // columns for positive shifts. Fractional shifts are exact too, since the pattern is a
            // formula and nothing is interpolated.
            double const y = r - dr;
            double const x = c - dc;
            frame[r + static_cast<std::size_t>(rows) * c] = static_cast<float>(
                100 + 40 * std::sin(0.45 * x) * std::cos(0.33 * y) + 25 * std::sin(0.21 * x + 0.37 * y));
        }
    }
    return frame;
}

// A zeroed kernel bank for M: [2M+1, 2M+1, M+1, M+1].
detail::EmxReal32 zeroBank(int M) {
    int const sizes[4] = {2 * M + 1, 2 * M + 1, M + 1, M + 1};
    return detail::EmxReal32(emxCreateND_real32_T(4, sizes));
}

std::size_t elementCount(emxArray_real32_T const* array) {
    std::size_t count = 1;
    // The product runs in size_t from 1, so a single zero dimension makes the count 0, as for an
    // array not yet filled.
    for (int d = 0; d < array->dimensionCount; ++d) count *= static_cast<std::size_t>(array->sizes[d]);
    return count;
}

using quarn::testing::sizesOf;

// Kernel (i, j) of a bank: the (2M+1)² values at third index i and fourth index j.
float* kernelOf(emxArray_real32_T* bank, int i, int j) {
    // Column-major order: after the values inside a kernel the index i runs fastest, then j. With
    // M = 2 kernel (1, 0) starts at element 25 and kernel (0, 1) at 75.
    std::size_t const area = static_cast<std::size_t>(bank->sizes[0]) * bank->sizes[1];
    return bank->elements + area * (i + static_cast<std::size_t>(bank->sizes[2]) * j);
}

// A bank whose kernel (i, j) is a centred impulse of weight 1 + 10·i + 100·j, plus a mark of
// weight 0.5 at (row 0, column 1) so that mirroring shows.
detail::EmxReal32 markedBank(int M) {
    detail::EmxReal32 bank = zeroBank(M);
    int const side = 2 * M + 1;
    for (int j = 0; j <= M; ++j) {
        for (int i = 0; i <= M; ++i) {
            float* kernel = kernelOf(bank.get(), i, j);
            // The centre weight names the kernel it came from: for (3, 2) it is 231. The indices
            // stay apart as long as i is below 10, which holds for the small M used here.
            kernel[M + side * M] = 1.0f + 10.0f * i + 100.0f * j;
            kernel[0 + side * 1] = 0.5f;
        }
    }
    return bank;
}

// A column-major frame [rows, cols] wrapped without copying.
MotionTestArray wrapped(std::vector<float>& frame, int rows, int cols) {
    // The array points into the vector's storage, so the vector must neither be destroyed nor
    // reallocated while the array is in use, and writes through the array would land in the
    // vector.
    int const sizes[2] = {rows, cols};
    return MotionTestArray(emxCreateWrapperND_real32_T(frame.data(), 2, sizes));
}

TEST(MotionCore, ResamplerMatchesThePlainRule) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-50, 50);
    struct Case {
        int in, out;
    };
    // The pairs cover halving an odd and an even length, enlarging by just under and exactly 2,
    // and enlarging by more than 2, so both the antialiased and the plain branch of the rule are
    // reached.
    for (auto const c : {Case{13, 7}, Case{16, 8}, Case{7, 13}, Case{8, 16}, Case{5, 11}}) {
        std::vector<float> input(c.in);
        for (float& v : input) v = value(random);
        double const scale = static_cast<double>(c.out) / c.in;
        // An odd length halved with rounding up is treated as scale 0.5 and not as the true ratio:
        // 13 to 7 uses 0.5 because 7 · 2 = 13 + 1, while 7 to 13 keeps 13 / 7.
        double const used = c.out * 2 == c.in || c.out * 2 == c.in + 1 ? 0.5 : scale;
        std::vector<float> out;
        Core::resizeAlongDim(input.data(), c.in, 1, 1, 0, Core::b_contributions(c.in, c.out, used), c.out, out);
        auto const expected = resampleReference(input, c.out, used);
        for (int x = 0; x < c.out; ++x) EXPECT_NEAR(out[x], expected[x], 1e-4) << c.in << "->" << c.out << " at " << x;
        // Along the second dimension the same.
        std::vector<float> alongColumns;
        Core::resizeAlongDim(input.data(), 1, c.in, 1, 1, Core::b_contributions(c.in, c.out, used), c.out,
                             alongColumns);
        // Equality is exact: the same samples with the same weights must be summed in the same way
        // whichever dimension they lie along.
        for (int x = 0; x < c.out; ++x) EXPECT_EQ(alongColumns[x], out[x]);
    }
    // The tap count is the support rounded up plus 2: 4 / 0.5 + 2 = 10 when halving and 4 + 2 = 6
    // when enlarging.
    EXPECT_EQ(Core::b_contributions(20, 10, 0.5).taps, 10);
    EXPECT_EQ(Core::b_contributions(10, 20, 2.0).taps, 6);
}

// Halving a two-dimensional array: the rows with scale 0.5 (stored in single precision), then
// the columns, each by the plain rule; the result array takes the halved sizes.
TEST(MotionCore, ImresizeHalvesAnArrayAlongRowsThenColumns) {
    // Both sizes are odd, so the halves are rounded up: 15 gives 8 and 11 gives 6.
    int const rows = 15;
    int const cols = 11;
    std::mt19937 random(8);
    std::uniform_real_distribution<float> value(-80, 80);
    std::vector<float> frame(static_cast<std::size_t>(rows) * cols);
    for (float& v : frame) v = value(random);
    int const sizes[2] = {rows, cols};
    MotionTestArray const input(emxCreateWrapperND_real32_T(frame.data(), 2, sizes));
    // Starts as 1 × 1 so that the size checks after the call prove that imresize sets the sizes
    // itself.
    MotionTestArray const half(emxCreate_real32_T(1, 1));
    Core::imresize(input.get(), half.get());
    ASSERT_EQ(half->sizes[0], 8);
    ASSERT_EQ(half->sizes[1], 6);

    std::vector<float> alongRows(static_cast<std::size_t>(8) * cols);
    for (int c = 0; c < cols; ++c) {
        std::vector<float> const column(frame.begin() + rows * c, frame.begin() + rows * (c + 1));
        auto const resampled = resampleReference(column, 8, 0.5);
        // The intermediate result is rounded to float here, as in the filter, before the second
        // pass. The passes cannot be swapped without changing where that rounding happens.
        for (int r = 0; r < 8; ++r) alongRows[static_cast<std::size_t>(r + 8 * c)] = static_cast<float>(resampled[r]);
    }
    for (int r = 0; r < 8; ++r) {
        std::vector<float> row(cols);
        for (int c = 0; c < cols; ++c) row[c] = alongRows[static_cast<std::size_t>(r + 8 * c)];
        auto const expected = resampleReference(row, 6, 0.5);
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(half->elements[r + 8 * c], expected[c], 1e-4) << r << "," << c;
    }

    // The same pixels with a third dimension of size 1 hold equal data, yet are refused: imresize
    // goes by the number of dimensions, not by the element count.
    int const threeSizes[3] = {rows, cols, 1};
    MotionTestArray const cube(emxCreateWrapperND_real32_T(frame.data(), 3, threeSizes));
    EXPECT_THROW(Core::imresize(cube.get(), half.get()), std::invalid_argument);
}

// Builds a displacement field from two known planes plus noise on a sparse grid, lets the filter
// fit it, and compares each pixel of the fitted field with a solution of the normal equations in
// double precision.
TEST(MotionCore, AffineFitMatchesWeightedLeastSquares) {
    int const rows = 24, cols = 30;
    std::size_t const n = static_cast<std::size_t>(rows) * cols;
    std::mt19937 random(9);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> rowShift(n, 0), columnShift(n, 0), weights(n, 0);
    // Just each fourth column and third row carries a weight. The other pixels keep weight 0 and
    // must not affect the fit, although the fitted planes are evaluated at every pixel.
    for (int c = 0; c < cols; c += 4) {
        for (int r = 0; r < rows; r += 3) {
            std::size_t const at = r + static_cast<std::size_t>(rows) * c;
            rowShift[at] = 1.5f + 0.05f * (c + 1) - 0.02f * (r + 1) + noise(random);
            columnShift[at] = -2.0f + 0.01f * (c + 1) + 0.04f * (r + 1) + noise(random);
            // Weights between 1 and 6 are uneven enough that an unweighted fit would give other
            // planes on this noisy data.
            weights[at] = 1.0f + 10.0f * std::fabs(noise(random));
        }
    }
    std::vector<float> fittedRow(n), fittedColumn(n);
    Access::weightedAffineFit(rowShift.data(), columnShift.data(), weights.data(), rows, cols, fittedRow.data(),
                            fittedColumn.data());
    // Normal equations in double: (AᵀWA) β = AᵀW v.
    cv::Mat normal = cv::Mat::zeros(3, 3, CV_64F), right = cv::Mat::zeros(3, 2, CV_64F);
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            std::size_t const at = r + static_cast<std::size_t>(rows) * c;
            // The basis is constant, column, row, with coordinates counted from 1. Both
            // displacement components share the normal matrix and differ just in their right-hand
            // side, hence the two columns of right.
            double const a[3] = {1.0, c + 1.0, r + 1.0};
            for (int i = 0; i < 3; ++i) {
                for (int k = 0; k < 3; ++k) normal.at<double>(i, k) += weights[at] * a[i] * a[k];
                right.at<double>(i, 0) += weights[at] * a[i] * rowShift[at];
                right.at<double>(i, 1) += weights[at] * a[i] * columnShift[at];
            }
        }
    }
    cv::Mat beta;
    // solve reports failure for a singular matrix, so this stops the test before beta is read if
    // the grid did not determine a plane.
    ASSERT_TRUE(cv::solve(normal, right, beta));
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            std::size_t const at = r + static_cast<std::size_t>(rows) * c;
            double const a[3] = {1.0, c + 1.0, r + 1.0};
            double expectedRow = 0, expectedColumn = 0;
            for (int i = 0; i < 3; ++i) {
                expectedRow += a[i] * beta.at<double>(i, 0);
                expectedColumn += a[i] * beta.at<double>(i, 1);
            }
            ASSERT_NEAR(fittedRow[at], expectedRow, 1e-3) << r << "," << c;
            ASSERT_NEAR(fittedColumn[at], expectedColumn, 1e-3) << r << "," << c;
        }
    }
    // No weight at all: the fit is 0 without dividing.
    std::fill(weights.begin(), weights.end(), 0.0f);
    Access::weightedAffineFit(rowShift.data(), columnShift.data(), weights.data(), rows, cols, fittedRow.data(),
                            fittedColumn.data());
    EXPECT_EQ(*std::max_element(fittedRow.begin(), fittedRow.end()), 0.0f);
    EXPECT_EQ(*std::min_element(fittedColumn.begin(), fittedColumn.end()), 0.0f);
}

// Contrast at one grid position only leaves the 3 × 3 system singular. The fit solves it for
// each weighted column of B before weighing in the displacements, so the zero pivot is met even
// though the only weighted displacement is 0, and the whole field is not a number (the kernel
// choice reads that as no motion). Solving for B·v instead would divide nothing and give 0.
TEST(MotionCore, ContrastAtOneGridPositionLeavesTheFieldNotANumber) {
    int const rows = 16, cols = 30;
    std::size_t const n = static_cast<std::size_t>(rows) * cols;
    std::vector<float> frame(n, 0.0f);
    frame[3 + static_cast<std::size_t>(rows) * 3] = 1.0f;  // pixel (4, 4): inside the block at (1, 1) alone
    MotionTestArray const frameArray = wrapped(frame, rows, cols);
    detail::EmxReal const contrastMap = detail::newEmxReal();
    Core::LocalContrast(frameArray.get(), contrastMap.get());
    double const* const contrast = contrastMap->elements;
    // Checks the premise before the map is computed: the contrast is looked up at the grid
    // positions, converted from 1-based to 0-based, and exactly one of them may be non-zero. A
    // second one would make this a different case.
    int weighted = 0;
    for (int y : Access::gridPositions(rows)) {
        for (int x : Access::gridPositions(cols)) {
            weighted += contrast[(y - 1) + static_cast<std::size_t>(rows) * (x - 1)] != 0.0 ? 1 : 0;
        }
    }
    ASSERT_EQ(weighted, 1);
    detail::EmxReal32 const map = detail::newEmxReal32(3);
    // The same frame serves as current and previous, so no displacement is present and the
    // non-numbers can come just from the singular solve. One non-number in the coefficients
    // spreads to both components at each pixel.
    Core::GetMotionVectorMap(frameArray.get(), frameArray.get(), 3.0f, map.get());
    ASSERT_EQ(elementCount(map.get()), 2 * n);
    for (std::size_t i = 0; i < 2 * n; ++i) {
        ASSERT_TRUE(std::isnan(map->elements[i])) << i << ": " << map->elements[i];
    }
}

TEST(MotionCore, ShiftedFrameGivesItsShiftAndFlatFramesZero) {
    int const rows = 120, cols = 160;
    // Positions are 1-based and 5 apart, with a last one added so that an 8-pixel block still ends
    // at the frame's edge: for 60 that is 53, since 56 would reach past it. For 58 the regular
    // position 51 is already the last.
    EXPECT_EQ(Access::gridPositions(60), (std::vector<int>{1, 6, 11, 16, 21, 26, 31, 36, 41, 46, 51, 53}));
    EXPECT_EQ(Access::gridPositions(58).back(), 51);
    auto previous = texturedFrame(rows, cols, 0, 0);
    auto current = texturedFrame(rows, cols, 2, 3);
    detail::EmxReal32 const mapArray = detail::newEmxReal32(3);
    // The wrapped arrays are temporaries; they live until the end of the full expression, which is
    // long enough for the call. The map is a separate array and stays valid afterwards.
    Core::GetMotionVectorMap(wrapped(current, rows, cols).get(), wrapped(previous, rows, cols).get(), 5.0f,
                             mapArray.get());
    // A copy, because mapArray is filled again for the flat frames below. The first rows · cols
    // values are the row displacements, the rest the column displacements.
    std::vector<float> const map(mapArray->elements, mapArray->elements + elementCount(mapArray.get()));
    ASSERT_EQ(map.size(), 2u * rows * cols);
    std::size_t const n = static_cast<std::size_t>(rows) * cols;
    auto const [rowLow, rowHigh] = std::minmax_element(map.begin(), map.begin() + n);
    auto const [colLow, colHigh] = std::minmax_element(map.begin() + n, map.end());
    // Blocks of the last grid row and column cannot follow the shift out of the frame; they
    // count as 0 with their full contrast and pull the affine field towards 0 near there.
    std::size_t const centre = rows / 2 + static_cast<std::size_t>(rows) * (cols / 2);
    EXPECT_NEAR(map[centre], 2.0f, 0.3f);
    EXPECT_NEAR(map[n + centre], 3.0f, 0.3f);
    // The extremes get looser bounds than the centre because the pull towards 0 at the last grid
    // row and column tilts the planes: far from there they may overshoot the true shift, near it
    // they fall short.
    EXPECT_GT(*rowLow, 1.2f);
    EXPECT_LT(*rowHigh, 2.5f);
    EXPECT_GT(*colLow, 2.0f);
    EXPECT_LT(*colHigh, 3.5f);
    // A flat frame has no contrast anywhere, so all weights are 0 and the fit takes its zero
    // result. The comparison is therefore exact, unlike the one for the textured frames.
    std::vector<float> flat(n, 7.0f);
    Core::GetMotionVectorMap(wrapped(flat, rows, cols).get(), wrapped(flat, rows, cols).get(), 5.0f, mapArray.get());
    for (std::size_t i = 0; i < 2 * n; ++i) ASSERT_EQ(mapArray->elements[i], 0.0f);

    // Halving and bringing a map back keep a constant field, doubled.
    std::vector<float> half(2 * 30 * 40, 1.5f);
    std::vector<float> full;
    Access::upsampleMotionMap(half.data(), 30, 40, 60, 80, full);
    ASSERT_EQ(full.size(), 2u * 60 * 80);
    for (float v : full) ASSERT_NEAR(v, 3.0f, 1e-5f);
}

// The regularised inverse in double precision with OpenCV's transform.
// A new array holding the same size and values.
detail::EmxReal copyOf(emxArray_real_T const* from) {
    detail::EmxReal copy = detail::newEmxReal();
    // Sizes the copy before the values go in, since a new array has no room for them. Two
    // dimensions are assumed.
    detail::resizeEmx(copy.get(), from->sizes[0], from->sizes[1], emxEnsureCapacity_real_T);
    std::copy(from->elements, from->elements + static_cast<std::size_t>(from->sizes[0]) * from->sizes[1],
              copy->elements);
    return copy;
}

cv::Mat inverseReference(std::vector<double> const& psf, int o, double beta, double& gain) {
    int const N = Access::transformSize;
    cv::Mat plane = cv::Mat::zeros(N, N, CV_64F);
    int const half = (o - 1) / 2;
    for (int c = 0; c < o; ++c) {
        for (int r = 0; r < o; ++r) {
            // Puts the PSF's centre at (0, 0) and wraps the negative offsets to the far end, so
            // that the transform has no phase from an off-centre origin. With o = 25 the half is
            // 12, and row 0 lands at N − 12.
            plane.at<double>(((r - half) % N + N) % N, ((c - half) % N + N) % N) =
                psf[r + static_cast<std::size_t>(o) * c];
        }
    }
    cv::Mat spectrum;
    cv::dft(plane, spectrum, cv::DFT_COMPLEX_OUTPUT);
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) {
            auto& h = spectrum.at<cv::Vec2d>(r, c);
            // The inverse is conj(H) / (|H|² + beta). Beta bounds the result where the blur has
            // nearly removed a frequency: for H = 0 the quotient is 0 instead of a division by
            // zero.
            double const d = h[0] * h[0] + h[1] * h[1] + beta;
            h = cv::Vec2d(h[0] / d, -h[1] / d);
        }
    }
    double const dc = plane.at<double>(0, 0);
    (void)dc;
    cv::Mat sum;
    cv::reduce(plane.reshape(1, 1), sum, 1, cv::REDUCE_SUM);
    // The zero frequency is replaced by the plain inverse of the PSF's sum, without beta, so mean
    // brightness is not damped. For a sum of 1 it is almost 1, where the regularised form with
    // 0.004 would give about 0.996.
    spectrum.at<cv::Vec2d>(0, 0) = cv::Vec2d(1.0 / (sum.at<double>(0, 0) + 1.1920929e-7), 0);
    cv::Mat spatial;
    cv::dft(spectrum, spatial, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    // The gain is summed over the full plane before the crop, so it includes the values outside
    // the o × o window. It equals the zero-frequency entry set above.
    gain = cv::sum(spatial)[0];
    cv::Mat out(o, o, CV_64F);
    for (int c = 0; c < o; ++c) {
        for (int r = 0; r < o; ++r)
            out.at<double>(r, c) = spatial.at<double>(((r - half) % N + N) % N, ((c - half) % N + N) % N);
    }
    return out;
}

// Follows the bank's construction step by step through the filter's own methods, Gaussian, motion
// PSF, regularised inverse, then crop and scaling, and checks each stage against the reference
// before comparing the kernel in the finished bank.
TEST(MotionCore, KernelBankInvertsTheBlurModel) {
    int const M = 3;
    // The PSF extends 4M to each side of its centre, here 25 × 25, while a stored kernel extends
    // just M, here 7 × 7.
    int const o = 8 * M + 1;
    int const side = 2 * M + 1;
    Core filter;
    detail::EmxReal32 const bank = detail::newEmxReal32(4);
    filter.GenerateMotionDeconvolutionKernels(M, 1.0f, 0.004f, 0.5f, bank.get());
    ASSERT_EQ(sizesOf(bank.get()), (std::vector<int>{side, side, M + 1, M + 1}));

    detail::EmxReal const gaussian = detail::newEmxReal();
    Access::motionGaussian(M, 0.5, gaussian.get());
    ASSERT_EQ(gaussian->sizes[0], o);
    ASSERT_EQ(gaussian->sizes[1], o);
    for (auto const& [i, j] : {std::pair<int, int>{0, 0}, {2, 1}, {0, 3}}) {
        SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
        // MakeMotionPSF overwrites its array, turning the Gaussian into the blurred PSF, so each
        // motion needs a fresh copy; otherwise the streaks would pile up from one case to the
        // next.
        detail::EmxReal const psfArray = copyOf(gaussian.get());
        double const motion[2] = {static_cast<double>(i), static_cast<double>(j)};
        filter.MakeMotionPSF(psfArray.get(), 4 * M, motion);
        ASSERT_EQ(psfArray->sizes[0], o);
        ASSERT_EQ(psfArray->sizes[1], o);
        std::vector<double> const psf(psfArray->elements, psfArray->elements + static_cast<std::size_t>(o) * o);
        double total = 0;
        for (double v : psf) total += v;
        EXPECT_NEAR(total, 1.0, 1e-12);
        detail::EmxReal32 const inverseArray = detail::newEmxReal32();
        float gain = 0;
        filter.RegularizedInverse(psfArray.get(), 1.0f, 0.004f, inverseArray.get(), gain);
        ASSERT_EQ(inverseArray->sizes[0], o);
        ASSERT_EQ(inverseArray->sizes[1], o);
        float const* const inverse = inverseArray->elements;
        double referenceGain = 0;
        // Beta goes through float first because the filter receives it in single precision. The
        // reference then inverts the same model, and what remains is rounding in the transforms.
        cv::Mat const reference = inverseReference(psf, o, static_cast<float>(0.004), referenceGain);
        // The largest absolute value of the reference inverse sets the tolerance, so the check is
        // relative to the size of the inverse and not to that of each single value, many of which
        // are close to 0.
        double const scale = cv::norm(reference, cv::NORM_INF);
        for (int c = 0; c < o; ++c) {
            for (int r = 0; r < o; ++r) {
                ASSERT_NEAR(inverse[r + static_cast<std::size_t>(o) * c], reference.at<double>(r, c), 1e-4 * scale);
            }
        }
        EXPECT_NEAR(gain, referenceGain, 1e-4 * std::fabs(referenceGain));
        // The kernel is the central crop scaled to the inverse's gain.
        float const* kernel = kernelOf(bank.get(), i, j);
        double kernelSum = 0, cropSum = 0;
        for (int c = 0; c < side; ++c) {
            for (int r = 0; r < side; ++r) {
                kernelSum += kernel[r + side * c];
                // The crop starts at 3M because the centre lies at 4M and the kernel reaches M
                // before it: with M = 3 it covers indices 9 to 15 around 12.
                cropSum += inverse[(3 * M + r) + static_cast<std::size_t>(o) * (3 * M + c)];
            }
        }
        EXPECT_NEAR(kernelSum, gain, 1e-4 * std::fabs(gain));
        for (int c = 0; c < side; ++c) {
            for (int r = 0; r < side; ++r) {
                // Cropping loses part of the inverse's sum, so the crop is divided by its own sum
                // and multiplied by the gain of the full inverse. Without this, flat areas would
                // change in brightness.
                ASSERT_NEAR(kernel[r + side * c], gain * inverse[(3 * M + r) + o * (3 * M + c)] / cropSum,
                            1e-4 * scale);
            }
        }
    }
    // The motion streak runs from the centre along the motion: (0, 3) fills the centre row to the right.
    detail::EmxReal const streakArray = detail::newEmxReal();
    double const along[2] = {0.0, 3.0};
    filter.GenerateMotionPSF(along, 12, streakArray.get());
    ASSERT_EQ(streakArray->sizes[0], 25);
    ASSERT_EQ(streakArray->sizes[1], 25);
    double const* const streak = streakArray->elements;
    // Row 12 is the centre row of the 25 × 25 plane. Column 20 lies 8 to the right of the centre
    // and column 4 as far to the left, so the pair shows the streak is one-sided; row 3 shows that
    // it does not spread sideways.
    EXPECT_GT(streak[12 + 25 * 20], 0.0);
    EXPECT_EQ(streak[12 + 25 * 4], 0.0);
    EXPECT_EQ(streak[3 + 25 * 20], 0.0);
}

TEST(MotionCore, ShiftsAndInversesTakeTheirSizesFromTheArrays) {
    Core filter;
    // Positive amounts move values towards higher indices, wrapping round.
    cv::Mat plane(4, 5, CV_32F);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) plane.at<float>(r, c) = static_cast<float>(10 * r + c);
    // Of 5 columns, −2 is the same as +3, which is how the check below finds the value. Each cell
    // holds 10 · r + c, so 30 from (3, 0) has to turn up at (0, 3).
    int const shift[2] = {1, -2};
    filter.circshift(plane, shift);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(plane.at<float>((r + 1) % 4, (c + 3) % 5), static_cast<float>(10 * r + c)) << r << "," << c;
    }
    // A PSF that is not square or does not fit one transform plane is refused before any write.
    for (auto const& [rows, cols] : {std::pair<int, int>{3, 5}, {1025, 1025}, {0, 0}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
        int const sizes[2] = {rows, cols};
        detail::EmxReal const psf(emxCreateND_real_T(2, sizes));
        detail::EmxReal32 const inverse = detail::newEmxReal32();
        // A marker value: if it is still 7 after the exception, the output argument was not
        // touched.
        float gain = 7.0f;
        EXPECT_THROW(filter.RegularizedInverse(psf.get(), 1.0f, 0.004f, inverse.get(), gain), std::invalid_argument);
        EXPECT_EQ(gain, 7.0f);
        EXPECT_EQ(inverse->sizes[0] * inverse->sizes[1], 0);
    }
}

TEST(MotionCore, KernelChoiceRoundsClampsAndMirrors) {
    int const M = 5;
    detail::EmxReal32 const bank = markedBank(M);
    int const rows = 2, cols = 1;
    std::size_t const n = rows * cols;
    int const paddedRows = rows + 2 * M;
    int const paddedCols = cols + 2 * M;
    // The padded frame has a border of M on each side, so the kernel for output pixel (r, c)
    // covers padded rows r to r + 2M and columns c to c + 2M, with its centre at (r + M, c + M).
    std::vector<float> padded(static_cast<std::size_t>(paddedRows) * paddedCols);
    for (std::size_t k = 0; k < padded.size(); ++k) padded[k] = static_cast<float>(k % 97) + 1.0f;
    auto const pixel = [&](int r, int c) { return padded[r + static_cast<std::size_t>(paddedRows) * c]; };
    struct Case {
        // A displacement and the bank indices it must select: magnitude rounded with halves going
        // up, then limited to M, and 0 for a non-number. So 2.5 and −2.5 both give 3, 7.4 gives 5
        // and 99 gives 5.
        float dr, dc;
        int i, j;
    };
    Case const cases[] = {{2.5f, 0.0f, 3, 0},  {0.0f, 7.4f, 0, 5},   {NAN, 1.2f, 0, 1}, {-2.5f, 0.4f, 3, 0},
                          {0.6f, -2.4f, 1, 2}, {-1.0f, -1.0f, 1, 1}, {99.0f, NAN, 5, 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.dr) + "," + std::to_string(c.dc));
        // Two planes for the two output pixels: first both row displacements, then both column
        // displacements.
        std::vector<float> map = {c.dr, c.dr, c.dc, c.dc};
        std::vector<float> out(n), serial(n);
        Core::applyMotionKernels(padded.data(), map.data(), bank.get(), out.data(), rows, cols, M);
        Access::applyMotionKernelsSerial(padded.data(), map.data(), bank.get(), serial.data(), rows, cols, M);
        for (int r = 0; r < rows; ++r) {
            // The bank stores kernels for non-negative motion alone; a negative component flips
            // the kernel along that axis, so the mark at row 0 acts at row 2M, and at column 1 at
            // column 2M − 1. NAN compares false and flips nothing.
            int const markRow = c.dr < 0 ? 2 * M : 0;
            int const markCol = c.dc < 0 ? 2 * M - 1 : 1;
            // For the first case and r = 0, kernel (3, 0) has centre weight 31. The pixels are 66
            // at the centre and 13 under the mark, so the result is 31 · 66 + 0.5 · 13 = 2052.5.
            float const expected =
                pixel(r + M, M) * (1.0f + 10.0f * c.i + 100.0f * c.j) + 0.5f * pixel(r + markRow, markCol);
            EXPECT_FLOAT_EQ(out[r], expected) << r;
            EXPECT_EQ(out[r], serial[r]);
        }
    }
}

// Runs the parallel and the serial version on the same data and demands identical bits. Float sums
// depend on the order of their additions, so an optimisation that reorders them within a pixel can
// fail here even when the result is close.
TEST(MotionCore, ParallelDeconvolutionKeepsEveryPixelsSums) {
    int const M = 3, rows = 45, cols = 7, side = 2 * M + 1;
    detail::EmxReal32 const bank = zeroBank(M);
    ASSERT_EQ(elementCount(bank.get()), static_cast<std::size_t>(side) * side * (M + 1) * (M + 1));
    // Views the bank as a single row so that p[1] is the element's number. Each value depends just
    // on that number, so the parallel forEach always fills the bank the same way.
    cv::Mat(1, static_cast<int>(elementCount(bank.get())), CV_32F, bank->elements)
        .forEach<float>([](float& v, int const* p) { v = static_cast<float>(std::sin(0.37 * p[1]) * 0.3); });
    std::vector<float> padded(static_cast<std::size_t>(rows + 2 * M) * (cols + 2 * M));
    for (std::size_t k = 0; k < padded.size(); ++k) padded[k] = static_cast<float>(std::cos(0.11 * k) * 100.0);
    // Runs of equal choices (grouped) broken by single different pixels and non-numbers.
    std::vector<float> map(2 * static_cast<std::size_t>(rows) * cols);
    // The run lengths 11, 13 and 17 do not divide the column height of 45, so changes of kernel
    // fall at varying places in the columns and some runs cross from one column into the next.
    // Both signs occur, so flipped kernels are grouped too.
    for (std::size_t k = 0; k < map.size() / 2; ++k) {
        map[k] = (k / 11) % 3 == 0 ? -1.2f : 2.4f;
        map[map.size() / 2 + k] = k % 13 == 5 ? NAN : (k / 17) % 2 == 0 ? 0.6f : -3.0f;
    }
    std::vector<float> grouped(static_cast<std::size_t>(rows) * cols), serial(grouped.size());
    Core::applyMotionKernels(padded.data(), map.data(), bank.get(), grouped.data(), rows, cols, M);
    Access::applyMotionKernelsSerial(padded.data(), map.data(), bank.get(), serial.data(), rows, cols, M);
    for (std::size_t k = 0; k < grouped.size(); ++k) ASSERT_EQ(grouped[k], serial[k]) << k;
}

TEST(MotionCore, KernelFilesLoadOnlyWhenWellFormed) {
    ::quarn::testing::ScratchDirectory directory;
    std::string const path = directory.path() + "/bank.mio";
    // M = 2 gives 3 × 3 kernels of 5 × 5 values. The off-centre mark makes a kernel differ from
    // its transpose, so a mix-up of rows and columns in the file cannot go unnoticed.
    detail::EmxReal32 const bank = markedBank(2);
    Core writer;
    writer.setParameter(Parameter("kernelPath", path));
    writer.saveKernelFile(bank.get());
    std::size_t bytes = 0;
    filesystem::mio::ElementType type{};
    int d[4] = {};
    filesystem::mio::loadHeader(path, bytes, type, d[0], d[1], d[2], d[3]);
    EXPECT_EQ(type, filesystem::mio::ElementType::float32);
    // The file lists the dimensions in reverse, [M+1, M+1, 2M+1, 2M+1], with the column index
    // running fastest, while the bank in memory runs rows fastest. Saving and loading therefore
    // both reorder the values.
    EXPECT_EQ(std::vector<int>(d, d + 4), (std::vector<int>{3, 3, 5, 5}));
    EXPECT_EQ(bytes, 5u * 5 * 3 * 3 * 4);
    // The file's order: kernel (i = 1, j = 0) is the second, row after row.
    std::vector<float> raw(bytes / 4);
    filesystem::mio::load(path, raw.data(), bytes);
    // Offset 25 skips kernel (0, 0), and 2 · 5 + 2 is the centre of the next. The value 11 is the
    // weight for i = 1, j = 0, so i runs faster than j in the file as well.
    EXPECT_EQ(raw[25 + 2 * 5 + 2], 11.0f);
    EXPECT_EQ(raw[25 + 0 * 5 + 1], 0.5f);

    detail::EmxReal32 const loaded = detail::newEmxReal32(4);
    ASSERT_TRUE(Access::loadKernelFile(path, 2, loaded.get()));
    EXPECT_EQ(sizesOf(loaded.get()), (std::vector<int>{5, 5, 3, 3}));
    EXPECT_EQ(std::vector<float>(loaded->elements, loaded->elements + elementCount(loaded.get())),
              std::vector<float>(bank->elements, bank->elements + elementCount(bank.get())));

    detail::EmxReal32 const untouchedBank = detail::newEmxReal32(4);
    emxArray_real32_T* const untouched = untouchedBank.get();
    // A readable file that does not fit the request yields false, whereas a missing or truncated
    // one throws. Callers have to handle both outcomes.
    EXPECT_FALSE(Access::loadKernelFile(path, 3, untouched));  // dimensions of another M
    EXPECT_THROW(Access::loadKernelFile(directory.path() + "/missing.mio", 2, untouched), std::ios_base::failure);
    // The 225 values match the expected 5 · 5 · 3 · 3 in number and shape, so the element type
    // alone is the reason for refusal.
    std::vector<double> const wide(225, 1.0);
    filesystem::mio::save(path, wide.data(), filesystem::mio::ElementType::float64, 3, 3, 5, 5);
    std::vector<float> const data(225, 1.0f);
    EXPECT_FALSE(Access::loadKernelFile(path, 2, untouched));  // type 12
    filesystem::mio::save(path, data.data(), filesystem::mio::ElementType::float32, 3, 3, 5, 4);
    EXPECT_FALSE(Access::loadKernelFile(path, 2, untouched));
    writer.saveKernelFile(bank.get());
    // The good file is read into memory and closed before the same path is rewritten, so the cut
    // and the lengthened variants both start from identical bytes.
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size() - 4));
    EXPECT_THROW(Access::loadKernelFile(path, 2, untouched), std::ios_base::failure);  // truncated
    // After all the refusals and exceptions above the array still has its initial sizes; a failed
    // load does not leave it partly set up.
    EXPECT_EQ(sizesOf(untouched), (std::vector<int>{0, 0, 0, 0}));
    // The temporary stream is closed at the end of the statement, which flushes the content before
    // the next statement appends to the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    std::ofstream(path, std::ios::binary | std::ios::app).write("tail", 4);
    detail::EmxReal32 const trailed = detail::newEmxReal32(4);
    ASSERT_TRUE(Access::loadKernelFile(path, 2, trailed.get()));  // bytes beyond the data are not read
    EXPECT_EQ(std::vector<float>(trailed->elements, trailed->elements + elementCount(trailed.get())),
              std::vector<float>(bank->elements, bank->elements + elementCount(bank.get())));

    // A directory that cannot take the file: the write fails and leaves nothing behind; a
    // generated bank stands all the same.
    Core misplaced;
    misplaced.setParameter(Parameter("kernelPath", directory.path() + "/no/such/dir/bank.mio"));
    EXPECT_THROW(misplaced.saveKernelFile(bank.get()), std::exception);
    detail::EmxReal32 const generated = detail::newEmxReal32(4);
    misplaced.GenerateMotionDeconvolutionKernels(1, 1.0f, 0.004f, 0.5f, generated.get());
    EXPECT_EQ(sizesOf(generated.get()), (std::vector<int>{3, 3, 2, 2}));
}

// What the operations fill takes the sizes of their forms, whatever the record held before; a
// record of another shape, frames of two sizes and a bank of another M are refused before
// anything is written.
TEST(MotionCore, OperationsGiveTheirArraysTheSizesOfTheirForms) {
    int const rows = 20, cols = 18;
    auto previous = texturedFrame(rows, cols, 0, 0);
    auto current = texturedFrame(rows, cols, 1, -1);
    MotionTestArray const currentArray = wrapped(current, rows, cols);
    MotionTestArray const previousArray = wrapped(previous, rows, cols);

    Core filter;
    // Starts as a bank for M = 3, so generating for M = 1 has to shrink it from 7 × 7 × 4 × 4 to 3
    // × 3 × 2 × 2 and not just fill an empty array.
    detail::EmxReal32 const bank = zeroBank(3);
    filter.GenerateMotionDeconvolutionKernels(1, 1.0f, 0.004f, 0.5f, bank.get());
    EXPECT_EQ(sizesOf(bank.get()), (std::vector<int>{3, 3, 2, 2}));
    detail::EmxReal const contrast = detail::newEmxReal();
    Core::LocalContrast(currentArray.get(), contrast.get());
    EXPECT_EQ(std::vector<int>(contrast->sizes, contrast->sizes + 2), (std::vector<int>{rows, cols}));
    detail::EmxReal32 const map = detail::newEmxReal32(3);
    Core::GetMotionVectorMap(currentArray.get(), previousArray.get(), 2.0f, map.get());
    EXPECT_EQ(sizesOf(map.get()), (std::vector<int>{rows, cols, 2}));
    detail::EmxReal32 const output = detail::newEmxReal32();
    Core::VideoMotionDeblurring(currentArray.get(), previousArray.get(), bank.get(), 1.0f, output.get());
    EXPECT_EQ(sizesOf(output.get()), (std::vector<int>{rows, cols}));

    // Views the same pixels as one column fewer. The vector is longer than needed, so the view
    // stays inside it.
    MotionTestArray const narrower = wrapped(previous, rows, cols - 1);
    // One pixel short of a block in both directions, so there is no grid position at all.
    std::vector<float> tiny(7 * 7, 1.0f);
    MotionTestArray const tinyArray = wrapped(tiny, 7, 7);
    detail::EmxReal32 const plane = detail::newEmxReal32();
    // The border of 4 in total suits M = 2 and is more than M = 1 needs. pixels serves as map and
    // as output at once, which works because those calls must stop before they write.
    std::vector<float> padded(static_cast<std::size_t>(rows + 4) * (cols + 4)), pixels(2u * rows * cols);
    // Wraps each call in a function so that it runs inside EXPECT_THROW and not while the table is
    // built. The lambdas capture by reference and must not outlive the arrays above.
    struct Refusal {
        char const* what;
        std::function<void()> call;
    };
    float* const p = padded.data();
    float* const x = pixels.data();
    Refusal const refusals[] = {
        {"bank of another M", [&] { Core::applyMotionKernels(p, x, bank.get(), x, rows, cols, 2); }},
        {"bank of another M, serial", [&] { Access::applyMotionKernelsSerial(p, x, bank.get(), x, rows, cols, 2); }},
        {"deblurring with a bank of another M",
         [&] { Core::VideoMotionDeblurring(currentArray.get(), previousArray.get(), bank.get(), 2.0f, output.get()); }},
        {"deblurring frames of two sizes",
         [&] { Core::VideoMotionDeblurring(currentArray.get(), narrower.get(), bank.get(), 1.0f, output.get()); }},
        {"two-dimensional bank generated",
         [&] { filter.GenerateMotionDeconvolutionKernels(1, 1.0f, 0.004f, 0.5f, plane.get()); }},
        {"two-dimensional bank loaded", [&] { Access::loadKernelFile("unread.mio", 1, plane.get()); }},
        {"two-dimensional bank saved", [&] { filter.saveKernelFile(plane.get()); }},
        {"two-dimensional bank applied", [&] { Core::applyMotionKernels(p, x, plane.get(), x, rows, cols, 1); }},
        {"map of frames of two sizes",
         [&] { Core::GetMotionVectorMap(currentArray.get(), narrower.get(), 2.0f, map.get()); }},
        {"two-dimensional map",
         [&] { Core::GetMotionVectorMap(currentArray.get(), previousArray.get(), 2.0f, plane.get()); }},
        {"frames smaller than a block",
         [&] { Core::GetMotionVectorMap(tinyArray.get(), tinyArray.get(), 2.0f, map.get()); }},
        {"contrast of a three-dimensional array", [&] { Core::LocalContrast(map.get(), contrast.get()); }},
    };
    for (auto const& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        // The exception type also shows the order of the checks: opening the absent "unread.mio"
        // would raise a stream failure instead, so the bank's shape must be examined before the
        // file.
        EXPECT_THROW(refusal.call(), std::invalid_argument);
    }
    // The refused calls were given these very arrays as outputs or inputs, so unchanged sizes show
    // that the checks come before any resizing.
    EXPECT_EQ(sizesOf(bank.get()), (std::vector<int>{3, 3, 2, 2}));
    EXPECT_EQ(sizesOf(map.get()), (std::vector<int>{rows, cols, 2}));
    EXPECT_EQ(sizesOf(output.get()), (std::vector<int>{rows, cols}));
    EXPECT_EQ(sizesOf(plane.get()), (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace quarn::filterChain
