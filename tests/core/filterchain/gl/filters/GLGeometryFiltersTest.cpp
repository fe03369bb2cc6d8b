// The GL resize and rotate filters against their CPU twins (cv::resize and cv::warpAffine
// through CPUResizeFilter and CPURotateFilter), on llvmpipe; what the pins of the geometric
// filters take; and the member layout of the resize, rotate and affine transform filters.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/geometry/CPUResizeFilter.h"
#include "core/filterchain/cpu/geometry/CPURotateFilter.h"
#include "core/filterchain/gl/filters/GLAffineTransformFilter.h"
#include "core/filterchain/gl/filters/GLResizeFilter.h"
#include "core/filterchain/gl/filters/GLRotateFilter.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/gl/filters/CpuTwinOutput.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/MemberLayout.h"
#include "tests/support/PinGetters.h"

namespace quarn::filterChain {

// The members each geometric filter adds, in the order it declares them (the affine transform
// filter's settings record on its own).
struct GLGeometryFilterLayout {
    // The pixel type each program is built for is a plain pixel type; the affine transform
    // filter's interpolation a 32-bit value.
    static_assert(std::is_same_v<decltype(GLResizeFilter::programPixelType_), PixelType>);
    static_assert(std::is_same_v<decltype(GLRotateFilter::programPixelType_), PixelType>);
    static_assert(std::is_same_v<decltype(GLAffineTransformFilter::programPixelType_), PixelType>);
    static_assert(sizeof(GLAffineTransformFilter::interpolation_) == 4);

    static std::vector<quarn::test::MemberPlace> resize(GLResizeFilter const& f) {
        return {quarn::test::memberPlace("uniform locations", f.uniformLocations_),
                quarn::test::memberPlace("program pixel type", f.programPixelType_),
                quarn::test::memberPlace("program", f.programState_),
                quarn::test::memberPlace("expected pixel type", f.expectedPixelType_)};
    }
    static std::vector<quarn::test::MemberPlace> rotate(GLRotateFilter const& f) {
        return {quarn::test::memberPlace("uniform locations", f.uniformLocations_),
                quarn::test::memberPlace("program pixel type", f.programPixelType_),
                quarn::test::memberPlace("corners", f.corners_), quarn::test::memberPlace("program", f.programState_)};
    }
    static std::vector<quarn::test::MemberPlace> affine(GLAffineTransformFilter const& f) {
        return {quarn::test::memberPlace("interpolation", f.interpolation_),
                quarn::test::memberPlace("program pixel type", f.programPixelType_),
                quarn::test::memberPlace("last input width", f.lastInputWidth_),
                quarn::test::memberPlace("last input height", f.lastInputHeight_),
                quarn::test::memberPlace("settings", f.settings_),
                quarn::test::memberPlace("program", f.programState_)};
    }
    // The settings record: the pins, the nine transform values one float each, the corners, the
    // flags and sizes, the previous frame, and the five uniform locations last.
    using Settings = GLAffineTransformFilter::Settings;
    static_assert(std::is_same_v<decltype(Settings::angleX), float> &&
                  std::is_same_v<decltype(Settings::scaleZ), float>);
    static_assert(sizeof(GLAffineTransformFilter::Uniforms) == 5 * sizeof(std::int32_t));
    static std::vector<quarn::test::MemberPlace> affineSettings(GLAffineTransformFilter const& f) {
        Settings const& s = *f.settings_;
        return {quarn::test::memberPlace("input pin", s.input),
                quarn::test::memberPlace("output pin", s.output),
                quarn::test::memberPlace("angleX", s.angleX),
                quarn::test::memberPlace("angleY", s.angleY),
                quarn::test::memberPlace("angleZ", s.angleZ),
                quarn::test::memberPlace("translateX", s.translateX),
                quarn::test::memberPlace("translateY", s.translateY),
                quarn::test::memberPlace("translateZ", s.translateZ),
                quarn::test::memberPlace("scaleX", s.scaleX),
                quarn::test::memberPlace("scaleY", s.scaleY),
                quarn::test::memberPlace("scaleZ", s.scaleZ),
                quarn::test::memberPlace("corners", s.corners),
                quarn::test::memberPlace("coordinatesDirty", s.coordinatesDirty),
                quarn::test::memberPlace("dstWidth", s.dstWidth),
                quarn::test::memberPlace("dstHeight", s.dstHeight),
                quarn::test::memberPlace("isLegacy", s.isLegacy),
                quarn::test::memberPlace("previous frame", s.previousFrame),
                quarn::test::memberPlace("uniform locations", s.uniforms)};
    }
};

namespace {

// The shared resampling part holds nothing: what the filters share lies among each filter's own
// members, where its layout puts it.
static_assert(sizeof(GLResamplingFilter<GLResizeFilter>) == sizeof(GLFilter));
static_assert(sizeof(GLResamplingFilter<GLRotateFilter>) == sizeof(GLFilter));
static_assert(sizeof(GLResamplingFilter<GLAffineTransformFilter>) == sizeof(GLFilter));
// The location records: the sampler, then the texel steps and the texture size (resize and
// rotate) or the texture size and the texel steps (affine transform).
using StepsFirst = ResamplingUniforms<ResamplingUniformOrder::stepsFirst>;
using SizeFirst = ResamplingUniforms<ResamplingUniformOrder::sizeFirst>;
static_assert(sizeof(StepsFirst) == resamplingUniformCount * sizeof(int));
static_assert(StepsFirst::slotOf(ResamplingUniform::image) == 0 && StepsFirst::slotOf(ResamplingUniform::texelWidth) == 1 &&
              StepsFirst::slotOf(ResamplingUniform::texelHeight) == 2 &&
              StepsFirst::slotOf(ResamplingUniform::textureWidth) == 3 &&
              StepsFirst::slotOf(ResamplingUniform::textureHeight) == 4);
static_assert(SizeFirst::slotOf(ResamplingUniform::image) == 0 && SizeFirst::slotOf(ResamplingUniform::textureWidth) == 1 &&
              SizeFirst::slotOf(ResamplingUniform::textureHeight) == 2 &&
              SizeFirst::slotOf(ResamplingUniform::texelWidth) == 3 &&
              SizeFirst::slotOf(ResamplingUniform::texelHeight) == 4);

// The affine transform filter keeps its pins in its settings record and gives them out by name only.
static_assert(!quarn::test::hasPinGetter<GLAffineTransformFilter>);

TEST(GLGeometryFilterLayoutTest, EachFilterKeepsItsMembersInTheirOrder) {
    GLResizeFilter const resize;
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLGeometryFilterLayout::resize(resize)));
    GLRotateFilter const rotate;
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLGeometryFilterLayout::rotate(rotate)));
    GLAffineTransformFilter const affine;
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLGeometryFilterLayout::affine(affine)));
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLGeometryFilterLayout::affineSettings(affine)));
}

using test::glBufferOf;
using test::cpuTwinOutput;
using test::matNear;

cv::Mat geometryTestImage(int rows, int cols, int type, std::uint64_t seed) {
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    double const high = CV_MAT_DEPTH(type) == CV_8U ? 256.0 : CV_MAT_DEPTH(type) == CV_16U ? 65536.0 : 1000.0;
    rng.fill(image, cv::RNG::UNIFORM, 0.0, high);
    return image;
}

// Random noise blurred: cv::warpAffine places its samples in 1/32 of a pixel, and a position
// that lies on a step boundary may round either way on the GPU; on a smooth picture that
// changes a sample by far less than the tolerance, on raw noise by up to an eighth of the range.
cv::Mat geometrySmoothImage(int rows, int cols, int type, std::uint64_t seed) {
    cv::Mat image = geometryTestImage(rows, cols, type, seed);
    cv::GaussianBlur(image, image, cv::Size(9, 9), 3.0);
    return image;
}

// The tolerance of a comparison with the CPU twin: in LSB for integers, relative for floats.
double geometryTolerance(cv::Mat const& expected, double integerLsb) {
    if (expected.depth() != CV_32F) return integerLsb;
    double largest = 0.0;
    cv::minMaxLoc(cv::abs(expected), nullptr, &largest);
    return largest / 1024.0;
}

bool geometryRefusedWith(FilterResult const& result, errc code) { return result.code == make_error_code(code); }

cv::Mat cpuResized(cv::Mat const& image, float factor, InterpolationType interpolation) {
    test::SinkRig<CPUResizeFilter> rig("ResizeFilter");
    rig.filter->setScaleFactor(factor, factor);
    rig.filter->setInterpolation(interpolation);
    return cpuTwinOutput(rig.run(test::bufferOf(image)));
}

cv::Mat cpuRotated(cv::Mat const& image, float angle, InterpolationType interpolation, bool calculateDimensions) {
    test::SinkRig<CPURotateFilter> rig("RotateFilter");
    rig.filter->setRotation(angle);
    rig.filter->setInterpolation(interpolation);
    rig.filter->setCalculateDimensions(calculateDimensions);
    return cpuTwinOutput(rig.run(test::bufferOf(image)));
}

class GLGeometryFilters : public test::GlFilterTest {
protected:
    cv::Mat glResized(cv::Mat const& image, float factor, InterpolationType interpolation) {
        test::GlFilterRig<GLResizeFilter> rig(context);
        rig.filter.setScaleFactor(factor, factor);
        rig.filter.setInterpolation(interpolation);
        auto input = glBufferOf(image, context);
        cv::Mat const out = rig.run(*input);
        EXPECT_TRUE(isSuccess(rig.last));
        return out;
    }
};

TEST_F(GLGeometryFilters, ResizeSamplesAsTheCpuResizeFilterForEveryPixelType) {
    struct Case {
        int type;
        InterpolationType interpolation;
        double lsb;
    };
    std::vector<Case> const cases = {
        {CV_8UC1, InterpolationType::nearest, 0}, {CV_8UC1, InterpolationType::linear, 2},
        {CV_8UC1, InterpolationType::cubic, 2},   {CV_8UC3, InterpolationType::nearest, 0},
        {CV_8UC3, InterpolationType::linear, 2},  {CV_8UC3, InterpolationType::cubic, 2},
        {CV_8UC4, InterpolationType::nearest, 0}, {CV_8UC4, InterpolationType::linear, 2},
        {CV_8UC4, InterpolationType::cubic, 2},   {CV_16UC1, InterpolationType::nearest, 0},
        {CV_16UC1, InterpolationType::linear, 1}, {CV_32FC1, InterpolationType::nearest, 0},
        {CV_32FC1, InterpolationType::linear, 0}, {CV_32FC1, InterpolationType::cubic, 0},
    };
    for (auto const& c : cases) {
        for (float factor : {0.5f, 0.75f, 1.5f}) {
            SCOPED_TRACE(::testing::Message() << "type " << c.type << " interpolation "
                                              << static_cast<int>(c.interpolation) << " factor " << factor);
            cv::Mat const image = geometryTestImage(48, 64, c.type, 7);
            cv::Mat const expected = cpuResized(image, factor, c.interpolation);
            cv::Mat const actual = glResized(image, factor, c.interpolation);
            double const tolerance = c.interpolation == InterpolationType::nearest ? 0.0 : geometryTolerance(expected, c.lsb);
            EXPECT_TRUE(matNear(actual, expected, tolerance));
        }
    }
}

// The resize keeps the identity corners for every interpolation (nearest samples the size
// ratio's positions in the shader, as the test above shows).
TEST_F(GLGeometryFilters, ResizeKeepsTheIdentityCorners) {
    cv::Mat const image = geometryTestImage(48, 64, CV_8UC4, 41);
    auto input = glBufferOf(image, context);
    for (auto interpolation : {InterpolationType::nearest, InterpolationType::linear, InterpolationType::cubic}) {
        SCOPED_TRACE(::testing::Message() << "interpolation " << static_cast<int>(interpolation));
        test::GlFilterRig<GLResizeFilter> rig(context);
        rig.filter.setScaleFactor(0.5f, 0.5f);
        rig.filter.setInterpolation(interpolation);
        ASSERT_FALSE(rig.run(*input).empty());
        float c[8];
        rig.filter.calculateTextureCoordinates(64, 48, 32, 24, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
        float const identity[8] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(c[i], identity[i]) << "coordinate " << i;
    }
}

TEST_F(GLGeometryFilters, ResizeRefusesInterpolationsAndSizesWithoutAProgram) {
    struct Case {
        int type;
        InterpolationType interpolation;
        float factor;
    };
    std::vector<Case> const cases = {
        {CV_16UC1, InterpolationType::cubic, 0.5f}, {CV_8UC3, InterpolationType::lanczos, 0.5f},
        {CV_8UC3, InterpolationType::area, 0.5f},   {CV_8UC3, InterpolationType::box, 0.5f},
        {CV_8UC3, InterpolationType::linear, 0.01f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "interpolation " << static_cast<int>(c.interpolation));
        test::GlFilterRig<GLResizeFilter> rig(context);
        rig.filter.setScaleFactor(c.factor, c.factor);
        rig.filter.setInterpolation(c.interpolation);
        auto input = glBufferOf(geometryTestImage(48, 64, c.type, 3), context);
        EXPECT_TRUE(geometryRefusedWith(rig.send(*input), errc::invalidParameter));
        EXPECT_EQ(rig.delivered.count(), 0);
    }
}

TEST_F(GLGeometryFilters, ResizeTruncatesTheOutputSize) {
    cv::Mat const image = geometryTestImage(481, 641, CV_8UC4, 5);
    cv::Mat const out = glResized(image, 0.5f, InterpolationType::linear);
    EXPECT_EQ(out.cols, 320);
    EXPECT_EQ(out.rows, 240);
    EXPECT_TRUE(matNear(out, cpuResized(image, 0.5f, InterpolationType::linear), 2));
}

TEST_F(GLGeometryFilters, FloatLinearResizeIsTheSameThroughTheTextureUnitAndTheShader) {
    cv::Mat const image = geometryTestImage(48, 64, CV_32FC1, 9);
    cv::Mat const hardware = glResized(image, 1.5f, InterpolationType::linear);
    detail::setHideFloatLinearFilteringForTesting(true);
    cv::Mat const shader = glResized(image, 1.5f, InterpolationType::linear);
    detail::setHideFloatLinearFilteringForTesting(false);
    EXPECT_TRUE(matNear(shader, hardware, geometryTolerance(hardware, 0)));
    EXPECT_TRUE(matNear(shader, cpuResized(image, 1.5f, InterpolationType::linear), geometryTolerance(hardware, 0)));
}

TEST_F(GLGeometryFilters, RotateByRightAnglesGivesExactlyTheTurnedImage) {
    cv::Mat const even = geometryTestImage(480, 640, CV_8UC3, 11);
    cv::Mat const odd = geometryTestImage(5, 7, CV_16UC1, 12);
    for (cv::Mat const* image : {&even, &odd}) {
        auto input = glBufferOf(*image, context);
        for (float angle : {90.0f, -90.0f, 180.0f, 270.0f, -180.0f}) {
            SCOPED_TRACE(::testing::Message() << "angle " << angle << " size " << image->cols);
            test::GlFilterRig<GLRotateFilter> rig(context);
            rig.filter.setRotation(angle);
            cv::Mat const out = rig.run(*input);
            // The CPU filter turns an odd image into the larger calculated size, from its
            // top-left corner: the turned image is that corner.
            cv::Mat const cpu = cpuRotated(*image, angle, InterpolationType::linear, true);
            ASSERT_LE(out.cols, cpu.cols);
            ASSERT_LE(out.rows, cpu.rows);
            EXPECT_TRUE(matNear(out, cpu(cv::Rect(0, 0, out.cols, out.rows)), 0));
        }
    }
}

// Only exact multiples of 90 degrees are right angles: an angle a hair from one is turned by
// itself into the size calculateRotateDimensions reports (one more row and column here).
TEST_F(GLGeometryFilters, RotateNearARightAngleTakesTheSizeOfItsOwnAngle) {
    auto input = glBufferOf(geometryTestImage(5, 7, CV_8UC4, 31), context);
    for (float angle : {90.005f, -89.995f, 180.005f}) {
        SCOPED_TRACE(::testing::Message() << "angle " << angle);
        Size const expected = RotateFilter::calculateRotateDimensions(angle, 7, 5);
        bool const sideways = std::fabs(std::fabs(angle) - 90.0f) < 1.0f;
        ASSERT_NE(expected.width, sideways ? 5 : 7) << "the fixture shows no difference";
        test::GlFilterRig<GLRotateFilter> rig(context);
        rig.filter.setRotation(angle);
        cv::Mat const out = rig.run(*input);
        EXPECT_EQ(out.cols, expected.width);
        EXPECT_EQ(out.rows, expected.height);
    }
}

// An angle that is not a number or infinite is refused (errc 3), with or without the computed
// size, and nothing is delivered.
TEST_F(GLGeometryFilters, RotateRefusesAnAngleThatIsNotFinite) {
    auto input = glBufferOf(geometryTestImage(5, 7, CV_8UC4, 31), context);
    for (float angle : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (bool computed : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "angle " << angle << (computed ? " computed" : " kept"));
            test::GlFilterRig<GLRotateFilter> rig(context);
            rig.filter.setRotation(angle);
            rig.filter.setParameter(Parameter("calculateDimensions", computed));
            EXPECT_EQ(rig.send(*input).code, make_error_code(errc::invalidParameter));
            EXPECT_EQ(rig.delivered.count(), 0);
        }
    }
}

// The quad's corners are the default corners turned about the texture's centre in normalised
// coordinates, whatever the sizes (the pictures follow the turn in pixels, tested above); at 90
// degrees the bottom-left corner lies on the input's top-left (0, 1).
TEST_F(GLGeometryFilters, RotateTurnsTheQuadCornersAboutTheTextureCentre) {
    auto input = glBufferOf(geometrySmoothImage(6, 8, CV_8UC4, 37), context);
    for (float angle : {90.0f, 30.0f, -135.0f}) {
        SCOPED_TRACE(::testing::Message() << "angle " << angle);
        test::GlFilterRig<GLRotateFilter> rig(context);
        rig.filter.setRotation(angle);
        ASSERT_FALSE(rig.run(*input).empty());
        float c[8];
        rig.filter.calculateTextureCoordinates(8, 6, 1, 1, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
        double const phi = angle * 3.1415927 / 180.0;
        double const defaults[8] = {0, 0, 0, 1, 1, 1, 1, 0};
        for (int i = 0; i < 4; ++i) {
            double const x = defaults[2 * i] - 0.5;
            double const y = defaults[2 * i + 1] - 0.5;
            EXPECT_NEAR(c[2 * i], x * std::cos(phi) + y * std::sin(phi) + 0.5, 1e-6) << "corner " << i;
            EXPECT_NEAR(c[2 * i + 1], -x * std::sin(phi) + y * std::cos(phi) + 0.5, 1e-6) << "corner " << i;
        }
        if (angle == 90.0f) {
            EXPECT_NEAR(c[0], 0.0f, 1e-6);
            EXPECT_NEAR(c[1], 1.0f, 1e-6);
        }
    }
}

TEST_F(GLGeometryFilters, RotateByOtherAnglesWarpsAsTheCpuRotateFilter) {
    struct Case {
        int type;
        InterpolationType interpolation;
        bool calculateDimensions;
        double lsb;
    };
    std::vector<Case> const cases = {
        {CV_8UC3, InterpolationType::linear, true, 2},   {CV_8UC3, InterpolationType::nearest, true, 0},
        {CV_8UC4, InterpolationType::cubic, true, 2},    {CV_8UC3, InterpolationType::linear, false, 2},
        {CV_16UC1, InterpolationType::linear, true, 1},  {CV_32FC1, InterpolationType::linear, true, 0},
        {CV_32FC1, InterpolationType::cubic, false, 0},
    };
    cv::Mat smooth;
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " interpolation "
                                          << static_cast<int>(c.interpolation));
        cv::Mat const image = geometrySmoothImage(240, 320, c.type, 13);
        auto input = glBufferOf(image, context);
        test::GlFilterRig<GLRotateFilter> rig(context);
        rig.filter.setRotation(30.0f);
        rig.filter.setInterpolation(c.interpolation);
        rig.filter.setCalculateDimensions(c.calculateDimensions);
        cv::Mat const expected = cpuRotated(image, 30.0f, c.interpolation, c.calculateDimensions);
        cv::Mat const actual = rig.run(*input);
        // Nearest: positions that fall on a texel edge may take either neighbour.
        if (c.interpolation == InterpolationType::nearest) {
            cv::Mat differs;
            cv::compare(actual.reshape(1), expected.reshape(1), differs, cv::CMP_NE);
            EXPECT_LT(cv::countNonZero(differs), expected.total() / 1000);
        } else {
            EXPECT_TRUE(matNear(actual, expected, geometryTolerance(expected, c.lsb)));
        }
    }
}

TEST_F(GLGeometryFilters, RotateFollowsAChangeOfInterpolationAndRefusesOnesWithoutAProgram) {
    cv::Mat const image = geometrySmoothImage(60, 80, CV_8UC4, 17);
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLRotateFilter> rig(context);
    rig.filter.setRotation(30.0f);
    rig.filter.setInterpolation(InterpolationType::nearest);
    cv::Mat const nearest = rig.run(*input);
    rig.filter.setInterpolation(InterpolationType::cubic);
    cv::Mat const cubic = rig.run(*input);
    // Where the picture steps to the zero border, a position on the boundary of two 1/32
    // steps may round either way (a few counts there); elsewhere within 2.
    cv::Mat const expected = cpuRotated(image, 30.0f, InterpolationType::cubic, true);
    EXPECT_TRUE(matNear(cubic, expected, 8));
    cv::Mat differs;
    cv::compare(cv::abs(cubic - expected) + cv::abs(expected - cubic), 2, differs, cv::CMP_GT);
    EXPECT_LT(cv::countNonZero(differs.reshape(1)), static_cast<int>(differs.total() * 4 / 1000));
    EXPECT_GT(cv::norm(nearest, cubic, cv::NORM_INF), 2.0);
    rig.filter.setInterpolation(InterpolationType::lanczos);
    EXPECT_TRUE(rig.run(*input).empty());
    EXPECT_TRUE(geometryRefusedWith(rig.last, errc::invalidParameter));

    auto counts = glBufferOf(geometryTestImage(6, 8, CV_16UC1, 1), context);
    rig.filter.setInterpolation(InterpolationType::cubic);
    EXPECT_TRUE(rig.run(*counts).empty());
    EXPECT_TRUE(geometryRefusedWith(rig.last, errc::invalidParameter));
}

// Whatever the object holds: a type the pin does not take and an empty buffer pass on too.
TEST_F(GLGeometryFilters, RotateBelowAHundredthOfADegreeDeliversTheInputItself) {
    std::unique_ptr<GLBuffer> const inputs[] = {glBufferOf(geometryTestImage(6, 8, CV_8UC3, 1), context),
                                                glBufferOf(geometryTestImage(6, 8, CV_8UC1, 1), context),
                                                std::make_unique<GLBuffer>()};
    for (auto const& input : inputs) {
        test::GlFilterRig<GLRotateFilter> rig(context);
        rig.filter.setRotation(0.005f);
        EXPECT_TRUE(isSuccess(rig.send(*input))) << static_cast<int>(input->pixelType);
        EXPECT_EQ(rig.delivered.last(), input.get()) << static_cast<int>(input->pixelType);
    }
}

// The resize filter's pins declare u16c1, u8c3, u8c4 and f32c1; a u8c1 image that reaches its
// input is drawn all the same.
TEST_F(GLGeometryFilters, ResizePinsDeclareFourTypesAndTheRunDrawsU8c1Too) {
    GLResizeFilter resize;
    EnumFlags<PixelType> const declared =
        EnumFlags<PixelType>(PixelType::u16c1) | PixelType::u8c3 | PixelType::u8c4 | PixelType::f32c1;
    EXPECT_EQ(resize.getInputPin()->getPixelTypes(), declared);
    EXPECT_EQ(resize.getOutputPin()->getPixelTypes(), declared);
    cv::Mat const gray = geometryTestImage(48, 64, CV_8UC1, 19);
    EXPECT_TRUE(matNear(glResized(gray, 0.75f, InterpolationType::linear),
                        cpuResized(gray, 0.75f, InterpolationType::linear), 2));
}

// Counts resized linearly keep the integer part of each blend, which the test computes exactly:
// at these ratios every sample lies on a whole, half or quarter step (beyond the edge the edge
// texel), so the blends are exact in float. A copy keeps every count; an enlargement by two and
// a reduction by two truncate blends that cv::resize rounds up on about half the pixels.
TEST_F(GLGeometryFilters, ResizedCountsKeepTheIntegerPartOfEachBlend) {
    cv::Mat image(12, 16, CV_16UC1);
    cv::randu(image, 0, 65536);
    auto texel = [&](int x, int y) {
        return static_cast<double>(image.at<std::uint16_t>(std::clamp(y, 0, image.rows - 1),
                                                          std::clamp(x, 0, image.cols - 1)));
    };
    for (float factor : {1.0f, 2.0f, 0.5f}) {
        SCOPED_TRACE(::testing::Message() << "factor " << factor);
        cv::Mat const resized = glResized(image, factor, InterpolationType::linear);
        ASSERT_FALSE(resized.empty());
        int rounder = 0;
        for (int y = 0; y < resized.rows; ++y) {
            for (int x = 0; x < resized.cols; ++x) {
                double const px = (x + 0.5) * image.cols / resized.cols - 0.5;
                double const py = (y + 0.5) * image.rows / resized.rows - 0.5;
                int const bx = static_cast<int>(std::floor(px));
                int const by = static_cast<int>(std::floor(py));
                double const fx = px - bx;
                double const fy = py - by;
                double const blend = (1.0 - fy) * ((1.0 - fx) * texel(bx, by) + fx * texel(bx + 1, by)) +
                                     fy * ((1.0 - fx) * texel(bx, by + 1) + fx * texel(bx + 1, by + 1));
                ASSERT_EQ(resized.at<std::uint16_t>(y, x), static_cast<std::uint16_t>(blend)) << x << ", " << y;
                if (std::floor(blend + 0.5) != std::floor(blend)) ++rounder;
            }
        }
        if (factor != 1.0f) EXPECT_GT(rounder, static_cast<int>(resized.total() / 4));
    }
}

// The rotate and affine transform filters take the types their input pin takes at the time of
// the run, among those they can draw: a pin narrowed to u8c3 refuses u16c1 (errc 2), and one
// widened to u8c1 still refuses it; nothing is delivered for a refused frame.
TEST_F(GLGeometryFilters, RotateAndAffineTakeTheTypesTheirPinTakesAtTheRun) {
    auto counts = glBufferOf(geometryTestImage(6, 8, CV_16UC1, 2), context);
    auto colour = glBufferOf(geometryTestImage(6, 8, CV_8UC3, 3), context);
    auto gray = glBufferOf(geometryTestImage(6, 8, CV_8UC1, 4), context);
    auto check = [&](Filter& filter, InputPin& pin, test::DeliveredOutput& delivered) {
        filter.setGLContext(context);
        pin.setPixelTypes(PixelType::u8c3);
        EXPECT_TRUE(geometryRefusedWith(pin.receive(*counts), errc::invalidInput));
        EXPECT_EQ(delivered.count(), 0);
        EXPECT_TRUE(isSuccess(pin.receive(*colour)));
        EXPECT_EQ(delivered.count(), 1);
        pin.setPixelTypes(EnumFlags<PixelType>(PixelType::u8c3) | PixelType::u8c1);
        EXPECT_TRUE(geometryRefusedWith(pin.receive(*gray), errc::invalidInput));
        EXPECT_EQ(delivered.count(), 1);
    };
    {
        SCOPED_TRACE("rotate");
        GLRotateFilter rotate;
        rotate.setRotation(30.0f);
        test::DeliveredOutput delivered(*rotate.getOutputPin());
        check(rotate, *rotate.getInputPin(), delivered);
    }
    {
        SCOPED_TRACE("affine transform");
        GLAffineTransformFilter affine;
        test::DeliveredOutput delivered(*static_cast<OutputPin*>(affine.getPin("output")));
        check(affine, *static_cast<InputPin*>(affine.getPin("input")), delivered);
    }
}

// The interface's parameters-changed flag tells the rotate filter to compute its corners again;
// the filter clears it when it has. A frame of another size with the same angle is drawn as a
// new filter draws it (the turn is about the input's centre in pixels, so the sampling follows
// the sizes too).
TEST_F(GLGeometryFilters, RotateClearsTheParametersChangedFlagOnceItHasTurnedItsCorners) {
    auto wide = glBufferOf(geometrySmoothImage(6, 8, CV_8UC4, 23), context);
    auto tall = glBufferOf(geometrySmoothImage(10, 4, CV_8UC4, 29), context);
    test::GlFilterRig<GLRotateFilter> rig(context);
    rig.filter.setCalculateDimensions(false);
    rig.filter.setRotation(90.0f);
    EXPECT_TRUE(rig.filter.isParametersDirty());
    EXPECT_FALSE(rig.run(*wide).empty());
    EXPECT_FALSE(rig.filter.isParametersDirty());
    rig.filter.setRotation(-90.0f);
    EXPECT_TRUE(rig.filter.isParametersDirty());
    cv::Mat const turned = rig.run(*tall);
    EXPECT_FALSE(rig.filter.isParametersDirty());
    cv::Mat const again = rig.run(*wide);

    test::GlFilterRig<GLRotateFilter> fresh(context);
    fresh.filter.setCalculateDimensions(false);
    fresh.filter.setRotation(-90.0f);
    EXPECT_TRUE(matNear(again, fresh.run(*wide), 0.0));
    EXPECT_TRUE(matNear(turned, fresh.run(*tall), 0.0));
}

}  // namespace
}  // namespace quarn::filterChain
