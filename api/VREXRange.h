#pragma once

// A measuring range of a camera: its lower and upper temperature.

#import <Foundation/Foundation.h>

#import "api/VREXThermalValue.h"

#include "core/image/ThermalValue.h"

@interface VREXRange : NSObject {
@private
    VREXThermalValue* min_;
    VREXThermalValue* max_;
}

@property(nonatomic, retain) VREXThermalValue* min;
@property(nonatomic, retain) VREXThermalValue* max;

// A range over copies of the two values.
+ (instancetype)vrexRangeWithMin:(quarn::image::ThermalValue)min max:(quarn::image::ThermalValue)max;

@end
