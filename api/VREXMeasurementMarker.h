#pragma once

// A measurement with a minimum, maximum and average over its pixels, and markers at its hot
// and cold spot: the base of the area kinds. The flags change without a notification.

#import "api/VREXMeasurementShape.h"
#import "api/VREXThermalValue.h"

namespace quarn::image::measurements {
class MeasurementMarker;
}

@interface VREXMeasurementMarker : VREXMeasurementShape {
@private
    quarn::image::measurements::MeasurementMarker* marker_;
}

// nil for a null shape.
- (instancetype)initWithMarker:(quarn::image::measurements::MeasurementMarker*)marker
                inMeasurements:(quarn::image::measurements::Measurements*)measurements;

- (VREXThermalValue*)average;
- (VREXThermalValue*)max;
- (VREXThermalValue*)min;
// The hottest and the coldest pixel.
- (CGPoint)hotSpot;
- (CGPoint)coldSpot;

- (BOOL)isAverageEnabled;
- (void)setAverageEnabled:(BOOL)enabled;
- (BOOL)isHotSpotEnabled;
- (void)setHotSpotEnabled:(BOOL)enabled;
- (BOOL)isHotSpotVisible;
- (void)setHotSpotVisible:(BOOL)visible;
- (BOOL)isColdSpotEnabled;
- (void)setColdSpotEnabled:(BOOL)enabled;
- (BOOL)isColdSpotVisible;
- (void)setColdSpotVisible:(BOOL)visible;

@end
