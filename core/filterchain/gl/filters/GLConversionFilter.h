#pragma once

// The OpenGL ES conversion filter: one pass per frame that converts between full-range (JFIF)
// and BT.601 YCbCr, RGB, BGR, their four-channel forms and HSV, and between 16-bit counts and
// float. The colour conversions compute their formulas in floats (medium precision; the HSV
// forms high precision on ES 3), so results lie a few code values from the CPU conversion's
// integer steps (white gives luma 255 here, 254 there). floatToUshort rounds to the nearest
// integer (halves to even) and saturates, NaN giving 0.
//
// Types with a GL form, with their output (the colour types read the first three channels of
// a u8c3, u8c4 or f32c1 input; the numeric types only their own input type):
//   ycbcrJfifToBgra, ycbcr601ToBgra, rgbToBgra          u8c4, bgra
//   rgbToRgba, ycbcrJfifToRgba, ycbcr601ToRgba          u8c4, rgba
//   ycbcrJfifToRgb, ycbcr601ToRgb                       u8c3, rgb
//   ycbcrJfifToBgr, ycbcr601ToBgr                       u8c3, bgr
//   ycbcrJfifToHsv                                      u8c3, hsv
//   hsvToYcbcrJfif, rgbToYcbcrJfif, rgbaToYcbcrJfif     u8c3, ycbcrJfif
//   ushortToFloat                                       u16c1 -> f32c1 (colour space kept)
//   floatToUshort                                       f32c1 -> u16c1 (colour space kept)
// Any other type gives errc 20 on every frame. On an ES 2 context the numeric types (and any
// u16c1 or f32c1 input) give errc 18; the others run their GLSL ES 1.00 programs. An empty
// input or one the program cannot read gives errc 2 before those checks; one in another colour
// space than its source (checkInputType) gives errc 2.

#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/gl/filters/GLFilter.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

class GLConversionFilter : public GLFilter, public ConversionFilter {
public:
    static Filter* create();

    GLConversionFilter();
    ~GLConversionFilter() override;

    void release() override;

    // A changed type selects another program at the next frame.
    void setConversionType(ConversionType type) override;
    // Sizes the output for the current type and gives it the type's colour space (the numeric
    // types keep the one it has); false for a type without a GL form or a buffer that cannot
    // be created.
    bool createResultBuffer(int width, int height);

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // Whether the current type's program can read the buffer.
    bool readable(Buffer const& input) const;
    // For a readable input (updateImpl refuses another with errc 2): errc 20 for a type without
    // a GL form, errc 18 on ES 2 for the numeric types and u16c1 or f32c1 input.
    FilterResult checkInput(Buffer const& input);
    // The output's size, pixel type and colour space for the current type.
    FilterResult outputFormat(GLBuffer const& input, OutputFormat& format) const;
    // Binds the HSV factors on unit 2 where the program reads them.
    void bindHsvFactors();
    bool usesHsvFactors() const;

    friend struct GLConversionFamilyLayoutTestAccess;

    // The location of s_inputImage, owned by the filter.
    std::unique_ptr<std::int32_t> inputLocation_ = std::make_unique<std::int32_t>(0);
    FrameId lastFrame_{};
    // The HSV forms' factor table and its location, after the filter's own members.
    std::int32_t hsvFactorsLocation_ = -1;
    // The HSV to RGB factors of every hue and saturation byte (see the .cpp), uploaded once.
    std::unique_ptr<GLBuffer> hsvFactors_;
};

}  // namespace quarn::filterChain
