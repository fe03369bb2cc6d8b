#pragma once

// The object parameters of a thermal image (emissivity, distance, temperatures, transmissions
// and humidity), read and written straight through the attached image: a view, valid while
// the image is attached: once the image has detached, opened another file or been released,
// reads answer 0 (the temperatures nil) and writes change nothing, each logging "No image
// attached".
// A value outside the core's limits (emissivity 0 to 1, relative humidity 0 to 100) is logged at
// error level and changes nothing.

#import <Foundation/Foundation.h>

#import "api/VREXThermalValue.h"

#include "api/AttachmentValidity.h"

namespace quarn::image {
class ImageParameters;
}

@interface VREXImageParameters : NSObject {
@private
    quarn::api::detail::AttachedPointer<quarn::image::ImageParameters> objp_;
}

// nil for a null pointer. Parameters that last as long as the caller keeps the core object.
- (instancetype)initWithObjectParameters:(quarn::image::ImageParameters*)parameters;
// nil for a null pointer. Parameters that read the core object only while the validity holds.
- (instancetype)initWithObjectParameters:(quarn::image::ImageParameters*)parameters
                                validity:(quarn::api::detail::AttachmentValidity)validity;

// The core parameters; null once the validity has ended.
- (quarn::image::ImageParameters*)objp;
// Points at other core parameters, under the same validity.
- (void)setObjp:(quarn::image::ImageParameters*)parameters;

- (float)emissivity;
- (void)setEmissivity:(float)emissivity;
// In the image's distance unit.
- (float)objectDistance;
- (void)setObjectDistance:(float)distance;
- (VREXThermalValue*)reflectedTemperature;
- (void)setReflectedTemperature:(VREXThermalValue*)temperature;
- (VREXThermalValue*)atmosphericTemperature;
- (void)setAtmosphericTemperature:(VREXThermalValue*)temperature;
- (VREXThermalValue*)externalOpticsTemperature;
- (void)setExternalOpticsTemperature:(VREXThermalValue*)temperature;
- (float)externalOpticsTransmission;
- (void)setExternalOpticsTransmission:(float)transmission;
- (float)transmission;
- (void)setTransmission:(float)transmission;
// In percent.
- (float)relativeHumidity;
- (void)setRelativeHumidity:(float)humidity;

@end
