#include "core/formats/Palettedata.h"

#include "legacy/platform/ColorSpace.h"

namespace quarn::formats {

namespace {

// A stored special colour (Y, Cr, Cb) as a table entry (Y, Cb, Cr).
Palettedata::TableEntry specialEntry(Palettedata::SpecialColor color) {
    return Palettedata::TableEntry{{color.colorY, color.colorCb, color.colorCr}};
}

Palettedata::TableEntry paletteEntry(YCBCR_T const& color) { return Palettedata::TableEntry{{color.Y, color.Cb, color.Cr}}; }

}  // namespace

Palettedata::~Palettedata() = default;

void Palettedata::processPalColors(TableEntry* table, PalProcessIndices const& slots) const {
    YCBCR_T const* colors = getPaletteColors();
    std::size_t const count = colors != nullptr ? getNoOfColors() : 0;
    bool const inverted = isInverted();
    std::int32_t const highSlot = inverted ? slots.belowSpan : slots.aboveSpan;
    std::int32_t const lowSlot = inverted ? slots.aboveSpan : slots.belowSpan;
    // Without palette colours the span ends take the span colours: there is no first or last
    // colour to read.
    if (isUsingExtremes() || count == 0) {
        table[highSlot] = specialEntry(getAboveSpanColor());
        table[lowSlot] = specialEntry(getBelowSpanColor());
    } else {
        table[highSlot] = paletteEntry(colors[count - 1]);
        table[lowSlot] = paletteEntry(colors[0]);
    }
    table[slots.overflow] = isUsingOverflow() ? specialEntry(getOverflowColor()) : table[slots.aboveSpan];
    table[slots.underflow] = isUsingUnderflow() ? specialEntry(getUnderflowColor()) : table[slots.belowSpan];
    table[slots.isotherm1] = specialEntry(getIsothermColor1());
    table[slots.isotherm2] = specialEntry(getIsothermColor2());
    TableEntry* body = table + slots.firstPaletteColor;
    for (std::size_t i = 0; i < count; ++i) {
        body[i] = paletteEntry(colors[inverted ? count - 1 - i : i]);
    }
}

}  // namespace quarn::formats
