#pragma once

// The scaling of a picture-in-picture rectangle coordinate, shared by the CPU and GL
// picture-in-picture fusions.

#include <cmath>
#include <limits>

namespace quarn::filterChain::detail {

// trunc(value × scale + 0.5) in single precision, saturated to the int range; the value
// itself when the product is NaN. Converting a NaN or a float beyond the int range to int is
// undefined.
inline int scaledPipCoordinate(int value, float scale) {
    float const scaled = static_cast<float>(value) * scale + 0.5f;
    if (std::isnan(scaled)) return value;
    if (scaled >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (scaled <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(scaled);
}

}  // namespace quarn::filterChain::detail
