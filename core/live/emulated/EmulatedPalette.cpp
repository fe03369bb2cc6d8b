/*
 * Turns a constant table of names and file names into the palette list and the initial selection.
 * The constructor fills both properties from getDefaultAvailablePalettes, and the accessors hand
 * out references to them, so those references last only as long as the object.
 */
#include "core/live/emulated/EmulatedPalette.h"

#include <array>

namespace quarn::live {

namespace {

struct EmulatedPaletteEntry {
    char const* name;
    char const* file;
};

// The palettes of the emulated camera; their files lie in one folder of its file system.
constexpr std::array<EmulatedPaletteEntry, 14> kEmulatedPaletteTable{{
    {"Iron", "iron.pal"},
    {"Arctic", "arctic.pal"},
    {"Blackhot", "blackhot.pal"},
    {"Bw", "bw.pal"},
    {"Coldest", "coldest.pal"},
    {"ColorWheelRedhot", "color_wheel_redhot.pal"},
    {"ColorWheel6", "color_wheel_6.pal"},
    {"ColorWheel12", "color_wheel_12.pal"},
    {"DoubleRainbow", "double_rainbow.pal"},
    {"Lava", "lava.pal"},
    {"Rainbow", "rainbow.pal"},
    {"RainHC", "rain_hc.pal"},
    {"Whitehot", "whitehot.pal"},
    {"Hottest", "hottest.pal"},
}};

// Ends with a slash because the file names are appended to it directly.
constexpr char kEmulatedPaletteFolder[] = "/VREX/priv/palettes/";

}  // namespace

// The selection starts as the table's first row, so reordering the table changes the initial
// palette, and an empty table would make front() undefined.
EmulatedPalette::EmulatedPalette()
    : currentPalette_(getDefaultAvailablePalettes().front()), availablePalettes_(getDefaultAvailablePalettes()) {}

std::vector<remote::RemotePalette> EmulatedPalette::getDefaultAvailablePalettes() {
    std::vector<remote::RemotePalette> palettes;
    palettes.reserve(kEmulatedPaletteTable.size());
    for (auto const& entry : kEmulatedPaletteTable) {
        // The row "Iron", "iron.pal" becomes the root path "/VREX/priv/palettes/iron.pal".
        palettes.push_back(remote::RemotePalette{
            entry.name, false,
            import::FileReference{import::Location::root, std::string(kEmulatedPaletteFolder) + entry.file}});
    }
    return palettes;
}

remote::Property<remote::RemotePalette>& EmulatedPalette::currentPalette() { return currentPalette_; }
remote::Property<std::vector<remote::RemotePalette>> const& EmulatedPalette::availablePalettes() const {
    return availablePalettes_;
}

}  // namespace quarn::live
