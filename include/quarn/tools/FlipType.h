#pragma once

#include <cstdint>

namespace quarn {

// A mirroring of an image: leftRight swaps columns, topBottom swaps rows, both does both.
enum class FlipType : std::int32_t {
    none = 0,
    leftRight = 1,
    topBottom = 2,
    both = 3,
};

}  // namespace quarn
