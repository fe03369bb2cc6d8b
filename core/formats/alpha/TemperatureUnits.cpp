/*
 * Maps temperature units between the two libraries with a pair of switches that undo each other
 * for Celsius, Fahrenheit and Kelvin.
 */
#include "core/formats/alpha/TemperatureUnits.h"

#include <stdexcept>

namespace quarn::formats::alpha {

CTemperature::TEMP_UNIT_T quarnToCbaTemperature(image::TemperatureUnit unit) {
    switch (unit) {
        case image::TemperatureUnit::celsius: return CTemperature::TEMP_UNIT_CELSIUS;
        case image::TemperatureUnit::fahrenheit: return CTemperature::TEMP_UNIT_FAHRENHEIT;
        case image::TemperatureUnit::kelvin: return CTemperature::TEMP_UNIT_KELVIN;
    }
    // Reached only by a value outside the named units, such as a cast integer; the switch has no
    // default, so compilers can warn about an unhandled enumerator.
    throw std::invalid_argument("Invalid temperature unit");
}

image::TemperatureUnit cbaToQuarnTemperature(CTemperature::TEMP_UNIT_T unit) {
    switch (unit) {
        case CTemperature::TEMP_UNIT_KELVIN: return image::TemperatureUnit::kelvin;
        case CTemperature::TEMP_UNIT_CELSIUS: return image::TemperatureUnit::celsius;
        case CTemperature::TEMP_UNIT_FAHRENHEIT: return image::TemperatureUnit::fahrenheit;
        // A named unit without a counterpart in image::TemperatureUnit, hence its own message.
        case CTemperature::TEMP_UNIT_OWN: throw std::invalid_argument("Unsupported temperature unit");
    }
    throw std::invalid_argument("Invalid temperature unit");
}

}  // namespace quarn::formats::alpha
