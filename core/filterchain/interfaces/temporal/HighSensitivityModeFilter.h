#pragma once

// The interface of the high-sensitivity mode: small temporal changes, such as a faint gas
// plume, become visible by amplifying ("diffRange") the absolute difference between each
// frame and the frame "delay" frames earlier, optionally aligned first ("useStabilization")
// and with the difference suppressed at edges ("useEdgeDetection").
//
// A change of "delay" marks the filter dirty and then resets it, so that the implementation
// drops the frames it collected. No value is checked. While the filter is inactive, "input"
// passes on at "output".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class HighSensitivityModeFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order:
    // "useStabilization" (bool, false), "delay" (int, 3), "diffRange" (float, 48),
    // "useEdgeDetection" (bool, false).
    HighSensitivityModeFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~HighSensitivityModeFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    bool getUseStabilization() const { return useStabilization_; }
    void setUseStabilization(bool useStabilization);
    bool getUseEdgeDetection() const { return useEdgeDetection_; }
    void setUseEdgeDetection(bool useEdgeDetection);
    int getDelay() const { return delay_; }
    // A changed delay also resets the filter, after marking it dirty.
    void setDelay(int delay);
    float getDiffRange() const { return diffRange_; }
    void setDiffRange(float diffRange);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    bool useStabilization_ = false;
    bool useEdgeDetection_ = false;
    int delay_ = 3;
    float diffRange_ = 48.0f;
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
