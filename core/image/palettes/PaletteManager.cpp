/*
 * Connects callers to the palette data of one frame and to the shared built-in palettes. The
 * instance operations go through paletteData(), which looks the data up anew and throws when there
 * is none, so none of them needs its own null test. The static part needs no frame: a name is
 * first mapped from its alias and then compared with the built-in list.
 */
#include "core/image/palettes/PaletteManager.h"

#include <stdexcept>

#include "core/formats/Frame.h"
#include "core/formats/Palettedata.h"
#include "core/image/palettes/BuiltinPalettes.h"
#include "core/utilities/StringUtils.h"

namespace quarn::image::palettes {

// Const here protects only the manager's own pointer: the returned data is mutable, which lets the
// const readers and the writers share this one lookup.
formats::Palettedata& PaletteManager::paletteData() const {
    formats::Palettedata* data = frame_ != nullptr ? frame_->getPalettedata() : nullptr;
    if (data == nullptr) throw std::logic_error("No palette data available");
    return *data;
}

void PaletteManager::setPalette(Palette const& palette) { paletteData().setPalette(palette); }

Palette PaletteManager::getCurrentPalette() const { return paletteData().getPalette(); }

Palette PaletteManager::fromImage() const { return paletteData().getPaletteFromImage(); }

void PaletteManager::open(std::string const& path) { paletteData().openPaletteFile(path); }

Palette const& PaletteManager::getIron() { return getPalette_iron(); }
Palette const& PaletteManager::getArctic() { return getPalette_Arctic(); }
Palette const& PaletteManager::getBlackhot() { return getPalette_blackhot(); }
Palette const& PaletteManager::getBw() { return getPalette_bw(); }
Palette const& PaletteManager::getColdest() { return getPalette_Coldest(); }
Palette const& PaletteManager::getColorWheelRedhot() { return getPalette_ColorWheel_Redhot(); }
Palette const& PaletteManager::getColorWheel6() { return getPalette_ColorWheel6(); }
Palette const& PaletteManager::getColorWheel12() { return getPalette_ColorWheel12(); }
Palette const& PaletteManager::getDoubleRainbow() { return getPalette_DoubleRainbow2(); }
Palette const& PaletteManager::getLava() { return getPalette_lava(); }
Palette const& PaletteManager::getRainbow() { return getPalette_rainbow(); }
Palette const& PaletteManager::getRainHC() { return getPalette_rainHC(); }
Palette const& PaletteManager::getWhitehot() { return getPalette_whitehot(); }
Palette const& PaletteManager::getHottest() { return getPalette_Hottest(); }

// The pointers refer to the getters' static objects, so they stay valid after the vector is gone
// and must not be deleted. The first call builds every palette in the list.
std::vector<Palette const*> PaletteManager::getDefaultPalettes() {
    return {&getIron(),         &getArctic(),   &getBlackhot(),      &getBw(),   &getColdest(),
            &getColorWheelRedhot(), &getColorWheel6(), &getColorWheel12(), &getDoubleRainbow(), &getLava(),
            &getRainbow(),      &getRainHC(),   &getWhitehot(),      &getHottest()};
}

std::string PaletteManager::mapQuarnPaletteName(std::string const& name) {
    // The result is taken from the palette object instead of a literal, so an alias follows its
    // palette if that is renamed.
    if (equalCaseInsensitive(name, "gray")) return getBw().name;
    if (equalCaseInsensitive(name, "Rainbow HC")) return getRainHC().name;
    if (equalCaseInsensitive(name, "default")) return getBw().name;
    return name;
}

Palette const* PaletteManager::getPaletteByName(std::string const& name) {
    // "RAINBOW HC" is mapped to "rainHC", which the loop then finds; a name that is no alias
    // passes through and is compared as given.
    std::string const mapped = mapQuarnPaletteName(name);
    for (Palette const* palette : getDefaultPalettes()) {
        if (equalCaseInsensitive(palette->name, mapped)) return palette;
    }
    return nullptr;
}

}  // namespace quarn::image::palettes
