#pragma once

// The inner resize of the GL fusions: a fusion holds the OpenGL ES resize filter ("Resize
// filter") and the generic buffer sink ("Resize sink filter", inline) that keeps its output as
// two members of its own, made through the filter factory by makeFusionResize (called once,
// after the owner names itself) and configured by their named parameters. fitFusionImage brings
// an image to a given size through them, resampled at pixel centres by the size ratio.
//
// The resized image belongs to the sink and stays valid until the next fit. The calls need the
// owner's context; the inner filters share it.

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/interfaces/geometry/ResizeFilter.h"
#include "core/imageprocessing/InterpolationType.h"

#include <memory>

namespace quarn::filterChain {

class GLBuffer;
class GLFilter;

using FusionResizeFilter = std::unique_ptr<ResizeFilter, FilterRelease>;
using FusionResizeSink = std::unique_ptr<BufferSinkFilter, FilterRelease>;

// Makes the resize filter with that interpolation, then its sink (inline), and connects the
// filter's output to the sink. Throws std::logic_error when the factory gives no resize filter
// or no sink, or when they do not connect.
void makeFusionResize(InterpolationType interpolation, FusionResizeFilter& filter, FusionResizeSink& sink);

// fitted = the image itself when it is width × height already, else the resized image. A
// failure the inner resize reports is returned as it is; a resize that delivers no GL image of
// that size (or a filter or sink already released) gives errc 7 (logged, owner as origin).
FilterResult fitFusionImage(GLFilter& owner, ResizeFilter* filter, BufferSinkFilter* sink, GLBuffer const& image,
                            int width, int height, GLBuffer const*& fitted);

namespace detail {
// target / source as the resize's scale factor, raised by the least step when the resize's
// truncated size would fall a pixel short of target.
float fusionScaleFactor(int target, int source);
// Test hook, process-wide: every fusion resize delivers no image (as a failed inner pass).
void setFailFusionResizeForTesting(bool fail);
}  // namespace detail

}  // namespace quarn::filterChain
