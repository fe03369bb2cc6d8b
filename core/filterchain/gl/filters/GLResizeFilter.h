#pragma once

// The OpenGL ES resize filter: the output is trunc(scaleFactorX × width) by
// trunc(scaleFactorY × height) of the input, sampled as cv::resize samples: nearest takes the
// texel floor(x × input / output), linear and cubic (Keys, a = −0.75) sample at the pixel
// centres mapped by the size ratio, beyond the edge the edge texel. The quad keeps the identity
// corners: linear u8c1, u8c3, u8c4 and f32c1 (on a context that filters float textures linearly)
// are interpolated there by the texture unit; nearest, u16c1, cubic and the other f32c1 cases
// are sampled in the shader at the positions of the size ratio. A u16c1 blend keeps its integer
// part (truncated, where cv::resize rounds). Cubic u16c1, Lanczos, area and box have no
// program (errc 3). On ES 2 only the 8-bit types are drawn; u16c1 and f32c1 give
// errc 2. "useInterpolation", "calculateShift", "xShift" and "yShift" are not read.
// The pins declare u16c1, u8c3, u8c4 and f32c1 (the interface's pixel flags); a u8c1 image that
// reaches the input is drawn all the same.
// A filter given no context makes its own through the context factory at its first frame.

#include "core/filterchain/gl/filters/GLResamplingFilter.h"
#include "core/filterchain/interfaces/geometry/ResizeFilter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::filterChain {

class GLResizeFilter : public GLResamplingFilter<GLResizeFilter>,
                       public ResizeFilter {
public:
    static Filter* create();

    GLResizeFilter();
    ~GLResizeFilter() override;

    void release() override;

    // The pixel type the filter's first frames will have: with it set, init() builds the
    // program for it ahead of the first frame (compileShaders()); a frame of another type
    // builds its own at that frame.
    void setExpectedPixelType(PixelType pixelType) { expectedPixelType_ = pixelType; }
    bool init() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend class GLResamplingFilter<GLResizeFilter>;
    friend struct GLGeometryFilterLayout;
    using Uniforms = ResamplingUniforms<ResamplingUniformOrder::stepsFirst>;

    // errc 2 for u16c1 and f32c1 on ES 2.
    FilterResult checkInput(Buffer const& input);
    // Selects the program of the frame's pixel type and the interpolation (errc 3 for none).
    FilterResult checkBeforeDraw(GLBuffer const& input);
    // Also for a repeated frame: errc 2 for a type the context cannot draw (u16c1 and f32c1 on
    // ES 2), then the program of the frame's pixel type.
    FilterResult noteInput(GLBuffer const& input);
    // The input's size times the scale factors (errc 3 for a factor that gives none).
    FilterResult outputFormat(GLBuffer const& input, OutputFormat& format);
    void prepareInput(GLBuffer& input);

    PixelType& programPixelType() { return programPixelType_; }
    ResamplingProgramState& resamplingState() { return programState_; }
    ResamplingProgramState const& resamplingState() const { return programState_; }
    Uniforms& resamplingUniforms() { return *uniformLocations_; }
    Uniforms const& resamplingUniforms() const { return *uniformLocations_; }
    PixelMapping outputToInput(int inWidth, int inHeight, int outWidth, int outHeight) const;

    // The program request of a frame of this pixel type.
    ResamplingRequest requestFor(PixelType pixelType);

    quarn::propagate_const<std::unique_ptr<Uniforms>> uniformLocations_;
    PixelType programPixelType_ = PixelType::undefined;  // of the frames the program is built for
    // The rest of the program's choice and the expected pixel type follow the members above.
    ResamplingProgramState programState_;
    PixelType expectedPixelType_ = PixelType::undefined;
};

}  // namespace quarn::filterChain
