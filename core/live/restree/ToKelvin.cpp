#include "core/live/restree/ToKelvin.h"

namespace quarn::live::remote {

// asKelvin passes a value of an unknown unit through unchanged.
double toKelvin(quarn::image::ThermalValue const& value) { return value.asKelvin().value; }

}  // namespace quarn::live::remote
