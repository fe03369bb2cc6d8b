/*
 * Defines the measurement interface's virtual destructor out of line, in one place.
 */
#include "core/formats/Measurement.h"

namespace quarn::formats {

Measurement::~Measurement() = default;

}  // namespace quarn::formats
