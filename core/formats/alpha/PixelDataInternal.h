#pragma once

// The infrared pixels of the alpha frame: the pixel block of the adapter's current IR image
// (the pixels that follow its 32-byte geometry record). Objects made for the frames of a
// burst read the adapter's current image too, so they show the frame taken last.

#include "core/formats/Pixeldata.h"

namespace quarn::formats::alpha {

class SysImg;

class PixelDataInternal final : public Pixeldata {
public:
    PixelDataInternal(SysImg& image, filterChain::FrameId const& frameId);
    ~PixelDataInternal() override;

    // 0 each without an IR image.
    int width() const override;
    int height() const override;
    int stride() const override;
    std::uint16_t* getPixeldata() override;
    std::uint16_t const* getPixeldata() const override;
    filterChain::FrameId getFrameId() const override;
    void setFrameId(filterChain::FrameId const& frameId);

    // Takes the view's frame id. A view of the image's size replaces the IR pixels; a view of
    // another size is taken as a Grainlift result scaled by its width over the image's
    // (invalidPixelData, with the pixels unchanged, without an IR image to scale from).
    std::error_code setPixelData(filterChain::CPUBufferView const& pixels) override;

private:
    SysImg& image_;
    filterChain::FrameId frameId_;
};

}  // namespace quarn::formats::alpha
