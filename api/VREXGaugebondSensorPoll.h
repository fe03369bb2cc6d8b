#pragma once

// One reading of an external meter linked to the camera, as an image carries it: the meter's
// identity and the reading of its first channel. Immutable; owns its copy of the reading. A
// reading without channels answers 0, NO, nil and -1 for the channel's members.

#import <Foundation/Foundation.h>

#include <cstdint>

#include "core/formats/ExternalSensors.h"

@interface VREXGaugebondSensorPoll : NSObject {
@private
    quarn::gaugebond::SensorPoll poll_;
}

- (instancetype)initWithSensorPoll:(quarn::gaugebond::SensorPoll const&)poll;

- (std::int64_t)protocolVersion;
- (std::int64_t)meterType;
- (NSString*)modelName;
- (NSString*)serialNumber;
- (std::int64_t)quantity;
- (std::int64_t)auxInfo;
- (std::int64_t)measInfo;
// The same number as measInfo.
- (std::int64_t)measure;
- (double)value;
// The time stamp, kept to whole milliseconds (truncated toward zero).
- (NSDate*)timeStamp;
- (std::int64_t)precision;
- (BOOL)isDifference;
- (BOOL)isValueValid;
// -1 when the reading has none.
- (std::int64_t)unitPrefix;
- (std::int64_t)index;

@end
