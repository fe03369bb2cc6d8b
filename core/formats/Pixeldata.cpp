/*
 * Builds a read-only view or a writable span from the virtual getters, so each call reflects the
 * pointer, stride, size and frame id of that moment.
 */
#include "core/formats/Pixeldata.h"

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"

namespace quarn::formats {

Pixeldata::~Pixeldata() = default;

filterChain::CPUBufferView Pixeldata::getPixelData() const {
    // The stride counts bytes, hence the byte pointer to 16-bit pixels.
    filterChain::CPUBufferView view(reinterpret_cast<std::uint8_t const*>(getPixeldata()), stride(), width(), height(),
                                    filterChain::PixelType::u16c1);
    view.setFrameId(getFrameId());
    return view;
}

filterChain::CPUBufferSpan Pixeldata::getPixelData() {
    filterChain::CPUBufferSpan span(reinterpret_cast<std::uint8_t*>(getPixeldata()), stride(), width(), height(),
                                    filterChain::PixelType::u16c1);
    span.setFrameId(getFrameId());
    return span;
}

}  // namespace quarn::formats
