#import "api/platform/NSValueCGGeometry.h"

#include <cstring>

@implementation NSValue (VREXCGGeometry)

+ (NSValue*)valueWithCGPoint:(CGPoint)point {
    return [NSValue valueWithPoint:NSMakePoint(point.x, point.y)];
}

- (CGPoint)CGPointValue {
    NSPoint const point = [self pointValue];
    return CGPoint{point.x, point.y};
}

- (BOOL)holdsCGPoint {
    return std::strcmp([self objCType], @encode(NSPoint)) == 0 ? YES : NO;
}

@end
