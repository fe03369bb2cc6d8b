#pragma once

// The fusion face of a frame that carries a visual image beside the infrared one: how the two
// are combined (zoom, pan, fusion area, colour mode, blending, rotation, fusion level and span,
// fusion mode, picture-in-picture area) and the visual pixels (full-range YCbCr, 3 bytes each).

#include <cstdint>
#include <system_error>
#include <vector>

#include "core/filterchain/FrameId.h"
#include "core/image/fusion/FusionMode.h"
#include "quarn/tools/Rectangle.h"

namespace quarn::filterChain {
class CPUBufferSpan;
class CPUBufferView;
}  // namespace quarn::filterChain

namespace quarn::formats {

class Fusiondata {
public:
    virtual ~Fusiondata();

    virtual float getZoomFactor() const = 0;
    virtual void setZoomFactor(float zoom) = 0;
    virtual short getXpanVal() const = 0;
    virtual void setXpanVal(short pan) = 0;
    virtual short getYpanVal() const = 0;
    virtual void setYpanVal(short pan) = 0;
    virtual unsigned short getFirstFusionX() const = 0;
    virtual void setFirstFusionX(unsigned short x) = 0;
    virtual unsigned short getLastFusionX() const = 0;
    virtual void setLastFusionX(unsigned short x) = 0;
    virtual unsigned short getFirstFusionY() const = 0;
    virtual void setFirstFusionY(unsigned short y) = 0;
    virtual unsigned short getLastFusionY() const = 0;
    virtual void setLastFusionY(unsigned short y) = 0;
    // std::logic_error "Invalid ColorMode in image" for a stored mode that is neither.
    virtual image::fusion::ColorMode getColorMode() const = 0;
    // std::invalid_argument "Unknown ColorMode" for another value.
    virtual void setColorMode(image::fusion::ColorMode mode) = 0;
    virtual bool getUseBlending() const = 0;
    virtual float getRotateDeg() const = 0;
    virtual void setRotateDeg(float degrees) = 0;
    virtual double getBlend() const = 0;
    // std::invalid_argument "Fusion blending must be in range [0.0, 1.0]" outside 0..1 (NaN too).
    virtual void setBlend(double blend) = 0;
    virtual long getFusionLevel() const = 0;
    virtual void setFusionLevel(long level) = 0;
    virtual unsigned long getFusionSpan() const = 0;
    virtual void setFusionSpan(unsigned long span) = 0;
    virtual unsigned char getUseLevelSpan() const = 0;
    virtual void setUseLevelSpan(unsigned char use) = 0;
    virtual unsigned char getOriginalMode() const = 0;
    virtual unsigned int getValidModes() const = 0;
    virtual float getHcfAlpha() const = 0;
    virtual void setHcfAlpha(float alpha) = 0;
    // The visual image as a JPEG file; the vector is unchanged on failure.
    virtual std::error_code getJpegCompressedVisualPixelData(std::vector<char>& bytes) const = 0;
    virtual std::uint8_t* getVisualPixeldata() = 0;
    virtual std::uint8_t const* getVisualPixeldata() const = 0;
    virtual int getVisualWidth() const = 0;
    virtual int getVisualHeight() const = 0;
    // Bytes from one row of the visual image to the next.
    virtual int getVisualStride() const = 0;
    virtual void setFusionMode(image::fusion::FusionMode mode) = 0;
    virtual image::fusion::FusionMode getFusionMode() const = 0;
    virtual void setFusionPictureInPictureArea(Rectangle const& area) = 0;
    virtual Rectangle getFusionPictureInPictureArea() const = 0;
    virtual filterChain::FrameId getFrameId() const = 0;
    // Replaces the visual pixels; the view's frame id becomes this object's.
    virtual std::error_code setVisualData(filterChain::CPUBufferView const& pixels) = 0;

    // The visual pixels as a u8c3 window in full-range YCbCr with this object's frame id; it
    // refers to the image's pixels.
    filterChain::CPUBufferView getVisualData() const;
    filterChain::CPUBufferSpan getVisualData();

protected:
    Fusiondata() = default;
    Fusiondata(Fusiondata const&) = default;
    Fusiondata& operator=(Fusiondata const&) = default;
};

}  // namespace quarn::formats
