#pragma once

// The front end of the CPU gas detectors: the difference between the current frame and an
// earlier reference, after the reference has been moved onto the current frame by whole
// pixels, damped where either frame has strong local contrast.
//
// The stage owns its working buffers (f32c1, the input's size), the stabilizer and two inner
// filters that work in place on its buffers: a threshold filter and an arithmetic-constant
// filter set to multiply. A detector that smooths the difference also has the stage make its
// smoothing filter, right after the stabilizer and before the other two, so that the inner
// filters come into being in the detector's order. A detector runs the steps in order:
//   load -> stabilize -> subtract -> dampEdges
// after which difference() holds the damped difference inside the analysis area (0 outside),
// reference() the edge measure of the moved reference and current() the edge mask (the summed
// edge measure of both frames when nothing was damped); the detector may reuse both as working
// space. A failed inner run answers errc 7 and a buffer that cannot be made errc 24, both
// logged with the owner as origin.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/imageprocessing/ImageStabilization.h"

#include <memory>

namespace quarn::filterChain {
class CPUFilter;
}

namespace quarn::filterChain::detail {

class GasDifferenceStage {
public:
    // smoothingType: the type name of a smoothing filter to create as well (out of place, not
    // inline), or null for none.
    explicit GasDifferenceStage(CPUFilter& owner, char const* smoothingType = nullptr);

    // current = input, reference = the earlier frame, and every working buffer shaped to the
    // input's size.
    FilterResult load(CPUBuffer const& input, CPUBuffer const& earlier);
    // Moves the reference onto the current frame (when enabled and a shift is found): the
    // current frame shows at (x, y) what the reference showed at (x - dx, y - dy); the strip
    // the moved reference leaves uncovered takes the current frame's values. The first form
    // works on the stage's own two frames, the second on any two f32c1 buffers of one size
    // (through the stage's scratch).
    void stabilize(bool enabled) { stabilize(current_, reference_, enabled); }
    void stabilize(CPUBuffer const& current, CPUBuffer& reference, bool enabled);
    // difference = current - reference over the columns and rows (winSize - 1) / 2 up to,
    // not including, W - winSize and H - winSize; 0 elsewhere.
    void subtract(int winSize);
    // current = min(1, edgeFactor · E / E_max) with E the summed 5 x 5 edge measure of both
    // frames, and difference = difference · (1 - mask). Without edges (E_max 0 or not
    // finite) the difference stays undamped.
    FilterResult dampEdges(int edgeFactor);

    // Runs the inner filters in place on a buffer of the stage's size.
    FilterResult multiply(CPUBuffer& buffer, float factor);
    // Values below the bound become 0 (mode "less").
    FilterResult zeroBelow(CPUBuffer& buffer, float bound);

    CPUBuffer& current() { return current_; }
    CPUBuffer& reference() { return reference_; }
    CPUBuffer& difference() { return difference_; }
    // The smoothing filter asked for at construction, or null.
    FilterBufferSinkConnector* smoothing() { return smoothing_.get(); }

    // image = 5 x 5 box mean of |5 x 5 box mean of image - image| (mirrored borders without
    // the edge pixel repeated), scratch being working space of the image's size.
    static void edgeMeasure(CPUBuffer& image, CPUBuffer& scratch);
    // The largest value of the buffer (NaN pixels ignored).
    static float maximum(CPUBuffer const& buffer);

    // Element-wise steps on f32c1 buffers of one size; each marks the buffer it writes as
    // changed (Object::setDirty), so that an inner filter never takes it for a frame it has
    // seen.
    // out = a - b for x0 <= x < x1 and y0 <= y < y1 (end positions, limited to the buffers);
    // the other pixels of out are not touched.
    static void subtract(CPUBuffer const& a, CPUBuffer const& b, CPUBuffer& out, int x0, int y0, int x1, int y1);
    // dst = dst + src.
    static void add(CPUBuffer const& src, CPUBuffer& dst);
    // dst = dst · src.
    static void mul(CPUBuffer const& src, CPUBuffer& dst);
    // dst = |src|.
    static void abs(CPUBuffer const& src, CPUBuffer& dst);
    // dst = dst · (1 - src).
    static void subtractAndMultiply(CPUBuffer const& src, CPUBuffer& dst);

private:
    FilterResult runInPlace(FilterBufferSinkConnector& inner, CPUBuffer& buffer);

    CPUFilter& owner_;
    imageProcessing::ImageStabilization stabilizer_;
    std::unique_ptr<FilterBufferSinkConnector> smoothing_;
    FilterBufferSinkConnector threshold_;
    FilterBufferSinkConnector arithmetic_;
    CPUBuffer current_;
    CPUBuffer reference_;
    CPUBuffer stabilizationScratch_;
    CPUBuffer difference_;
    CPUBuffer edgeScratch_;
};

}  // namespace quarn::filterChain::detail
