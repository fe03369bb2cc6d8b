#pragma once

// Boxing platform points in Foundation values, on a platform without a graphics framework.
// Stored as Foundation's own point (GNUstep mistakes a struct encoded as CGPoint for its
// point and keeps only part of it when given raw bytes).

#import <Foundation/Foundation.h>

#import "api/platform/CGGeometry.h"

@interface NSValue (VREXCGGeometry)

+ (NSValue*)valueWithCGPoint:(CGPoint)point;
// The point of a value made by valueWithCGPoint: or valueWithPoint:.
- (CGPoint)CGPointValue;
// Whether the value holds a point.
- (BOOL)holdsCGPoint;

@end
