#pragma once

#include <cstdint>

namespace quarn {

// A turn of an image in quarter turns: quarterTurn is 90 degrees clockwise.
enum class RotationAngle : std::int32_t {
    none = 0,
    quarterTurn = 1,
    halfTurn = 2,
    threeQuarterTurn = 3,
};

}  // namespace quarn
