/*
 * Checks the arithmetic and the change tracking of the resize and rotate filters, partly through
 * static functions and partly through test doubles that open the interfaces to direct calls. The
 * tables of cases run in a loop, with a trace that names the failing row, and a filter that a test
 * needs is built inside that test or row, so no state passes between tests. Tests of the dirty
 * flags clear them first and then call one setter, since otherwise an earlier change could pass
 * for the one being watched. The last test is the only one that sends a buffer: it goes in at the
 * input pin and either reaches a connected sink or is taken for computing.
 */
#include "core/filterchain/interfaces/geometry/ResizeFilter.h"
#include "core/filterchain/interfaces/geometry/RotateFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <opencv2/core/types.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "tests/support/FilterInterfaceDouble.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using ResizeDouble = test::InterfaceDouble<ResizeFilter>;
using RotateDouble = test::InterfaceDouble<RotateFilter>;
using IT = InterpolationType;

// Serves as an input factor or angle and as the starting value of outputs, where it makes a
// forgotten write fail, because NaN equals nothing.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Per axis the expected value is 0.5 × (1 − 1/f) + shift/f, where f is the factor and shift is
// either derived from f and the interpolation or taken from the stored shifts. For a third with
// cubic that is 0.5 × (1 − 3) + 0.5 × 3 = 0.5, and for doubling 0.5 × (1 − 0.5) + 0 = 0.25. A
// factor of 0 or NaN gives 0 instead of a division result.
TEST(ResizeFilterShift, AdjustedShiftFromTheFactorsOrTheStoredShifts) {
    struct Case {
        char const* name;
        float scaleX, scaleY;
        IT interpolation;
        bool calculateShift;
        float expectedX, expectedY;
    };
    Case const cases[] = {
        // Halving: k = 2 is even, so only nearest samples half a pixel further.
        {"half, linear", 0.5f, 0.5f, IT::linear, true, -0.5f, -0.5f},
        {"half, nearest", 0.5f, 0.5f, IT::nearest, true, 0.5f, 0.5f},
        // A third: k = 3 is odd, so nearest keeps no shift and the others take half a pixel.
        {"third, nearest", 1.0f / 3.0f, 1.0f / 3.0f, IT::nearest, true, -1.0f, -1.0f},
        {"third, cubic", 1.0f / 3.0f, 1.0f / 3.0f, IT::cubic, true, 0.5f, 0.5f},
        {"double, linear", 2.0f, 2.0f, IT::linear, true, 0.25f, 0.25f},
        {"double, nearest", 2.0f, 2.0f, IT::nearest, true, 0.25f, 0.25f},
        {"unchanged", 1.0f, 1.0f, IT::lanczos, true, 0.0f, 0.0f},
        // Stored shifts 0.25 and -0.5: 0.5 × (1 − 2) + 0.25 / 0.5 = 0 and 0.5 × (1 − 0.5) − 0.5 / 2 = 0.
        {"stored shifts", 0.5f, 2.0f, IT::nearest, false, 0.0f, 0.0f},
        {"stored shifts, unchanged size", 1.0f, 1.0f, IT::linear, false, 0.25f, -0.5f},
        {"factor 0 and NaN", 0.0f, nan, IT::linear, true, 0.0f, 0.0f},
        {"factor 0 and NaN, stored shifts", 0.0f, nan, IT::linear, false, 0.0f, 0.0f},
        // -2: k = trunc(-0.5) = 0 is even, shift 0.5: 0.5 × (1 + 0.5) + 0.5 / -2 = 0.5;
        // infinity is not below 1, shift 0: 0.5 × (1 − 0) = 0.5.
        {"negative and infinite factors", -2.0f, infinity, IT::nearest, true, 0.5f, 0.5f},
        {"negative factor, linear", -2.0f, -2.0f, IT::linear, true, 0.75f, 0.75f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ResizeDouble filter(DeviceType::cpu, PixelType::u8c1);
        filter.setCalculateShift(c.calculateShift);
        // The stored shifts are set in every case, also where the shift is to be calculated, so a
        // calculation that used them by mistake would show: halving with linear would give −0.5 +
        // 0.25 / 0.5 = 0 on x instead of −0.5.
        filter.setShiftX(0.25f);
        filter.setShiftY(-0.5f);
        float x = nan;
        float y = nan;
        filter.calculateAdjustedShift(c.scaleX, c.scaleY, x, y, c.interpolation);
        // The comparison allows a few units in the last place, since a factor such as 1/3 has no
        // exact float value.
        EXPECT_FLOAT_EQ(x, c.expectedX);
        EXPECT_FLOAT_EQ(y, c.expectedY);
    }
}

// The first call passes the factors a new filter already has, 1 and 1, and must leave the flag
// clear. The second changes only y, which shows that one differing axis is enough.
TEST(ResizeFilterScale, BothFactorsAtOnceMarkDirtyWhenEitherChanged) {
    ResizeDouble filter(DeviceType::cpu, PixelType::u8c1);
    filter.setDirty(false);
    filter.setScaleFactor(1.0f, 1.0f);
    EXPECT_FALSE(filter.isDirty());
    filter.setScaleFactor(1.0f, 0.5f);
    EXPECT_TRUE(filter.isDirty());
    EXPECT_EQ(filter.getScaleFactorX(), 1.0f);
    EXPECT_EQ(filter.getScaleFactorY(), 0.5f);
}

// "useInterpolation" reads and writes "interpolation".
template <typename Double>
void expectUseInterpolationViewsInterpolation() {
    // Writing false stores kind 1 and writing true stores kind 2, linear. Reading gives true for
    // other interpolating kinds as well, so writing back the true that was just read is not
    // neutral: it turns cubic into linear and marks the filter dirty. Only when the kind is
    // already linear does writing true change nothing.
    Double filter(DeviceType::cpu, PixelType::u8c1);
    auto interpolation = [&] { return filter.getParameter("interpolation").getAsEnum(); };
    auto useInterpolation = [&] { return filter.getParameter("useInterpolation").getAsBoolean(); };

    filter.setParameter(Parameter("useInterpolation", false));
    EXPECT_EQ(interpolation(), Parameter::Enum{1});
    EXPECT_FALSE(useInterpolation());
    filter.setParameter(Parameter::fromEnum("interpolation", IT::cubic));
    EXPECT_TRUE(useInterpolation());
    filter.setDirty(false);
    filter.setParameter(Parameter("useInterpolation", true));
    EXPECT_EQ(interpolation(), Parameter::Enum{2});
    EXPECT_TRUE(filter.isDirty()) << "cubic became linear";
    filter.setDirty(false);
    filter.setParameter(Parameter("useInterpolation", true));
    EXPECT_FALSE(filter.isDirty());
}

TEST(ResizeFilterInterpolation, UseInterpolationIsAViewOfTheKind) {
    expectUseInterpolationViewsInterpolation<ResizeDouble>();
}

// Runs the same steps on the other interface, so both must keep the same numbers for the kinds.
TEST(RotateFilterInterpolation, UseInterpolationIsAViewOfTheKind) {
    expectUseInterpolationViewsInterpolation<RotateDouble>();
}

// The expected size comes from OpenCV's rotated rectangle, whose bounding box rounds its corners
// outwards and counts both end pixels. An unturned 640 x 480 image spans 0 to 640 and 0 to 480,
// which gives a box of 641 x 481, hence the one taken off each side.
TEST(RotateFilterDimensions, BoundingBoxOfTheTurnedImageLessOne) {
    struct Case {
        float angle;
        bool rightAngle;
    };
    // 90.005 counts as a right angle because it lies within the tolerance, while 0 and 360 are
    // deliberately not marked, in line with useAffineTransform.
    Case const cases[] = {{0.0f, false},  {30.0f, false}, {45.0f, false}, {90.0f, true},  {90.005f, true},
                          {180.0f, true}, {-90.0f, true}, {270.0f, true}, {-30.0f, false}, {360.0f, false}};
    for (auto const size : {cv::Size(640, 480), cv::Size(33, 17)}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::to_string(c.angle) + " degrees, " + std::to_string(size.width) + " x " +
                         std::to_string(size.height));
            // The centre decides how odd sizes round. A width of 33 at 0 degrees runs from 0 to 33
            // around 16.5 and stays 33, but around the origin it would run from −16.5 to 16.5,
            // round out to −17 and 17, and become 34.
            cv::Point2f const centre = c.rightAngle ? cv::Point2f(0.0f, 0.0f)
                                                    : cv::Point2f(size.width * 0.5f, size.height * 0.5f);
            cv::Rect const box = cv::RotatedRect(centre, cv::Size2f(size), c.angle).boundingRect();
            Size const turned = RotateFilter::calculateRotateDimensions(c.angle, size.width, size.height);
            EXPECT_EQ(turned, (Size{box.width - 1, box.height - 1}))
                << turned.width << " x " << turned.height << " against " << box.width - 1 << " x " << box.height - 1;
        }
    }
    // These literal sizes hold the result down without going through OpenCV, so a mistake shared
    // with the box calculation above would still be noticed.
    EXPECT_EQ(RotateFilter::calculateRotateDimensions(90.0f, 640, 480), (Size{480, 640}));
    EXPECT_EQ(RotateFilter::calculateRotateDimensions(180.0f, 640, 480), (Size{640, 480}));
    EXPECT_EQ(RotateFilter::calculateRotateDimensions(0.0f, 640, 480), (Size{640, 480}));
}

TEST(RotateFilterDimensions, AffineTransformForEveryAngleButTheRightOnes) {
    struct Case {
        float angle;
        bool affine;
    };
    Case const cases[] = {{90.0f, false},  {90.005f, false}, {89.995f, false}, {-270.0f, false}, {-90.0f, false},
                          {270.0f, false}, {180.0f, false},  {-180.0f, false}, {90.02f, true},   {45.0f, true},
                          {0.0f, true},    {360.0f, true},   {-360.0f, true},  {nan, true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(RotateFilter::useAffineTransform(c.angle), c.affine);
    }
}

// A new filter starts with its parameters marked dirty and an angle of 0, so setting 0 again must
// raise neither flag. The two flags are cleared by separate calls, and a real change has to raise
// both.
TEST(RotateFilterAngle, ChangedAngleMarksBothDirtyFlags) {
    RotateDouble filter(DeviceType::cpu, PixelType::u8c1);
    EXPECT_TRUE(filter.isParametersDirty());
    filter.clearParametersDirty();
    filter.setDirty(false);
    filter.setParameter(Parameter("rotationAngle", 0.0f));
    EXPECT_FALSE(filter.isParametersDirty());
    EXPECT_FALSE(filter.isDirty());
    filter.setParameter(Parameter("rotationAngle", 12.5f));
    EXPECT_TRUE(filter.isParametersDirty());
    EXPECT_TRUE(filter.isDirty());
    EXPECT_EQ(filter.getRotation(), 12.5f);
}

TEST(RotateFilterInPlace, PassesTheBufferOnBelowAHundredthOfADegreeOrWhileInactive) {
    struct Case {
        char const* name;
        float angle;
        bool active;
        bool computed;
    };
    // The sign of a small angle does not matter, 0.01 itself already counts as a rotation, and an
    // inactive filter passes the buffer on whatever its angle.
    Case const cases[] = {
        {"0.005 degrees", 0.005f, true, false}, {"-0.005 degrees", -0.005f, true, false},
        {"30 degrees", 30.0f, true, true},      {"0.01 degrees", 0.01f, true, true},
        {"30 degrees, inactive", 30.0f, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RotateDouble, FilterRelease> filter(new RotateDouble(DeviceType::cpu, PixelType::u8c1));
        std::unique_ptr<test::CollectingSink, FilterRelease> sink(new test::CollectingSink());
        // The connection has to be asserted: without it the sink would stay empty and the computed
        // cases would pass for the wrong reason.
        ASSERT_TRUE(filter->getOutputPin()->connect(*sink->input));
        filter->setInline(true);
        filter->setRotation(c.angle);
        filter->setActive(c.active);
        CPUBuffer buffer(4, 4, PixelType::u8c1);
        EXPECT_TRUE(isSuccess(filter->getInputPin()->receiveInline(buffer)));
        if (c.computed) {
            // The double only records the name of the updated pin and sends no result, so the sink
            // stays empty here.
            EXPECT_THAT(filter->updatedPins, ElementsAre("input"));
            EXPECT_TRUE(sink->received.empty());
        } else {
            EXPECT_TRUE(filter->updatedPins.empty());
            // The address is compared, so the very same buffer must arrive and not a copy of it.
            EXPECT_THAT(sink->received, ElementsAre(&buffer));
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain
