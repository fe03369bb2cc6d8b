#pragma once

// The CPU colour night-vision fusion: an infrared image (u16c1, u8c1, or u8c3 whose first byte
// is the intensity) and a visual colour image (u8c3) become one u8c3 image in the visual
// image's colour space. The visual image keeps its hue and saturation; its brightness V
// becomes V' = blend × I + (1 − blend) × V, I the infrared intensity:
// - 16-bit infrared is stretched to 0 … 255 first: I = (ir − min) × 255 / (max − min) over
//   the (resized) frame, single precision; a flat frame (max = min) gives I = 0. V' is
//   rounded (halves away from zero) for an HSV visual image, truncated for a YCbCr one;
// - 8-bit infrared: V' = (ir × b + (255 − b) × V) >> 8 in integers, with b = trunc(255 ×
//   blend), blend limited to [0, 1] for b (so blend 0 gives V − 1 for every V above 0).
// V' saturates to 0 … 255 (NaN gives 0). A visual image in ycbcrJfif is taken to HSV and back
// per pixel; any other colour space is read as HSV bytes (hue, saturation, value), whose hue
// and saturation are copied unchanged. Rows are computed in parallel; the result does not
// depend on the number of threads.
//
// The images are brought to one size first by an inner resize filter (bilinear): the visual
// image to the infrared image's size, or the infrared image to the visual image's with
// "useVisualDimensions". Where the resize filter's truncated size misses, the image is
// resized into the exact size instead, so no read leaves either image.
//
// Refusals, logged, nothing delivered: errc 6 while inactive, errc 4 for another pin, errc 2
// for an input the receiving pin does not take, errc 3 for a NaN blend, errc 7 when the
// resize gives nothing, errc 24 when a buffer cannot be created.
//
// Lifetime of held inputs: a delivered CPU buffer is held by reference, not copied, until its
// pair is fused, so the sender keeps it alive and unchanged until then. A buffer brought from
// another device is held as the filter's own copy. A refused input empties its own pin's slot
// and leaves the other one waiting.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/interfaces/fusion/ColorNightVisionFusionFilter.h"

#include <memory>

namespace quarn::filterChain {

namespace detail {
class FusionInputs;
}  // namespace detail

class CPUColorNightVisionFusionFilter : public ColorNightVisionFusionFilter, public CPUFilter {
public:
    static Filter* create();

    CPUColorNightVisionFusionFilter();
    ~CPUColorNightVisionFusionFilter() override;

    void release() override;

    // Fuses one pair: delivers the last output again when the filter is clean and both frame
    // ids are those of the last fusion; otherwise fuses, remembers the received frame ids,
    // stamps the output with the infrared frame's index and delivers it in place on "output".
    FilterResult update(CPUBuffer const* infrared, CPUBuffer const* visual);
    using Filter::update;

protected:
    // Holds the buffer arriving on an input pin and fuses once both are held.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // The image at width × height: itself, the resize filter's result, or the exact resize.
    FilterResult fitImage(CPUBuffer const& image, int width, int height, CPUBuffer const*& fitted);

    std::unique_ptr<detail::FusionInputs> inputs_;
    std::unique_ptr<FilterBufferSinkConnector> resizer_;  // made by fitImage on first demand
    CPUBuffer exactSize_;
    CPUBuffer output_;
};

}  // namespace quarn::filterChain
