#pragma once

// The OpenGL ES affine transform filter ("AffineTransformFilter" on gpuOpengl): rotates by
// "angleZ" degrees, zooms by "scaleX"/"scaleY" about the image centre and shifts by
// "translateX"/"translateY" input pixels, into an output of "dstWidth" × "dstHeight" (0: the
// input size divided by the scale, truncated), as the CPU affine filter does: the output pixel
// p shows the input at C + R(−angle) · (S⁻¹ · (a · p − C) + t), C the input's centre
// (w / 2, h / 2), a = input width / output width, sampled as cv::warpAffine samples, beyond the
// input the colour (0, 128, 128, 0) (0 for one-channel images). A non-zero "angleY" squeezes
// the width by cos(angleY) about the vertical centre line instead, whatever the other values.
// "isLegacy", "angleX", "translateZ" and "scaleZ" are stored and reported only.
//
// u16c1, u8c3, u8c4 and f32c1 images; nearest (1), linear (2 and unnamed values) and cubic (3)
// sampling, "useInterpolation" choosing linear or nearest. Refused, logged, nothing drawn:
// Lanczos, area, box and cubic u16c1, a transform value that is not finite or a scale of 0 or
// below (errc 3); u16c1 and f32c1 on ES 2 (errc 18).
// A filter given no context makes its own through the context factory at its first frame.

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLResamplingFilter.h"
#include "core/imageprocessing/InterpolationType.h"

namespace quarn::filterChain {

class GLAffineTransformFilter : public GLResamplingFilter,
                                public ParameterTableFilter,
                                private GLFilter::SingleInputSteps {
public:
    static Filter* create();

    GLAffineTransformFilter();
    ~GLAffineTransformFilter() override;

    char const* getDescription() const override;
    void release() override;

    // Each changed component is stored and marks the filter dirty.
    void setRotation(float x, float y, float z);
    void setTranslation(float x, float y, float z);
    void setScale(float x, float y, float z);
    void setAffineTransform(float angleX, float angleY, float angleZ, float translateX, float translateY,
                            float translateZ, float scaleX, float scaleY, float scaleZ);
    float getRotationX() const { return angle_[0]; }
    float getRotationY() const { return angle_[1]; }
    float getRotationZ() const { return angle_[2]; }
    float getTranslationX() const { return translation_[0]; }
    float getTranslationY() const { return translation_[1]; }
    float getTranslationZ() const { return translation_[2]; }
    float getScaleX() const { return scale_[0]; }
    float getScaleY() const { return scale_[1]; }
    float getScaleZ() const { return scale_[2]; }
    // The output size; 0 derives that side from the input and the scale.
    void setOutputDim(int width, int height);
    int getOutputWidth() const { return dstWidth_; }
    int getOutputHeight() const { return dstHeight_; }
    InterpolationType getInterpolation() const { return interpolation_; }
    void setInterpolation(InterpolationType interpolation);
    // True unless nearest; true selects linear, false nearest.
    bool getUseInterpolation() const { return interpolation_ != InterpolationType::nearest; }
    void setUseInterpolation(bool use);
    bool getIsLegacy() const { return isLegacy_; }
    void setIsLegacy(bool legacy);

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    PixelMapping outputToInput(int inWidth, int inHeight, int outWidth, int outHeight) const override;
    std::array<float, 4> borderColor(PixelType pixelType) const override;
    float positionSteps() const override;

private:
    EnumFlags<PixelType> acceptedPixelTypes() const override;
    FilterResult checkInput(Buffer const& input) override;
    FilterResult checkBeforeDraw(GLBuffer const& input) override;
    FilterResult outputFormat(GLBuffer const& input, OutputFormat& format) override;
    void prepareInput(GLBuffer& input) override { prepareSampling(input); }
    FrameId previousFrame() const override { return lastFrame_; }
    void setPreviousFrame(FrameId frame) override { lastFrame_ = frame; }
    OutputPin& outputPin() override { return *output_; }

    void storeComponent(float& stored, float value);

    InputPin* input_;
    OutputPin* output_;
    float angle_[3] = {0.0f, 0.0f, 0.0f};
    float translation_[3] = {0.0f, 0.0f, 0.0f};
    float scale_[3] = {1.0f, 1.0f, 1.0f};
    int dstWidth_ = 0;
    int dstHeight_ = 0;
    InterpolationType interpolation_ = InterpolationType::linear;
    bool isLegacy_ = false;
    FrameId lastFrame_{};
};

}  // namespace quarn::filterChain
