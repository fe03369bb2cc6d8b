#pragma once

// A spot: the temperature of one pixel. Moves and removals as VREXMeasurementShape describes.

#import "api/VREXMeasurementShape.h"
#import "api/VREXThermalValue.h"

namespace quarn::image::measurements {
class MeasurementSpot;
}

@interface VREXMeasurementSpot : VREXMeasurementShape {
@private
    quarn::image::measurements::MeasurementSpot* spot_;
}

- (instancetype)initWithSpot:(quarn::image::measurements::MeasurementSpot*)spot
              inMeasurements:(quarn::image::measurements::Measurements*)measurements;

- (CGPoint)getPosition;
- (BOOL)setPosition:(CGPoint)position error:(NSError**)error;
- (VREXThermalValue*)getValue;
// The position plus the offset, truncated toward zero.
- (BOOL)offset:(CGPoint)offset error:(NSError**)error;
- (BOOL)moveTo:(CGPoint)position error:(NSError**)error;
- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error;

@end
