/*
 * Pairs each built-in palette's descriptive header with its colour table and turns the two into a
 * Palette object. The tables come from an include placed inside the anonymous namespace, so their
 * names stay local to this translation unit. Each getter passes a header, written out or made by
 * greyHeader, and its table to makeBuiltinPalette, and keeps the result in a function-local
 * static. Callers may therefore keep a reference or pointer to a palette, but cannot change it.
 */
#include "core/image/palettes/BuiltinPalettes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::image::palettes {
namespace {

#include "core/image/palettes/BuiltinPaletteTables.inc"

// Filled by position in the getters, so the order of the members is part of the contract. The six
// colours share one type: exchanging two of them would still compile and silently give, say, the
// overflow colour to underflow.
struct BuiltinPaletteHeader {
    char const* name;
    std::int32_t major, minor, edit;
    char const* date;
    std::uint8_t stretch;
    PaletteColor overflow, underflow, aboveSpan, belowSpan, isotherm1, isotherm2;
};

// The special colours most built-in palettes share.
constexpr PaletteColor kBuiltinRed{67, 216, 98};
// Components are in PaletteColor's order, Y, Cr, Cb: this one has Y 41, Cr 110 and Cb 240.
constexpr PaletteColor kBuiltinBlue{41, 110, 240};

// N is deduced from the table itself, so a palette has as many colours as its table has rows, and
// a table without exactly three columns does not compile.
template <std::size_t N>
Palette makeBuiltinPalette(BuiltinPaletteHeader const& header, std::uint8_t const (&colors)[N][3]) {
    Palette palette;
    palette.name = header.name;
    palette.major = header.major;
    palette.minor = header.minor;
    palette.edit = header.edit;
    palette.date = header.date;
    palette.stretch = header.stretch;
    // Method and inversion are the same for all built-in palettes, so the header has no members
    // for them.
    palette.method = 0;
    palette.isInverted = false;
    palette.overflowColor = header.overflow;
    palette.underflowColor = header.underflow;
    palette.aboveSpanColor = header.aboveSpan;
    palette.belowSpanColor = header.belowSpan;
    palette.isotherm1Color = header.isotherm1;
    palette.isotherm2Color = header.isotherm2;
    palette.paletteColors.reserve(N);
    // Columns are copied by position, so a table row must hold Y, Cr, Cb; a row in the more common
    // Y, Cb, Cr order would exchange the two chroma channels.
    for (auto const& color : colors) palette.paletteColors.push_back(PaletteColor{color[0], color[1], color[2]});
    return palette;
}

// The header of the grey palettes and the colour wheels.
BuiltinPaletteHeader greyHeader(char const* name, char const* date) {
    // Above and below the span lie neutral greys: with both chroma values at 128 only the luma
    // counts, 145 above and 100 below.
    return {name, 1, 1, 2, date, 0, kBuiltinRed, kBuiltinBlue, {145, 128, 128}, {100, 128, 128}, {100, 32, 32},
            {100, 216, 98}};
}

}  // namespace

Palette const& getPalette_iron() {
    static Palette const palette = makeBuiltinPalette(
        {"iron", 1, 1, 1, "07-Oct-2010", 0, kBuiltinRed, kBuiltinBlue, {170, 128, 128}, {50, 128, 128},
         {100, 128, 128}, {100, 110, 240}},
        kColors_iron);
    return palette;
}

Palette const& getPalette_Arctic() {
    // The below-span colour equals kBuiltinRed in value but is written out, so an edit of that
    // constant does not reach it; the same holds for lava.
    static Palette const palette = makeBuiltinPalette(
        {"Arctic", 1, 1, 1, "05-Oct-2010", 2, {53, 191, 107}, {30, 118, 191}, {36, 114, 216}, {67, 216, 98},
         {117, 54, 70}, {210, 146, 16}},
        kColors_Arctic);
    return palette;
}

Palette const& getPalette_blackhot() {
    static Palette const palette = makeBuiltinPalette(greyHeader("blackhot", "04-Dec-2013"), kColors_blackhot);
    return palette;
}

Palette const& getPalette_bw() {
    static Palette const palette = makeBuiltinPalette(greyHeader("bw", "07-Oct-2010"), kColors_bw);
    return palette;
}

Palette const& getPalette_Coldest() {
    static Palette const palette = makeBuiltinPalette(greyHeader("Coldest", "07-Oct-2010"), kColors_Coldest);
    return palette;
}

Palette const& getPalette_ColorWheel_Redhot() {
    static Palette const palette =
        makeBuiltinPalette(greyHeader("ColorWheel_Redhot", "27-Mar-2014"), kColors_ColorWheel_Redhot);
    return palette;
}

Palette const& getPalette_ColorWheel6() {
    static Palette const palette = makeBuiltinPalette(greyHeader("ColorWheel6", "3-Apr-2014"), kColors_ColorWheel6);
    return palette;
}

Palette const& getPalette_ColorWheel12() {
    static Palette const palette =
        makeBuiltinPalette(greyHeader("ColorWheel12", "3-Apr-2014"), kColors_ColorWheel12);
    return palette;
}

Palette const& getPalette_DoubleRainbow2() {
    // The date is kept as plain text and nothing here parses it, so its spelling may differ
    // between palettes, as with the full month name here.
    static Palette const palette = makeBuiltinPalette(
        {"DoubleRainbow2", 1, 2, 1, "21-March-2014", 2, kBuiltinRed, kBuiltinBlue, {170, 128, 128},
         {50, 128, 128}, {100, 128, 128}, {150, 32, 32}},
        kColors_DoubleRainbow2);
    return palette;
}

Palette const& getPalette_lava() {
    static Palette const palette = makeBuiltinPalette(
        {"lava", 1, 1, 1, "05-Oct-2010", 0, {235, 128, 128}, {16, 128, 128}, {126, 128, 128}, {67, 216, 98},
         {137, 40, 58}, {210, 146, 16}},
        kColors_lava);
    return palette;
}

Palette const& getPalette_rainbow() {
    static Palette const palette = makeBuiltinPalette(
        {"rainbow", 1, 2, 1, "09-Oct-2001", 2, kBuiltinRed, kBuiltinBlue, {170, 128, 128}, {50, 128, 128},
         {100, 128, 128}, {150, 32, 32}},
        kColors_rainbow);
    return palette;
}

Palette const& getPalette_rainHC() {
    // Differs from rainbow's header in the version, in stretch (1, not 2) and in the luma of the
    // below-span grey (60, not 50).
    static Palette const palette = makeBuiltinPalette(
        {"rainHC", 1, 1, 1, "09-Oct-2001", 1, kBuiltinRed, kBuiltinBlue, {170, 128, 128}, {60, 128, 128},
         {100, 128, 128}, {150, 32, 32}},
        kColors_rainHC);
    return palette;
}

Palette const& getPalette_whitehot() {
    static Palette const palette = makeBuiltinPalette(greyHeader("whitehot", "07-Oct-2010"), kColors_whitehot);
    return palette;
}

Palette const& getPalette_Hottest() {
    static Palette const palette = makeBuiltinPalette(greyHeader("Hottest", "07-Oct-2010"), kColors_Hottest);
    return palette;
}

// The value is defined with the tables in the include, so it has to be kept in step with them when
// a table changes.
int builtinPaletteMaxStep() noexcept { return kBuiltinPaletteMaxStep; }

}  // namespace quarn::image::palettes
