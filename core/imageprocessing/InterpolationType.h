#pragma once

// The interpolation kind that geometry filters carry as a parameter.

#include <cstdint>

namespace quarn {

enum class InterpolationType : std::int32_t {
    undefined = 0,  // no interpolation chosen
    nearest = 1,    // nearest neighbour
    linear = 2,     // bilinear
    cubic = 3,      // bicubic
    lanczos = 4,    // Lanczos over 8 x 8 neighbours
    area = 5,       // pixel-area resampling
    box = 6,        // box-filter down-sampling
};

}  // namespace quarn
