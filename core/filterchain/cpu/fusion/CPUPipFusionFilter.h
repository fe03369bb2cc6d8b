#pragma once

// The CPU picture-in-picture fusion: the visual image, with the rectangle firstFusionX …
// lastFusionX × firstFusionY … lastFusionY (corners included) replaced by the IR image
// coloured through the colour table. The result takes the visual image's colour space. When
// the IR image is resized to the visual size ("useVisualDimensions"), the region is scaled by
// the same ratios and stored so, as resizeRoi does; a caller fusing at the visual size sets
// the region again before each frame.
//
// The region used is limited to the fused image, so nothing outside it is read or written; a
// first corner beyond the last colours nothing.
//
// Parameters (a hand-written table, in index order): "firstFusionX", "firstFusionY",
// "lastFusionX", "lastFusionY" (int, 0), "useVisualDimensions" (bool, false).
//
// Pins, collection of the inputs and delivery as the thermal fusion's: "input LUT", "input IR"
// (cpu, u16c1), "input Visual" (cpu, u8c3) and "output" (cpu, u8c3); the set is fused once all
// three inputs have arrived and goes out in place on "output". Held inputs are the senders'
// objects (a buffer brought from another device is held as the filter's own copy); a refused
// input empties its own pin's slot and leaves the others waiting.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"

#include <memory>

namespace quarn::filterChain {

namespace detail {
class FusionInputs;
}  // namespace detail

class CPUPipFusionFilter : public CPUFilter {
public:
    static Filter* create();

    CPUPipFusionFilter();
    ~CPUPipFusionFilter() override;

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

    int getFirstFusionX() const { return firstX_; }
    int getFirstFusionY() const { return firstY_; }
    int getLastFusionX() const { return lastX_; }
    int getLastFusionY() const { return lastY_; }
    void setFirstFusionX(int value) { updateParameter(firstX_, value); }
    void setFirstFusionY(int value) { updateParameter(firstY_, value); }
    void setLastFusionX(int value) { updateParameter(lastX_, value); }
    void setLastFusionY(int value) { updateParameter(lastY_, value); }
    // The four corners; dirty for each one that changes.
    void setRoi(int firstX, int firstY, int lastX, int lastY);
    // x coordinates × scaleX and y coordinates × scaleY in single precision, + 0.5, truncated
    // and saturated to the int range; an axis whose product is NaN keeps its coordinates.
    // Does not mark the filter dirty.
    void resizeRoi(float scaleX, float scaleY);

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
    friend struct CPUPipFusionFilterLayout;

    static ParameterTable<CPUPipFusionFilter> const& parameterTable();

    // Copies the visual image into the result and colours the region from ir (both of the
    // fused size).
    FilterResult fuse(CPUBuffer const& ir, ColorLut const& lut, CPUBuffer const& visual);

    InputPin* inputLut_;
    InputPin* inputIr_;
    InputPin* inputVisual_;
    OutputPin* output_;
    std::unique_ptr<detail::FusionInputs> inputs_;  // the held IR image, visual image and table
    CPUBuffer result_;
    CPUBuffer resized_;
    int firstX_ = 0;
    int firstY_ = 0;
    int lastX_ = 0;
    int lastY_ = 0;
    FrameId lastIr_{};
    FrameId lastVisual_{};
    FrameId lastLut_{};
    bool useVisualDimensions_ = false;
};

}  // namespace quarn::filterChain
