#pragma once

// The OpenGL ES thermal fusion: every pixel whose raw IR signal v lies within [minSignal,
// maxSignal] (ends included) takes the colour table's entry v >> shift, every other pixel the
// visual pixel, as the CPU thermal fusion computes it; a minimum above the maximum shows the
// visual image. The output takes the IR image's size, the visual image of another size
// stretched over it and sampled linearly; with "useVisualDimensions" it takes the visual
// image's, the IR signal brought to it by an inner linear resize. The output is u8c3 in the table's colour space. Needs ES 3 (integer
// textures): on an ES 2 context every arrival gets errc 18.
//
// Pins "input LUT" (any device, colorLut), "input IR" (gpuOpengl, u16c1, ir), "input Visual"
// (gpuOpengl, u8c3, visual), "output" (gpuOpengl, u8c3, visual); each input waits for the
// other two. Parameters (a table): "minSignal" (unsigned short, 0), "maxSignal" (unsigned
// short, 65535), "useVisualDimensions" (bool, false; a change builds the program again at the
// next run). A repeated set of a clean filter delivers the previous output without drawing. A
// filter given no context makes its own through the context factory at its first input.
//
// Refusals, logged, nothing delivered: errc 2 for an input its pin does not take (it empties
// that pin's slot) and for a table too short for its shift, errc 4 for another pin, errc 13
// without a context, errc 7 when the table texture cannot be made; a failed inner resize is
// returned as it is, one that yields no image gives errc 7.
//
// A held table or image is the sender's, not a copy: it must stay alive until its set has been
// fused. The destructor deletes the table texture, then releases the resize filter and its
// sink; the uniform locations go last.

#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFusionFilter.h"
#include "core/filterchain/gl/filters/GLFusionResize.h"

#include <cstdint>

namespace quarn::filterChain {

class GLThermalFusionFilter : public GLFusionFilter {
public:
    static Filter* create();

    GLThermalFusionFilter();
    ~GLThermalFusionFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

    std::uint16_t getMinSignalValue() const { return minSignal_; }
    std::uint16_t getMaxSignalValue() const { return maxSignal_; }
    // Both ends; dirty when either changes.
    void setSignalValue(std::uint16_t min, std::uint16_t max);

    // One run on the set; the result of the delivery (or of a refusal).
    FilterResult update(GLBuffer const* ir, ColorLut const* lut, GLBuffer const* visual);
    using Filter::update;
    // Stores the table's shift and makes the table texture hold the table (uploaded only for a
    // table of another FrameId or size), recording the texture's size for the uniforms; false
    // for a null table, a table too short for its shift or a texture that cannot be made.
    bool createLUT(ColorLut const* lut);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend struct FusionLayoutTestAccess;
    static ParameterTable<GLThermalFusionFilter> const& parameterTable();
    // The parameter table's setters of the single bounds and its getter and setter of
    // "useVisualDimensions" (a change also builds the program again at the next run).
    void setMinSignalValue(std::uint16_t value) { updateParameter(minSignal_, value); }
    void setMaxSignalValue(std::uint16_t value) { updateParameter(maxSignal_, value); }
    bool getUseVisualDimensions() const { return useVisualDimensions_; }
    void setUseVisualDimensions(bool use) {
        if (updateParameter(useVisualDimensions_, use)) setReinitialize(true);
    }


    FilterResult draw(GLBuffer const& ir, ColorLut const& lut, GLBuffer const& visual);

    // Uniform locations, filled by init() before any pass sends a value. The table is read
    // exactly at its column and row (texelFetch), so the program has no texel-step uniforms.
    struct Locations {
        int inputImage1 = 0;
        int inputImage2 = 0;
        int lut = 0;
        int lutShift = 0;
        int lutWidth = 0;
        int fusionLow = 0;
        int fusionHigh = 0;
        ~Locations();
    };

    Locations locations_;
    InputPin* inputLut_;
    InputPin* inputIr_;
    InputPin* inputVisual_;
    OutputPin* output_;
    // The last accepted object of each input, until the set is complete.
    GLBuffer const* pendingIr_ = nullptr;
    GLBuffer const* pendingVisual_ = nullptr;
    ColorLut const* pendingLut_ = nullptr;
    // The colour table as a texture.
    GLBuffer lutTexture_;
    // Brings the IR signal to the visual size (linear); the sink receives the resized image.
    FusionResizeFilter resizeFilter_;
    FusionResizeSink resizeSink_;
    int lutShift_ = 0;
    int lutWidth_ = 0;
    int lutHeight_ = 0;
    std::uint16_t minSignal_ = 0;
    std::uint16_t maxSignal_ = 65535;
    FrameId previousIr_{};
    FrameId previousVisual_{};
    FrameId previousLut_{};
    bool useVisualDimensions_ = false;
};

}  // namespace quarn::filterChain
