#pragma once

// Brings one image of a GL fusion to the size of the other: resampled at pixel centres by the
// size ratio with the chosen interpolation, by the OpenGL ES resize filter ("Resize filter")
// and the generic buffer sink ("Resize sink filter", inline) that keeps its output, both made
// through the filter factory by make() (the owner calls it once, after naming itself) and
// configured by their named parameters. make() throws std::logic_error when the factory gives
// no resize filter or no sink.
//
// The resized image belongs to this object and stays valid until the next fit. The calls need
// the owner's context; the inner filters share it.
//
// The resize filter and its sink are released with the object, the sink first; an owner whose
// parts go in another order releases them itself beforehand (releaseFilter, releaseSink), and
// calls nothing else afterwards.

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/interfaces/geometry/ResizeFilter.h"
#include "core/imageprocessing/InterpolationType.h"

#include <memory>

namespace quarn::filterChain {

class GLBuffer;
class GLFilter;

class GLFusionResize {
public:
    GLFusionResize();
    ~GLFusionResize();
    GLFusionResize(GLFusionResize const&) = delete;
    GLFusionResize& operator=(GLFusionResize const&) = delete;

    // Makes the resize filter with that interpolation, then its sink, and connects them.
    void make(InterpolationType interpolation);

    // fitted = the image itself when it is width × height already, else the resized image. A
    // failure the inner resize reports is returned as it is; a resize that delivers no GL
    // image of that size gives errc 7 (logged, owner as origin).
    FilterResult fit(GLFilter& owner, GLBuffer const& image, int width, int height, GLBuffer const*& fitted);

    // Release the resize filter or its sink now; a second call does nothing.
    void releaseFilter();
    void releaseSink();

private:
    FilterResult resized(GLFilter& owner, GLBuffer const& image, int width, int height, GLBuffer const*& result);

    std::unique_ptr<ResizeFilter, FilterRelease> resize_;
    std::unique_ptr<BufferSinkFilter, FilterRelease> sink_;
};

namespace detail {
// target / source as the resize's scale factor, raised by the least step when the resize's
// truncated size would fall a pixel short of target.
float fusionScaleFactor(int target, int source);
// Test hook, process-wide: every fusion resize delivers no image (as a failed inner pass).
void setFailFusionResizeForTesting(bool fail);
}  // namespace detail

}  // namespace quarn::filterChain
