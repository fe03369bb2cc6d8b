#import "api/VREXThermalImage.h"

#include <cstdlib>
#include <cstring>
#include <utility>

@implementation VREXThermalImage

+ (UIImage*)toUIImage:(const quarn::filterChain::CPUBufferView&)view {
    constexpr long long rgbxBytesPerPixel = 4;
    std::uint8_t const* pixels = std::as_const(view).getData();
    if (view.colorSpace != quarn::ColorSpaceType::rgba || pixels == nullptr || view.width <= 0 ||
        view.height <= 0 || static_cast<long long>(view.stride) < view.width * rgbxBytesPerPixel) {
        return nil;
    }
    // One copy into memory the data object takes over (Foundation's own copying constructor
    // costs a good deal more than the copy itself here).
    std::size_t const length = static_cast<std::size_t>(view.height) * static_cast<std::size_t>(view.stride);
    void* copy = std::malloc(length);
    if (copy == nullptr) {
        return nil;
    }
    std::memcpy(copy, pixels, length);
    NSData* bytes = [NSData dataWithBytesNoCopy:copy length:length freeWhenDone:YES];
    return [[[UIImage alloc] initWithRGBXData:bytes width:view.width height:view.height
                                  bytesPerRow:view.stride] autorelease];
}

@end
