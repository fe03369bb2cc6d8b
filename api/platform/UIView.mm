#import "api/platform/UIView.h"

@implementation CALayer

- (void)dealloc {
    [contents_ release];
    [super dealloc];
}

- (UIImage*)contents {
    return contents_;
}

- (void)setContents:(UIImage*)contents {
    [contents retain];
    [contents_ release];
    contents_ = contents;
}

- (CGSize)size {
    return size_;
}

- (void)setSize:(CGSize)size {
    size_ = size;
}

- (void)renderInContext:(CGContextRef)context {
    CGContextDrawImage(context, CGRect{{0, 0}, size_}, contents_);
}

@end

@implementation UIView

- (instancetype)initWithFrame:(CGRect)frame {
    if ((self = [super init])) {
        frame_ = frame;
        layer_ = [[CALayer alloc] init];
        [layer_ setSize:frame.size];
    }
    return self;
}

- (void)dealloc {
    [layer_ release];
    [super dealloc];
}

- (CGRect)frame {
    return frame_;
}

- (CALayer*)layer {
    return layer_;
}

@end
