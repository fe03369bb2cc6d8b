#pragma once

// The OpenGL ES thermal fusion: every pixel whose raw IR signal v lies within [minSignal,
// maxSignal] (ends included) takes the colour table's entry v >> shift, every other pixel the
// visual pixel, as the CPU thermal fusion computes it; a minimum above the maximum shows the
// visual image. The images are first brought to one size as the CPU twin does (cubic): the
// visual image to the IR image's, or the IR signal to the visual image's with
// "useVisualDimensions". The output is u8c3 in the table's colour space. Needs ES 3 (integer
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

#include "core/filterchain/gl/filters/GLLutFusionFilter.h"

#include <cstdint>

namespace quarn::filterChain {

class GLThermalFusionFilter : public GLLutFusionFilter {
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
    void setMinSignalValue(std::uint16_t value) { updateParameter(minSignal_, value); }
    void setMaxSignalValue(std::uint16_t value) { updateParameter(maxSignal_, value); }
    // Both ends; dirty when either changes.
    void setSignalValue(std::uint16_t min, std::uint16_t max);
    // One run on the set; the result of the delivery (or of a refusal).
    FilterResult update(GLBuffer const* ir, ColorLut const* lut, GLBuffer const* visual);
    using Filter::update;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    static ParameterTable<GLThermalFusionFilter> const& parameterTable();

    FilterResult draw(GLBuffer const& ir, ColorLut const& lut, GLBuffer const& visual);

    std::uint16_t minSignal_ = 0;
    std::uint16_t maxSignal_ = 65535;
    int irLocation_ = -1;
    int visualLocation_ = -1;
    int lowLocation_ = -1;
    int highLocation_ = -1;
};

}  // namespace quarn::filterChain
