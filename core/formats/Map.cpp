/*
 * Defines the abstract map's virtual destructor out of line, in one place.
 */
#include "core/formats/Map.h"

namespace quarn::formats {

Map::~Map() = default;

}  // namespace quarn::formats
