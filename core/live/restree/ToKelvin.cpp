#include "core/live/restree/ToKelvin.h"

#include <stdexcept>
#include <string>

namespace quarn::live::remote {

double toKelvin(quarn::image::ThermalValue const& value) {
    using quarn::image::TemperatureUnit;
    switch (value.unit) {
        case TemperatureUnit::celsius:
        case TemperatureUnit::fahrenheit:
        case TemperatureUnit::kelvin: return value.asKelvin().value;
    }
    throw std::invalid_argument("Unknown temperature unit: " + std::to_string(static_cast<int>(value.unit)));
}

}  // namespace quarn::live::remote
