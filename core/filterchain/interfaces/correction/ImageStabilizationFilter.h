#pragma once

// The interface of the image stabilization filter: the implementation estimates the shift
// between successive frames and moves the image back. "dx" and "dy" carry the shift found for
// the last frame (written by the implementation); a shift of "maxShift" pixels or more is not
// applied.
//
// Unlike most interfaces, the setters only store: they neither compare nor mark the filter
// dirty, so a change takes effect with the next frame that is computed.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class ImageStabilizationFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order: "dx" (int, 0),
    // "dy" (int, 0), "maxShift" (int, 32). While the filter is inactive, "input" passes on at
    // "output".
    ImageStabilizationFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~ImageStabilizationFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    int getDx() const { return dx_; }
    void setDx(int dx) { dx_ = dx; }
    int getDy() const { return dy_; }
    void setDy(int dy) { dy_ = dy; }
    int getMaxShift() const { return maxShift_; }
    void setMaxShift(int maxShift) { maxShift_ = maxShift; }

    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    int dx_ = 0;
    int dy_ = 0;
    int maxShift_ = 32;
    FrameId srcPreviousFrame_{};
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
};

}  // namespace quarn::filterChain
