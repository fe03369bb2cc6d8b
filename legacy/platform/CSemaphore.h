#pragma once
// A counting semaphore with a time-out in milliseconds. Timed waits run against the monotonic
// clock, so a change of the wall clock neither stretches nor cuts them.

#include <memory>

#include "quarn/tools/PropagateConst.h"

namespace VREX {

class CSemaphore final {
public:
    static constexpr unsigned kInfinite = 0xFFFFFFFFu;

    CSemaphore();
    ~CSemaphore();
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    // Creates the semaphore with `initial` units; `maximum` is not enforced. A second Init
    // returns 0x64090000 (wrong state).
    unsigned Init(int initial, int maximum);
    // Takes one unit, waiting at most timeoutMs (0xFFFFFFFF: without limit). 0 when a unit was
    // taken; 0x64080000 (time-out) when the time ran out; 0x64090000 before Init.
    unsigned P(unsigned timeoutMs);
    // Gives back one unit, waking one waiter. 0, or 0x64090000 before Init.
    unsigned V();

private:
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> mImpl;  // null until Init
};

}  // namespace VREX
