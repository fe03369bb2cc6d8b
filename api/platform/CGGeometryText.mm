#import "api/platform/CGGeometryText.h"

NSString* NSStringFromCGPoint(CGPoint point) {
    return [NSString stringWithFormat:@"{%g, %g}", point.x, point.y];
}

NSString* NSStringFromCGRect(CGRect rect) {
    return [NSString stringWithFormat:@"{{%g, %g}, {%g, %g}}", rect.origin.x, rect.origin.y, rect.size.width,
                                      rect.size.height];
}
