#pragma once

// The colour scale of a thermal image: the temperature span of its palette, automatic
// adjustment of that span by the colorizer, and scale pictures. A view of the attached core
// image and of the colorizer that renders it: use it only while that image is attached or
// open. No member has an error argument: what the core refuses is logged at error level and
// changes nothing; pictures are nil then. One thread at a time.

#import <Foundation/Foundation.h>

#import "api/VREXPalette.h"
#import "api/VREXThermalValue.h"
#import "api/platform/UIImage.h"

#include "core/image/ColorizerBase.h"

namespace quarn::image {
class Scale;
}

@interface VREXScale : NSObject {
@private
    quarn::image::Scale* scale_;
    quarn::image::DynamicColorizer* colorizer_;
}

- (instancetype)initWithScale:(quarn::image::Scale*)scale andColorizer:(quarn::image::DynamicColorizer*)colorizer;

- (void)setRangeWithMin:(VREXThermalValue*)min andMax:(VREXThermalValue*)max;
// Each keeps the other end as it is now.
- (void)setRangeMin:(VREXThermalValue*)min;
- (void)setRangeMax:(VREXThermalValue*)max;
- (VREXThermalValue*)getRangeMin;
- (VREXThermalValue*)getRangeMax;

- (BOOL)isAutoAdjustEnabled;
// Only a change of the flag does anything: the colorizer's automatic span is switched and the
// image rendered once (without overlay), so that the span follows at once.
- (void)setAutoAdjustEnabled:(BOOL)enabled;

// The scale picture of the current rendering; nil when the render fails.
- (UIImage*)getImage;
// The image's palette as a picture one pixel wide, one row per colour, the first colour at the
// bottom; nil without palette data.
- (UIImage*)getFixedFullRangeScaleImage;
// The same for a given palette; nil for nil.
+ (UIImage*)getFixedFullRangeScaleImage:(VREXPalette*)palette;

@end
