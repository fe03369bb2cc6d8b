#pragma once

// The CPU transpose filter: exchanges the rows and columns of an image of any pixel type, so
// that output element (r, c) is input element (c, r). The output takes the input's pixel type
// and colour space. Created by the factory as "TransposeFilter" for the CPU; no parameters.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/cpu/CPUFilter.h"

namespace quarn::filterChain {

class InputPin;
class OutputPin;

class CPUTransposeFilter : public CPUFilter {
public:
    static Filter* create();

    CPUTransposeFilter();
    ~CPUTransposeFilter() override;

    char const* getDescription() const override;
    void release() override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    InputPin* input_;
    OutputPin* output_;
    FrameId previousFrame_;
    CPUBuffer outputBuffer_;
};

}  // namespace quarn::filterChain
