#pragma once

// A public thermal value handed to a member as an argument, as the core record; nil is refused
// with std::invalid_argument, so that the member reports or logs it like any core refusal.

#import "api/VREXThermalValue.h"

#include <stdexcept>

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

}  // namespace quarn::api::detail
