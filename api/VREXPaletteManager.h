#pragma once

// The palettes of a thermal image: the built-in palettes (each a new copy), the palette stored
// in the image, and palettes loaded from files into the image. A view of the attached core
// image: once that image has detached, opened another file or been released, the members that
// read the image answer nil as without an image (the built-in palettes still answer) until
// setThermalImage: hands it another. Members that the core refuses log the refusal and answer
// nil. One thread at a time.

#import <Foundation/Foundation.h>

#import "api/VREXPalette.h"

#include "api/AttachmentValidity.h"

namespace quarn::image {
class ThermalImage;
}

@interface VREXPaletteManager : NSObject {
@private
    quarn::api::detail::AttachedPointer<quarn::image::ThermalImage> thermalImage_;
}

// A manager that lasts as long as the caller keeps the core image.
- (instancetype)initWithImage:(quarn::image::ThermalImage*)image;
// A manager that reads the core image only while the validity holds.
- (instancetype)initWithImage:(quarn::image::ThermalImage*)image
                     validity:(quarn::api::detail::AttachmentValidity)validity;

// The core image; null once the validity has ended and until another is stored.
- (quarn::image::ThermalImage*)thermalImage;
// Points at another core image, which the caller keeps alive: it is read from then on,
// whatever becomes of the image the manager came from.
- (void)setThermalImage:(quarn::image::ThermalImage*)image;

// The built-in palettes; the image plays no part. `gray` is the palette named "bw".
- (VREXPalette*)arctic;
- (VREXPalette*)blackhot;
- (VREXPalette*)gray;
- (VREXPalette*)iron;
- (VREXPalette*)lava;
- (VREXPalette*)rainbow;
- (VREXPalette*)rainHC;
- (VREXPalette*)coldest;
- (VREXPalette*)hottest;
- (VREXPalette*)colorWheel6;
- (VREXPalette*)doubleRainbow;
- (VREXPalette*)whitehot;

// The palette stored in the image; nil without an image, a palette manager or palette data.
- (VREXPalette*)fromImage;
// Loads the palette file into the image and answers the image's palette; nil (logged) when
// there is no image or the file cannot be loaded.
- (VREXPalette*)open:(NSURL*)url;
// The fourteen built-in palettes, from "iron" to "Hottest".
- (NSArray*)getDefaultPalettes;

@end
