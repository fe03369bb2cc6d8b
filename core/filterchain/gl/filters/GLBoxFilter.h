#pragma once

#include <memory>

// The OpenGL ES box filter: the mean of 5, 7 or 9 taps along one axis (kernel1xN blurs along
// the texture's v axis, kernelNx1 along u) or of N × N taps as two passes: a vertical pass by
// an inner GLCustomFilter (run through a FilterBufferSinkConnector), then the filter's own
// horizontal pass. The taps are read with nearest filtering at exact texel offsets and the
// textures clamp to their edges, so taps beyond the border repeat the edge texel (replicated
// border). The box is always centred on the output texel and always divides by its tap count:
// "anchorX", "anchorY" and "normalize" are stored and reported by the interface but change
// nothing here.
//
// The pins declare no pixel type, so any output connects; the run draws u8c1, u8c3, u8c4 and
// f32c1 and refuses every other frame with errc 2. The output has the input's size and pixel
// type. On OpenGL ES 3 with float render targets (GL_EXT_color_buffer_float) the vertical pass
// of a square kernel keeps floats, so 8-bit results are rounded once; without them it has the
// input's pixel type, as on ES 2. On ES 2 the same two passes run as GLSL ES 1.00 programs; ES 2 render targets
// hold no floats, so 8-bit images only (f32c1 is refused with errc 2) and the vertical pass's
// image is rounded to 8 bits before the horizontal pass. Kernel types without a program (undefined, the
// 3-, 8-, 11- and 15-tap types) give errc 3 (logged, nothing drawn); a change of kernel type
// builds the programs of the new type on the next frame.
// A filter given no context makes its own through the context factory at its first frame.

#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/interfaces/utility/BoxFilter.h"

namespace quarn::filterChain {

#ifdef CALVORA_TEST_HOOKS
namespace detail {
// Test hook, process-wide: the box filters take their contexts to have no float render targets.
void setHideColorBufferFloatForTesting(bool hide);
}  // namespace detail
#endif

class GLBoxFilter : public GLFilter, public BoxFilter {
public:
    static Filter* create();

    GLBoxFilter();
    ~GLBoxFilter() override;

    void release() override;

    bool compileShaders() override;
    // The programs of the kernel type: for a square kernel the inner vertical pass's (built
    // now) and the own horizontal pass's; false for a kernel type without programs.
    bool init() override;
    void setOpenGLParameters() override;

protected:
    // errc 6 inactive; the context (errc 13); the input (errc 2); a repeated frame on a clean
    // filter delivers the previous output; else the context made current, the kernel type
    // (errc 3), the programs (errc 16) and the input sampled nearest, the output (errc 3, 7),
    // for a square kernel the vertical pass (errc 7 when it gives no image), the own pass, the
    // bookkeeping, and the delivery in place.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct UniformLocations {
        int inputImage = 0;  // s_inputImage
        int tapStep = 0;     // texelWidth or texelHeight of the own program
    };

    // The drawing part of the run, with the context current.
    FilterResult draw(GLBuffer& input);
    // The vertical pass of a square kernel over the input: its image at the input's size, null
    // when the inner filter gives none.
    GLBuffer const* runVerticalPass(GLBuffer const& input);

    GLFilter& verticalFilter();

    friend struct GLBoxFilterLayout;

    std::unique_ptr<UniformLocations> uniformLocations_ = std::make_unique<UniformLocations>();
    FilterBufferSinkConnector verticalPass_;
    KernelType builtKernelType_ = KernelType::undefined;  // whose programs init built
};

}  // namespace quarn::filterChain
