#pragma once

// The OpenGL ES picture-in-picture fusion: the visual image, with the rectangle firstFusionX …
// lastFusionX × firstFusionY … lastFusionY (corners included, pixels of the fused image)
// replaced by the IR image, as the CPU picture-in-picture fusion computes it. Two modes,
// chosen at each arrival by whether "input LUT" is connected:
// - table mode: the raw u16c1 signal is coloured through the colour table (entry v >> shift);
//   needs ES 3, so on an ES 2 context every arrival gets errc 18;
// - table-less mode: the IR image, already coloured (u8c3 or u8c4), is shown as it is; runs on
//   ES 3 and ES 2.
// The images are first brought to one size as the CPU twin does (cubic): the visual image to
// the IR image's, or the IR image to the visual image's with "useVisualDimensions"; then the
// rectangle is scaled by the same ratios and stored so (resizeRoi), and the caller sets it
// again before each frame. The region used is limited to the fused image. The output is u8c3
// in the visual image's colour space.
//
// Parameters (a table): "firstFusionX", "firstFusionY", "lastFusionX", "lastFusionY" (int, 0),
// "useVisualDimensions" (bool, false; a change builds the program again at the next run). A
// filter given no context makes its own through the context factory at its first input.
//
// Refusals, logged, nothing delivered: errc 1 for a table-less IR input that gives no GL buffer
// (no buffer, or one that cannot be brought to the GPU), errc 2 for an input its pin does not
// take (it empties that slot) and for a table too short for its shift, errc 4 for another pin,
// errc 13 without a context; a failed inner resize is returned as it is, one that yields no
// image gives errc 7.

#include "core/filterchain/gl/filters/GLLutFusionFilter.h"

namespace quarn::filterChain {

class GLPipFusionFilter : public GLLutFusionFilter {
public:
    static Filter* create();

    GLPipFusionFilter();
    ~GLPipFusionFilter() override;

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
    // and saturated (a NaN product keeps the coordinate); not marked dirty.
    void resizeRoi(float scaleX, float scaleY);
    // One run on the set (lut null in table-less mode); the result of the delivery.
    FilterResult update(GLBuffer const* ir, ColorLut const* lut, GLBuffer const* visual);
    using Filter::update;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    static ParameterTable<GLPipFusionFilter> const& parameterTable();

    FilterResult takeInput(Object const& object, InputPin const& pin);
    FilterResult draw(GLBuffer const& ir, ColorLut const* lut, GLBuffer const& visual);

    int firstX_ = 0;
    int firstY_ = 0;
    int lastX_ = 0;
    int lastY_ = 0;
    bool tableMode_ = true;
    bool builtTableMode_ = true;
    int irLocation_ = -1;
    int visualLocation_ = -1;
    int firstXLocation_ = -1;
    int firstYLocation_ = -1;
    int lastXLocation_ = -1;
    int lastYLocation_ = -1;
};

}  // namespace quarn::filterChain
