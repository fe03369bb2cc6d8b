#pragma once

// The CPU lens correction filter: expands the coarse lens-correction map (LCF) to per-pixel
// float displacements of the frame's size and resamples each u16c1 (or, where no pixel
// conversion is available, f32c1) frame through them bilinearly, sample points clamped into
// the frame. Every processed frame expands the map anew at its size and fraction bits (0 reads
// as 10), and the map's time stamp is renewed after each expansion; a repeated frame is not
// processed again, so a buffer corrected in place is never corrected twice (pushed again for a
// copy, it is copied into the output); a frame corrected into the output and pushed again in
// place is corrected in place, as it was never changed.
//
// Refusals: errc 3 for a map under 2 rows or 2 grid points (width / 2) per row; errc 2
// for an input that is not a non-empty u16c1 or f32c1 buffer, or of a type the input pin does
// not accept at the time of the run. The type checked is the one after the input's conversion
// to u16c1, which an f32c1 frame takes wherever a conversion filter can be made: a pin narrowed
// to f32c1 then refuses every frame but an f32c1 one that could not be converted, and one
// narrowed to u16c1 refuses an f32c1 frame only where no conversion could be made. errc 24 when the
// frame-sized maps or the copy of the frame they resample cannot be created (nothing is
// resampled or delivered). A frame before any map passes unchanged (copied out of place), with
// one warning.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/correction/LensCorrectionFilter.h"

#include <cstdint>

namespace quarn::filterChain {

class CPULensCorrectionFilter : public CPUFilter, public LensCorrectionFilter {
public:
    static Filter* create();

    CPULensCorrectionFilter();
    ~CPULensCorrectionFilter() override;

    void release() override;

    // Expands the map to the input's size into the x and y maps; the map's id and time stamp
    // stay (a processed frame renews them itself). False, with the maps left unexpanded, when
    // there is no usable map or input or the maps cannot be created.
    bool createLcfMap(CPUBuffer const* input);

    // A serial expansion of one component into out (f32c1, created at the image's size) with
    // the steps (lcfWidth / 2 − 1) / (W − 1) and (lcfHeight − 1) / (H − 1), the second
    // neighbour clamped to the last grid row and point; nothing for an LCF map under 2 × 2
    // grid points.
    void expandMap(CPUBuffer const* image, CPUBuffer const* lcf, std::uint8_t nbrFractionBits, int component,
                   CPUBuffer* out) const;
    // One map element as a displacement: the element as a signed 16-bit value divided by
    // 2^nbrFractionBits (0 reads as 10), exactly up to 149 bits; from 150 on it is 0, as in
    // the expansion kernel.
    static float mapInToFloat(std::uint16_t value, std::uint8_t nbrFractionBits);
    // The bilinear sample at (x, y) of a plane as the resampling takes it; the caller keeps
    // 0 ≤ x, 0 ≤ y and the points (trunc(x) + 1, trunc(y) + 1) inside the plane. The 16-bit
    // form truncates the result.
    static int bilinearInterpolation(std::uint16_t const* data, int strideBytes, float x, float y);
    static float bilinearInterpolation(float const* data, int strideBytes, float x, float y);

    // The expanded displacements of a component (0 horizontal, 1 vertical) as the last
    // processed frame used them; empty before a map was expanded.
    CPUBuffer const& getExpandedMap(int component) const { return component == 0 ? xMap_ : yMap_; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;
    // Declared after the updates, to keep the order of the virtual table; protected as in the
    // interface, whose setLcfMap and "lcfMap" store "lcfWidth" and "lcfHeight" with the map (a
    // map set past them would leave both naming another map).
    //
    // Copies the map (rows of width values) and stores the fraction bits; std::invalid_argument,
    // before anything changes, for a null map, a width or height of 0 or less, or a map beyond
    // 2^31 − 1 bytes; std::runtime_error when the copy cannot be created (the old map is gone
    // then, and frames pass unchanged until a map is set).
    void setLcfMapImpl(std::uint16_t const* map, int width, int height, std::uint8_t nbrFractionBits) override;

public:
    // The map as set, or null before one is.
    Buffer const* getLcfMap() const override;

private:
    // The update of both forms: writable is the received object in place, null out of place.
    FilterResult updateImpl(Object const& object, InputPin const& pin, Object* writable);
    bool mapFits() const;

    CPUBuffer xMap_;
    CPUBuffer yMap_;
    CPUBuffer lcfSource_;
    CPUBuffer inputCopy_;
    CPUBuffer output_;
    FrameId previousFrame_;
    FrameId expandedSource_;
    bool warnedWithoutMap_ = false;
};

}  // namespace quarn::filterChain
