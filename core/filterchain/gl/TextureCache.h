#pragma once

// An 8-bit four-channel image that the GL samples and renders into as a GL_RGBA8 texture with
// its framebuffer, and that the CPU reads and writes through a host mirror in B, G, R, A
// order (16-byte aligned, rows width × 4 rounded up to 64 bytes). GLBuffer keeps its u8c3 and
// u8c4 images in one; createRenderBuffer makes a framebuffer with a colour renderbuffer
// instead.
//
// The mirror is not shared memory: host reads (lock, getData, getConstData, download) first
// read the image back, and host writes reach the texture at unlock (and through upload).
// Between lock and unlock the GL may write the image as well: getData and download show those
// writes beside the host's own, and unlock sends only the bytes the host changed, so the GL's
// writes stay. Locks nest: a lock taken while locked keeps the host's pending writes, every
// unlock sends the writes made so far, and the cache stays locked until the last unlock. A
// renderbuffer has no host memory: its stride is 0 and its data null.
//
// GL work runs under the context guard; no GL call is made without a current context.

#include "quarn/tools/PropagateConst.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

class GLContext;

class TextureCache {
public:
    TextureCache();
    virtual ~TextureCache();
    TextureCache(TextureCache const&) = delete;
    TextureCache& operator=(TextureCache const&) = delete;

    void setContext(std::shared_ptr<GLContext> context);
    std::shared_ptr<GLContext> const& getContext() const;
    // Without a context, asks the context factory for one (so that it joins the share group);
    // whether the cache has a context afterwards.
    bool verifyContext();

    // Image mode of the size: true without change when the cache already holds an image of
    // that size, or is empty and asked for 0 × 0; false without a context (nothing changes),
    // else false with the old image released and the size 0 × 0 when the size is not positive
    // or the objects cannot be made. A renderbuffer of the size is replaced by an image.
    bool create(int width, int height);
    // Renderbuffer mode: a framebuffer with a GL_RGBA8 colour renderbuffer of the size; on
    // success both stay bound (GL_FRAMEBUFFER, GL_RENDERBUFFER) in the current context.
    bool createRenderBuffer(int width, int height);

    // Whole image from RGB (rgb) or RGBA rows; false for a source stride below a row of pixels, else
    // false when create of the size is (an empty cache's 0 × 0 is true, with nothing written).
    bool upload(std::uint8_t const* data, int stride, int width, int height, bool rgb, bool unused = true);
    // The rectangle (x, y, width, height) of a fullWidth × fullHeight source image, written to
    // the same place. A cache of another size (or a new image nothing was written to yet) is
    // first filled with the bytes 0, 128, 128, 255 (B, G, R, A). For a full size create can make,
    // a rectangle outside it gives false before anything changes; otherwise false when create
    // of the full size is (a full size below 1 × 1 releases the image as create does).
    bool upload(void const* data, int stride, int x, int y, int width, int height, int fullWidth, int fullHeight,
                bool rgb, bool unused = true);
    // RGB (rgb) or RGBA rows out, a render buffer's read through its framebuffer. No pixels (a
    // side of 0, the other not negative) is true whenever there is a context, even without an
    // image. Otherwise false without a context or an image, for a negative side, a size larger
    // than the cache's and for a destination stride below a row. While locked, an image's
    // download gives what the host sees (its writes since the lock with the GL's).
    bool download(std::uint8_t* data, int stride, int width, int height, bool rgb, bool finish) const;

    // Without a context these do nothing. bindFramebuffer attaches the image to the framebuffer
    // again; unbindFramebuffer restores the binding that bindFramebuffer found.
    void bindTexture() const;
    void unbindTexture() const;
    void bindFramebuffer() const;
    void unbindFramebuffer() const;
    void bindRenderbuffer() const;
    void unbindRenderbuffer() const;

    // Host access to the mirror: lock reads the image back, unlock sends the bytes the host
    // changed since to the texture; the caller's texture binding stays. A nested lock keeps the
    // host's pending writes and needs its own unlock.
    void lock() const;
    void unlock() const;
    // Bytes per mirror row; 0 without an image (a renderbuffer too).
    int getStride() const;
    // The mirror, read back from the image first (while locked, keeping the host's writes);
    // finish waits for the context's work (glFinish), else it is only submitted (glFlush).
    // Null without an image.
    std::uint8_t const* getConstData(bool finish) const;
    std::uint8_t* getData(bool finish) const;

    unsigned int getTextureHandle() const;
    unsigned int getFramebufferHandle() const;
    // The image was written through the framebuffer handle (a blit): it is no longer new.
    void markWritten();
    unsigned int getRenderbufferHandle() const;
    int getWidth() const;
    int getHeight() const;

    // Invalidates the colour attachment of the cache's framebuffer, keeping the caller's
    // framebuffer binding.
    void discardFramebuffer();
    bool getUseInterpolation() const;
    // Stores the flag and sets the texture's filters (linear or nearest) when it changes; a cache
    // without a context first obtains one (verifyContext), and stores nothing when it cannot.
    void setUseInterpolation(bool value);

private:
    // The objects of image mode (a texture) or renderbuffer mode, with the framebuffer.
    bool makeObjects(bool image, int width, int height);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::filterChain
