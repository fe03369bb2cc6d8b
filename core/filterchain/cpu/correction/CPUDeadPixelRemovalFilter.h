#pragma once

// The CPU dead-pixel removal filter: runs a u16c1 frame through the interface's inner
// pipeline (a dead-pixel map filter and a replacement filter) and delivers the mended frame:
// in place, the caller's buffer itself; otherwise the inner replacement filter's output, the
// caller's buffer untouched. errc 7 when the inner pipeline yields no buffer.

#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/correction/DeadPixelRemovalFilter.h"

namespace quarn::filterChain {

class CPUDeadPixelRemovalFilter : public CPUFilter, public DeadPixelRemovalFilter {
public:
    static Filter* create();

    CPUDeadPixelRemovalFilter();
    ~CPUDeadPixelRemovalFilter() override;

    void release() override;
    // Restarts the inner map.
    void reset() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The update of both forms: writable is the received object in place, null out of place.
    FilterResult updateImpl(Object const& object, Object* writable);
};

}  // namespace quarn::filterChain
