#pragma once

// The OpenGL ES box filter: the mean of 5, 7 or 9 taps along one axis (kernel1xN blurs along
// the rows' order, vertically; kernelNx1 along each row) or over N × N taps as a vertical then
// a horizontal pass, as cv::boxFilter computes it: the anchor ("anchorX", "anchorY"; -1 the
// kernel's centre) and a reflect-101 border. u8c1, u8c3, u8c4 and f32c1 images; the vertical
// pass keeps floats, so 8-bit results are rounded once. The output has the input's size and
// pixel type. Kernel types without a program (undefined, the 3-, 8-, 11- and 15-tap types) and
// anchors outside the kernel give errc 3 (logged, nothing drawn). On ES 2 (u8c1, u8c3, u8c4:
// its images hold no floats) one GLSL ES 1.00 pass averages the whole window, with the same
// anchor and border.
// "normalize" is not read: the filter always divides by its tap count.

#include "core/filterchain/gl/GLFilter.h"
#include "core/filterchain/gl/GLInnerPass.h"
#include "core/filterchain/interfaces/BoxFilter.h"

namespace quarn::filterChain {

class GLBoxFilter : public GLFilter, public BoxFilter, private GLFilter::SingleInputSteps {
public:
    static Filter* create();

    GLBoxFilter();
    ~GLBoxFilter() override;

    void release() override;

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;
    // A square kernel's own pass reads the vertical pass's image instead of the input.
    void preProcessing(GLBuffer const* in1, GLBuffer const* in2, GLBuffer const* in3) override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Window {
        int width = 0;  // taps along a row
        int height = 0;  // taps along a column
        int anchorX = 0;
        int anchorY = 0;
    };

    EnumFlags<PixelType> acceptedPixelTypes() const override;
    FilterResult checkBeforeDraw(GLBuffer const& input) override;
    FilterResult outputFormat(GLBuffer const& input, OutputFormat& format) override;
    void prepareInput(GLBuffer& input) override;
    FrameId previousFrame() const override { return getSrcPreviousFrame(); }
    void setPreviousFrame(FrameId frame) override { setSrcPreviousFrame(frame); }
    OutputPin& outputPin() override { return *getOutputPin(); }

    GLInnerPass verticalPass_;
    GLBuffer const* horizontalSource_ = nullptr;
    Window window_;
    int inputLocation_ = -1;
    int tapsLocation_ = -1;
    int anchorLocation_ = -1;
    int axisXLocation_ = -1;
    int axisYLocation_ = -1;
    // The ES 2 program's.
    bool es2Program_ = false;
    int tapsXLocation_ = -1;
    int tapsYLocation_ = -1;
    int anchorXLocation_ = -1;
    int anchorYLocation_ = -1;
    int textureWidthLocation_ = -1;
    int textureHeightLocation_ = -1;
    int inputWidth_ = 0;
    int inputHeight_ = 0;
};

}  // namespace quarn::filterChain
