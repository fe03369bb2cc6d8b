#pragma once

// The CPU conversion filter: converts a CPU buffer between colour spaces and pixel
// representations (full-range and studio YCbCr, RGB and BGR with or without alpha, HSV, the
// planar and semi-planar 4:2:0 and 4:2:2 layouts, 16-bit, half and single floats) by the
// parameter "conversionType". The three static operations run the same conversions without a
// filter.
//
// What a conversion reads is checked before anything is read:
// - the input's colour space against the conversion's source space (ConversionFilter's
//   check; errc 2);
// - the input's pixel type against the source layout: u8c3 for three-byte sources, u8c4 for
//   rgba and bgra sources, u16c1 for ushortToFloat, f32c1 for floatToUshort and floatToHalf,
//   f16c1 for halfToFloat (errc 2 with a line naming the conversion and the pixel type);
//   ycbcrInterleavedToYcbcr takes any pixel type whose bytes (stride × height) hold the luma
//   rows and the chroma plane it reads (errc 2 otherwise);
// - the planar and semi-planar layouts need an even width and height (errc 2);
// - a type outside 1 … 34 is not implemented (errc 20).
// Every refusal is logged; errc 2 and 20 of the static operations carry no filter, and the
// filter's run returns them as they are.
//
// In the filter, a conversion that cannot work in place run on an in-place delivery logs a
// warning and delivers the filter's own converted output; the received buffer stays as it was.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/cpu/CPUFilter.h"

namespace quarn::filterChain {

class CPUConversionFilter : public CPUFilter, public ConversionFilter {
public:
    static Filter* create();

    CPUConversionFilter();
    ~CPUConversionFilter() override;

    void release() override;

    // Converts input into output, which is reshaped to the input's size and the conversion's
    // pixel type and given its colour space (the float conversions leave the colour space).
    static FilterResult convert(ConversionType type, CPUBufferView const& input, CPUBuffer& output);
    // Converts buffer itself: in place for the YCbCr to rgb or bgr types; through second and
    // back for the types that keep the pixel size (buffer unchanged when the conversion
    // fails); into second only, with a warning, for the types that change the pixel size.
    // errc 2 without second where one is needed; errc 20 for the HSV types 31 to 34 and types
    // outside 1 … 34.
    static FilterResult convertInline(ConversionType type, CPUBuffer& buffer, CPUBuffer* second);
    // The conversion from the input's colour space to target; errc 20 when there is none (an
    // equal space included).
    static FilterResult convertTo(ColorSpaceType target, CPUBufferView const& input, CPUBuffer& output);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The filter's part in the common run (see the source).
    CPURunSteps<CPUConversionFilter> steps();

    EnumFlags<PixelType> acceptedPixelTypes() const;
    bool worksInPlace(bool inPlaceRequested) const;
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);

    CPUBuffer output_;
    FrameId previousFrameId_{};
    bool inPlaceRequested_ = false;
};

}  // namespace quarn::filterChain
