#pragma once

// Temperature statistics of a whole image: minimum, maximum, average, standard deviation, and
// the hot and cold spot. A copy; a fresh object holds zero Kelvin values and points at 0, 0.

#import <Foundation/Foundation.h>

#import "api/VREXThermalDelta.h"
#import "api/VREXThermalValue.h"
#import "api/platform/CGGeometry.h"

#include "core/image/ImageStatistics.h"

@interface VREXImageStatistics : NSObject {
@private
    quarn::image::ImageStatistics statistics_;
}

- (instancetype)InitWithChild:(const quarn::image::ImageStatistics*)statistics;

- (quarn::image::ImageStatistics)statistics;
- (void)setStatistics:(quarn::image::ImageStatistics)statistics;
- (VREXThermalValue*)getMin;
- (VREXThermalValue*)getMax;
- (VREXThermalValue*)getAverage;
- (VREXThermalDelta*)getStandardDeviation;
- (CGPoint)getHotSpot;
- (CGPoint)getColdSpot;

@end
