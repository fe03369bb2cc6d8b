#import "api/VREXMeasurementsController.h"

#import "tests/api/support/ApiTest.h"
#import "tests/api/support/RemoteErrorExpectation.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/live/Errors.h"
#include "tests/api/support/MeasurementsPeer.h"
#include "tests/api/support/ScriptedRemoteControl.h"

// Measurement tools on the emulated camera through the public controller: adds truncate their
// coordinates and refuse those without pixels, removal names the right shape, and every member
// of a removed tool answers its failure value instead of letting the core's exception out.

namespace quarn::testing {
namespace {

class RemoteMeasurementsTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        controller_ = [[VREXMeasurementsController vrexMeasurementsController:&peer_.measurements()] retain];
    }
    void TearDown() override {
        [controller_ release];
        ApiTest::TearDown();
    }

    MeasurementsPeer peer_;
    VREXMeasurementsController* controller_ = nil;
};

TEST_F(RemoteMeasurementsTest, AddsTruncateTheirCoordinatesAndListTheTools) {
    NSError* error = nil;
    VREXRemoteSpot* spot = [controller_ addSpot:CGPoint{12.9, 7.2} error:&error];
    ASSERT_NE(spot, nil) << [[error description] UTF8String];
    CGPoint const position = [spot getPosition];
    EXPECT_EQ(position.x, 12);
    EXPECT_EQ(position.y, 7);
    EXPECT_STREQ([[spot description] UTF8String], "remote spot {12, 7}");
    EXPECT_NE([spot getValue], nil);

    VREXRemoteRect* rect = [controller_ addRectangle:CGRect{{4.5, 5.5}, {20.9, 10.1}} error:&error];
    ASSERT_NE(rect, nil);
    EXPECT_STREQ([[rect description] UTF8String], "remote rect {{4, 5}, {20, 10}}");
    VREXRemoteCircle* circle = [controller_ addCircle:CGPoint{30.7, 40.2} radius:6 error:&error];
    ASSERT_NE(circle, nil);
    EXPECT_STREQ([[circle description] UTF8String], "remote circle {30, 40} radius 6");

    EXPECT_EQ([[controller_ getLines] count], 0u);  // none yet: empty, not nil
    VREXRemoteLine* line = [controller_ addVerticalLine:40 error:&error];
    ASSERT_NE(line, nil);
    EXPECT_EQ([line getCoordinate], 40);
    EXPECT_FALSE([line getHorizontal]);
    EXPECT_STREQ([[line description] UTF8String], "remote line coord 40 vert");
    ASSERT_TRUE([line setCoordinate:41 horizontal:NO error:&error]);
    EXPECT_EQ([line getCoordinate], 41);

    NSArray* spots = [controller_ getSpots];
    ASSERT_EQ([spots count], 1u);
    EXPECT_EQ([(VREXRemoteSpot*)[spots objectAtIndex:0] getPosition].x, 12);  // the same tool
    EXPECT_EQ([[controller_ getRects] count], 1u);
    EXPECT_EQ([[controller_ getCircles] count], 1u);
    EXPECT_EQ([[controller_ getLines] count], 1u);
}

TEST_F(RemoteMeasurementsTest, CoordinatesWithoutPixelsAreRefusedAndNothingIsAdded) {
    NSError* error = nil;
    EXPECT_EQ(([controller_ addSpot:CGPoint{std::nan(""), 1} error:&error]), nil);
    expectRemoteError(error, "generic", 22);
    EXPECT_EQ(([controller_ addRectangle:CGRect{{0, 0}, {1e12, 1}} error:&error]), nil);
    expectRemoteError(error, "generic", 22);
    EXPECT_EQ(([controller_ addCircle:CGPoint{-1e12, 1} radius:3 error:&error]), nil);
    expectRemoteError(error, "generic", 22);
    EXPECT_EQ([[controller_ getSpots] count] + [[controller_ getRects] count] + [[controller_ getCircles] count], 0u);

    VREXRemoteSpot* spot = [controller_ addSpot:CGPoint{1, 1} error:&error];
    EXPECT_FALSE(([spot setPosition:CGPoint{1, std::numeric_limits<double>::infinity()} error:&error]));
    expectRemoteError(error, "generic", 22);
    EXPECT_EQ([spot getPosition].y, 1);
}

TEST_F(RemoteMeasurementsTest, RefusedAddGivesTheCoreDomainAndCode) {
    NSError* error = nil;
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE([controller_ addHorizontalLine:i error:&error], nil);
    }
    EXPECT_EQ([controller_ addHorizontalLine:9 error:&error], nil);
    expectRemoteError(error, "camera", 9);
}

// addWithBlock: answers what its block makes; an exception from the block becomes the error
// object and nil; without a block there is nothing to run and the answer is nil.
TEST_F(RemoteMeasurementsTest, AddWithBlockAnswersTheBlocksToolOrNil) {
    NSError* error = nil;
    VREXRemoteSpot* made = [controller_ addSpot:CGPoint{2, 3} error:&error];
    ASSERT_NE(made, nil);
    EXPECT_EQ([controller_ addWithBlock:^VREXRemoteShape*() {
                return made;
              }
                                   error:&error],
              made);
    EXPECT_EQ([controller_ addWithBlock:^VREXRemoteShape*() {
                throw std::runtime_error("no room for the tool");
              }
                                   error:&error],
              nil);
    expectRemoteError(error, "Calvora", -1);
    EXPECT_STREQ([[error localizedDescription] UTF8String], "no room for the tool");
    error = nil;
    EXPECT_EQ([controller_ addWithBlock:nil error:&error], nil);
    expectRemoteError(error, "generic", 22);  // a failure carries its reason
    EXPECT_EQ([controller_ addWithBlock:nil error:nullptr], nil);
}

TEST_F(RemoteMeasurementsTest, RemoveNamesTheShapeAndNilNamesSpotZero) {
    NSError* error = nil;
    VREXRemoteCircle* circle = [controller_ addCircle:CGPoint{5, 5} radius:2 error:&error];
    ASSERT_NE(circle, nil);
    ASSERT_TRUE([controller_ remove:circle error:&error]);
    EXPECT_EQ(error, nil);
    EXPECT_TRUE([controller_ remove:nil error:&error]);
    std::vector<std::string> const removed = peer_.removed();
    EXPECT_EQ(removed, (std::vector<std::string>{"circle 1", "spot 0"}));
    EXPECT_EQ([[controller_ getCircles] count], 0u);
}

// After removal the core no longer knows the tool and throws std::out_of_range for it: every
// member answers its failure value, and writes an error object.
TEST_F(RemoteMeasurementsTest, EveryMemberOfARemovedToolAnswersItsFailureValue) {
    NSError* error = nil;
    VREXRemoteSpot* spot = [controller_ addSpot:CGPoint{3, 4} error:&error];
    VREXRemoteRect* rect = [controller_ addRectangle:CGRect{{1, 1}, {5, 5}} error:&error];
    VREXRemoteCircle* circle = [controller_ addCircle:CGPoint{9, 9} radius:3 error:&error];
    VREXRemoteLine* line = [controller_ addHorizontalLine:7 error:&error];
    for (VREXRemoteShape* tool : {(VREXRemoteShape*)spot, (VREXRemoteShape*)rect, (VREXRemoteShape*)circle,
                                  (VREXRemoteShape*)line}) {
        ASSERT_TRUE([controller_ remove:tool error:&error]);
    }

    EXPECT_EQ([spot getValue], nil);
    EXPECT_EQ([spot getPosition].x, 0);
    EXPECT_FALSE(([spot setPosition:CGPoint{1, 1} error:&error]));
    expectRemoteError(error, "Calvora", -1);
    EXPECT_STREQ([[spot description] UTF8String], "remote spot {0, 0}");

    EXPECT_TRUE(CGRectIsNull([rect getRect]));
    EXPECT_FALSE(([rect setRect:CGRect{{0, 0}, {2, 2}} error:&error]));
    expectRemoteError(error, "Calvora", -1);
    EXPECT_STREQ([[rect description] UTF8String], "remote rect {{inf, inf}, {0, 0}}");

    EXPECT_EQ([circle getRadius], 0);
    EXPECT_FALSE(([circle setPosition:CGPoint{1, 1} radius:1 error:&error]));
    EXPECT_STREQ([[circle description] UTF8String], "remote circle {0, 0} radius 0");

    EXPECT_EQ([line getCoordinate], -1);
    EXPECT_FALSE([line setCoordinate:3 horizontal:YES error:&error]);
    EXPECT_STREQ([[line description] UTF8String], "remote line coord -1 vert");

    for (VREXRemoteMarker* marker : {(VREXRemoteMarker*)rect, (VREXRemoteMarker*)circle, (VREXRemoteMarker*)line}) {
        EXPECT_EQ([marker getHotSpotPosition].x, 0);
        EXPECT_EQ([marker getColdSpotPosition].y, 0);
        EXPECT_EQ([marker getHotSpotTemperature], nil);
        EXPECT_EQ([marker getColdSpotTemperature], nil);
        EXPECT_EQ([marker getAverageTemperature], nil);
        EXPECT_FALSE([marker isMarkersActive]);
        EXPECT_FALSE([marker setIsMarkersActive:YES error:&error]);
        expectRemoteError(error, "Calvora", -1);
    }
}

// The base's readers take the camera's property itself and answer its value, or the failure
// value when the camera refuses the read.
TEST_F(RemoteMeasurementsTest, ShapeReadersAnswerThePropertysValueOrTheFailureValue) {
    VREXRemoteShape* plain = [[[VREXRemoteShape alloc] initWithMeasurements:&peer_.measurements()] autorelease];
    ScriptedProperty<image::ThermalValue> value(image::ThermalValue::fromKelvin(300.0));
    ScriptedProperty<Point> point(Point{7, 9});
    EXPECT_NEAR([[plain getThermalValue:value] value], 300.0, 1e-3);
    EXPECT_EQ([plain getPoint:point].x, 7);
    EXPECT_EQ([plain getPoint:point].y, 9);
    value.failure = make_error_code(live::errc::internalError);
    point.failure = value.failure;
    EXPECT_EQ([plain getThermalValue:value], nil);
    EXPECT_EQ([plain getPoint:point].x, 0);
}

TEST_F(RemoteMeasurementsTest, PlainShapeNamesSpotZero) {
    VREXRemoteShape* plain = [[[VREXRemoteShape alloc] initWithMeasurements:&peer_.measurements()] autorelease];
    ::testing::internal::CaptureStderr();  // the system log of this runtime
    live::remote::AnyShape const shape = [plain shape];
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("subclass responsibility shape"), std::string::npos);
    ASSERT_EQ(shape.index(), 0u);
    EXPECT_EQ(get<live::remote::MeasurementSpot>(shape).id, 0);
}

}  // namespace
}  // namespace quarn::testing
