#pragma once

// The CPU image stabilization filter: moves each u16c1 or f32c1 frame by whole pixels so that
// it lines up with the frame received before it, out of place or in place.
//
// The shift comes from imageProcessing::ImageStabilization, searching ±"maxShift" pixels.
// Every estimate is published in "dx" and "dy"; a component of magnitude "maxShift" or more
// is not applied. The strip the moved frame leaves uncovered is 0, and a frame whose shift
// cannot be estimated is delivered as zeros; so is a frame of another width or height than
// the one before, which cannot be compared with it ("dx" and "dy" keep their values). A
// frame of the other pixel type and the same size is compared with the one before, each
// read as its own type. The next frame is compared with the raw input, not with the moved
// output.
//
// The first frame after construction or reset() is delivered unchanged and only becomes the
// reference; "dx" and "dy" keep their values then.
//
// Out of place that first frame is a copy of the input, its colour space included; the later
// outputs keep the colour space they have. In place the first frame keeps its own; a later
// one takes the output whole, its colour space (which no run sets) included.
//
// Errors: errc 2 for an input other than a non-empty u16c1 or f32c1 buffer, errc 24 when the
// output or the reference cannot be made; nothing is delivered then and the reference stays
// (a reference that cannot be made anew is dropped: the next frame starts a new one). A
// negative "maxShift" makes the stabilizer throw cv::Exception, which leaves the run before
// any pixel is written, a FrameId recorded or anything delivered. The output may have been made
// anew for the frame's size and type by then; when it no longer holds the last frame's result,
// that frame is forgotten, so that arriving again it is computed rather than answered with the
// unwritten output.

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

    // Whether the input starts a new reference: the first frame, or no reference held.
    bool startsReference() const;
    // The output: the input moved onto the reference, or zeros when no shift is found (a
    // reference of another size included). before is the output's shape as the run began: a
    // throw of the stabilizer forgets the frame last processed when the output, made anew
    // since, no longer holds its result.
    void stabilizeInto(CPUBuffer const& input, CPUBuffer& output, OutputShape const& before);
    // The input becomes the reference of the next frame; errc 24 logged when the reference
    // cannot take its geometry.
    FilterResult keepReference(CPUBuffer const& input);

    CPUBuffer output_;
    CPUBuffer reference_;
    imageProcessing::ImageStabilization stabilizer_;
    bool firstFrame_ = true;
};

}  // namespace quarn::filterChain
