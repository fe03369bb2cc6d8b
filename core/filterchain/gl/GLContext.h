#pragma once

// The device-independent view of an OpenGL ES rendering context that GL buffers, GL filters
// and GL pipelines share: the version it offers, the float-texture capabilities found when it
// was made, and the operations that switch it on the calling thread. EaglContext is the one
// implementation. Contexts live in shared pointers whose deleter (GLContextRelease) calls
// release(); every operation acts on the calling thread's current context only.

#include "quarn/tools/Version.h"

#include <system_error>

namespace quarn::filterChain {

class GLContext {
protected:
    // Contexts end through release(); the destructor is reachable for derived classes. It is
    // declared first, so that it leads the table of virtual operations.
    virtual ~GLContext();

public:
    GLContext(GLContext const&) = delete;
    GLContext& operator=(GLContext const&) = delete;

    // Makes the native context when there is none yet; true when there is one afterwards.
    virtual bool create() = 0;
    // Gives up the native context.
    virtual void cleanup() = 0;
    // Whether any native context is current on the calling thread, whichever it is.
    virtual bool isContextSet() const = 0;
    // Makes the context in use current on the calling thread; false when it cannot be (for
    // example while it is current on another thread) or when there is none.
    virtual bool setCurrent() = 0;
    // Leaves the calling thread without a current context.
    virtual bool endCurrent() = 0;
    // The native context current on the calling thread, or null.
    virtual void* getContext() const = 0;
    // Ends the object's life.
    virtual void release() = 0;
    // Adopts the context current on the calling thread (with its surfaces) as the context in
    // use; true when there was one. endUseCurrentContext returns to the object's own context;
    // true when it has one.
    virtual bool setUseCurrentContext() = 0;
    virtual bool endUseCurrentContext() = 0;
    // Presents the window surface of the context in use; false when there is none.
    virtual bool swapBuffers() = 0;
    // The size of the renderbuffer bound in the current context; 0 without one.
    virtual int getSurfaceWidth() const = 0;
    virtual int getSurfaceHeight() const = 0;
    // Remembers the context current on the calling thread (possibly none) with its display and
    // surfaces; setSavedContext makes it current again (true when it already is).
    virtual bool saveContext() = 0;
    virtual bool setSavedContext() = 0;

    void setEnableOpenGL(bool enable) { openGlSupported_ = enable; }
    bool isOpenGLSupported() const { return openGlSupported_; }
    bool isOpenGLESTextureFloatSupported() const { return textureFloat_; }
    bool isOpenGLESTextureFloatLinearSupported() const { return textureFloatLinear_; }
    // 3 or 2, and 0 when no native context could be made.
    int getMajorVersion() const { return majorVersion_; }
    int getMinorVersion() const { return minorVersion_; }
    // Major and minor; the third number is 0.
    Version getVersion() const { return Version{majorVersion_, minorVersion_, 0}; }
    // Takes major and minor; the third number is ignored.
    void setVersion(Version version) {
        majorVersion_ = version.major;
        minorVersion_ = version.minor;
    }

    // Reads the extension list of the current context and sets each float flag when its
    // extension name occurs anywhere in it (a list holding only the float-linear name sets
    // both). Without a current context the flags stay.
    void checkExtensions();

    // There is no desktop extension loader here: logs "GLEW not supported" and returns
    // std::errc::operation_not_supported.
    std::error_code initGlew();

protected:
    GLContext() = default;

private:
    bool openGlSupported_ = false;
    bool textureFloat_ = false;
    bool textureFloatLinear_ = false;
    int majorVersion_ = 0;
    int minorVersion_ = 0;
};

// The deleter of shared pointers to contexts.
struct GLContextRelease {
    void operator()(GLContext* context) const noexcept {
        if (context != nullptr) context->release();
    }
};

// Whether the whitespace-separated list holds name as a whole entry (null list: false).
bool hasExtensionName(char const* extensionList, char const* name);

// Whether the name occurs anywhere in the list, also inside a longer entry.
bool extensionListMentions(char const* extensionList, char const* name);

}  // namespace quarn::filterChain
