#import "api/VREXCamera.h"
#import "api/VREXMeasurementsController.h"
#import "tests/api/support/RemoteErrorExpectation.h"
#import "tests/api/support/RemoteRootTest.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "tests/api/support/MeasurementsPeer.h"
#include "tests/api/support/ScriptedRemoteControl.h"

// The value conversions of the remote-control objects: calendar times, the picture-in-picture
// window, mode and palette lists, palettes and ranges. Refused arguments send nothing.

namespace quarn::testing {
namespace {

class RemoteConversionsTest : public RemoteRootTest<ScriptedCameraPeer> {
protected:
    ScriptedRemoteControl& fake() { return camera_.remoteControl(); }
};

NSDateComponents* conversionComponents(NSString* calendarIdentifier) {
    NSDateComponents* components = [[[NSDateComponents alloc] init] autorelease];
    if (calendarIdentifier != nil) {
        [components setCalendar:[[[NSCalendar alloc] initWithCalendarIdentifier:calendarIdentifier] autorelease]];
    }
    [components setYear:2020];
    [components setMonth:2];
    [components setDay:29];
    [components setHour:13];
    [components setMinute:45];
    [components setSecond:10];
    return components;
}

TEST_F(RemoteConversionsTest, SetTimeSendsTheCalendarTimeOfGregorianComponentsOnly) {
    VREXSystem* system = [root_ getSystem];
    for (NSString* refused : {static_cast<NSString*>(nil), NSCalendarIdentifierBuddhist}) {
        NSError* error = nil;
        EXPECT_FALSE([system setTime:conversionComponents(refused) error:&error]);
        expectRemoteError(error, "generic", 22);
    }
    EXPECT_EQ(fake().system.clock.sets, 0);

    NSDateComponents* leapDay = conversionComponents(NSCalendarIdentifierGregorian);
    [leapDay setTimeZone:[NSTimeZone timeZoneWithName:@"Asia/Tokyo"]];  // not sent
    NSError* error = nil;
    ASSERT_TRUE([system setTime:leapDay error:&error]);
    std::tm const& sent = fake().system.clock.lastSent;
    EXPECT_EQ(sent.tm_year, 120);
    EXPECT_EQ(sent.tm_mon, 1);
    EXPECT_EQ(sent.tm_mday, 29);
    EXPECT_EQ(sent.tm_hour, 13);
    EXPECT_EQ(sent.tm_min, 45);
    EXPECT_EQ(sent.tm_sec, 10);
    EXPECT_EQ(sent.tm_wday + sent.tm_yday + sent.tm_isdst, 0);
    EXPECT_EQ(sent.tm_gmtoff, 0);

    NSDateComponents* read = [system getTime];
    EXPECT_EQ([read year], 2020);
    EXPECT_EQ([read month], 2);
    EXPECT_EQ([read day], 29);
    fake().system.clock.failure = make_error_code(live::errc::internalError);
    EXPECT_EQ([system getTime], nil);
}

TEST_F(RemoteConversionsTest, GetTimeTakesTheCalendarSumsBeyondTheCamerasIntegerRange) {
    // A camera that reports year and month -2147483648 wraps to these fields in its record.
    std::tm& reported = fake().system.clock.value;
    reported = std::tm{};
    reported.tm_year = std::numeric_limits<int>::max() - 1899;
    reported.tm_mon = std::numeric_limits<int>::max();
    reported.tm_mday = 1;
    NSDateComponents* read = [[root_ getSystem] getTime];
    ASSERT_NE(read, nil);
    EXPECT_EQ([read year], static_cast<NSInteger>(std::numeric_limits<int>::max()) + 1);
    EXPECT_EQ([read month], static_cast<NSInteger>(std::numeric_limits<int>::max()) + 1);
    EXPECT_EQ([read day], 1);

    reported.tm_year = std::numeric_limits<int>::min();
    reported.tm_mon = std::numeric_limits<int>::min();
    read = [VREXCamera dateComponentsFromTM:&reported];
    EXPECT_EQ([read year], static_cast<NSInteger>(std::numeric_limits<int>::min()) + 1900);
    EXPECT_EQ([read month], static_cast<NSInteger>(std::numeric_limits<int>::min()) + 1);
}

// A component left undefined, or one no field holds, would set a time the caller never gave.
TEST_F(RemoteConversionsTest, SetTimeRefusesComponentsNotGivenAndOnesNoFieldHolds) {
    VREXSystem* system = [root_ getSystem];
    struct Case {
        char const* name;
        void (^change)(NSDateComponents*);
    };
    Case const cases[] = {
        {"no year", ^(NSDateComponents* c) { [c setYear:NSDateComponentUndefined]; }},
        {"no month", ^(NSDateComponents* c) { [c setMonth:NSDateComponentUndefined]; }},
        {"no day", ^(NSDateComponents* c) { [c setDay:NSDateComponentUndefined]; }},
        {"no hour", ^(NSDateComponents* c) { [c setHour:NSDateComponentUndefined]; }},
        {"no second", ^(NSDateComponents* c) { [c setSecond:NSDateComponentUndefined]; }},
        {"year beyond the field",
         ^(NSDateComponents* c) { [c setYear:static_cast<NSInteger>(std::numeric_limits<int>::max()) + 1900 + 1]; }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        NSDateComponents* components = conversionComponents(NSCalendarIdentifierGregorian);
        c.change(components);
        NSError* error = nil;
        EXPECT_FALSE([system setTime:components error:&error]);
        expectRemoteError(error, "generic", 22);
    }
    EXPECT_EQ(fake().system.clock.sets, 0);
}

TEST_F(RemoteConversionsTest, TimeZoneNameRefusesNilAndReadsEmptyAsNil) {
    VREXSystem* system = [root_ getSystem];
    EXPECT_STREQ([[system getTimeZoneName] UTF8String], "CET");
    NSError* error = nil;
    EXPECT_FALSE([system setTimeZoneName:nil error:&error]);
    expectRemoteError(error, "generic", 22);
    EXPECT_EQ(fake().system.zone.sets, 0);
    ASSERT_TRUE([system setTimeZoneName:@"Europe/Zürich" error:&error]);
    EXPECT_EQ(fake().system.zone.lastSent, "Europe/Z\xC3\xBCrich");
    fake().system.zone.value.clear();
    EXPECT_EQ([system getTimeZoneName], nil);
}

TEST_F(RemoteConversionsTest, PictureInPictureWindowTruncatesAndRefusesNumbersWithoutPixels) {
    VREXFusionController* fusion = [root_ getFusionController];
    CGRect const window = [fusion getPIPWindow];
    EXPECT_EQ(window.origin.x, 10);
    EXPECT_EQ(window.origin.y, 20);
    EXPECT_EQ(window.size.width, 160);
    EXPECT_EQ(window.size.height, 120);

    NSError* error = nil;
    ASSERT_TRUE(([fusion setPIPWindow:CGRect{{10.9, 20.5}, {-3.7, 120.0}} error:&error]));
    Rectangle const& sent = fake().fusion.window.lastSent;
    EXPECT_EQ(sent.x, 10);
    EXPECT_EQ(sent.y, 20);
    EXPECT_EQ(sent.width, -3);
    EXPECT_EQ(sent.height, 120);

    double const refused[] = {std::nan(""), 1e12, -1e12, std::numeric_limits<double>::infinity()};
    for (double number : refused) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(([fusion setPIPWindow:CGRect{{0, number}, {1, 1}} error:&error]));
        expectRemoteError(error, "generic", 22);
    }
    EXPECT_EQ(fake().fusion.window.sets, 1);

    fake().fusion.window.failure = make_error_code(live::errc::internalError);
    EXPECT_TRUE(CGRectIsNull([fusion getPIPWindow]));
}

TEST_F(RemoteConversionsTest, ValidModesAreEmptyForNoneAndNilOnFailure) {
    VREXFusionController* fusion = [root_ getFusionController];
    NSArray* none = [fusion getValidModes];
    ASSERT_NE(none, nil);
    EXPECT_EQ([none count], 0u);
    fake().fusion.modes.value = {live::remote::DisplayMode::vantix, live::remote::DisplayMode::thermalOnly};
    NSArray* modes = [fusion getValidModes];
    ASSERT_EQ([modes count], 2u);
    EXPECT_EQ([(VREXMode*)[modes objectAtIndex:0] mode], 3u);
    EXPECT_EQ([(VREXMode*)[modes objectAtIndex:1] mode], 0u);
    fake().fusion.modes.failure = make_error_code(live::errc::internalError);
    EXPECT_EQ([fusion getValidModes], nil);
}

TEST_F(RemoteConversionsTest, PalettesConvertBothWaysAndANamelessOneIsRefused) {
    VREXPaletteController* palettes = [root_ getPaletteController];
    live::remote::RemotePalette iron{"iron", true, {live::import::Location::imageBase, "/pal/iron.pal"}};
    live::remote::RemotePalette rain{"rain", false, {live::import::Location::active, "/pal/rain.pal"}};
    fake().palette.available.value = {iron, rain};
    fake().palette.current.value = iron;
    NSArray* offered = [palettes getAvailablePalettes];
    ASSERT_EQ([offered count], 2u);
    EXPECT_STREQ([[(VREXRemotePalette*)[offered objectAtIndex:1] name] UTF8String], "rain");
    VREXRemotePalette* current = [palettes getCurrentPalette];
    EXPECT_STREQ([[current name] UTF8String], "iron");
    EXPECT_TRUE([current isInverted]);
    EXPECT_STREQ([[[current fileReference] path] UTF8String], "/pal/iron.pal");

    [current setFileReference:nil];
    NSError* error = nil;
    ASSERT_TRUE([palettes setCurrentPalette:current error:&error]);
    live::remote::RemotePalette const& sent = fake().palette.current.lastSent;
    EXPECT_EQ(sent.name, "iron");
    EXPECT_TRUE(sent.isInverted);
    EXPECT_EQ(sent.fileReference.location, live::import::Location::active);
    EXPECT_EQ(sent.fileReference.path, "");

    [current setName:nil];
    for (VREXRemotePalette* refused : {current, static_cast<VREXRemotePalette*>(nil)}) {
        EXPECT_FALSE([palettes setCurrentPalette:refused error:&error]);
        expectRemoteError(error, "generic", 22);
    }
    EXPECT_EQ(fake().palette.current.sets, 1);
}

TEST_F(RemoteConversionsTest, RangesKeepTheCoreOrderValuesUnitsAndStates) {
    VREXTemperatureRange* range = [root_ getTemperatureRange];
    using image::TemperatureUnit;
    fake().range.rangeList.value = {{{253.15, TemperatureUnit::kelvin}, {393.15, TemperatureUnit::kelvin, 0}},
                                     {{0, TemperatureUnit::celsius}, {650, TemperatureUnit::celsius}}};
    NSArray* ranges = [range getRanges];
    ASSERT_EQ([ranges count], 2u);
    VREXRange* first = [ranges objectAtIndex:0];
    EXPECT_EQ([[first min] value], 253.15);
    EXPECT_EQ([[first max] unit], 2u);
    EXPECT_EQ([[first max] state], 0u);
    EXPECT_EQ([[[ranges objectAtIndex:1] max] value], 650);
    fake().range.rangeList.failure = make_error_code(live::errc::internalError);
    EXPECT_EQ([range getRanges], nil);
}

// A BOOL is true whenever it is not NO: a flag built from a bit mask (here 2) reaches the
// camera as true, and a horizontal line given it stays horizontal (the camera refuses turning
// a line). The undefined-behaviour sanitizer's bool check stops the program at the first load
// of such a BOOL, so the test runs in trees built without it.
TEST_F(RemoteConversionsTest, EveryNonZeroFlagIsSentAsTrue) {
#if __has_feature(undefined_behavior_sanitizer)
    GTEST_SKIP() << "the sanitizer refuses a BOOL other than YES or NO";
#endif
    BOOL const masked = static_cast<BOOL>(2);
    MeasurementsPeer measurementsPeer;
    VREXMeasurementsController* measurements =
        [VREXMeasurementsController vrexMeasurementsController:&measurementsPeer.measurements()];
    NSError* error = nil;
    VREXRemoteRect* rect = [measurements addRectangle:CGRect{{1, 1}, {4, 4}} error:&error];
    VREXRemoteLine* line = [measurements addHorizontalLine:3 error:&error];
    ASSERT_NE(rect, nil);
    ASSERT_NE(line, nil);
    VREXScaleController* scale = [root_ getScaleController];
    VREXOverlayController* overlay = [root_ getOverlayController];
    VREXPaletteController* palettes = [root_ getPaletteController];
    VREXRemotePalette* palette = [[[VREXRemotePalette alloc] init] autorelease];
    [palette setName:@"iron"];
    [palette setIsInverted:masked];

    struct FlagRow {
        char const* member;
        std::function<BOOL(NSError**)> write;
        std::function<bool()> reached;  // what the camera holds or was sent afterwards
    };
    std::vector<FlagRow> const rows = {
        {"setAutoAdjust:", [&](NSError** e) { return [scale setAutoAdjust:masked error:e]; },
         [&] { return fake().scale.adjust.lastSent; }},
        {"setActive:", [&](NSError** e) { return [scale setActive:masked error:e]; },
         [&] { return fake().scale.activeValue.lastSent; }},
        {"setIsHidden:", [&](NSError** e) { return [overlay setIsHidden:masked error:e]; },
         [&] { return fake().overlay.hidden.lastSent; }},
        {"setLaserOn:", [&](NSError** e) { return [root_ setLaserOn:masked error:e]; },
         [&] { return fake().laser.lastSent; }},
        {"setCurrentPalette: inverted", [&](NSError** e) { return [palettes setCurrentPalette:palette error:e]; },
         [&] { return fake().palette.current.lastSent.isInverted; }},
        {"setIsMarkersActive:", [&](NSError** e) { return [rect setIsMarkersActive:masked error:e]; },
         [&] { return [rect isMarkersActive] == YES; }},
        {"setCoordinate:horizontal:", [&](NSError** e) { return [line setCoordinate:5 horizontal:masked error:e]; },
         [&] { return [line getHorizontal] == YES; }},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.member);
        ASSERT_TRUE(row.write(&error)) << [[error description] UTF8String];
        EXPECT_TRUE(row.reached());
    }
}

}  // namespace
}  // namespace quarn::testing
