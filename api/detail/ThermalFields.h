#pragma once

// What the public thermal value and delta share: reading their unit and state as public
// numbers, making a core record's unit from a public one, and comparing two records exactly.

#include <cstdint>

#include "core/image/ThermalValue.h"

namespace quarn::api::detail {

// The public unit narrowed to the core's 32 bits.
inline image::TemperatureUnit toTemperatureUnit(unsigned long long unit) {
    return static_cast<image::TemperatureUnit>(static_cast<std::int32_t>(unit));
}

// A signed 32-bit field read as the interface's unsigned 64-bit number.
inline unsigned long long toPublicNumber(std::int32_t field) {
    return static_cast<unsigned long long>(static_cast<long long>(field));
}

template <typename Record>
bool sameFields(Record const& lhs, Record const& rhs) {
    return lhs.value == rhs.value && lhs.unit == rhs.unit && lhs.state == rhs.state;
}

}  // namespace quarn::api::detail
