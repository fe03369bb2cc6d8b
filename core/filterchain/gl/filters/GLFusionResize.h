#pragma once

// Brings one image of a GL fusion to the size of the other, as the CPU fusions do: resampled at
// pixel centres by the size ratio with the chosen interpolation (an inner GLResizeFilter whose
// output an inline sink keeps). A u16c1 signal resized by cubic, for which the resize has no
// program of its own, is converted to f32c1 exactly, resized as floats and rounded back to
// counts (halves to even, saturated), as cv::resize rounds 16-bit images.
//
// The resized image belongs to this object and stays valid until the next fit. The calls need
// the owner's context; the inner filters share it.
//
// The resize filter and its sink are released with the object, the sink first; an owner whose
// parts go in another order releases them itself beforehand (releaseFilter, releaseSink), and
// calls nothing else afterwards.

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/gl/filters/GLInnerPass.h"
#include "core/filterchain/gl/filters/GLResizeFilter.h"
#include "core/imageprocessing/InterpolationType.h"

#include <memory>

namespace quarn::filterChain {

class GLBuffer;
class GLFilter;

class GLFusionResize {
public:
    explicit GLFusionResize(InterpolationType interpolation);
    ~GLFusionResize();
    GLFusionResize(GLFusionResize const&) = delete;
    GLFusionResize& operator=(GLFusionResize const&) = delete;

    // fitted = the image itself when it is width × height already, else the resized image. A
    // failure the inner resize reports is returned as it is; a resize or conversion that
    // delivers no GL image of that size gives errc 7 (logged, owner as origin).
    FilterResult fit(GLFilter& owner, GLBuffer const& image, int width, int height, GLBuffer const*& fitted);

    GLResizeFilter& resizeFilter() { return *resize_; }

    // Release the resize filter or its sink now; a second call does nothing.
    void releaseFilter();
    void releaseSink();

private:
    FilterResult resized(GLFilter& owner, GLBuffer const& image, int width, int height, GLBuffer const*& result);

    std::unique_ptr<GLResizeFilter> resize_;
    std::unique_ptr<BufferSinkFilter> sink_;
    GLInnerPass toFloat_;
    GLInnerPass toCounts_;
};

namespace detail {
// Test hook, process-wide: every fusion resize delivers no image (as a failed inner pass).
void setFailFusionResizeForTesting(bool fail);
}  // namespace detail

}  // namespace quarn::filterChain
