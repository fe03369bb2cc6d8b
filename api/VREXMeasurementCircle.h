#pragma once

// A circle measurement. Moves keep its radius; a new radius keeps its centre.

#import "api/VREXMeasurementArea.h"

#include <cstdint>

namespace quarn::image::measurements {
class MeasurementCircle;
}

@interface VREXMeasurementCircle : VREXMeasurementArea {
@private
    quarn::image::measurements::MeasurementCircle* circle_;
}

// nil for a null shape.
- (instancetype)initWithCircle:(quarn::image::measurements::MeasurementCircle*)circle
                inMeasurements:(quarn::image::measurements::Measurements*)measurements;

// The centre.
- (CGPoint)getPosition;
- (BOOL)setPosition:(CGPoint)centre error:(NSError**)error;
- (std::int32_t)getRadius;
- (BOOL)setRadius:(std::int32_t)radius error:(NSError**)error;
- (BOOL)offset:(CGPoint)offset error:(NSError**)error;
- (BOOL)moveTo:(CGPoint)centre error:(NSError**)error;
- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error;

@end
