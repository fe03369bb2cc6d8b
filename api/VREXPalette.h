#pragma once

// A palette of the public interface: a self-contained copy of a core palette record (name,
// version, flags, the colours of values beyond the span and the range, and the body of colours
// from the lowest to the highest end). It changes an image only when handed to the image's
// setPalette:. Colours cross as platform colours; the record keeps studio-range YCbCr.
// One thread at a time.

#import <Foundation/Foundation.h>

#import "api/platform/UIColor.h"

#include "core/image/palettes/Palette.h"

@interface VREXPalette : NSObject {
@private
    quarn::image::palettes::Palette palette_;
}

// A copy of the whole record (an empty palette for NULL).
- (instancetype)initWithPalette:(const quarn::image::palettes::Palette*)palette;

- (quarn::image::palettes::Palette)palette;
- (void)setPalette:(quarn::image::palettes::Palette)palette;
// The held record, to hand the palette to the core.
- (const quarn::image::palettes::Palette*)nativePalette;

- (NSString*)name;
- (void)setName:(NSString*)name;
- (BOOL)isInverted;
- (void)setIsInverted:(BOOL)inverted;
- (UIColor*)aboveSpanColor;
- (void)setAboveSpanColor:(UIColor*)color;
- (UIColor*)belowSpanColor;
- (void)setBelowSpanColor:(UIColor*)color;
- (UIColor*)overflowColor;
- (void)setOverflowColor:(UIColor*)color;
- (UIColor*)underflowColor;
- (void)setUnderflowColor:(UIColor*)color;
// The body, first colour first; the setter replaces it with one colour per element.
- (NSArray*)paletteColors;
- (void)setPaletteColors:(NSArray*)colors;

// Studio-range YCbCr to RGB, in integers: R = (298 Y + 409 Cr - 56937) >> 8,
// G = (298 Y - 100 Cb - 208 Cr + 34813) >> 8, B = (298 Y + 517 Cb - 70766) >> 8, each limited
// to 0..255 (so that (16, 128, 128) is black and (235, 128, 128) white); alpha 1.
- (UIColor*)colorFromPaletteColor:(quarn::image::palettes::PaletteColor)color;
// RGB (components times 255, truncated toward zero, not limited to 0..1: a NaN counts as 0;
// alpha ignored) to studio-range YCbCr:
// Y = (66 r + 129 g + 25 b + 4224) >> 8 within 16..235, Cb = (-38 r - 74 g + 112 b + 32896) >> 8
// and Cr = (112 r - 94 g - 18 b + 32896) >> 8 within 16..240. nil gives black.
- (quarn::image::palettes::PaletteColor)paletteColorFromColor:(UIColor*)color;

@end
