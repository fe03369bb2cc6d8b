#pragma once

// A temperature difference between two other measurements (spots, rectangles, circles or
// lines), each through one of its results: 0 minimum, 1 maximum, 2 average, 3 value. Members
// come back as new wrappers on every call. A delta does not move; it can be removed.

#import "api/VREXMeasurementShape.h"
#import "api/VREXThermalDelta.h"

namespace quarn::image::measurements {
class MeasurementDelta;
}

@interface VREXMeasurementDelta : VREXMeasurementShape {
@private
    quarn::image::measurements::MeasurementDelta* measurementDelta_;
}

- (instancetype)initWithMeasurementDelta:(quarn::image::measurements::MeasurementDelta*)delta
                          inMeasurements:(quarn::image::measurements::Measurements*)measurements;

// New wrappers of the members; nil when a member is gone.
- (VREXMeasurementShape*)getMember1;
- (VREXMeasurementShape*)getMember2;
- (unsigned long long)getMember1ValueType;
- (unsigned long long)getMember2ValueType;
// The member becomes the shape behind the wrapper, through the given result; "MeasurementChanged".
- (BOOL)setMember1:(VREXMeasurementShape*)member type:(unsigned long long)type error:(NSError**)error;
- (BOOL)setMember2:(VREXMeasurementShape*)member type:(unsigned long long)type error:(NSError**)error;
// nil with the error when a member has been removed.
- (VREXThermalDelta*)getDeltaValue:(NSError**)error;

// A new wrapper of the matching kind (spot, rectangle, circle, line, delta, tested in this
// order) over a shape of this delta's collection; nil for a null shape or another kind.
- (VREXMeasurementShape*)createShape:(const quarn::image::measurements::MeasurementShape*)shape;

- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error;

@end
