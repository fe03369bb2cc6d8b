#pragma once

// The OpenGL ES Vantix fusion: adds the fine detail of a visual image (u8c3 or u8c1, luma
// first) to the luma of a colourised IR image (u8c3): the visual luma minus its box-blurred
// copy (an inner GLBoxFilter of "kernelType"), limited to −0.5 … 127/256 of the unit range,
// times "alpha" is added to the IR luma, which is limited to 16/256 … 235/256 (stored as the
// bytes 16 … 234, the sum rounded by the 8-bit store); the IR chroma stays. The CPU Vantix
// fusion truncates alpha times the detail to whole steps instead, so for a non-integer
// "alpha" the lumas may differ by one step. The blur is the box filter's for the kernel type
// as it is, on ES 3 and ES 2 alike: N × N taps, one column of N (kernel1xN) or one row of N
// (kernelNx1); a type the box filter has no program for (3, 8, 11 or 15 taps) is refused with
// its errc 3.
// The CPU twin blurs the one-axis and other types as a 5 × 5 square instead. The box filter
// repeats the edge pixels beyond the border where the CPU twin mirrors them, so the detail
// within the blur's radius of the border differs from the CPU twin's; on ES 2 its two passes
// round in between, so the blurred luma may differ from the once-rounded mean by 1. The images
// are first brought to one size by an inner cubic resize: the visual image to the IR image's,
// or the IR image to the visual image's with "useVisualDimensions". The output is u8c3 in the
// IR image's colour space. The resize and the box filter are made through the filter factory,
// each run through a connector with its own inline sink, and configured by their named
// parameters.
//
// Each input waits for the other; a buffer arriving on an empty slot marks the filter dirty,
// so a pair completed through the pins always draws, while a direct update with the frames of
// the last run delivers the previous output again. A filter given no context makes its own
// through the context factory at its first input.
//
// Refusals, logged, nothing delivered: errc 2 for an input its pin does not take (it empties
// that slot), errc 4 for another pin, errc 13 without a context; an inner resize or box pass
// that yields no image (a kernel type without a box program among them) gives errc 7.
//
// The destructor releases the box connector, then the resize connector; the uniform locations
// go last.

#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/gl/filters/GLFusionFilter.h"
#include "core/filterchain/interfaces/fusion/VantixFusionFilter.h"

namespace quarn::filterChain {

class GLVantixFusionFilter : public GLFusionFilter, public VantixFusionFilter {
public:
    static Filter* create();

    GLVantixFusionFilter();
    ~GLVantixFusionFilter() override;

    void release() override;

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

    // One run on the pair; the result of the delivery (or of a refusal).
    FilterResult update(GLBuffer const* ir, GLBuffer const* visual);
    using Filter::update;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend struct FusionLayoutTestAccess;

    FilterResult draw(GLBuffer const& ir, GLBuffer const& visual);
    // The image brought to width × height by the resize connector (itself when it has that
    // size, else left sampled linearly).
    FilterResult resizedTo(GLBuffer const& image, int width, int height, GLBuffer const*& result);
    FilterResult blurred(GLBuffer const& visual, GLBuffer const*& result);

    // Uniform locations, filled by init() before any pass sends a value.
    struct Locations {
        int inputImage = 0;
        int visualImage = 0;
        int convolvedVisualImage = 0;
        int alpha = 0;
        int minY = 0;
        int maxY = 0;
        int minValue = 0;
        int maxValue = 0;
        ~Locations();
    };

    Locations locations_;
    // The last accepted buffer of each input, until the pair is complete.
    GLBuffer const* pendingIr_ = nullptr;
    GLBuffer const* pendingVisual_ = nullptr;
    // Brings one image to the other's size (cubic).
    FilterBufferSinkConnector resize_;
    // Blurs the visual image.
    FilterBufferSinkConnector box_;
};

}  // namespace quarn::filterChain
