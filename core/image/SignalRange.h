#pragma once

// A colour span in raw signal units: the lower end, then the upper end.

#include <cstdint>

namespace quarn::image {

struct SignalRange {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
};

constexpr bool operator==(SignalRange const& lhs, SignalRange const& rhs) noexcept {
    return lhs.low == rhs.low && lhs.high == rhs.high;
}
constexpr bool operator!=(SignalRange const& lhs, SignalRange const& rhs) noexcept { return !(lhs == rhs); }

}  // namespace quarn::image
