/*
 * Checks resizing, transposing, clamped sampling, shift and affine calculations against OpenCV
 * results on seeded planes and against small values worked out by hand. Planes travel as a
 * pointer, a stride in bytes, then width and height in pixels; a stride of 0 is passed for tightly
 * packed rows. The refusal cases for resize and transpose prefill the destination and compare it
 * after the throw, so a call that writes first and refuses later fails. The resize comparison
 * takes its OpenCV flag from getOpenCVInterpolationType, so it means something only while the
 * mapping test at the top holds.
 */
#include "core/imageprocessing/GeometricTransforms.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/core/imageprocessing/FloatBits.h"

namespace quarn::imageProcessing {
namespace {

using GT = GeometricTransforms;
using testing::kInf;
using testing::kNaN;

TEST(GeometricTransforms, InterpolationKindsMapToOpenCvFlagsOrThrow) {
    // A case has either a flag or a message: an empty flag means that the kind must throw, and
    // only then is message read.
    struct Case {
        int kind;
        std::optional<int> flag;
        const char* message;
    };
    // Kinds 0, 5 and 6 are refused with a different text from values outside 0 to 6, so both texts
    // are pinned, down to the smallest int.
    const Case cases[] = {{1, cv::INTER_NEAREST, nullptr},
                          {2, cv::INTER_LINEAR, nullptr},
                          {3, cv::INTER_CUBIC, nullptr},
                          {4, cv::INTER_LANCZOS4, nullptr},
                          {0, std::nullopt, "Unsupported interpolation type"},
                          {5, std::nullopt, "Unsupported interpolation type"},
                          {6, std::nullopt, "Unsupported interpolation type"},
                          {7, std::nullopt, "Invalid interpolation type"},
                          {-1, std::nullopt, "Invalid interpolation type"},
                          {std::numeric_limits<int>::min(), std::nullopt, "Invalid interpolation type"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto kind = static_cast<InterpolationType>(c.kind);
        if (c.flag) {
            EXPECT_EQ(getOpenCVInterpolationType(kind), *c.flag);
            continue;
        }
        // Caught by hand because EXPECT_THROW alone would not give access to the text. ADD_FAILURE
        // is reached only if the call returns normally.
        try {
            getOpenCVInterpolationType(kind);
            ADD_FAILURE() << "no exception";
        } catch (std::logic_error const& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // resize maps the kind before touching a pixel.
        std::vector<float> src(12, 1.0f), dst(6, -1.0f);
        EXPECT_THROW(GT::resize(src.data(), 0, 4, 3, dst.data(), 0, 2, 3, kind), std::logic_error);
        EXPECT_EQ(dst, std::vector<float>(6, -1.0f));
    }
}

// Fills a plane from its own generator, so the same seed and shape give the same values on each
// run. The upper bound 60000 is exclusive and fits 16 bits, so one range serves both element
// types.
cv::Mat seeded(int rows, int cols, int type, unsigned seed) {
    cv::Mat m(rows, cols, type);
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 60000);
    return m;
}

// Runs each kind and both element types through a reduction, an enlargement and a collapse to one
// pixel of a plane 17 wide and 13 high. The difference must be exactly 0, so a change of rounding
// in either element type shows here.
TEST(GeometricTransforms, ResizeMatchesOpenCv) {
    const InterpolationType kinds[] = {InterpolationType::nearest, InterpolationType::linear, InterpolationType::cubic,
                                       InterpolationType::lanczos};
    const cv::Size targets[] = {{7, 5}, {40, 31}, {1, 1}};
    for (int type : {CV_32FC1, CV_16UC1}) {
        const cv::Mat src = seeded(13, 17, type, 5);
        for (InterpolationType kind : kinds) {
            for (const cv::Size& size : targets) {
                SCOPED_TRACE(::testing::Message() << "type " << type << " kind " << static_cast<int>(kind) << " to "
                                                  << size);
                // Left empty so that cv::resize allocates it. The output below must instead exist
                // at its full size beforehand, because GT::resize receives only a raw pointer.
                cv::Mat expected;
                cv::resize(src, expected, size, 0, 0, getOpenCVInterpolationType(kind));
                cv::Mat out(size, type, cv::Scalar::all(0));
                if (type == CV_32FC1) {
                    // Mat::step is a size_t in bytes, hence the cast and no division by the
                    // element size.
                    GT::resize(src.ptr<float>(), static_cast<int>(src.step), src.cols, src.rows, out.ptr<float>(),
                               static_cast<int>(out.step), size.width, size.height, kind);
                } else {
                    GT::resize(src.ptr<std::uint16_t>(), static_cast<int>(src.step), src.cols, src.rows,
                               out.ptr<std::uint16_t>(), static_cast<int>(out.step), size.width, size.height, kind);
                }
                EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
            }
        }
    }
}

TEST(GeometricTransforms, ResizeRefusesAnEmptySourceOrDestination) {
    struct Case {
        const char* name;
        int srcWidth, srcHeight, dstWidth, dstHeight;
    };
    // One zero dimension is enough to make a plane empty: 2 x 0 and 0 x 2 are refused like 0 x 0.
    // The buffers hold four elements in each case, so the refusal depends on the sizes and not on
    // the pointers.
    const Case cases[] = {{"empty source", 0, 0, 2, 2},
                          {"empty destination", 2, 2, 0, 0},
                          {"destination without rows", 2, 2, 2, 0},
                          {"both empty", 0, 2, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> src(4, 1.0f), dst(4, 9.0f);
        EXPECT_THROW(GT::resize(src.data(), 0, c.srcWidth, c.srcHeight, dst.data(), 0, c.dstWidth, c.dstHeight,
                                InterpolationType::linear),
                     cv::Exception);
        EXPECT_EQ(dst, std::vector<float>(4, 9.0f));
        std::vector<std::uint16_t> src16(4, 1), dst16(4, 9);
        EXPECT_THROW(GT::resize(src16.data(), 0, c.srcWidth, c.srcHeight, dst16.data(), 0, c.dstWidth, c.dstHeight,
                                InterpolationType::nearest),
                     cv::Exception);
        EXPECT_EQ(dst16, std::vector<std::uint16_t>(4, 9));
    }
}

TEST(GeometricTransforms, TransposeMatchesOpenCvAndRefusesMismatchedSizes) {
    const cv::Mat src = seeded(5, 9, CV_32FC1, 3);
    cv::Mat expected;
    cv::transpose(src, expected);
    cv::Mat out(9, 5, CV_32FC1, cv::Scalar::all(0));
    // The destination size is the source size swapped: 9 wide and 5 high becomes 5 wide and 9
    // high.
    GT::transpose(src.ptr<float>(), static_cast<int>(src.step), 9, 5, out.ptr<float>(), static_cast<int>(out.step), 5,
                  9);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);

    const cv::Mat src16 = seeded(4, 6, CV_16UC1, 4);
    cv::transpose(src16, expected);
    cv::Mat out16(6, 4, CV_16UC1, cv::Scalar::all(0));
    // Stride 0 on both sides stands for packed rows, here 6 * 2 = 12 bytes in the source and 4 * 2
    // = 8 in the destination. The matrices are freshly allocated and have no row padding, so the
    // result can still be compared with OpenCV's.
    GT::transpose(src16.ptr<std::uint16_t>(), 0, 6, 4, out16.ptr<std::uint16_t>(), 0, 4, 6);
    EXPECT_EQ(cv::norm(out16, expected, cv::NORM_INF), 0.0);

    // A square plane in place.
    cv::Mat square = seeded(6, 6, CV_32FC1, 5);
    // The expected result must be taken first, because the next call overwrites its own source.
    cv::transpose(square, expected);
    GT::transpose(square.ptr<float>(), 0, 6, 6, square.ptr<float>(), 0, 6, 6);
    EXPECT_EQ(cv::norm(square, expected, cv::NORM_INF), 0.0);

    // Wrong destination sizes, or a non-square plane in place: refused, nothing written.
    cv::Mat untouched(9, 5, CV_32FC1, cv::Scalar::all(-3));
    const cv::Mat before = untouched.clone();
    // Three separate reasons to refuse: a destination with unswapped sizes, one that is a row
    // short (8 instead of 9), and correctly swapped sizes on a 5 x 9 plane that is its own
    // destination.
    EXPECT_THROW(GT::transpose(src.ptr<float>(), 0, 9, 5, untouched.ptr<float>(), 0, 9, 5), cv::Exception);
    EXPECT_THROW(GT::transpose(src.ptr<float>(), 0, 9, 5, untouched.ptr<float>(), 0, 5, 8), cv::Exception);
    EXPECT_THROW(GT::transpose(untouched.ptr<float>(), 0, 5, 9, untouched.ptr<float>(), 0, 9, 5),
                 cv::Exception);
    EXPECT_EQ(cv::norm(untouched, before, cv::NORM_INF), 0.0);

    // A destination that overlaps the source without being the same plane would read
    // elements already overwritten: refused, nothing written.
    cv::Mat shared(12, 6, CV_32FC1, cv::Scalar::all(2));
    const cv::Mat sharedBefore = shared.clone();
    // The first call starts the destination at row 3, so it shares rows 3 to 5 with the source.
    // The second starts at the same address but with a stride of 48 bytes, two rows of six floats,
    // so equal start pointers alone do not make the planes the same. The 12 rows of the matrix
    // keep both destinations within its memory.
    EXPECT_THROW(GT::transpose(shared.ptr<float>(), 0, 6, 6, shared.ptr<float>(3), 0, 6, 6), cv::Exception);
    EXPECT_THROW(GT::transpose(shared.ptr<float>(), 0, 6, 6, shared.ptr<float>(), 2 * 6 * 4, 6, 6),
                 cv::Exception);
    EXPECT_EQ(cv::norm(shared, sharedBefore, cv::NORM_INF), 0.0);
}

TEST(GeometricTransforms, BilinearSamplingClampsToThePlane) {
    // 3 x 2 plane with padded rows (stride 16 bytes).
    const float data[8] = {1, 2, 4, 99, 10, 20, 40, 99};
    struct Case {
        float x, y, expected;
    };
    // Coordinates are clamped to 0..2 in x and 0..1 in y, and NaN counts as 0. At (1.5, 0.5) the
    // upper row gives (2 + 4) / 2 = 3, the lower (20 + 40) / 2 = 30, and their mean is 16.5. At
    // (2, 0.25) the result is 4 * 0.75 + 40 * 0.25 = 13; a read past the last column would bring
    // in the padding value 99.
    const Case cases[] = {{-5, -5, 1},      {2, 1, 40},         {7, 9, 40},      {0.5f, 0, 1.5f},     {0, 0.5f, 5.5f},
                          {1.5f, 0.5f, 16.5f}, {kNaN, 0, 1},     {0, kNaN, 1},    {kNaN, kNaN, 1},     {kInf, -kInf, 4},
                          {-kInf, kInf, 10}, {2, 0.25f, 13},   {1.75f, 1, 35}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
        EXPECT_EQ(GT::bilinearInterpolationClamp(data, 16, c.x, c.y, 3, 2), c.expected);
    }
    // 16-bit: truncated toward zero.
    const std::uint16_t counts[4] = {1, 2, 65535, 65535};
    // Halfway between 1 and 2 lies 1.5, which becomes 1; rounding to nearest would give 2.
    EXPECT_EQ(GT::bilinearInterpolationClamp(counts, 0, 0.5f, 0.0f, 2, 2), 1);
    EXPECT_EQ(GT::bilinearInterpolationClamp(counts, 0, 1.0f, 1.0f, 2, 2), 65535);
    // NaN in x selects column 0 and 5 in y is clamped to row 1, so the sample is counts[2].
    EXPECT_EQ(GT::bilinearInterpolationClamp(counts, 0, kNaN, 5.0f, 2, 2), 65535);
    // Two channels share the weights.
    const Channels<float, 2> pairs[2] = {{{0.0f, 10.0f}}, {{1.0f, 30.0f}}};
    // With weight 0.25 on the second pixel, the channels give 0 * 0.75 + 1 * 0.25 = 0.25 and 10 *
    // 0.75 + 30 * 0.25 = 15.
    const Channels<float, 2> mid = GT::bilinearInterpolationClamp(pairs, 0, 0.25f, 0.0f, 2, 1);
    EXPECT_EQ(mid[0], 0.25f);
    EXPECT_EQ(mid[1], 15.0f);
    // A single pixel, and no pixels at all.
    const float one = 7.0f;
    EXPECT_EQ(GT::bilinearInterpolationClamp(&one, 0, 0.7f, 0.2f, 1, 1), 7.0f);
    // A 0 x 0 plane yields zero and its null pointer is not followed.
    EXPECT_EQ(GT::bilinearInterpolationClamp(static_cast<const float*>(nullptr), 0, 0.0f, 0.0f, 0, 0), 0.0f);
}

TEST(GeometricTransforms, ShiftsOfIntegerFactors) {
    const InterpolationType nearest = InterpolationType::nearest;
    const InterpolationType linear = InterpolationType::linear;
    struct Case {
        float scale;
        InterpolationType kind;
        float shift, adjusted;
    };
    // Below scale 1 the parity of n = trunc(1 / scale) decides: nearest shifts by 0.5 for even n,
    // linear for odd n. The division is in single precision: 1 / (1.0f / 3) rounds to 3, but 1 /
    // (1.0f / 7) falls just short of 7, so n is 6 and counts as even. For ordinary scales the
    // adjusted value equals 0.5 + (shift - 0.5) / scale, as for 0.1 linear: 0.5 - 0.5 * 10 = -4.5.
    const Case cases[] = {
        {0.5f, nearest, 0.5f, 0.5f},     {0.5f, linear, 0.0f, -0.5f},     {1.0f / 3, nearest, 0.0f, -1.0f},
        {1.0f / 3, linear, 0.5f, 0.5f},  {0.25f, nearest, 0.5f, 0.5f},    {1.0f / 7, nearest, 0.5f, 0.5f},
        {1.0f / 7, linear, 0.0f, -3.0f}, {1.0f / 5, linear, 0.5f, 0.5f},  {0.1f, nearest, 0.5f, 0.5f},
        {0.1f, linear, 0.0f, -4.5f},     {1.0f, nearest, 0.0f, 0.0f},     {2.0f, linear, 0.0f, 0.25f},
        {kNaN, nearest, 0.0f, kNaN},     {0.0f, linear, 0.0f, kNaN},      {kInf, linear, 0.0f, 0.5f},
        {1e-40f, nearest, 0.0f, kNaN},
        // Negative scales are below 1 too: n = trunc(1 / scale) is -2, -0 and -1 here.
        {-0.5f, nearest, 0.5f, 0.5f},    {-0.5f, linear, 0.0f, 1.5f},     {-2.0f, nearest, 0.5f, 0.5f},
        {-2.0f, linear, 0.0f, 0.75f},    {-1.0f, linear, 0.5f, 0.5f},     {-1.0f, nearest, 0.0f, 1.0f},
        {-kInf, nearest, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " kind " << static_cast<int>(c.kind));
        float sx = -9, sy = -9;
        // The tested scale goes to x here and to y in the adjusted call below, with 1 on the other
        // axis, which must stay at 0. Mixed-up axes would therefore show. The starting value -9
        // reveals an output that was not written.
        GT::calculateShift(c.scale, 1.0f, sx, sy, c.kind);
        EXPECT_EQ(sx, c.shift);
        EXPECT_EQ(sy, 0.0f);
        float ax = -9, ay = -9;
        GT::calculateAdjustedShift(1.0f, c.scale, ax, ay, c.kind);
        EXPECT_EQ(ax, 0.0f);
        // NaN compares unequal to itself, so it needs its own check.
        if (std::isnan(c.adjusted)) {
            EXPECT_TRUE(std::isnan(ay));
        } else {
            EXPECT_FLOAT_EQ(ay, c.adjusted);
        }
    }
    EXPECT_EQ(GT::calculateShiftFromAdjustedShift(0.5f, 0.5f), 0.75f);
}

// Elements of a 2 x 3 matrix by rows: x = m[0] * px + m[1] * py + m[2], and y likewise from m[3]
// to m[5].
struct Affine {
    double m[6];
};

Affine affine(float angle, float scale, float tx, float ty, int w, int h, int ow, int oh, bool invert) {
    Affine a{};
    GT::calculateAffineTransform(angle, scale, tx, ty, w, h, ow, oh, a.m[0], a.m[1], a.m[2], a.m[3], a.m[4], a.m[5],
                                 invert);
    return a;
}

TEST(GeometricTransforms, AffineMatrixAboutTheCentre) {
    // The identity is its own inverse, so both settings of invert share one expected matrix.
    for (bool invert : {false, true}) {
        const Affine identity = affine(0, 1, 0, 0, 64, 48, 64, 48, invert);
        const double expected[6] = {1, 0, 0, 0, 1, 0};
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(identity.m[i], expected[i], 1e-5) << i << (invert ? " inverted" : "");
        }
    }
    // 90 degrees, zoom 2, translation (3, -2), output twice the size (ratio r = 2):
    // source = c + R(-90) * ((p / r - c) / s + t) with R(a, b) = (b, -a).
    const int w = 40, h = 30;
    const double cx = w / 2.0, cy = h / 2.0, r = 2.0, s = 2.0, tx = 3, ty = -2;
    const Affine turned = affine(90, 2, 3, -2, w, h, 2 * w, 2 * h, false);
    // With c = (20, 15) the rows come out as {0, 0.25, 10.5} and {-0.25, 0, 22}: 20 - 15 / 2 - 2 =
    // 10.5 and 15 + 20 / 2 - 3 = 22.
    const double closed[6] = {0, 1 / (r * s), cx - cy / s + ty, -1 / (r * s), 0, cy + cx / s - tx};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(turned.m[i], closed[i], 1e-4) << i;
    }
    // A negative zoom turns by another half turn: scale -2 at 90 degrees is scale 2 at 270.
    const Affine negative = affine(90, -2, 3, -2, w, h, 2 * w, 2 * h, false);
    // The translation changes sign as well, since q / -s + t = -(q / s - t): the half turn takes
    // in the whole bracket.
    const Affine halfTurn = affine(270, 2, -3, 2, w, h, 2 * w, 2 * h, false);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(negative.m[i], halfTurn.m[i], 1e-4) << i;
    }
    // Every element is a single-precision value.
    for (double v : turned.m) {
        EXPECT_EQ(v, static_cast<double>(static_cast<float>(v)));
    }
    double m[6];
    // A source one pixel wide is refused, and so is an output without rows.
    EXPECT_THROW(GT::calculateAffineTransform(0, 1, 0, 0, 1, 48, 64, 48, m[0], m[1], m[2], m[3], m[4], m[5], false),
                 cv::Exception);
    EXPECT_THROW(GT::calculateAffineTransform(0, 1, 0, 0, 64, 48, 64, 0, m[0], m[1], m[2], m[3], m[4], m[5], false),
                 cv::Exception);
    // Scales by which the matrix cannot divide sensibly are refused with an exception, not passed
    // on as infinite or NaN elements.
    for (float scale : {0.0f, kNaN, kInf, -kInf}) {
        EXPECT_THROW(
            GT::calculateAffineTransform(0, scale, 0, 0, 64, 48, 64, 48, m[0], m[1], m[2], m[3], m[4], m[5], false),
            cv::Exception);
    }
}

}  // namespace
}  // namespace quarn::imageProcessing
