#pragma once

// The common part of the CPU fusion filters that colour an IR image through a colour table
// and mix it with a visual image (thermal fusion, picture in picture): the pins "input LUT"
// (colorLut), "input IR" (cpu, u16c1, ir), "input Visual" (cpu, u8c3, visual) and "output"
// (cpu, u8c3, visual); the collection of the three inputs; the skip of an unchanged set; the
// bringing of both images to one size (the IR image's, or the visual image's with
// "useVisualDimensions"); the bookkeeping and the delivery in place.
//
// Held inputs are the senders' objects: a delivered CPU buffer or table must stay alive until
// the set it belongs to is fused. A buffer brought from another device is held as the filter's
// own copy. A refused input empties its own pin's slot and leaves the others waiting.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"

#include <memory>

namespace quarn::filterChain {

namespace detail {
class FusionInputs;
}  // namespace detail

class CPULutFusionFilter : public CPUFilter, public ParameterTableFilter {
public:
    ~CPULutFusionFilter() override;

    // Each filter describes and releases itself. Declared here, ahead of updateImpl, so that
    // both come before the update in every fusion filter's virtual table.
    char const* getDescription() const override = 0;
    void release() override = 0;

    // Fuses one set: delivers the last result again when the filter is clean and the three
    // frame ids are those of the last fusion; otherwise errc 2 (logged) for a table too short
    // for every shifted signal, errc 24 (logged) for a buffer that cannot be created, else
    // fuses, remembers the three frame ids as received, stamps the result with the IR frame's
    // index and delivers it in place on "output".
    FilterResult update(CPUBuffer const* ir, ColorLut const* lut, CPUBuffer const* visual);
    using Filter::update;

    bool getUseVisualDimensions() const { return useVisualDimensions_; }
    void setUseVisualDimensions(bool useVisualDimensions) {
        updateParameter(useVisualDimensions_, useVisualDimensions);
    }

    InputPin* getInputLutPin() const { return inputLut_; }
    InputPin* getInputIrPin() const { return inputIr_; }
    InputPin* getInputVisualPin() const { return inputVisual_; }
    OutputPin* getOutputPin() const { return output_; }

protected:
    // How a derived filter writes the result from images of one size; receivedIr is the IR
    // image as it arrived (another object than ir when ir was resized to the visual size). A
    // plain function given at construction, so the filters' virtual slots stay their own.
    using FuseStep = FilterResult (*)(CPULutFusionFilter& filter, CPUBuffer const& ir, ColorLut const& lut,
                                      CPUBuffer const& visual, CPUBuffer const& receivedIr);

    CPULutFusionFilter(char const* name, FuseStep fuse);

    // An inactive filter ends with errc 6 (logged) and takes nothing; otherwise collects the
    // inputs and fuses once all three are held (see FusionInputs::take).
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

    CPUBuffer& result() { return result_; }

private:
    FuseStep fuse_;
    InputPin* inputLut_;
    InputPin* inputIr_;
    InputPin* inputVisual_;
    OutputPin* output_;
    std::unique_ptr<detail::FusionInputs> inputs_;
    CPUBuffer result_;
    CPUBuffer resized_;
    FrameId lastIr_{};
    FrameId lastVisual_{};
    FrameId lastLut_{};
    bool useVisualDimensions_ = false;
};

}  // namespace quarn::filterChain
