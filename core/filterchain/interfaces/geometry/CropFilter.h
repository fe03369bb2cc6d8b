#pragma once

// The interface of the filter that cuts a rectangle out of its input: ("xOffset", "yOffset")
// is the rectangle's top-left pixel, "width" × "height" its size. The values are stored as
// given; an implementation may shorten width and height to the input and store the shortened
// size in their place (setCroppedSize), without marking the filter dirty. While the filter
// is inactive, "input" passes on at "output".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class CropFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order: "xOffset",
    // "yOffset", "width", "height" (int, 0).
    CropFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes);
    ~CropFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    int getOffsetX() const { return offsetX_; }
    void setOffsetX(int offsetX);
    int getOffsetY() const { return offsetY_; }
    void setOffsetY(int offsetY);
    int getWidth() const { return width_; }
    void setWidth(int width);
    int getHeight() const { return height_; }
    void setHeight(int height);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

protected:
    // Stores the size an implementation actually cut, leaving the dirty flag alone.
    void setCroppedSize(int width, int height) {
        width_ = width;
        height_ = height;
    }

private:
    int offsetX_ = 0;
    int offsetY_ = 0;
    int width_ = 0;
    int height_ = 0;
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
