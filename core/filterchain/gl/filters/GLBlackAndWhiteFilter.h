#pragma once

// The OpenGL ES black and white filter: keeps the luma of a YCbCr image (u8c3) and sets both
// chroma channels to the neutral middle (0.5); the output keeps the input's colour space. Runs on ES 3 and ES 2.
// While the filter is inactive, "input" passes on at "output".
// A filter given no context makes its own through the context factory at its first frame.

#include "core/filterchain/gl/filters/GLFilter.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

class GLBlackAndWhiteFilter : public GLFilter {
public:
    static Filter* create();

    GLBlackAndWhiteFilter();
    ~GLBlackAndWhiteFilter() override;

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
    friend struct GLConversionFamilyLayoutTestAccess;

    // The location of s_inputImage, owned by the filter.
    std::unique_ptr<std::int32_t> inputLocation_ = std::make_unique<std::int32_t>(-1);
    InputPin* input_;
    OutputPin* output_;
    FrameId lastFrame_{};
};

}  // namespace quarn::filterChain
