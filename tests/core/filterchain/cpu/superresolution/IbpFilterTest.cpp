// The CPU back-projection filter: both modes against the same steps in OpenCV, the kernel
// tables against the interface's, the border, in-place and refusal rules, and the gain over
// the blurred frame on a scene.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/superresolution/CPUIbpFilter.h"
#include "core/filterchain/interfaces/superresolution/IbpKernels.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/cpu/superresolution/IbpFilterAccess.h"
#include "tests/support/GrainliftBurst.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::SinkRig;

// Checks the filter against a slow reference built from OpenCV calls. The reference starts from
// the input, or from its bilinear enlargement, then repeatedly blurs the estimate, subtracts that
// from the input and adds the residual weighted by the inverse kernel. Most tests wrap a matrix in
// a buffer, run it through a rig that owns a filter, and compare the delivered buffer with the
// reference or with the input itself. Others call the plane steps directly on small hand-made
// planes. A filter remembers its last frame and keeps its estimate buffer between runs, so tests
// take a fresh rig unless that memory is what they examine.
struct IbpOracleKernels {
    cv::Mat psf;
    cv::Mat inverse;
};

// Picks the 7x7 pair when large is true, otherwise the 5x5 pair. The tables come from the
// interface header and not from the filter, so the reference does not depend on the filter's own
// copies.
IbpOracleKernels ibpOracleKernels(bool large) {
    if (large) {
        // These matrices are views onto the constant tables, without a copy. The const_cast is
        // there because cv::Mat takes a non-const pointer; nothing may write through the result.
        return {cv::Mat(7, 7, CV_32F, const_cast<float*>(IBPKernel7x7)),
                cv::Mat(7, 7, CV_32F, const_cast<float*>(InverseIBPKernel7x7))};
    }
    return {cv::Mat(5, 5, CV_32F, const_cast<float*>(IBPKernel5x5)),
            cv::Mat(5, 5, CV_32F, const_cast<float*>(InverseIBPKernel5x5))};
}

// The kernel correlated over the image, every pixel within half a kernel of a border copied.
cv::Mat ibpOracleBorderCopied(cv::Mat const& image, cv::Mat const& kernel) {
    cv::Mat filtered;
    // filter2D correlates, so the kernel is not flipped. The replicated border has no effect on
    // the result here, because just the pixels whose whole window lies inside the image are taken
    // from it.
    cv::filter2D(image, filtered, CV_32F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
    int const half = kernel.rows / 2;
    cv::Mat out = image.clone();
    // A plane narrower or lower than the kernel has no interior, and the rectangle below would get
    // a zero or negative side. At exactly 7x7 with the large kernel one pixel is still filtered: 7
    // - 2 * 3 = 1.
    if (image.cols < kernel.cols || image.rows < kernel.rows) return out;
    cv::Rect const interior(half, half, image.cols - 2 * half, image.rows - 2 * half);
    filtered(interior).copyTo(out(interior));
    return out;
}

// The border band never changes. There the blurred estimate is the estimate itself, which starts
// equal to the input, so the residual is 0 and the correction, copied from the residual, adds 0 in
// each iteration. A plane smaller than the kernel comes back whole for the same reason.
cv::Mat ibpOracleSameSize(cv::Mat const& input, int iterations, bool large) {
    IbpOracleKernels const k = ibpOracleKernels(large);
    cv::Mat estimate = input.clone();
    for (int i = 0; i < iterations; ++i) {
        cv::Mat const residual = input - ibpOracleBorderCopied(estimate, k.psf);
        estimate += ibpOracleBorderCopied(residual, k.inverse);
    }
    return estimate;
}

// Unlike the same-size mode, no border is left alone: both filter steps extend the plane by
// replication and correct it up to the edge. The residual is formed at the input's size, so the
// blurred estimate is reduced before the subtraction and the residual enlarged after it.
cv::Mat ibpOracleEnlarged(cv::Mat const& input, cv::Size size, int iterations, bool large) {
    IbpOracleKernels const k = ibpOracleKernels(large);
    cv::Mat estimate;
    cv::resize(input, estimate, size, 0, 0, cv::INTER_LINEAR);
    for (int i = 0; i < iterations; ++i) {
        cv::Mat blurred, reduced, enlarged, correction;
        cv::filter2D(estimate, blurred, CV_32F, k.psf, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        // Area averaging mirrors how the small input is taken to have arisen from the large image.
        // With a 322x242 estimate and a 161x121 input, one reduced pixel is the mean of a 2x2
        // block.
        cv::resize(blurred, reduced, input.size(), 0, 0, cv::INTER_AREA);
        cv::Mat const residual = input - reduced;
        cv::resize(residual, enlarged, size, 0, 0, cv::INTER_LINEAR);
        cv::filter2D(enlarged, correction, CV_32F, k.inverse, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        estimate += correction;
    }
    return estimate;
}

// The largest difference relative to the oracle's largest magnitude.
double ibpRelativeError(cv::Mat const& actual, cv::Mat const& expected) {
    double maxMagnitude = 0.0;
    cv::minMaxLoc(cv::abs(expected), nullptr, &maxMagnitude);
    // The floor of 1 keeps an all-zero or very small reference from dividing by almost nothing;
    // below that magnitude the error is absolute. Both matrices must agree in size and type, or
    // cv::norm throws, so callers with an uncertain size assert it first.
    return cv::norm(actual, expected, cv::NORM_INF) / std::max(1.0, maxMagnitude);
}

// The index is part of what the filter sees: it does not compute a repeated frame again. A test
// that reuses a rig has to pass a new index or change a parameter to get a new result.
CPUBuffer ibpFrame(cv::Mat const& image, std::uint64_t index) { return bufferOf(image, index); }

TEST(CPUIbpFilter, MatchesTheOpenCvStepsInBothModes) {
    cv::Mat const sameSizeInput = test::randomMat(48, 64, CV_32F, 5);
    cv::Mat const enlargeInput = test::randomMat(121, 161, CV_32F, 6);
    struct Case {
        float factor;
        cv::Mat const* input;
        cv::Size size;
    };
    // Sizes are width first, while the matrices above are made rows first. The odd input sides
    // show the rounding: 161 * 1.5 = 241.5 and 121 * 1.5 = 181.5 have to give 241 and 181, cut
    // down and not rounded.
    Case const cases[] = {{1.0f, &sameSizeInput, {64, 48}},
                          {2.0f, &enlargeInput, {322, 242}},
                          {1.5f, &enlargeInput, {241, 181}}};
    for (auto const& c : cases) {
        for (int iterations : {1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << "factor " << c.factor << ", iterations " << iterations);
            SinkRig<CPUIbpFilter> rig("IbpFilter");
            rig.filter->setScaleFactor(c.factor);
            rig.filter->setNumIterations(iterations);
            CPUBuffer const input = ibpFrame(*c.input, 1);
            CPUBuffer const* out = rig.run(input);
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(out->pixelType, PixelType::f32c1);
            ASSERT_EQ(cv::Size(out->width, out->height), c.size);
            // The kernel type is not set, so this also relies on the 7x7 pair being the default.
            cv::Mat const expected = c.factor == 1.0f ? ibpOracleSameSize(*c.input, iterations, true)
                                                      : ibpOracleEnlarged(*c.input, c.size, iterations, true);
            EXPECT_LE(ibpRelativeError(matOf(*out), expected), 1e-4);
        }
    }
}

TEST(CPUIbpFilter, KernelTablesMatchTheInterfaceTablesAndSumToOne) {
    struct Case {
        float const* ours;
        float const* interfaceTable;
        int count;
    };
    Case const cases[] = {{IbpFilterAccess::kernel7x7(), IBPKernel7x7, 49},
                          {IbpFilterAccess::inverseKernel7x7(), InverseIBPKernel7x7, 49},
                          {IbpFilterAccess::kernel5x5(), IBPKernel5x5, 25},
                          {IbpFilterAccess::inverseKernel5x5(), InverseIBPKernel5x5, 25}};
    // A pair that sums to 1 leaves flat areas alone. On a flat plane of 1000, a sum off by 0.0003
    // would already leave a residual of 0.3 for the next step to add.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.count);
        double sum = 0.0;
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(c.ours[i], c.interfaceTable[i]) << i;
            sum += c.ours[i];
        }
        EXPECT_NEAR(sum, 1.0, 0.0003);
    }
}

// The plane steps on a unit impulse: each interior pixel at offset (dy, dx) from the impulse
// sees exactly the kernel entry (half − dy, half − dx), so the table's values come out bit for
// bit; pixels within half a kernel of a border keep what the destination held.
TEST(CPUIbpFilter, PlaneStepsWeightAnImpulseWithTheKernelValues) {
    using Step = void (*)(float const*, int, float*, int, int, int);
    // An offset of the destination pixel from the impulse, and the table entry expected there. For
    // the 7x7 kernel, offset (3, 3) reads entry (0, 0), 0.0013, and offset (-3, -3) reads entry
    // (6, 6), 0.0015. Because such opposite corners differ, a flipped kernel fails.
    struct Entry {
        int dy;
        int dx;
        float kernelValue;
    };
    struct Case {
        char const* name;
        Step step;
        bool inverse;  // adds to the destination instead of subtracting from the source
        int half;
        std::vector<Entry> entries;
    };
    Case const cases[] = {
        {"convolve7x7", CPUIbpFilter::convolve7x7, false, 3,
         {{3, 3, 0.0013f}, {-3, -3, 0.0015f}, {3, -3, 0.0014f}, {0, 0, 0.1082f}, {0, -1, 0.0778f}, {-2, 1, 0.0194f}}},
        {"convolve5x5", CPUIbpFilter::convolve5x5, false, 2,
         {{2, 2, 0.0067f}, {-2, -2, 0.0044f}, {0, 0, 0.1121f}, {1, 0, 0.0857f}, {0, -1, 0.0806f}}},
        {"inverseConvolve7x7", CPUIbpFilter::inverseConvolve7x7, true, 3,
         {{3, 3, -0.0048f}, {-3, -3, -0.0159f}, {0, 0, 0.5431f}, {-1, 0, 0.3728f}, {2, 2, -0.0917f}}},
        {"inverseConvolve5x5", CPUIbpFilter::inverseConvolve5x5, true, 2,
         {{2, 2, -0.0313f}, {-2, -2, -0.0286f}, {0, 0, 0.2030f}, {0, -1, 0.1413f}, {-2, 0, 0.0217f}}},
    };
    // With the centre at 7 and half 3, the kernel reaches rows 4 to 10 and the interior is rows 3
    // to 11. Row 11 is therefore still computed but out of reach, which the zero check below
    // needs; a smaller side would leave no such row.
    constexpr int kSide = 15;
    constexpr int kCentre = 7;
    // Not zero, so that a pixel left untouched can be told from one written as 0, and an added
    // value from a stored one.
    constexpr float kPrior = 2.0f;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Source and destination get different padding, 18 and 20 floats a row, so a step that
        // mixed up the two strides or assumed packed rows would read or write the wrong pixels.
        // Strides are passed in bytes.
        cv::Mat source = cv::Mat::zeros(kSide, kSide + 3, CV_32F);  // rows padded beyond the width
        source.at<float>(kCentre, kCentre) = 1.0f;
        cv::Mat destination(kSide, kSide + 5, CV_32F, cv::Scalar(kPrior));
        c.step(source.ptr<float>(), static_cast<int>(source.step), destination.ptr<float>(),
               static_cast<int>(destination.step), kSide, kSide);
        for (auto const& e : c.entries) {
            SCOPED_TRACE(::testing::Message() << "offset " << e.dy << ", " << e.dx);
            // The plain step yields source minus weighted sum, and the source is 1 at the centre
            // alone. The 7x7 centre becomes 1 - 0.1082, and its left neighbour 0 - 0.0778.
            float const impulse = e.dy == 0 && e.dx == 0 ? 1.0f : 0.0f;
            float const expected = c.inverse ? kPrior + e.kernelValue : impulse - e.kernelValue;
            EXPECT_EQ(destination.at<float>(kCentre + e.dy, kCentre + e.dx), expected);
        }
        // Beyond the kernel's reach the interior is 0 (or the prior plus 0).
        EXPECT_EQ(destination.at<float>(kCentre + c.half + 1, kCentre), c.inverse ? kPrior : 0.0f);
        // One index runs along all four sides while b counts inwards from the edge, so the corners
        // are covered as well.
        for (int i = 0; i < kSide; ++i) {
            for (int b = 0; b < c.half; ++b) {
                EXPECT_EQ(destination.at<float>(b, i), kPrior);
                EXPECT_EQ(destination.at<float>(kSide - 1 - b, i), kPrior);
                EXPECT_EQ(destination.at<float>(i, b), kPrior);
                EXPECT_EQ(destination.at<float>(i, kSide - 1 - b), kPrior);
            }
            EXPECT_EQ(destination.at<float>(i, kSide), kPrior) << "beyond the width";
        }
    }
}

TEST(CPUIbpFilter, DownsampleAveragesTwoByTwoBlocksAndBlurIsTheTwoByTwoBox) {
    // Blocks (1, 2 / 3, 4), (5, 6 / 7, 8) and (−1, 1 / 0, 4): means 2.5, 6.5 and 1.
    float const source[2][6] = {{1, 2, 5, 6, -1, 1}, {3, 4, 7, 8, 0, 4}};
    struct Case {
        float factor;
        float expected[3];
    };
    // The factor multiplies the block mean: 2.5 becomes 10 at factor 4, which is the block's sum,
    // and 1.25 at 0.5. These values are exact in binary, which is why the comparison needs no
    // tolerance.
    Case const cases[] = {{1.0f, {2.5f, 6.5f, 1.0f}}, {4.0f, {10.0f, 26.0f, 4.0f}}, {0.5f, {1.25f, 3.25f, 0.5f}}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.factor);
        float destination[3] = {};
        // The width and height given are those of the destination, 3 by 1; the source must hold
        // twice as many in both directions.
        CPUIbpFilter::downsample(&source[0][0], 6 * sizeof(float), destination, 3 * sizeof(float), 3, 1, c.factor);
        for (int x = 0; x < 3; ++x) EXPECT_EQ(destination[x], c.expected[x]) << x;
    }

    // The box against a naive loop: each pixel the mean of itself and its neighbours up and
    // left, the row and column before the first mirrored onto the second.
    cv::Mat const plane = test::randomMat(9, 11, CV_32F, 21);
    cv::Mat blurred(plane.size(), CV_32F, cv::Scalar(-1));
    CPUIbpFilter::blur(plane.ptr<float>(), static_cast<int>(plane.step), blurred.ptr<float>(),
                       static_cast<int>(blurred.step), plane.cols, plane.rows);
    for (int y = 0; y < plane.rows; ++y) {
        for (int x = 0; x < plane.cols; ++x) {
            // Index -1 mirrors to 1, not 0, so the first row is not repeated. Pixel (0, 0) is the
            // mean of (1, 1), (1, 0), (0, 1) and itself.
            int const up = y == 0 ? 1 : y - 1;
            int const left = x == 0 ? 1 : x - 1;
            float const expected = (plane.at<float>(up, left) + plane.at<float>(up, x) + plane.at<float>(y, left) +
                                    plane.at<float>(y, x)) / 4.0f;
            EXPECT_NEAR(blurred.at<float>(y, x), expected, 1e-4f * (1.0f + std::abs(expected))) << y << ", " << x;
        }
    }
}

TEST(CPUIbpFilter, DefaultsTurnU16IntoSharpenedFloatKeepingTheBorder) {
    cv::Mat u16 = test::randomMat(40, 52, CV_16UC1, 9);
    cv::Mat asFloat;
    // No scaling is applied: a value of 40000 becomes 40000.0f, and a 16-bit integer fits a float
    // exactly. The filter is expected to convert in the same way.
    u16.convertTo(asFloat, CV_32F);
    SinkRig<CPUIbpFilter> rig("IbpFilter");
    CPUBuffer const input = ibpFrame(u16, 1);
    CPUBuffer const* out = rig.run(input);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelType, PixelType::f32c1);
    EXPECT_EQ(out->getFrameIndex(), 1u);
    // No setter was called, so this pins the defaults: factor 1, two iterations and the 7x7 pair.
    EXPECT_LE(ibpRelativeError(matOf(*out), ibpOracleSameSize(asFloat, 2, true)), 1e-4);
}

TEST(CPUIbpFilter, KernelTypeChoosesThePairAndTheWidthOfTheUnchangedBorder) {
    cv::Mat const image = test::randomMat(30, 34, CV_32F, 11);
    struct Case {
        IbpKernelType type;
        bool large;
    };
    // Just kernel7x7 selects the large pair. The other types listed fall back to the 5x5 pair,
    // including those with 7x7 in their name.
    Case const cases[] = {{IbpKernelType::kernel7x7, true},   {IbpKernelType::kernel5x5, false},
                          {IbpKernelType::custom, false},     {IbpKernelType::kernel5x5Prolt, false},
                          {IbpKernelType::kernel7x7Prolt, false},
                          {IbpKernelType::kernel7x7_12um_Aperture75, false},
                          {IbpKernelType::kernel7x7_17um_Aperture75, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        for (bool inPlace : {false, true}) {
            SinkRig<CPUIbpFilter> rig("IbpFilter");
            rig.filter->setKernelType(c.type);
            rig.filter->setInline(inPlace);
            // The in-place run overwrites this buffer, while image remains the reference for the
            // comparisons below, so the two must not share pixels.
            CPUBuffer input = ibpFrame(image, 1);
            CPUBuffer const* out = inPlace ? rig.runInPlace(input) : rig.run(input);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out == &input, inPlace);
            cv::Mat const result = matOf(*out);
            EXPECT_LE(ibpRelativeError(result, ibpOracleSameSize(image, 2, c.large)), 1e-4);
            int const border = c.large ? 3 : 2;
            // The mask is 255 where the result differs from the input and 0 where they are equal.
            cv::Mat const unchanged = result != image;
            cv::Rect const inner(border, border, image.cols - 2 * border, image.rows - 2 * border);
            // A clone, because clearing the inner rectangle would otherwise write into the shared
            // mask, which the last check still needs. For the 7x7 pair that rectangle is 28 by 24
            // pixels.
            cv::Mat changedOutside = unchanged.clone();
            changedOutside(inner).setTo(0);
            EXPECT_EQ(cv::countNonZero(changedOutside), 0) << "in place " << inPlace;
            // Without this, a filter that merely passed its input through would satisfy the border
            // check.
            EXPECT_GT(cv::countNonZero(unchanged(inner)), 0);
        }
    }
}

TEST(CPUIbpFilter, TinyPlanesAreCopiedWhole) {
    // Six rows are one too few for the default 7x7 kernel although 20 columns would be enough: one
    // short side suffices for the copy.
    cv::Mat const image = test::randomMat(6, 20, CV_32F, 12);
    SinkRig<CPUIbpFilter> rig("IbpFilter");
    CPUBuffer const input = ibpFrame(image, 1);
    CPUBuffer const* out = rig.run(input);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(test::sameMat(matOf(*out), image));
}

TEST(CPUIbpFilter, NoIterationsGiveTheCopyOrTheBilinearEnlargement) {
    cv::Mat const image = test::randomMat(30, 40, CV_32F, 13);
    for (float factor : {1.0f, 2.0f}) {
        SCOPED_TRACE(factor);
        SinkRig<CPUIbpFilter> rig("IbpFilter");
        rig.filter->setNumIterations(0);
        rig.filter->setScaleFactor(factor);
        CPUBuffer const input = ibpFrame(image, 1);
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        cv::Mat expected;
        // An empty size makes OpenCV derive it from the factors, 80 by 60 at factor 2. At factor 1
        // the resize is a plain copy, so one expectation serves both cases.
        cv::resize(image, expected, cv::Size(), factor, factor, cv::INTER_LINEAR);
        EXPECT_TRUE(test::sameMat(matOf(*out), expected));
    }
}

// The same-size estimate is a copy of the input, colour space included; the enlarged estimate
// is made, not copied, and keeps the colour space it had.
TEST(CPUIbpFilter, OnlyTheSameSizeEstimateTakesTheInputsColourSpace) {
    // One rig serves all three runs, because what the estimate buffer carries from one to the next
    // is the subject here.
    SinkRig<CPUIbpFilter> rig("IbpFilter");
    rig.filter->setNumIterations(1);
    rig.filter->setScaleFactor(2.0f);
    CPUBuffer gray = ibpFrame(test::randomMat(12, 16, CV_32F, 15), 1);
    gray.colorSpace = ColorSpaceType::gray;
    CPUBuffer const* out = rig.run(gray);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->colorSpace, ColorSpaceType::undefined) << "a new filter's estimate";
    // The same buffer with the same index goes in again; the changed factor is what makes the
    // filter compute instead of delivering the earlier estimate.
    rig.filter->setScaleFactor(1.0f);
    out = rig.run(gray);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->colorSpace, ColorSpaceType::gray);
    rig.filter->setScaleFactor(2.0f);
    // The frame is marked rgb so that the outcomes differ: taking the input's colour space would
    // give rgb, a reset would give undefined, and only a kept one gives gray.
    CPUBuffer rgb = ibpFrame(test::randomMat(12, 16, CV_32F, 16), 2);
    rgb.colorSpace = ColorSpaceType::rgb;
    out = rig.run(rgb);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->colorSpace, ColorSpaceType::gray) << "what the same-size run left";
}

TEST(CPUIbpFilter, InPlaceEqualsOutOfPlaceAndEnlargingInPlaceDeliversTheEstimate) {
    cv::Mat const image = test::randomMat(40, 48, CV_32F, 14);
    for (float factor : {1.0f, 2.0f}) {
        SCOPED_TRACE(factor);
        SinkRig<CPUIbpFilter> outOfPlace("IbpFilter");
        SinkRig<CPUIbpFilter> inPlace("IbpFilter");
        for (auto* rig : {&outOfPlace, &inPlace}) {
            rig->filter->setScaleFactor(factor);
            // More than one iteration matters in place: each residual is taken against the
            // original input, so overwriting that too early would show from the second iteration
            // on.
            rig->filter->setNumIterations(3);
        }
        inPlace.filter->setInline(true);
        CPUBuffer const reference = ibpFrame(image, 1);
        CPUBuffer written = ibpFrame(image, 1);
        CPUBuffer const* expected = outOfPlace.run(reference);
        CPUBuffer const* actual = inPlace.runInPlace(written);
        ASSERT_NE(expected, nullptr);
        ASSERT_NE(actual, nullptr);
        // Exact equality, with no tolerance: where the result is stored must not alter the
        // arithmetic.
        EXPECT_TRUE(test::sameMat(matOf(*actual), matOf(*expected)));
        if (factor == 1.0f) {
            EXPECT_EQ(actual, &written);
        } else {
            // An 96 by 80 estimate does not fit the 48 by 40 input buffer, so a different buffer
            // is delivered and the input keeps its pixels.
            EXPECT_NE(actual, &written);
            EXPECT_TRUE(test::sameMat(matOf(written), image));
        }
    }
}

TEST(CPUIbpFilter, RefusalsAndTheSkipRule) {
    cv::Mat const image = test::randomMat(16, 20, CV_32F, 15);
    {
        SinkRig<CPUIbpFilter> rig("IbpFilter");
        // Empties the log capture first, so that the count below covers this one call.
        test::LogCapture::instance().take();
        FilterResult const result = rig.filter->setPsfKernel(IBPKernel5x5, InverseIBPKernel5x5, KernelType::kernel5x5);
        EXPECT_EQ(result.code, make_error_code(errc::notImplemented));
        EXPECT_EQ(test::LogCapture::instance().take().size(), 1u);
        // The refused call offered a 5x5 pair; the type staying at the default shows that it
        // changed nothing.
        EXPECT_EQ(rig.filter->getKernelType(), IbpKernelType::kernel7x7);
    }
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    // Besides zero, negative and non-finite factors, this covers sizes that cannot exist: 20 * 1e9
    // is beyond an int, and 20 * 0.01 = 0.2 leaves no whole pixel. The refusal is expected from
    // the run, not from the setter.
    for (float factor : {0.0f, -1.0f, nan, inf, 1e9f, 0.01f}) {
        SCOPED_TRACE(factor);
        SinkRig<CPUIbpFilter> rig("IbpFilter");
        rig.filter->setScaleFactor(factor);
        CPUBuffer const input = ibpFrame(image, 1);
        test::LogCapture::instance().take();
        EXPECT_EQ(rig.run(input), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
        EXPECT_EQ(test::LogCapture::instance().take().size(), 1u);
    }
    {
        SinkRig<CPUIbpFilter> rig("IbpFilter");
        CPUBuffer const u8 = bufferOf(cv::Mat(8, 8, CV_8UC1, cv::Scalar(3)), 1);
        EXPECT_EQ(rig.run(u8), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    }
    {
        // The same frame again is delivered without computing; a parameter change computes.
        SinkRig<CPUIbpFilter> rig("IbpFilter");
        CPUBuffer input = ibpFrame(image, 1);
        CPUBuffer const* first = rig.run(input);
        ASSERT_NE(first, nullptr);
        // Cloned so that the first result survives later runs, which may write to the same buffer.
        cv::Mat const firstResult = matOf(*first).clone();
        // Alters the first pixel but not the frame index. That pixel lies in the copied border, so
        // a recomputation would carry the change straight into the output.
        input.getData()[0] ^= 0xFF;
        CPUBuffer const* again = rig.run(input);
        ASSERT_EQ(again, first);
        EXPECT_TRUE(test::sameMat(matOf(*again), firstResult));
        rig.filter->setNumIterations(1);
        ASSERT_NE(rig.run(input), nullptr);
        EXPECT_FALSE(test::sameMat(matOf(*rig.run(input)), firstResult));
    }
}

TEST(CPUIbpFilter, SharpensABlurredSceneAndEnlargesBetterThanBicubic) {
    cv::Mat const scene = testing::grainlift::makeScene(3, {320, 240});
    cv::Mat blurred;
    // The scene is blurred with the very kernel the filter assumes, so the gain measured is for a
    // matching blur.
    cv::filter2D(scene, blurred, CV_32F, ibpOracleKernels(true).psf, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
    cv::Mat noisy = blurred.clone();
    // A fixed seed keeps the noise the same from run to run with a given standard library, and so
    // the measured gain too.
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    for (auto it = noisy.begin<float>(); it != noisy.end<float>(); ++it) *it += noise(rng);
    {
        SinkRig<CPUIbpFilter> rig("IbpFilter");
        CPUBuffer const input = ibpFrame(noisy, 1);
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        double const gained = test::interiorPsnr(matOf(*out), scene);
        double const base = test::interiorPsnr(noisy, scene);
        std::cout << "same size: " << gained << " dB against " << base << " dB blurred\n";
        // Two decibels mean a mean squared error lower by a factor of about 1.58, that is 10 to
        // the power 0.2.
        EXPECT_GE(gained, base + 2.0);
    }
    {
        cv::Mat reduced;
        // Made from the blurred scene without noise, by averaging 2x2 blocks, which is the
        // reduction the enlarging mode models.
        cv::resize(blurred, reduced, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
        SinkRig<CPUIbpFilter> rig("IbpFilter");
        rig.filter->setScaleFactor(2.0f);
        CPUBuffer const input = ibpFrame(reduced, 1);
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        cv::Mat bicubic;
        cv::resize(reduced, bicubic, scene.size(), 0, 0, cv::INTER_CUBIC);
        double const gained = test::interiorPsnr(matOf(*out), scene);
        double const base = test::interiorPsnr(bicubic, scene);
        std::cout << "x2: " << gained << " dB against " << base << " dB bicubic\n";
        EXPECT_GE(gained, base + 2.0);
    }
}

}  // namespace
}  // namespace quarn::filterChain
