#pragma once

// Palette names as cameras and users know them, and the base names of the camera files that
// hold the palettes: "bw" is "blackHot" inverted and "whiteHot" not inverted, "rainHC" is
// "rainbowHighContrast"; every other name is its own file name, not inverted. Comparisons are
// exact and case-sensitive.

#include <string>
#include <utility>

namespace quarn::palette {

// The palette name of a file base name (without folder and extension).
std::string fileToName(std::string const& file, bool inverted);

// The file base name of a palette name, and whether the palette is the file inverted.
std::pair<std::string, bool> nameToFile(std::string const& name);

}  // namespace quarn::palette
