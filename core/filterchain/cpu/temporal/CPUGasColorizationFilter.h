#pragma once

// The CPU gas colorization filter: paints a gas map into a four-channel 8-bit image. The
// image (u8c4) arrives on "input 1", the gas map (f32c1, positive and negative values) on
// "input 2"; a frame is computed once both have arrived, in either order, and the coloured
// u8c4 image of input 1's size leaves on "output".
//
// With g = gas · "saturation" (a NaN gas value counts as 0) and c0, c1 the first two bytes
// of the image pixel, each output byte is clamped to 0 … 255 and truncated:
//   gray:          c0 + g, c0 + g, c0 + g, 255
//   green:         c0 + g - |g|, c1 + g + |g| / 2, c0 + g - |g|, 255
//   greenMagenta:  c0 - g, c1 + g, c0 - g, 255
// Any other "gasColorType" delivers a copy of input 1. A gas map larger than the image is
// read at the image's size. The output keeps its own colour space: no run sets one.
//
// Held inputs are the senders' buffers (see detail::HeldInput): a CPU buffer must stay alive
// until its pair is complete. After a computation both are let go; when the pair is not
// computed again (same frames, filter clean) they stay and the last output goes out again.
//
// Errors, logged, nothing delivered: errc 2 for an input 1 that is not u8c4 or an input 2
// that is not f32c1 (that slot emptied, the other kept), and for an input 2 smaller than
// input 1 (both emptied); errc 4 for another pin; errc 24 when the output cannot be made.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/temporal/GasColorizationFilter.h"

#include <memory>

namespace quarn::filterChain {

namespace detail {
class HeldInput;
}  // namespace detail

class CPUGasColorizationFilter : public CPUFilter, public GasColorizationFilter {
public:
    static Filter* create();

    CPUGasColorizationFilter();
    ~CPUGasColorizationFilter() override;

    void release() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // Colours the held pair into the output (or keeps the last output) and delivers it.
    FilterResult colorize(CPUBuffer const& image, CPUBuffer const& gas);

    std::unique_ptr<detail::HeldInput> image_;
    std::unique_ptr<detail::HeldInput> gas_;
    CPUBuffer output_;
};

}  // namespace quarn::filterChain
