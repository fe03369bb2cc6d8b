#pragma once

// Platform dates reach the core as system-clock microseconds since 1970: the seconds are
// multiplied by 1000.0, truncated toward zero to whole milliseconds and multiplied by 1000. A
// date without such a count (NaN, or beyond the signed 64-bit range of microseconds, about
// 292,000 years from 1970) is refused rather than converted, which would be undefined.

#include <cstdint>
#include <limits>
#include <system_error>

namespace quarn::api::detail {

// std::system_error with the generic code 22 (invalid argument) for a date without a count.
inline std::int64_t toSystemMicroseconds(double secondsSince1970) {
    double const milliseconds = secondsSince1970 * 1000.0;
    // -2^63 and 2^63 are exact doubles; strictly inside them (which NaN never is) the
    // truncation is a 64-bit number.
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double beyond = -lowest;
    constexpr std::int64_t perMillisecond = 1000;
    if (milliseconds >= lowest && milliseconds < beyond) {
        auto const whole = static_cast<std::int64_t>(milliseconds);
        if (whole >= std::numeric_limits<std::int64_t>::min() / perMillisecond &&
            whole <= std::numeric_limits<std::int64_t>::max() / perMillisecond) {
            return whole * perMillisecond;
        }
    }
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "Date is outside the range of system times");
}

}  // namespace quarn::api::detail
