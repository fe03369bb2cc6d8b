#pragma once

// The base of the GL filters that resample one input through a geometric mapping (resize,
// rotate, affine transform): one quad whose texture coordinates carry the mapping from output
// to input pixels, drawn with the resampling program of the input's pixel type and the
// interpolation. The program follows the request: a change of interpolation or pixel type
// builds the matching program at the next frame; a request without a program is refused
// with errc 3 (logged), and nothing is drawn with another one.

#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/GLResampling.h"

#include <array>

namespace quarn::filterChain {

class GLResamplingFilter : public GLFilter {
public:
    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;
    void calculateTextureCoordinates(int inWidth, int inHeight, int outWidth, int outHeight, float& u0, float& v0,
                                     float& u1, float& v1, float& u2, float& v2, float& u3, float& v3) override;

protected:
    GLResamplingFilter();
    ~GLResamplingFilter() override;

    // Chooses the program of the request for the next pass; errc 3 (logged, this filter as
    // origin) when there is none.
    FilterResult selectProgram(ResamplingRequest const& request);
    // With the context current, before the pass: the input's filtering for the program.
    void prepareSampling(GLBuffer& input);

    // The output-to-input mapping of pixel-centre coordinates for these sizes.
    virtual PixelMapping outputToInput(int inWidth, int inHeight, int outWidth, int outHeight) const = 0;
    // The colour beyond the input's edge (constant border), in the program's units.
    virtual std::array<float, 4> borderColor(PixelType pixelType) const;
    // 0: the positions the quad carries; else the mapping's positions rounded to 1/steps of a
    // texel as cv::warpAffine rounds them.
    virtual float positionSteps() const;

private:
    ResamplingRequest request_;
    ResamplingProgram wanted_;
    ResamplingProgram built_;
    ResamplingUniforms uniforms_;
    int inputWidth_ = 0;
    int inputHeight_ = 0;
};

}  // namespace quarn::filterChain
