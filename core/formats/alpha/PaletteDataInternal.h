#pragma once

// The palette of the alpha frame over the palette part of the adapter's current system image.
// Every getter reads the part at the time of the call (without a palette part: zeros and an
// empty palette), except getPaletteFromImage, which keeps the palette of construction.

#include "core/filterchain/FrameId.h"
#include "core/formats/Palettedata.h"

struct _palette_data_t;

namespace quarn::formats::alpha {

class SysImg;

class PaletteDataInternal final : public Palettedata {
public:
    explicit PaletteDataInternal(SysImg& image);
    ~PaletteDataInternal() override;

    std::uint16_t getNoOfColors() const override;
    std::uint16_t getNoOfConstants() const override;
    bool isInverted() const override;
    bool isUsingExtremes() const override;
    SpecialColor getAboveSpanColor() const override;
    SpecialColor getBelowSpanColor() const override;
    SpecialColor getOverflowColor() const override;
    SpecialColor getUnderflowColor() const override;
    SpecialColor getIsothermColor1() const override;
    SpecialColor getIsothermColor2() const override;
    bool getMethod() const override;
    std::uint8_t getStretch() const override;
    bool isUsingUnderflow() const override;
    bool isUsingOverflow() const override;
    image::palettes::Palette getPalette() const override;
    image::palettes::Palette getPaletteFromImage() const override;
    // The frame id advances only when the image took the palette (the adapter throws otherwise).
    void setPalette(image::palettes::Palette const& palette) override;
    void openPaletteFile(std::string const& path) override;
    YCBCR_T const* getPaletteColors() const override;
    void setPaletteTemperatureSpan(image::ThermalValue const& min, image::ThermalValue const& max) override;
    void reversePalette() override;
    std::string getPaletteDescription() const override;
    filterChain::FrameId getFrameId() const override;

private:
    // The palette record, or an all-zero one without a palette part.
    _palette_data_t const& record() const;

    SysImg& image_;
    filterChain::FrameId frameId_{};
    image::palettes::Palette paletteFromImage_;
};

}  // namespace quarn::formats::alpha
