#pragma once

// What the GL fusions that colour a raw IR signal through a colour table share (thermal fusion,
// picture in picture): the pins "input LUT" (any device, colorLut), "input IR" (gpuOpengl,
// u16c1, ir), "input Visual" (gpuOpengl, u8c3, visual) and "output" (gpuOpengl, u8c3, visual);
// the table that waits with the images; the table as a texture; the frame ids of the last set
// drawn; and "useVisualDimensions" (false).
//
// A held table is the sender's, not a copy: it must stay alive until its set has been fused.

#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLFusionColorTable.h"
#include "core/filterchain/gl/filters/GLFusionFilter.h"

namespace quarn::filterChain {

class ColorLut;

class GLLutFusionFilter : public GLFusionFilter {
public:
    ~GLLutFusionFilter() override;

    bool getUseVisualDimensions() const { return useVisualDimensions_; }
    // A change also builds the program again at the next run.
    void setUseVisualDimensions(bool use) {
        if (updateParameter(useVisualDimensions_, use)) setReinitialize(true);
    }

    InputPin* getInputLutPin() const { return inputLut_; }
    InputPin* getInputIrPin() const { return inputIr_; }
    InputPin* getInputVisualPin() const { return inputVisual_; }
    OutputPin* getOutputPin() const { return output_; }

protected:
    explicit GLLutFusionFilter(char const* name);

    // The table that waits with the images (null: none); takeTable returns it and forgets it.
    ColorLut const* pendingTable() const { return pendingTable_; }
    void setPendingTable(ColorLut const* table) { pendingTable_ = table; }
    ColorLut const* takeTable();

    GLFusionColorTable& table() { return table_; }
    // Whether the set is the one drawn last (lut null: a set without a table).
    bool isLastSet(GLBuffer const& ir, ColorLut const* lut, GLBuffer const& visual) const;
    void rememberSet(GLBuffer const& ir, ColorLut const* lut, GLBuffer const& visual);

private:
    InputPin* inputLut_;
    InputPin* inputIr_;
    InputPin* inputVisual_;
    OutputPin* output_;
    ColorLut const* pendingTable_ = nullptr;
    GLFusionColorTable table_;
    bool useVisualDimensions_ = false;
    FrameId previousIr_{};
    FrameId previousVisual_{};
    FrameId previousLut_{};
};

}  // namespace quarn::filterChain
