#pragma once

// The graphics and compute contexts that buffers, filters and pipelines share. The framework
// only holds them: an OpenGL ES context through a shared pointer whose deleter calls the
// context's release(), an OpenCL context as an opaque type that nothing here creates.

#include "quarn/tools/Version.h"

namespace quarn::filterChain {

// An OpenGL ES context. The platform implementation makes the native context and switches it
// on the calling thread; every operation acts on the calling thread only.
class GLContext {
public:
    // Makes the native context when there is none yet; true when there is one afterwards.
    virtual bool create() = 0;
    // Gives up the native context.
    virtual void cleanup() = 0;
    // Ends the object's life.
    virtual void release() = 0;

    // Whether any native context is current on the calling thread.
    virtual bool isContextSet() const = 0;
    // Makes this object's active context current (nothing when it already is).
    virtual void setCurrent() = 0;
    // Leaves the calling thread without a current context.
    virtual void endCurrent() = 0;
    // The native context current on the calling thread, or null.
    virtual void* getContext() const = 0;

    // Remembers the context current on the calling thread (possibly none) and makes it
    // current again (nothing when it already is).
    virtual void saveContext() = 0;
    virtual void setSavedContext() = 0;

    // Adopts the context current on the calling thread as the active one; true when there was
    // one. endUseCurrentContext returns to the object's own context; true when it has one.
    virtual bool setUseCurrentContext() = 0;
    virtual bool endUseCurrentContext() = 0;

    // 3 or 2, and 0 when no native context could be made.
    virtual int getMajorVersion() const = 0;
    virtual Version getVersion() const = 0;
    virtual bool isOpenGLSupported() const = 0;
    virtual bool isOpenGLESTextureFloatSupported() const = 0;
    virtual bool isOpenGLESTextureFloatLinearSupported() const = 0;

protected:
    GLContext() = default;
    // Contexts end through release().
    virtual ~GLContext() = default;
    GLContext(GLContext const&) = delete;
    GLContext& operator=(GLContext const&) = delete;
};

// The deleter of shared pointers to contexts.
struct GLContextRelease {
    void operator()(GLContext* context) const noexcept {
        if (context != nullptr) context->release();
    }
};

// An OpenCL context: stored and passed on by shared pointer, never created by the system.
class CLContext {};

}  // namespace quarn::filterChain
