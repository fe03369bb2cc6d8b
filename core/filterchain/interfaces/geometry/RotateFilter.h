#pragma once

// The interface of the filter that turns an image by an angle in degrees, optionally
// enlarging the output to hold the whole turned image. A separate flag, "parameters dirty",
// tells the implementation that the angle changed, so that it rebuilds what depends on it.
//
// The in-place update passes the buffer on unchanged while the filter is inactive or the
// angle is below 0.01 degrees; "input" does not forward by itself.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "core/imageprocessing/InterpolationType.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/Size.h"

namespace quarn::filterChain {

class RotateFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order:
    // "rotationAngle" (float degrees, 0), "useInterpolation" (bool, a view of
    // "interpolation"), "calculateDimensions" (bool, true), "interpolation"
    // (InterpolationType, linear). No value is checked.
    RotateFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~RotateFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    float getRotation() const { return rotation_; }
    // A changed angle also sets the parameters-dirty flag.
    void setRotation(float degrees);
    InterpolationType getInterpolation() const { return interpolation_; }
    void setInterpolation(InterpolationType interpolation);
    // True unless the interpolation is nearest; setting true chooses linear, false nearest.
    bool getUseInterpolation() const;
    void setUseInterpolation(bool useInterpolation);
    // Whether the output grows to hold the whole turned image.
    bool getCalculateDimensions() const { return calculateDimensions_; }
    void setCalculateDimensions(bool calculateDimensions);

    // Set when the angle changes (and at construction); cleared by the implementation.
    bool isParametersDirty() const { return parametersDirty_; }
    void clearParametersDirty() { parametersDirty_ = false; }

    // The size that holds a width × height image turned by angle degrees: the integer
    // bounding box of the turned rectangle, less one in each direction. The rectangle turns
    // about (0, 0) at right angles and about its centre otherwise.
    static Size calculateRotateDimensions(float angle, int width, int height);
    // False for a right angle (within 0.01 degrees of ±90, ±180 or ±270), true otherwise.
    static bool useAffineTransform(float angle);

    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

protected:
    // Passes the buffer on in place while the filter is inactive or the angle is below 0.01
    // degrees; otherwise runs the implementation's update.
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    float rotation_ = 0.0f;
    InterpolationType interpolation_ = InterpolationType::linear;
    bool calculateDimensions_ = true;
    FrameId srcPreviousFrame_{};
    bool parametersDirty_ = true;
};

}  // namespace quarn::filterChain
