#pragma once

// The CPU black-and-white filter: turns a three-channel 8-bit image whose first channel is
// the luminance (YCbCr) grey, by setting both chroma bytes of every pixel to 128 and keeping
// the luminance. It never looks at the colour space: an RGB image gets its second and third
// channels set to 128. The output takes the input's colour space. Out of place it writes its
// own output; delivered in place to an inline filter it changes the received buffer itself.
// Created by the factory as "BlackAndWhiteFilter" for the CPU; no parameters.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/cpu/CPUFilter.h"

namespace quarn::filterChain {

class CPUBlackAndWhiteFilter : public CPUFilter {
public:
    static Filter* create();

    CPUBlackAndWhiteFilter();
    ~CPUBlackAndWhiteFilter() override;

    char const* getDescription() const override;
    void release() override;

    // The pins "input" and "output".
    InputPin* getInputPin() const;
    OutputPin* getOutputPin() const;

protected:
    // The common run of CPUFilter on a u8c3 input (errc 2 for any other), in place for the
    // second.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The filter's part in the common run (see the source).
    CPURunSteps<CPUBlackAndWhiteFilter> steps();

    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);

    CPUBuffer outputBuffer_;
    FrameId previousFrame_;
};

}  // namespace quarn::filterChain
