#pragma once

// The alignment of the visual photo to the infrared image: pan in pixels, scale and rotation.
// A self-contained copy of the core record; it changes an image only through the image
// fusion's setTransformation:. One thread at a time.

#import <Foundation/Foundation.h>

#include <cstdint>

#include "core/image/fusion/Fusion.h"

@interface VREXFusionTransformation : NSObject {
@private
    quarn::image::fusion::Transformation transformation_;
}

- (instancetype)initWithPanX:(std::int32_t)panX panY:(std::int32_t)panY scale:(float)scale rotation:(float)rotation;
// A copy of the record (the default record for NULL).
- (instancetype)initWithTransformation:(const quarn::image::fusion::Transformation*)transformation;

- (std::int32_t)panX;
- (void)setPanX:(std::int32_t)panX;
- (std::int32_t)panY;
- (void)setPanY:(std::int32_t)panY;
- (float)scale;
- (void)setScale:(float)scale;
- (float)rotation;
- (void)setRotation:(float)rotation;

// The held record.
- (const quarn::image::fusion::Transformation*)getQuarnValue;

@end
