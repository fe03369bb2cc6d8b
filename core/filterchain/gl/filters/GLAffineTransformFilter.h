#pragma once

// The OpenGL ES affine transform filter ("AffineTransformFilter" on gpuOpengl): rotates by
// "angleZ" degrees, zooms by "scaleX"/"scaleY" about the image centre and shifts by
// "translateX"/"translateY" input pixels, into an output of "dstWidth" × "dstHeight" (0: the
// input size divided by the scale, truncated), as the CPU affine filter does: the output pixel
// p shows the input at C + R(−angle) · (S⁻¹ · (a · p − C) + t), C the input's centre
// (w / 2, h / 2), a = input width / output width, sampled as cv::warpAffine samples, beyond the
// input the colour (0, 128, 128, 0) (0 for one-channel images). A non-zero "angleY" squeezes
// the width by cos(angleY) about the vertical centre line instead, whatever the other values.
// With "isLegacy" set (and "angleY" 0) the input's corners are mapped point by point instead:
// the output, whatever its size, spans the input's rectangle with each corner P moved to
// C + R(−angle) · (S⁻¹ · (P − C) + t), C = (w / 2, h / 2) in integer division (truncated) and
// the angle in double precision; between the corners the mapping is linear.
// "angleX", "translateZ" and "scaleZ" are stored and reported only.
//
// u16c1, u8c3, u8c4 and f32c1 images (the pins' types at the time of the run); nearest (1),
// linear (2 and unnamed values) and cubic (3) sampling. "useInterpolation" reads whether the
// interpolation is linear, and setting it with any value selects linear. The programs read whole texels and interpolate themselves, so the input is set to
// nearest filtering whatever the interpolation (u16c1 inputs are left as they are). A u16c1
// image interpolated linearly keeps the integer part of each blend (truncated). Refused,
// logged, nothing drawn: an empty frame or one whose type the input pin does not take (errc 2),
// then u16c1 and f32c1 on ES 2 (errc 18); Lanczos, area, box and cubic u16c1, a transform value
// that is not finite, a scale of 0, or a negative scale with no output size given (errc 3). A
// negative scale with the output size given shows the picture of its magnitude mirrored on that
// axis (scale -1: the exact mirror).
// The corner coordinates of the quad are cached and computed again after a change of an angle,
// a scale, a translation, "isLegacy", the output size or the input size.
// A filter given no context makes its own through the context factory at its first frame.

#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLResamplingFilter.h"
#include "core/imageprocessing/InterpolationType.h"
#include "quarn/tools/PropagateConst.h"

#include <array>
#include <memory>

namespace quarn::filterChain {

class GLAffineTransformFilter : public GLResamplingFilter<GLAffineTransformFilter> {
public:
    static Filter* create();

    GLAffineTransformFilter();
    ~GLAffineTransformFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    // Each changed component is stored and marks the filter dirty.
    void setRotation(float x, float y, float z);
    void setTranslation(float x, float y, float z);
    void setScale(float x, float y, float z);
    void setAffineTransform(float angleX, float angleY, float angleZ, float translateX, float translateY,
                            float translateZ, float scaleX, float scaleY, float scaleZ);
    float getRotationX() const { return settings_->angleX; }
    float getRotationY() const { return settings_->angleY; }
    float getRotationZ() const { return settings_->angleZ; }
    float getTranslationX() const { return settings_->translateX; }
    float getTranslationY() const { return settings_->translateY; }
    float getTranslationZ() const { return settings_->translateZ; }
    float getScaleX() const { return settings_->scaleX; }
    float getScaleY() const { return settings_->scaleY; }
    float getScaleZ() const { return settings_->scaleZ; }
    // The output size; 0 derives that side from the input and the scale.
    void setOutputDim(int width, int height);

    // The cached corners, computed again when the transform or the sizes changed.
    void calculateTextureCoordinates(int inWidth, int inHeight, int outWidth, int outHeight, float& u0, float& v0,
                                     float& u1, float& v1, float& u2, float& v2, float& u3, float& v3) override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    static ParameterTable<GLAffineTransformFilter> const& parameterTable();

    // Reached through the parameter table ("dstWidth", "dstHeight", "interpolation",
    // "useInterpolation", "isLegacy").
    int getOutputWidth() const { return settings_->dstWidth; }
    int getOutputHeight() const { return settings_->dstHeight; }
    InterpolationType getInterpolation() const { return interpolation_; }
    void setInterpolation(InterpolationType interpolation);
    // True only for linear; setting it (either value) selects linear.
    bool getUseInterpolation() const { return interpolation_ == InterpolationType::linear; }
    void setUseInterpolation(bool use);
    bool getIsLegacy() const { return settings_->isLegacy; }
    void setIsLegacy(bool legacy);


    friend class GLResamplingFilter<GLAffineTransformFilter>;
    friend struct GLGeometryFilterLayout;
    using Uniforms = ResamplingUniforms<ResamplingUniformOrder::sizeFirst>;

    // The filter's settings, made with the filter and freed with it.
    struct Settings {
        InputPin* input = nullptr;
        OutputPin* output = nullptr;
        float angleX = 0.0f;  // degrees
        float angleY = 0.0f;
        float angleZ = 0.0f;
        float translateX = 0.0f;  // input pixels
        float translateY = 0.0f;
        float translateZ = 0.0f;
        float scaleX = 1.0f;
        float scaleY = 1.0f;
        float scaleZ = 1.0f;
        // The cached corners: (u, v) of bottom-left, top-left, top-right and bottom-right.
        std::array<float, 8> corners{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
        bool coordinatesDirty = true;
        int dstWidth = 0;
        int dstHeight = 0;
        bool isLegacy = false;
        FrameId previousFrame{};
        Uniforms uniforms;
    };

    // errc 2 for a frame the input pin does not take, then errc 18 for u16c1 and f32c1 on ES 2;
    // a new input size makes the corners be computed again.
    FilterResult checkInput(Buffer const& input);
    // Selects the program of the frame's pixel type and the interpolation (errc 3 for none);
    // a new pixel type builds the program again. Run for every frame, also a repeated one.
    FilterResult noteInput(GLBuffer const& input);
    // errc 3 for a transform value that is not finite or a scale of 0.
    FilterResult checkBeforeDraw(GLBuffer const& input);
    // The output size, given or derived from the input and the scale (errc 3 for none).
    FilterResult outputFormat(GLBuffer const& input, OutputFormat& format);

    PixelType& programPixelType() { return programPixelType_; }
    ResamplingProgramState& resamplingState() { return programState_; }
    ResamplingProgramState const& resamplingState() const { return programState_; }
    Uniforms& resamplingUniforms() { return settings_->uniforms; }
    Uniforms const& resamplingUniforms() const { return settings_->uniforms; }
    // Output to input pixel centres: the squeeze of angleY, the point mapping of isLegacy, or
    // the CPU filter's transform.
    PixelMapping outputToInput(int inWidth, int inHeight, int outWidth, int outHeight) const;
    PixelMapping legacyOutputToInput(int inWidth, int inHeight, int outWidth, int outHeight) const;
    std::array<float, 4> borderColor(PixelType pixelType) const;
    float positionSteps() const;

    // Stores a changed transform value: the filter is dirty and its corners are computed again.
    void storeComponent(float& stored, float value);

    InterpolationType interpolation_ = InterpolationType::linear;
    PixelType programPixelType_ = PixelType::undefined;  // of the frames the program is built for
    int lastInputWidth_ = 0;
    int lastInputHeight_ = 0;
    quarn::propagate_const<std::unique_ptr<Settings>> settings_;
    // The rest of the program's choice follows the members above.
    ResamplingProgramState programState_;
};

}  // namespace quarn::filterChain
