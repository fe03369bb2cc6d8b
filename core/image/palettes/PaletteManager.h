#pragma once

// The palettes of one thermal image: its current palette and the one stored in its file, a
// palette file opened into it, and the built-in palettes by name. The manager keeps only the
// frame; every call asks the frame for its palette data, so the manager stays valid while the
// frame's content is replaced in place.

#include <string>
#include <vector>

#include "core/image/palettes/Palette.h"

namespace quarn::formats {
class Frame;
class Palettedata;
}  // namespace quarn::formats

namespace quarn::image::palettes {

class PaletteManager {
public:
    // frame may be null; the non-static operations then throw std::logic_error
    // "No palette data available", as they do when the frame has no palette data.
    explicit PaletteManager(formats::Frame* frame) noexcept : frame_(frame) {}

    // Makes the palette the image's palette (a new palette frame id, so colour tables rebuild).
    void setPalette(Palette const& palette);
    Palette getCurrentPalette() const;
    // The palette stored in the image when it was loaded.
    Palette fromImage() const;
    // Loads a palette file into the image.
    void open(std::string const& path);

    static Palette const& getIron();
    static Palette const& getArctic();
    static Palette const& getBlackhot();
    static Palette const& getBw();
    static Palette const& getColdest();
    static Palette const& getColorWheelRedhot();
    static Palette const& getColorWheel6();
    static Palette const& getColorWheel12();
    static Palette const& getDoubleRainbow();  // "DoubleRainbow2"
    static Palette const& getLava();
    static Palette const& getRainbow();
    static Palette const& getRainHC();
    static Palette const& getWhitehot();
    static Palette const& getHottest();

    // The fourteen built-in palettes: iron, Arctic, blackhot, bw, Coldest, ColorWheel_Redhot,
    // ColorWheel6, ColorWheel12, DoubleRainbow2, lava, rainbow, rainHC, whitehot, Hottest.
    static std::vector<Palette const*> getDefaultPalettes();
    // The built-in palette of that name or alias (any case), or null.
    static Palette const* getPaletteByName(std::string const& name);
    // "gray" and "default" stand for "bw", "Rainbow HC" for "rainHC" (any case); other names
    // come back unchanged.
    static std::string mapQuarnPaletteName(std::string const& name);

private:
    formats::Palettedata& paletteData() const;

    formats::Frame* frame_;
};

}  // namespace quarn::image::palettes
