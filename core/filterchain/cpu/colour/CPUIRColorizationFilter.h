#pragma once

// The CPU IR colorization: colours 16-bit IR pixels through a colour look-up table into a
// three-byte image of the same size, in the table's colour space. The interface pairs the IR
// buffer with the table, skips unchanged pairs and delivers; this class takes the pixels,
// applies the table and holds the result, one buffer reused for every frame.
//
// The IR buffer is held as a pointer, not a copy: a delivered buffer must stay alive until
// the pair it belongs to is coloured.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/colour/IRColorizationFilter.h"

namespace quarn::filterChain {

class CPUIRColorizationFilter : public CPUFilter, public IRColorizationFilter {
public:
    static Filter* create();

    CPUIRColorizationFilter();
    ~CPUIRColorizationFilter() override;

    void release() override;

protected:
    // errc 2, logged, unless the buffer converts to a non-empty u16c1 CPU buffer.
    FilterResult setIrPixels(Buffer const& irPixels) override;
    // errc 2, logged, for a table too short for every shifted signal (nothing is touched
    // then); errc 24 when the result cannot be sized; else the result, u8c3 in the table's
    // colour space, holds table[v >> shift] for every IR value v.
    FilterResult applyLUT(ColorLut const& lut) override;
    Buffer* getResult() override { return &result_; }

private:
    CPUBuffer const* ir_ = nullptr;  // not owned: the buffer setIrPixels accepted
    CPUBuffer result_;
};

}  // namespace quarn::filterChain
