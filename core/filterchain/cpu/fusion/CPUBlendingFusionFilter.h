#pragma once

// The CPU blending fusion: a weighted average, channel by channel, of an infrared image and a
// visual image of the same scene, both u8c3 in one colour representation:
// out = sat(round(blend × infrared + (1 − blend) × visual)) in single precision, halves away
// from zero. One image is first resized (cubic) to the other's size: the visual image to the
// infrared image's by default, the infrared image to the visual image's with
// "useVisualDimensions". The output is u8c3 in the infrared image's colour space.
//
// Pins "input IR", "input Visual" and "output" (cpu, u8c3). Each input waits until the other
// pin has delivered one; a second arrival on the same pin replaces the first. The filter has
// no active test of its own: an inactive filter still pairs, fuses and delivers, and neither
// input passes on while it is inactive. Parameters, a table of two: "blend" (float, 0.5, no
// range check) and "useVisualDimensions" (bool, false).
//
// Lifetime of held inputs: a delivered CPU buffer is held by reference, not copied, until its
// pair is fused, so the sender keeps it alive and unchanged until then. A buffer brought from
// another device is held as the filter's own copy. A refused input empties its own pin's slot
// and leaves the other one waiting.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"

#include <memory>

namespace quarn::filterChain {

namespace detail {
class FusionInputs;
}  // namespace detail

class InputPin;
class OutputPin;

class CPUBlendingFusionFilter : public CPUFilter {
public:
    static Filter* create();

    CPUBlendingFusionFilter();
    ~CPUBlendingFusionFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    InputPin* getInputIrPin() const { return inputIr_; }
    InputPin* getInputVisualPin() const { return inputVisual_; }
    OutputPin* getOutputPin() const { return output_; }

    // The weight of the infrared image; the setter marks the filter dirty on a change.
    float getBlending() const { return blend_; }
    void setBlending(float blend);
    bool getUseVisualDimensions() const { return useVisualDimensions_; }
    void setUseVisualDimensions(bool useVisualDimensions);

    // Fuses one pair: delivers the last output again when the filter is clean and both frame
    // ids are those of the last fusion; errc 24 (logged) when a buffer cannot be created,
    // errc 1 (logged) for a missing input and errc 2 (logged) for an image not u8c3, each
    // with nothing delivered. Otherwise fuses, remembers both frame ids, stamps the output
    // with the infrared frame's index and delivers it in place on "output".
    FilterResult update(CPUBuffer const* infrared, CPUBuffer const* visual);
    using Filter::update;

protected:
    // Holds the buffer arriving on an input pin (errc 2 for one that is not a non-empty
    // u8c3 CPU buffer, errc 4 for another pin, both logged) and fuses once both are held.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    static ParameterTable<CPUBlendingFusionFilter> const& parameterTable();

    InputPin* inputIr_;
    InputPin* inputVisual_;
    OutputPin* output_;
    std::unique_ptr<detail::FusionInputs> inputs_;
    CPUBuffer outputBuffer_;
    CPUBuffer resized_;
    float blend_ = 0.5f;
    bool useVisualDimensions_ = false;
    FrameId previousInfrared_;
    FrameId previousVisual_;
};

}  // namespace quarn::filterChain
