#import "api/VREXPalette.h"

#import "api/detail/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using quarn::image::palettes::Palette;
using quarn::image::palettes::PaletteColor;

namespace {

std::uint8_t paletteChannel(int value, int low, int high) {
    return static_cast<std::uint8_t>(std::clamp(value, low, high));
}

// A colour component times 255, truncated toward zero. A NaN component counts as 0 and one whose
// product lies beyond the 32-bit range is held at its end: converting such a float to an integer
// is undefined behaviour. The weighted sums below run in 64 bits, so no product can overflow.
std::int64_t paletteComponentByte(CGFloat component) {
    if (std::isnan(component)) {
        return 0;
    }
    CGFloat const scaled = component * 255.0;
    constexpr CGFloat low = static_cast<CGFloat>(std::numeric_limits<std::int32_t>::min());
    constexpr CGFloat high = static_cast<CGFloat>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int64_t>(std::clamp(scaled, low, high));
}

// The luma taken as unsigned before its clamp: a negative sum wraps to a large number, so it
// ends at the top of the range, not the bottom.
std::uint8_t lumaChannel(std::int64_t value) {
    return value < 0 ? 235 : static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 16, 235));
}

std::uint8_t chromaChannel(std::int64_t value) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 16, 240));
}

}  // namespace

@implementation VREXPalette

- (instancetype)initWithPalette:(const Palette*)palette {
    if ((self = [super init]) && palette != nullptr) {
        palette_ = *palette;
    }
    return self;
}

- (Palette)palette {
    return palette_;
}

- (void)setPalette:(Palette)palette {
    palette_ = std::move(palette);
}

- (const Palette*)nativePalette {
    return &palette_;
}

- (NSString*)name {
    return quarn::api::detail::toNSString(palette_.name);
}

- (void)setName:(NSString*)name {
    palette_.name = quarn::api::detail::toStdString(name);
}

- (BOOL)isInverted {
    return palette_.isInverted ? YES : NO;
}

- (void)setIsInverted:(BOOL)inverted {
    palette_.isInverted = inverted != NO;
}

- (UIColor*)aboveSpanColor {
    return [self colorFromPaletteColor:palette_.aboveSpanColor];
}

- (void)setAboveSpanColor:(UIColor*)color {
    palette_.aboveSpanColor = [self paletteColorFromColor:color];
}

- (UIColor*)belowSpanColor {
    return [self colorFromPaletteColor:palette_.belowSpanColor];
}

- (void)setBelowSpanColor:(UIColor*)color {
    palette_.belowSpanColor = [self paletteColorFromColor:color];
}

- (UIColor*)overflowColor {
    return [self colorFromPaletteColor:palette_.overflowColor];
}

- (void)setOverflowColor:(UIColor*)color {
    palette_.overflowColor = [self paletteColorFromColor:color];
}

- (UIColor*)underflowColor {
    return [self colorFromPaletteColor:palette_.underflowColor];
}

- (void)setUnderflowColor:(UIColor*)color {
    palette_.underflowColor = [self paletteColorFromColor:color];
}

- (NSArray*)paletteColors {
    NSMutableArray* colors = [NSMutableArray arrayWithCapacity:palette_.paletteColors.size()];
    for (PaletteColor const color : palette_.paletteColors) {
        [colors addObject:[self colorFromPaletteColor:color]];
    }
    return colors;
}

- (void)setPaletteColors:(NSArray*)colors {
    palette_.paletteColors.clear();
    palette_.paletteColors.reserve([colors count]);
    for (UIColor* color in colors) {
        palette_.paletteColors.push_back([self paletteColorFromColor:color]);
    }
}

- (UIColor*)colorFromPaletteColor:(PaletteColor)color {
    int const y = color.colorY;
    int const cr = color.colorCr;
    int const cb = color.colorCb;
    // Arithmetic shifts of possibly negative sums, as the conversion is defined.
    int const red = (298 * y + 409 * cr - 56937) >> 8;
    int const green = (298 * y - 100 * cb - 208 * cr + 34813) >> 8;
    int const blue = (298 * y + 517 * cb - 70766) >> 8;
    return [UIColor colorWithRed:paletteChannel(red, 0, 255) / 255.0
                           green:paletteChannel(green, 0, 255) / 255.0
                            blue:paletteChannel(blue, 0, 255) / 255.0
                           alpha:1.0];
}

- (PaletteColor)paletteColorFromColor:(UIColor*)color {
    CGFloat red = 0.0;
    CGFloat green = 0.0;
    CGFloat blue = 0.0;
    [color getRed:&red green:&green blue:&blue alpha:nullptr];
    std::int64_t const r = paletteComponentByte(red);
    std::int64_t const g = paletteComponentByte(green);
    std::int64_t const b = paletteComponentByte(blue);
    PaletteColor made;
    made.colorY = lumaChannel((66 * r + 129 * g + 25 * b + 4224) >> 8);
    made.colorCb = chromaChannel((-38 * r - 74 * g + 112 * b + 32896) >> 8);
    made.colorCr = chromaChannel((112 * r - 94 * g - 18 * b + 32896) >> 8);
    return made;
}

@end
