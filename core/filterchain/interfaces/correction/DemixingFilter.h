#pragma once

// The interface of the estimation of sensor non-uniformity ("demixing") from the incoming
// frames: an iterative optimisation that runs "numIterations" iterations per frame (none at
// 0 or below), each weighted by "lambda1" and "lambda2", and reports the cost it reached as
// "fval", which the implementation writes with setFVal after each iteration.
//
// The pins carry fixed pixel types, whatever the constructor is given: {u16c1, f32c1} in,
// {f32c1} out. No value is checked. While the filter is inactive, "input" passes on at
// "output".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class DemixingFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins "input" (deviceTypes, {u16c1, f32c1}) and "output" (deviceTypes, f32c1); the
    // pixel types given are not used. Parameters, in index order: "numIterations" (int, 400),
    // "fval" (float, 0), "lambda1" (float, 1), "lambda2" (float, 1).
    DemixingFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~DemixingFilter() override;

    char const* getDescription() const override;

    int getNumIterations() const { return numIterations_; }
    void setNumIterations(int numIterations);
    float getLambda1() const { return lambda1_; }
    void setLambda1(float lambda1);
    float getLambda2() const { return lambda2_; }
    void setLambda2(float lambda2);
    float getFVal() const { return fval_; }
    void setFVal(float fval);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    int numIterations_ = 400;
    float lambda1_ = 1.0f;
    float lambda2_ = 1.0f;
    float fval_ = 0.0f;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
