#pragma once

// What the GL filters that resample one input through a geometric mapping (resize, rotate,
// affine transform) share: one quad whose texture coordinates carry the mapping from output to
// input pixels, drawn with the resampling program of the input's pixel type and the
// interpolation. The program follows the request: a new pixel type, or a change of
// interpolation that asks for another program, builds the program again at the next frame; a
// request without a program is refused with errc 3 (logged), and nothing is drawn with another
// one. The uniforms are written only while the filter is dirty or its program is new: every
// value they carry changes with a dirty mark (a parameter, a new size, a new program).
// The quad's texture coordinates are each filter's own (the identity unless it overrides
// calculateTextureCoordinates); only the plain copy program samples at them.
//
// This base holds no state: each filter keeps the pixel type its program is built for, its
// program state (ResamplingProgramState) and its record of uniform locations
// (ResamplingUniforms) among its own members, where its layout puts them, and gives them to the
// base through programPixelType(), resamplingState() and resamplingUniforms(). A
// filter also gives its mapping (outputToInput) and may give its border colour and its
// position steps; the base's are a zero border and the mapping's positions unrounded.

#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/GLResampling.h"

#include <array>

namespace quarn::filterChain {

template <typename Derived>
class GLResamplingFilter : public GLFilter {
public:
    bool compileShaders() override { return compileShadersInContext(); }
    bool init() override;
    void setOpenGLParameters() override;

protected:
    GLResamplingFilter() = default;
    ~GLResamplingFilter() override = default;

    // Chooses the program of the request for the next pass: a new pixel type, or another
    // program, asks for init() again; errc 3 (logged, this filter as origin) when there is none.
    FilterResult selectProgram(ResamplingRequest const& request);
    // init() after the base's init: builds the chosen program (none before the first frame),
    // looks up its uniforms, then marks the filter initialised.
    bool buildChosenProgram();
    // With the context current, before the pass: the input's filtering for the program.
    void prepareSampling(GLBuffer& input);

    // The colour beyond the input's edge (constant border), in the program's units.
    std::array<float, 4> borderColor(PixelType) const { return {0.0f, 0.0f, 0.0f, 0.0f}; }
    // 0: the mapping's positions in float, unrounded; else rounded to 1/steps of a texel as
    // cv::warpAffine rounds them.
    float positionSteps() const { return 0.0f; }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
    Derived const& self() const { return static_cast<Derived const&>(*this); }
};

template <typename Derived>
bool GLResamplingFilter<Derived>::init() {
    try {
        // The base's init reads the context's float filtering, which the choice may follow.
        GLFilter::init();
    } catch (...) {
        return false;
    }
    return buildChosenProgram();
}

template <typename Derived>
bool GLResamplingFilter<Derived>::buildChosenProgram() {
    try {
        ResamplingProgramState& state = self().resamplingState();
        if (state.wanted.fragment == nullptr) return true;  // nothing chosen before the first frame
        state.options.floatLinearFiltering = hasFloatLinearFiltering();
        if (!chooseResampling({self().programPixelType(), state.options}, state.wanted)) return false;
        return buildProgram(state.wanted.vertex, state.wanted.fragment, [&] {
            state.built = state.wanted;
            self().resamplingUniforms().locate(*this);
            state.placement.locate(*this);
        });
    } catch (...) {
        return false;
    }
}

template <typename Derived>
FilterResult GLResamplingFilter<Derived>::selectProgram(ResamplingRequest const& request) {
    ResamplingProgram program;
    if (!chooseResampling(request, program)) {
        logUnsupportedInterpolation("GLResamplingFilter::selectProgram", request.options.interpolation);
        return reportFailure(errc::invalidParameter);
    }
    ResamplingProgramState& state = self().resamplingState();
    PixelType& pixelType = self().programPixelType();
    bool const newPixelType = request.pixelType != pixelType;
    pixelType = request.pixelType;
    state.options = request.options;
    state.wanted = program;
    if (newPixelType || state.wanted != state.built) setReinitialize(true);
    return {};
}

template <typename Derived>
void GLResamplingFilter<Derived>::prepareSampling(GLBuffer& input) {
    // Integer textures keep nearest filtering.
    if (input.pixelType != PixelType::u16c1) {
        input.getRenderProperties()->setUseInterpolation(self().resamplingState().wanted.linearFiltering);
    }
}

template <typename Derived>
void GLResamplingFilter<Derived>::setOpenGLParameters() {
    if (!isDirty() && !isVertexRefresh()) return;
    ResamplingProgramState const& state = self().resamplingState();
    auto const& output = getOutputBuffer();
    int const width = inputWidth();
    int const height = inputHeight();
    self().resamplingUniforms().write(width, height);
    state.placement.write(state.options.border, self().borderColor(self().programPixelType()), self().positionSteps(),
                          self().outputToInput(width, height, output.width, output.height));
}

}  // namespace quarn::filterChain
