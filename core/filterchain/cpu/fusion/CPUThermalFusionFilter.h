#pragma once

// The CPU thermal fusion: every pixel whose IR signal v lies within [minSignal, maxSignal]
// (ends included) takes the colour table's entry v >> shift, every other pixel the visual
// pixel's three bytes. A minimum above the maximum shows the visual image. The result is in
// the table's colour space. Parameters (a hand-written table, in index order): "minSignal"
// (unsigned 16-bit, 0), "maxSignal" (unsigned 16-bit, 65535), "useVisualDimensions" (bool,
// false).
//
// Pins: "input LUT" (colorLut), "input IR" (cpu, u16c1, ir), "input Visual" (cpu, u8c3,
// visual) and "output" (cpu, u8c3, visual). The three inputs are collected until all have
// arrived; then both images are brought to one size (the IR image's, or the visual image's
// with "useVisualDimensions") and fused, and the result goes out in place on "output". Held
// inputs are the senders' objects: a delivered CPU buffer or table must stay alive until the
// set it belongs to is fused. A buffer brought from another device is held as the filter's own
// copy. A refused input empties its own pin's slot and leaves the others waiting.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

namespace detail {
class FusionInputs;
}  // namespace detail

class CPUThermalFusionFilter : public CPUFilter {
public:
    static Filter* create();

    CPUThermalFusionFilter();
    ~CPUThermalFusionFilter() override;

    char const* getDescription() const override;
    void release() override;

    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    // Fuses one set: delivers the last result again when the filter is clean and the three
    // frame ids are those of the last fusion; otherwise errc 2 (logged) for a table too short
    // for every shifted signal, errc 24 (logged) for a buffer that cannot be created, else
    // fuses, remembers the three frame ids as received, stamps the result with the IR frame's
    // index and delivers it in place on "output". errc 1 (logged) for a missing input, errc 2
    // (logged) for an IR image not u16c1 or a visual image not u8c3.
    FilterResult update(CPUBuffer const* ir, ColorLut const* lut, CPUBuffer const* visual);
    using Filter::update;

    std::uint16_t getMinSignalValue() const { return minSignal_; }
    std::uint16_t getMaxSignalValue() const { return maxSignal_; }
    void setMinSignalValue(std::uint16_t value) { updateParameter(minSignal_, value); }
    void setMaxSignalValue(std::uint16_t value) { updateParameter(maxSignal_, value); }
    // Both ends; dirty when either changes.
    void setSignalValue(std::uint16_t min, std::uint16_t max);

    bool getUseVisualDimensions() const { return useVisualDimensions_; }
    void setUseVisualDimensions(bool useVisualDimensions) {
        updateParameter(useVisualDimensions_, useVisualDimensions);
    }

    InputPin* getInputLutPin() const { return inputLut_; }
    InputPin* getInputIrPin() const { return inputIr_; }
    InputPin* getInputVisualPin() const { return inputVisual_; }
    OutputPin* getOutputPin() const { return output_; }

protected:
    // An inactive filter ends with errc 6 (logged) and takes nothing; otherwise collects the
    // inputs and fuses once all three are held (see FusionInputs::take).
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend struct CPUThermalFusionFilterLayout;

    static ParameterTable<CPUThermalFusionFilter> const& parameterTable();

    InputPin* inputLut_;
    InputPin* inputIr_;
    InputPin* inputVisual_;
    OutputPin* output_;
    std::unique_ptr<detail::FusionInputs> inputs_;  // the held IR image, visual image and table
    CPUBuffer result_;
    CPUBuffer resized_;
    std::uint16_t minSignal_ = 0;
    std::uint16_t maxSignal_ = 65535;
    FrameId lastIr_{};
    FrameId lastVisual_{};
    FrameId lastLut_{};
    bool useVisualDimensions_ = false;
};

}  // namespace quarn::filterChain
