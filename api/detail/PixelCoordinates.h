#pragma once

// Coordinates and sizes cross the interface as doubles and reach the core as 32-bit pixel
// numbers, truncated toward zero. A double that has no such number (NaN, an infinity, or a
// value outside the 32-bit range) is refused rather than converted, which would be undefined.

#import "api/platform/CGGeometry.h"

#include <cstdint>
#include <limits>
#include <system_error>

#include "quarn/tools/Point.h"
#include "quarn/tools/Rectangle.h"

namespace quarn::api::detail {

// std::system_error with the generic code 22 (invalid argument) for a value without a pixel number.
inline std::int32_t toPixelCoordinate(double value) {
    // Strictly between these bounds (which NaN never is) a value truncates into the 32-bit range,
    // and the conversion itself truncates toward zero: no rounding call on the way of every point.
    constexpr double below = static_cast<double>(std::numeric_limits<std::int32_t>::min()) - 1.0;
    constexpr double above = static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0;
    if (!(value > below && value < above)) {
        // Refused, not converted: the conversion of such a value is undefined, and a clamped one
        // would hand the core a cut coordinate that points at another pixel.
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Coordinate is not a 32-bit pixel number");
    }
    return static_cast<std::int32_t>(value);
}

inline Point toPixelPoint(double x, double y) { return Point{toPixelCoordinate(x), toPixelCoordinate(y)}; }

inline Rectangle toPixelRectangle(double x, double y, double width, double height) {
    return Rectangle{toPixelCoordinate(x), toPixelCoordinate(y), toPixelCoordinate(width), toPixelCoordinate(height)};
}

// A pixel position as a platform point.
inline CGPoint toCGPoint(Point point) {
    return CGPoint{static_cast<CGFloat>(point.x), static_cast<CGFloat>(point.y)};
}

}  // namespace quarn::api::detail
