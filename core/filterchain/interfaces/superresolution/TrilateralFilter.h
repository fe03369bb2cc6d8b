#pragma once

// The interface of trilateral up-sampling: one input, one output of single-channel 16-bit
// pixels, the weights and ranges of the edge-guided interpolation, and the method
// ("trilateralMode"): trilateral, plain bilinear up-sampling or an iterative method.
// "useBilinear" and "useIterative" are views of the method: setting either to true selects
// its method, setting it to false does nothing, so only "trilateralMode" 0 leads back to the
// trilateral method.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

#include <cstdint>

namespace quarn::filterChain {

class TrilateralFilter : public virtual Filter {
public:
    enum class TrilateralMode : std::int32_t {
        trilateral = 0,  // edge-guided, with alpha, beta, bestQuality, normalizeImage, dynamicRange, scaleFactor
        bilinear = 1,    // bilinear up-sampling by scaleFactor
        iterative = 2,   // iterative up-sampling with numIterations iterations
    };

    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // "input" accepts deviceTypes and pixelTypes, "output" deviceTypes and u16c1; while the
    // filter is inactive, "input" passes on at "output". Parameters, in index order:
    // "bestQuality" (bool, true), "alpha" (float, 0.6), "beta" (float, 10), "scaleFactor"
    // (float, 1), "dynamicRange" (float, 5000), "normalizeImage" (bool, false), "useBilinear"
    // and "useIterative" (bool views, false), "numIterations" (int, 2), "trilateralMode"
    // (TrilateralMode, trilateral). A change of "normalizeImage", of the method or through a
    // view also calls reset().
    TrilateralFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~TrilateralFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

    bool getBestQuality() const { return bestQuality_; }
    void setBestQuality(bool bestQuality);
    float getAlpha() const { return alpha_; }
    void setAlpha(float alpha);
    float getBeta() const { return beta_; }
    void setBeta(float beta);
    float getScaleFactor() const { return scaleFactor_; }
    void setScaleFactor(float scaleFactor);
    float getDynamicRange() const { return dynamicRange_; }
    void setDynamicRange(float dynamicRange);
    bool getNormalizeImage() const { return normalizeImage_; }
    void setNormalizeImage(bool normalizeImage);
    bool getUseBilinear() const { return trilateralMode_ == TrilateralMode::bilinear; }
    void setUseBilinear(bool useBilinear);
    bool getUseIterative() const { return trilateralMode_ == TrilateralMode::iterative; }
    void setUseIterative(bool useIterative);
    // std::invalid_argument "Iterations must be greater than 0" below 1.
    int getNumIterations() const { return numIterations_; }
    void setNumIterations(int numIterations);
    // Any value is stored; an implementation fails a run with a value it does not know.
    TrilateralMode getTrilateralMode() const { return trilateralMode_; }
    void setTrilateralMode(TrilateralMode trilateralMode);

private:
    bool bestQuality_ = true;
    float alpha_ = 0.6f;
    float beta_ = 10.0f;
    float scaleFactor_ = 1.0f;
    float dynamicRange_ = 5000.0f;
    bool normalizeImage_ = false;
    int numIterations_ = 2;
    TrilateralMode trilateralMode_ = TrilateralMode::trilateral;
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
