#pragma once

// The OpenGL ES rotate filter: turns u16c1, u8c3, u8c4 and f32c1 images by "rotationAngle"
// degrees (positive turns clockwise), as the CPU rotate filter does. With
// "calculateDimensions" right angles (exact multiples of 90) give exactly the turned image
// (h × w at ±90 and ±270, w × h at ±180, also for odd sizes) and other angles, however near a
// right angle, the size calculateRotateDimensions reports; without it the output keeps the
// input's size. Other angles sample as cv::warpAffine about the centre (w / 2, h / 2) does,
// positions in 1/32 of a texel, with 0 beyond the input; a u16c1 blend keeps its integer part
// (truncated, where cv::warpAffine rounds).
// Nearest, linear and cubic (Keys) sampling; cubic u16c1, Lanczos, area and box give errc 3.
// Below 0.01 degrees, or while the filter is inactive, the received object itself passes on,
// whatever it holds. A frame whose type the input pin does not take (at the time of the run), or that
// is empty, gives errc 2; on ES 2, u16c1 and f32c1 then give errc 18.
// The quad's corners are the default corners turned by the angle about the texture's centre,
// computed when the interface reports a changed angle (the flag is then cleared); the programs
// sample the turn in pixels, not at the corners.
// A filter given no context makes its own through the context factory at its first frame.

#include "core/filterchain/gl/filters/GLResamplingFilter.h"
#include "core/filterchain/interfaces/geometry/RotateFilter.h"
#include "quarn/tools/PropagateConst.h"

#include <array>
#include <memory>

namespace quarn::filterChain {

class GLRotateFilter : public GLResamplingFilter<GLRotateFilter>,
                       public RotateFilter {
public:
    static Filter* create();

    GLRotateFilter();
    ~GLRotateFilter() override;

    void release() override;

    // The cached corners, computed again for a changed angle.
    void calculateTextureCoordinates(int inWidth, int inHeight, int outWidth, int outHeight, float& u0, float& v0,
                                     float& u1, float& v1, float& u2, float& v2, float& u3, float& v3) override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend class GLResamplingFilter<GLRotateFilter>;
    friend struct GLGeometryFilterLayout;
    using Uniforms = ResamplingUniforms<ResamplingUniformOrder::stepsFirst>;

    // errc 2 for a frame the input pin does not take, then errc 18 for u16c1 and f32c1 on ES 2.
    FilterResult checkInput(Buffer const& input);
    // Selects the program of the frame's pixel type and the interpolation (errc 3 for none).
    FilterResult checkBeforeDraw(GLBuffer const& input);
    // The turned size with "calculateDimensions", else the input's.
    FilterResult outputFormat(GLBuffer const& input, OutputFormat& format);

    PixelType& programPixelType() { return programPixelType_; }
    ResamplingProgramState& resamplingState() { return programState_; }
    ResamplingProgramState const& resamplingState() const { return programState_; }
    Uniforms& resamplingUniforms() { return *uniformLocations_; }
    Uniforms const& resamplingUniforms() const { return *uniformLocations_; }
    PixelMapping outputToInput(int inWidth, int inHeight, int outWidth, int outHeight) const;
    float positionSteps() const;

    quarn::propagate_const<std::unique_ptr<Uniforms>> uniformLocations_;
    PixelType programPixelType_ = PixelType::undefined;  // of the frames the program is built for
    // (u, v) of bottom-left, top-left, top-right and bottom-right.
    std::array<float, 8> corners_{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    // The rest of the program's choice follows the members above.
    ResamplingProgramState programState_;
};

}  // namespace quarn::filterChain
