#pragma once

// The interface of the filter that scales an image by a factor in each direction, with a
// chosen interpolation and sampling shift. The device implementations make the output
// width × factor by height × factor, truncated.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "core/imageprocessing/InterpolationType.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class ResizeFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order: "scaleFactorX"
    // (float, 1), "scaleFactorY" (float, 1), "useInterpolation" (bool, a view of
    // "interpolation"), "interpolation" (InterpolationType, linear), "calculateShift" (bool,
    // true), "xShift" (float, 0), "yShift" (float, 0). No value is checked. While the filter
    // is inactive, "input" passes on at "output".
    ResizeFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~ResizeFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    float getScaleFactorX() const { return scaleFactorX_; }
    void setScaleFactorX(float factor);
    float getScaleFactorY() const { return scaleFactorY_; }
    void setScaleFactorY(float factor);
    // Both factors, x first; dirty when either changed.
    void setScaleFactor(float factorX, float factorY);

    InterpolationType getInterpolation() const { return interpolation_; }
    void setInterpolation(InterpolationType interpolation);
    // True unless the interpolation is nearest; setting true chooses linear, false nearest.
    bool getUseInterpolation() const;
    void setUseInterpolation(bool useInterpolation);

    // Whether the sampling shift follows from the scale factors instead of the stored shifts.
    bool getCalculateShift() const { return calculateShift_; }
    void setCalculateShift(bool calculateShift);
    // The sampling shifts in input pixels, used while "calculateShift" is off.
    float getShiftX() const { return shiftX_; }
    void setShiftX(float shift);
    float getShiftY() const { return shiftY_; }
    void setShiftY(float shift);

    // The source offset of each axis for the factors: 0.5 × (1 − 1/factor) + shift / factor,
    // with the shift of GeometricTransforms::calculateShift while "calculateShift" is on and
    // the stored one otherwise. An axis whose factor is 0 or NaN gives 0.
    void calculateAdjustedShift(float scaleX, float scaleY, float& adjustedX, float& adjustedY,
                                InterpolationType interpolation) const;

    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    float scaleFactorX_ = 1.0f;
    float scaleFactorY_ = 1.0f;
    InterpolationType interpolation_ = InterpolationType::linear;
    bool calculateShift_ = true;
    float shiftX_ = 0.0f;
    float shiftY_ = 0.0f;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
