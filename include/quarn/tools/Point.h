#pragma once

#include <cstdint>

namespace quarn {

// A pixel position: column x and row y.
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

constexpr bool operator==(Point lhs, Point rhs) noexcept { return lhs.x == rhs.x && lhs.y == rhs.y; }
constexpr bool operator!=(Point lhs, Point rhs) noexcept { return !(lhs == rhs); }

}  // namespace quarn
