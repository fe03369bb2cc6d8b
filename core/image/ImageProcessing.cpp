/*
 * Reads and replaces the infrared pixels of a frame, looking its pixel data up again on each call
 * through pixelData().
 */
#include "core/image/ImageProcessing.h"

#include <stdexcept>
#include <system_error>

#include "core/image/detail/FrameParts.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/Frame.h"
#include "core/formats/Pixeldata.h"

namespace quarn::image::imageProcessing {

formats::Pixeldata& ImageProcessing::pixelData() const { return detail::pixelsOf(frame_); }

// The address, size and stride come from separate lookups, so fetch them again together once the
// frame's content has been replaced; older values may no longer match the pixels.
std::uint16_t* ImageProcessing::getPixels() { return pixelData().getPixeldata(); }
std::uint16_t const* ImageProcessing::getPixels() const { return pixelData().getPixeldata(); }
int ImageProcessing::width() const { return pixelData().width(); }
int ImageProcessing::height() const { return pixelData().height(); }
int ImageProcessing::stride() const { return pixelData().stride(); }

void ImageProcessing::setIrPixelData(filterChain::CPUBufferView const& pixels) {
    std::error_code const error = pixelData().setPixelData(pixels);
    // A refused replacement leaves the old pixels; thrown, so that it never passes for done.
    if (error) throw std::system_error(error);
}

}  // namespace quarn::image::imageProcessing
