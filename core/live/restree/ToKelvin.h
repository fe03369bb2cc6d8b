#pragma once

// Network cameras keep temperatures in kelvin: every temperature written to one goes through
// this conversion.

#include "core/image/ThermalValue.h"

namespace quarn::live::remote {

// The value in kelvin: Celsius + 273.15, Fahrenheit (x - 32) * 5 / 9 + 273.15, Kelvin as it is;
// the state is not looked at. A unit outside the three throws std::invalid_argument (which
// reaches a caller as the generic code invalid_argument), so nothing is written for it.
double toKelvin(quarn::image::ThermalValue const& value);

}  // namespace quarn::live::remote
