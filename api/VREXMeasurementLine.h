#pragma once

// A line measurement across the whole image: horizontal (a row) or vertical (a column).
// Moves keep its orientation: a horizontal line follows the y of a position or offset, a
// vertical one the x.

#import "api/VREXMeasurementArea.h"

#include <cstdint>

namespace quarn::image::measurements {
class MeasurementLine;
}

@interface VREXMeasurementLine : VREXMeasurementArea {
@private
    quarn::image::measurements::MeasurementLine* line_;
}

// nil for a null shape.
- (instancetype)initWithLine:(quarn::image::measurements::MeasurementLine*)line
              inMeasurements:(quarn::image::measurements::Measurements*)measurements;

- (CGPoint)getStartPosition;
- (CGPoint)getEndPosition;
// YES when start and end lie in one row.
- (BOOL)isHorizontal;
- (BOOL)setHorizontalLine:(std::int32_t)row error:(NSError**)error;
- (BOOL)setVerticalLine:(std::int32_t)column error:(NSError**)error;
- (BOOL)offset:(CGPoint)offset error:(NSError**)error;
- (BOOL)moveTo:(CGPoint)position error:(NSError**)error;
- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error;

@end
