#pragma once

// The colour palette of a frame: its colours, its special colours (above and below the colour
// span, over- and underflow, two isotherm colours), whether it is inverted, its method, stretch
// and description, and the operations that change it. Special colours are handed out as stored,
// Y, Cr, Cb; palette colours are Y, Cb, Cr. Every change gives the palette a new frame id, which
// colour tables compare to decide whether to rebuild.

#include <cstdint>
#include <string>

#include "core/filterchain/FrameId.h"
#include "core/image/ThermalValue.h"
#include "core/image/palettes/Palette.h"
#include "core/imageprocessing/PixelTypes.h"

struct YCBCR_T;

namespace quarn::formats {

// Where processPalColors lays out the palette in a colour table.
struct PalProcessIndices {
    std::int32_t underflow = 0;
    std::int32_t belowSpan = 1;
    std::int32_t aboveSpan = 2;
    std::int32_t overflow = 3;
    std::int32_t isotherm1 = 4;
    std::int32_t isotherm2 = 5;
    std::int32_t firstPaletteColor = 6;  // the body of the palette starts here
};

class Palettedata {
public:
    // One colour table entry: Y, Cb, Cr.
    using TableEntry = Channels<std::uint8_t, 3>;
    // A special colour as stored: Y, Cr, Cb.
    using SpecialColor = image::palettes::PaletteColor;

    virtual ~Palettedata();

    virtual std::uint16_t getNoOfColors() const = 0;
    virtual std::uint16_t getNoOfConstants() const = 0;
    virtual bool isInverted() const = 0;
    virtual bool isUsingExtremes() const = 0;
    virtual SpecialColor getAboveSpanColor() const = 0;
    virtual SpecialColor getBelowSpanColor() const = 0;
    virtual SpecialColor getOverflowColor() const = 0;
    virtual SpecialColor getUnderflowColor() const = 0;
    virtual SpecialColor getIsothermColor1() const = 0;
    virtual SpecialColor getIsothermColor2() const = 0;
    virtual bool getMethod() const = 0;
    virtual std::uint8_t getStretch() const = 0;
    virtual bool isUsingUnderflow() const = 0;
    virtual bool isUsingOverflow() const = 0;
    // The palette as the image holds it now.
    virtual image::palettes::Palette getPalette() const = 0;
    // The palette the image held when this object was made.
    virtual image::palettes::Palette getPaletteFromImage() const = 0;
    virtual void setPalette(image::palettes::Palette const& palette) = 0;
    virtual void openPaletteFile(std::string const& path) = 0;
    // getNoOfColors() colours, Y, Cb, Cr; null without a palette.
    virtual YCBCR_T const* getPaletteColors() const = 0;
    virtual void setPaletteTemperatureSpan(image::ThermalValue const& min, image::ThermalValue const& max) = 0;
    virtual void reversePalette() = 0;
    virtual std::string getPaletteDescription() const = 0;
    virtual filterChain::FrameId getFrameId() const = 0;

    // Lays the palette out in a colour table (Y, Cb, Cr entries): the six special colours at
    // their slots and the palette's colours from the body slot on (reversed when inverted). The
    // table must hold every slot given and the body. Without extremes, the span slots take the
    // first and last palette colour; a palette without colours gives them the below- and
    // above-span colours and an empty body.
    void processPalColors(TableEntry* table, PalProcessIndices const& slots) const;

protected:
    Palettedata() = default;
    Palettedata(Palettedata const&) = default;
    Palettedata& operator=(Palettedata const&) = default;
};

}  // namespace quarn::formats
