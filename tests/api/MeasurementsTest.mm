// Measurements of a public thermal image: adds with their notification and refusals, moves per
// kind, removal and the guard of a removed wrapper, delta members, references, marker flags,
// dimensions and parameters.

#import "api/VREXCamera.h"
#import "api/VREXMeasurementCollection.h"
#import "api/VREXThermalImage.h"

#import "tests/api/support/ApiTest.h"
#import "tests/api/support/NotificationRecorder.h"
#import "tests/api/support/ThermalImageFixture.h"
#import "tests/api/support/Utf8Text.h"

#include <limits>
#include <string>

#include "core/image/measurements/Measurements.h"

namespace quarn::testing {
namespace {

// A collection over an attached ramp image, with recorders of both notifications.
class MeasurementsTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        added_ = [[VREXTestNotificationRecorder alloc] initWithName:@"MeasurementAdded"];
        changed_ = [[VREXTestNotificationRecorder alloc] initWithName:@"MeasurementChanged"];
    }
    void TearDown() override {
        [added_ stop];
        [changed_ stop];
        [added_ release];
        [changed_ release];
        ApiTest::TearDown();
    }

    VREXMeasurementCollection* collection() { return [attached_.wrapper Measurements]; }
    NSUInteger addedCount() const { return [[added_ objects] count]; }
    NSUInteger changedCount() const { return [[changed_ objects] count]; }
    id lastChanged() const { return [[changed_ objects] lastObject]; }
    id lastAdded() const { return [[added_ objects] lastObject]; }

    static void expectError(NSError* error, std::string const& domain, NSInteger code, std::string const& text) {
        ASSERT_NE(error, nil);
        EXPECT_EQ(utf8Text([error domain]), domain);
        EXPECT_EQ([error code], code);
        EXPECT_NE(utf8Text([error localizedDescription]).find(text), std::string::npos)
            << utf8Text([error localizedDescription]);
    }

    AttachedThermalImage attached_;

private:
    VREXTestNotificationRecorder* added_ = nil;
    VREXTestNotificationRecorder* changed_ = nil;
};

CGPoint measurementTestPoint(CGFloat x, CGFloat y) { return CGPoint{x, y}; }

TEST_F(MeasurementsTest, AddTruncatesTowardZeroAndNotifiesWithTheReturnedWrapper) {
    NSError* error = nil;
    VREXMeasurementSpot* spot = [collection() addSpot:measurementTestPoint(10.9, 20.2) error:&error];
    ASSERT_NE(spot, nil) << utf8Text([error localizedDescription]);
    EXPECT_EQ([spot getPosition].x, 10.0);
    EXPECT_EQ([spot getPosition].y, 20.0);
    EXPECT_EQ(addedCount(), 1u);
    EXPECT_EQ(lastAdded(), spot);
    EXPECT_EQ(utf8Text([spot name]), std::to_string([spot identity]));
    EXPECT_NEAR([[spot getValue] value], attached_.core.getValueAt(Point{10, 20}).value, 1e-9);

    VREXMeasurementRectangle* box = [collection() addRectangle:CGRect{{4.5, 4.9}, {20.7, 10.2}} error:&error];
    ASSERT_NE(box, nil);
    CGRect const area = [box getRectangle];
    EXPECT_EQ(area.origin.x, 4.0);
    EXPECT_EQ(area.size.width, 20.0);
    EXPECT_EQ(area.size.height, 10.0);
    EXPECT_EQ([[collection() getAllRectangles] count], 1u);
    EXPECT_EQ(addedCount(), 2u);
    // Marker flags and the wrapper's name change without a notification.
    [box setHotSpotEnabled:YES];
    EXPECT_TRUE([box isHotSpotEnabled]);
    [box setName:@"box"];
    EXPECT_EQ(changedCount(), 0u);
}

TEST_F(MeasurementsTest, RefusedAddsAnswerNilWithTheirErrorAndPostNothing) {
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE([collection() addSpot:measurementTestPoint(i + 1, 1) error:nullptr], nil);
    }
    NSError* error = nil;
    EXPECT_EQ([collection() addSpot:measurementTestPoint(20, 20) error:&error], nil);
    expectError(error, "Calvora", -1, "Spot limit 8 exceeded");
    EXPECT_EQ(addedCount(), 8u);

    CGFloat const nan = std::numeric_limits<CGFloat>::quiet_NaN();
    CGFloat const infinity = std::numeric_limits<CGFloat>::infinity();
    struct Case {
        char const* name;
        CGRect area;
    };
    Case const cases[] = {
        {"NaN x", {{nan, 1}, {5, 5}}},
        {"infinite width", {{1, 1}, {infinity, 5}}},
        {"beyond 32 bits", {{1, 1}, {5, 4294967296.0 + 5}}},
        {"below 32 bits", {{-3e9, 1}, {5, 5}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        error = nil;
        EXPECT_EQ([collection() addRectangle:c.area error:&error], nil);
        expectError(error, "generic", 22, "");
    }
    EXPECT_EQ([[collection() getAllRectangles] count], 0u);
    EXPECT_EQ([collection() addCircle:measurementTestPoint(nan, 3) radius:2 error:nullptr], nil);
    error = nil;
    EXPECT_EQ([collection() addWithBlock:nil error:&error], nil);
    expectError(error, "generic", 22, "");
    EXPECT_EQ(addedCount(), 8u);
}

TEST_F(MeasurementsTest, MovesFollowEachKindsRules) {
    VREXMeasurementSpot* spot = [collection() addSpot:measurementTestPoint(5, 5) error:nullptr];
    EXPECT_TRUE([spot offset:measurementTestPoint(-0.5, 0) error:nullptr]);
    EXPECT_EQ([spot getPosition].x, 4.0);
    EXPECT_EQ([spot getPosition].y, 5.0);
    EXPECT_EQ(lastChanged(), spot);
    NSError* error = nil;
    EXPECT_FALSE([spot moveTo:measurementTestPoint(std::numeric_limits<CGFloat>::quiet_NaN(), 1) error:&error]);
    expectError(error, "generic", 22, "");
    EXPECT_EQ([spot getPosition].x, 4.0);

    VREXMeasurementLine* row = [collection() addHorizontalLine:10 error:nullptr];
    VREXMeasurementLine* column = [collection() addVerticalLine:7 error:nullptr];
    ASSERT_TRUE([row isHorizontal]);
    ASSERT_FALSE([column isHorizontal]);
    EXPECT_TRUE([row offset:measurementTestPoint(3, 2) error:nullptr]);
    EXPECT_TRUE([column offset:measurementTestPoint(3, 2) error:nullptr]);
    EXPECT_EQ([row getStartPosition].y, 12.0);
    EXPECT_EQ([row getStartPosition].x, 0.0);
    EXPECT_EQ([column getStartPosition].x, 10.0);
    EXPECT_EQ([column getStartPosition].y, 0.0);

    VREXMeasurementCircle* circle = [collection() addCircle:measurementTestPoint(20, 20) radius:5 error:nullptr];
    ASSERT_NE(circle, nil);
    EXPECT_TRUE([circle setRadius:7 error:nullptr]);
    EXPECT_EQ([circle getPosition].x, 20.0);
    EXPECT_TRUE([circle setPosition:measurementTestPoint(25.9, 21) error:nullptr]);
    EXPECT_EQ([circle getRadius], 7);
    EXPECT_EQ([circle getPosition].x, 25.0);

    VREXMeasurementRectangle* box = [collection() addRectangle:CGRect{{2, 3}, {10, 6}} error:nullptr];
    EXPECT_TRUE([box offset:measurementTestPoint(1.5, 2) error:nullptr]);
    CGRect const moved = [box getRectangle];
    EXPECT_EQ(moved.origin.x, 3.0);
    EXPECT_EQ(moved.origin.y, 5.0);
    EXPECT_EQ(moved.size.width, 10.0);
    EXPECT_EQ(changedCount(), 6u);

    // A core refusal: no notification, the error carries the core's text.
    EXPECT_FALSE([spot setPosition:measurementTestPoint(-2, 3) error:&error]);
    expectError(error, "Calvora", -1, "");
    EXPECT_EQ(changedCount(), 6u);
    // No change at all: refused as an invalid argument, and nothing announced.
    error = nil;
    EXPECT_FALSE([spot executeAndNotify:nil error:&error]);
    expectError(error, "generic", 22, "");
    EXPECT_FALSE([spot executeAndNotify:nil error:nullptr]);
    EXPECT_EQ(changedCount(), 6u);
}

TEST_F(MeasurementsTest, RemovedShapesAreNotFoundAndTheirWrappersAnswerFailureValues) {
    VREXMeasurementSpot* spot = [collection() addSpot:measurementTestPoint(5, 6) error:nullptr];
    VREXMeasurementSpot* other = [[collection() getAllSpots] firstObject];
    ASSERT_NE(other, spot);
    EXPECT_EQ([other identity], [spot identity]);

    NSError* error = nil;
    EXPECT_TRUE([collection() remove:spot error:&error]);
    EXPECT_EQ(changedCount(), 1u);
    EXPECT_EQ(lastChanged(), spot);
    EXPECT_EQ([[collection() getAllSpots] count], 0u);

    // Not found: NO without an error, and the change still announced.
    error = nil;
    EXPECT_FALSE([collection() remove:other error:&error]);
    EXPECT_EQ(error, nil);
    EXPECT_EQ(changedCount(), 2u);
    EXPECT_EQ(lastChanged(), other);
    // No shape at all: NO, the caller's error left as it was, and nothing announced.
    NSError* const untouched = [NSError errorWithDomain:@"untouched" code:7 userInfo:nil];
    error = untouched;
    EXPECT_FALSE([collection() remove:nil error:&error]);
    EXPECT_EQ(error, untouched);
    EXPECT_EQ(changedCount(), 2u);

    // The shape is destroyed: the wrappers never read it again.
    for (VREXMeasurementSpot* gone : {spot, other}) {
        EXPECT_EQ([gone getPosition].x, 0.0);
        EXPECT_EQ([gone getValue], nil);
        error = nil;
        EXPECT_FALSE([gone setPosition:measurementTestPoint(1, 1) error:&error]);
        expectError(error, "Calvora", -1, "Measurement not found");
        EXPECT_EQ(utf8Text([gone name]), std::to_string([gone identity]));
    }
    // Members without an error argument answer failure values too, and touch nothing.
    VREXMeasurementRectangle* box = [collection() addRectangle:CGRect{{2, 2}, {6, 6}} error:nullptr];
    ASSERT_TRUE([collection() remove:box error:nullptr]);
    [box setHotSpotEnabled:YES];
    EXPECT_FALSE([box isHotSpotEnabled]);
    EXPECT_EQ([box max], nil);
    EXPECT_EQ([box width], 0);
    EXPECT_TRUE(CGRectIsNull([box getRectangle]));
    EXPECT_EQ([box getMeasurementDimensions], nil);

    // A new spot in its place is another shape.
    VREXMeasurementSpot* successor = [collection() addSpot:measurementTestPoint(7, 7) error:nullptr];
    ASSERT_NE(successor, nil);
    EXPECT_EQ([spot getPosition].x, 0.0);
    EXPECT_EQ(changedCount(), 3u);
}

TEST_F(MeasurementsTest, DeltaMembersComeBackAsNewWrappersOfTheirKind) {
    VREXMeasurementRectangle* box = [collection() addRectangle:CGRect{{2, 2}, {10, 10}} error:nullptr];
    VREXMeasurementSpot* spot = [collection() addSpot:measurementTestPoint(30, 30) error:nullptr];
    VREXMeasurementSpot* second = [collection() addSpot:measurementTestPoint(40, 20) error:nullptr];
    NSError* error = nil;
    VREXMeasurementDelta* delta = [collection() addMeasurementDeltaMember1:box
                                                          member1DeltaType:1
                                                                   member2:spot
                                                          member2DeltaType:3
                                                                     error:&error];
    ASSERT_NE(delta, nil) << utf8Text([error localizedDescription]);
    id member = [delta getMember1];
    EXPECT_TRUE([member isKindOfClass:[VREXMeasurementRectangle class]]);
    EXPECT_NE(member, [delta getMember1]);
    EXPECT_EQ([member identity], [box identity]);
    EXPECT_EQ([delta getMember1ValueType], 1u);
    EXPECT_NE([delta getDeltaValue:&error], nil);

    EXPECT_TRUE([delta setMember2:second type:3 error:&error]);
    EXPECT_EQ(lastChanged(), delta);
    EXPECT_EQ([[delta getMember2] identity], [second identity]);
    EXPECT_FALSE([delta setMember2:second type:(1ull << 32) + 1 error:&error]);
    expectError(error, "Calvora", -1, "Invalid DeltaMemberValueType type.");
    EXPECT_EQ([collection() addMeasurementDeltaMember1:delta member1DeltaType:0 member2:spot member2DeltaType:3
                                                 error:&error],
              nil);

    ASSERT_TRUE([collection() remove:second error:nullptr]);
    EXPECT_EQ([delta getDeltaValue:&error], nil);
    expectError(error, "Calvora", -1, "Second of the delta members is deleted");
    EXPECT_EQ([delta getMember2], nil);

    EXPECT_TRUE([collection() remove:delta error:&error]);
    EXPECT_EQ([[collection() getAllDeltas] count], 0u);
    EXPECT_EQ([delta getMember1], nil);
}

TEST_F(MeasurementsTest, DeltaMembersMustBelongToTheDeltasOwnCollection) {
    AttachedThermalImage other;
    VREXMeasurementSpot* here = [collection() addSpot:measurementTestPoint(10, 10) error:nullptr];
    VREXMeasurementSpot* second = [collection() addSpot:measurementTestPoint(12, 12) error:nullptr];
    VREXMeasurementSpot* foreign = [[other.wrapper Measurements] addSpot:measurementTestPoint(20, 20) error:nullptr];
    ASSERT_NE(foreign, nil);
    NSError* error = nil;
    EXPECT_EQ([collection() addMeasurementDeltaMember1:here member1DeltaType:3 member2:foreign member2DeltaType:3
                                                 error:&error],
              nil);
    expectError(error, "Calvora", -1, "Measurement not found");

    VREXMeasurementDelta* delta = [collection() addMeasurementDeltaMember1:here
                                                          member1DeltaType:3
                                                                   member2:second
                                                          member2DeltaType:3
                                                                     error:&error];
    ASSERT_NE(delta, nil) << utf8Text([error localizedDescription]);
    EXPECT_FALSE([delta setMember2:foreign type:3 error:&error]);
    expectError(error, "Calvora", -1, "Measurement not found");
    EXPECT_EQ([[delta getMember2] identity], [second identity]);
    // No member at all is refused before the core is asked for a shape.
    EXPECT_FALSE([delta setMember2:nil type:3 error:&error]);
    expectError(error, "Calvora", -1, "No delta member given");
    EXPECT_EQ([[delta getMember2] identity], [second identity]);
}

TEST_F(MeasurementsTest, ReferencesKeepValueAndLabelAndDoNotMove) {
    VREXThermalValue* value = [[[VREXThermalValue alloc] initWithValue:21.5 andUnit:0] autorelease];
    VREXMeasurementReference* reference = [collection() addReference:value error:nullptr];
    ASSERT_NE(reference, nil);
    // Held in the image's unit (Kelvin here), with state 1.
    EXPECT_NEAR([[[reference value] asCelsius] value], 21.5, 1e-4);  // stored as a float
    EXPECT_EQ([[reference value] state], 1u);
    [reference setLabel:@"ambient"];
    EXPECT_EQ(utf8Text([reference label]), "ambient");
    EXPECT_EQ(changedCount(), 0u);

    NSError* untouched = [VREXCamera errorFromDescription:@"earlier"];
    NSError* error = untouched;
    EXPECT_FALSE([reference moveTo:measurementTestPoint(1, 1) error:&error]);
    EXPECT_FALSE([reference offset:measurementTestPoint(1, 1) error:&error]);
    EXPECT_EQ(error, untouched);
    EXPECT_EQ([collection() addReference:nil error:&error], nil);
    EXPECT_TRUE([collection() remove:reference error:nullptr]);
    EXPECT_EQ([reference value], nil);
    EXPECT_EQ([reference label], nil);
}

TEST_F(MeasurementsTest, DimensionsAndParametersAreCopiesKeptInTheirObjects) {
    quarn::image::AreaDimensions dimensions;
    VREXMeasurementDimensions* invalid = [[[VREXMeasurementDimensions alloc] initWithAreaDimensions:dimensions] autorelease];
    EXPECT_EQ(utf8Text([invalid description]), "VREXMeasurementDimensions not valid");
    dimensions = {12.5, 2, 6.25, 0, 0, true};
    VREXMeasurementDimensions* valid = [[[VREXMeasurementDimensions alloc] initWithAreaDimensions:dimensions] autorelease];
    EXPECT_EQ(utf8Text([valid description]), "VREXMeasurementDimensions area 12.5 height 2 width 6.25 length 0 radius 0");

    VREXMeasurementRectangle* box = [collection() addRectangle:CGRect{{2, 2}, {10, 10}} error:nullptr];
    ASSERT_NE([box getMeasurementDimensions], nil);
    VREXMeasurementParameters* parameters = [box thermalParameters];
    EXPECT_EQ([parameters distance], 0.0);
    EXPECT_EQ([parameters emissivity], 0.0);
    EXPECT_EQ([parameters reflectedTemperature], 0.0);
    EXPECT_FALSE([parameters useCustomObjectParameters]);
    double const before = [[box max] value];
    [parameters setEmissivity:0.5];
    EXPECT_EQ([parameters emissivity], 0.5);
    EXPECT_EQ([[box max] value], before);
    EXPECT_EQ([[[VREXMeasurementParameters alloc] initWithShape:nullptr] autorelease], nil);
    EXPECT_EQ([[[VREXMeasurementCollection alloc] initWithMeasurements:nullptr] autorelease], nil);
}

}  // namespace
}  // namespace quarn::testing
