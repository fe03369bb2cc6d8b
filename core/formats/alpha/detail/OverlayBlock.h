#pragma once

// An overlay (a rendered colour image) as the pixel block a radiometric JPEG takes for its
// colour image: 3-byte full-range YCbCr pixels behind a geometry record.

#include "core/formats/alpha/systemimage.h"

namespace quarn::filterChain {
class Buffer;
}

namespace quarn::formats::alpha::detail {

// u8c3 or u8c4 pixels in bgr, bgra or full-range YCbCr; std::invalid_argument "Overlay format
// {} is unsupported, available types are {}" or "Overlay color space {} is unsupported, ..."
// for the others, std::logic_error "Unable to download overlay buffer" when its pixels cannot
// be read.
GeometricInfoPtr overlayBlock(filterChain::Buffer const& overlay);

}  // namespace quarn::formats::alpha::detail
