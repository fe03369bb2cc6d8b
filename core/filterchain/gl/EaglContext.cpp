/*
 * Gives the filter chain OpenGL ES contexts through EGL, all in one share group so that they can
 * use each other's GL objects. A process-wide platform opens the display and holds a hidden root
 * context, and each created context shares with that root. A context object keeps its own binding
 * apart from the one in use and the one saved, because callers may bring a context of their own.
 * ShareGroupScope switches into the group for a limited time and then restores the caller. What is
 * current belongs to a thread, so calls that switch and restore must run on the same one.
 */
#include "core/filterchain/gl/EaglContext.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

namespace quarn::filterChain {

namespace {

// A context with the display and surfaces it is current with.
struct EglBinding {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface draw = EGL_NO_SURFACE;
    EGLSurface read = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
};

EglBinding currentEglBinding() {
    return EglBinding{eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ),
                      eglGetCurrentContext()};
}

// Surfaces are compared as well, since the same context with other surfaces draws elsewhere.
// Without a context the display and surfaces do not matter.
bool isCurrentEglBinding(EglBinding const& binding) {
    EglBinding const current = currentEglBinding();
    if (binding.context == EGL_NO_CONTEXT) return current.context == EGL_NO_CONTEXT;
    return current.context == binding.context && current.display == binding.display &&
           current.draw == binding.draw && current.read == binding.read;
}

// Makes the binding current on the calling thread; a binding without context releases the
// thread's current context.
bool makeEglBindingCurrent(EglBinding const& binding) {
    // The bound API is state of the calling thread, and EGL uses it to decide which current
    // context a release applies to.
    eglBindAPI(EGL_OPENGL_ES_API);
    if (binding.context == EGL_NO_CONTEXT) {
        EGLDisplay const display = eglGetCurrentDisplay();
        // No current display means no current context, so there is nothing to release and the call
        // counts as done.
        if (display == EGL_NO_DISPLAY) return true;
        return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
    }
    return eglMakeCurrent(binding.display, binding.draw, binding.read, binding.context) == EGL_TRUE;
}

bool openGlDisabledByEnvironment() {
    char const* value = std::getenv("CALVORA_DISABLE_OPENGL");
    // Unset or exactly "0" leaves OpenGL on; another value such as "1" or "false" turns it off.
    return value != nullptr && std::strcmp(value, "0") != 0;
}

// A native context made by the platform, with its surface (none on a surfaceless display).
struct MadeEglContext {
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    int majorVersion = 0;
};

// The process-wide display and the hidden root of the share group. It is never torn down:
// contexts may be released by static destructors in any order at exit, and the driver's own
// threads outlive them.
class EglPlatform {
public:
    static EglPlatform& instance() {
        // Made on first use, which the language guards against concurrent callers. As just a
        // pointer is static, no destructor runs at exit.
        static auto* platform = new EglPlatform();
        return *platform;
    }

    // root_ is written only in the constructor, so it can be read without the lock.
    bool usable() const { return root_.context != EGL_NO_CONTEXT; }
    EGLDisplay display() const { return display_; }

    // ES 3 first, then ES 2, in the share group; no context when neither can be made.
    MadeEglContext makeContext() {
        // Created outside the lock, which protects the set alone.
        MadeEglContext made = makeContextSharing(root_.context);
        if (made.context != EGL_NO_CONTEXT) {
            std::scoped_lock lock(mutex_);
            members_.insert(made.context);
        }
        return made;
    }

    void destroy(MadeEglContext const& made) {
        if (made.context != EGL_NO_CONTEXT) {
            {
                // Removed before it is destroyed: EGL may reuse the handle for a new context, and
                // a later erase could then remove that one.
                std::scoped_lock lock(mutex_);
                members_.erase(made.context);
            }
            eglDestroyContext(display_, made.context);
        }
        if (made.surface != EGL_NO_SURFACE) eglDestroySurface(display_, made.surface);
    }

    // Whether the system made this context (the root included).
    bool isMember(EGLContext context) {
        if (context == EGL_NO_CONTEXT) return false;
        // The root is not stored in members_, so it needs its own test.
        if (context == root_.context) return true;
        std::scoped_lock lock(mutex_);
        return members_.count(context) != 0;
    }

    EglBinding rootBinding() const { return EglBinding{display_, root_.surface, root_.surface, root_.context}; }

private:
    EglPlatform() {
        // Without a display root_ stays empty and usable() reports false.
        if (!openDisplay()) return;
        root_ = makeContextSharing(EGL_NO_CONTEXT);
    }

    bool openDisplay() {
        // Client extensions are queried without a display, because they decide which display to
        // open.
        char const* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (hasExtensionName(clientExtensions, "EGL_MESA_platform_surfaceless")) {
            display_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display_ != EGL_NO_DISPLAY && eglInitialize(display_, nullptr, nullptr) == EGL_TRUE) {
                char const* extensions = eglQueryString(display_, EGL_EXTENSIONS);
                // Both are needed: one allows a context without a config, the other allows making
                // it current without a surface. If either is missing, this display is used with a
                // pbuffer config, and failing that the default display is tried.
                surfaceless_ = hasExtensionName(extensions, "EGL_KHR_no_config_context") &&
                               hasExtensionName(extensions, "EGL_KHR_surfaceless_context");
                if (surfaceless_ || choosePbufferConfig()) return true;
            }
        }
        display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display_ == EGL_NO_DISPLAY || eglInitialize(display_, nullptr, nullptr) != EGL_TRUE) return false;
        surfaceless_ = false;
        return choosePbufferConfig();
    }

    bool choosePbufferConfig() {
        EGLint const attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                     EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                     EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                                     EGL_NONE};
        EGLint count = 0;
        // eglChooseConfig also succeeds when nothing matches, so the count has to be checked too.
        return eglChooseConfig(display_, attributes, &config_, 1, &count) == EGL_TRUE && count > 0;
    }

    MadeEglContext makeContextSharing(EGLContext share) const {
        MadeEglContext made;
        if (display_ == EGL_NO_DISPLAY) return made;
        eglBindAPI(EGL_OPENGL_ES_API);
        EGLConfig const config = surfaceless_ ? EGL_NO_CONFIG_KHR : config_;
        for (int major : {3, 2}) {
            EGLint const attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_NONE};
            made.context = eglCreateContext(display_, config, share, attributes);
            if (made.context != EGL_NO_CONTEXT) {
                made.majorVersion = major;
                break;
            }
        }
        // A surfaceless context is complete here; otherwise it still needs a surface to become
        // current.
        if (made.context == EGL_NO_CONTEXT || surfaceless_) return made;
        // One pixel is enough, as the surface serves only to make the context current.
        EGLint const size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        made.surface = eglCreatePbufferSurface(display_, config_, size);
        if (made.surface == EGL_NO_SURFACE) {
            // A context without its surface would be unusable in this mode, so it is given up and
            // an empty result returned.
            eglDestroyContext(display_, made.context);
            return MadeEglContext{};
        }
        return made;
    }

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    bool surfaceless_ = false;
    MadeEglContext root_;
    std::mutex mutex_;
    std::unordered_set<EGLContext> members_;  // guarded by mutex_; the contexts made, root aside
};

int boundRenderbufferParameter(GLenum parameter) {
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) return 0;
    // GL leaves the variable untouched when the query fails, for example with no renderbuffer
    // bound, so the result is then 0.
    GLint value = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, parameter, &value);
    return value;
}

}  // namespace

struct EaglContext::Impl {
    MadeEglContext owned;
    EglBinding ownBinding;  // the own context with its surfaces; no context until create
    // What setCurrent makes current: the own binding after create, or the caller's after
    // setUseCurrentContext.
    EglBinding inUse;
    // A single slot, overwritten by each saveContext and also by create.
    EglBinding saved;
};

EaglContext::EaglContext() : Impl_(std::make_unique<Impl>()) {}

EaglContext::~EaglContext() {
    try {
        // The context in use may be the caller's: it is released if current on this thread, but
        // just the owned one is destroyed.
        if (Impl_->inUse.context != EGL_NO_CONTEXT && eglGetCurrentContext() == Impl_->inUse.context) {
            makeEglBindingCurrent(EglBinding{});
        }
        // The test also keeps an object that never created a context from starting the platform.
        if (Impl_->owned.context != EGL_NO_CONTEXT) EglPlatform::instance().destroy(Impl_->owned);
    } catch (...) {
        // A destructor lets nothing escape.
    }
}

bool EaglContext::create() {
    if (Impl_->owned.context != EGL_NO_CONTEXT) return true;
    if (openGlDisabledByEnvironment()) return false;
    // The caller's context (possibly none) becomes the saved one and is current again when
    // this returns.
    saveContext();
    // GL calls need a current context, so nothing is flushed when the caller has none.
    if (Impl_->saved.context != EGL_NO_CONTEXT) glFlush();
    EglPlatform& platform = EglPlatform::instance();
    MadeEglContext const made = platform.usable() ? platform.makeContext() : MadeEglContext{};
    bool readable = false;
    EglBinding const own{platform.display(), made.surface, made.surface, made.context};
    if (made.context != EGL_NO_CONTEXT) {
        // The capabilities are read from the new context, made current only while they are read,
        // not from the caller's context: a caller's context may be of another version or
        // device (an ES 2 caller would otherwise report float textures this context lacks, or
        // hide those it has), and no context at all may be current.
        readable = makeEglBindingCurrent(own);
        if (readable) checkExtensions();
        // Restored before a possible destroy, so that the failed context is no longer current when
        // it goes.
        setSavedContext();
        if (!readable) platform.destroy(made);
    }
    if (!readable) {
        setEnableOpenGL(false);
        setVersion(Version{0, 0, 0});
        return false;
    }
    // Stored only after everything succeeded; after a failure the object still owns nothing and
    // create can be tried again.
    Impl_->owned = made;
    Impl_->ownBinding = own;
    Impl_->inUse = own;
    setEnableOpenGL(true);
    setVersion(Version{made.majorVersion, 0, 0});
    return true;
}

void EaglContext::cleanup() {}

bool EaglContext::isContextSet() const { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

bool EaglContext::setCurrent() {
    EglBinding const& inUse = Impl_->inUse;
    if (inUse.context == EGL_NO_CONTEXT) return false;
    if (isCurrentEglBinding(inUse)) return true;
    return makeEglBindingCurrent(inUse);
}

// Releases whatever context is current on this thread, even a foreign one, and does not bring back
// the saved one.
bool EaglContext::endCurrent() { return makeEglBindingCurrent(EglBinding{}); }

void* EaglContext::getContext() const { return eglGetCurrentContext(); }

void EaglContext::release() { delete this; }

bool EaglContext::setUseCurrentContext() {
    // Takes over even an empty binding; setCurrent then fails until endUseCurrentContext or a
    // later takeover changes it.
    Impl_->inUse = currentEglBinding();
    return Impl_->inUse.context != EGL_NO_CONTEXT;
}

bool EaglContext::endUseCurrentContext() {
    Impl_->inUse = Impl_->ownBinding;
    return Impl_->inUse.context != EGL_NO_CONTEXT;
}

bool EaglContext::swapBuffers() {
    EglBinding const& inUse = Impl_->inUse;
    // The own surface is at most a one-pixel pbuffer with nothing to show, so only a surface taken
    // over from the caller is swapped.
    bool const foreignSurface = inUse.draw != EGL_NO_SURFACE && inUse.draw != Impl_->owned.surface;
    if (inUse.context == EGL_NO_CONTEXT || !foreignSurface) return false;
    return eglSwapBuffers(inUse.display, inUse.draw) == EGL_TRUE;
}

int EaglContext::getSurfaceWidth() const { return boundRenderbufferParameter(GL_RENDERBUFFER_WIDTH); }

int EaglContext::getSurfaceHeight() const { return boundRenderbufferParameter(GL_RENDERBUFFER_HEIGHT); }

bool EaglContext::saveContext() {
    Impl_->saved = currentEglBinding();
    return true;
}

bool EaglContext::setSavedContext() {
    if (isCurrentEglBinding(Impl_->saved)) return true;
    return makeEglBindingCurrent(Impl_->saved);
}

ShareGroupScope::ShareGroupScope(GLContext const* context) {
    EglPlatform& platform = EglPlatform::instance();
    // A context of the group is already current, as in a nested scope: nothing is switched, and
    // the destructor restores nothing.
    if (platform.isMember(eglGetCurrentContext())) {
        active_ = true;
        return;
    }
    EglBinding const caller = currentEglBinding();
    auto const* own = dynamic_cast<EaglContext const*>(context);
    // The given context's own binding is preferred. The root is the fallback, and EGL refuses it
    // while it is current on another thread.
    bool made = own != nullptr && own->Impl_->ownBinding.context != EGL_NO_CONTEXT &&
                makeEglBindingCurrent(own->Impl_->ownBinding);
    if (!made && platform.usable()) made = makeEglBindingCurrent(platform.rootBinding());
    if (!made) {
        // Puts the caller's binding back after the failed attempts and leaves the scope inactive.
        makeEglBindingCurrent(caller);
        return;
    }
    active_ = true;
    restore_ = true;
    saved_[0] = caller.display;
    saved_[1] = caller.draw;
    saved_[2] = caller.read;
    saved_[3] = caller.context;
}

ShareGroupScope::~ShareGroupScope() {
    // If the caller had no context, this releases the borrowed one.
    if (restore_) makeEglBindingCurrent(EglBinding{saved_[0], saved_[1], saved_[2], saved_[3]});
}

}  // namespace quarn::filterChain
