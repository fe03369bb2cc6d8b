#include "core/filterchain/gl/TextureCache.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <GLES3/gl3.h>

#include "core/filterchain/CacheAlignedDeleter.h"
#include "core/filterchain/detail/RowCopy.h"
#include "core/filterchain/gl/EaglContext.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/detail/GLTransfer.h"
#include "core/imageprocessing/ColorSpaceConverter.h"

namespace quarn::filterChain {

namespace {

using imageProcessing::ColorSpaceConverter;

enum class CacheMode { empty, image, renderbuffer };

constexpr int cacheMirrorRowAlignment = 64;

GLint textureFilterFor(bool interpolation) { return interpolation ? GL_LINEAR : GL_NEAREST; }

}  // namespace

struct TextureCache::Impl {
    int majorVersion() const { return context ? context->getMajorVersion() : 0; }
    int bytesPerHostPixel(bool rgb) const { return rgb ? 3 : 4; }

    // Deletes the GL objects; runs with a context of the share group current.
    void deleteObjects() {
        if (texture == 0 && framebufferHandle == 0 && renderbufferHandle == 0) return;
        ShareGroupScope const scope(context.get());
        if (scope.active()) {
            if (framebufferHandle != 0) glDeleteFramebuffers(1, &framebufferHandle);
            if (renderbufferHandle != 0) glDeleteRenderbuffers(1, &renderbufferHandle);
            if (texture != 0) glDeleteTextures(1, &texture);
        }
        texture = framebufferHandle = renderbufferHandle = 0;
        mode = CacheMode::empty;
    }

    bool allocateMirror(int w, int h) {
        mirrorStride = static_cast<int>(detail::alignUp(static_cast<std::int64_t>(w) * 4, cacheMirrorRowAlignment));
        auto const bytes = static_cast<std::uint64_t>(mirrorStride) * static_cast<std::uint64_t>(h);
        mirror.reset(static_cast<std::uint8_t*>(detail::cacheAlignedMalloc(bytes, 16)));
        return mirror != nullptr;
    }

    // Reads the image back into the mirror (B, G, R, A); a context is current.
    void readBackIntoMirror() {
        if (mode == CacheMode::empty || mirror == nullptr) return;
        readBack(mirror.get());
    }

    // Reads the image into rows of mirrorStride bytes (B, G, R, A); a context is current.
    void readBack(std::uint8_t* into) {
        detail::FramebufferBindingScope const binding(majorVersion());
        glBindFramebuffer(GL_FRAMEBUFFER, framebufferHandle);
        int const packed = width * 4;
        std::uint8_t* rgba = detail::stagingBytes(staging, static_cast<std::size_t>(packed) * height);
        detail::readPixelRows(width, height, 4, GL_RGBA, GL_UNSIGNED_BYTE, rgba, packed, majorVersion(), rowStaging);
        ColorSpaceConverter::RGBAToBGRA(rgba, packed, into, mirrorStride, width, height);
    }

    std::size_t mirrorBytes() const {
        return static_cast<std::size_t>(mirrorStride) * static_cast<std::size_t>(height);
    }

    // Remembers the image as the host sees it at lock, so that unlock can tell the host's
    // writes from the GL's.
    void rememberLockedImage() {
        std::uint8_t const* pixels = mirror.get();
        lockedImage.assign(pixels, pixels + mirrorBytes());
    }

    // While locked, the GL may write the image too (uploads, fills, blits, rendering). The
    // mirror takes the image as it now is, except for the bytes the host changed since the lock
    // (or the last merge), which stay: neither side's writes are lost. Whether the host changed
    // any byte; a context is current.
    bool mergeGlWrites() {
        if (mirror == nullptr || lockedImage.size() != mirrorBytes()) return false;
        std::vector<std::uint8_t> current(mirrorBytes());
        readBack(current.data());
        bool hostWrote = false;
        std::size_t const rowBytes = static_cast<std::size_t>(width) * 4;
        for (int y = 0; y < height; ++y) {
            std::size_t const start = static_cast<std::size_t>(mirrorStride) * static_cast<std::size_t>(y);
            std::uint8_t* host = mirror.get() + start;
            std::uint8_t const* atLock = lockedImage.data() + start;
            std::uint8_t const* now = current.data() + start;
            for (std::size_t i = 0; i < rowBytes; ++i) {
                if (host[i] == atLock[i]) {
                    host[i] = now[i];
                } else {
                    hostWrote = true;
                }
            }
        }
        lockedImage.swap(current);
        return hostWrote;
    }

    // Sends the mirror to the texture; a context is current.
    void sendMirror() {
        if (mode != CacheMode::image || mirror == nullptr) return;
        int const packed = width * 4;
        std::uint8_t* rgba = detail::stagingBytes(staging, static_cast<std::size_t>(packed) * height);
        ColorSpaceConverter::RGBAToBGRA(mirror.get(), mirrorStride, rgba, packed, width, height);
        // unlock hands the pixels over without taking the caller's texture binding away.
        GLint callers = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &callers);
        glBindTexture(GL_TEXTURE_2D, texture);
        detail::texSubImageRows(0, 0, width, detail::HostRows{rgba, packed, packed, height}, 4, GL_RGBA,
                                GL_UNSIGNED_BYTE, majorVersion(), rowStaging);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(callers));
    }

    // Writes width × height host pixels (RGB or RGBA rows) to the texture at (x, y); the
    // texture is bound.
    void writeRectangle(std::uint8_t const* data, int stride, int x, int y, int w, int h, bool rgb) {
        if (w == 0 || h == 0) return;
        if (!rgb) {
            detail::texSubImageRows(x, y, w, detail::HostRows{data, stride, static_cast<std::int64_t>(w) * 4, h}, 4,
                                    GL_RGBA, GL_UNSIGNED_BYTE, majorVersion(), rowStaging);
            return;
        }
        // R, G, B into the mirror as B, G, R, 255, and from there as R, G, B, A to the GL.
        std::uint8_t* const region = mirror.get() + static_cast<std::int64_t>(mirrorStride) * y + x * 4;
        ColorSpaceConverter::RGBToBGRA(data, stride, region, mirrorStride, w, h);
        int const packed = w * 4;
        std::uint8_t* rgba = detail::stagingBytes(staging, static_cast<std::size_t>(packed) * h);
        ColorSpaceConverter::RGBAToBGRA(region, mirrorStride, rgba, packed, w, h);
        detail::texSubImageRows(x, y, w, detail::HostRows{rgba, packed, packed, h}, 4, GL_RGBA, GL_UNSIGNED_BYTE,
                                majorVersion(), rowStaging);
    }

    std::shared_ptr<GLContext> context;
    CacheMode mode = CacheMode::empty;
    GLuint texture = 0;
    GLuint framebufferHandle = 0;
    GLuint renderbufferHandle = 0;
    int width = 0;
    int height = 0;
    bool useInterpolation = false;
    std::unique_ptr<std::uint8_t[], CacheAlignedDeleter<std::uint8_t>> mirror;
    int mirrorStride = 0;
    int lockDepth = 0;  // locks taken and not yet undone by an unlock
    bool fresh = false;  // an image made and not yet written: its pixels are undefined
    GLint savedFramebuffer = 0;
    std::vector<std::uint8_t> staging;
    std::vector<std::uint8_t> rowStaging;
    std::vector<std::uint8_t> lockedImage;  // the image as the host last saw it while locked
};

TextureCache::TextureCache() : Impl_(std::make_unique<Impl>()) {}

TextureCache::~TextureCache() { Impl_->deleteObjects(); }

void TextureCache::setContext(std::shared_ptr<GLContext> context) { Impl_->context = std::move(context); }

std::shared_ptr<GLContext> const& TextureCache::getContext() const { return Impl_->context; }

bool TextureCache::verifyContext() {
    if (!Impl_->context) Impl_->context = GLContextFactory::instance().create();
    return Impl_->context != nullptr;
}

bool TextureCache::create(int w, int h) { return makeObjects(true, w, h); }

bool TextureCache::createRenderBuffer(int w, int h) { return makeObjects(false, w, h); }

bool TextureCache::makeObjects(bool image, int w, int h) {
    auto& impl = *Impl_;
    CacheMode const wanted = image ? CacheMode::image : CacheMode::renderbuffer;
    // Unchanged size: nothing to do when the cache already is in the wanted mode, or is empty
    // and asked for its own 0 x 0. A cache of the size in the other mode is rebuilt: a render
    // buffer has no texture or host pixels for an image's uploads to write through, and an
    // image no renderbuffer to present.
    if (w == impl.width && h == impl.height && (impl.mode == wanted || impl.mode == CacheMode::empty)) return true;
    if (!verifyContext()) return false;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return false;
    impl.deleteObjects();
    impl.width = impl.height = 0;
    if (w < 1 || h < 1) return false;  // no objects of that size can be made
    detail::GLErrorScope const errors;
    if (image) {
        glGenTextures(1, &impl.texture);
        glBindTexture(GL_TEXTURE_2D, impl.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, textureFilterFor(impl.useInterpolation));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, textureFilterFor(impl.useInterpolation));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        GLint const internalFormat = impl.majorVersion() >= 3 ? GL_RGBA8 : GL_RGBA;
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        glGenRenderbuffers(1, &impl.renderbufferHandle);
        glBindRenderbuffer(GL_RENDERBUFFER, impl.renderbufferHandle);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    GLenum status = 0;
    {
        detail::FramebufferBindingScope const binding(impl.majorVersion());
        glGenFramebuffers(1, &impl.framebufferHandle);
        glBindFramebuffer(GL_FRAMEBUFFER, impl.framebufferHandle);
        if (image) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, impl.texture, 0);
        } else {
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, impl.renderbufferHandle);
        }
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    impl.mode = wanted;
    if (status != GL_FRAMEBUFFER_COMPLETE || !errors.ok() || !impl.allocateMirror(w, h)) {
        impl.deleteObjects();
        return false;
    }
    impl.width = w;
    impl.height = h;
    impl.lockDepth = 0;
    impl.fresh = true;
    if (!image) {
        // A render buffer is left bound with its framebuffer, ready to be rendered into or
        // presented; an image's create leaves the caller's bindings as they were.
        glBindFramebuffer(GL_FRAMEBUFFER, impl.framebufferHandle);
        glBindRenderbuffer(GL_RENDERBUFFER, impl.renderbufferHandle);
    }
    return true;
}

bool TextureCache::upload(std::uint8_t const* data, int stride, int w, int h, bool rgb, bool) {
    auto& impl = *Impl_;
    // No pixels (a side of 0) reads no row, so any stride will do, as for a download.
    if (data != nullptr && w >= 1 && h >= 1 && stride < static_cast<std::int64_t>(w) * impl.bytesPerHostPixel(rgb)) {
        return false;
    }
    if (!verifyContext()) return false;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active() || !create(w, h)) return false;
    // An image of no size (the empty cache's own 0 x 0) has no pixel to write.
    if (data == nullptr || w < 1 || h < 1) return true;
    detail::GLErrorScope const errors;
    impl.fresh = false;
    glBindTexture(GL_TEXTURE_2D, impl.texture);
    impl.writeRectangle(data, stride, 0, 0, w, h, rgb);
    glBindTexture(GL_TEXTURE_2D, 0);
    return errors.ok();
}

bool TextureCache::upload(void const* source, int stride, int x, int y, int w, int h, int fullWidth, int fullHeight,
                          bool rgb, bool) {
    auto& impl = *Impl_;
    auto const* data = static_cast<std::uint8_t const*>(source);
    bool const inside = fullWidth >= 0 && fullHeight >= 0 && x >= 0 && y >= 0 && w >= 0 && h >= 0 &&
                        static_cast<std::int64_t>(x) + w <= fullWidth && static_cast<std::int64_t>(y) + h <= fullHeight;
    bool const fits = inside && (data == nullptr || w < 1 || h < 1 ||
                                 stride >= static_cast<std::int64_t>(fullWidth) * impl.bytesPerHostPixel(rgb));
    // For a full size create can make, a rectangle outside it (or source rows shorter than it)
    // is refused before create would drop the image for a copy that cannot run. A full size no
    // image can be made for (a side below 1, other than an empty cache's own 0 x 0) is create's
    // to refuse: the old image is released as by any create of it.
    bool const creatable = (fullWidth >= 1 && fullHeight >= 1) ||
                           (fullWidth == impl.width && fullHeight == impl.height && impl.mode == CacheMode::empty);
    if (creatable && !fits) return false;
    if (!verifyContext()) return false;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return false;
    bool const resized = impl.mode != CacheMode::image || fullWidth != impl.width || fullHeight != impl.height;
    if (!create(fullWidth, fullHeight) || !fits) return false;
    // An image of no size (the empty cache's own 0 x 0) has no pixel to fill or write.
    if (fullWidth < 1 || fullHeight < 1) return true;
    // A GL buffer makes its cache at the full size before a rectangle upload, so a new image
    // reaches this point with its own size: fresh stands for it, and the pattern replaces the
    // undefined pixels of a new image whichever way it came. An image once written keeps the
    // pixels outside the rectangle.
    bool const fill = resized || impl.fresh;
    impl.fresh = false;
    detail::GLErrorScope const errors;
    glBindTexture(GL_TEXTURE_2D, impl.texture);
    if (fill) {
        // A new image starts as B 0, G 128, R 128, A 255 in memory: R, G, B, A = 128, 128, 0, 255.
        auto const pixels = static_cast<std::size_t>(fullWidth) * static_cast<std::size_t>(fullHeight);
        std::uint8_t* pattern = detail::stagingBytes(impl.staging, pixels * 4);
        for (std::size_t i = 0; i < pixels; ++i) {
            pattern[4 * i] = 128;
            pattern[4 * i + 1] = 128;
            pattern[4 * i + 2] = 0;
            pattern[4 * i + 3] = 255;
        }
        int const packed = fullWidth * 4;
        detail::texSubImageRows(0, 0, fullWidth, detail::HostRows{pattern, packed, packed, fullHeight}, 4, GL_RGBA,
                                GL_UNSIGNED_BYTE, impl.majorVersion(), impl.rowStaging);
    }
    if (data != nullptr) {
        int const bytesPerPixel = impl.bytesPerHostPixel(rgb);
        impl.writeRectangle(data + static_cast<std::int64_t>(stride) * y + static_cast<std::int64_t>(x) * bytesPerPixel,
                            stride, x, y, w, h, rgb);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return errors.ok();
}

bool TextureCache::download(std::uint8_t* data, int stride, int w, int h, bool rgb, bool finish) const {
    auto const& impl = *Impl_;
    if (!impl.context) return false;
    if (w < 0 || h < 0) return false;
    // No pixels asked for: nothing to read and no row to write, even from an empty cache.
    if (w == 0 || h == 0) return true;
    // A render buffer has no host memory, but its pixels are read through its framebuffer as a
    // texture's are: true with the rows left unwritten would report a read that did not happen.
    if (w > impl.width || h > impl.height || impl.mode == CacheMode::empty) return false;
    if (stride < static_cast<std::int64_t>(w) * impl.bytesPerHostPixel(rgb)) return false;
    if (data == nullptr) return false;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return false;
    auto& mutableImpl = const_cast<Impl&>(impl);
    detail::GLErrorScope const errors;
    if (impl.lockDepth > 0 && impl.mode == CacheMode::image) {
        // Locked, the image is what the host sees: its writes since the lock (not yet in the
        // texture) with the GL's beside them. An unlocked download reads the texture alone.
        if (finish) glFinish();
        (void)mutableImpl.mergeGlWrites();
        if (rgb) {
            ColorSpaceConverter::BGRAToRGB(impl.mirror.get(), impl.mirrorStride, data, stride, w, h);
        } else {
            ColorSpaceConverter::RGBAToBGRA(impl.mirror.get(), impl.mirrorStride, data, stride, w, h);
        }
        return errors.ok();
    }
    {
        detail::FramebufferBindingScope const binding(impl.majorVersion());
        glBindFramebuffer(GL_FRAMEBUFFER, impl.framebufferHandle);
        glBindTexture(GL_TEXTURE_2D, impl.texture);
        struct TextureUnbind {
            ~TextureUnbind() { glBindTexture(GL_TEXTURE_2D, 0); }
        } const unbind;  // texture 0 is bound again on every way out
        // Without finish nothing is flushed: glReadPixels below waits for the rendering it reads.
        if (finish) glFinish();
        if (rgb) {
            int const packed = w * 4;
            std::uint8_t* rgba = detail::stagingBytes(mutableImpl.staging, static_cast<std::size_t>(packed) * h);
            detail::readPixelRows(w, h, 4, GL_RGBA, GL_UNSIGNED_BYTE, rgba, packed, impl.majorVersion(),
                                  mutableImpl.rowStaging);
            ColorSpaceConverter::RGBAToRGB(rgba, packed, data, stride, w, h);
        } else {
            detail::readPixelRows(w, h, 4, GL_RGBA, GL_UNSIGNED_BYTE, data, stride, impl.majorVersion(),
                                  mutableImpl.rowStaging);
        }
    }
    return errors.ok();
}

void TextureCache::bindTexture() const {
    detail::GLContextGuard const guard(Impl_->context.get());
    if (guard.active()) glBindTexture(GL_TEXTURE_2D, Impl_->texture);
}

void TextureCache::unbindTexture() const {
    detail::GLContextGuard const guard(Impl_->context.get());
    if (guard.active()) glBindTexture(GL_TEXTURE_2D, 0);
}

void TextureCache::bindFramebuffer() const {
    detail::GLContextGuard const guard(Impl_->context.get());
    if (!guard.active()) return;
    auto& impl = const_cast<Impl&>(*Impl_);
    impl.savedFramebuffer = detail::glInteger(GL_FRAMEBUFFER_BINDING);
    impl.fresh = false;  // bound to be rendered into
    glBindFramebuffer(GL_FRAMEBUFFER, impl.framebufferHandle);
    // The image is attached again, so the framebuffer renders into it whatever was attached since.
    if (impl.texture != 0) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, impl.texture, 0);
    }
}

void TextureCache::unbindFramebuffer() const {
    detail::GLContextGuard const guard(Impl_->context.get());
    if (guard.active()) glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(Impl_->savedFramebuffer));
}

void TextureCache::bindRenderbuffer() const {
    detail::GLContextGuard const guard(Impl_->context.get());
    if (guard.active()) glBindRenderbuffer(GL_RENDERBUFFER, Impl_->renderbufferHandle);
}

void TextureCache::unbindRenderbuffer() const {
    detail::GLContextGuard const guard(Impl_->context.get());
    if (guard.active()) glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

void TextureCache::lock() const {
    auto& impl = const_cast<Impl&>(*Impl_);
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active() || impl.mode == CacheMode::empty) return;
    if (impl.lockDepth > 0) {
        // Already locked: reading the image back over the mirror would drop the host's pending
        // writes. They stay; the GL's writes since show beside them, as getData shows them.
        (void)impl.mergeGlWrites();
        if (impl.lockDepth < std::numeric_limits<int>::max()) ++impl.lockDepth;
        return;
    }
    impl.readBackIntoMirror();
    if (impl.mirror != nullptr) impl.rememberLockedImage();
    impl.lockDepth = 1;
}

void TextureCache::unlock() const {
    auto& impl = const_cast<Impl&>(*Impl_);
    if (impl.lockDepth == 0) return;
    bool const outermost = --impl.lockDepth == 0;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return;
    impl.fresh = false;
    // Only the host's own writes go to the image; what the GL wrote meanwhile stays. Every
    // unlock, a nested one too, hands over the writes made so far.
    bool const sent = impl.mode == CacheMode::image && impl.mergeGlWrites();
    if (sent) impl.sendMirror();
    if (outermost) {
        impl.lockedImage.clear();
    } else if (sent) {
        impl.rememberLockedImage();  // the image now holds the mirror; later writes count from here
    }
    glFlush();
}

// Only an image has host memory; a renderbuffer has none.
int TextureCache::getStride() const { return Impl_->mode == CacheMode::image ? Impl_->mirrorStride : 0; }

std::uint8_t const* TextureCache::getConstData(bool finish) const { return getData(finish); }

std::uint8_t* TextureCache::getData(bool finish) const {
    auto& impl = const_cast<Impl&>(*Impl_);
    if (impl.mode != CacheMode::image) return nullptr;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return nullptr;
    if (finish) {
        glFinish();
    } else {
        glFlush();
    }
    // Locked, the mirror shows the GL's writes made since the lock beside the host's own.
    if (impl.lockDepth > 0) {
        (void)impl.mergeGlWrites();
    } else {
        impl.readBackIntoMirror();
    }
    return impl.mirror.get();
}

unsigned int TextureCache::getTextureHandle() const { return Impl_->texture; }

unsigned int TextureCache::getFramebufferHandle() const { return Impl_->framebufferHandle; }

void TextureCache::markWritten() { Impl_->fresh = false; }

unsigned int TextureCache::getRenderbufferHandle() const { return Impl_->renderbufferHandle; }

int TextureCache::getWidth() const { return Impl_->width; }

int TextureCache::getHeight() const { return Impl_->height; }

void TextureCache::discardFramebuffer() {
    auto& impl = *Impl_;
    if (impl.framebufferHandle == 0 || !impl.context) return;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return;
    // The cache's own framebuffer and its colour attachment, as the buffer's own discard does.
    // A depth discard on whatever framebuffer is bound would miss the cache entirely: its
    // framebuffer has no depth attachment, another framebuffer (a GLBuffer's, with its depth
    // renderbuffer) would lose the depth of someone else's image, and on the default
    // framebuffer the attachment name is an invalid enum.
    detail::FramebufferBindingScope const binding(impl.majorVersion());
    glBindFramebuffer(GL_FRAMEBUFFER, impl.framebufferHandle);
    detail::discardColorAttachment(impl.majorVersion());
}

bool TextureCache::getUseInterpolation() const { return Impl_->useInterpolation; }

void TextureCache::setUseInterpolation(bool value) {
    auto& impl = *Impl_;
    if (value == impl.useInterpolation) return;
    // A cache without a context obtains one; without one the flag is not stored.
    if (!verifyContext()) return;
    detail::GLContextGuard const guard(impl.context.get());
    if (!guard.active()) return;
    impl.useInterpolation = value;
    if (impl.texture == 0) return;  // the flag waits for the next create
    glBindTexture(GL_TEXTURE_2D, impl.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, textureFilterFor(value));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, textureFilterFor(value));
    glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace quarn::filterChain
