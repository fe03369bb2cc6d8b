#pragma once

// The size checks of the CPU filters that compute an output size from a factor: a side is
// taken only when it is finite and at least 1, and a plane only when a CPUBuffer can hold it
// (rows padded to 16 bytes, at most 2^31 − 1 bytes in all). Sides are passed as floating-point
// values, so a product too large for an int is refused rather than wrapped.

#include <cmath>
#include <cstdint>
#include <limits>

namespace quarn::filterChain::detail {

// The side as an int when it is finite, at least 1 and no larger than an int holds.
inline bool validSide(double side, int& out) noexcept {
    if (!std::isfinite(side) || side < 1.0 || side > static_cast<double>(std::numeric_limits<int>::max())) {
        return false;
    }
    out = static_cast<int>(side);
    return true;
}

// Whether a CPUBuffer of width × height pixels of bytesPerPixel bytes can be made.
inline bool cpuBufferHolds(std::int64_t width, std::int64_t height, int bytesPerPixel) noexcept {
    if (width < 1 || height < 1 || bytesPerPixel < 1) return false;
    std::int64_t const limit = std::numeric_limits<std::int32_t>::max();
    if (width > limit / bytesPerPixel) return false;
    std::int64_t const stride = (width * bytesPerPixel + 15) / 16 * 16;
    return stride <= limit && height <= limit / stride;
}

}  // namespace quarn::filterChain::detail
