/*
 * Converts a storage location to a zero-based index after a range check.
 */
#include "core/live/remote/Storage.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace quarn::live::remote {

std::size_t Storage::locationIndex(import::Location location) {
    auto const value = static_cast<std::int32_t>(location);
    // The range ends at temp, so temp must stay the highest location; unchecked, -1 would become a
    // huge index.
    if (value < 0 || value > static_cast<std::int32_t>(import::Location::temp)) {
        throw std::invalid_argument("Invalid location");
    }
    return static_cast<std::size_t>(value);
}

}  // namespace quarn::live::remote
