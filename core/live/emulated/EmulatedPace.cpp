/*
 * Checks a pace factor once, on construction, then multiplies wait lengths by it in double
 * arithmetic: 2 s at a factor of 0.01 becomes 20 ms.
 */
#include "core/live/emulated/EmulatedPace.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quarn::live {

EmulatedPace::EmulatedPace(double factor) : factor_(factor) {
    // Written as a negated comparison because NaN compares false with everything and so is refused
    // too.
    if (!(factor > 0.0) || !std::isfinite(factor)) {
        throw std::invalid_argument("EmulatedPace: the factor must be a finite number above 0");
    }
}

std::chrono::nanoseconds EmulatedPace::scaledNanoseconds(double realNanoseconds) const {
    double const nanoseconds = realNanoseconds * factor_;
    // Half the integer range, about 146 years: near the full maximum, rounding to double could
    // give a value the cast back cannot hold.
    double const limit = static_cast<double>(std::numeric_limits<std::chrono::nanoseconds::rep>::max() / 2);
    if (nanoseconds >= limit) return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(limit));
    if (nanoseconds <= -limit) return std::chrono::nanoseconds(-static_cast<std::chrono::nanoseconds::rep>(limit));
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(nanoseconds));
}

}  // namespace quarn::live
