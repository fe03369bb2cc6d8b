/*
 * Draws a full-viewport quad with a fragment shader to turn up to three GL inputs into one output
 * buffer, and holds the context, program, quad and output image for it. runSingleInput takes a
 * frame through the whole path: context, conversion, checks, program, output size, drawPass,
 * delivery. The four steps of drawPass rely on state left by the step before. The dirty flag
 * forces a redraw and a new quad, while vertexRefresh_ marks a program that has not drawn yet.
 * Building and drawing need the filter's context to be current.
 */
#include "core/filterchain/gl/filters/GLFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/filterchain/gl/EaglContext.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/detail/GLTransfer.h"

#include <GLES3/gl3.h>
// The OES extension declarations, after the core header they build on.
#include <GLES2/gl2ext.h>

#include <EGL/egl.h>

#include <array>
#include <exception>
#include <string>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quarn::filterChain {

namespace {

// hideVertexArrayExtension and hideFloatLinearFiltering are read in GLFilter::init, so they must
// be set before a filter is initialised; forceClientVertices is read on every pass.
std::atomic<bool> hideVertexArrayExtension{false};
std::atomic<bool> forceClientVertices{false};
std::atomic<bool> hideFloatLinearFiltering{false};
// Counts builds asked for, failed ones included. It is not reset, so a caller has to compare two
// readings.
std::atomic<unsigned long> programCompilations{0};
std::atomic<bool> recordCompilations{false};
// Guards recordedCompilations, which filters on different threads may append to at once. The flag
// is atomic, so a build takes no lock while recording is off.
std::mutex recordedCompilationsMutex;
std::vector<std::string> recordedCompilations;

constexpr char glFilterRunSignature[] = "GLFilter::run";
// Indexes the vertex order of quadVertices: top-left, bottom-left, bottom-right, then top-left,
// bottom-right, top-right. Both triangles wind counter-clockwise.
constexpr GLushort quadIndices[] = {0, 1, 2, 0, 2, 3};
// Six floats a vertex make 24 bytes: the position starts at byte 0, the texture coordinate at byte
// 16.
constexpr GLsizei quadStride = 6 * sizeof(float);

// The OES vertex-array entry points of ES 2 contexts.
struct OesVertexArrays {
    PFNGLGENVERTEXARRAYSOESPROC gen = nullptr;
    PFNGLBINDVERTEXARRAYOESPROC bind = nullptr;
    PFNGLDELETEVERTEXARRAYSOESPROC remove = nullptr;

    static OesVertexArrays const& get() {
        // Looked up once per process, at the first use; the initialisation of a local static is
        // thread-safe.
        static OesVertexArrays const functions = [] {
            OesVertexArrays made;
            made.gen = reinterpret_cast<PFNGLGENVERTEXARRAYSOESPROC>(eglGetProcAddress("glGenVertexArraysOES"));
            made.bind = reinterpret_cast<PFNGLBINDVERTEXARRAYOESPROC>(eglGetProcAddress("glBindVertexArrayOES"));
            made.remove =
                reinterpret_cast<PFNGLDELETEVERTEXARRAYSOESPROC>(eglGetProcAddress("glDeleteVertexArraysOES"));
            return made;
        }();
        return functions;
    }
    // eglGetProcAddress may return a pointer for a function the context does not support, so init
    // also asks for the extension's name.
    bool usable() const { return gen != nullptr && bind != nullptr && remove != nullptr; }
};

// With no array buffer bound, base is an address in client memory; with one bound it is an offset
// into that buffer, and null means its start. The binding at the time of the call decides, so it
// must be set beforehand.
void pointAttributes(GLint position, GLint texture, float const* base) {
    auto const* bytes = reinterpret_cast<unsigned char const*>(base);
    glVertexAttribPointer(static_cast<GLuint>(position), 4, GL_FLOAT, GL_FALSE, quadStride, bytes);
    glVertexAttribPointer(static_cast<GLuint>(texture), 2, GL_FLOAT, GL_FALSE, quadStride, bytes + 4 * sizeof(float));
    glEnableVertexAttribArray(static_cast<GLuint>(position));
    glEnableVertexAttribArray(static_cast<GLuint>(texture));
}

}  // namespace

namespace detail {
void setHideVertexArrayExtensionForTesting(bool hide) { hideVertexArrayExtension.store(hide); }
void setForceClientVerticesForTesting(bool force) { forceClientVertices.store(force); }
void setHideFloatLinearFilteringForTesting(bool hide) { hideFloatLinearFiltering.store(hide); }
unsigned long programCompilationsForTesting() { return programCompilations.load(); }
void setRecordProgramCompilationsForTesting(bool record) {
    std::lock_guard<std::mutex> const lock(recordedCompilationsMutex);
    // Only a start clears the list, so the names can still be read after recording has stopped.
    if (record) recordedCompilations.clear();
    recordCompilations.store(record);
}
std::vector<std::string> recordedProgramCompilationsForTesting() {
    std::lock_guard<std::mutex> const lock(recordedCompilationsMutex);
    return recordedCompilations;
}
}  // namespace detail

struct GLFilter::Impl {
    std::shared_ptr<GLContext> context;
    // A GL name of zero in this struct means that the object does not exist; cleanup and the
    // create methods test for it.
    GLuint vertexArray = 0;
    GLint positionLocation = 0;
    GLint textureLocation = 1;
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
    std::array<float, 24> clientVertices{};  // the quad of the client-memory path
};

GLFilter::GLFilter() : Impl_(std::make_unique<Impl>()) {}

GLFilter::GLFilter(char const* name) : GLFilter() {
    // This Shader has no program yet; compileShaders builds into it instead of making another.
    shader_ = new Shader();
    setName(name);
}

GLFilter::~GLFilter() { cleanup(); }

DeviceType GLFilter::getDeviceType() const { return deviceType(); }

// Context.

std::shared_ptr<GLContext> GLFilter::getGLContext() const { return Impl_->context; }

void GLFilter::setGLContext(std::shared_ptr<GLContext> const& context) {
    Impl_->context = context;
    output_.setContext(context);
}

void GLFilter::setGLContext(std::shared_ptr<GLContext>&& context) {
    // The output is given the context first, because the move below empties the parameter.
    output_.setContext(context);
    Impl_->context = std::move(context);
}

void GLFilter::setContext(std::shared_ptr<GLContext> context) { setGLContext(std::move(context)); }

std::shared_ptr<GLContext> GLFilter::getContext() const { return Impl_->context; }

GLContext* GLFilter::getContextPtr() const { return Impl_->context.get(); }

// For code that cannot go on without a context; the other getters return null instead.
GLContext& GLFilter::getContextRef() const {
    if (!Impl_->context) throw std::logic_error("No OpenGL context");
    return *Impl_->context;
}

FilterResult GLFilter::verifyGlContext() { return verifyGlContext(nullptr); }

// A context already held is kept, even if the buffer has a different one. Otherwise the buffer's
// is taken over, and the factory is asked only when there is no buffer or it has no context.
// output_ is not told here: createOutput hands it the context before allocating.
FilterResult GLFilter::verifyGlContext(GLBuffer const* buffer) {
    if (Impl_->context) return {};
    if (buffer != nullptr && buffer->getContext()) {
        Impl_->context = buffer->getContext();
    } else {
        Impl_->context = GLContextFactory::instance().create();
    }
    if (!Impl_->context) return {make_error_code(errc::noOpenGlContext), this};
    return {};
}

// 0 without a context, which fails both the == 2 and the >= 3 tests made on it.
int GLFilter::majorVersion() const { return Impl_->context ? Impl_->context->getMajorVersion() : 0; }

// Programs.

bool GLFilter::init() {
    // Needs a current context. This base step only reads what the context can do: it builds no
    // program and leaves initialized_ alone, which is buildProgram's part.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    auto const* extensions = reinterpret_cast<char const*>(glGetString(GL_EXTENSIONS));
    // Only ES 2 needs the extension, as vertex arrays are part of the core from ES 3 on.
    if (majorVersion() == 2) {
        vertexArrayExtension_ = !hideVertexArrayExtension.load() &&
                                      hasExtensionName(extensions, "GL_OES_vertex_array_object") &&
                                      OesVertexArrays::get().usable();
    } else {
        vertexArrayExtension_ = false;
    }
    // Without an extension string floatLinear_ keeps its earlier value.
    if (extensions != nullptr) {
        floatLinear_ =
            !hideFloatLinearFiltering.load() && hasExtensionName(extensions, "GL_OES_texture_float_linear");
    }
    // An ES 3 vertex shader must place its position at 0 and its texture coordinate at 1. On ES 2,
    // compileShaders and attachShader replace these with the linked locations.
    Impl_->positionLocation = 0;
    Impl_->textureLocation = 1;
    return true;
}

// Builds into the filter's own Shader. Success marks the filter dirty and the program new but does
// not set initialized_, because the uniforms are still to be looked up. An exception ends as
// false, like a failed build.
bool GLFilter::compileShaders(char const* vertexSource, char const* fragmentSource) {
    programCompilations.fetch_add(1);
    if (recordCompilations.load()) {
        std::lock_guard<std::mutex> const lock(recordedCompilationsMutex);
        char const* name = getName();
        recordedCompilations.emplace_back(name != nullptr ? name : "");
    }
    try {
        auto& impl = *Impl_;
        // An attached shader is only borrowed, so it is neither rebuilt nor deleted; a Shader of
        // the filter's own takes its place.
        if (shader_ == nullptr || shaderAttached_) {
            shader_ = new Shader();
            shaderAttached_ = false;
        }
        if (!shader_->createFromString(vertexSource, fragmentSource)) {
            // The shader may still hold its previous program, which is not the one asked for:
            // the filter stays uninitialised and is not drawn with until a build succeeds.
            initialized_ = false;
            return false;
        }
        // The linker may put the two attributes at other locations on ES 2, so they are asked for
        // by name after each build.
        if (majorVersion() == 2) {
            impl.positionLocation = shader_->getAttributeLocation("vPosition");
            impl.textureLocation = shader_->getAttributeLocation("vTex");
        }
        setDirty(true);
        vertexRefresh_ = true;
        return true;
    } catch (...) {
        initialized_ = false;
        return false;
    }
}

bool GLFilter::compileShaders(quarn::span<unsigned char const> vertexEs3, quarn::span<unsigned char const> vertexEs1,
                              quarn::span<unsigned char const> fragmentEs3,
                              quarn::span<unsigned char const> fragmentEs1) {
    // Throws std::logic_error without a context, whereas the overload above reports its failures
    // as false.
    GLContext const& context = getContextRef();
    bool const es3 = context.getMajorVersion() > 2;
    auto const text = [](quarn::span<unsigned char const> source) {
        // The length is dropped here, so each source must end in a zero byte.
        return reinterpret_cast<char const*>(source.data());
    };
    return es3 ? compileShaders(text(vertexEs3), text(fragmentEs3)) : compileShaders(text(vertexEs1), text(fragmentEs1));
}

// Borrows the given shader: the filter's own one is deleted, the attached one never is. Null is
// accepted and leaves no program, which requireProgram then refuses. initialized_ stays as it was.
void GLFilter::attachShader(Shader* shader) {
    auto& impl = *Impl_;
    if (!shaderAttached_) delete shader_;
    shader_ = shader;
    shaderAttached_ = true;
    if (majorVersion() == 2 && shader != nullptr) {
        impl.positionLocation = shader->getAttributeLocation("vPosition");
        impl.textureLocation = shader->getAttributeLocation("vTex");
    }
    setDirty(true);
    vertexRefresh_ = true;
}

// Gives -1 without a shader. The glUniform calls ignore that location, so a caller may pass it on
// unchecked.
int GLFilter::getUniformLocation(char const* name) const {
    return shader_ != nullptr ? shader_->getUniformLocation(name) : -1;
}

Shader* GLFilter::getShader() const { return shader_; }

// Returns the filter to a state without context, program or quad. A second call finds nothing left
// to free, so the destructor may follow an explicit cleanup.
void GLFilter::cleanup() {
    auto& impl = *Impl_;
    output_ = GLBuffer();  // frees the GPU objects of the output image
    // A filter that never built or drew anything skips the switch of context. An attached shader
    // does not count, since it is not freed here.
    bool const hasGlObjects = impl.vertexBuffer != 0 || impl.indexBuffer != 0 || impl.vertexArray != 0 ||
                              (shader_ != nullptr && !shaderAttached_ && shader_->isBuilt());
    if (hasGlObjects && impl.context) {
        // Output, own program, quad, then the context: the GL objects go only with a context
        // of the share group current, so the context is dropped after them.
        ShareGroupScope const scope(impl.context.get());
        if (scope.active()) {
            if (!shaderAttached_) delete shader_;
            // Nulled so that the delete after this block, which serves the paths that skip it,
            // does nothing.
            shader_ = nullptr;
            if (impl.vertexBuffer != 0) glDeleteBuffers(1, &impl.vertexBuffer);
            if (impl.indexBuffer != 0) glDeleteBuffers(1, &impl.indexBuffer);
            deleteVertexArray();
        }
    }
    if (!shaderAttached_) delete shader_;
    shader_ = nullptr;
    shaderAttached_ = false;
    // Zeroed on every path, so that no later call deletes or binds a stale name.
    impl.vertexBuffer = impl.indexBuffer = impl.vertexArray = 0;
    impl.context.reset();
}

// The quad.

void GLFilter::deleteVertexArray() {
    auto& impl = *Impl_;
    if (impl.vertexArray == 0) return;
    // ES 2 contexts make their vertex arrays with the OES calls (the extension flag), ES 3
    // contexts with the core calls.
    if (vertexArrayExtension_) {
        OesVertexArrays::get().remove(1, &impl.vertexArray);
    } else {
        glDeleteVertexArrays(1, &impl.vertexArray);
    }
    impl.vertexArray = 0;
}

// Maps the whole input onto the whole output, whatever the sizes. A different mapping needs only
// other values here, since the positions are fixed in quadVertices.
void GLFilter::calculateTextureCoordinates(int, int, int, int, float& u0, float& v0, float& u1, float& v1, float& u2,
                                           float& v2, float& u3, float& v3) {
    u0 = 0.0f, v0 = 0.0f;  // bottom-left
    u1 = 0.0f, v1 = 1.0f;  // top-left
    u2 = 1.0f, v2 = 1.0f;  // top-right
    u3 = 1.0f, v3 = 0.0f;  // bottom-right
}

namespace {

// The four vertices: position (x, y, z, w) and texture coordinate (u, v) each.
std::array<float, 24> quadVertices(GLFilter& filter, int inWidth, int inHeight, int outWidth, int outHeight) {
    float bl[2], tl[2], tr[2], br[2];
    // The corners come back as bottom-left, top-left, top-right, bottom-right, which is not the
    // order of the vertices below.
    filter.calculateTextureCoordinates(inWidth, inHeight, outWidth, outHeight, bl[0], bl[1], tl[0], tl[1], tr[0],
                                       tr[1], br[0], br[1]);
    // Top-left, bottom-left, bottom-right, top-right, the order quadIndices counts on. Each
    // position must keep its own corner's coordinate, or the image comes out flipped or twisted.
    return {-1.0f, 1.0f, 0.0f, 1.0f, tl[0], tl[1],  //
            -1.0f, -1.0f, 0.0f, 1.0f, bl[0], bl[1],  //
            1.0f, -1.0f, 0.0f, 1.0f, br[0], br[1],   //
            1.0f, 1.0f, 0.0f, 1.0f, tr[0], tr[1]};
}

}  // namespace

void GLFilter::createVertexBuffers(int inWidth, int inHeight, int outWidth, int outHeight) {
    // The stored sizes also serve the viewport and the client-memory quad. Going from 640x480 to
    // 640x360 changes a height, which makes the filter dirty and the quad new; the same sizes on a
    // clean filter end at the test below.
    for (auto [stored, value] : {std::pair<int*, int>{&inWidth_, inWidth}, {&inHeight_, inHeight},
                                 {&outWidth_, outWidth}, {&outHeight_, outHeight}}) {
        if (*stored != value) {
            *stored = value;
            setDirty(true);
        }
    }
    if (!isDirty()) return;
    if (forceClientVertices.load()) return;  // every draw builds its quad in client memory
    // This choice must stay in step with the one in runShaders, or a draw would bind an object
    // that was not made.
    if (vertexArrayExtension_ || majorVersion() >= 3) {
        createVAO(inWidth, inHeight, outWidth, outHeight);
    } else {
        createVBO(inWidth, inHeight, outWidth, outHeight);
    }
}

void GLFilter::createVBO(int inWidth, int inHeight, int outWidth, int outHeight) {
    auto& impl = *Impl_;
    // createVAO makes the same test before calling here, so a new vertex array always comes with
    // new buffers.
    if (!vertexRefresh_ && !isDirty()) return;
    auto const vertices = quadVertices(*this, inWidth, inHeight, outWidth, outHeight);
    if (impl.vertexBuffer != 0) glDeleteBuffers(1, &impl.vertexBuffer);
    if (impl.indexBuffer != 0) glDeleteBuffers(1, &impl.indexBuffer);
    GLuint names[2] = {};
    glGenBuffers(2, names);
    impl.vertexBuffer = names[0];
    impl.indexBuffer = names[1];
    glBindBuffer(GL_ARRAY_BUFFER, impl.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(float) * vertices.size(), vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, impl.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(quadIndices), quadIndices, GL_STATIC_DRAW);
    // Unbound again because other filters share the context: a buffer left bound would turn their
    // client-memory pointers into offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void GLFilter::createVAO(int inWidth, int inHeight, int outWidth, int outHeight) {
    auto& impl = *Impl_;
    if (!vertexRefresh_ && !isDirty()) return;
    // The buffers first, then a new vertex array that records them.
    createVBO(inWidth, inHeight, outWidth, outHeight);
    // Deleted before the new name overwrites impl.vertexArray, after which the old array could no
    // longer be reached.
    deleteVertexArray();
    if (vertexArrayExtension_) {
        auto const& functions = OesVertexArrays::get();
        functions.gen(1, &impl.vertexArray);
        functions.bind(impl.vertexArray);
    } else {
        glGenVertexArrays(1, &impl.vertexArray);
        glBindVertexArray(impl.vertexArray);
    }
    glBindBuffer(GL_ARRAY_BUFFER, impl.vertexBuffer);
    // The element buffer binding is part of the vertex array, so it is made while the array is
    // bound and must not be undone before the array is unbound. The array buffer is recorded by
    // the attribute pointers instead, so it can be unbound afterwards.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, impl.indexBuffer);
    pointAttributes(impl.positionLocation, impl.textureLocation, nullptr);
    if (vertexArrayExtension_) {
        OesVertexArrays::get().bind(0);
    } else {
        glBindVertexArray(0);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GLFilter::createVertices(int inWidth, int inHeight, int outWidth, int outHeight) {
    auto& impl = *Impl_;
    // With both bindings cleared, GL takes the pointers as client addresses. It reads them only at
    // the draw, so the vertices are kept in Impl and not on the stack.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    impl.clientVertices = quadVertices(*this, inWidth, inHeight, outWidth, outHeight);
    pointAttributes(impl.positionLocation, impl.textureLocation, impl.clientVertices.data());
}

void GLFilter::setViewport(int x, int y, int width, int height) {
    // The current viewport is asked of GL each time, since another filter on the same context may
    // have changed it.
    GLint current[4] = {};
    glGetIntegerv(GL_VIEWPORT, current);
    if (current[0] != x || current[1] != y || current[2] != width || current[3] != height) {
        glViewport(x, y, width, height);
    }
}

// Sent on every pass, with no process-wide "sent once" flag: a hint belongs to the context that
// is current, so a flag would leave every later context without it, and one shared flag would be
// written by filters drawing on different threads at once.
void GLFilter::setHint() { glHint(GL_FRAGMENT_SHADER_DERIVATIVE_HINT, GL_FASTEST); }

// The pass.

void GLFilter::preProcessing(GLBuffer const* in1, GLBuffer const* in2, GLBuffer const* in3) {
    // Unit 0 must be active before the output's texture is bound, or the bind would land on
    // whichever unit was used last.
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    if (active != GL_TEXTURE0) glActiveTexture(GL_TEXTURE0);
    output_.bindTexture();
    output_.bindFramebuffer();
    if (shader_ != nullptr) shader_->begin();
    // createVertexBuffers stored these sizes, so it has to run before this method.
    setViewport(0, 0, outWidth_, outHeight_);
    setHint();
    // Runs while unit 0 is active and the output is bound; the inputs follow only afterwards.
    setOpenGLParameters();
    GLenum unit = GL_TEXTURE1;
    for (GLBuffer const* input : {in1, in2, in3}) {
        if (input != nullptr) {
            glActiveTexture(unit);
            input->bindTexture();
        }
        // Counted for a missing input too, so each input keeps its unit: with in2 null, in1 is on
        // unit 1 and in3 still on unit 3.
        ++unit;
    }
}

void GLFilter::runShaders() {
    auto& impl = *Impl_;
    // Besides the forced case, this serves an ES 2 context without the extension while no vertex
    // buffer exists.
    if (forceClientVertices.load() || (majorVersion() < 3 && !vertexArrayExtension_ && impl.vertexBuffer == 0)) {
        createVertices(inWidth_, inHeight_, outWidth_, outHeight_);
        // No element buffer is bound here, so the last argument is the address of the indices. In
        // the draws below it is an offset, and null means the start of the bound buffer.
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, quadIndices);
        // The attributes still point into this filter's memory, so they are switched off before
        // another filter draws.
        glDisableVertexAttribArray(static_cast<GLuint>(impl.positionLocation));
        glDisableVertexAttribArray(static_cast<GLuint>(impl.textureLocation));
        return;
    }
    if (majorVersion() >= 3) {
        glBindVertexArray(impl.vertexArray);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        // If the array stayed bound, it would record the next filter's attribute and element
        // buffer calls.
        glBindVertexArray(0);
        return;
    }
    if (vertexArrayExtension_) {
        auto const& functions = OesVertexArrays::get();
        functions.bind(impl.vertexArray);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        functions.bind(0);
        return;
    }
    // Plain buffers: the attribute state belongs to the context, which other filters share,
    // so the attributes are pointed and enabled on every draw.
    glBindBuffer(GL_ARRAY_BUFFER, impl.vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, impl.indexBuffer);
    pointAttributes(impl.positionLocation, impl.textureLocation, nullptr);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Must follow the draw while the output's framebuffer is still bound, as the discard acts on the
// bound one. vertexRefresh_ is cleared only here, so an override of preProcessing can see a new
// program and write its constant uniforms once.
void GLFilter::postProcessing(GLBuffer const*, GLBuffer const*, GLBuffer const*) {
    // Only the target's depth is discarded: an input may be read again by another pass.
    detail::discardAttachment(majorVersion(), GL_DEPTH_ATTACHMENT);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (majorVersion() <= 2) glFlush();
    if (shader_ != nullptr) shader_->end();
    vertexRefresh_ = false;
    setDirty(false);
}

// Conversions of inputs.

GLBuffer* GLFilter::convertBuffer(Buffer& buffer, PixelType pixelType) {
    // An input that needs no conversion comes back as the same object, so writing to the result
    // changes the caller's buffer. A null or non-GL result ends as null, because dynamic_cast
    // passes null through.
    Buffer const* converted = Filter::convertBuffer(buffer, DeviceType::gpuOpengl, pixelType);
    if (converted == &buffer) return dynamic_cast<GLBuffer*>(&buffer);
    // The conversion stage's own buffer, handed out as const but held by this filter.
    return const_cast<GLBuffer*>(dynamic_cast<GLBuffer const*>(converted));
}

GLBuffer const* GLFilter::convertBuffer(Buffer const& buffer, PixelType pixelType) {
    return dynamic_cast<GLBuffer const*>(Filter::convertBuffer(buffer, DeviceType::gpuOpengl, pixelType));
}

// An object that is not a buffer gives null, so a caller has one test for this and for a failed
// conversion.
GLBuffer* GLFilter::convertBuffer(Object& object, PixelType pixelType) {
    auto* buffer = dynamic_cast<Buffer*>(&object);
    return buffer != nullptr ? convertBuffer(*buffer, pixelType) : nullptr;
}

GLBuffer const* GLFilter::convertBuffer(Object const& object, PixelType pixelType) {
    auto const* buffer = dynamic_cast<Buffer const*>(&object);
    return buffer != nullptr ? convertBuffer(*buffer, pixelType) : nullptr;
}

// Follows convertBuffer step by step, but through Filter::convertSecondBuffer; a change to the
// identity test or the casts belongs in both.
GLBuffer* GLFilter::convertSecondBuffer(Buffer& buffer, PixelType pixelType) {
    Buffer const* converted = Filter::convertSecondBuffer(buffer, DeviceType::gpuOpengl, pixelType);
    if (converted == &buffer) return dynamic_cast<GLBuffer*>(&buffer);
    return const_cast<GLBuffer*>(dynamic_cast<GLBuffer const*>(converted));
}

GLBuffer const* GLFilter::convertSecondBuffer(Buffer const& buffer, PixelType pixelType) {
    return dynamic_cast<GLBuffer const*>(Filter::convertSecondBuffer(buffer, DeviceType::gpuOpengl, pixelType));
}

GLBuffer* GLFilter::convertSecondBuffer(Object& object, PixelType pixelType) {
    auto* buffer = dynamic_cast<Buffer*>(&object);
    return buffer != nullptr ? convertSecondBuffer(*buffer, pixelType) : nullptr;
}

GLBuffer const* GLFilter::convertSecondBuffer(Object const& object, PixelType pixelType) {
    auto const* buffer = dynamic_cast<Buffer const*>(&object);
    return buffer != nullptr ? convertSecondBuffer(*buffer, pixelType) : nullptr;
}

// State.

GLBuffer& GLFilter::getOutputBuffer() { return output_; }
GLBuffer const& GLFilter::getOutputBuffer() const { return output_; }
unsigned int GLFilter::getVertexBufferName() const { return Impl_->vertexBuffer; }
unsigned int GLFilter::getIndexBufferName() const { return Impl_->indexBuffer; }
unsigned int GLFilter::getVertexArrayName() const { return Impl_->vertexArray; }
bool GLFilter::isInitialized() const { return initialized_; }
void GLFilter::setInitialized(bool initialized) { initialized_ = initialized; }
bool GLFilter::isReinitializeRequested() const { return reinitialize_; }
// Only notes the request: the next compileShadersInContext or prepareProgram runs init because of
// it, and a successful buildProgram clears it.
void GLFilter::setReinitialize(bool reinitialize) { reinitialize_ = reinitialize; }
bool GLFilter::isVertexRefresh() const { return vertexRefresh_; }
void GLFilter::setVertexRefresh(bool refresh) { vertexRefresh_ = refresh; }
bool GLFilter::hasVertexArrayExtension() const { return vertexArrayExtension_; }
bool GLFilter::hasFloatLinearFiltering() const { return floatLinear_; }
int GLFilter::inputWidth() const { return inWidth_; }
int GLFilter::inputHeight() const { return inHeight_; }

FilterResult GLFilter::reportFailure(errc code) { return detail::loggedFailure(this, code); }

// Building or logging the message can itself throw, and this method is noexcept, so the outer
// catch returns the same error without a log entry.
FilterResult GLFilter::answerException(std::exception const* error) noexcept {
    try {
        detail::logError(glFilterRunSignature,
                         std::string("Caught an exception: ") + (error != nullptr ? error->what() : "unknown"));
        return reportFailure(errc::executionFailed);
    } catch (...) {
        return {make_error_code(errc::executionFailed), this};
    }
}

// Null entries are skipped. A failed build neither stops the filters after it nor reaches the
// caller.
void compileVectorShaders(std::vector<GLFilter*> const& filters, std::shared_ptr<GLContext> const& context) {
    for (GLFilter* filter : filters) {
        if (filter == nullptr) continue;
        filter->setContext(context);
        (void)filter->compileShaders();
    }
}

// The common life.

bool GLFilter::compileShadersInContext() {
    // Does not make a context, unlike verifyGlContext; one must have been set before.
    if (!Impl_->context) return false;
    detail::GLContextGuard const current(Impl_->context.get());
    if (!current.active()) return false;
    // An initialised filter is left as it is unless a rebuild was asked for, so a repeated call
    // does not compile again.
    if (!initialized_ || reinitialize_) return init();
    return true;
}

bool GLFilter::initWithProgram(char const* vertexSource, char const* fragmentSource,
                               std::function<void()> const& lookUpUniforms) {
    // The base step goes first, because it resets the attribute locations that the build may then
    // replace on ES 2.
    GLFilter::init();
    return buildProgram(vertexSource, fragmentSource, lookUpUniforms);
}

bool GLFilter::buildProgram(char const* vertexSource, char const* fragmentSource,
                            std::function<void()> const& lookUpUniforms) {
    // Uniform locations belong to one linked program, so they are looked up after the build and
    // before initialized_ lets a frame draw. After a failed build a pending request to
    // reinitialise stays set.
    if (!GLFilter::compileShaders(vertexSource, fragmentSource)) return false;
    if (lookUpUniforms) lookUpUniforms();
    initialized_ = true;
    vertexRefresh_ = true;
    reinitialize_ = false;
    return true;
}

FilterResult GLFilter::prepareProgram() {
    // The result is dropped because requireProgram judges the state that init leaves and logs a
    // failure. As long as no build succeeds, every call tries again.
    if (!initialized_ || reinitialize_) (void)init();
    return requireProgram();
}

FilterResult GLFilter::requireProgram() {
    // isBuilt is tested besides initialized_, since attachShader can swap the shader without
    // touching that flag.
    if (!initialized_ || shader_ == nullptr || !shader_->isBuilt()) {
        detail::logError(glFilterRunSignature, "The shader program of filter \"" + std::string(getName()) +
                                                   "\" is not built");
        return reportFailure(errc::openGlShaderCompileFailed);
    }
    return {};
}

// Sizes are cut, not rounded: 0.5 of 641x480 gives 320x240. A small image can come out as 0, as
// 0.1 of 5 does, which createOutput then refuses. On false the two results are left untouched.
bool GLFilter::scaledSize(float factor, int width, int height, int& outWidth, int& outHeight) {
    if (!std::isfinite(factor) || factor <= 0.0f) return false;
    float const w = factor * static_cast<float>(width);
    float const h = factor * static_cast<float>(height);
    // As a float this limit is 2 to the power 30, so a positive size below it fits an int. The
    // negated comparisons also refuse a NaN.
    constexpr float limit = static_cast<float>(std::numeric_limits<int>::max() / 2);
    if (!(w < limit) || !(h < limit)) return false;
    outWidth = static_cast<int>(w);
    outHeight = static_cast<int>(h);
    return true;
}

FilterResult GLFilter::createOutput(int width, int height, PixelType pixelType) {
    auto& output = output_;
    output.setContext(Impl_->context);
    // The largest width bounds the height as well. Testing before create lets a bad size be
    // reported as invalidParameter, apart from a failed allocation, which is executionFailed.
    int const largest = output.getMaxWidth();
    if (width < 1 || height < 1 || width > largest || height > largest) {
        detail::logError(glFilterRunSignature, "Invalid output size " + std::to_string(width) + "x" +
                                                   std::to_string(height));
        return reportFailure(errc::invalidParameter);
    }
    if (!output.create(width, height, pixelType, {})) return reportFailure(errc::executionFailed);
    return {};
}

// The output must exist already, since its size sets the quad and the viewport, and the context
// must be current. The order is fixed: sizes and quad, bindings, draw, then the unbinding and the
// clearing of the flags.
void GLFilter::drawPass(int inWidth, int inHeight, GLBuffer const* in1, GLBuffer const* in2, GLBuffer const* in3) {
    auto const& output = output_;
    createVertexBuffers(inWidth, inHeight, output.width, output.height);
    preProcessing(in1, in2, in3);
    runShaders();
    postProcessing(in1, in2, in3);
}

bool GLFilter::SingleInputSteps::accepts(GLBuffer const& input) const {
    if (input.isEmpty()) return false;
    // An empty set means that any pixel type is taken, not none.
    EnumFlags<PixelType> const accepted = acceptedPixelTypes();
    return accepted.empty() || accepted.contains(input.pixelType);
}

EnumFlags<PixelType> GLFilter::SingleInputSteps::acceptedPixelTypes() const { return {}; }

// The type must be readable by the pass and also allowed on the pin, so narrowing the pin's types
// narrows what is accepted.
bool GLFilter::SingleInputSteps::acceptedByPin(Buffer const& input, Pin const& pin, EnumFlags<PixelType> readable) {
    return !input.isEmpty() && readable.contains(input.pixelType) && pin.getPixelTypes().contains(input.pixelType);
}
// By default a pass does not take over the input's context, its checks succeed and its input needs
// no preparation, so a steps class overrides only what differs.
bool GLFilter::SingleInputSteps::adoptsInputContext() const { return false; }
FilterResult GLFilter::SingleInputSteps::checkContext() { return {}; }
FilterResult GLFilter::SingleInputSteps::checkInput(Buffer const&) { return {}; }
FilterResult GLFilter::SingleInputSteps::noteInput(GLBuffer const&) { return {}; }
FilterResult GLFilter::SingleInputSteps::checkBeforeDraw(GLBuffer const&) { return {}; }
void GLFilter::SingleInputSteps::prepareInput(GLBuffer&) {}
bool GLFilter::SingleInputSteps::preparesBeforeInit() const { return false; }

FilterResult GLFilter::runSingleInput(Object const& object, SingleInputSteps& steps) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    // Every step that fails ends the frame at once with its own result, and nothing is then
    // delivered.
    FilterResult const drawn = guarded([&]() -> FilterResult {
        FilterResult const context =
            steps.adoptsInputContext() ? verifyGlContext(dynamic_cast<GLBuffer const*>(&object)) : verifyGlContext();
        if (!isSuccess(context)) return reportFailure(errc::noOpenGlContext);
        FilterResult const version = steps.checkContext();
        if (!isSuccess(version)) return version;
        auto const* buffer = dynamic_cast<Buffer const*>(&object);
        if (buffer == nullptr) return reportFailure(errc::invalidInput);
        FilterResult const usable = steps.checkInput(*buffer);
        if (!isSuccess(usable)) return usable;
        // No particular pixel type is asked for; the steps decide in accepts whether the converted
        // one will do.
        GLBuffer const* converted = convertBuffer(*buffer, PixelType::undefined);
        if (converted == nullptr || !steps.accepts(*converted)) return reportFailure(errc::invalidInput);
        FilterResult const noted = steps.noteInput(*converted);
        if (!isSuccess(noted)) return noted;
        // The filter samples the input with its own settings; the buffer itself stays the
        // sender's (see the header).
        auto* input = const_cast<GLBuffer*>(converted);
        // A clean filter does not draw the same frame twice. Success here still leads to the
        // delivery at the end, so the receiver gets the earlier output once more.
        if (!isDirty() && input->getFrameId() == steps.previousFrame()) return {};
        FilterResult const fits = steps.checkBeforeDraw(*input);
        if (!isSuccess(fits)) return fits;

        // Current until the lambda returns, which covers the build, the allocation and the draw,
        // but not the delivery.
        detail::GLContextGuard const current(Impl_->context.get());
        if (!current.active()) return reportFailure(errc::noOpenGlContext);
        // prepareInput runs once per drawn frame, before or after the program is made ready, as
        // the steps choose.
        if (steps.preparesBeforeInit()) steps.prepareInput(*input);
        FilterResult const program = prepareProgram();
        if (!isSuccess(program)) return program;
        if (!steps.preparesBeforeInit()) steps.prepareInput(*input);
        OutputFormat format;
        FilterResult const formatted = steps.outputFormat(*input, format);
        if (!isSuccess(formatted)) return formatted;
        FilterResult const created = createOutput(format.width, format.height, format.pixelType);
        if (!isSuccess(created)) return created;
        auto& output = output_;
        // Without a colour space from the steps, the output keeps what createOutput left there.
        if (format.colorSpace) output.colorSpace = *format.colorSpace;
        drawPass(input->width, input->height, input);
        output.updateTimeStamp();
        output.setFrameIndex(input->getFrameIndex());
        // Stored only after the draw, so a frame that failed earlier is not mistaken for one
        // already drawn when it is sent again.
        steps.setPreviousFrame(input->getFrameId());
        setDirty(false);
        return {};
    });
    if (!isSuccess(drawn)) return drawn;
    // Kept outside the guarded part, so the receiver's result is returned as it is.
    return steps.outputPin().deliverInline(output_);
}

}  // namespace quarn::filterChain
