#pragma once

// The size of a measurement area as the image's measurement functions computed it (in the
// image's distance unit), and whether they did. An immutable copy.

#import <Foundation/Foundation.h>

#include "core/image/AreaDimensions.h"

@interface VREXMeasurementDimensions : NSObject {
@private
    quarn::image::AreaDimensions dimensions_;
}

- (instancetype)initWithAreaDimensions:(quarn::image::AreaDimensions)dimensions;

- (double)area;
- (double)height;
- (double)width;
- (double)length;
- (double)radius;
- (BOOL)valid;

// "VREXMeasurementDimensions area %g height %g width %g length %g radius %g" when valid, else
// "VREXMeasurementDimensions not valid".
- (NSString*)description;

@end
