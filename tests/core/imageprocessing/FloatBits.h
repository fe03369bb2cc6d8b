#pragma once

// Bit patterns of single-precision values, and the special values the tests use.

#include <cstdint>
#include <cstring>
#include <limits>

namespace quarn::imageProcessing::testing {

inline constexpr float kInf = std::numeric_limits<float>::infinity();
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline std::uint32_t bitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline float floatOf(std::uint32_t b) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

}  // namespace quarn::imageProcessing::testing
