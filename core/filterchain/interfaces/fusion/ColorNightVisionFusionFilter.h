#pragma once

// The interface of the colour night-vision fusion: a 16-bit IR image and an 8-bit colour
// visual image become one colour image, mixed by the blending factor "blend". The pins
// carry fixed pixel types: u16c1 on "input IR", u8c3 on "input Visual" and "output".
//
// While the filter is inactive, visual frames pass on at "output" and IR frames are dropped.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class ColorNightVisionFusionFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins "input IR" (deviceTypes, u16c1), "input Visual" and "output" (deviceTypes, u8c3).
    // Parameters, in index order: "blend" (float, 0.5), "useVisualDimensions" (bool, false).
    explicit ColorNightVisionFusionFilter(EnumFlags<DeviceType> devices);
    ~ColorNightVisionFusionFilter() override;

    char const* getDescription() const override;
    // Always the two parameters of this interface.
    int getParameterCount() const override;

    InputPin* getInputPinIR() const { return inputIr_; }
    InputPin* getInputPinVisual() const { return inputVisual_; }
    OutputPin* getOutputPin() const { return output_; }

    float getBlending() const { return blending_; }
    void setBlending(float blending);
    bool getUseVisualDimensions() const { return useVisualDimensions_; }
    void setUseVisualDimensions(bool useVisualDimensions);

    // The inputs of the last fused output; zero until one is computed.
    FrameId getSrcPreviousFrameIR() const { return srcPreviousFrameIr_; }
    void setSrcPreviousFrameIR(FrameId frame) { srcPreviousFrameIr_ = frame; }
    FrameId getSrcPreviousFrameVisual() const { return srcPreviousFrameVisual_; }
    void setSrcPreviousFrameVisual(FrameId frame) { srcPreviousFrameVisual_ = frame; }

private:
    float blending_ = 0.5f;
    bool useVisualDimensions_ = false;
    FrameId srcPreviousFrameIr_{};
    FrameId srcPreviousFrameVisual_{};
    InputPin* inputIr_ = nullptr;
    InputPin* inputVisual_ = nullptr;
    OutputPin* output_ = nullptr;
};

}  // namespace quarn::filterChain
