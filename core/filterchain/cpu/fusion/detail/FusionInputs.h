#pragma once

// What the CPU fusion filters share: the collection of their inputs (a colour table and two
// buffers for thermal and picture-in-picture fusion, two buffers for Vantix fusion), each
// waiting until all have arrived, and the bringing of one image to the other's size.
//
// Held inputs are the senders' objects, not copies: a delivered buffer or table must stay
// alive until the set it belongs to is fused. With copies of converted buffers on, a buffer
// that arrived from another device (converted into the filter's single conversion buffer,
// which the next conversion overwrites) is held as a copy of its own instead.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/cpu/geometry/Resize.h"
#include "quarn/tools/EnumFlags.h"

#include <array>
#include <cstddef>

namespace quarn::filterChain {

class ColorLut;
class CPUFilter;
class InputPin;
class Object;

namespace detail {

class FusionInputs {
public:
    // The pins of the inputs; a null LUT pin means there is no table input. A buffer is taken
    // when its pixel type is among its pin's types at the time it arrives and, where the
    // filter names the types it can read for that pin (a non-empty set), among those too.
    FusionInputs(InputPin const* lutPin, InputPin const* firstPin, EnumFlags<PixelType> firstTypes,
                 InputPin const* secondPin, EnumFlags<PixelType> secondTypes);

    // Holds the object arriving on pin, replacing one waiting there. errc 2 (logged) for a
    // table that is no ColorLut or a buffer that does not convert to a non-empty CPU buffer of
    // the accepted types, errc 4 (logged) for another pin; the other held inputs stay. With
    // copies of converted buffers on, errc 24 (logged) when such a copy cannot be made.
    FilterResult take(CPUFilter& filter, Object const& object, InputPin const& pin);

    // Off by default: a refused table or buffer leaves what its pin held. On: it empties that
    // slot, so the inputs on the other pins wait for a new object there instead of being fused
    // with the one the refused object came to replace (a table or image of an earlier moment).
    void setRefusalEmptiesSlot(bool on) { refusalEmptiesSlot_ = on; }
    // Off by default: a converted buffer is held as the conversion gave it. On: it is copied
    // (pixels, colour space and frame id) into a buffer of the slot's own.
    void setCopyConvertedBuffers(bool on) { copyConvertedBuffers_ = on; }
    // Off by default: a buffer must be among its pin's types too. On: the types the filter
    // names for the slot decide alone (a filter that reads more than its pin declares).
    void setReadableTypesDecide(bool on) { readableTypesDecide_ = on; }

    bool complete() const;
    // The held inputs; null when missing. Call clear() before fusing, so that the next set is
    // collected anew.
    ColorLut const* lut() const { return lut_; }
    CPUBuffer const* first() const { return buffers_[0]; }
    CPUBuffer const* second() const { return buffers_[1]; }
    void clear();

private:
    bool accepts(std::size_t slot, PixelType type) const;

    InputPin const* lutPin_;
    std::array<InputPin const*, 2> pins_;
    std::array<EnumFlags<PixelType>, 2> types_;
    ColorLut const* lut_ = nullptr;
    std::array<CPUBuffer const*, 2> buffers_{};
    std::array<CPUBuffer, 2> copies_;
    bool refusalEmptiesSlot_ = false;
    bool copyConvertedBuffers_ = false;
    bool readableTypesDecide_ = false;
};

// The image at width × height: the image itself when it has that size, else the resize buffer
// created at that size with the image's pixel type and colour space and filled by resize (the format given,
// cubic interpolation, factors from the sizes). errc 24, logged, when the buffer cannot be
// created.
FilterResult fitFusionImage(CPUFilter& filter, CPUBuffer const& image, int width, int height, ColorFormat format,
                            CPUBuffer& resizeBuffer, CPUBuffer const*& fitted);

}  // namespace detail
}  // namespace quarn::filterChain
