#pragma once

// The CPU endian swap filter: exchanges the two bytes of every 16-bit sample of a u16c1
// image, into its own output or, delivered in place to an inline filter, in the received
// buffer itself (the same buffer arriving again is not swapped back). No parameters.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/cpu/CPUFilter.h"

namespace quarn::filterChain {

class InputPin;
class OutputPin;

class CPUEndianSwapFilter : public CPUFilter {
public:
    static Filter* create();

    CPUEndianSwapFilter();
    ~CPUEndianSwapFilter() override;

    char const* getDescription() const override;
    void release() override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The filter's part in the common run (see the source).
    CPURunSteps<CPUEndianSwapFilter> steps();

    // Swaps the bytes of every sample into output, or in the input itself.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);

    InputPin* input_;
    OutputPin* output_;
    CPUBuffer outputBuffer_;
    FrameId previousFrame_;
};

}  // namespace quarn::filterChain
