#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::image::palettes {

// One palette colour in BT.601 YCbCr with studio range; note the order: Cr before Cb.
struct PaletteColor {
    std::uint8_t colorY = 0;
    std::uint8_t colorCr = 0;
    std::uint8_t colorCb = 0;
};

constexpr bool operator==(PaletteColor lhs, PaletteColor rhs) noexcept {
    return lhs.colorY == rhs.colorY && lhs.colorCr == rhs.colorCr && lhs.colorCb == rhs.colorCb;
}
constexpr bool operator!=(PaletteColor lhs, PaletteColor rhs) noexcept { return !(lhs == rhs); }

// A palette: the colours of the colour span from its lower to its upper end, the colours of
// values outside the span or the measuring range and of the two isotherms, and the palette's
// name, version and flags.
struct Palette {
    std::string name;
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t edit = 0;
    std::string date;
    std::uint8_t stretch = 0;
    std::int32_t method = 0;  // 0 or 1
    bool isInverted = false;
    PaletteColor overflowColor;
    PaletteColor underflowColor;
    PaletteColor aboveSpanColor;
    PaletteColor belowSpanColor;
    PaletteColor isotherm1Color;
    PaletteColor isotherm2Color;
    std::vector<PaletteColor> paletteColors;
};

}  // namespace quarn::image::palettes
