// A public thermal image over an attached core image: values at points and over rectangles
// with their truncation and refusals, rotation codes, records, annotations and parameters,
// the rendered image and photo, and the attach rules.

#import "api/VREXThermalImage.h"

#import "tests/api/support/ApiTest.h"
#import "api/VREXGaugebondSensorPoll.h"
#import "api/VREXRemotePalette.h"
#import "tests/api/support/ThermalImageFixture.h"
#import "tests/api/support/Utf8Text.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/image/ImageParameters.h"
#include "tests/api/support/ExternalMeterReadings.h"
#include "tests/support/LogCapture.h"

namespace quarn::testing {
namespace {

using ThermalImageTest = ApiTest;

void expectThermalImageError(NSError* error, std::string const& domain, NSInteger code, std::string const& text) {
    ASSERT_NE(error, nil);
    EXPECT_EQ(utf8Text([error domain]), domain);
    EXPECT_EQ([error code], code);
    EXPECT_NE(utf8Text([error localizedDescription]).find(text), std::string::npos)
        << utf8Text([error localizedDescription]);
}

NSValue* boxedTestPoint(CGFloat x, CGFloat y) { return [NSValue valueWithCGPoint:CGPoint{x, y}]; }

// Writes the ramp's counts raised by `raise` into the image.
void writeCountsPlus(image::ThermalImage& core, int width, int height, int raise) {
    imagetest::Counts counts = imagetest::rampCounts(width, height);
    for (auto& count : counts) {
        count = static_cast<std::uint16_t>(count + raise);
    }
    imagetest::writeCounts(core, counts, width, height);
}

TEST_F(ThermalImageTest, ValuesAtPointsTruncateTowardZeroAndRefuseWhatHasNoPixel) {
    AttachedThermalImage attached;
    VREXThermalImage* image = attached.wrapper;
    NSError* error = nil;
    VREXThermalValue* corner = [image getValueAt:CGPoint{-0.5, -0.5} error:&error];
    ASSERT_NE(corner, nil) << utf8Text([error localizedDescription]);
    EXPECT_EQ([corner value], attached.core.getValueAt(Point{0, 0}).value);

    EXPECT_EQ(([image getValueAt:CGPoint{-1, 0} error:&error]), nil);
    expectThermalImageError(error, "Calvora", -1, "Point is outside of the image");
    for (CGFloat const bad : {std::numeric_limits<CGFloat>::quiet_NaN(), std::numeric_limits<CGFloat>::infinity(), 1e10}) {
        error = nil;
        EXPECT_EQ(([image getValueAt:CGPoint{bad, 1} error:&error]), nil);
        expectThermalImageError(error, "generic", 22, "");
    }
    // At the ends of the 32-bit range: a coordinate that truncates into it reaches the core,
    // which refuses it as outside the image; one beyond it is refused before.
    struct Edge {
        CGFloat x;
        char const* domain;
        NSInteger code;
    };
    Edge const edges[] = {{2147483647.9, "Calvora", -1},
                          {2147483648.0, "generic", 22},
                          {-2147483648.9, "Calvora", -1},
                          {-2147483649.0, "generic", 22}};
    for (Edge const& edge : edges) {
        SCOPED_TRACE(edge.x);
        error = nil;
        EXPECT_EQ(([image getValueAt:CGPoint{edge.x, 1} error:&error]), nil);
        expectThermalImageError(error, edge.domain, edge.code, "");
    }

    NSArray* values = [image getValues:@[ boxedTestPoint(3.7, 2), boxedTestPoint(10, 20.9) ] error:&error];
    ASSERT_EQ([values count], 2u);
    EXPECT_EQ([[values objectAtIndex:0] doubleValue], attached.core.getValueAt(Point{3, 2}).value);
    EXPECT_EQ([[values objectAtIndex:1] doubleValue], attached.core.getValueAt(Point{10, 20}).value);
    EXPECT_EQ([[image getValues:@[] error:&error] count], 0u);
    EXPECT_EQ([image getValues:@[ @"not a point" ] error:&error], nil);
    expectThermalImageError(error, "generic", 22, "");
}

// The fields of a value object, to compare with the core's record of the same read.
struct ValueFields {
    double value;
    unsigned long long unit;
    unsigned long long state;
};

ValueFields fieldsOf(VREXThermalValue* value) { return {[value value], [value unit], [value state]}; }

ValueFields fieldsOf(image::ThermalValue const& value) {
    return {value.value, static_cast<unsigned long long>(value.unit), static_cast<unsigned long long>(value.state)};
}

void expectSameFields(ValueFields const& actual, ValueFields const& expected) {
    EXPECT_EQ(actual.value, expected.value);
    EXPECT_EQ(actual.unit, expected.unit);
    EXPECT_EQ(actual.state, expected.state);
}

// A value object may be handed out again for a repeated read, but never one that differs from
// a fresh read, and one handed out earlier never changes when the image does.
TEST_F(ThermalImageTest, AValueHandedOutKeepsItsFieldsAndAReadAfterAChangeGivesTheNewValue) {
    struct Case {
        char const* change;
        std::function<void(AttachedThermalImage&)> apply;
    };
    int const w = AttachedThermalImage::width;
    int const h = AttachedThermalImage::height;
    image::ThermalImage other = imagetest::rampImage(w, h);
    writeCountsPlus(other, w, h, 300);
    Case const cases[] = {
        {"pixel data",
         [](AttachedThermalImage& a) {
             writeCountsPlus(a.core, AttachedThermalImage::width, AttachedThermalImage::height, 100);
         }},
        {"temperature unit", [](AttachedThermalImage& a) { [a.wrapper setTemperatureUnit:0]; }},
        {"emissivity", [](AttachedThermalImage& a) { a.core.getThermalParameters()->setEmissivity(0.5); }},
        {"adjustment",
         [](AttachedThermalImage& a) { a.core.getThermalParameters()->setAdjustParameters({-22000, 1.0f}); }},
        {"another image attached",
         [&other](AttachedThermalImage& a) { [a.wrapper initWithChild:&other andColorizer:&a.colorizer]; }},
    };
    CGPoint const point{5, 3};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.change);
        AttachedThermalImage attached;
        VREXThermalValue* before = [attached.wrapper getValueAt:point error:nullptr];
        ASSERT_NE(before, nil);
        ValueFields const beforeFields = fieldsOf(attached.core.getValueAt(Point{5, 3}));
        expectSameFields(fieldsOf(before), beforeFields);
        VREXThermalValue* again = [attached.wrapper getValueAt:point error:nullptr];
        EXPECT_TRUE([again isEqual:before]);

        c.apply(attached);
        VREXThermalValue* after = [attached.wrapper getValueAt:point error:nullptr];
        ASSERT_NE(after, nil);
        image::ThermalImage const& now = [attached.wrapper thermalImage] == &other ? other : attached.core;
        expectSameFields(fieldsOf(after), fieldsOf(now.getValueAt(Point{5, 3})));
        EXPECT_FALSE([after isEqual:before]);
        expectSameFields(fieldsOf(before), beforeFields);
        expectSameFields(fieldsOf(again), beforeFields);
    }
}

// A value outlives the image that handed it out, unchanged, and the image lets go of it.
TEST_F(ThermalImageTest, AValueOutlivesItsImage) {
    VREXThermalValue* kept = nil;
    ValueFields expected{};
    @autoreleasepool {
        AttachedThermalImage attached;
        kept = [[attached.wrapper getValueAt:CGPoint{7, 2} error:nullptr] retain];
        expected = fieldsOf(attached.core.getValueAt(Point{7, 2}));
    }
    ASSERT_NE(kept, nil);
    expectSameFields(fieldsOf(kept), expected);
    EXPECT_EQ([kept retainCount], 1u);  // the test's own reference alone
    [kept release];
}

// Several threads reading one image each get the value of the point they read, and every value
// object stays valid in its reader's pool while the others read other points.
TEST_F(ThermalImageTest, ThreadsReadingOneImageEachGetTheirPointsValues) {
    AttachedThermalImage attached;
    CGPoint const points[] = {{1, 1}, {2, 1}, {3, 4}, {40, 30}};
    std::vector<ValueFields> expected;
    for (CGPoint const& point : points) {
        Point const pixel{static_cast<int>(point.x), static_cast<int>(point.y)};
        expected.push_back(fieldsOf(attached.core.getValueAt(pixel)));
    }
    VREXThermalImage* image = attached.wrapper;
    constexpr int readers = 4;
    constexpr int readsPerReader = 4000;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            @autoreleasepool {
                std::vector<VREXThermalValue*> held;
                for (int i = 0; i < readsPerReader; ++i) {
                    std::size_t const which = static_cast<std::size_t>(r + i / (r + 1)) % std::size(points);
                    VREXThermalValue* value = [image getValueAt:points[which] error:nullptr];
                    ValueFields const fields = value != nil ? fieldsOf(value) : ValueFields{};
                    if (value == nil || fields.value != expected[which].value || fields.unit != expected[which].unit ||
                        fields.state != expected[which].state) {
                        ++mismatches;
                    }
                    held.push_back(value);
                }
                // What this reader was handed out is still what it was, after all the others' reads.
                for (int i = 0; i < readsPerReader; ++i) {
                    std::size_t const which = static_cast<std::size_t>(r + i / (r + 1)) % std::size(points);
                    if ([held[static_cast<std::size_t>(i)] value] != expected[which].value) {
                        ++mismatches;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ThermalImageTest, RectangleValuesComeRowByRowAndRefuseNegativeSizes) {
    AttachedThermalImage attached;
    NSError* error = nil;
    NSArray* values = [attached.wrapper getValuesFromRectangle:CGRect{{1.5, 2}, {2, 2.9}} error:&error];
    ASSERT_EQ([values count], 4u);
    EXPECT_EQ([[values objectAtIndex:1] doubleValue], attached.core.getValueAt(Point{2, 2}).value);
    EXPECT_EQ([[values objectAtIndex:2] doubleValue], attached.core.getValueAt(Point{1, 3}).value);
    EXPECT_EQ(([[attached.wrapper getValuesFromRectangle:CGRect{{1, 1}, {0, 3}} error:&error] count]), 0u);
    EXPECT_EQ(([attached.wrapper getValuesFromRectangle:CGRect{{1, 1}, {-1, 3}} error:&error]), nil);
    expectThermalImageError(error, "Calvora", -1, "Rectangle dimensions must not be negative");
}

TEST_F(ThermalImageTest, RotationCodesTurnAsTheirTableSays) {
    struct Case {
        unsigned long long code;
        int width;
        Point newPlaceOfOrigin;
    };
    int const w = AttachedThermalImage::width;
    int const h = AttachedThermalImage::height;
    Case const cases[] = {
        {0, w, Point{w - 1, h - 1}},  // half turn
        {1, h, Point{0, w - 1}},      // -90 degrees
        {2, h, Point{h - 1, 0}},      // +90 degrees
        {3, w, Point{0, 0}},          // no change
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        AttachedThermalImage attached;
        double const origin = attached.core.getValueAt(Point{0, 0}).value;
        [attached.wrapper rotate:c.code];
        EXPECT_EQ([attached.wrapper getWidth], c.width);
        EXPECT_EQ(attached.core.getValueAt(c.newPlaceOfOrigin).value, origin);
    }
}

TEST_F(ThermalImageTest, RecordsRoundTripAndRefusalsChangeNothing) {
    AttachedThermalImage attached;
    VREXThermalImage* image = attached.wrapper;
    [image setTemperatureUnit:0];
    EXPECT_EQ([image getTemperatureUnit], 0u);
    CGPoint const origin{0, 0};
    EXPECT_NEAR([[image getValueAt:origin error:nullptr] value] + 273.15,
                attached.core.getValueFromSignal(attached.core.getPixels()[0]).asKelvin().value, 1e-9);
    [image setDistanceUnit:1];
    EXPECT_EQ([image getDistanceUnit], 1u);
    [image setDistanceUnit:9];
    EXPECT_EQ([image getDistanceUnit], 1u);
    [image setTemperatureUnit:3];
    EXPECT_EQ([image getTemperatureUnit], 0u);

    [image setCompassInformation:CompassInfo{90, -10, 5, 30}];
    CompassInfo const compass = [image getCompassInformation];
    EXPECT_EQ(compass.degrees, 90);
    EXPECT_EQ(compass.roll, -10);
    GpsInfo gps{};
    gps.latitude = 59.3;
    gps.longitude = 18.1;
    gps.latitudeRef = @"N";
    gps.altitudeRef = 7;
    gps.mapDatum = @"WGS-84";
    [image setGpsInformation:gps];
    GpsInfo const stored = [image getGpsInformation];
    EXPECT_TRUE(stored.isValid);
    EXPECT_EQ(stored.latitude, 59.3);
    EXPECT_EQ(stored.altitudeRef, 1u);
    EXPECT_EQ(utf8Text(stored.mapDatum), "WGS-84");
    [image setDescription:@"roof, north side"];
    EXPECT_EQ(utf8Text([image getDescription]), attached.core.getDescription());

    VREXTextAnnotation* note = [[[VREXTextAnnotation alloc] init] autorelease];
    [note setFirst:@"Building"];
    [note setSecond:@"B7"];
    NSError* error = nil;
    ASSERT_TRUE([image setTextAnnotations:@[ note ] error:&error]);
    NSArray* notes = [image getTextAnnotations:&error];
    ASSERT_EQ([notes count], 1u);
    EXPECT_TRUE([[notes firstObject] isEqual:note]);
    // An element that is not an annotation is refused with its reason, and nothing changes.
    EXPECT_FALSE(([image setTextAnnotations:@[ note, @"plain text" ] error:&error]));
    expectThermalImageError(error, "generic", 22, "");
    EXPECT_EQ([[image getTextAnnotations:&error] count], 1u);

    VREXImageParameters* parameters = [image getImageParameters];
    ASSERT_NE(parameters, nil);
    [parameters setEmissivity:0.5f];
    [parameters setEmissivity:1.5f];
    [parameters setRelativeHumidity:150.0f];
    EXPECT_EQ([parameters emissivity], 0.5f);
    EXPECT_EQ(attached.core.getThermalParameters()->getEmissivity(), 0.5);

    ASSERT_TRUE([image setDisplaySettings:[[[VREXDisplaySettings alloc] initWithZoomFactor:2 zoomPanX:3 zoomPanY:4]
                                              autorelease]
                                    error:&error]);
    EXPECT_EQ([[image getDisplaySettings] zoomPanY], 4);
    EXPECT_FALSE([image setDisplaySettings:nil error:&error]);
    EXPECT_EQ([[image getDisplaySettings] zoomPanY], 4);
    VREXImageStatistics* statistics = [image getImageStatistics];
    ASSERT_NE(statistics, nil);
    EXPECT_GE([[statistics getMax] value], [[statistics getMin] value]);
}

TEST_F(ThermalImageTest, AnImageWithoutBasicDataAnswersEmptyRecordsAndThrowsNothing) {
    image::ThermalImage empty;
    VREXThermalImage* image = [[[VREXThermalImage alloc] init] autorelease];
    [image initWithChild:&empty andColorizer:nullptr];
    CompassInfo const compass = [image getCompassInformation];
    EXPECT_EQ(compass.degrees + compass.roll + compass.pitch + compass.tilt, 0);
    GpsInfo const gps = [image getGpsInformation];
    EXPECT_FALSE(gps.isValid);
    EXPECT_EQ(gps.latitudeRef, nil);
    EXPECT_EQ([image getTemperatureUnit], 2u);
    [image setPalette:[[image PaletteManager] iron]];
    EXPECT_EQ([image getImage], nil);
    EXPECT_EQ([image getScale], nil);
    EXPECT_EQ([image getFusion], nil);
    NSError* error = nil;
    EXPECT_EQ([image getTextAnnotations:&error], nil);
    EXPECT_NE(error, nil);
    [image RemoveChild];
}

TEST_F(ThermalImageTest, MeterReadingsComeOnePerGeneralReadingInOrder) {
    AttachedThermalImage attached;
    EXPECT_EQ([[attached.wrapper getExternalSensorPolls] count], 0u);
    ASSERT_TRUE(storeTwoMeterReadings(attached.core));
    NSArray* polls = [attached.wrapper getExternalSensorPolls];
    ASSERT_EQ([polls count], 2u);
    VREXGaugebondSensorPoll* meter = [polls objectAtIndex:0];
    EXPECT_EQ(utf8Text([meter modelName]), "MeterOne");
    EXPECT_EQ(utf8Text([meter serialNumber]), "1234567890123");
    EXPECT_EQ([meter quantity], 13);
    EXPECT_EQ([meter value], 21.5);
    VREXGaugebondSensorPoll* humidity = [polls objectAtIndex:1];
    EXPECT_EQ(utf8Text([humidity modelName]), "rh");
    EXPECT_EQ([humidity value], -0.25);

    // Detached, the image has no readings to give and raises nothing.
    [attached.wrapper RemoveChild];
    EXPECT_EQ([[attached.wrapper getExternalSensorPolls] count], 0u);
}

TEST_F(ThermalImageTest, AttachingTheAttachedImageKeepsItsCollection) {
    AttachedThermalImage attached;
    VREXMeasurementCollection* collection = [attached.wrapper Measurements];
    [attached.wrapper initWithChild:&attached.core andColorizer:&attached.colorizer];
    EXPECT_EQ([attached.wrapper Measurements], collection);
    image::ThermalImage other = imagetest::rampImage(8, 8);
    [attached.wrapper initWithChild:&other andColorizer:&attached.colorizer];
    EXPECT_NE([attached.wrapper Measurements], collection);
    EXPECT_EQ([attached.wrapper getWidth], 8);
    // No image while none is attached is the same image too.
    [attached.wrapper RemoveChild];
    collection = [attached.wrapper Measurements];
    [attached.wrapper initWithChild:nullptr andColorizer:nullptr];
    EXPECT_EQ([attached.wrapper Measurements], collection);
}

TEST_F(ThermalImageTest, RenderedImageAndPhotoAreRgbaPicturesOfTheImage) {
    AttachedThermalImage attached;
    UIImage* rendered = [attached.wrapper getImage];
    ASSERT_NE(rendered, nil);
    EXPECT_EQ([rendered width], AttachedThermalImage::width);
    EXPECT_EQ([rendered height], AttachedThermalImage::height);
    UIImage* again = [attached.wrapper getImage];
    ASSERT_NE(again, nil);
    EXPECT_TRUE([[again data] isEqualToData:[rendered data]]);
    UIImage* photo = [attached.wrapper getPhoto];
    ASSERT_NE(photo, nil);
    EXPECT_EQ([photo width], AttachedThermalImage::width);
}

// A render that fails answers nil; only the core's own lines tell of it.
TEST_F(ThermalImageTest, AFailedRenderAnswersNilWithNoLineOfItsOwn) {
    AttachedThermalImage attached;
    attached.colorizer.colorizeFilter->cleanupFilters();
    filterChain::test::LogCapture::instance().take();
    EXPECT_EQ([attached.wrapper getImage], nil);
    for (auto const& line : filterChain::test::LogCapture::instance().take()) {
        EXPECT_EQ(line.message.find("VREXThermalImage getImage"), std::string::npos) << line.message;
    }
}

// The texts of an annotation and the name of a camera palette are strong references to the
// strings given: a caller that keeps a mutable string reads back that very object.
TEST_F(ThermalImageTest, ValueObjectsHoldTheStringsTheyAreGiven) {
    NSMutableString* label = [NSMutableString stringWithString:@"room"];
    NSMutableString* text = [NSMutableString stringWithString:@"kitchen"];
    VREXTextAnnotation* note = [[[VREXTextAnnotation alloc] init] autorelease];
    [note setFirst:label];
    [note setSecond:text];
    EXPECT_EQ([note first], label);
    EXPECT_EQ([note second], text);
    [label appendString:@" 2"];
    EXPECT_EQ(utf8Text([note first]), "room 2");

    VREXRemotePalette* palette = [[[VREXRemotePalette alloc] init] autorelease];
    [palette setName:label];
    EXPECT_EQ([palette name], label);
}

TEST_F(ThermalImageTest, ValueObjectsCompareAndHashAsDocumented) {
    VREXTextAnnotation* first = [[[VREXTextAnnotation alloc] init] autorelease];
    VREXTextAnnotation* second = [[[VREXTextAnnotation alloc] init] autorelease];
    EXPECT_TRUE([first isEqual:first]);
    EXPECT_FALSE([first isEqual:second]);  // nil texts
    for (VREXTextAnnotation* note : {first, second}) {
        [note setFirst:@"a"];
        [note setSecond:@"b"];
    }
    EXPECT_TRUE([first isEqual:second]);
    EXPECT_FALSE([first isEqual:@"a"]);

    VREXDisplaySettings* settings = [[[VREXDisplaySettings alloc] initWithZoomFactor:2.0f zoomPanX:-3 zoomPanY:4]
        autorelease];
    EXPECT_EQ([settings hash], 0u);
    EXPECT_EQ([[[[VREXDisplaySettings alloc] initWithZoomFactor:2.0f zoomPanX:3 zoomPanY:4] autorelease] hash], 24u);
    EXPECT_TRUE([settings isEqual:[[[VREXDisplaySettings alloc] initWithZoomFactor:2.0f zoomPanX:-3 zoomPanY:4]
                                      autorelease]]);
    EXPECT_NE(utf8Text([settings description]).find("> factor 2 pan x -3 y 4"), std::string::npos);
    EXPECT_EQ([[[VREXDisplaySettings alloc] initWithImage:nullptr] autorelease], nil);

    VREXImageStatistics* fresh = [[[VREXImageStatistics alloc] init] autorelease];
    EXPECT_EQ([[fresh getMax] unit], 2u);
    EXPECT_EQ([[fresh getMax] state], 1u);
    EXPECT_EQ([fresh getHotSpot].x, 0.0);
}

}  // namespace
}  // namespace quarn::testing
