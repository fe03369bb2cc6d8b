/*
 * Maps a colour space to the pixel type that stores it, so that a buffer can be allocated from the
 * colour space alone.
 */
#include "core/filterchain/ColorSpacePixelType.h"

#include <stdexcept>

#include <fmt/format.h>

namespace quarn::filterChain {

PixelType pixelTypeOfColorSpace(ColorSpaceType colorSpace) {
    switch (colorSpace) {
        case ColorSpaceType::undefined: return PixelType::undefined;
        case ColorSpaceType::ycbcr601:
        case ColorSpaceType::ycbcrJfif:
        case ColorSpaceType::rgb:
        case ColorSpaceType::bgr:
        case ColorSpaceType::hsv: return PixelType::u8c3;
        case ColorSpaceType::rgba:
        case ColorSpaceType::bgra: return PixelType::u8c4;
        case ColorSpaceType::gray: return PixelType::u8c1;
    }
    // Reached by an integer cast to the enumeration that matches no case. Without a default label,
    // compilers can warn about an enumerator left out above.
    throw std::invalid_argument(fmt::format("Invalid ColorSpaceType ({})", static_cast<int>(colorSpace)));
}

}  // namespace quarn::filterChain
