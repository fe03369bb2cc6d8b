#pragma once

// What an isotherm marks (its condition) and how it colours the pixels it marks (its fill).

#include <cstdint>
#include <tuple>
#include <vector>

#include "core/image/ThermalValue.h"
#include "core/imageprocessing/PixelTypes.h"
#include "quarn/tools/Variant.h"

namespace quarn::image::isotherms {

namespace isothermTypes {

// Pixels above the threshold.
struct Above {
    ThermalValue threshold;
};

// Pixels below the threshold.
struct Below {
    ThermalValue threshold;
};

// Pixels between the two limits.
struct Interval {
    ThermalValue low;
    ThermalValue high;
};

// Pixels at risk of condensation.
struct Dew {};

// Conditions are equal when their limits have the same state and lie within 0.01 K of each
// other, whatever their units; two dew-point conditions are always equal.
inline bool operator==(Above const& lhs, Above const& rhs) noexcept { return areNear(lhs.threshold, rhs.threshold, 0.01); }
inline bool operator!=(Above const& lhs, Above const& rhs) noexcept { return !(lhs == rhs); }
inline bool operator==(Below const& lhs, Below const& rhs) noexcept { return areNear(lhs.threshold, rhs.threshold, 0.01); }
inline bool operator!=(Below const& lhs, Below const& rhs) noexcept { return !(lhs == rhs); }
inline bool operator==(Interval const& lhs, Interval const& rhs) noexcept {
    return areNear(lhs.low, rhs.low, 0.01) && areNear(lhs.high, rhs.high, 0.01);
}
inline bool operator!=(Interval const& lhs, Interval const& rhs) noexcept { return !(lhs == rhs); }
constexpr bool operator==(Dew, Dew) noexcept { return true; }
constexpr bool operator!=(Dew, Dew) noexcept { return false; }

}  // namespace isothermTypes

namespace fillModes {

// How the fill colour lies over the palette.
enum class BlendingMode : std::int32_t {
    solid = 0,
    transparent = 1,
    unchanged = 2,
    linked = 3,
};

// A palette of the isotherm's own.
struct Palette {
    std::vector<Ycbcr> colors;
};

}  // namespace fillModes

// Fill colours by name: the palette's two isotherm colours, or a fixed colour.
enum class PresetColor : std::int32_t {
    palette1 = 0,
    palette2 = 1,
    red = 2,
    green = 3,
    blue = 4,
    yellow = 5,
    cyan = 6,
    magenta = 7,
    gray = 8,
};

// The condition of an isotherm; monostate for none.
using Condition =
    quarn::variant<quarn::monostate, isothermTypes::Above, isothermTypes::Below, isothermTypes::Interval, isothermTypes::Dew>;

// One colour laid on as the blending mode says.
using ColorFill = std::tuple<fillModes::BlendingMode, quarn::variant<PresetColor, Ycbcr>>;

// The fill of an isotherm; monostate for none.
using Fill = quarn::variant<quarn::monostate, ColorFill, fillModes::Palette>;

// One isotherm: its condition and its fill.
using IsothermData = std::tuple<Condition, Fill>;

}  // namespace quarn::image::isotherms
