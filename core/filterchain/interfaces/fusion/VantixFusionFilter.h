#pragma once

// The interface of the Vantix fusion: the edge-blending fusion that lays the fine detail of a
// visual image over a colourised IR image. The implementation separates the visual detail
// with a box kernel of the size "kernelType", adds it to the IR image with the strength
// "alpha", and delivers one image in the IR image's size, or the visual image's with
// "useVisualDimensions". All three pins carry 3-channel 8-bit images.
//
// While the filter is inactive, visual frames pass on at "output" and IR frames are dropped.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class VantixFusionFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins "input IR", "input Visual" and "output" for deviceTypes: u8c3 (the filters read a
    // grey u8c1 visual image as well).
    // Parameters, in index order: "alpha" (float, 2.0), "useVisualDimensions" (bool, false),
    // "kernelType" (KernelType, kernel5x5), the last set through the virtual setKernelType.
    explicit VantixFusionFilter(EnumFlags<DeviceType> deviceTypes);
    ~VantixFusionFilter() override;

    char const* getDescription() const override;

    InputPin* getInputIrPin() const { return inputIr_; }
    InputPin* getInputVisualPin() const { return inputVisual_; }
    OutputPin* getOutputPin() const { return output_; }

    float getAlpha() const { return alpha_; }
    void setAlpha(float alpha);
    bool getUseVisualDimensions() const { return useVisualDimensions_; }
    void setUseVisualDimensions(bool useVisualDimensions);
    KernelType getKernelType() const { return kernelType_; }
    virtual void setKernelType(KernelType kernelType);

    // The inputs of the last fused output; zero until one is computed.
    FrameId getSrcPreviousFrameIR() const { return srcPreviousFrameIr_; }
    void setSrcPreviousFrameIR(FrameId frame) { srcPreviousFrameIr_ = frame; }
    FrameId getSrcPreviousFrameVisual() const { return srcPreviousFrameVisual_; }
    void setSrcPreviousFrameVisual(FrameId frame) { srcPreviousFrameVisual_ = frame; }

private:
    InputPin* inputIr_ = nullptr;
    InputPin* inputVisual_ = nullptr;
    OutputPin* output_ = nullptr;
    float alpha_ = 2.0f;
    bool useVisualDimensions_ = false;
    KernelType kernelType_ = KernelType::kernel5x5;
    FrameId srcPreviousFrameIr_{};
    FrameId srcPreviousFrameVisual_{};
};

}  // namespace quarn::filterChain
