#include "core/formats/alpha/PixelDataInternal.h"

#include <cmath>

#include "core/filterchain/CPUBufferView.h"
#include "core/formats/FormatError.h"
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

int PixelDataInternal::stride() const {
    GEOMETRIC_INFO_T const* geometry = image_.getGeometricInfo();
    return geometry != nullptr ? geometry->pixelSize * geometry->imageWidth : 0;
}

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

std::error_code PixelDataInternal::setPixelData(filterChain::CPUBufferView const& pixels) {
    int const currentWidth = width();
    int const currentHeight = height();
    if (pixels.width == currentWidth && pixels.height == currentHeight) {
        frameId_ = pixels.getFrameId();
        return image_.insertIr(pixels);
    }
    // A Grainlift result: one scale for both sides, from an image that has a size.
    if (currentWidth == 0 || currentHeight == 0) return make_error_code(errc::invalidPixelData);
    double const scale = static_cast<double>(pixels.width) / currentWidth;
    if (std::abs(scale * currentHeight - pixels.height) > 1.0) return make_error_code(errc::invalidPixelData);
    frameId_ = pixels.getFrameId();
    return image_.updateGrainlift(pixels, 0, 0, 0.0, scale);
}

}  // namespace quarn::formats::alpha
