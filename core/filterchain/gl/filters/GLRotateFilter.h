#pragma once

// The OpenGL ES rotate filter: turns u16c1, u8c3, u8c4 and f32c1 images by "rotationAngle"
// degrees (positive turns clockwise), as the CPU rotate filter does. With
// "calculateDimensions" right angles give exactly the turned image (h × w at ±90 and ±270,
// w × h at ±180, also for odd sizes) and other angles the size calculateRotateDimensions
// reports; without it the output keeps the input's size. Other angles sample as cv::warpAffine
// about the centre (w / 2, h / 2) does, positions in 1/32 of a texel, with 0 beyond the input.
// Nearest, linear and cubic (Keys) sampling; cubic u16c1, Lanczos, area and box give errc 3.
// Below 0.01 degrees, or while the filter is inactive, the received object passes on
// unchanged. On ES 2, u16c1 and f32c1 give errc 18.
// A filter given no context makes its own through the context factory at its first frame.

#include "core/filterchain/gl/filters/GLResamplingFilter.h"
#include "core/filterchain/interfaces/geometry/RotateFilter.h"

namespace quarn::filterChain {

class GLRotateFilter : public GLResamplingFilter, public RotateFilter, private GLFilter::SingleInputSteps {
public:
    static Filter* create();

    GLRotateFilter();
    ~GLRotateFilter() override;

    void release() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    PixelMapping outputToInput(int inWidth, int inHeight, int outWidth, int outHeight) const override;
    float positionSteps() const override;

private:
    EnumFlags<PixelType> acceptedPixelTypes() const override;
    FilterResult checkInput(Buffer const& input) override;
    FilterResult checkBeforeDraw(GLBuffer const& input) override;
    FilterResult outputFormat(GLBuffer const& input, OutputFormat& format) override;
    void prepareInput(GLBuffer& input) override { prepareSampling(input); }
    FrameId previousFrame() const override { return getSrcPreviousFrame(); }
    void setPreviousFrame(FrameId frame) override { setSrcPreviousFrame(frame); }
    OutputPin& outputPin() override { return *getOutputPin(); }
};

}  // namespace quarn::filterChain
