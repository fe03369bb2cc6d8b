#pragma once

// The interface of element-wise arithmetic between an image and a constant "value": the
// operation "arithmeticOperation" is applied to every pixel. Any value is stored; an
// operation outside add to subtract is left to the implementation. While the filter is
// inactive, "input" passes on at "output".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/interfaces/utility/ArithmeticOperationType.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class ArithmeticConstantFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order: "value"
    // (float, 0), "arithmeticOperation" (ArithmeticOperationType, undefined).
    ArithmeticConstantFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~ArithmeticConstantFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    float getValue() const { return value_; }
    void setValue(float value);
    ArithmeticOperationType getArithmeticOperation() const { return operation_; }
    void setArithmeticOperation(ArithmeticOperationType operation);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    float value_ = 0.0f;
    ArithmeticOperationType operation_ = ArithmeticOperationType::undefined;
    FrameId srcPreviousFrame_{};
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
};

}  // namespace quarn::filterChain
