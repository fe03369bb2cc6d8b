#pragma once

// The interface of element-wise arithmetic between two images: "input 1" and "input 2" are
// combined pixel by pixel by the operation "arithmeticOperation". Any value is stored; an
// operation outside add to subtract is left to the implementation. While the filter is
// inactive, both inputs pass on at "output".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/interfaces/utility/ArithmeticOperationType.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class ArithmeticFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins "input 1", "input 2" and "output", each for deviceTypes and pixelTypes. One
    // parameter: "arithmeticOperation" (ArithmeticOperationType, undefined).
    ArithmeticFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~ArithmeticFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin1() const { return input1_; }
    InputPin* getInputPin2() const { return input2_; }
    OutputPin* getOutputPin() const { return output_; }

    ArithmeticOperationType getArithmeticOperation() const { return operation_; }
    void setArithmeticOperation(ArithmeticOperationType operation);

    // The inputs of the last computed output; zero until one is computed. An implementation
    // computes again when the filter is dirty or either input carries another frame.
    FrameId getSrcPreviousFrame1() const { return srcPreviousFrame1_; }
    void setSrcPreviousFrame1(FrameId frame) { srcPreviousFrame1_ = frame; }
    FrameId getSrcPreviousFrame2() const { return srcPreviousFrame2_; }
    void setSrcPreviousFrame2(FrameId frame) { srcPreviousFrame2_ = frame; }

private:
    ArithmeticOperationType operation_ = ArithmeticOperationType::undefined;
    FrameId srcPreviousFrame1_{};
    FrameId srcPreviousFrame2_{};
    InputPin* input1_ = nullptr;
    InputPin* input2_ = nullptr;
    OutputPin* output_ = nullptr;
};

}  // namespace quarn::filterChain
