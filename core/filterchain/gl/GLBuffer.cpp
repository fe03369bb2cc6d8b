#include "core/filterchain/gl/GLBuffer.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <GLES3/gl3.h>

#include "core/filterchain/BufferFactory.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/LayerHooks.h"
#include "core/filterchain/gl/EaglContext.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/PBO.h"
#include "core/filterchain/gl/TextureCache.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/detail/GLTransfer.h"
#include "core/imageprocessing/Conversion.h"

namespace quarn::filterChain {

namespace {

using imageProcessing::Conversion;

constexpr char glBufferCreateSignature[] = "GLBuffer::create";
constexpr char glBufferCopySignature[] =
    "quarn::filterChain::GLBuffer::GLBuffer(const quarn::filterChain::GLBuffer &)";
constexpr char glBufferFromCudaSignature[] =
    "quarn::filterChain::GLBuffer::GLBuffer(const quarn::filterChain::CUDABuffer &)";
constexpr char glBufferAssignCudaSignature[] =
    "quarn::filterChain::GLBuffer &quarn::filterChain::GLBuffer::operator=(const quarn::filterChain::CUDABuffer &)";

std::atomic<bool> forceHalfFloatStorage{false};
std::atomic<bool> forceReadFallback{false};
#ifdef CALVORA_TEST_HOOKS
std::atomic<long> discardFramebufferCalls{0};
#endif

enum class TexelKind { normalised, integer, floating };

// How one pixel type is held in an own texture.
struct TextureStorage {
    GLenum internalFormat = 0;
    GLenum format = 0;
    GLenum type = 0;
    int texelBytes = 0;
    int channels = 0;
    TexelKind kind = TexelKind::normalised;
};

struct PixelStorage {
    PixelType pixelType;
    TextureStorage preferred;
    TextureStorage fallback;  // 16-bit float storage of a 32-bit float type; else no format
};

constexpr PixelStorage glPixelStorages[] = {
    {PixelType::u16c1, {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, 1, TexelKind::integer}, {}},
    {PixelType::u16c2, {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, 4, 2, TexelKind::integer}, {}},
    {PixelType::u8c1, {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, 1, TexelKind::normalised}, {}},
    {PixelType::f32c1,
     {GL_R32F, GL_RED, GL_FLOAT, 4, 1, TexelKind::floating},
     {GL_R16F, GL_RED, GL_HALF_FLOAT, 2, 1, TexelKind::floating}},
    {PixelType::f32c2,
     {GL_RG32F, GL_RG, GL_FLOAT, 8, 2, TexelKind::floating},
     {GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, 2, TexelKind::floating}},
    // Sized: ES 3 takes GL_HALF_FLOAT with GL_RGBA only for GL_RGBA16F, so an unsized GL_RGBA
    // storage would be refused by glTexImage2D and leave no image.
    {PixelType::f32c4,
     {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, 4, TexelKind::floating},
     {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, 4, TexelKind::floating}},
    {PixelType::f16c1, {GL_R16F, GL_RED, GL_HALF_FLOAT, 2, 1, TexelKind::floating}, {}},
};

PixelStorage const* findPixelStorage(PixelType pixelType) {
    for (auto const& entry : glPixelStorages) {
        if (entry.pixelType == pixelType) return &entry;
    }
    return nullptr;
}

bool isCacheType(PixelType pixelType) { return pixelType == PixelType::u8c3 || pixelType == PixelType::u8c4; }

// The texel size of the storage in force; without an image (a failed create, or none yet) that
// of the storage create would make first for the pixel type: 4 for the cache types, 0 for a
// type no storage holds.
int texelBytesOf(TextureStorage const& inForce, PixelType pixelType) {
    if (inForce.texelBytes != 0) return inForce.texelBytes;
    if (isCacheType(pixelType)) return 4;
    PixelStorage const* storage = findPixelStorage(pixelType);
    if (storage == nullptr) return 0;
    bool const halfOnly = storage->fallback.format != 0 && forceHalfFloatStorage.load();
    return halfOnly ? storage->fallback.texelBytes : storage->preferred.texelBytes;
}

bool isFloat32Host(PixelType pixelType) {
    return pixelType == PixelType::f32c1 || pixelType == PixelType::f32c2 || pixelType == PixelType::f32c4;
}

GLint filterFor(bool interpolation) { return interpolation ? GL_LINEAR : GL_NEAREST; }

// Whether the current context can hold an image of width × height: a side above
// GL_MAX_TEXTURE_SIZE is refused here, before any object is made, because some drivers do not
// refuse every such size cleanly (llvmpipe overruns a stack array for widths of 2^27 and more).
bool fitsTextureSize(int width, int height) {
    int const largest = detail::glInteger(GL_MAX_TEXTURE_SIZE);
    if (width <= largest && height <= largest) return true;
    detail::logError(glBufferCreateSignature,
                     fmt::format("Size {} x {} exceeds the largest texture size {}", width, height, largest));
    return false;
}

void logFramebufferStatus(GLenum status) {
    char const* name = nullptr;
    char const* reason = nullptr;
    constexpr char unsupported[] =
        "The combination of internal formats of the attached images violates an implementation-dependent set of "
        "restrictions.";
    switch (status) {
        case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
            name = "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
            reason = "Not all framebuffer attachment points are framebuffer attachment complete.";
            break;
        case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
            name = "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
            reason = "No images are attached to the framebuffer.";
            break;
        case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS:
            name = "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS";
            reason = "Not all attached images have the same width and height.";
            break;
        case GL_FRAMEBUFFER_UNSUPPORTED:
            name = "GL_FRAMEBUFFER_UNSUPPORTED";
            reason = unsupported;
            break;
        case GL_INVALID_FRAMEBUFFER_OPERATION:
            name = "GL_INVALID_FRAMEBUFFER_OPERATION";
            reason = unsupported;
            break;
        default:
            detail::logError(glBufferCreateSignature, fmt::format("Unknown error: {}", status));
            return;
    }
    detail::logError(glBufferCreateSignature, std::string("Frame buffer creation error: ") + name);
    detail::logError(glBufferCreateSignature, reason);
}

// The draw-buffer list that routes draw buffer `index` to the attachment (ES 3 wants
// GL_COLOR_ATTACHMENTi at place i); returns the index.
int selectDrawBuffer(GLenum attachment) {
    int const index = static_cast<int>(attachment - GL_COLOR_ATTACHMENT0);
    if (index < 0 || index > 7) return 0;
    GLenum buffers[8] = {};
    for (int i = 0; i < index; ++i) buffers[i] = GL_NONE;
    buffers[index] = attachment;
    glDrawBuffers(index + 1, buffers);
    return index;
}

// The pixels a read-back asks the GL for.
struct ReadPlan {
    GLenum format = 0;
    GLenum type = 0;
    int pixelBytes = 0;
    bool native = true;  // the storage's own channels at its texel size
};

// The read-back pixels of the storage; asks the bound read framebuffer for its preferred pair.
ReadPlan queryReadPlan(TextureStorage const& storage) {
    auto const readFormat = static_cast<GLenum>(detail::glInteger(GL_IMPLEMENTATION_COLOR_READ_FORMAT));
    auto const readType = static_cast<GLenum>(detail::glInteger(GL_IMPLEMENTATION_COLOR_READ_TYPE));
    if (!forceReadFallback.load() && readFormat == storage.format && readType == storage.type) {
        return ReadPlan{storage.format, storage.type, storage.texelBytes, true};
    }
    // The pairs every ES implementation accepts for its kind of colour buffer.
    switch (storage.kind) {
        case TexelKind::normalised: return ReadPlan{GL_RGBA, GL_UNSIGNED_BYTE, 4, false};
        case TexelKind::integer: return ReadPlan{GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16, false};
        case TexelKind::floating: break;
    }
    return ReadPlan{GL_RGBA, GL_FLOAT, 16, false};
}

// Writes width × height pixels read with the plan (rows srcStride bytes apart) as host pixels
// of the type into the destination rows.
void unpackReadRows(std::uint8_t const* src, std::int64_t srcStride, ReadPlan const& plan,
                    TextureStorage const& storage, PixelType hostType, std::uint8_t* dst, std::int64_t dstStride,
                    int width, int height, std::vector<std::uint8_t>& rowScratch) {
    int const channels = storage.channels;
    if (plan.native) {
        if (isFloat32Host(hostType) && storage.type == GL_HALF_FLOAT) {
            Conversion::convertFloat16ToFloat(reinterpret_cast<std::int16_t const*>(src), static_cast<int>(srcStride),
                                              reinterpret_cast<float*>(dst), static_cast<int>(dstStride),
                                              width * channels, height);
            return;
        }
        auto const rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(storage.texelBytes);
        for (int row = 0; row < height; ++row) std::memcpy(dst + dstStride * row, src + srcStride * row, rowBytes);
        return;
    }
    for (int row = 0; row < height; ++row) {
        std::uint8_t const* in = src + srcStride * row;
        std::uint8_t* out = dst + dstStride * row;
        switch (storage.kind) {
            case TexelKind::normalised:
                for (int x = 0; x < width; ++x) {
                    for (int c = 0; c < channels; ++c) out[x * channels + c] = in[x * 4 + c];
                }
                break;
            case TexelKind::integer: {
                auto const* words = reinterpret_cast<std::uint32_t const*>(in);
                auto* values = reinterpret_cast<std::uint16_t*>(out);
                for (int x = 0; x < width; ++x) {
                    for (int c = 0; c < channels; ++c) {
                        values[x * channels + c] = static_cast<std::uint16_t>(words[x * 4 + c]);
                    }
                }
                break;
            }
            case TexelKind::floating: {
                auto const* floats = reinterpret_cast<float const*>(in);
                float* gathered = isFloat32Host(hostType)
                                      ? reinterpret_cast<float*>(out)
                                      : reinterpret_cast<float*>(detail::stagingBytes(
                                            rowScratch, static_cast<std::size_t>(width) * channels * sizeof(float)));
                for (int x = 0; x < width; ++x) {
                    for (int c = 0; c < channels; ++c) gathered[x * channels + c] = floats[x * 4 + c];
                }
                if (!isFloat32Host(hostType)) {
                    // Half-float host pixels: the values came from half storage, so this is exact.
                    Conversion::convertFloatToFloat16(gathered, 0, reinterpret_cast<std::int16_t*>(out), 0,
                                                      width * channels, 1);
                }
                break;
            }
        }
    }
}

}  // namespace

namespace detail {

void setForceHalfFloatStorageForTesting(bool force) { forceHalfFloatStorage.store(force); }

void setForceReadFallbackForTesting(bool force) { forceReadFallback.store(force); }

long discardFramebufferCountForTesting() {
#ifdef CALVORA_TEST_HOOKS
    return discardFramebufferCalls.load();
#else
    return 0;
#endif
}

}  // namespace detail

struct GLBuffer::Impl_ {
    Impl_(GLBuffer* owner, std::shared_ptr<GLContext> glContext)
        : context(std::move(glContext)), renderProperties(new RenderProperties(owner)) {}

    int majorVersion() const { return context ? context->getMajorVersion() : 0; }
    bool hasImage() const {
        return textureHandle != 0 || (textureCache && textureCache->getFramebufferHandle() != 0);
    }
    // The framebuffer that holds the image: the cache's for a cache-backed buffer, else the own.
    GLuint activeFramebuffer() const {
        return textureCache ? textureCache->getFramebufferHandle() : framebufferHandle;
    }

    // Deletes every GL object and the rings and cache, with a context of the share group.
    void cleanup() {
        bool const anything =
            textureHandle != 0 || framebufferHandle != 0 || renderbufferHandle != 0 || packPBO || unpackPBO;
        if (anything) {
            ShareGroupScope const scope(context.get());
            if (scope.active()) {
                if (renderbufferHandle != 0) glDeleteRenderbuffers(1, &renderbufferHandle);
                if (framebufferHandle != 0) glDeleteFramebuffers(1, &framebufferHandle);
                if (textureHandle != 0) glDeleteTextures(1, &textureHandle);
                packPBO.reset();
                unpackPBO.reset();
            } else {
                // Without a context of the group the names cannot be deleted; the rings must not
                // call the GL either.
                (void)packPBO.release();
                (void)unpackPBO.release();
            }
        }
        renderbufferHandle = framebufferHandle = textureHandle = 0;
        textureCache.reset();
        storage = TextureStorage{};
        readPlan.reset();
    }

    // The read-back pixels, asked for once per image (the own framebuffer is bound).
    ReadPlan const& readPlanFor() {
        bool const forced = forceReadFallback.load();
        if (!readPlan || forced != readPlanForced) {
            readPlan = queryReadPlan(storage);
            readPlanForced = forced;
        }
        return *readPlan;
    }

    // The download ring for width × height pixels of the plan, made or re-created (a ring with
    // the same byte size and count is kept with its phase); null when it has no buffers, as
    // after a size no buffer can hold.
    PackPBO* packPBOFor(ReadPlan const& plan, int width, int height, int count) {
        int const packedRow = width * plan.pixelBytes;
        if (!packPBO) {
            packPBO = std::make_unique<PackPBO>(plan.format, plan.type, width, height, packedRow, count);
        } else {
            packPBO->create(plan.format, plan.type, width, height, packedRow, count);
        }
        return packPBO->hasBuffers() ? packPBO.get() : nullptr;
    }

    // The texture, framebuffer and depth renderbuffer of the storage; a context is current.
    GLenum makeTexture(int width, int height, TextureStorage const& wanted, bool interpolation) {
        detail::FramebufferBindingScope const binding(majorVersion());
        glGenFramebuffers(1, &framebufferHandle);
        glGenTextures(1, &textureHandle);
        glBindFramebuffer(GL_FRAMEBUFFER, framebufferHandle);
        glBindTexture(GL_TEXTURE_2D, textureHandle);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filterFor(interpolation));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filterFor(interpolation));
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(wanted.internalFormat), width, height, 0, wanted.format,
                     wanted.type, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, colorAttachment, GL_TEXTURE_2D, textureHandle, 0);
        glGenRenderbuffers(1, &renderbufferHandle);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbufferHandle);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbufferHandle);
        // The depth renderbuffer stays bound; the texture binding goes back to 0.
        GLenum const status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        glBindTexture(GL_TEXTURE_2D, 0);
        return status;
    }

    std::shared_ptr<GLContext> context;
    std::unique_ptr<RenderProperties> renderProperties;
    GLuint framebufferHandle = 0;
    GLuint textureHandle = 0;
    GLuint renderbufferHandle = 0;
    std::unique_ptr<PackPBO> packPBO;
    std::unique_ptr<UnpackPBO> unpackPBO;
    std::unique_ptr<TextureCache> textureCache;
    GLenum colorAttachment = GL_COLOR_ATTACHMENT0;
    TextureStorage storage;  // of the own texture in force
    quarn::optional<ReadPlan> readPlan;
    bool readPlanForced = false;
    std::vector<std::uint8_t> stagingImage;  // host rows kept between transfers; it only grows
    std::vector<std::uint8_t> rowStaging;
    GLint savedFramebuffer = 0;
};

void GLBuffer::RenderProperties::setUseInterpolation(bool value) {
    if (value == useInterpolation) return;
    useInterpolation = value;
    auto& impl = *buffer->impl_;
    if (impl.textureCache) {
        impl.textureCache->setUseInterpolation(value);
        return;
    }
    // Integer textures are never sampled with linear filtering.
    if (impl.textureHandle == 0 || impl.storage.kind == TexelKind::integer) return;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return;
    glBindTexture(GL_TEXTURE_2D, impl.textureHandle);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filterFor(value));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filterFor(value));
    glBindTexture(GL_TEXTURE_2D, 0);
}

Buffer* GLBuffer::create() { return new GLBuffer(); }

GLBuffer::GLBuffer() : Buffer(DeviceType::gpuOpengl), impl_(std::make_unique<Impl_>(this, nullptr)) {}

GLBuffer::GLBuffer(std::shared_ptr<GLContext> context)
    : Buffer(DeviceType::gpuOpengl), impl_(std::make_unique<Impl_>(this, std::move(context))) {}

GLBuffer::GLBuffer(int w, int h, PixelType pt, EnumFlags<Flag> flags) : GLBuffer() { create(w, h, pt, flags); }

GLBuffer::GLBuffer(GLBuffer const& other)
    : Buffer(DeviceType::gpuOpengl), impl_(std::make_unique<Impl_>(this, other.impl_->context)) {
    if (!verifyContext()) detail::logAndThrow<std::logic_error>(glBufferCopySignature, "No OpenGL context");
    detail::GLContextGuard const guard(impl_->context.get());
    colorSpace = other.colorSpace;
    setFrameIndex(other.getFrameIndex());
    // A source of no pixels has no frame to copy: create alone answers it. An empty u8c3 or u8c4
    // source gives an empty cache of its type, made and stamped by create; any other empty
    // source leaves the copy's time stamp unset.
    if (create(other.width, other.height, other.pixelType, {}) && other.width >= 1 && other.height >= 1) {
        copyFrom(other, 0, 0, other.width, other.height);
    }
}

GLBuffer::GLBuffer(CPUBufferView const& view) : GLBuffer() {
    colorSpace = view.colorSpace;
    setFrameIndex(view.getFrameIndex());
    upload(view.getData(true), view.stride, view.width, view.height, view.pixelType);
}

GLBuffer::GLBuffer(CLBuffer const&) : GLBuffer() {
    std::error_code const code = make_error_code(errc::openClNotSupported);
    detail::logErrorLine(code.message());
    throw std::system_error(code);
}

GLBuffer::GLBuffer(CUDABuffer const&) : GLBuffer() { detail::logError(glBufferFromCudaSignature, "Not implemented"); }

GLBuffer::GLBuffer(GLBuffer&& other) noexcept
    : Buffer(std::move(other)), impl_(std::move(other.impl_)), usePBOBackbuffer(other.usePBOBackbuffer) {
    if (impl_) impl_->renderProperties->buffer = this;
}

GLBuffer::~GLBuffer() {
    if (impl_) impl_->cleanup();
}

GLBuffer& GLBuffer::operator=(GLBuffer const& other) {
    if (this == &other) return *this;
    if (!impl_) impl_ = std::make_unique<Impl_>(this, nullptr);
    setContext(other.impl_->context);
    if (!verifyContext()) return *this;
    detail::GLContextGuard const guard(impl_->context.get());
    if (!guard.active()) return *this;
    if (!other.impl_->hasImage() && (other.width < 1 || other.height < 1)) {
        // The copy of an empty buffer is empty, as a host buffer's is: a failed create would
        // leave the previous size on a buffer that no longer has an image.
        impl_->cleanup();
        width = height = stride = 0;
        pixelType = other.pixelType;
        colorSpace = other.colorSpace;
        setFrameIndex(other.getFrameIndex());
        // An empty u8c3 or u8c4 source is a cache of no size, which create makes as it is: the
        // copy took that empty frame and is stamped as any copy is.
        if (other.isEmpty() && isCacheType(other.pixelType)) updateTimeStamp();
        return *this;
    }
    if (!create(other.width, other.height, other.pixelType, {})) return *this;
    colorSpace = other.colorSpace;
    setFrameIndex(other.getFrameIndex());
    if (!other.impl_->hasImage()) {
        // A source a failed create left with its size has no pixels to copy: the copy is an image
        // of its size and type with undefined pixels, as the copy constructor makes it.
        updateTimeStamp();
        return *this;
    }
    copyFrom(other, 0, 0, other.width, other.height);
    return *this;
}

GLBuffer& GLBuffer::operator=(GLBuffer&& other) noexcept {
    if (this == &other) return *this;
    if (impl_) impl_->cleanup();
    Buffer::operator=(std::move(other));
    impl_ = std::move(other.impl_);
    if (impl_) impl_->renderProperties->buffer = this;
    usePBOBackbuffer = other.usePBOBackbuffer;
    return *this;
}

GLBuffer& GLBuffer::operator=(CPUBufferView const& view) {
    if (!impl_) impl_ = std::make_unique<Impl_>(this, nullptr);
    if (upload(view.getData(true), view.stride, view.width, view.height, view.pixelType)) {
        colorSpace = view.colorSpace;
        setFrameIndex(view.getFrameIndex());
    }
    return *this;
}

GLBuffer& GLBuffer::operator=(CLBuffer const&) {
    detail::logErrorLine("[GLBuffer::operator =]: OpenCL isn't enabled");
    return *this;
}

GLBuffer& GLBuffer::operator=(CUDABuffer const&) {
    detail::logError(glBufferAssignCudaSignature, "CUDA isn't enabled");
    return *this;
}

bool GLBuffer::create(int w, int h, PixelType pt, EnumFlags<Flag> flags) {
    auto& impl = *impl_;
    // Unchanged size and type are success only with an image: after a failed create the old
    // size and type remain without objects, and true would send uploads into texture 0. An
    // empty buffer asked for its own empty shape has nothing to make: true.
    if (w == width && h == height && pt == pixelType && (impl.hasImage() || w < 1 || h < 1)) return true;
    if (!verifyContext()) return false;
    bool const interpolation = impl.renderProperties->getUseInterpolation();
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return false;
    impl.cleanup();
    // A size below 1 x 1 is the storage's to answer: a new texture cache is 0 x 0 and takes that
    // size as it is (an empty image, nothing to send to), and an own texture of no size leaves
    // the framebuffer incomplete, which is logged below.
    if (!fitsTextureSize(w, h)) return false;

    if (isCacheType(pt)) {
        impl.textureCache = std::make_unique<TextureCache>();
        impl.textureCache->setContext(impl.context);
        impl.textureCache->setUseInterpolation(interpolation);
        if (!impl.textureCache->create(w, h)) {
            impl.textureCache.reset();
            return false;
        }
    } else {
        PixelStorage const* storage = findPixelStorage(pt);
        if (storage == nullptr) return false;
        bool const integer = storage->preferred.kind == TexelKind::integer;
        bool const halfOnly = storage->fallback.format != 0 && forceHalfFloatStorage.load();
        TextureStorage const& first = halfOnly ? storage->fallback : storage->preferred;
        // A negative side is a GL error on the way to the incomplete framebuffer; it is not left
        // for the caller's next error check.
        detail::GLErrorScope const sizeErrors;
        GLenum status = impl.makeTexture(w, h, first, interpolation && !integer);
        impl.storage = first;
        if (status != GL_FRAMEBUFFER_COMPLETE && !halfOnly && storage->fallback.format != 0) {
            // The context cannot render to the 32-bit float format: 16-bit float storage.
            impl.cleanup();
            status = impl.makeTexture(w, h, storage->fallback, interpolation);
            impl.storage = storage->fallback;
        }
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            logFramebufferStatus(status);
            impl.cleanup();
            (void)sizeErrors.ok();
            return false;
        }
    }
    width = w;
    height = h;
    pixelType = pt;
    calculateStride(w, 0, 0);
    updateTimeStamp();
    if (flags.contains(Flag::zeroFill)) zero();
    return true;
}

bool GLBuffer::createRenderBuffer(int w, int h) {
    auto& impl = *impl_;
    // Unchanged size is success only with a render buffer, or for the empty buffer's own empty
    // shape (as in create).
    if (w == width && h == height &&
        ((impl.textureCache && impl.textureCache->getRenderbufferHandle() != 0) || w < 1 || h < 1)) {
        return true;
    }
    if (!verifyContext()) return false;
    bool const interpolation = impl.renderProperties->getUseInterpolation();
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return false;
    impl.cleanup();
    // A size below 1 x 1 is the new cache's to answer: its own 0 x 0 is true, any other false.
    if (!fitsTextureSize(w, h)) return false;
    impl.textureCache = std::make_unique<TextureCache>();
    impl.textureCache->setContext(impl.context);
    impl.textureCache->setUseInterpolation(interpolation);
    if (!impl.textureCache->createRenderBuffer(w, h)) {
        impl.textureCache.reset();
        return false;
    }
    width = w;
    height = h;
    pixelType = PixelType::u8c4;
    calculateStride(w, 0, 0);
    updateTimeStamp();
    return true;
}

bool GLBuffer::upload(std::uint8_t const* data, int sourceStride, int w, int h, PixelType pt,
                      quarn::optional<AsyncParameters> async) {
    // No pixels (a side of 0) reads no row, so any stride will do, as for a download.
    if (data != nullptr && w >= 1 && h >= 1 &&
        static_cast<std::int64_t>(sourceStride) < static_cast<std::int64_t>(w) * getBytesPerPixel(pt)) {
        return false;
    }
    if (!verifyContext()) return false;
    auto& impl = *impl_;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active() || !fitsTextureSize(w, h) || !create(w, h, pt, {})) return false;
    // The empty shape of an empty buffer: no image to send anything to (texture 0 is not ours).
    if (data == nullptr || !impl.hasImage()) {
        updateTimeStamp();
        return true;
    }
    if (impl.textureCache) {
        bool const done = impl.textureCache->upload(data, sourceStride, w, h, pt == PixelType::u8c3);
        if (done) updateTimeStamp();
        return done;
    }

    TextureStorage const& storage = impl.storage;
    bool const toHalf = isFloat32Host(pt) && storage.type == GL_HALF_FLOAT;
    int const elements = w * storage.channels;
    std::int64_t const packedRow = static_cast<std::int64_t>(w) * storage.texelBytes;
    detail::GLErrorScope const errors;
    glBindTexture(GL_TEXTURE_2D, impl.textureHandle);
    bool delivered = true;
    bool const ringed = async && async->numBuffers > 0 && impl.majorVersion() >= 3;
    if (ringed) {
        if (!impl.unpackPBO) {
            impl.unpackPBO = std::make_unique<UnpackPBO>(storage.format, storage.type, w, h,
                                                          static_cast<int>(packedRow), async->numBuffers);
        } else {
            impl.unpackPBO->create(storage.format, storage.type, w, h, static_cast<int>(packedRow), async->numBuffers);
        }
    }
    if (ringed && impl.unpackPBO->hasBuffers()) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        impl.unpackPBO->lock();
        auto* mapped = static_cast<std::uint8_t*>(impl.unpackPBO->getData());
        if (mapped != nullptr) {
            if (toHalf) {
                Conversion::convertFloatToFloat16(reinterpret_cast<float const*>(data), sourceStride,
                                                  reinterpret_cast<std::int16_t*>(mapped), static_cast<int>(packedRow),
                                                  elements, h);
            } else {
                for (int row = 0; row < h; ++row) {
                    std::memcpy(mapped + packedRow * row, data + static_cast<std::int64_t>(sourceStride) * row,
                                static_cast<std::size_t>(packedRow));
                }
            }
        } else {
            delivered = false;
        }
        impl.unpackPBO->unlock();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    } else if (toHalf) {
        std::uint8_t* halves = detail::stagingBytes(impl.stagingImage, static_cast<std::size_t>(packedRow) * h);
        Conversion::convertFloatToFloat16(reinterpret_cast<float const*>(data), sourceStride,
                                          reinterpret_cast<std::int16_t*>(halves), static_cast<int>(packedRow),
                                          elements, h);
        detail::texSubImageRows(0, 0, w, detail::HostRows{halves, packedRow, packedRow, h}, storage.texelBytes,
                                storage.format, storage.type, impl.majorVersion(), impl.rowStaging);
    } else {
        detail::texSubImageRows(0, 0, w, detail::HostRows{data, sourceStride, packedRow, h}, storage.texelBytes,
                                storage.format, storage.type, impl.majorVersion(), impl.rowStaging);
    }
    if (!errors.ok() || !delivered) return false;
    updateTimeStamp();
    return true;
}

bool GLBuffer::upload(std::uint8_t const* data, int sourceStride, int x, int y, int w, int h, int fullWidth,
                      int fullHeight, PixelType pt, quarn::optional<AsyncParameters>) {
    if (!isCacheType(pt)) return false;
    bool const inside = fullWidth >= 0 && fullHeight >= 0 && x >= 0 && y >= 0 && w >= 0 && h >= 0 &&
                        static_cast<std::int64_t>(x) + w <= fullWidth && static_cast<std::int64_t>(y) + h <= fullHeight;
    bool const fits = inside && (data == nullptr || w < 1 || h < 1 ||
                                 static_cast<std::int64_t>(sourceStride) >=
                                     static_cast<std::int64_t>(fullWidth) * getBytesPerPixel(pt));
    // For a full size create can make (0 x 0 included), a rectangle outside it or source rows
    // shorter than it (for a rectangle with pixels: one of none reads no row) are refused
    // before create would drop the image for a copy that cannot run. Any other side below 1 is
    // create's to refuse, releasing the image as create does.
    bool const creatable = (fullWidth >= 1 && fullHeight >= 1) || (fullWidth == 0 && fullHeight == 0);
    if (creatable && !fits) return false;
    if (!verifyContext()) return false;
    detail::GLContextGuard const guard(impl_->context.get());
    if (!guard.active() || !fitsTextureSize(fullWidth, fullHeight) || !create(fullWidth, fullHeight, pt, {}) ||
        !fits) {
        return false;
    }
    // An image of no size (an empty buffer's 0 x 0) has no pixel to write; the cache may even be
    // missing (the copy of an empty buffer keeps only its type).
    if (!impl_->hasImage()) {
        updateTimeStamp();
        return true;
    }
    bool const done = impl_->textureCache->upload(data, sourceStride, x, y, w, h, fullWidth, fullHeight,
                                                  pt == PixelType::u8c3);
    if (done) updateTimeStamp();
    return done;
}

bool GLBuffer::upload(CPUBufferView const& view, quarn::optional<AsyncParameters> async) {
    return upload(view.getData(true), view.stride, view.width, view.height, view.pixelType, async);
}

bool GLBuffer::download(std::uint8_t* data, int destinationStride, int w, int h,
                        quarn::optional<AsyncParameters> async) const {
    if (w < 0 || h < 0) return false;
    // No pixels asked for: nothing to read and no row to write, so neither the buffer's size nor
    // the stride is in the way; done whenever there is a context to read with.
    if (w == 0 || h == 0) return impl_->context != nullptr;
    if (w > width || h > height) return false;
    if (static_cast<std::int64_t>(destinationStride) < static_cast<std::int64_t>(w) * getBytesPerPixel()) return false;
    if (data == nullptr) return false;
    bool copied = false;
    return readImage(w, h, async, [&] { return HostRows{data, destinationStride}; }, copied);
}

bool GLBuffer::readImage(int w, int h, quarn::optional<AsyncParameters> const& async,
                         std::function<HostRows()> const& rows, bool& copied) const {
    copied = false;
    auto& impl = const_cast<Impl_&>(*impl_);
    if (!impl.context || !impl.hasImage()) return false;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return false;
    if (impl.textureCache) {
        HostRows const target = rows();
        if (target.data == nullptr) return false;
        copied = impl.textureCache->download(target.data, target.stride, w, h, pixelType == PixelType::u8c3, !async);
        return copied;
    }

    TextureStorage const& storage = impl.storage;
    detail::GLErrorScope const errors;
    detail::FramebufferBindingScope const binding(impl.majorVersion());
    glBindFramebuffer(GL_FRAMEBUFFER, impl.framebufferHandle);
    glBindTexture(GL_TEXTURE_2D, impl.textureHandle);
    struct TextureUnbind {
        ~TextureUnbind() { glBindTexture(GL_TEXTURE_2D, 0); }
    } const unbind;  // texture 0 is bound again on every way out
    if (impl.majorVersion() >= 3) glReadBuffer(impl.colorAttachment);
    ReadPlan const plan = impl.readPlanFor();
    bool const converted = !plan.native || (isFloat32Host(pixelType) && storage.type == GL_HALF_FLOAT);
    std::int64_t const packedRow = static_cast<std::int64_t>(w) * plan.pixelBytes;

    bool written = false;
    bool const ringed = async && async->numBuffers > 0 && impl.majorVersion() >= 3;
    if (ringed && impl.packPBOFor(plan, w, h, async->numBuffers) != nullptr) {
        // While the ring fills, lock only starts the read of this frame and nothing comes back;
        // afterwards the mapped buffer holds the frame read numBuffers downloads earlier.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        bool ready = true;
        impl.packPBO->lock();
        if (!impl.packPBO->isFilling()) {
            auto const* mapped = static_cast<std::uint8_t const*>(impl.packPBO->getData());
            HostRows const target = mapped != nullptr ? rows() : HostRows{nullptr, 0};
            if (target.data != nullptr) {
                unpackReadRows(mapped, packedRow, plan, storage, pixelType, target.data, target.stride, w, h,
                               impl.rowStaging);
                written = true;
            } else {
                ready = false;
            }
        }
        impl.packPBO->unlock();
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (!ready) return false;
    } else {
        HostRows const target = rows();
        if (target.data == nullptr) return false;
        if (!converted) {
            detail::readPixelRows(w, h, plan.pixelBytes, plan.format, plan.type, target.data, target.stride,
                                  impl.majorVersion(), impl.rowStaging);
        } else {
            std::uint8_t* block = detail::stagingBytes(impl.stagingImage, static_cast<std::size_t>(packedRow) * h);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, w, h, plan.format, plan.type, block);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            unpackReadRows(block, packedRow, plan, storage, pixelType, target.data, target.stride, w, h,
                           impl.rowStaging);
        }
        written = true;
    }
    if (!errors.ok()) return false;
    copied = written;
    return true;
}

bool GLBuffer::download(CPUBuffer& destination, quarn::optional<AsyncParameters> async) const {
    bool copied = false;
    return download(destination, async, copied);
}

bool GLBuffer::download(CPUBuffer& destination, quarn::optional<AsyncParameters> async, bool& copied) const {
    copied = false;
    // An empty image makes the destination empty too (create's failure line reports it), so a
    // reused host buffer never keeps its previous frame under a success. A host buffer that takes
    // the empty shape as it is holds the empty frame once the read of no pixels is done (which
    // needs a context), and is stamped as any filled one is.
    if (isEmpty()) {
        copied = true;
        if (!destination.create(width, height, pixelType, {})) return true;
        if (!download(destination.getData(true), destination.stride, width, height, async)) return false;
        destination.updateTimeStamp();
        return true;
    }
    if (ringDownloadFills(async)) {
        // The ring only starts reading this frame: nothing comes back, and the host buffer is
        // not touched (not even shaped), so that a re-shaped buffer of undefined pixels with a
        // fresh time stamp is never passed on as a frame.
        return readImage(width, height, async, [] { return HostRows{nullptr, 0}; }, copied);
    }
    // A host copy that cannot be made is a failure: true would hand on a host buffer without
    // the frame (emptied, or still holding an earlier one) as if it carried it.
    if (!destination.create(width, height, pixelType, {})) return false;
    if (!download(destination.getData(true), destination.stride, width, height, async)) return false;
    copied = true;
    destination.updateTimeStamp();
    return true;
}

bool GLBuffer::ringDownloadFills(quarn::optional<AsyncParameters> const& async) const {
    auto& impl = const_cast<Impl_&>(*impl_);
    if (!async || async->numBuffers <= 0 || !impl.context || !impl.hasImage() || impl.textureCache) return false;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active() || impl.majorVersion() < 3) return false;
    detail::FramebufferBindingScope const binding(impl.majorVersion());
    glBindFramebuffer(GL_FRAMEBUFFER, impl.framebufferHandle);
    glReadBuffer(impl.colorAttachment);
    PackPBO const* ring = impl.packPBOFor(impl.readPlanFor(), width, height, async->numBuffers);
    return ring != nullptr && ring->isFilling();
}

std::uint8_t const* GLBuffer::getData(bool finish) const {
    return impl_->textureCache ? impl_->textureCache->getConstData(finish) : nullptr;
}

std::uint8_t* GLBuffer::getData(bool finish) {
    return impl_->textureCache ? impl_->textureCache->getData(finish) : nullptr;
}

std::uint8_t const* GLBuffer::getData(int x, int y, bool finish) const {
    std::uint8_t const* base = getData(finish);
    if (base == nullptr) return nullptr;
    return base + static_cast<std::int64_t>(impl_->textureCache->getStride()) * y + static_cast<std::int64_t>(x) * 4;
}

std::uint8_t* GLBuffer::getData(int x, int y, bool finish) {
    std::uint8_t* base = getData(finish);
    if (base == nullptr) return nullptr;
    return base + static_cast<std::int64_t>(impl_->textureCache->getStride()) * y + static_cast<std::int64_t>(x) * 4;
}

void GLBuffer::release() { delete this; }

void GLBuffer::lock(BufferAccessType) {
    if (impl_->textureCache) impl_->textureCache->lock();
}

void GLBuffer::unlock() {
    if (impl_->textureCache) impl_->textureCache->unlock();
}

void GLBuffer::zero() {
    if (!verifyContext()) return;
    auto& impl = *impl_;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active() || !impl.hasImage()) return;
    glBindTexture(GL_TEXTURE_2D, impl.textureHandle);
    detail::FramebufferBindingScope const binding(impl.majorVersion());
    if (impl.textureCache) {
        // Bound here, not through the cache's bindFramebuffer: that would replace the binding a
        // caller's bindFramebuffer saved, and the caller's unbindFramebuffer would then leave the
        // cache's framebuffer bound instead of the caller's.
        glBindFramebuffer(GL_FRAMEBUFFER, impl.textureCache->getFramebufferHandle());
        if (impl.textureCache->getTextureHandle() != 0) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   impl.textureCache->getTextureHandle(), 0);
        }
        impl.textureCache->markWritten();
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, impl.framebufferHandle);
    }
    glViewport(0, 0, width, height);
    if (impl.storage.kind == TexelKind::integer && impl.textureHandle != 0) {
        // Both integer types (u16c1 and u16c2): glClear leaves an integer colour buffer
        // undefined, so zeroFill would not zero it.
        GLuint const zeros[4] = {0, 0, 0, 0};
        glClearBufferuiv(GL_COLOR, selectDrawBuffer(impl.colorAttachment), zeros);
    } else {
        if (impl.majorVersion() >= 3 && impl.textureHandle != 0) selectDrawBuffer(impl.colorAttachment);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (impl.renderbufferHandle != 0) glClear(GL_DEPTH_BUFFER_BIT);
    glBindTexture(GL_TEXTURE_2D, 0);
    updateTimeStamp();
}

std::unique_ptr<Buffer> GLBuffer::clone() const { return std::make_unique<GLBuffer>(*this); }

void GLBuffer::assign(Buffer const& other) {
    CPUBufferView view;
    if (auto const* buffer = dynamic_cast<CPUBuffer const*>(&other)) {
        view = *buffer;
    } else if (auto const* given = dynamic_cast<CPUBufferView const*>(&other)) {
        view = *given;
    } else if (auto const* span = dynamic_cast<CPUBufferSpan const*>(&other)) {
        view = *span;
    } else if (auto const* gl = dynamic_cast<GLBuffer const*>(&other)) {
        *this = *gl;
        return;
    } else {
        throw std::invalid_argument("Input Buffer type is not supported");
    }
    *this = view;
}

bool GLBuffer::isSameType(Buffer const& other) const { return dynamic_cast<GLBuffer const*>(&other) != nullptr; }

int GLBuffer::calculateStride(int, int, int) {
    auto const& impl = *impl_;
    if (impl.textureCache && impl.textureCache->getStride() != 0)
        stride = impl.textureCache->getStride();
    else if (impl.textureCache)  // a renderbuffer: rows of four bytes per pixel
        stride = static_cast<int>(static_cast<std::int64_t>(width) * 4);
    else
        stride = static_cast<int>(static_cast<std::int64_t>(width) * texelBytesOf(impl.storage, pixelType));
    return stride;
}

void GLBuffer::copyFrom(GLBuffer const& source, int x, int y, int w, int h) {
    // A size below 1 x 1 reads no pixel of the source, wherever it lies: it is create's to answer
    // (an empty cache of the source's type, or an own texture of no size refused and logged).
    // Otherwise a rectangle outside the source, or a source without an image, leaves the buffer
    // as it is rather than re-creating it for a copy that cannot run.
    if (&source == this) return;
    bool const noPixels = w < 1 || h < 1;
    bool const inside = x >= 0 && y >= 0 && static_cast<std::int64_t>(x) + w <= source.width &&
                        static_cast<std::int64_t>(y) + h <= source.height;
    if (!noPixels && (!inside || !source.impl_->hasImage())) return;
    setContext(source.impl_->context);
    if (!verifyContext()) return;
    auto& impl = *impl_;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return;
    if (!create(w, h, source.pixelType, {})) return;
    colorSpace = source.colorSpace;
    setFrameIndex(source.getFrameIndex());
    if (noPixels) {
        updateTimeStamp();
        return;
    }
    if (impl.majorVersion() >= 3) {
        // Both framebuffer bindings go back to what the caller had bound, not to 0: a caller
        // copying while its own target is bound would otherwise draw its next pass into the
        // default framebuffer.
        detail::FramebufferBindingScope const binding(3);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source.impl_->activeFramebuffer());
        glReadBuffer(source.impl_->textureCache ? GL_COLOR_ATTACHMENT0 : source.impl_->colorAttachment);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, impl.activeFramebuffer());
        selectDrawBuffer(impl.textureCache ? GL_COLOR_ATTACHMENT0 : impl.colorAttachment);
        glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (impl.textureCache) impl.textureCache->markWritten();
    } else {
        // Below ES 3 there is no blit: the pixels go through the host.
        std::int64_t const hostStride = static_cast<std::int64_t>(source.width) * source.getBytesPerPixel();
        std::vector<std::uint8_t> host(static_cast<std::size_t>(hostStride) * source.height);
        if (!source.download(host.data(), static_cast<int>(hostStride), source.width, source.height)) return;
        upload(host.data() + hostStride * y + static_cast<std::int64_t>(x) * source.getBytesPerPixel(),
               static_cast<int>(hostStride), w, h, source.pixelType);
    }
    updateTimeStamp();
}

void GLBuffer::setContext(std::shared_ptr<GLContext> context) {
    impl_->context = std::move(context);
    if (impl_->textureCache) impl_->textureCache->setContext(impl_->context);
}

std::shared_ptr<GLContext> GLBuffer::getContext() const { return impl_->context; }

bool GLBuffer::verifyContext() {
    if (!impl_->context) {
        impl_->context = GLContextFactory::instance().create();
        if (impl_->textureCache) impl_->textureCache->setContext(impl_->context);
    }
    return impl_->context != nullptr;
}

unsigned int GLBuffer::getTextureHandle() const {
    return impl_->textureCache ? impl_->textureCache->getTextureHandle() : impl_->textureHandle;
}

unsigned int GLBuffer::getFramebufferHandle() const { return impl_->activeFramebuffer(); }

unsigned int GLBuffer::getRenderbufferHandle() const {
    return impl_->textureCache ? impl_->textureCache->getRenderbufferHandle() : impl_->renderbufferHandle;
}

void GLBuffer::setTexture(unsigned int texture) {
    auto& impl = *impl_;
    if (impl.textureHandle != 0 && impl.textureHandle != texture) {
        ShareGroupScope const scope(impl.context.get());
        if (scope.active()) glDeleteTextures(1, &impl.textureHandle);
    }
    impl.textureHandle = texture;
}

void GLBuffer::bindTexture() const {
    auto const& impl = *impl_;
    if (impl.textureCache) {
        impl.textureCache->bindTexture();
        return;
    }
    detail::GLContextGuard const guard(impl.context.get());
    if (guard.active() && impl.textureHandle != 0) glBindTexture(GL_TEXTURE_2D, impl.textureHandle);
}

void GLBuffer::unbindTexture() const {
    auto const& impl = *impl_;
    if (impl.textureCache) {
        impl.textureCache->unbindTexture();
        return;
    }
    detail::GLContextGuard const guard(impl.context.get());
    if (guard.active()) glBindTexture(GL_TEXTURE_2D, 0);
}

void GLBuffer::bindFramebuffer() const {
    auto& impl = const_cast<Impl_&>(*impl_);
    if (impl.textureCache) {
        impl.textureCache->bindFramebuffer();
        return;
    }
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active() || impl.framebufferHandle == 0) return;
    impl.savedFramebuffer = detail::glInteger(GL_FRAMEBUFFER_BINDING);
    glBindFramebuffer(GL_FRAMEBUFFER, impl.framebufferHandle);
}

void GLBuffer::unbindFramebuffer() const {
    auto const& impl = *impl_;
    if (impl.textureCache) {
        impl.textureCache->unbindFramebuffer();
        return;
    }
    detail::GLContextGuard const guard(impl.context.get());
    if (guard.active()) glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(impl.savedFramebuffer));
}

void GLBuffer::bindRenderbuffer() const {
    auto const& impl = *impl_;
    if (impl.textureCache) {
        impl.textureCache->bindRenderbuffer();
        return;
    }
    detail::GLContextGuard const guard(impl.context.get());
    if (guard.active() && impl.renderbufferHandle != 0) glBindRenderbuffer(GL_RENDERBUFFER, impl.renderbufferHandle);
}

void GLBuffer::unbindRenderbuffer() const {
    auto const& impl = *impl_;
    if (impl.textureCache) {
        impl.textureCache->unbindRenderbuffer();
        return;
    }
    detail::GLContextGuard const guard(impl.context.get());
    if (guard.active()) glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

void GLBuffer::discardFramebuffer() {
#ifdef CALVORA_TEST_HOOKS
    discardFramebufferCalls.fetch_add(1, std::memory_order_relaxed);
#endif
    if (!verifyContext()) return;
    auto& impl = *impl_;
    if (impl.textureCache) {
        impl.textureCache->discardFramebuffer();
        return;
    }
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active() || impl.framebufferHandle == 0) return;
    detail::FramebufferBindingScope const binding(impl.majorVersion());
    glBindFramebuffer(GL_FRAMEBUFFER, impl.framebufferHandle);
    detail::discardColorAttachment(impl.majorVersion());
}

void GLBuffer::setColorAttachment(int attachment) { impl_->colorAttachment = static_cast<GLenum>(attachment); }

int GLBuffer::getColorAttachment() const { return static_cast<int>(impl_->colorAttachment); }

int GLBuffer::getMaxWidth() const {
    detail::GLContextGuard const guard(impl_->context.get());
    return guard.active() ? detail::glInteger(GL_MAX_TEXTURE_SIZE) : 0;
}

int GLBuffer::getMaxHeight() const { return getMaxWidth(); }

GLBuffer::RenderProperties* GLBuffer::getRenderProperties() const {
    return impl_->context ? impl_->renderProperties.get() : nullptr;
}

void GLBuffer::getFunctionPointers() {}

unsigned int GLBuffer::getInternalFormat() const {
    return impl_->textureHandle != 0 ? impl_->storage.internalFormat : 0;
}

void detail::registerGlBuffer(BufferFactory& factory) { factory.registerStatic("GLBuffer", &GLBuffer::create); }

}  // namespace quarn::filterChain
