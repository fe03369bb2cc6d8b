#pragma once

// The palette with which the camera renders its image, and the palettes it offers. Borrows the
// core palette service, which must outlive this object.

#import <Foundation/Foundation.h>

#import "api/VREXRemotePalette.h"
#import "api/VREXCoreOwnerHolder.h"

#include "core/live/remote/Palette.h"

@interface VREXPaletteController : VREXCoreOwnerHolder {
@private
    quarn::live::remote::Palette* palette_;
}

+ (instancetype)vrexPaletteController:(quarn::live::remote::Palette*)palette;
- (instancetype)initWithPalette:(quarn::live::remote::Palette*)palette;

// nil when it cannot be read.
- (VREXRemotePalette*)getCurrentPalette;
// A nil palette, or one without a name, is refused with the generic error 22.
- (BOOL)setCurrentPalette:(VREXRemotePalette*)palette error:(NSError**)error;
// The palettes (VREXRemotePalette) in the camera's order; nil when they cannot be read.
- (NSArray*)getAvailablePalettes;

@end
