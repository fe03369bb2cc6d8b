#pragma once

// The OpenGL ES iterative back-projection of f32c1 images, a composition of inner GL filters
// that computes what CPUIbpFilter computes: for "numIterations" iterations the estimate is
// blurred with the point-spread kernel, compared with the observed image, and the difference,
// filtered with the back-projection kernel, is added to it.
//
// - "scaleFactor" 1: the estimate starts as a copy of the input; each iteration blurs it (edge
//   pixels repeated), takes the residual, filters it with the back-projection kernel (edge
//   pixels repeated) and adds it. Unlike the CPU filter's border convolution, the pixels near
//   a border are convolved like the others.
// - Any other factor: the estimate starts as the bilinear enlargement to (int)(side × factor)
//   pixels a side; each iteration blurs it (edge pixels repeated), reduces it to the input's
//   size (the averaging stage's 2 × 2 block means at twice the size, else the mean over each
//   pixel's area), takes the residual, enlarges it bilinearly, filters it with the
//   back-projection kernel and adds it.
// - The kernels are the interface's choice ("kernelType", or a pair installed with
//   setPsfKernel), handed to the convolution stages at every run, so a change reaches the next
//   run.
// - In place the result equals the out-of-place one (the residuals are taken against a copy
//   of the observation) and lands in the caller's buffer; an enlarging run delivers the
//   enlarged estimate instead.
// - The estimate is the filter's own output buffer: each iteration's sum is copied into it, so
//   the addition stage never reads the image it draws into; a run that delivers the estimate
//   (a skipped one too) delivers that buffer, stamped with the input's frame index. An inline
//   run of the input's size, skipped or not, delivers the caller's buffer holding the estimate.
//
// A filter given no context makes its own through the context factory at its first run.
//
// Refusals, logged, nothing delivered: errc 6 inactive, errc 13 without a context, errc 2 for
// an input that is no non-empty f32c1 image, errc 18 on ES 2, errc 3 for a factor that is not
// finite and positive; a kernel choice without kernels, or a stage that yields no image, gives
// errc 7; a failure of the arithmetic stages is returned as it is. An unchanged frame with
// unchanged parameters delivers the previous estimate again.

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/GLPlanePass.h"
#include "core/filterchain/interfaces/superresolution/IbpFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticFilter.h"

#include <memory>
#include <utility>

namespace quarn::filterChain {

class GLIbpFilter;
struct GLIbpLayoutTestAccess;

#ifdef CALVORA_TEST_HOOKS
namespace detail {
// Test hook: the subtraction filter and its sink, then the addition filter and its sink, of a
// back-projection filter (null until they are made).
struct IbpArithmeticFilters {
    ArithmeticFilter* subtraction;
    BufferSinkFilter* subtractionSink;
    ArithmeticFilter* addition;
    BufferSinkFilter* additionSink;
};
IbpArithmeticFilters ibpArithmeticFiltersForTesting(GLIbpFilter& filter);
}  // namespace detail
#endif

class GLIbpFilter : public GLFilter, public IbpFilter {
public:
    static Filter* create();

    GLIbpFilter();
    ~GLIbpFilter() override;

    void release() override;

    bool compileShaders() override;
    // createFilters(), then the context for the arithmetic and convolution stages; with a
    // factor other than 1 also for the resize stages and the averaging stage, whose programs it
    // builds.
    bool init() override;
    // Makes the subtraction and the addition filter, each with its inline sink, when there are
    // none; once: later calls do nothing. Called by init() and by every
    // run; std::runtime_error when the factory makes no such filter.
    void createFilters();
    // The filter has no program of its own.
    void setOpenGLParameters() override {}
    // The next run initialises the stages again.
    void reset() override;
    // Installs the pair (see IbpFilter); the next run uses it.
    FilterResult setPsfKernel(float const* forward, float const* inverse, KernelType size) override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The run; inlineRun marks a run in place (the object is then the caller's GLBuffer).
    FilterResult updateImpl(Object const& object, bool inlineRun);
    FilterResult iterate(GLBuffer const& observation);
    FilterResult handKernels();
    FilterResult sharpen(GLBuffer const& observation);
    FilterResult enlarge(GLBuffer const& observation);
    // observation − projected through the subtraction filter, and estimate + correction through
    // the addition filter (the estimate handed in place): a failure as it is; after a success,
    // result is the sink's image (null when it delivered none).
    FilterResult subtract(GLBuffer const& observation, GLBuffer const& projected, GLBuffer const*& result);
    FilterResult add(GLBuffer& estimate, GLBuffer const& correction, GLBuffer const*& result);
    // The convolution stage's image of the estimate; errc 7 when it yields none.
    FilterResult convolve(FilterBufferSinkConnector& stage, GLBuffer const& source, GLBuffer const*& result);
    FilterResult stageFailure(char const* what);

#ifdef CALVORA_TEST_HOOKS
    friend detail::IbpArithmeticFilters detail::ibpArithmeticFiltersForTesting(GLIbpFilter& filter);
#endif
    friend struct GLIbpLayoutTestAccess;

    bool filtersCreated_ = false;  // set once, by createFilters()
    FilterBufferSinkConnector inputResize_;
    FilterBufferSinkConnector differenceResize_;
    // None until createFilters().
    std::unique_ptr<ArithmeticFilter, FilterRelease> subtractionFilter_;
    std::unique_ptr<BufferSinkFilter, FilterRelease> subtractionSink_;
    std::unique_ptr<ArithmeticFilter, FilterRelease> additionFilter_;
    std::unique_ptr<BufferSinkFilter, FilterRelease> additionSink_;
    FilterBufferSinkConnector forwardConvolution_;
    FilterBufferSinkConnector inverseConvolution_;
    FilterBufferSinkConnector averaging_;
    // The current estimate, delivered by every run: the filter's own output buffer after the
    // first run; none before.
    GLBuffer* estimate_ = nullptr;
    // Reduces the blurred estimate where the averaging stage cannot (see enlarge()).
    GLPlanePass areaReduction_;
    GLBuffer observationCopy_;
};

}  // namespace quarn::filterChain
