#pragma once
// Small numeric helpers shared by the measurement functions.

#include <cmath>
#include <limits>
#include <new>
#include <type_traits>

#include "legacy/systemimage/CTemperature.h"

namespace measure_detail {

// A floating-point value as an integer of type T: truncated toward zero, saturated at T's
// limits; NaN gives 0.
template <typename T>
T SaturateCast(double value) {
    static_assert(std::is_integral_v<T>, "integers only");
    if (std::isnan(value)) {
        return T(0);
    }
    if (value <= static_cast<double>(std::numeric_limits<T>::lowest())) {
        return std::numeric_limits<T>::lowest();
    }
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
}

// A whole copy of a temperature: value, unit and difference flag (assignment keeps the
// target's unit).
inline void AssignWhole(CTemperature& target, const CTemperature& source) {
    static_assert(std::is_trivially_destructible_v<CTemperature>, "replaced in place");
    new (&target) CTemperature(source);
}

}  // namespace measure_detail
