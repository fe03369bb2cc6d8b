#pragma once

// The colour palette with which the camera renders its image, and the palettes it offers.

#include <string>
#include <vector>

#include "core/live/import/FileReference.h"
#include "core/live/remote/Property.h"

namespace quarn::live::remote {

// A palette of the camera: its name, whether it is shown inverted, and its file on the camera.
struct RemotePalette {
    std::string name;
    bool isInverted = false;
    import::FileReference fileReference;
};

class Palette {
public:
    virtual ~Palette() = default;

    // A network camera refuses a palette whose file reference has an empty path (camera code
    // unsupportedPalette): set one of availablePalettes().
    virtual Property<RemotePalette>& currentPalette() = 0;
    virtual Property<std::vector<RemotePalette>> const& availablePalettes() const = 0;
};

}  // namespace quarn::live::remote
