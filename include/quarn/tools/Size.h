#pragma once

#include <cstdint>

namespace quarn {

// The size of an image in pixels.
struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

constexpr bool operator==(Size lhs, Size rhs) noexcept { return lhs.width == rhs.width && lhs.height == rhs.height; }
constexpr bool operator!=(Size lhs, Size rhs) noexcept { return !(lhs == rhs); }

}  // namespace quarn
