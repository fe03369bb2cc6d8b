#pragma once

// The CPU filter of arithmetic between an image and a constant: every pixel of a u8c1, u16c1
// or f32c1 image is added to, multiplied by, divided by or has subtracted the "value", into
// the filter's own output or, delivered in place to an inline filter, in the received buffer.
// The pixel type is kept; the output's colour space is left as it is (undefined unless its
// owner sets one).
//
// Integer results are rounded to nearest (halves to even) and saturated to the type's range,
// for every finite value; a value added or subtracted is first rounded to a whole count (halves
// to even, as OpenCV converts a scalar), so 1 + 0.5 gives 1 and 1 + 100.5 gives 101; an infinite
// value added or subtracted saturates every pixel, a division by one gives 0. Products are
// OpenCV's (single precision) wherever OpenCV gives one. On u8c1 and u16c1 a NaN value, a
// multiplication by an infinity or a division by 0 ends the run with errc 3 (logged) and
// nothing written or delivered; f32c1 follows IEEE rules (a division by 0 multiplies by an
// infinity).
//
// Without an operation (0 or any value outside add … subtract) the run logs "Not implemented"
// and completes: in place the image is unchanged, out of place the output is a copy of the
// input.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticConstantFilter.h"

namespace quarn::filterChain {

class CPUArithmeticConstantFilter : public CPUFilter, public ArithmeticConstantFilter {
public:
    static Filter* create();

    CPUArithmeticConstantFilter();
    ~CPUArithmeticConstantFilter() override;

    void release() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The filter's part in the common run (see the source).
    CPURunSteps<CPUArithmeticConstantFilter> steps();

    // Whether the value fits the operation on the input (errc 3 otherwise).
    bool parametersFit(CPUBuffer const& input) const;
    // The operation on the input into output, or on the input itself.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);

    // Applies the operation from source into destination (the same buffer in place); false
    // when there is no operation to apply.
    bool apply(CPUBuffer const& source, CPUBuffer& destination) const;

    CPUBuffer output_;
};

}  // namespace quarn::filterChain
