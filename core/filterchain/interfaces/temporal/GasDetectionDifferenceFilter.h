#pragma once

// The interface of gas detection by frame difference alone: each frame is compared with the
// frame "delay" frames earlier (aligned to it first with "useStabilization"); the difference
// is smoothed by a Gaussian of "winSize" pixels and deviation "sigma", edges are suppressed
// by "edgeFactor", and "sensitivityThreshold" is added to the lower threshold of the mask.
//
// A change of "delay" marks the filter dirty and then resets it, so that the implementation
// drops the frames it collected. No value is checked. While the filter is inactive, "input"
// passes on at "output".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class GasDetectionDifferenceFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order: "sigma"
    // (float, 1.5), "winSize" (int, 7), "edgeFactor" (int, 8), "sensitivityThreshold" (int,
    // 20), "useStabilization" (bool, true), "delay" (int, 1).
    GasDetectionDifferenceFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~GasDetectionDifferenceFilter() override;

    char const* getDescription() const override;

    float getSigma() const { return sigma_; }
    void setSigma(float sigma);
    int getWinSize() const { return winSize_; }
    void setWinSize(int winSize);
    int getEdgeFactor() const { return edgeFactor_; }
    void setEdgeFactor(int edgeFactor);
    int getSensitivityThreshold() const { return sensitivityThreshold_; }
    void setSensitivityThreshold(int sensitivityThreshold);
    bool getUseStabilization() const { return useStabilization_; }
    void setUseStabilization(bool useStabilization);
    int getDelay() const { return delay_; }
    // A changed delay also resets the filter, after marking it dirty.
    void setDelay(int delay);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    float sigma_ = 1.5f;
    int winSize_ = 7;
    int edgeFactor_ = 8;
    int sensitivityThreshold_ = 20;
    bool useStabilization_ = true;
    int delay_ = 1;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
