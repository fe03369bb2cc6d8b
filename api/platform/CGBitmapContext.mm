#import "api/platform/CGBitmapContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

struct CGColorSpace {};

struct CGContext {
    std::uint8_t* data;
    std::size_t width;
    std::size_t height;
    std::size_t bytesPerRow;
};

namespace {

constexpr std::size_t bitmapBytesPerPixel = 4;

// The first pixel index of the rectangle's span along one axis, clipped to 0..limit.
std::size_t bitmapClippedEdge(CGFloat edge, std::size_t limit) {
    if (!(edge > 0)) {
        return 0;
    }
    return edge >= static_cast<CGFloat>(limit) ? limit : static_cast<std::size_t>(std::ceil(edge - 0.5));
}

}  // namespace

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
    return new CGColorSpace();
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
    delete space;
}

CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                   std::size_t bytesPerRow, CGColorSpaceRef space, std::uint32_t bitmapInfo) {
    if (data == nullptr || space == nullptr || bitsPerComponent != 8 || bitmapInfo != kCGImageAlphaNoneSkipLast ||
        width == 0 || height == 0 || bytesPerRow / bitmapBytesPerPixel < width) {
        return nullptr;
    }
    return new CGContext{static_cast<std::uint8_t*>(data), width, height, bytesPerRow};
}

void CGContextRelease(CGContextRef context) {
    delete context;
}

std::size_t CGBitmapContextGetWidth(CGContextRef context) {
    return context != nullptr ? context->width : 0;
}

std::size_t CGBitmapContextGetHeight(CGContextRef context) {
    return context != nullptr ? context->height : 0;
}

void CGContextDrawImage(CGContextRef context, CGRect rect, UIImage* image) {
    if (context == nullptr || image == nil || [image width] <= 0 || [image height] <= 0 || !(rect.size.width > 0) ||
        !(rect.size.height > 0)) {
        return;
    }
    auto const* source = static_cast<std::uint8_t const*>([[image data] bytes]);
    auto const sourceWidth = static_cast<std::size_t>([image width]);
    auto const sourceHeight = static_cast<std::size_t>([image height]);
    auto const sourceRow = static_cast<std::size_t>([image bytesPerRow]);
    std::size_t const left = bitmapClippedEdge(rect.origin.x, context->width);
    std::size_t const right = bitmapClippedEdge(rect.origin.x + rect.size.width, context->width);
    std::size_t const top = bitmapClippedEdge(rect.origin.y, context->height);
    std::size_t const bottom = bitmapClippedEdge(rect.origin.y + rect.size.height, context->height);
    for (std::size_t y = top; y < bottom; ++y) {
        CGFloat const v = (static_cast<CGFloat>(y) + 0.5 - rect.origin.y) / rect.size.height;
        std::size_t const sourceY = std::min(sourceHeight - 1, static_cast<std::size_t>(std::max<CGFloat>(0, v * sourceHeight)));
        std::uint8_t* target = context->data + y * context->bytesPerRow;
        for (std::size_t x = left; x < right; ++x) {
            CGFloat const u = (static_cast<CGFloat>(x) + 0.5 - rect.origin.x) / rect.size.width;
            std::size_t const sourceX =
                std::min(sourceWidth - 1, static_cast<std::size_t>(std::max<CGFloat>(0, u * sourceWidth)));
            std::memcpy(target + x * bitmapBytesPerPixel, source + sourceY * sourceRow + sourceX * bitmapBytesPerPixel,
                        bitmapBytesPerPixel);
        }
    }
}
