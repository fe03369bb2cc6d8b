#pragma once

// The CPU Vantix fusion: sharpens a colourised IR image (u8c3, luma first) with the detail of
// a visual image (u8c3 or u8c1): the visual luma minus its box-blurred copy (5 × 5, or 7 × 7
// and 9 × 9 for those kernel types), limited to [−128, 127], times "alpha" (single precision,
// truncated) is added to the IR luma, which is then limited to [16, 235]; the IR chroma stays.
// The images are first brought to one size, the IR image's or, with "useVisualDimensions",
// the visual image's. The result is u8c3 in the IR image's colour space.
//
// Held inputs are the senders' buffers: a delivered CPU buffer must stay alive until the pair
// it belongs to is fused. A buffer brought from another device is held as the filter's own
// copy. A refused input empties its own pin's slot and leaves the other one waiting.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/fusion/VantixFusionFilter.h"

#include <memory>

namespace quarn::filterChain {

namespace detail {
class FusionInputs;
}  // namespace detail

class CPUVantixFusionFilter : public CPUFilter, public VantixFusionFilter {
public:
    static Filter* create();

    CPUVantixFusionFilter();
    ~CPUVantixFusionFilter() override;

    void release() override;

    // Fuses one pair: delivers the last result again when the filter is clean and both frame
    // ids are those of the last fusion; errc 24 (logged) for a buffer that cannot be created;
    // errc 1 (logged) for a missing input, errc 2 (logged) for an IR image not u8c3 or a visual
    // image neither u8c1 nor u8c3;
    // else fuses, remembers both frame ids, stamps the result with the IR frame's index and
    // delivers it in place on "output".
    FilterResult update(CPUBuffer const* ir, CPUBuffer const* visual);
    using Filter::update;

    // Serial forms of the fusion over whole rows of same-sized images, for a one- and a
    // three-channel visual image: the weight is alpha truncated to an integer (saturated) and
    // the difference v − b is taken modulo 256 as a signed byte; the luma is limited to
    // [16, 235]. The result must already be created at the IR image's size, u8c3.
    static void vantix8uC1(CPUBuffer const& ir, CPUBuffer const& blurred, CPUBuffer const& visual, CPUBuffer& result,
                           float alpha);
    static void vantix8uC3(CPUBuffer const& ir, CPUBuffer const& blurred, CPUBuffer const& visual, CPUBuffer& result,
                           float alpha);

protected:
    // errc 6 (logged) while the filter is inactive (in a pipeline its "input Visual" passes
    // the visual image on instead). "input IR" takes a non-empty u8c3 buffer, "input Visual" a
    // u8c1 or u8c3 one; errc 2 for anything else and errc 4 for another pin, both logged.
    // Fuses once both are held.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    std::unique_ptr<detail::FusionInputs> inputs_;
    CPUBuffer blurred_;
    CPUBuffer result_;
    CPUBuffer resized_;
};

}  // namespace quarn::filterChain
