#import "api/VREXTextAnnotation.h"

@implementation VREXTextAnnotation

- (void)dealloc {
    [first_ release];
    [second_ release];
    [super dealloc];
}

- (NSString*)first {
    return first_;
}

- (void)setFirst:(NSString*)first {
    [first retain];
    [first_ release];
    first_ = first;
}

- (NSString*)second {
    return second_;
}

- (void)setSecond:(NSString*)second {
    [second retain];
    [second_ release];
    second_ = second;
}

- (BOOL)isEqual:(id)other {
    if (other == self) {
        return YES;
    }
    if (![other isKindOfClass:[VREXTextAnnotation class]]) {
        return NO;
    }
    VREXTextAnnotation* annotation = other;
    return [[annotation first] isEqualToString:first_] && [[annotation second] isEqualToString:second_];
}

- (NSUInteger)hash {
    return [first_ hash] ^ [second_ hash];
}

@end
