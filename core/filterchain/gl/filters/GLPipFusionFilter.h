#pragma once

// The OpenGL ES picture-in-picture fusion: the visual image, with the rectangle firstFusionX …
// lastFusionX × firstFusionY … lastFusionY (in pixels of the IR image drawn) replaced by the IR
// image. The rectangle is sent as fractions of that image (first / width …) and a pixel is
// inside when its centre lies within them, bounds included: columns firstFusionX … lastFusionX
// − 1, so a rectangle with first equal to last shows no IR pixel. Two modes,
// chosen at each arrival by whether "input LUT" is connected:
// - table mode: the raw u16c1 signal is coloured through the colour table (entry v >> shift);
//   needs ES 3, so on an ES 2 context every arrival gets errc 18;
// - table-less mode: the IR image, already coloured (u8c3 or u8c4), is shown as it is; runs on
//   ES 3 and ES 2.
// The output takes the IR image's size, the visual image of another size stretched over it and
// sampled linearly; with "useVisualDimensions" it takes the visual image's, the IR image
// brought to it by an inner linear resize; then the rectangle is scaled by the same ratios and stored so (resizeRoi), and the caller sets it
// again before each frame. The output is u8c3, in the colour table's colour space in table mode
// and in the visual image's without a table.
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
//
// A held table or image is the sender's, not a copy: it must stay alive until its set has been
// fused. The destructor releases the resize sink and filter, then deletes the table texture;
// the uniform locations go last.

#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFusionFilter.h"
#include "core/filterchain/gl/filters/GLFusionResize.h"

namespace quarn::filterChain {

class GLPipFusionFilter : public GLFusionFilter {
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

    // The four corners; dirty for each one that changes.
    void setRoi(int firstX, int firstY, int lastX, int lastY);
    // x coordinates × scaleX and y coordinates × scaleY in single precision, + 0.5, truncated
    // and saturated (a NaN product keeps the coordinate); not marked dirty.
    void resizeRoi(float scaleX, float scaleY);

    // One run on the set (lut null in table-less mode); the result of the delivery.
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
    static ParameterTable<GLPipFusionFilter> const& parameterTable();

    // The parameter table's accessors; callers reach the rectangle and "useVisualDimensions"
    // through the parameter interface (and setRoi).
    int getFirstFusionX() const { return firstX_; }
    int getFirstFusionY() const { return firstY_; }
    int getLastFusionX() const { return lastX_; }
    int getLastFusionY() const { return lastY_; }
    void setFirstFusionX(int value) { updateParameter(firstX_, value); }
    void setFirstFusionY(int value) { updateParameter(firstY_, value); }
    void setLastFusionX(int value) { updateParameter(lastX_, value); }
    void setLastFusionY(int value) { updateParameter(lastY_, value); }
    bool getUseVisualDimensions() const { return useVisualDimensions_; }
    // A change also builds the program again at the next run.
    void setUseVisualDimensions(bool use) {
        if (updateParameter(useVisualDimensions_, use)) setReinitialize(true);
    }

    FilterResult takeInput(Object const& object, InputPin const& pin);
    FilterResult draw(GLBuffer const& ir, ColorLut const* lut, GLBuffer const& visual);

    // Uniform locations, filled by init() before any pass sends a value (the table's only in
    // table mode). The table is read exactly at its column and row (texelFetch), so the
    // program has no texel-step uniforms.
    struct Locations {
        int inputImage1 = 0;
        int inputImage2 = 0;
        int lut = 0;
        int lutShift = 0;
        int lutWidth = 0;
        int roiFirstX = 0;
        int roiFirstY = 0;
        int roiLastX = 0;
        int roiLastY = 0;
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
    // Brings the infrared image to the visual image's size (linear); the sink receives the
    // resized image.
    FusionResizeFilter resizeFilter_;
    FusionResizeSink resizeSink_;
    int lutShift_ = 0;
    int lutWidth_ = 0;
    int lutHeight_ = 0;
    int firstX_ = 0;
    int firstY_ = 0;
    int lastX_ = 0;
    int lastY_ = 0;
    FrameId previousIr_{};
    FrameId previousVisual_{};
    FrameId previousLut_{};
    bool useVisualDimensions_ = false;
    bool tableMode_ = true;
};

}  // namespace quarn::filterChain
