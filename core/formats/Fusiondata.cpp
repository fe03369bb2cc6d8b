/*
 * Wraps the visual pixels as buffer windows built from the virtual getters of the concrete class;
 * constness of the object decides whether the window is writable.
 */
#include "core/formats/Fusiondata.h"

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"

namespace quarn::formats {

Fusiondata::~Fusiondata() = default;

filterChain::CPUBufferView Fusiondata::getVisualData() const {
    std::uint8_t const* pixels = getVisualPixeldata();
    int const stride = getVisualStride();
    int const width = getVisualWidth();
    int const height = getVisualHeight();
    filterChain::CPUBufferView view(pixels, stride, width, height, filterChain::PixelType::u8c3);
    // The constructor gets neither frame id nor colour space, and u8c3 alone does not tell YCbCr
    // from RGB.
    view.setFrameId(getFrameId());
    view.colorSpace = ColorSpaceType::ycbcrJfif;
    return view;
}

filterChain::CPUBufferSpan Fusiondata::getVisualData() {
    // On a non-const object this call picks the overload returning writable pixels.
    std::uint8_t* pixels = getVisualPixeldata();
    int const stride = getVisualStride();
    int const width = getVisualWidth();
    int const height = getVisualHeight();
    filterChain::CPUBufferSpan span(pixels, stride, width, height, filterChain::PixelType::u8c3);
    span.setFrameId(getFrameId());
    span.colorSpace = ColorSpaceType::ycbcrJfif;
    return span;
}

}  // namespace quarn::formats
