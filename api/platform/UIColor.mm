#import "api/platform/UIColor.h"

@implementation UIColor

+ (UIColor*)colorWithRed:(CGFloat)red green:(CGFloat)green blue:(CGFloat)blue alpha:(CGFloat)alpha {
    return [[[self alloc] initWithRed:red green:green blue:blue alpha:alpha] autorelease];
}

- (instancetype)initWithRed:(CGFloat)red green:(CGFloat)green blue:(CGFloat)blue alpha:(CGFloat)alpha {
    if ((self = [super init])) {
        red_ = red;
        green_ = green;
        blue_ = blue;
        alpha_ = alpha;
    }
    return self;
}

- (BOOL)getRed:(CGFloat*)red green:(CGFloat*)green blue:(CGFloat*)blue alpha:(CGFloat*)alpha {
    CGFloat const components[] = {red_, green_, blue_, alpha_};
    CGFloat* const targets[] = {red, green, blue, alpha};
    for (int i = 0; i < 4; ++i) {
        if (targets[i] != nullptr) {
            *targets[i] = components[i];
        }
    }
    return YES;
}

@end
