#pragma once

// A rectangle (box) measurement. Moves keep its size; setRectangle:error: places and sizes it.

#import "api/VREXMeasurementArea.h"

namespace quarn::image::measurements {
class MeasurementRectangle;
}

@interface VREXMeasurementRectangle : VREXMeasurementArea {
@private
    quarn::image::measurements::MeasurementRectangle* rect_;
}

// nil for a null shape.
- (instancetype)initWithRectangle:(quarn::image::measurements::MeasurementRectangle*)rectangle
                   inMeasurements:(quarn::image::measurements::Measurements*)measurements;

// The top-left corner.
- (CGPoint)getPosition;
- (BOOL)setPosition:(CGPoint)position error:(NSError**)error;
// Position, width and height; the null rectangle when the shape is gone.
- (CGRect)getRectangle;
- (BOOL)setRectangle:(CGRect)rectangle error:(NSError**)error;
- (BOOL)offset:(CGPoint)offset error:(NSError**)error;
- (BOOL)moveTo:(CGPoint)position error:(NSError**)error;
- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error;

@end
