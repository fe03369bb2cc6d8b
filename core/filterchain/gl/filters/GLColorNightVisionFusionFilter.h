#pragma once

// The OpenGL ES colour night-vision fusion: a raw IR image (u16c1) steers the brightness of a
// visual image in HSV bytes (u8c3: hue, saturation, value), as the CPU colour night-vision
// fusion computes it: hue and saturation stay, the value becomes round(blend × I + (1 − blend)
// × V), with I = (signal − smallest) × 255 / (largest − smallest) over the frame's signals; a
// flat frame (largest = smallest) gives I = 0. The output takes the IR image's size, the visual
// image of another size stretched over it and sampled linearly; with "useVisualDimensions" it
// takes the visual image's, the IR image brought to it by an inner linear resize, which the
// bilinear program then reads (the plain program where the IR image is used as it is); the
// signal range is read back from the IR image as received, before any enlargement (a blocking
// read-back and cv::minMaxLoc). The output is u8c3 in the visual image's colour space. Needs
// ES 3: on an ES 2 context every arrival gets errc 18 (a direct update has no version check:
// its program builds or gives errc 16). A filter given no context makes its own through the
// context factory at its first input.
//
// Refusals, logged, nothing delivered: errc 2 for an input its pin does not take (it empties
// that slot), errc 3 for a NaN "blend", errc 4 for another pin, errc 13 without a context; a
// failed inner resize is returned as it is, one that yields no image gives errc 7.
//
// The destructor releases the resize sink and filter; the uniform block with the host image
// goes last.

#include "core/filterchain/gl/filters/GLFusionFilter.h"
#include "core/filterchain/gl/filters/GLFusionResize.h"
#include "core/filterchain/interfaces/fusion/ColorNightVisionFusionFilter.h"

#include <opencv2/core/mat.hpp>

namespace quarn::filterChain {

class GLColorNightVisionFusionFilter : public ColorNightVisionFusionFilter, public GLFusionFilter {
public:
    static Filter* create();

    GLColorNightVisionFusionFilter();
    ~GLColorNightVisionFusionFilter() override;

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
    friend struct NightVisionProgramTestAccess;  // reads which program the last pair chose

    FilterResult draw(GLBuffer const& ir, GLBuffer const& visual);
    // minSignal_ and factor_ = 1 / (largest − smallest) from the signals of the IR image used
    // (0 for a flat frame).
    FilterResult measureSignal(GLBuffer const& ir);

    // The mode of a pair: the bilinear program where the IR image is enlarged to the visual
    // size, the plain one where it is used as it is; a change builds the other program.
    void chooseMode(GLBuffer const& ir, GLBuffer const& visual);

    // Uniform locations, filled by init() before any pass sends a value (the four sizes only
    // in bilinear mode), and the read-back IR image, whose storage is kept between runs.
    struct UniformBlock {
        int inputImage = 0;
        int visualImage = 0;
        int blend = 0;
        int minSignal = 0;
        int factor = 0;
        int textureWidth = 0;
        int textureHeight = 0;
        int texelW = 0;
        int texelH = 0;
        cv::Mat hostSignal;
        ~UniformBlock();
    };

    UniformBlock block_;
    // The last accepted buffer of each input, until the pair is complete.
    GLBuffer const* pendingIr_ = nullptr;
    GLBuffer const* pendingVisual_ = nullptr;
    bool bilinearMode_ = true;  // the bilinear program: on at creation, then chosen by each drawn pair
    float minSignal_ = 0.0f;
    float factor_ = 1.0f;
    // Brings the IR image to the visual size (linear); the sink receives the resized image.
    FusionResizeFilter resizeFilter_;
    FusionResizeSink resizeSink_;
};

}  // namespace quarn::filterChain
