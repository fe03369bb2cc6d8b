#pragma once

// One input of a CPU filter that waits for several: the buffer last delivered on that input,
// held until the filter has all it needs.
//
// A CPU buffer is held by reference, not copied: the sender keeps it alive and unchanged
// until the filter has computed. A buffer of another device reaches the filter through its
// conversion chain, whose single buffer the next conversion overwrites; such a buffer is
// copied into this input's own buffer instead, so that each input keeps its own pixels.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/FilterResult.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class CPUFilter;
class Object;

namespace detail {

class HeldInput {
public:
    // Holds the object, replacing what was held. writable is the same object when it was
    // delivered in place, else null. errc 2 (logged) for an object that gives no non-empty
    // CPU buffer of one of the types, errc 24 (logged) when the copy cannot be made; either
    // way nothing is held afterwards.
    FilterResult take(CPUFilter& filter, Object const& object, Object* writable, EnumFlags<PixelType> types);

    // The held buffer, or null.
    CPUBuffer const* buffer() const { return buffer_; }
    // The held buffer when the sender's own buffer may take a result in place, else null.
    CPUBuffer* writable() const { return writable_; }
    void clear();

private:
    CPUBuffer const* buffer_ = nullptr;
    CPUBuffer* writable_ = nullptr;
    CPUBuffer copy_;
};

}  // namespace detail
}  // namespace quarn::filterChain
