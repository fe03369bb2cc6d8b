#pragma once

// The interface of low-frequency shading removal from IR frames: the implementation
// estimates the shading with the demixing filter (handing it "numIterations", "lambda1" and
// "lambda2"), blends successive estimates with "dampeningFactor" and subtracts the result
// from the frame. "fval" is stored and reported only. No value is checked. While the filter
// is inactive, "input" passes on at "output".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class LfsrFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order:
    // "numIterations" (int, 1000), "fval" (float, 0), "lambda1" (float, 1), "lambda2" (float,
    // 1), "dampeningFactor" (float, 0.95).
    LfsrFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~LfsrFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    int getNumIterations() const { return numIterations_; }
    void setNumIterations(int numIterations);
    float getLambda1() const { return lambda1_; }
    void setLambda1(float lambda1);
    float getLambda2() const { return lambda2_; }
    void setLambda2(float lambda2);
    float getFVal() const { return fval_; }
    void setFVal(float fval);
    float getDampeningFactor() const { return dampeningFactor_; }
    void setDampeningFactor(float dampeningFactor);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    int numIterations_ = 1000;
    float lambda1_ = 1.0f;
    float lambda2_ = 1.0f;
    float fval_ = 0.0f;
    float dampeningFactor_ = 0.95f;
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
