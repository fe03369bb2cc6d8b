#pragma once

#include <cstdint>

namespace quarn::image {

// Where the camera pointed, in whole degrees: heading 0..359, roll -180..180, pitch -90..90 and
// tilt 0..360. An image keeps a value outside its range as 0.
struct CompassInformation {
    std::int32_t degrees = 0;
    std::int32_t roll = 0;
    std::int32_t pitch = 0;
    std::int32_t tilt = 0;
};

}  // namespace quarn::image
