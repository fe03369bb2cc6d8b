/*
 * Translates palette names to file base names and back through fixed pairs, with unknown names
 * passing through unchanged.
 */
#include "core/live/restree/PaletteNames.h"

namespace quarn::palette {

std::string fileToName(std::string const& file, bool inverted) {
    if (file == "bw") return inverted ? "blackHot" : "whiteHot";
    // The inverted flag counts only for "bw"; here it is ignored.
    if (file == "rainHC") return "rainbowHighContrast";
    return file;
}

std::pair<std::string, bool> nameToFile(std::string const& name) {
    if (name == "blackHot") return {"bw", true};
    if (name == "whiteHot") return {"bw", false};
    if (name == "rainbowHighContrast") return {"rainHC", false};
    return {name, false};
}

}  // namespace quarn::palette
