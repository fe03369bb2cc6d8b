#pragma once

// How an image is shown: zoom factor and the pan of the zoomed view in pixels. An immutable copy.

#import <Foundation/Foundation.h>

#include <cstdint>

#include "core/image/DisplaySettings.h"

namespace quarn::image {
class ThermalImage;
}

@interface VREXDisplaySettings : NSObject {
@private
    quarn::image::DisplaySettings settings_;
}

// nil for a null image or one without display settings; else a copy of them.
- (instancetype)initWithImage:(const quarn::image::ThermalImage*)image;
- (instancetype)initWithZoomFactor:(float)zoomFactor zoomPanX:(std::int32_t)panX zoomPanY:(std::int32_t)panY;

- (float)zoomFactor;
- (std::int32_t)zoomPanX;
- (std::int32_t)zoomPanY;
- (const quarn::image::DisplaySettings*)getDisplaySettings;

// "<class: address> factor %g pan x %d y %d".
- (NSString*)description;
// YES for equal fields.
- (BOOL)isEqual:(id)other;
// The float product of the three fields, truncated to an unsigned number (0 when negative).
- (NSUInteger)hash;

@end
