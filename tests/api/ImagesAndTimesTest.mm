#import "api/VREXCamera.h"
#import "api/VREXThermalImage.h"

#import "tests/api/support/ApiTest.h"
#import "tests/api/support/ThermalImageFixture.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <numeric>
#include <vector>

#include "core/filterchain/Enumerations.h"

// A date that answers any interval, NaN among them (the platform's own dates refuse NaN).
@interface VREXTestAnyDate : NSDate {
@private
    NSTimeInterval sinceReference_;
}
- (instancetype)initWithSecondsSince1970:(NSTimeInterval)seconds;
@end

@implementation VREXTestAnyDate

- (instancetype)initWithSecondsSince1970:(NSTimeInterval)seconds {
    return [self initWithTimeIntervalSinceReferenceDate:seconds - NSTimeIntervalSince1970];
}

- (instancetype)initWithTimeIntervalSinceReferenceDate:(NSTimeInterval)interval {
    sinceReference_ = interval;
    return self;
}

- (NSTimeInterval)timeIntervalSinceReferenceDate {
    return sinceReference_;
}

- (NSTimeInterval)timeIntervalSince1970 {
    return sinceReference_ + NSTimeIntervalSince1970;
}

@end

namespace quarn::testing {
namespace {

using ImagesAndTimesTest = ApiTest;

NSDate* anyDate(double secondsSince1970) {
    return [[[VREXTestAnyDate alloc] initWithSecondsSince1970:secondsSince1970] autorelease];
}
using quarn::ColorSpaceType;
using filterChain::CPUBufferView;
using filterChain::PixelType;

CPUBufferView imageTestView(std::vector<std::uint8_t> const& bytes, int stride, int width, int height,
                            ColorSpaceType colorSpace) {
    CPUBufferView view(bytes.data(), stride, width, height, PixelType::u8c4);
    view.colorSpace = colorSpace;
    return view;
}

TEST_F(ImagesAndTimesTest, RgbaViewBecomesAnImageWithItsStrideAndBytes) {
    constexpr int width = 3;
    constexpr int height = 2;
    constexpr int stride = 16;  // 4 bytes of padding per row
    std::vector<std::uint8_t> bytes(stride * height);
    std::iota(bytes.begin(), bytes.end(), 1);
    UIImage* image = [VREXThermalImage toUIImage:imageTestView(bytes, stride, width, height, ColorSpaceType::rgba)];
    ASSERT_NE(image, nil);
    EXPECT_EQ([image width], width);
    EXPECT_EQ([image height], height);
    EXPECT_EQ([image bytesPerRow], stride);
    ASSERT_EQ([[image data] length], bytes.size());
    EXPECT_EQ(std::memcmp([[image data] bytes], bytes.data(), bytes.size()), 0);
    bytes[0] = 0;  // the image holds a copy
    EXPECT_EQ(static_cast<std::uint8_t const*>([[image data] bytes])[0], 1);
}

TEST_F(ImagesAndTimesTest, ViewsThatCannotBeCopiedSafelyGiveNil) {
    std::vector<std::uint8_t> const bytes(64, 7);
    struct Case {
        const char* name;
        CPUBufferView view;
    };
    const Case cases[] = {
        {"bgra", imageTestView(bytes, 16, 4, 2, ColorSpaceType::bgra)},
        {"short stride", imageTestView(bytes, 12, 4, 2, ColorSpaceType::rgba)},
        {"zero width", imageTestView(bytes, 16, 0, 2, ColorSpaceType::rgba)},
        {"negative height", imageTestView(bytes, 16, 4, -1, ColorSpaceType::rgba)},
        {"no data", imageTestView({}, 16, 4, 2, ColorSpaceType::rgba)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ([VREXThermalImage toUIImage:c.view], nil);
    }
}

TEST_F(ImagesAndTimesTest, SystemTimesKeepWholeMilliseconds) {
    EXPECT_NEAR([[VREXImageBase dateFromSysTime:1500000] timeIntervalSince1970], 1.5, 1e-6);
    // Foundation keeps dates relative to 2001, so a date near 1970 carries that rounding.
    EXPECT_NEAR([[VREXImageBase dateFromSysTime:-1500] timeIntervalSince1970], -0.001, 1e-6);
    EXPECT_NEAR([[VREXImageBase dateFromSysTime:-999] timeIntervalSince1970], 0.0, 1e-6);
    EXPECT_EQ([VREXImageBase sysTimeFromDate:[NSDate dateWithTimeIntervalSince1970:1.5]], 1500000);
    EXPECT_EQ([VREXImageBase sysTimeFromDate:[NSDate dateWithTimeIntervalSince1970:-0.0019]], -1000);
}

// A date whose count of system microseconds has no 64-bit number is refused (0, logged), and
// an image's GPS record with such a time stamp is not stored; dates at the ends of the range
// keep their count.
TEST_F(ImagesAndTimesTest, DatesBeyondTheSystemTimesAreRefused) {
    struct Case {
        const char* name;
        double seconds;
        std::int64_t expected;
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    Case const cases[] = {
        {"not a number", nan, 0},
        {"far future", 1e300, 0},
        {"far past", -1e300, 0},
        {"just beyond the microseconds", 9.3e12, 0},
        {"just before the microseconds", -9.3e12, 0},
        {"late in the range", 9.2e12, 9200000000000000000},
        {"early in the range", -9.2e12, -9200000000000000000},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ([VREXImageBase sysTimeFromDate:anyDate(c.seconds)], c.expected);
    }

    AttachedThermalImage attached;
    GpsInfo gps{};
    gps.latitude = 59.3;
    gps.timeStamp = [NSDate dateWithTimeIntervalSince1970:1700000000.0];
    [attached.wrapper setGpsInformation:gps];
    gps.latitude = 10.0;
    gps.timeStamp = anyDate(nan);
    [attached.wrapper setGpsInformation:gps];
    GpsInfo const stored = [attached.wrapper getGpsInformation];
    EXPECT_EQ(stored.latitude, 59.3);
    EXPECT_EQ([stored.timeStamp timeIntervalSince1970], 1700000000.0);
}

TEST_F(ImagesAndTimesTest, BrokenDownTimeBecomesGregorianDateComponents) {
    std::tm time{};
    time.tm_year = 124;
    time.tm_mon = 0;
    time.tm_mday = 15;
    time.tm_hour = 10;
    time.tm_min = 20;
    time.tm_sec = 30;
    NSDateComponents* components = [VREXCamera dateComponentsFromTM:&time];
    EXPECT_EQ([components year], 2024);
    EXPECT_EQ([components month], 1);
    EXPECT_EQ([components day], 15);
    EXPECT_EQ([components hour], 10);
    EXPECT_EQ([components minute], 20);
    EXPECT_EQ([components second], 30);
    EXPECT_TRUE([[[components calendar] calendarIdentifier] isEqualToString:NSCalendarIdentifierGregorian]);
    EXPECT_EQ([components timeZone], nil);

    char est[] = "EST";
    time.tm_zone = est;
    EXPECT_NE([[VREXCamera dateComponentsFromTM:&time] timeZone], nil);
    char unknown[] = "XYZ";
    time.tm_zone = unknown;
    EXPECT_EQ([[VREXCamera dateComponentsFromTM:&time] timeZone], nil);
}

}  // namespace
}  // namespace quarn::testing
