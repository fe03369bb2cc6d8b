#pragma once

// The platform's texts of points and rectangles: "{x, y}" and "{{x, y}, {width, height}}",
// each number in its shortest form ("%g").

#import <Foundation/Foundation.h>

#import "api/platform/CGGeometry.h"

NSString* NSStringFromCGPoint(CGPoint point);
NSString* NSStringFromCGRect(CGRect rect);
