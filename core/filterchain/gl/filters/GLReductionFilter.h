#pragma once

// The OpenGL ES reduction filter: reduces an f32c1 image to its minimum, maximum, sum or mean
// (a 1 × 1 f32c1 buffer on the host) or to the pair (minimum, maximum) (1 × 1 f32c2). While
// both sides of the image are even, GPU passes halve it, each output pixel combining the 2 × 2
// block at twice its position (read one texel, texelWidth and texelHeight, apart: every pass
// reads exactly the region it halves); the odd remainder is read back and finished on the CPU. For
// minMax a first stage (a custom shader filter, "Reduction filter", made by the filter factory,
// whose output an inline sink, "Reduction sink filter", keeps) turns the image into (minimum,
// maximum) pairs of its 2 × 2 blocks; an image with an odd side is reduced on the CPU directly.
//
// Where the float images are stored in 16-bit floats (largest 65504), the sum and mean passes
// write the mean of each block instead of its sum, and the CPU finish multiplies by 4 per
// pass, so no intermediate exceeds the input's range.
//
// "reductionType" undefined gives errc 3; a first stage that yields no buffer, errc 7. An object
// that is no buffer, or a buffer that is empty or not f32c1, gives errc 2, also on ES 2; ES 3
// only: on ES 2 every other input gives errc 18. The result buffer is reused and delivered again for
// a repeated frame, and each new result gets a new time stamp; the input is switched to nearest
// filtering. A filter given no context makes its own through the context factory at its first
// frame.
//
// init() builds the pass program of the current "reductionType" and, for minMax, the first
// stage's; it answers false for a type above 5 and true, building nothing, for undefined. An
// input whose pixel type differs from the last one taken (so also the first input) builds the
// program again. Every pass clears its target to zero before it draws. The uniforms are sent
// while the filter is dirty or after a vertex refresh: a pass whose source differs in size from
// the previous pass's marks the filter dirty, so each pass reads with its own texel sizes.

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLCustomFilter.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/interfaces/utility/ReductionFilter.h"

#include <memory>
#include <utility>

namespace quarn::filterChain {

class GLReductionFilter;

struct GLReductionLayoutTestAccess;

#ifdef CALVORA_TEST_HOOKS
namespace detail {
// Test hook: the first-stage filter of a reduction filter and the sink that keeps its output.
std::pair<GLCustomFilter*, BufferSinkFilter*> reductionFirstStageForTesting(GLReductionFilter& filter);
// Test hook: the two buffers the passes render into, in turn.
std::pair<GLBuffer*, GLBuffer*> reductionPassBuffersForTesting(GLReductionFilter& filter);
}  // namespace detail
#endif

class GLReductionFilter : public GLFilter, public ReductionFilter {
public:
    static Filter* create();

    GLReductionFilter();
    ~GLReductionFilter() override;

    void release() override;
    // The program is built again at the next frame.
    void reset() override;

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;
    // Renders into the ping-pong buffer at the write index, not the output buffer, with the
    // viewport of the pass's output size.
    void preProcessing(GLBuffer const* source, GLBuffer const* in2, GLBuffer const* in3) override;
    // The quad's texture coordinates cover the inWidth × inHeight region at the origin of the
    // pass's source texture, which from the third pass on is larger than the region.
    void calculateTextureCoordinates(int inWidth, int inHeight, int outWidth, int outHeight, float& u0, float& v0,
                                     float& u1, float& v1, float& u2, float& v2, float& u3, float& v3) override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    FilterResult reduce(GLBuffer& input);
    void pass(GLBuffer const& source, int width, int height);
    void finish(CPUBuffer const& remainder, int passes, bool pairs, bool meansWritten, GLBuffer const& input);

    // The pair image of the input's 2 × 2 blocks, or null when the first stage gives none.
    GLBuffer const* runFirstStage(GLBuffer const& input);

#ifdef CALVORA_TEST_HOOKS
    friend std::pair<GLCustomFilter*, BufferSinkFilter*> detail::reductionFirstStageForTesting(
        GLReductionFilter& filter);
    friend std::pair<GLBuffer*, GLBuffer*> detail::reductionPassBuffersForTesting(GLReductionFilter& filter);
#endif

    friend struct GLReductionLayoutTestAccess;

    // The state of the halving passes: the program's uniform locations, the ping-pong pair, and
    // which of the two the next pass reads and which it renders into.
    struct PassBlock {
        int inputLocation = -1;
        int texelWidthLocation = -1;
        int texelHeightLocation = -1;
        GLBuffer buffers[2];
        int readIndex = 0;
        int writeIndex = 1;
    };

    PassBlock passes_;
    PixelType lastPixelType_ = PixelType::undefined;  // of the last input taken
    std::unique_ptr<GLCustomFilter, FilterRelease> firstStage_;
    std::unique_ptr<BufferSinkFilter, FilterRelease> firstStageSink_;
    CPUBuffer result_;
    int sumScaleLocation_ = -1;
    // The texture size of the pass's source: one texel is 1 / its width and 1 / its height.
    int sourceTextureWidth_ = 1;
    int sourceTextureHeight_ = 1;
    float sumScale_ = 1.0f;
};

}  // namespace quarn::filterChain
