#pragma once

// The interface of the box (blur) filter, and the model of every filter interface: the pins,
// the named parameters with their defaults, the name under which the filter factory knows
// every device implementation, and the identity of the last input frame processed. Device
// implementations derive from it and from their device's filter base, construct the virtual
// Filter base, and supply the device type, release and the processing.
//
// Every plain setter stores a changed value and marks the filter dirty; an equal value
// changes nothing.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class BoxFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order: "kernelType"
    // (KernelType, kernel7x7), "anchorX" (int, -1: kernel centre), "anchorY" (int, -1),
    // "normalize" (bool, true). While the filter is inactive, "input" passes on at "output".
    BoxFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~BoxFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    KernelType getKernelType() const { return kernelType_; }
    void setKernelType(KernelType kernelType);
    int getAnchorX() const { return anchorX_; }
    void setAnchorX(int anchorX);
    int getAnchorY() const { return anchorY_; }
    void setAnchorY(int anchorY);
    bool getNormalize() const { return normalize_; }
    void setNormalize(bool normalize);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    KernelType kernelType_ = KernelType::kernel7x7;
    int anchorX_ = -1;
    int anchorY_ = -1;
    bool normalize_ = true;
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
