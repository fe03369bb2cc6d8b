#pragma once

// The OpenGL ES overlay filter: the interface draws the overlay of the pipeline's current frame
// (measurements, labels, logo) on the host; this filter uploads it as a texture and blends it
// over the input image (u8c3 or u8c4) in one pass: every component becomes mix(image, overlay,
// overlay alpha), where the overlay's alpha is the "alpha" the interface draws with (graded at
// the edges of lines and in the logo). The CPU overlay filter blends otherwise: it weights the
// image by "alpha" / 255 wherever anything is drawn and makes a four-byte output opaque.
// The overlay's colours are drawn red first for a ycbcrJfif image; the blend takes them to
// YCbCr first, so that they are not mixed into the luma and chroma as they stand.
// The output has the input's size, pixel type and colour space. Runs on ES 3 and ES 2.
//
// A frame for which no usable overlay is drawn (no Format in the pipeline, or an overlay that
// does not fit the image) is delivered unchanged, with one line logged.
//
// The overlay is drawn from a host buffer of the input's size and colour space, made for each
// drawn frame and released as soon as the overlay is drawn: the drawing reads nothing else of
// it, so the input is never read back.
//
// Refusals, logged, nothing delivered: errc 6 while inactive, the context's errc 13, errc 2 for
// an input that is not a non-empty u8c3 or u8c4 buffer, errc 22 outside a pipeline. A repeated
// frame of a clean filter delivers the previous output again without drawing. A filter given no
// context makes its own through the context factory at its first frame.
//
// "displayWidthPx" and "displayHeightPx" start at 480 and 640, where the CPU overlay filter's
// start at 0 (the image's own size): until a display size is set, lines, markers and labels are
// scaled by the image's width over 480, so they differ in size from the CPU filter's unless both
// are given one display size.

#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/interfaces/utility/OverlayFilter.h"

#include <memory>

namespace quarn::filterChain {

class GLOverlayFilter : public GLFilter, public OverlayFilter {
public:
    static Filter* create();

    GLOverlayFilter();
    ~GLOverlayFilter() override;

    void release() override;

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend struct GLOverlayFilterLayout;

    FilterResult draw(GLBuffer const& input);
    // Fills the overlay texture for the input: the drawn overlay, or transparent when none.
    void prepareOverlay(GLBuffer const& input);

    // Uniform locations of the image and the overlay, filled by init() before any pass sends a
    // value.
    struct Locations {
        int inputImage1 = 0;
        int inputImage2 = 0;
    };
    std::unique_ptr<Locations> locations_ = std::make_unique<Locations>();
    GLBuffer overlayTexture_;
    // Whether the image of the frame being drawn is ycbcrJfif, and where the blend takes it.
    int jfifLocation_ = 0;
    float jfifImage_ = 0.0f;
};

}  // namespace quarn::filterChain
