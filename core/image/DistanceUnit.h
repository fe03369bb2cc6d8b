#pragma once

#include <cstdint>

namespace quarn::image {

// The unit of object distances handed to and from an image.
enum class DistanceUnit : std::int32_t {
    meters = 0,
    feet = 1,
};

}  // namespace quarn::image
