#pragma once

// The interface of the enhanced high-sensitivity mode: the difference between each frame and
// the frame "delay" frames earlier (aligned first with "useStabilization") is scaled by
// "diffGain" and shifted by "diffOffset", optionally blurred ("gaussianBlur"); low-pass
// values not above "lpDiffthreshold" become zero; a look-up table compensates the result
// between "lutMin" and "lutMax" (or the data's own extremes with "lutMinMax"); edges are
// found with "edgeGain" and "edgeDiv" ("edgedetection") and weighted by "edgeMapGain"; the
// unprocessed image joins the output with the weight "orignalImageFactor".
// "calculateScaleLimits" is stored and reported only.
//
// The parameter names are part of the interface as spelled, "edgedetection",
// "lpDiffthreshold" and "orignalImageFactor" included; "gaussianBlur" is reached through
// getUseGaussBlur and setUseGaussBlur.
//
// A change of "delay" marks the filter dirty and then resets it, so that the implementation
// drops the frames it collected. No value is checked. While the filter is inactive, "input"
// passes on at "output".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class HighSensitivityModeEnhancedFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order:
    // "calculateScaleLimits" (bool, false), "edgedetection" (bool, true), "edgeGain" (float,
    // 1), "edgeDiv" (float, 4), "useStabilization" (bool, true), "gaussianBlur" (bool,
    // false), "diffGain" (float, 1), "diffOffset" (float, 0), "lpDiffthreshold" (float, 20),
    // "lutMinMax" (bool, false), "lutMax" (int, 128), "lutMin" (int, 0),
    // "orignalImageFactor" (float, 0.75), "edgeMapGain" (float, 50), "delay" (int, 1).
    HighSensitivityModeEnhancedFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~HighSensitivityModeEnhancedFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    bool getCalculateScaleLimits() const { return calculateScaleLimits_; }
    void setCalculateScaleLimits(bool calculateScaleLimits);
    bool getEdgedetection() const { return edgedetection_; }
    void setEdgedetection(bool edgedetection);
    float getEdgeGain() const { return edgeGain_; }
    void setEdgeGain(float edgeGain);
    float getEdgeDiv() const { return edgeDiv_; }
    void setEdgeDiv(float edgeDiv);
    bool getUseStabilization() const { return useStabilization_; }
    void setUseStabilization(bool useStabilization);
    bool getUseGaussBlur() const { return useGaussBlur_; }
    void setUseGaussBlur(bool useGaussBlur);
    float getDiffGain() const { return diffGain_; }
    void setDiffGain(float diffGain);
    float getDiffOffset() const { return diffOffset_; }
    void setDiffOffset(float diffOffset);
    float getLpDiffthreshold() const { return lpDiffthreshold_; }
    void setLpDiffthreshold(float lpDiffthreshold);
    bool getLutMinMax() const { return lutMinMax_; }
    void setLutMinMax(bool lutMinMax);
    int getLutMax() const { return lutMax_; }
    void setLutMax(int lutMax);
    int getLutMin() const { return lutMin_; }
    void setLutMin(int lutMin);
    float getOrignalImageFactor() const { return orignalImageFactor_; }
    void setOrignalImageFactor(float orignalImageFactor);
    float getEdgeMapGain() const { return edgeMapGain_; }
    void setEdgeMapGain(float edgeMapGain);
    int getDelay() const { return delay_; }
    // A changed delay also resets the filter, after marking it dirty.
    void setDelay(int delay);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    bool calculateScaleLimits_ = false;
    bool edgedetection_ = true;
    float edgeGain_ = 1.0f;
    float edgeDiv_ = 4.0f;
    bool useStabilization_ = true;
    bool useGaussBlur_ = false;
    float diffGain_ = 1.0f;
    float diffOffset_ = 0.0f;
    float lpDiffthreshold_ = 20.0f;
    bool lutMinMax_ = false;
    int lutMax_ = 128;
    int lutMin_ = 0;
    float orignalImageFactor_ = 0.75f;
    float edgeMapGain_ = 50.0f;
    int delay_ = 1;
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
