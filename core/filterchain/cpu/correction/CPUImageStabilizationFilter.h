#pragma once

// The CPU image stabilization filter: moves each u16c1 or f32c1 frame by whole pixels so that
// it lines up with the frame received before it, out of place or in place.
//
// The shift comes from imageProcessing::ImageStabilization, searching ±"maxShift" pixels (a
// negative "maxShift" searches 0). Every estimate is published in "dx" and "dy"; a component
// of magnitude "maxShift" or more is not applied. The strip the moved frame leaves uncovered
// is 0, and a frame whose shift cannot be estimated is delivered as zeros. The next frame is
// compared with the raw input, not with the moved output.
//
// The first frame after construction or reset(), and a frame whose width, height or pixel
// type differs from the one before, is delivered unchanged and only becomes the reference;
// "dx" and "dy" keep their values then.
//
// Out of place that first frame is a copy of the input, its colour space included; the later
// outputs keep the colour space they have. In place the input keeps its own.
//
// Errors: errc 2 for an input other than a non-empty u16c1 or f32c1 buffer, errc 24 when the
// output or the reference cannot be made; nothing is delivered then and the reference stays.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/correction/ImageStabilizationFilter.h"
#include "core/imageprocessing/ImageStabilization.h"

namespace quarn::filterChain {

class CPUImageStabilizationFilter : public CPUFilter,
                                    public ImageStabilizationFilter {
public:
    static Filter* create();

    CPUImageStabilizationFilter();
    ~CPUImageStabilizationFilter() override;

    void release() override;
    // The next frame is delivered unchanged and becomes the reference; "dx" and "dy" stay.
    void reset() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The filter's part in the common run (see the source).
    CPURunSteps<CPUImageStabilizationFilter> steps();

    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);

    // Whether the input starts a new reference: the first frame, or a change of geometry.
    bool startsReference(CPUBuffer const& input) const;
    // The output (and a reference of the input's geometry) made ready; errc 24 logged when not.
    FilterResult prepareBuffers(CPUBuffer const& input);
    // The output: the input moved onto the reference, or zeros when no shift is found.
    void stabilizeInto(CPUBuffer const& input, CPUBuffer& output);
    // The input becomes the reference of the next frame.
    void keepReference(CPUBuffer const& input);

    CPUBuffer output_;
    CPUBuffer reference_;
    imageProcessing::ImageStabilization stabilizer_;
    bool firstFrame_ = true;
};

}  // namespace quarn::filterChain
