#pragma once

// The graphics and compute contexts that buffers, filters and pipelines share. The framework
// only holds them: an OpenGL ES context (gl/GLContext.h) through a shared pointer whose deleter
// calls the context's release(), an OpenCL context as an opaque type that nothing here creates.

namespace quarn::filterChain {

// Defined by the OpenGL ES back end (gl/GLContext.h), which the framework does not include.
class GLContext;

// An OpenCL context: stored and passed on by shared pointer, never created by the system.
class CLContext {};

}  // namespace quarn::filterChain
