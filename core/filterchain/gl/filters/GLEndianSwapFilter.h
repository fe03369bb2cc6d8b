#pragma once

// The OpenGL ES endian swap: swaps the two bytes of every 16-bit pixel of a u16c1 image.
// Needs ES 3 (integer textures): on an ES 2 context every frame gets errc 18.
// While the filter is inactive, "input" passes on at "output".
// A filter given no context makes its own through the context factory at its first frame.

#include "core/filterchain/gl/filters/GLFilter.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

class GLEndianSwapFilter : public GLFilter {
public:
    static Filter* create();

    GLEndianSwapFilter();
    ~GLEndianSwapFilter() override;

    char const* getDescription() const override;
    void release() override;

    bool compileShaders() override;
    bool init() override;
    // Sets nothing: the input sampler is set right after preProcessing.
    void setOpenGLParameters() override;
    void preProcessing(GLBuffer const* in1, GLBuffer const* in2, GLBuffer const* in3) override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // errc 18 on ES 2: the pass reads an integer texture.
    FilterResult checkInput();

    friend struct GLConversionFamilyLayoutTestAccess;

    // The location of s_inputImage, owned by the filter.
    std::unique_ptr<std::int32_t> inputLocation_ = std::make_unique<std::int32_t>(-1);
    InputPin* input_;
    OutputPin* output_;
    FrameId lastFrame_{};
};

}  // namespace quarn::filterChain
