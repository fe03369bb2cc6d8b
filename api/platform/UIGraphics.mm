#import "api/platform/UIGraphics.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

// One image context: its bytes and the bitmap context over them.
class GraphicsImageContext final {
public:
    GraphicsImageContext(std::size_t width, std::size_t height)
        : width_(width), height_(height), bytes_(width * height * 4, 0) {
        CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
        context_ = CGBitmapContextCreate(bytes_.data(), width, height, 8, width * 4, rgb, kCGImageAlphaNoneSkipLast);
        CGColorSpaceRelease(rgb);
    }
    ~GraphicsImageContext() { CGContextRelease(context_); }
    GraphicsImageContext(GraphicsImageContext const&) = delete;
    GraphicsImageContext& operator=(GraphicsImageContext const&) = delete;

    CGContextRef context() const { return context_; }

    UIImage* image() const {
        if (context_ == nullptr) {
            return nil;
        }
        NSData* copy = [NSData dataWithBytes:bytes_.data() length:bytes_.size()];
        return [[[UIImage alloc] initWithRGBXData:copy
                                            width:static_cast<NSInteger>(width_)
                                           height:static_cast<NSInteger>(height_)
                                      bytesPerRow:static_cast<NSInteger>(width_ * 4)] autorelease];
    }

private:
    std::size_t width_;
    std::size_t height_;
    std::vector<std::uint8_t> bytes_;
    CGContextRef context_ = nullptr;
};

std::vector<std::unique_ptr<GraphicsImageContext>>& graphicsContextStack() {
    thread_local std::vector<std::unique_ptr<GraphicsImageContext>> stack;
    return stack;
}

// A size in whole pixels: 0 for NaN, negative or absurdly large sizes.
std::size_t graphicsPixels(CGFloat points) {
    constexpr CGFloat largest = 1 << 15;
    return points >= 1 && points <= largest ? static_cast<std::size_t>(points) : 0;
}

}  // namespace

void UIGraphicsBeginImageContextWithOptions(CGSize size, BOOL /*opaque*/, CGFloat /*scale*/) {
    graphicsContextStack().push_back(
        std::make_unique<GraphicsImageContext>(graphicsPixels(size.width), graphicsPixels(size.height)));
}

CGContextRef UIGraphicsGetCurrentContext() {
    auto const& stack = graphicsContextStack();
    return stack.empty() ? nullptr : stack.back()->context();
}

UIImage* UIGraphicsGetImageFromCurrentImageContext() {
    auto const& stack = graphicsContextStack();
    return stack.empty() ? nil : stack.back()->image();
}

void UIGraphicsEndImageContext() {
    auto& stack = graphicsContextStack();
    if (!stack.empty()) {
        stack.pop_back();
    }
}
