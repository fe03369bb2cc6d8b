#pragma once

// A measurement over an area of pixels: its size and, when calculated, its dimensions in the
// image's distance unit. The calculation flag changes without a notification.

#import "api/VREXMeasurementDimensions.h"
#import "api/VREXMeasurementMarker.h"

#include <cstdint>

namespace quarn::image::measurements {
class MeasurementArea;
}

@interface VREXMeasurementArea : VREXMeasurementMarker {
@private
    quarn::image::measurements::MeasurementArea* area_;
}

// nil for a null shape.
- (instancetype)initWithArea:(quarn::image::measurements::MeasurementArea*)area
              inMeasurements:(quarn::image::measurements::Measurements*)measurements;

- (std::int32_t)width;
- (std::int32_t)height;
// nil when the shape is gone.
- (VREXMeasurementDimensions*)getMeasurementDimensions;
- (BOOL)areaCalc;
- (void)setAreaCalc:(BOOL)on;

@end
