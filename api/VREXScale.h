#pragma once

// The colour scale of a thermal image: the temperature span of its palette, automatic
// adjustment of that span by the colorizer, and scale pictures. A view of the attached core
// image and of the colorizer that renders it: once the image has detached, opened another file
// or been released, it answers as without an image: the range members log the refusal "No
// image attached" (getters answer nil), and the colorizer's members answer NO or a nil picture,
// or change nothing, without a line. No member has an error argument: what the core refuses is
// logged at error level and changes nothing; temperatures and pictures are nil then. One thread
// at a time.

#import <Foundation/Foundation.h>

#import "api/VREXPalette.h"
#import "api/VREXThermalValue.h"
#import "api/platform/UIImage.h"

#include "api/AttachmentValidity.h"
#include "core/image/ColorizerBase.h"

namespace quarn::image {
class Scale;
}

@interface VREXScale : NSObject {
@private
    quarn::api::detail::AttachedPointer<quarn::image::Scale> scale_;
    quarn::api::detail::AttachedPointer<quarn::image::DynamicColorizer> colorizer_;
}

// A scale that lasts as long as the caller keeps both core objects.
- (instancetype)initWithScale:(quarn::image::Scale*)scale andColorizer:(quarn::image::DynamicColorizer*)colorizer;
// A scale that reads both core objects only while the validity holds.
- (instancetype)initWithScale:(quarn::image::Scale*)scale
                 andColorizer:(quarn::image::DynamicColorizer*)colorizer
                     validity:(quarn::api::detail::AttachmentValidity)validity;

- (void)setRangeWithMin:(VREXThermalValue*)min andMax:(VREXThermalValue*)max;
// Each keeps the other end as it is now.
- (void)setRangeMin:(VREXThermalValue*)min;
- (void)setRangeMax:(VREXThermalValue*)max;
// nil when the scale cannot be read (never a temperature that was not read).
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
