#pragma once

// Raw access to the infrared pixels of a thermal image's frame. Every call asks the frame for
// its pixel data, so the object stays valid while the frame's content is replaced in place; a
// frame without pixels gives std::logic_error "Invalid Image, no pixel data".

#include <cstdint>

namespace quarn::filterChain {
class CPUBufferView;
}

namespace quarn::formats {
class Frame;
class Pixeldata;
}  // namespace quarn::formats

namespace quarn::image::imageProcessing {

class ImageProcessing {
public:
    explicit ImageProcessing(formats::Frame& frame) noexcept : frame_(frame) {}

    std::uint16_t* getPixels();
    std::uint16_t const* getPixels() const;
    int width() const;
    int height() const;
    int stride() const;  // bytes
    // Replaces the infrared pixels with the view's content; std::system_error when the pixel
    // data refuses them.
    void setIrPixelData(filterChain::CPUBufferView const& pixels);

private:
    formats::Pixeldata& pixelData() const;

    formats::Frame& frame_;
};

}  // namespace quarn::image::imageProcessing
