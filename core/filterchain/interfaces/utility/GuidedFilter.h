#pragma once

// The interface of the edge-preserving guided filter: the input is split into its low-pass
// result on "output LP" and the high-pass remainder on "output HP", both 32-bit float. The
// local gain is variance ÷ (variance + "smoothingFactor") over box windows of "kernelSize"
// pixels; "downscaleFactor" shrinks image and window before the filter runs (1: full size).
// No value is checked. The input pin forwards nothing while the filter is inactive; an
// implementation's update may pass the object on to its outputs itself.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class GuidedFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins "input" (deviceTypes, pixelTypes), "output HP" and "output LP" (deviceTypes,
    // f32c1). Parameters, in index order: "smoothingFactor" (float, 5000), "kernelSize"
    // (int, 7), "downscaleFactor" (float, 1).
    GuidedFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~GuidedFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getHpOutputPin() const { return outputHp_; }
    OutputPin* getLpOutputPin() const { return outputLp_; }

    int getKernelSize() const { return kernelSize_; }
    void setKernelSize(int kernelSize);
    float getSmoothingFactor() const { return smoothingFactor_; }
    void setSmoothingFactor(float smoothingFactor);
    float getDownscaleFactor() const { return downscaleFactor_; }
    void setDownscaleFactor(float downscaleFactor);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    int kernelSize_ = 7;
    float smoothingFactor_ = 5000.0f;
    float downscaleFactor_ = 1.0f;
    InputPin* input_ = nullptr;
    OutputPin* outputHp_ = nullptr;
    OutputPin* outputLp_ = nullptr;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
