#pragma once

// A public thermal value handed to a member as an argument, as the core record; nil is refused
// with std::invalid_argument, so that the member reports or logs it like any core refusal.

#import "api/VREXThermalValue.h"

#include <optional>
#include <stdexcept>

#include "api/detail/Refusals.h"

namespace quarn::api::detail {

inline image::ThermalValue requiredThermalValue(VREXThermalValue* value) {
    if (value == nil) {
        throw std::invalid_argument("No thermal value given");
    }
    return *[value getQuarnValue];
}

inline VREXThermalValue* thermalValueObject(image::ThermalValue const& value) {
    return [[[VREXThermalValue alloc] initWithThermalValue:&value] autorelease];
}

// The value object of what `read` answers, or nil (after the log line) when it throws: a
// refused read must not come back as a reading (a default record is a valid 0 Kelvin).
template <typename Read>
VREXThermalValue* thermalValueOrLogRefusal(char const* member, Read&& read) {
    std::optional<image::ThermalValue> value;
    runOrLogRefusal(member, [&] { value = read(); });
    return value ? thermalValueObject(*value) : nil;
}

}  // namespace quarn::api::detail
