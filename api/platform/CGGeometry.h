#pragma once

// Plane geometry of the public interface, on a platform without a graphics framework: points,
// sizes and rectangles in CGFloat (a double, from Foundation), and the null rectangle that
// stands for "no rectangle".

#import <Foundation/Foundation.h>

#include <limits>

struct CGPoint {
    CGFloat x;
    CGFloat y;
};

struct CGSize {
    CGFloat width;
    CGFloat height;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

// The null rectangle: an origin at infinity and no size.
inline constexpr CGRect CGRectNull = {{std::numeric_limits<CGFloat>::infinity(),
                                       std::numeric_limits<CGFloat>::infinity()},
                                      {0, 0}};

inline bool CGRectIsNull(CGRect rect) {
    return rect.origin.x == CGRectNull.origin.x || rect.origin.y == CGRectNull.origin.y;
}
