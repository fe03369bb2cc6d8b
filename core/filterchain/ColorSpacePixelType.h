#pragma once

#include "core/filterchain/Enumerations.h"

namespace quarn::filterChain {

// The pixel type of a colour space: undefined for undefined; u8c3 for ycbcr601, ycbcrJfif,
// rgb, bgr and hsv; u8c4 for rgba and bgra; u8c1 for gray. Any other value throws
// std::invalid_argument "Invalid ColorSpaceType (<value>)".
PixelType pixelTypeOfColorSpace(ColorSpaceType colorSpace);

}  // namespace quarn::filterChain
