/*
 * Defines the destructor reached when a format is deleted through Format.
 */
#include "core/formats/Format.h"

namespace quarn::formats {

Format::~Format() = default;

}  // namespace quarn::formats
