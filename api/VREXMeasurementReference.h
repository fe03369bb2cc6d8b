#pragma once

// A fixed reference temperature, kept among the measurements for comparisons. Its value and
// label change without a notification; it does not move.

#import "api/VREXMeasurementShape.h"
#import "api/VREXThermalValue.h"

namespace quarn::image::measurements {
class MeasurementReference;
}

@interface VREXMeasurementReference : VREXMeasurementShape {
@private
    quarn::image::measurements::MeasurementReference* reference_;
}

// nil for a null shape.
- (instancetype)initWithMeasurementReference:(quarn::image::measurements::MeasurementReference*)reference
                              inMeasurements:(quarn::image::measurements::Measurements*)measurements;

// The value and unit, with state 1.
- (VREXThermalValue*)value;
// Stores the value and unit with state 1 (nil is logged and ignored).
- (void)setValue:(VREXThermalValue*)value;
// The shape's own label (not the wrapper's name).
- (NSString*)label;
- (void)setLabel:(NSString*)label;
- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error;

@end
