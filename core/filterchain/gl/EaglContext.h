#pragma once

// The system's OpenGL ES context, over EGL on Mesa's surfaceless platform (or, where that is
// missing, the default display with a 1 × 1 pbuffer per context). Every context joins one
// process-wide share group, rooted in a hidden context that is made with the first one, so a
// texture, framebuffer or buffer object made in one context stays valid in every other.
//
// The context "in use" is the one setCurrent makes current: normally the object's own, or,
// between setUseCurrentContext and endUseCurrentContext, the caller's context with its
// display and surfaces. The saved context is what saveContext last found current.
//
// An object is used by one thread at a time; the EGL API is bound on every thread that makes
// a context current. Setting the environment variable CALVORA_DISABLE_OPENGL to anything but
// "0" makes create() fail, so that the system runs on the CPU alone.

#include "core/filterchain/gl/GLContext.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::filterChain {

class EaglContext final : public GLContext {
public:
    // No native context yet: version 0, OpenGL not enabled.
    EaglContext();
    // Clears the thread's current context when it is the context in use, then destroys the
    // own context and its surface.
    ~EaglContext() override;

    // When no own context exists yet: saves the caller's context and surfaces (saveContext),
    // makes a context (ES 3, else ES 2) in the share group, makes it current briefly to read
    // its capabilities, and restores the saved context. When none can be made, OpenGL is
    // marked unavailable at version 0.0.
    bool create() override;
    // Does nothing.
    void cleanup() override;
    bool isContextSet() const override;
    // Does nothing and answers whether the context in use exists when it already is current.
    bool setCurrent() override;
    bool endCurrent() override;
    void* getContext() const override;
    void release() override;
    bool setUseCurrentContext() override;
    bool endUseCurrentContext() override;
    // Presents only a window surface the caller handed over by setUseCurrentContext; the own
    // contexts have none, so they present nothing and answer false.
    bool swapBuffers() override;
    int getSurfaceWidth() const override;
    int getSurfaceHeight() const override;
    bool saveContext() override;
    bool setSavedContext() override;

private:
    friend class ShareGroupScope;

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

// Keeps a context of the share group current for a scope, for work that must reach the
// group's objects (deleting them): the current context when the system made it, else the
// given context's own context (or, when that is busy on another thread, the group's root),
// with the caller's context and surfaces restored when the scope ends. active() is false when
// no context of the group could be made current; nothing may then be deleted.
class ShareGroupScope {
public:
    explicit ShareGroupScope(GLContext const* context);
    ~ShareGroupScope();
    ShareGroupScope(ShareGroupScope const&) = delete;
    ShareGroupScope& operator=(ShareGroupScope const&) = delete;

    bool active() const { return active_; }

private:
    bool active_ = false;
    bool restore_ = false;
    void* saved_[4] = {};  // the caller's display, draw and read surfaces and context
};

}  // namespace quarn::filterChain
