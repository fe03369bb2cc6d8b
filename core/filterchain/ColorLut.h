#pragma once

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Object.h"
#include "quarn/tools/Span.h"

#include <array>
#include <cstdint>

namespace quarn::filterChain {

class CPUBuffer;

// A colour look-up table: three-byte colour entries indexed by a signal value shifted right
// by the table's shift. Implemented by the gain-control filter and the palettes of frames.
class ColorLut : public Object {
public:
    using Color = std::array<std::uint8_t, 3>;

    ColorLut() = default;
    ~ColorLut() override;

    virtual quarn::span<Color> getLut() = 0;
    virtual quarn::span<Color const> getConstLut() const = 0;
    // How many bits a signal value is shifted right to index the table.
    virtual int getLutShift() const = 0;
    virtual void setLutShift(int shift) = 0;
    virtual ColorSpaceType getColorSpace() const = 0;
    virtual bool allocateLut(std::uint64_t entries) = 0;

    // Fills out (1 pixel wide, count rows, no padding, the table's colour space) with a
    // vertical scale: row i gets the entry of high - (high - low) / count × i, so row 0 holds
    // the colour of high. An index past the table's end takes the last entry.
    // std::invalid_argument for a colour space whose pixel is narrower than an entry (gray),
    // before anything is allocated; std::runtime_error "Could not allocate color span buffer"
    // when out cannot be created (no rows, or a colour space without pixels, such as
    // undefined); then std::invalid_argument for an empty table, with out already created.
    void getSpanColors(CPUBuffer& out, int count, std::uint16_t low, std::uint16_t high) const;
};

}  // namespace quarn::filterChain
