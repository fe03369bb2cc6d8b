#pragma once

// The CPU IR colorization: colours 16-bit IR pixels through a colour look-up table into an
// image of the same size. The interface pairs the IR buffer with the table, skips unchanged
// pairs and delivers; this class takes the pixels, applies the table and holds the result,
// one buffer reused for every frame.
//
// By default the result is three bytes a pixel in the table's colour space. An owner that
// converts the coloured image of a full-range YCbCr table to rgba or bgra right after this
// filter may ask for that space here instead (setOutputColorSpace): the table's
// colours that the IR pixels use (from the entry of the lowest signal to that of the highest)
// are converted once, with the same row kernel as the conversion filter, and every pixel then
// takes its converted colour. Each pixel gets the bytes the conversion of the coloured image
// would give it, at the cost of converting at most one table instead of every pixel. The
// "output" pin, declared u8c3, then carries u8c4 pictures: only an owner that also holds the
// filter after it (the colorizer's thermal-only route, whose conversion passes the picture
// on) may ask for it. Unset, the result is u8c3 in the table's colour space.
//
// The IR buffer is held as a pointer, not a copy: a delivered buffer must stay alive until
// the pair it belongs to is coloured.

#include <cstdint>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/colour/IRColorizationFilter.h"

namespace quarn::filterChain {

class CPUIRColorizationFilter : public CPUFilter, public IRColorizationFilter {
public:
    static Filter* create();

    CPUIRColorizationFilter();
    ~CPUIRColorizationFilter() override;

    void release() override;

    // rgba or bgra: a table in full-range YCbCr colours into that space (other tables keep
    // their own); any other value: the table's own space. A change marks the filter dirty, so
    // the next pair is coloured again.
    void setOutputColorSpace(ColorSpaceType space);
    ColorSpaceType getOutputColorSpace() const { return outputSpace_; }

protected:
    // errc 2, logged, unless the buffer converts to a non-empty u16c1 CPU buffer.
    FilterResult setIrPixels(Buffer const& irPixels) override;
    // errc 2, logged, for a table too short for every shifted signal (nothing is touched
    // then); errc 24 when the result cannot be sized; else the result holds table[v >> shift]
    // for every IR value v: u8c3 in the table's colour space, or u8c4 in the requested space.
    FilterResult applyLUT(ColorLut const& lut) override;
    Buffer* getResult() override { return &result_; }

private:
    // Entries first … last of the table converted into outputSpace_.
    std::uint8_t const* convertColours(quarn::span<ColorLut::Color const> table, int first, int last);

    CPUBuffer const* ir_ = nullptr;  // not owned: the buffer setIrPixels accepted
    CPUBuffer result_;
    ColorSpaceType outputSpace_ = ColorSpaceType::undefined;
    std::vector<std::uint8_t> converted_;  // reused from one colouring to the next
};

}  // namespace quarn::filterChain
