#import "api/platform/UIImage.h"

@implementation UIImage

- (instancetype)initWithRGBXData:(NSData*)data
                           width:(NSInteger)width
                          height:(NSInteger)height
                     bytesPerRow:(NSInteger)bytesPerRow {
    if ((self = [super init])) {
        data_ = [data copy];
        width_ = width;
        height_ = height;
        bytesPerRow_ = bytesPerRow;
    }
    return self;
}

- (NSData*)data {
    return data_;
}

- (NSInteger)width {
    return width_;
}

- (NSInteger)height {
    return height_;
}

- (NSInteger)bytesPerRow {
    return bytesPerRow_;
}

- (CGSize)size {
    return {static_cast<CGFloat>(width_), static_cast<CGFloat>(height_)};
}

- (void)dealloc {
    [data_ release];
    [super dealloc];
}

@end
