#pragma once

#include <cstdint>

namespace quarn {

// A circle of pixels: the column x and row y of its centre, and its radius.
struct Circle {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t radius = 0;
};

constexpr bool operator==(Circle const& lhs, Circle const& rhs) noexcept {
    return lhs.x == rhs.x && lhs.y == rhs.y && lhs.radius == rhs.radius;
}
constexpr bool operator!=(Circle const& lhs, Circle const& rhs) noexcept { return !(lhs == rhs); }

}  // namespace quarn
