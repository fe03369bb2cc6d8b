#pragma once

// Shared pieces of the GL tests: they run on real EGL contexts of Mesa's software renderer
// (llvmpipe, surfaceless display), never skipped.

#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/GLContextFactory.h"

namespace quarn::filterChain::test {

// Makes the context current for the scope and clears the thread's context afterwards.
class CurrentContext {
public:
    explicit CurrentContext(GLContext& context) : context_(context) { made_ = context_.setCurrent(); }
    ~CurrentContext() { context_.endCurrent(); }
    CurrentContext(CurrentContext const&) = delete;
    CurrentContext& operator=(CurrentContext const&) = delete;
    bool made() const { return made_; }

private:
    GLContext& context_;
    bool made_ = false;
};

// The renderer string of the context.
inline std::string rendererOf(GLContext& context) {
    CurrentContext const current(context);
    auto const* text = reinterpret_cast<char const*>(glGetString(GL_RENDERER));
    return text != nullptr ? text : "";
}

// A new factory context; the test fails at once unless Mesa's llvmpipe renders it.
inline std::shared_ptr<GLContext> softwareContext() {
    auto context = GLContextFactory::instance().create();
    if (!context) {
        ADD_FAILURE() << "no OpenGL ES context";
        return context;
    }
    std::string const renderer = rendererOf(*context);
    EXPECT_NE(renderer.find("llvmpipe"), std::string::npos) << renderer;
    return context;
}

// The EGL state of the calling thread.
struct EglState {
    EGLDisplay display;
    EGLSurface draw;
    EGLSurface read;
    EGLContext context;
    bool operator==(EglState const& other) const {
        return display == other.display && draw == other.draw && read == other.read && context == other.context;
    }
    bool operator!=(EglState const& other) const { return !(*this == other); }
};

inline EglState currentEglState() {
    return {eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ),
            eglGetCurrentContext()};
}

// A context the test makes itself on Mesa's surfaceless display (an application's context),
// made current by makeCurrent and released when the object ends.
class OwnEglContext {
public:
    // share: a native context whose objects the new one shares, or none.
    explicit OwnEglContext(EGLContext share = EGL_NO_CONTEXT) {
        display_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        eglInitialize(display_, nullptr, nullptr);
        eglBindAPI(EGL_OPENGL_ES_API);
        EGLint const attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, share, attributes);
    }
    ~OwnEglContext() {
        if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    }
    OwnEglContext(OwnEglContext const&) = delete;
    OwnEglContext& operator=(OwnEglContext const&) = delete;

    bool makeCurrent() { return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE; }
    EGLContext handle() const { return context_; }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
};

// The native handle of a system context.
inline EGLContext nativeHandle(GLContext& context) {
    CurrentContext const current(context);
    return static_cast<EGLContext>(context.getContext());
}

// A float uniform of a program as the program holds it, and a value planted in it from outside
// (kept until the program's filter sends its own again). The context must be current.
inline float uniformValue(GLuint program, char const* name) {
    GLfloat value = -1.0f;
    glGetUniformfv(program, glGetUniformLocation(program, name), &value);
    return value;
}

inline void plantUniformValue(GLuint program, char const* name, float value) {
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, name), value);
    glUseProgram(static_cast<GLuint>(previous));
}

}  // namespace quarn::filterChain::test
