/*
 * Gives each fusion mode a fixed text for streams, with a fallback for numbers that have no
 * enumerator.
 */
#include "core/image/fusion/FusionMode.h"

#include <ostream>

namespace quarn::image::fusion {

std::ostream& operator<<(std::ostream& os, FusionMode mode) {
    switch (mode) {
        case FusionMode::thermalOnly: return os << "FusionMode::thermalOnly";
        case FusionMode::visualOnly: return os << "FusionMode::visualOnly";
        case FusionMode::blending: return os << "FusionMode::blending";
        case FusionMode::vantix: return os << "FusionMode::vantix";
        case FusionMode::thermalFusion: return os << "FusionMode::thermalFusion";
        case FusionMode::pictureInPicture: return os << "FusionMode::pictureInPicture";
        case FusionMode::colorNightVision: return os << "FusionMode::colorNightVision";
    }
    // Each case above returns, so only a value cast from an unlisted number, such as 7, gets here.
    return os << "Unknown FusionMode";
}

}  // namespace quarn::image::fusion
