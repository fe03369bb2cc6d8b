#pragma once

#include <cstdint>

namespace quarn {

// A version of three numbers: major, minor and a third (patch) number.
struct Version {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;
};

constexpr bool operator==(Version const& lhs, Version const& rhs) noexcept {
    return lhs.major == rhs.major && lhs.minor == rhs.minor && lhs.patch == rhs.patch;
}
constexpr bool operator!=(Version const& lhs, Version const& rhs) noexcept { return !(lhs == rhs); }

}  // namespace quarn
