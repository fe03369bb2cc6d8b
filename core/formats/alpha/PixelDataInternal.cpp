/*
 * Presents the pixels of the image's current geometry record and routes new pixels back into that
 * image. Sizes and pixel pointers are worked out from the record on each call, while the frame id
 * is held here and changed by setFrameId() or setPixelData().
 */
#include "core/formats/alpha/PixelDataInternal.h"

#include <cmath>
#include <limits>

#include "core/filterchain/CPUBufferView.h"
#include "core/formats/alpha/systemimage.h"

namespace quarn::formats::alpha {

PixelDataInternal::PixelDataInternal(SysImg& image, filterChain::FrameId const& frameId)
    : image_(image), frameId_(frameId) {}

PixelDataInternal::~PixelDataInternal() = default;

int PixelDataInternal::width() const {
    GEOMETRIC_INFO_T const* geometry = image_.getGeometricInfo();
    return geometry != nullptr ? geometry->imageWidth : 0;
}

int PixelDataInternal::height() const {
    GEOMETRIC_INFO_T const* geometry = image_.getGeometricInfo();
    return geometry != nullptr ? geometry->imageHeight : 0;
}

// Counted in bytes, not pixels: a width of 640 with a pixelSize of 2 gives 1280.
int PixelDataInternal::stride() const {
    GEOMETRIC_INFO_T const* geometry = image_.getGeometricInfo();
    return geometry != nullptr ? geometry->pixelSize * geometry->imageWidth : 0;
}

// Adding 1 to the typed pointer steps over one whole record, which lands on the first pixel.
std::uint16_t* PixelDataInternal::getPixeldata() {
    GEOMETRIC_INFO_T const* geometry = image_.getGeometricInfo();
    if (geometry == nullptr) return nullptr;
    // The block is the adapter's to change: the record and its pixels are one allocation.
    return reinterpret_cast<std::uint16_t*>(const_cast<GEOMETRIC_INFO_T*>(geometry) + 1);
}

std::uint16_t const* PixelDataInternal::getPixeldata() const {
    GEOMETRIC_INFO_T const* geometry = image_.getGeometricInfo();
    return geometry != nullptr ? reinterpret_cast<std::uint16_t const*>(geometry + 1) : nullptr;
}

filterChain::FrameId PixelDataInternal::getFrameId() const { return frameId_; }

void PixelDataInternal::setFrameId(filterChain::FrameId const& frameId) { frameId_ = frameId; }

// The id is taken before the pixels are handed on, so it changes even when the returned code is an
// error.
std::error_code PixelDataInternal::setPixelData(filterChain::CPUBufferView const& pixels) {
    frameId_ = pixels.getFrameId();
    int const currentWidth = width();
    // Both sides must match: a 640x512 view on a 640x480 image goes on to the Grainlift with a
    // scale of 1.0, and a 1280 wide one with 2.0.
    if (pixels.width == currentWidth && pixels.height == height()) return image_.insertIr(pixels);
    // A Grainlift result scaled by the widths; without an IR image the scale is not finite and
    // the Grainlift refuses it.
    double const scale = currentWidth != 0 ? static_cast<double>(pixels.width) / currentWidth
                                           : std::numeric_limits<double>::infinity();
    return image_.updateGrainlift(pixels, 0, 0, 0.0, scale);
}

}  // namespace quarn::formats::alpha
