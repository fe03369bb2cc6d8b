#pragma once

// Temperature units between the core library and the older image library.

#include "core/image/TemperatureUnit.h"
#include "legacy/systemimage/CTemperature.h"

namespace quarn::formats::alpha {

// Celsius -> 2, Fahrenheit -> 3, Kelvin -> 1; std::invalid_argument "Invalid temperature unit"
// for any other value.
CTemperature::TEMP_UNIT_T quarnToCbaTemperature(image::TemperatureUnit unit);

// 1 -> Kelvin, 2 -> Celsius, 3 -> Fahrenheit; std::invalid_argument "Unsupported temperature
// unit" for the older library's own unit 4 and "Invalid temperature unit" for any other value.
image::TemperatureUnit cbaToQuarnTemperature(CTemperature::TEMP_UNIT_T unit);

}  // namespace quarn::formats::alpha
