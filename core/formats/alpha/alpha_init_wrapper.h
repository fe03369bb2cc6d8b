#pragma once

// Entry into the older image library from the core library. The older library keeps one piece
// of per-thread context (the thread's current user); every operation of the core library that
// may be the first on its thread to reach the older library calls initAlphaThread first.

namespace quarn::formats::alpha {

// Prepares the calling thread for the older library: on the thread's first call registers the
// release of its context for thread exit, then makes sure the process-wide context key exists
// and gives the thread a fresh context (its current user becomes 0).
void initAlphaThread();

}  // namespace quarn::formats::alpha
