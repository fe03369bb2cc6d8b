#pragma once

// The graphics and compute contexts that buffers, filters and pipelines share. The framework
// only holds them: an OpenGL ES context (gl/GLContext.h) through a shared pointer whose deleter
// calls the context's release(), an OpenCL context as an opaque type that nothing here creates.

#include "core/filterchain/gl/GLContext.h"

namespace quarn::filterChain {

// An OpenCL context: stored and passed on by shared pointer, never created by the system.
class CLContext {};

}  // namespace quarn::filterChain
