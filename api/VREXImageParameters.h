#pragma once

// The object parameters of a thermal image (emissivity, distance, temperatures, transmissions
// and humidity), read and written straight through the attached image: a view, valid while
// the image is attached. A value outside the core's limits (emissivity 0 to 1, relative
// humidity 0 to 100) is logged at error level and changes nothing.

#import <Foundation/Foundation.h>

#import "api/VREXThermalValue.h"

namespace quarn::image {
class ImageParameters;
}

@interface VREXImageParameters : NSObject {
@private
    quarn::image::ImageParameters* objp_;
}

// nil for a null pointer.
- (instancetype)initWithObjectParameters:(quarn::image::ImageParameters*)parameters;

- (quarn::image::ImageParameters*)objp;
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
