#pragma once

// The CPU resize filter: scales an image by "scaleFactorX" and "scaleFactorY" to
// int(factor × size) per axis (single precision, truncated), with the image library's
// interpolations or, for "interpolation" box, a block-mean or tent downscaling of its own on
// f32c1 images. In place (an in-place delivery to an inline filter) the received buffer itself
// is resized and delivered, so its owner upstream sees it resized; box mode always writes the
// filter's own output.
//
// Refusals: errc 2 for an empty input or a pixel type the pin does not take (f16c1); errc 3
// for box mode on anything but f32c1, for s32c1 with any interpolation but nearest (the image
// library has no other for it) and for a scaled size below 1, not finite or beyond the int
// range.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/geometry/ResizeFilter.h"

namespace quarn::filterChain {

class CPUResizeFilter : public CPUFilter, public ResizeFilter {
public:
    static Filter* create();

    CPUResizeFilter();
    ~CPUResizeFilter() override;

    void release() override;

    // The box downscaling of an f32c1 source into a destination created at the scaled size,
    // with a = 1 / scaleFactorX, f = 1 / scaleFactorY and d, g their integer parts. Both odd:
    // each output is the mean of the d × g block starting at (trunc(a × c), trunc(f × r)).
    // Otherwise a tent: every input pixel but the last row and column adds to the outputs
    // (i / g, j / d), (i / g, (j + d − 1) / d), ((i + g − 1) / g, …), indices limited to the
    // output, then each output is scaled by 1 / (4 a f) and by 4/3 on border rows and columns
    // (16/9 at the corners), so a constant stays constant. Nothing outside either buffer is
    // touched.
    void boxFilter(CPUBuffer const& source, CPUBuffer& destination) const;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    // Both run the common run of CPUFilter, in place for the second.
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The filter's part in the common run (see the source).
    CPURunSteps<CPUResizeFilter> steps();

    bool parametersFit(CPUBuffer const& input) const;
    EnumFlags<PixelType> acceptedPixelTypes() const;
    bool worksInPlace(bool inPlaceRequested) const;
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);

    CPUBuffer output_;
};

}  // namespace quarn::filterChain
