#pragma once

// The per-thread context of the older image library, shared by the operating-system
// layer and the user and group calls.

#include <cstdint>

namespace VREX::detail {

struct ThreadContext {
    uint16_t userId = 0;
    uint16_t groupId = 0;
};

// The calling thread's context, created zeroed on first use (the key too);
// null only when it cannot be allocated.
ThreadContext* currentThreadContext();

}  // namespace VREX::detail
