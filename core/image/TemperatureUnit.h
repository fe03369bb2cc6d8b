#pragma once

#include <cstdint>

namespace quarn::image {

// The unit a temperature is expressed in.
enum class TemperatureUnit : std::int32_t {
    celsius = 0,
    fahrenheit = 1,
    kelvin = 2,
};

}  // namespace quarn::image
