#pragma once

#include <cstdint>
#include <iosfwd>

namespace quarn::image::fusion {

// How the thermal and the visual image of a fusion image are combined.
enum class FusionMode : std::int32_t {
    thermalOnly = 0,
    visualOnly = 1,
    blending = 2,
    vantix = 3,
    thermalFusion = 4,
    pictureInPicture = 5,
    colorNightVision = 6,
};

// Writes "FusionMode::" and the enumerator's name, or "Unknown FusionMode"; no line end.
std::ostream& operator<<(std::ostream& os, FusionMode mode);

// The colour mode of the visual image in a fusion; stored as the fusion record's colorMode byte.
enum class ColorMode : std::int32_t {
    color = 0,
    gray = 1,
};

}  // namespace quarn::image::fusion
