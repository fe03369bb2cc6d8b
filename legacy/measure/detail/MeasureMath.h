#pragma once
// Small numeric helpers shared by the measurement functions.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// The extremes of n raw values for a statistic that leaves raw 0 out: the lowest value less
// one (raw 0 wraps to 0xFFFF, so it takes part only when nothing else does) and the highest
// value. The values are compared as signed numbers with the sign bit flipped, which keeps
// their order and which the baseline vector instructions compare directly (they have no
// unsigned 16-bit minimum or maximum).
struct RawExtremes {
    std::uint16_t lowMinus1 = 0xFFFF;
    std::uint16_t high = 0;
};

inline RawExtremes RawExtremesOf(const std::uint16_t* values, std::size_t n) {
    constexpr unsigned int kFlip = 0x8000u;
    std::int16_t low = std::numeric_limits<std::int16_t>::max();
    std::int16_t high = std::numeric_limits<std::int16_t>::min();
    for (std::size_t i = 0; i < n; ++i) {
        low = std::min(low, static_cast<std::int16_t>(static_cast<std::uint16_t>(values[i] - 1u) ^ kFlip));
        high = std::max(high, static_cast<std::int16_t>(values[i] ^ kFlip));
    }
    return {static_cast<std::uint16_t>(static_cast<std::uint16_t>(low) ^ kFlip),
            static_cast<std::uint16_t>(static_cast<std::uint16_t>(high) ^ kFlip)};
}

// The index of the first of n values equal to target (n when none is). Spans of 32 values are
// tested whole, which the compiler turns into a few vector comparisons, and only the span
// that holds the value is searched one by one.
inline std::size_t FirstIndexOf(const std::uint16_t* values, std::size_t n, std::uint16_t target) {
    constexpr std::size_t kSpan = 32;
    std::size_t start = 0;
    for (; start + kSpan <= n; start += kSpan) {
        // A mask of the element's own width (a bool is not vectorized).
        std::uint16_t hit = 0;
        for (std::size_t i = 0; i < kSpan; ++i) {
            hit |= static_cast<std::uint16_t>(values[start + i] == target ? 0xFFFFu : 0u);
        }
        if (hit != 0) {
            break;
        }
    }
    return static_cast<std::size_t>(std::find(values + start, values + n, target) - values);
}

}  // namespace measure_detail
