#pragma once

// Enlarges an infrared frame (u16c1, "input IR") with the help of a visual frame of the same
// scene (u8c3, "input Visual"), into u16c1 in the filter's own output buffer. Each input waits
// for the other (a second frame on one pin replaces the waiting one, GL and host frames alike);
// a pair runs when either frame is new or a parameter changed, else the previous output is
// delivered again. Objects arriving on any other pin are ignored.
//
// - CPU path ("useTrilateral" false, the default): both frames are read back and handed to the
//   CPU visual-aided super-resolution filter (made through the factory, with its own
//   defaults), whose result is uploaded. Host frames go to it as they are, and on a context
//   without integer images (ES 2) its result is delivered as computed, so the path works
//   there. The filter is asked of the factory at construction and, while it has none, by
//   every init(); without it the run gives errc 20.
// - GL path ("useTrilateral" true): the frame's counts, turned into float by a custom
//   conversion stage ("Conversion filter"), are refined in "numIterations" iterations, each
//   doubling them: a bilinear doubling, the visual-aided sharpening (alpha
//   "alphaSharp") with the anti-aliased visual frame resized to the doubled size, and one
//   back-projection step (the anti-aliased estimate reduced to the IR size, the residual
//   against the IR frame enlarged and added). The result is rounded to 16 bits and held to
//   0 … 65535. Needs OpenGL ES 3, though the filter makes no version check of its own: on ES 2
//   its programs do not build, a visual frame waits as usual and an IR frame, which cannot
//   enter as counts there, is refused as input (errc 2). Where the context keeps float images in
//   16-bit floats, the frame enters as (count − min) / (max − min), read from the integer
//   image, and leaves as min + (max − min) × value, truncated: every stage is linear in the
//   values except the anti-aliasing's fixed floor, which then acts on the 0 … 1 scale.
//
// The inner stages of two iterations exist from construction on, in nine stage lists (each
// stage's filters, one per iteration, and the sinks that keep their images); init() rebuilds
// them for "numIterations", builds every program stage by stage and answers whether the
// filter's own program (float to counts) built, which needs OpenGL ES 3.
//
// The filter works in the context its pipeline hands it (or one set directly); it neither
// adopts an input buffer's context nor makes one.
//
// Refusals, logged, nothing delivered: an inactive filter answers with success and delivers
// nothing; errc 13 without a context; errc 2 for a buffer its pin does not take; a failure of
// an inner stage is returned as it is, a stage that yields no image gives errc 7.

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/GLUnitRangeMap.h"
#include "quarn/tools/PropagateConst.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace quarn::filterChain {

class GLVisualAidedSuperresolutionFilter;

#ifdef CALVORA_TEST_HOOKS
namespace detail {
// Test hook: the conversion stage of a filter (counts to float) and the sink that keeps its output.
std::pair<GLFilter*, BufferSinkFilter*> visualAidedConversionStageForTesting(GLVisualAidedSuperresolutionFilter& filter);
}  // namespace detail
#endif

class GLVisualAidedSuperresolutionFilter : public GLFilter {
public:
    static Filter* create();

    GLVisualAidedSuperresolutionFilter();
    ~GLVisualAidedSuperresolutionFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    bool compileShaders() override;
    bool init() override;
    // The own program's sampler on texture unit 1.
    void setOpenGLParameters() override;

    // One run on the pair, delivered through "output".
    FilterResult update(GLBuffer const* ir, GLBuffer const* visual);
    using Filter::update;

    // A float estimate as u16c1 counts in the filter's output buffer, rounded (halves to even)
    // and held to 0 … 65535 (NaN: 0); where the context keeps floats in 16-bit floats the
    // estimate is on the unit range of the last IR frame and maps back by it. A null source
    // draws nothing; a pass that gives no image is logged and leaves the output buffer as it
    // was.
    void convertToUShort(GLBuffer* source);

    // One back-projection step of iteration index (its stages): the estimate high (twice the
    // size of the observation low) plus the enlarged residual of low against the anti-aliased,
    // reduced estimate. The result is that iteration's addition image, held by the filter; null
    // for a missing buffer, an index without stages, or a stage that fails.
    GLBuffer* backprojection(GLBuffer const* low, GLBuffer const* high, int index);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    static ParameterTable<GLVisualAidedSuperresolutionFilter> const& parameterTable();
    // The parameter table's getters and setters; the parameters are reached by name or index.
    int getNumIterations() const { return numIterations_; }
    void setNumIterations(int numIterations);
    float getAlphaSharp() const { return alphaSharp_; }
    void setAlphaSharp(float alphaSharp);
    bool getUseTrilateral() const { return useTrilateral_; }
    void setUseTrilateral(bool useTrilateral);

    // The own program's sampler location and the nine stage lists.
    struct Impl;

    // The pair (GL or host frames), run when due and delivered.
    FilterResult updatePair(Buffer const& ir, Buffer const& visual);
    FilterResult run(Buffer const& ir, Buffer const& visual, Buffer const*& result);
    // What the last run delivered: the output buffer; on ES 2's CPU path, which has no u16c1 GL
    // image, the CPU filter's host result.
    Buffer const* lastResult();
    FilterResult runOnGpu(Buffer const& ir, Buffer const& visual, Buffer const*& result);
    FilterResult runOnCpu(Buffer const& ir, Buffer const& visual, Buffer const*& result);
    // The CPU filter on host frames; its result is uploaded where the context holds u16c1.
    FilterResult runCpuFilter(CPUBuffer const& ir, CPUBuffer const& visual, Buffer const*& result);
    // Iteration index on the estimate: doubled, sharpened, back-projected against observation.
    FilterResult refine(std::size_t index, GLBuffer const& observation, GLBuffer const& visual);
    FilterResult backproject(std::size_t index, GLBuffer const& low, GLBuffer const& high, GLBuffer const*& result);
    // The IR frame through the conversion stage: the stage's failure as it is; after a success,
    // result is its counts as an f32c1 image (null when it gives none).
    FilterResult convertToFloat(GLBuffer const& ir, GLBuffer const*& result);
    // The own program's pass (or the unit range's mapping) into the output buffer, in context.
    FilterResult drawCounts(GLBuffer& source);
    FilterResult stageFailure(char const* what);
    // The conversion stage and the CPU filter with their sinks when there are none (so that one
    // the factory could not give at construction is made by a later init()), then every stage
    // list at count elements (none for count 0 or less).
    void createFilters(int count);

#ifdef CALVORA_TEST_HOOKS
    friend std::pair<GLFilter*, BufferSinkFilter*> detail::visualAidedConversionStageForTesting(
        GLVisualAidedSuperresolutionFilter& filter);
#endif
    friend struct GLVisualAidedSuperresolutionFilterTestAccess;

    // The destructor releases the CPU sink and filter, the conversion sink and filter, frees the
    // host buffers, then the stage lists; the members after the last visual frame go after them.
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
    InputPin* irPin_ = nullptr;
    InputPin* visualPin_ = nullptr;
    OutputPin* output_ = nullptr;
    int numIterations_ = 2;
    float alphaSharp_ = 7.0f;
    bool useTrilateral_ = false;
    // The frames waiting for their partners: GL buffers, or host buffers on the CPU path.
    Buffer const* pendingIR = nullptr;
    CPUBuffer irHostBuffer;
    CPUBuffer visualHostBuffer;
    Buffer const* pendingVisual = nullptr;
    // The current estimate of the GL path: an image held by one of the inner sinks.
    GLBuffer* estimate = nullptr;
    // The IR frame's counts as float: a custom filter running fConvertCounts16uC1To32fC1Fragment
    // and the inline sink that keeps its image.
    std::unique_ptr<GLFilter, FilterRelease> conversionFilter;
    std::unique_ptr<BufferSinkFilter, FilterRelease> conversionSink;
    FilterPtr cpuFilter;
    std::unique_ptr<BufferSinkFilter, FilterRelease> cpuSink;
    FrameId lastIRFrame{};
    FrameId lastVisualFrame{};
    GLUnitRangeMap unitRange_;
    bool halfFloatStorage_ = false;
};

// Hands each filter of the list the context and builds its programs now (results not
// collected).
void compileVectorShaders(std::vector<std::unique_ptr<GLFilter, FilterRelease>>& filters,
                          std::shared_ptr<GLContext> const& context);

#ifdef CALVORA_TEST_HOOKS
namespace detail {
// Test hook, process-wide: while it is set, the filters get no CPU visual-aided filter from
// the factory.
void setFailCpuVisualAidedCreationForTesting(bool fail);
}  // namespace detail
#endif

}  // namespace quarn::filterChain
