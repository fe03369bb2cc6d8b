#import "api/VREXThermalImage.h"

#include <utility>

@implementation VREXThermalImage

+ (UIImage*)toUIImage:(const quarn::filterChain::CPUBufferView&)view {
    constexpr long long rgbxBytesPerPixel = 4;
    std::uint8_t const* pixels = std::as_const(view).getData();
    if (view.colorSpace != quarn::ColorSpaceType::rgba || pixels == nullptr || view.width <= 0 ||
        view.height <= 0 || static_cast<long long>(view.stride) < view.width * rgbxBytesPerPixel) {
        return nil;
    }
    NSData* bytes = [NSData dataWithBytes:pixels length:static_cast<NSUInteger>(view.height) * view.stride];
    return [[[UIImage alloc] initWithRGBXData:bytes width:view.width height:view.height
                                  bytesPerRow:view.stride] autorelease];
}

@end
