#pragma once

// The CPU filter of arithmetic between two f32c1 images of one size: "input 1" and "input 2"
// are added, multiplied, divided or subtracted pixel by pixel in single precision, IEEE rules
// throughout (a division by 0 gives an infinity or NaN).
//
// The filter computes when both inputs hold a frame: the one arriving first is held until the
// other comes, a second frame on the same input replaces it, and a computation empties both,
// so the next result again needs a frame on each. A frame refused on one input empties that
// input only. An input 2 of another width or height than input 1 ends the run with errc 2
// (logged), nothing delivered, both inputs emptied. Without an operation (0 or any value
// outside add … subtract) the run ends with errc 20, logged, nothing delivered.
//
// Lifetime: a CPU buffer delivered to an input is held by reference, not copied, and must stay
// alive and unchanged until the other input has arrived and the result is delivered (a buffer
// of another device is copied into the filter instead). Input 1 delivered in place to an
// inline filter takes the result itself and is delivered; otherwise the filter's own output is.
// The two inputs are delivered one at a time: the held inputs are not guarded.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticFilter.h"

#include <memory>

namespace quarn::filterChain {

namespace detail {
class HeldInput;
}  // namespace detail

class CPUArithmeticFilter : public CPUFilter, public ArithmeticFilter {
public:
    static Filter* create();

    CPUArithmeticFilter();
    ~CPUArithmeticFilter() override;

    void release() override;

    // One result of input1 and input2, written into input1InPlace (input 1 itself, to be
    // changed in place) or, when that is null, into the filter's output; then delivered. A
    // clean filter given the frames of its last computation delivers the last result again
    // (out of place, after an in-place computation, its output first takes input 1's result;
    // in place, after a computation into the output, input 1 takes the output's result).
    FilterResult update(CPUBuffer const& input1, CPUBuffer* input1InPlace, CPUBuffer const& input2);
    using Filter::update;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    FilterResult receive(Object const& object, Object* writable, InputPin const& pin);

    std::unique_ptr<detail::HeldInput> input1_;
    std::unique_ptr<detail::HeldInput> input2_;
    CPUBuffer output_;
};

}  // namespace quarn::filterChain
