#pragma once

// Network cameras keep temperatures in kelvin: every temperature written to one goes through
// this conversion.

#include "core/image/ThermalValue.h"

namespace quarn::live::remote {

// The value in kelvin: Celsius + 273.15, Fahrenheit (x - 32) * 5 / 9 + 273.15; Kelvin and any
// other unit number as it is. The state is not looked at, and the conversion cannot fail.
double toKelvin(quarn::image::ThermalValue const& value);

}  // namespace quarn::live::remote
