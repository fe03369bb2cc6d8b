#pragma once

#include <cstdint>

namespace quarn {

// An area of pixels: its top-left corner (x, y) and its width and height.
struct Rectangle {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

constexpr bool operator==(Rectangle const& lhs, Rectangle const& rhs) noexcept {
    return lhs.x == rhs.x && lhs.y == rhs.y && lhs.width == rhs.width && lhs.height == rhs.height;
}
constexpr bool operator!=(Rectangle const& lhs, Rectangle const& rhs) noexcept { return !(lhs == rhs); }

}  // namespace quarn
