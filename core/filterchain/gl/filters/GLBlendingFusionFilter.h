#pragma once

// The OpenGL ES blending fusion: a weighted average, channel by channel, of a colourised IR
// image and a visual image (both u8c3), as the CPU blending fusion computes it: out =
// round(blend × ir + (1 − blend) × visual) in bytes. One image is first resized (cubic, as the
// CPU twin) to the other's size: the visual image to the IR image's by default, the IR image
// to the visual image's with "useVisualDimensions". The output is u8c3 in the IR image's
// colour space. Runs on ES 3 and ES 2.
//
// Pins "input IR", "input Visual", "output" (gpuOpengl, u8c3). Each input waits for the other;
// like the CPU twin the filter pairs and fuses without looking at its active flag. Parameters
// (a table of two): "blend" (float, 0.5, not range-checked) and "useVisualDimensions" (bool,
// false; a change builds the program again at the next run). A repeated pair of a clean filter
// delivers the previous output without drawing. A filter given no context makes its own through
// the context factory at its first input.
//
// Refusals, logged: errc 2 for an input that is not a non-empty u8c3 GL buffer (it empties its
// pin's slot), errc 4 for another pin, the context's errc 13; a failed inner resize is
// returned as it is, one that yields no image gives errc 7, and nothing is delivered.

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLFusionFilter.h"
#include "core/filterchain/gl/filters/GLFusionResize.h"

namespace quarn::filterChain {

class GLBlendingFusionFilter : public GLFusionFilter {
public:
    static Filter* create();

    GLBlendingFusionFilter();
    ~GLBlendingFusionFilter() override;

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

    float getBlending() const { return blend_; }
    void setBlending(float blend) { updateParameter(blend_, blend); }

    // One run on the pair; the result of the delivery (or of a refusal).
    FilterResult update(GLBuffer const* ir, GLBuffer const* visual);
    using Filter::update;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend struct FusionLayoutTestAccess;
    static ParameterTable<GLBlendingFusionFilter> const& parameterTable();
    // The parameter table's getter and setter of "useVisualDimensions"; a change also builds
    // the program again at the next run.
    bool getUseVisualDimensions() const { return useVisualDimensions_; }
    void setUseVisualDimensions(bool use) {
        if (updateParameter(useVisualDimensions_, use)) setReinitialize(true);
    }

    FilterResult draw(GLBuffer const& ir, GLBuffer const& visual);

    // Uniform locations, filled by init() before any pass sends a value.
    struct Locations {
        int inputImage = 0;
        int visualImage = 0;
        int blend = 0;
        ~Locations();
    };

    Locations locations_;
    InputPin* inputIr_;
    InputPin* inputVisual_;
    OutputPin* output_;
    // The last accepted buffer of each input, until the pair is complete.
    GLBuffer const* pendingIr_ = nullptr;
    GLBuffer const* pendingVisual_ = nullptr;
    float blend_ = 0.5f;
    FrameId previousIr_{};
    FrameId previousVisual_{};
    bool useVisualDimensions_ = false;
    // The resize that brings one image to the other's size, as the CPU twin resizes (cubic), and
    // the sink that receives the resized image.
    FusionResizeFilter resizeFilter_;
    FusionResizeSink resizeSink_;
};

}  // namespace quarn::filterChain
