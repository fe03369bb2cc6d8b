#pragma once

// The base of the public image classes. The time conversions between the core's time points
// (system-clock microseconds since 1970) and platform dates, both kept to whole milliseconds
// (truncated toward zero), use no state of an image.

#import <Foundation/Foundation.h>

#include <cstdint>

@interface VREXImageBase : NSObject

+ (NSDate*)dateFromSysTime:(std::int64_t)microseconds;
+ (std::int64_t)sysTimeFromDate:(NSDate*)date;

@end
