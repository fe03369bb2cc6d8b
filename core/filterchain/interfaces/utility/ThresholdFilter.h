#pragma once

// The interface of thresholding, for images and arrays of every pixel type: "thresholdMode"
// says which comparison is made per element, and four values of any Parameter alternative
// (converted to the pixel type by the implementation) give the thresholds and the values
// written. The filter keeps its five parameters in a table of its own instead of the
// registry: index 0 "thresholdMode" (enumeration), then "thresholdMaxValue", "maxValue",
// "thresholdMinValue" and "minValue", which are empty until set.
//
// The mode setter marks the filter dirty on a change. The value setters never do: a new
// value takes effect at the implementation's next computing run. While the filter is
// inactive, "input" passes on at "output".

#include <cstdint>
#include <memory>

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/Parameter.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::filterChain {

// The comparison made on each element v.
enum class ThresholdMode : std::int32_t {
    off = 0,
    equalMax = 1,         // v == thresholdMaxValue becomes maxValue
    greaterMax = 2,       // v > thresholdMaxValue becomes maxValue
    greaterEqualMax = 3,  // v >= thresholdMaxValue becomes maxValue
    lessMin = 4,          // v < thresholdMinValue becomes minValue
    lessEqualMin = 5,     // v <= thresholdMinValue becomes minValue
    clampMinMax = 6,      // lessMin, then greaterMax
    // The CPU filter's own rule for 7, which the mode setter takes like any other value.
    clampMinMaxOrEqual = 7,  // lessEqualMin, then greaterEqualMax
    // The names the CPU filter's description uses for the same values.
    undefined = off,
    equal = equalMax,
    greater = greaterMax,
    greaterOrEqual = greaterEqualMax,
    less = lessMin,
    lessOrEqual = lessEqualMin,
    outsideRange = clampMinMax,
    outsideRangeOrEqual = clampMinMaxOrEqual,
};

class ThresholdFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes.
    ThresholdFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~ThresholdFilter() override;

    char const* getDescription() const override;

    // The table of five parameters. Reading: std::out_of_range "Parameter index is out of
    // range, must be within: [0, 5)", std::invalid_argument "Parameter name is empty" for a
    // null name and "Unsupported parameter name: <name>" for another name; writing refuses
    // another name the same way. The filter is unchanged on every refusal.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    ThresholdMode getThresholdMode() const { return thresholdMode_; }
    void setThresholdMode(ThresholdMode mode);

    // The values as given, of whatever alternative; empty until set.
    ParameterValue const& getThresholdMaxValue() const;
    ParameterValue const& getMaxValue() const;
    ParameterValue const& getThresholdMinValue() const;
    ParameterValue const& getMinValue() const;
    void setThresholdMaxValue(ParameterValue value);
    void setMaxValue(ParameterValue value);
    void setThresholdMinValue(ParameterValue value);
    void setMinValue(ParameterValue value);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    struct Impl_;

    ThresholdMode thresholdMode_ = ThresholdMode::off;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
