#pragma once

// The colour span of a thermal image (the temperatures its lowest and highest palette colour
// stand for) and the scale image of its palette. The span lives in the frame's basic data;
// every call asks the frame for it, so the object stays valid while the frame's content is
// replaced in place.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Enumerations.h"
#include "core/image/ThermalValue.h"
#include "core/image/palettes/Palette.h"

namespace quarn::formats {
class Frame;
}

namespace quarn::image {

// The scale image of a palette: one pixel wide, one row per colour, the last (hottest) colour
// in row 0. In ycbcr601 its bytes are Y, Cb, Cr. std::invalid_argument "Unsupported color
// space" for a space other than ycbcr601, rgb, rgba, bgr and bgra; the four RGB spaces are made
// through the CPU colour conversion.
filterChain::CPUBuffer getFixedFullRangeScaleImage(palettes::Palette const& palette, ColorSpaceType space);

class Scale {
public:
    explicit Scale(formats::Frame& frame) noexcept : frame_(&frame) {}

    // std::logic_error "Invalid Image, no basic data" without basic data.
    void setScale(ThermalValue const& min, ThermalValue const& max);
    ThermalValue getScaleMin() const;
    ThermalValue getScaleMax() const;
    // The scale image of the image's current palette; std::logic_error "No palette data
    // available" without palette data.
    filterChain::CPUBuffer getFixedFullRangeScaleImage(ColorSpaceType space) const;

private:
    formats::Frame* frame_;
};

}  // namespace quarn::image
