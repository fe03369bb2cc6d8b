#pragma once

// The base of the public image classes: a view of a core image that another object owns
// (a camera's stream or an image file). The pointer is set by initWithChild: and cleared by
// RemoveChild; members of a detached object must not be called.
//
// The time conversions between the core's time points (system-clock microseconds since 1970)
// and platform dates, both kept to whole milliseconds (truncated toward zero), use no state of
// an image.

#import <Foundation/Foundation.h>

#include <cstdint>

namespace quarn::image {
class ImageBase;
}

// Where the camera pointed, in whole degrees (the file format keeps heading 0 to 359, roll
// -180 to 180, pitch -90 to 90, tilt 0 to 360, and stores other values as 0).
struct CompassInfo {
    std::int32_t degrees;
    std::int32_t roll;
    std::int32_t pitch;
    std::int32_t tilt;
};

// Where an image was taken. The file format keeps 2 characters of each reference and 20 of
// the map datum and satellites, and marks the record valid only when latitude and longitude
// are both non-zero. altitudeRef is 0 (above sea level) or 1 (below).
struct GpsInfo {
    BOOL isValid;
    float dop;
    float altitude;
    unsigned long long altitudeRef;
    double latitude;
    NSString* latitudeRef;
    double longitude;
    NSString* longitudeRef;
    NSString* mapDatum;
    NSString* satellites;
    NSDate* timeStamp;
};

@interface VREXImageBase : NSObject {
@private
    quarn::image::ImageBase* imageBase_;
}

// Attaches the core image (not owned).
- (void)initWithChild:(quarn::image::ImageBase*)image __attribute__((objc_method_family(none)));
// Detaches it.
- (void)RemoveChild;
- (quarn::image::ImageBase*)imageBase;
- (void)setImageBase:(quarn::image::ImageBase*)image;

// Infrared pixels of the loaded frame; 0 without an image. Members that the core refuses are
// logged at error level and change nothing.
- (std::int32_t)getWidth;
- (std::int32_t)getHeight;

// Without basic data: an all-zero record (GPS with isValid NO and nil texts), logged.
- (CompassInfo)getCompassInformation;
- (void)setCompassInformation:(CompassInfo)compass;
- (GpsInfo)getGpsInformation;
// A time stamp without a count of system microseconds refuses the record, logged.
- (void)setGpsInformation:(GpsInfo)gps;
// 0 turns the image 180 degrees, 1 a quarter turn of -90 degrees, 2 one of +90 degrees; any
// other code changes nothing. The measurements follow.
- (void)rotate:(unsigned long long)rotation;
- (NSString*)getDescription;
- (void)setDescription:(NSString*)description;

+ (NSDate*)dateFromSysTime:(std::int64_t)microseconds;
// 0, logged, for a date without a count of system microseconds (NaN, or beyond about 292,000
// years from 1970).
+ (std::int64_t)sysTimeFromDate:(NSDate*)date;

@end
