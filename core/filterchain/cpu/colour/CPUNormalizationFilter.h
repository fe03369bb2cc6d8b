#pragma once

// The CPU normalization filter: rescales a u16c1, u8c1, s32c1 or f32c1 image to 0 … 1 by its
// own minimum and maximum, into an f32c1 output: (v − min) / (max − min). u8c1 and s32c1
// inputs go through a float working buffer kept across frames; u16c1 input (exact in float) and
// float input are read directly. A constant image has a zero range and gives NaN. No parameters.
// The result is delivered on the pin found by its name, "output".

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/cpu/CPUFilter.h"

namespace quarn::filterChain {

class OutputPin;

class CPUNormalizationFilter : public CPUFilter {
public:
    static Filter* create();

    CPUNormalizationFilter();
    ~CPUNormalizationFilter() override;

    char const* getDescription() const override;
    void release() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    EnumFlags<PixelType> acceptedPixelTypes() const;
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    OutputPin& outputPin();

    friend struct CPUNormalizationFilterLayout;

    FrameId previousFrame_{};
    CPUBuffer floatBuffer_;
    CPUBuffer outputBuffer_;
};

}  // namespace quarn::filterChain
