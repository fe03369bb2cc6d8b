/*
 * Reads the palette record of a system image as the library's palette type and passes palette
 * changes on to that image. The getters go through record(), which asks the image again on each
 * call, so no record pointer is kept between calls. The object's own state is a frame id and the
 * palette built at construction. Each changing method calls the image first and steps the id last.
 */
#include "core/formats/alpha/PaletteDataInternal.h"

#include <cstring>
#include <stdexcept>

#include "core/formats/alpha/systemimage.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/systemimage/PaletteDataRecord.h"

namespace quarn::formats::alpha {

namespace {

constexpr std::uint8_t kMethodOne = 1;
constexpr std::uint8_t kUnderflowInUse = 0x01;
constexpr std::uint8_t kOverflowInUse = 0x02;

// Has static storage because record() returns a reference to it, which must outlive the call.
PALETTE_DATA_T const kNoPaletteRecord{};

Palettedata::SpecialColor storedColor(std::uint8_t y, std::uint8_t cr, std::uint8_t cb) {
    return Palettedata::SpecialColor{y, cr, cb};
}

// The length is bounded by the array size, so a description that fills its field without a closing
// NUL is still read correctly.
std::string descriptionOf(PALETTE_DATA_T const& record) {
    return std::string(record.description, strnlen(record.description, sizeof record.description));
}

}  // namespace

// getPalette() already reads image_, so image_ must stay declared before paletteFromImage_ in the
// class: members are initialised in declaration order, whatever this list says.
PaletteDataInternal::PaletteDataInternal(SysImg& image) : image_(image), paletteFromImage_(getPalette()) {}

PaletteDataInternal::~PaletteDataInternal() = default;

// Without a palette part the getters read a zero record: every frame builds this object and reads
// the palette at once, so the part's record would otherwise be read through null.
PALETTE_DATA_T const& PaletteDataInternal::record() const {
    PALETTE_DATA_T const* palette = image_.getPaletteData();
    return palette != nullptr ? *palette : kNoPaletteRecord;
}

std::uint16_t PaletteDataInternal::getNoOfColors() const { return record().noOfColors; }
std::uint16_t PaletteDataInternal::getNoOfConstants() const { return record().noOfConstants; }
bool PaletteDataInternal::isInverted() const { return record().reversed != 0; }
bool PaletteDataInternal::isUsingExtremes() const { return record().useExtremes != 0; }

Palettedata::SpecialColor PaletteDataInternal::getAboveSpanColor() const {
    return storedColor(record().aboveSpanColorY, record().aboveSpanColorCr, record().aboveSpanColorCb);
}
Palettedata::SpecialColor PaletteDataInternal::getBelowSpanColor() const {
    return storedColor(record().belowSpanColorY, record().belowSpanColorCr, record().belowSpanColorCb);
}
Palettedata::SpecialColor PaletteDataInternal::getOverflowColor() const { return storedColor(record().overflowColorY, record().overflowColorCr, record().overflowColorCb); }
Palettedata::SpecialColor PaletteDataInternal::getUnderflowColor() const {
    return storedColor(record().underflowColorY, record().underflowColorCr, record().underflowColorCb);
}
Palettedata::SpecialColor PaletteDataInternal::getIsothermColor1() const {
    return storedColor(record().isotherm1ColorY, record().isotherm1ColorCr, record().isotherm1ColorCb);
}
Palettedata::SpecialColor PaletteDataInternal::getIsothermColor2() const {
    return storedColor(record().isotherm2ColorY, record().isotherm2ColorCr, record().isotherm2ColorCb);
}

// Any method value other than 1 reads as false; getPalette() maps it to 0 by the same test.
bool PaletteDataInternal::getMethod() const { return record().method == kMethodOne; }
std::uint8_t PaletteDataInternal::getStretch() const { return record().stretch; }
// Both flags share one field, so each is masked out: 2 means overflow only, 3 means both.
bool PaletteDataInternal::isUsingUnderflow() const { return (record().useUnderOverflow & kUnderflowInUse) != 0; }
bool PaletteDataInternal::isUsingOverflow() const { return (record().useUnderOverflow & kOverflowInUse) != 0; }

// Builds an independent copy, so later changes to the image do not reach a palette already
// returned. The special colours come from the getters, so both views of a colour agree.
image::palettes::Palette PaletteDataInternal::getPalette() const {
    PALETTE_DATA_T const& palette = record();
    image::palettes::Palette result;
    result.name = descriptionOf(palette);
    result.stretch = palette.stretch;
    result.method = palette.method == kMethodOne ? 1 : 0;
    result.isInverted = palette.reversed != 0;
    result.overflowColor = getOverflowColor();
    result.underflowColor = getUnderflowColor();
    result.aboveSpanColor = getAboveSpanColor();
    result.belowSpanColor = getBelowSpanColor();
    result.isotherm1Color = getIsothermColor1();
    result.isotherm2Color = getIsothermColor2();
    // The colour table is fetched apart from the record, so either may be missing: a null table
    // leaves the list empty whatever noOfColors says, and the zero record gives a count of 0.
    YCBCR_T const* colors = getPaletteColors();
    if (colors != nullptr) {
        result.paletteColors.reserve(palette.noOfColors);
        // The record's noOfColors is the loop's bound, so the table must hold at least that many
        // entries.
        for (std::size_t i = 0; i < palette.noOfColors; ++i) {
            result.paletteColors.push_back(image::palettes::PaletteColor{colors[i].Y, colors[i].Cr, colors[i].Cb});
        }
    }
    return result;
}

image::palettes::Palette PaletteDataInternal::getPaletteFromImage() const { return paletteFromImage_; }

void PaletteDataInternal::setPalette(image::palettes::Palette const& palette) {
    image_.setPalette(palette);
    frameId_ = filterChain::nextFrameId(frameId_);
}

void PaletteDataInternal::openPaletteFile(std::string const& path) {
    image_.openPaletteFile(path);
    frameId_ = filterChain::nextFrameId(frameId_);
}

// Passes the image's pointer on as it is, null included; the number of entries has to be taken
// from getNoOfColors().
YCBCR_T const* PaletteDataInternal::getPaletteColors() const { return image_.getPaletteColors(); }

void PaletteDataInternal::setPaletteTemperatureSpan(image::ThermalValue const& min, image::ThermalValue const& max) {
    image_.setPaletteTemperatureSpan(min, max);
    frameId_ = filterChain::nextFrameId(frameId_);
}

// Changes the image's palette only; paletteFromImage_ keeps the order it had at construction.
void PaletteDataInternal::reversePalette() {
    image_.reversePalette();
    frameId_ = filterChain::nextFrameId(frameId_);
}

std::string PaletteDataInternal::getPaletteDescription() const { return descriptionOf(record()); }

filterChain::FrameId PaletteDataInternal::getFrameId() const { return frameId_; }

}  // namespace quarn::formats::alpha
