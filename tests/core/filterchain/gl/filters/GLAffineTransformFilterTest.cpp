// The GL affine transform filter against the CPU affine filter's geometry: cv::warpAffine with
// the inverse map C + R(−θ) · (S⁻¹ · (a · p − C) + t), built in double here, and the border
// (0, 128, 128, 0); and against the CPU affine filter itself, the reference, on u8c3, the one
// pixel type it takes.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/geometry/CPUAffineTransformFilter.h"
#include "core/filterchain/gl/filters/GLAffineTransformFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/gl/filters/CpuTwinOutput.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {
namespace {

// The affine filter's output size, interpolation and legacy switch are reached through its
// parameters only.
template <typename T, typename = void>
struct HasPublicSettingAccessors : std::false_type {};
template <typename T>
struct HasPublicSettingAccessors<T, std::void_t<decltype(std::declval<T&>().getOutputWidth())>> : std::true_type {};
template <typename T, typename = void>
struct HasPublicInterpolationAccessors : std::false_type {};
template <typename T>
struct HasPublicInterpolationAccessors<T, std::void_t<decltype(std::declval<T&>().getInterpolation()),
                                                      decltype(std::declval<T&>().setIsLegacy(true))>>
    : std::true_type {};
static_assert(!HasPublicSettingAccessors<GLAffineTransformFilter>::value);
static_assert(!HasPublicInterpolationAccessors<GLAffineTransformFilter>::value);

using test::glBufferOf;
using test::matNear;

struct AffineRecord {
    float angle;
    float scale;
    float translateX;
    float translateY;
    int dstWidth;
    int dstHeight;
};

// A typical fusion record, scale 2 (the centre half) at its own size and at the input's, a
// shrink and a turn into a portrait output.
std::vector<AffineRecord> const affineFusionRecords = {
    {2.0f, 1.1f, 12.0f, -7.0f, 160, 120}, {0.0f, 2.0f, 0.0f, 0.0f, 0, 0},   {0.0f, 2.0f, 0.0f, 0.0f, 160, 120},
    {-5.0f, 0.9f, -20.0f, 4.0f, 200, 150}, {30.0f, 1.3f, 3.0f, 9.0f, 120, 160},
};

cv::Mat affineExpected(cv::Mat const& image, AffineRecord const& r, int interpolation) {
    int const outWidth = r.dstWidth != 0 ? r.dstWidth : static_cast<int>((1.0f / r.scale) * image.cols);
    int const outHeight = r.dstHeight != 0 ? r.dstHeight : static_cast<int>((1.0f / r.scale) * image.rows);
    auto const theta = static_cast<double>(static_cast<float>(r.angle * M_PI / 180.0));
    double const c = std::cos(theta);
    double const s = std::sin(theta);
    double const a = static_cast<double>(image.cols) / outWidth;
    double const cx = 0.5 * image.cols;
    double const cy = 0.5 * image.rows;
    double const vx = r.translateX - cx / r.scale;
    double const vy = r.translateY - cy / r.scale;
    cv::Mat const inverse = (cv::Mat_<double>(2, 3) << c * a / r.scale, s * a / r.scale, cx + c * vx + s * vy,
                             -s * a / r.scale, c * a / r.scale, cy - s * vx + c * vy);
    cv::Mat out;
    cv::warpAffine(image, out, inverse, cv::Size(outWidth, outHeight), interpolation | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, image.channels() == 1 ? cv::Scalar(0) : cv::Scalar(0, 128, 128, 0));
    return out;
}

// Within `lsb` except at a few samples where the picture steps to the border and a position
// on the boundary of two 1/32 steps rounds the other way.
::testing::AssertionResult affineNear(cv::Mat const& actual, cv::Mat const& expected, double lsb) {
    if (actual.size() != expected.size() || actual.type() != expected.type()) return matNear(actual, expected, lsb);
    cv::Mat difference;
    cv::absdiff(actual.reshape(1), expected.reshape(1), difference);
    difference.convertTo(difference, CV_64F);
    int const outliers = cv::countNonZero(difference > lsb);
    if (outliers <= static_cast<int>(difference.total() / 500)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << outliers << " samples differ by more than " << lsb;
}

class GLAffineRig : public test::GlFilterRig<GLAffineTransformFilter> {
public:
    using GlFilterRig::GlFilterRig;
    void set(AffineRecord const& r) {
        filter.setParameter(Parameter("angleZ", r.angle));
        filter.setParameter(Parameter("scaleX", r.scale));
        filter.setParameter(Parameter("scaleY", r.scale));
        filter.setParameter(Parameter("translateX", r.translateX));
        filter.setParameter(Parameter("translateY", r.translateY));
        filter.setParameter(Parameter("dstWidth", r.dstWidth));
        filter.setParameter(Parameter("dstHeight", r.dstHeight));
    }
};

// What the CPU affine filter delivers for the record and interpolation, read back.
cv::Mat cpuAffineOutput(cv::Mat const& image, AffineRecord const& r, InterpolationType interpolation,
                        float angleY = 0.0f) {
    test::SinkRig<CPUAffineTransformFilter> twin("AffineTransformFilter");
    twin.filter->setAffineTransform(0.0f, angleY, r.angle, r.translateX, r.translateY, 0.0f, r.scale, r.scale, 1.0f);
    twin.filter->setOutputDim(r.dstWidth, r.dstHeight);
    twin.filter->setParameter(Parameter::fromEnum("interpolation", interpolation));
    return test::cpuTwinOutput(twin.run(test::bufferOf(image)));
}

cv::Mat affineTestImage(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    cv::RNG(21).fill(image, cv::RNG::UNIFORM, 0.0, CV_MAT_DEPTH(type) == CV_16U ? 65536.0 : 256.0);
    cv::GaussianBlur(image, image, cv::Size(9, 9), 3.0);
    return image;
}

using GLAffineTransformFilterTest = test::GlFilterTest;

TEST_F(GLAffineTransformFilterTest, TheDefaultsCopyEveryPixelTypeExactly) {
    for (int type : {CV_16UC1, CV_8UC3, CV_8UC4, CV_32FC1}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        cv::Mat image(30, 40, type);
        cv::randu(image, 0, 60000);
        auto input = glBufferOf(image, context);
        GLAffineRig rig(context);
        EXPECT_TRUE(matNear(rig.run(*input), image, 0.0));
    }
}

TEST_F(GLAffineTransformFilterTest, FusionRecordsWarpAsTheCpuAffineFilter) {
    for (int type : {CV_8UC3, CV_8UC4, CV_16UC1, CV_32FC1}) {
        cv::Mat const image = affineTestImage(120, 160, type);
        auto input = glBufferOf(image, context);
        for (auto const& record : affineFusionRecords) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " angle " << record.angle << " scale "
                                              << record.scale << " size " << record.dstWidth);
            GLAffineRig rig(context);
            rig.set(record);
            double const lsb = type == CV_32FC1 ? 0.25 : 2.0;
            EXPECT_TRUE(affineNear(rig.run(*input), affineExpected(image, record, cv::INTER_LINEAR), lsb));
        }
    }
}

TEST_F(GLAffineTransformFilterTest, FusionRecordsWarpAsTheCpuAffineFilterItself) {
    cv::Mat const image = affineTestImage(120, 160, CV_8UC3);
    auto input = glBufferOf(image, context);
    struct Sampling {
        InterpolationType interpolation;
        double lsb;
    };
    for (Sampling sampling : {Sampling{InterpolationType::nearest, 0.0}, Sampling{InterpolationType::linear, 2.0},
                              Sampling{InterpolationType::cubic, 2.0}}) {
        for (auto const& record : affineFusionRecords) {
            SCOPED_TRACE(::testing::Message() << "interpolation " << static_cast<int>(sampling.interpolation)
                                              << " angle " << record.angle << " scale " << record.scale << " size "
                                              << record.dstWidth);
            GLAffineRig rig(context);
            rig.set(record);
            rig.filter.setParameter(Parameter::fromEnum("interpolation", sampling.interpolation));
            EXPECT_TRUE(affineNear(rig.run(*input), cpuAffineOutput(image, record, sampling.interpolation),
                                   sampling.lsb));
        }
    }
}

// Where the GL filter offers more than the CPU filter: it takes u8c4, u16c1 and f32c1 as well,
// and angleY squeezes the width, which the CPU filter ignores.
TEST_F(GLAffineTransformFilterTest, TakesMorePixelTypesAndAngleYUnlikeTheCpuAffineFilter) {
    AffineRecord const identity{0.0f, 1.0f, 0.0f, 0.0f, 0, 0};
    for (int type : {CV_8UC4, CV_16UC1, CV_32FC1}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        test::SinkRig<CPUAffineTransformFilter> twin("AffineTransformFilter");
        EXPECT_EQ(twin.run(test::bufferOf(affineTestImage(12, 16, type))), nullptr);
        EXPECT_FALSE(isSuccess(twin.last));
    }

    cv::Mat const image = affineTestImage(20, 40, CV_8UC3);
    EXPECT_TRUE(matNear(cpuAffineOutput(image, identity, InterpolationType::linear, 60.0f), image, 0.0));
    auto input = glBufferOf(image, context);
    GLAffineRig rig(context);
    rig.filter.setParameter(Parameter("angleY", 60.0f));
    cv::Mat const squeezed = rig.run(*input);
    ASSERT_EQ(squeezed.size(), image.size());
    EXPECT_EQ(squeezed.at<cv::Vec3b>(10, 0), cv::Vec3b(0, 128, 128));
    EXPECT_EQ(squeezed.at<cv::Vec3b>(10, 39), cv::Vec3b(0, 128, 128));
}

TEST_F(GLAffineTransformFilterTest, InterpolationFollowsItsParametersBetweenRunsOfOneFrame) {
    cv::Mat const image = affineTestImage(60, 80, CV_8UC3);
    auto input = glBufferOf(image, context);
    AffineRecord const record{7.0f, 1.2f, 2.0f, 1.0f, 80, 60};
    GLAffineRig rig(context);
    rig.set(record);
    rig.filter.setParameter(Parameter::fromEnum("interpolation", InterpolationType::nearest));
    EXPECT_TRUE(affineNear(rig.run(*input), affineExpected(image, record, cv::INTER_NEAREST), 0.0));
    rig.filter.setParameter(Parameter::fromEnum("interpolation", InterpolationType::cubic));
    EXPECT_TRUE(affineNear(rig.run(*input), affineExpected(image, record, cv::INTER_CUBIC), 2.0));
    Parameter read;
    rig.filter.getParameter("useInterpolation", read);
    EXPECT_FALSE(read.getAsBoolean()) << "only linear reads as interpolating";
    // Any value selects linear, false as well.
    rig.filter.setParameter(Parameter("useInterpolation", false));
    rig.filter.getParameter("interpolation", read);
    EXPECT_EQ(read.getAsInteger(), static_cast<int>(InterpolationType::linear));
    EXPECT_TRUE(affineNear(rig.run(*input), affineExpected(image, record, cv::INTER_LINEAR), 2.0));
    rig.filter.getParameter("useInterpolation", read);
    EXPECT_TRUE(read.getAsBoolean());

    rig.filter.setParameter(Parameter::fromEnum("interpolation", InterpolationType::lanczos));
    EXPECT_TRUE(rig.run(*input).empty());
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
}

TEST_F(GLAffineTransformFilterTest, AngleYSqueezesTheWidthAboutTheCentreLine) {
    cv::Mat image(20, 40, CV_32FC1);
    for (int x = 0; x < image.cols; ++x) image.col(x).setTo(static_cast<float>(x));
    auto input = glBufferOf(image, context);
    GLAffineRig rig(context);
    rig.filter.setParameter(Parameter("angleY", 60.0f));
    cv::Mat const out = rig.run(*input);
    // u runs from −0.5 to 1.5: the input spans the middle half, 0 (the border) outside it.
    EXPECT_FLOAT_EQ(out.at<float>(5, 0), 0.0f);
    EXPECT_NEAR(out.at<float>(5, 10), 0.5f, 0.1f);
    EXPECT_NEAR(out.at<float>(5, 20), 20.5f, 0.1f);
    EXPECT_NEAR(out.at<float>(5, 29), 38.5f, 0.1f);
    EXPECT_FLOAT_EQ(out.at<float>(5, 39), 0.0f);
}

TEST_F(GLAffineTransformFilterTest, TransformValuesThatAreNotFiniteOrScalesOfZeroAreRefused) {
    auto input = glBufferOf(affineTestImage(12, 16, CV_8UC4), context);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const infinity = std::numeric_limits<float>::infinity();
    for (auto const& [name, value] : std::vector<std::pair<char const*, float>>{
             {"angleZ", nan}, {"translateX", infinity}, {"scaleX", 0.0f}, {"scaleY", -1.0f}}) {
        SCOPED_TRACE(name);
        GLAffineRig rig(context);
        rig.filter.setParameter(Parameter(name, value));
        EXPECT_TRUE(rig.run(*input).empty());
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
        EXPECT_EQ(rig.delivered.count(), 0);
    }
    GLAffineTransformFilter filter;
    EXPECT_EQ(filter.getParameterCount(), 14);
}

// With the output size given, a negative scale shows the picture of its magnitude mirrored:
// scale -1 is the exact mirror (every input column and row read once, none beyond the input),
// and scale -2 the centre half magnified twice, mirrored, on each axis.
TEST_F(GLAffineTransformFilterTest, NegativeScalesWithTheOutputSizeGivenMirrorThePictureOfTheirMagnitude) {
    cv::Mat image(4, 6, CV_32FC1);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) image.at<float>(y, x) = static_cast<float>(1 + 10 * y + x);
    auto input = glBufferOf(image, context);
    auto affine = [&](float scaleX, float scaleY) {
        GLAffineRig rig(context);
        rig.filter.setParameter(Parameter::fromEnum("interpolation", InterpolationType::nearest));
        rig.set({0.0f, 1.0f, 0.0f, 0.0f, image.cols, image.rows});
        rig.filter.setParameter(Parameter("scaleX", scaleX));
        rig.filter.setParameter(Parameter("scaleY", scaleY));
        return rig.run(*input);
    };
    struct Case {
        float scaleX;
        float scaleY;
        int flipCode;  // cv::flip's: 1 about the vertical axis, 0 the horizontal, -1 both
    };
    for (Case const c : {Case{-1.0f, -1.0f, -1}, Case{-1.0f, 1.0f, 1}, Case{1.0f, -1.0f, 0}, Case{-2.0f, -2.0f, -1}}) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scaleX << ", " << c.scaleY);
        cv::Mat expected;
        cv::flip(affine(std::fabs(c.scaleX), std::fabs(c.scaleY)), expected, c.flipCode);
        EXPECT_TRUE(matNear(affine(c.scaleX, c.scaleY), expected, 0.0));
    }
    cv::Mat mirrored;
    cv::flip(image, mirrored, -1);
    EXPECT_TRUE(matNear(affine(-1.0f, -1.0f), mirrored, 0.0));
}

TEST_F(GLAffineTransformFilterTest, ValuesTheMappingNeverReadsAreKeptAndRefuseNoFrame) {
    cv::Mat const image = affineTestImage(12, 16, CV_8UC4);
    auto input = glBufferOf(image, context);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const infinity = std::numeric_limits<float>::infinity();
    for (auto const& [name, value] : std::vector<std::pair<char const*, float>>{
             {"angleX", nan}, {"translateZ", infinity}, {"scaleZ", nan}, {"scaleZ", 0.0f}}) {
        SCOPED_TRACE(name);
        GLAffineRig rig(context);
        rig.filter.setParameter(Parameter(name, value));
        EXPECT_TRUE(matNear(rig.run(*input), image, 0));
        EXPECT_EQ(rig.delivered.count(), 1);
        Parameter stored;
        rig.filter.getParameter(name, stored);
        EXPECT_TRUE(std::isnan(value) ? std::isnan(stored.getAsFloat()) : stored.getAsFloat() == value);
    }
}

// The point mapping that "isLegacy" selects, as its rule states it: the corner P of the input's
// rectangle goes to C + R(−θ) · (S⁻¹ · (P − C) + t), turned in polar form, with C = (w / 2,
// h / 2) in integer division and θ in double precision; input edge coordinates.
cv::Point2d legacyPoint(cv::Point2d p, int width, int height, AffineRecord const& r) {
    double const cx = width / 2;
    double const cy = height / 2;
    double const theta = r.angle * M_PI / 180.0;
    cv::Point2d const d((p.x - cx) / r.scale, (p.y - cy) / r.scale);
    double const radius = std::hypot(d.x, d.y);
    double const phi = std::atan2(d.y, d.x);
    cv::Point2d const q(cx + radius * std::cos(phi - theta), cy + radius * std::sin(phi - theta));
    double const shift = std::hypot(r.translateX, r.translateY);
    double const phiShift = std::atan2(-r.translateY, -r.translateX);
    return q - cv::Point2d(shift * std::cos(phiShift - theta), shift * std::sin(phiShift - theta));
}

// The output pixel centre (x, y) shows the legacy point of P = (x + 0.5, y + 0.5) × (w / output
// width, h / output height), as the input pixel-centre coordinates of cv::warpAffine.
cv::Mat legacyExpected(cv::Mat const& image, AffineRecord const& r, int outWidth, int outHeight) {
    auto source = [&](double x, double y) {
        return legacyPoint({(x + 0.5) * image.cols / outWidth, (y + 0.5) * image.rows / outHeight}, image.cols,
                           image.rows, r) -
               cv::Point2d(0.5, 0.5);
    };
    cv::Point2d const origin = source(0.0, 0.0);
    cv::Point2d const alongX = source(1.0, 0.0) - origin;
    cv::Point2d const alongY = source(0.0, 1.0) - origin;
    cv::Mat const inverse =
        (cv::Mat_<double>(2, 3) << alongX.x, alongY.x, origin.x, alongX.y, alongY.y, origin.y);
    cv::Mat out;
    cv::warpAffine(image, out, inverse, cv::Size(outWidth, outHeight), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

// With "isLegacy" the corners are those of the point mapping, turned about the centre in whole
// pixels: on an odd width and height that centre lies half a pixel from the image's middle, about
// which the CPU filter's transform turns. A change of the flag is drawn at the next frame.
TEST_F(GLAffineTransformFilterTest, TheLegacyPointMappingTurnsAboutTheCentreInWholePixels) {
    cv::Mat image(31, 41, CV_32FC1);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) image.at<float>(y, x) = static_cast<float>(2 * x + 3 * y + 1);
    }
    auto input = glBufferOf(image, context);
    AffineRecord const record{30.0f, 1.25f, 3.0f, -2.0f, 0, 0};
    int const outWidth = static_cast<int>((1.0f / record.scale) * image.cols);
    int const outHeight = static_cast<int>((1.0f / record.scale) * image.rows);

    GLAffineRig rig(context);
    rig.set(record);
    cv::Mat const turned = rig.run(*input);
    EXPECT_TRUE(affineNear(turned, affineExpected(image, record, cv::INTER_LINEAR), 0.25));

    rig.filter.setParameter(Parameter("isLegacy", true));
    cv::Mat const legacy = rig.run(*input);
    EXPECT_TRUE(affineNear(legacy, legacyExpected(image, record, outWidth, outHeight), 0.25));
    EXPECT_GT(cv::norm(legacy, turned, cv::NORM_INF), 0.5);

    float corners[8] = {};
    rig.filter.calculateTextureCoordinates(image.cols, image.rows, outWidth, outHeight, corners[0], corners[1],
                                           corners[2], corners[3], corners[4], corners[5], corners[6], corners[7]);
    cv::Point2d const edges[4] = {{0.0, 0.0}, {0.0, 31.0}, {41.0, 31.0}, {41.0, 0.0}};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(::testing::Message() << "corner " << k);
        cv::Point2d const point = legacyPoint(edges[k], image.cols, image.rows, record);
        EXPECT_NEAR(corners[2 * k], point.x / image.cols, 1e-6);
        EXPECT_NEAR(corners[2 * k + 1], point.y / image.rows, 1e-6);
    }
}

// Without a Y turn or the legacy mapping the reported corners are the default corners turned by
// angleZ about the texture's centre, divided by the scales and shifted to keep the picture
// centred and moved by the translation; only the input's size enters (a scale of 2 on a 64-wide
// input gives u from 0.25 + 0.5 / 64 to 0.75 + 0.5 / 64).
TEST_F(GLAffineTransformFilterTest, TheMatrixPathsCornersTurnAndScaleInTextureSpace) {
    struct Case {
        AffineRecord record;
        int outWidth;
        int outHeight;
    };
    Case const cases[] = {{{0.0f, 2.0f, 0.0f, 0.0f, 0, 0}, 32, 24},
                          {{0.0f, 2.0f, 0.0f, 0.0f, 64, 48}, 64, 48},
                          {{30.0f, 1.0f, 0.0f, 0.0f, 0, 0}, 64, 48},
                          {{-45.0f, 1.25f, 3.0f, -2.0f, 0, 0}, 51, 38}};
    double const w = 64.0;
    double const h = 48.0;
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.record.angle << " " << c.record.scale << " " << c.outWidth);
        GLAffineRig rig(context);
        rig.set(c.record);
        float corners[8] = {};
        rig.filter.calculateTextureCoordinates(64, 48, c.outWidth, c.outHeight, corners[0], corners[1], corners[2],
                                               corners[3], corners[4], corners[5], corners[6], corners[7]);
        double const s = c.record.scale;
        double const theta = c.record.angle * M_PI / 180.0;
        double const sx = (0.5 / (w / s) - 0.5 / w) + (c.record.translateX + (w - w / s) * 0.5) / w;
        double const sy = (0.5 / (h / s) - 0.5 / h) + (c.record.translateY + (h - h / s) * 0.5) / h;
        double const defaults[8] = {0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 0.0};
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(::testing::Message() << "corner " << k);
            double const x = defaults[2 * k] - 0.5;
            double const y = defaults[2 * k + 1] - 0.5;
            double const turnedX = x * std::cos(theta) + y * std::sin(theta) + 0.5;
            double const turnedY = -x * std::sin(theta) + y * std::cos(theta) + 0.5;
            EXPECT_NEAR(corners[2 * k], turnedX / s + sx, 1e-5);
            EXPECT_NEAR(corners[2 * k + 1], turnedY / s + sy, 1e-5);
        }
    }
    GLAffineRig rig(context);
    rig.set(cases[0].record);
    float corners[8] = {};
    rig.filter.calculateTextureCoordinates(64, 48, 32, 24, corners[0], corners[1], corners[2], corners[3], corners[4],
                                           corners[5], corners[6], corners[7]);
    EXPECT_FLOAT_EQ(corners[0], 0.25f + 0.5f / 64.0f);
    EXPECT_FLOAT_EQ(corners[4], 0.75f + 0.5f / 64.0f);
}

// Counts blended in the shader keep the integer part of the blend. A shift by (0.25, 0.5) puts
// every sample a quarter texel right of and half a texel below a texel centre: the blend is
// (3a + b + 3c + d) / 8 of the four texels (0 beyond the input), exact in float, so the expected
// count is its truncation, which the rounding of cv::warpAffine exceeds on about half the pixels.
TEST_F(GLAffineTransformFilterTest, CountsBlendedLinearlyKeepTheIntegerPartOfTheBlend) {
    cv::Mat image(13, 17, CV_16UC1);
    cv::randu(image, 0, 65536);
    auto input = glBufferOf(image, context);
    GLAffineRig rig(context);
    rig.set({0.0f, 1.0f, 0.25f, 0.5f, 0, 0});
    cv::Mat const blended = rig.run(*input);
    ASSERT_EQ(blended.size(), image.size());
    auto texel = [&](int x, int y) {
        return x < image.cols && y < image.rows ? static_cast<double>(image.at<std::uint16_t>(y, x)) : 0.0;
    };
    int rounder = 0;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            double const top = 0.75 * texel(x, y) + 0.25 * texel(x + 1, y);
            double const bottom = 0.75 * texel(x, y + 1) + 0.25 * texel(x + 1, y + 1);
            double const blend = 0.5 * top + 0.5 * bottom;
            ASSERT_EQ(blended.at<std::uint16_t>(y, x), static_cast<std::uint16_t>(blend)) << "at " << x << ", " << y;
            if (std::floor(blend + 0.5) != std::floor(blend)) ++rounder;
        }
    }
    EXPECT_GT(rounder, static_cast<int>(image.total() / 4));
}

}  // namespace
}  // namespace quarn::filterChain
