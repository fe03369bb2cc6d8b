#pragma once

#include <cstdint>

namespace quarn {

// A horizontal or vertical line across an image, placed by one coordinate: the row of a
// horizontal line (orientation 0) or the column of a vertical one (orientation 1). Its extent
// along the other axis is the image's.
struct Line {
    std::int32_t position = 0;
    std::int32_t orientation = 0;
};

constexpr bool operator==(Line lhs, Line rhs) noexcept {
    return lhs.position == rhs.position && lhs.orientation == rhs.orientation;
}
constexpr bool operator!=(Line lhs, Line rhs) noexcept { return !(lhs == rhs); }

}  // namespace quarn
