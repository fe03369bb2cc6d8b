#pragma once

// The buffer of the OpenGL ES device: an image held by the GPU and bound to a shared
// GLContext. Most pixel types live in a texture the buffer owns, with a framebuffer and a
// depth renderbuffer; u8c3 and u8c4 live in a TextureCache, which the CPU can also address.
//
// Storage by pixel type:
//   u16c1, u16c2   GL_R16UI, GL_RG16UI (integer textures: always nearest filtering)
//   u8c1           GL_R8
//   f32c1/c2/c4    GL_R32F, GL_RG32F, GL_RGBA32F wherever the context can render to them,
//                  else GL_R16F, GL_RG16F, GL_RGBA16F (the host image stays 32-bit)
//   f16c1          GL_R16F
//   u8c3, u8c4     texture cache (GL_RGBA8; host mirror in B, G, R, A order)
//   s16c1, s32c1   refused: create gives false
// The stride is the byte length of one GPU row without alignment: width × the texel size of
// the format in force (the texture cache's mirror row for cache-backed buffers).
//
// Threads and contexts: all GL work runs on the calling thread under the context guard, which
// makes the buffer's context current for one operation when no context is current, and uses
// a current context unchanged. An operation whose context cannot be made current (for example
// while it is current on another thread) fails, and no GL call is made without a context.
// GL objects are deleted only with a context of the share group current (ShareGroupScope).
//
// Transfers with asynchronous parameters (from ES 3 on) go through rings of pixel buffer
// objects: an upload delivers the caller's pixels in the same call; a download of a ring of n
// buffers starts reading the current frame and hands back the frame read n downloads earlier,
// so the first n downloads after the ring is made write nothing. Below ES 3, transfers are
// synchronous and copies go through the host.

#include "core/filterchain/Buffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "quarn/tools/PropagateConst.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace quarn::filterChain {

class CPUBuffer;
class GLContext;

class GLBuffer : public Buffer {
public:
    // The texture filtering of a buffer: linear (interpolation) or nearest. Integer textures
    // keep nearest filtering; their flag is stored but not applied.
    class RenderProperties {
    public:
        bool getUseInterpolation() const { return useInterpolation; }
        void setUseInterpolation(bool value);

    private:
        friend class GLBuffer;
        explicit RenderProperties(GLBuffer* owner) : buffer(owner) {}

        GLBuffer* buffer;
        bool useInterpolation = false;
    };

    // A new empty buffer on the heap (the buffer factory's creator).
    static Buffer* create();

    GLBuffer();
    explicit GLBuffer(std::shared_ptr<GLContext> context);
    // create with these arguments; a failed create leaves the buffer empty, unreported.
    GLBuffer(int width, int height, PixelType pixelType, EnumFlags<Flag> flags = {});
    // Size, pixel type, colour space, frame index and pixels of the source, in the source's
    // context. std::logic_error (logged) when no context can be had.
    GLBuffer(GLBuffer const& other);
    // The view's colour space and frame index, then its pixels uploaded synchronously.
    explicit GLBuffer(CPUBufferView const& view);
    // OpenCL buffers are refused: std::system_error with errc openClNotSupported (logged).
    explicit GLBuffer(CLBuffer const& other);
    // CUDA buffers are refused with an error line; the buffer stays empty.
    explicit GLBuffer(CUDABuffer const& other);
    // Takes over the GPU objects; the source may only be destroyed or assigned.
    GLBuffer(GLBuffer&& other) noexcept;
    ~GLBuffer() override;

    // The source's size, type and pixels; the copy of an empty buffer is empty, and one of a
    // buffer a failed create left with its size but no image has that size with undefined pixels.
    GLBuffer& operator=(GLBuffer const& other);
    GLBuffer& operator=(GLBuffer&& other) noexcept;
    GLBuffer& operator=(CPUBufferView const& view);
    // Refused with an error line; nothing changes.
    GLBuffer& operator=(CLBuffer const& other);
    GLBuffer& operator=(CUDABuffer const& other);

    using Buffer::download;
    using Buffer::upload;

    // Does nothing and returns true when the buffer holds an image of this size and type, or
    // is empty and asked for its own empty (0 × 0) shape.
    // Otherwise re-creates the GPU objects: false for a refused type, a side above
    // GL_MAX_TEXTURE_SIZE (logged; no object is made), objects the context refuses (an
    // incomplete framebuffer is logged, as for an own texture of a size below 1 × 1), and u8c3
    // or u8c4 with a side below 1 other than 0 × 0 (the new cache refuses it; nothing logged);
    // the previous image is gone then, and width, height and pixel type keep their previous
    // values. u8c3 and u8c4 at 0 × 0 are a new, empty texture cache: true, with no image.
    bool create(int width, int height, PixelType pixelType, EnumFlags<Flag> flags) override;
    // A framebuffer with a GL_RGBA8 colour renderbuffer (pixel type u8c4), in a texture cache.
    // Does nothing and returns true when the buffer holds a render buffer of this size, or is
    // empty and asked for its own empty (0 × 0) shape. Otherwise 0 × 0 is a new, empty cache:
    // true, u8c4 with no image; any other size below 1 × 1 is false.
    virtual bool createRenderBuffer(int width, int height);

    // The whole image; false for a source stride below a row of the type (no pixels take any
    // stride), and for a side above
    // GL_MAX_TEXTURE_SIZE before anything is re-created.
    bool upload(std::uint8_t const* data, int stride, int width, int height, PixelType pixelType,
                quarn::optional<AsyncParameters> async = {}) override;
    // Only u8c3 and u8c4: the rectangle (x, y, w, h) of a width × height source image. The
    // type, the rectangle and the size are checked before anything is re-created. A full size of
    // 0 × 0 holds only the 0 × 0 rectangle at the origin: true, nothing to write. Any other full
    // size below 1 × 1 is create's to refuse, whatever the rectangle: false, the image released.
    bool upload(std::uint8_t const* data, int stride, int x, int y, int w, int h, int width, int height,
                PixelType pixelType, quarn::optional<AsyncParameters> async = {}) override;
    bool upload(CPUBufferView const& view, quarn::optional<AsyncParameters> async = {}) override;
    // The top-left width × height pixels into host rows stride bytes apart. No pixels (a side
    // of 0, the other not negative) is true whenever there is a context, whatever the stride and
    // the other side. Otherwise false without a context or an image, for a negative side, a size
    // larger than the buffer's, a destination stride below the host row length, and a failed
    // transfer; at most height rows of that length are written (none while a download ring fills).
    bool download(std::uint8_t* data, int stride, int width, int height,
                  quarn::optional<AsyncParameters> async = {}) const override;
    // Shapes the host buffer like this one and downloads into it, updating its time stamp (an
    // empty host buffer too, when there is a context to read with).
    // While a download ring fills nothing is copied: the host buffer keeps its pixels, shape
    // and time stamp and the result is still true. The second form says in copied whether the
    // host buffer received an image.
    bool download(CPUBuffer& destination, quarn::optional<AsyncParameters> async = {}) const;
    bool download(CPUBuffer& destination, quarn::optional<AsyncParameters> async, bool& copied) const;

    // Cache-backed buffers only (else null): the host mirror, read back first.
    std::uint8_t const* getData(bool finish = false) const override;
    std::uint8_t* getData(bool finish = false) override;
    std::uint8_t const* getData(int x, int y, bool finish = false) const override;
    std::uint8_t* getData(int x, int y, bool finish = false) override;

    void release() override;
    // Cache-backed buffers: lock reads the image into the mirror, unlock sends the host's
    // changes back (what the GL wrote meanwhile stays).
    void lock(BufferAccessType access) override;
    void unlock() override;
    // Clears the colour (integer textures through glClearBufferuiv) and the depth attachment.
    void zero() override;
    std::unique_ptr<Buffer> clone() const override;
    // Uploads a CPUBuffer, CPUBufferView or CPUBufferSpan, or copies a GLBuffer;
    // std::invalid_argument "Input Buffer type is not supported" for any other buffer.
    void assign(Buffer const& other) override;
    bool isSameType(Buffer const& other) const override;
    // The GPU row length of the current width and storage (without an image, of the storage the
    // pixel type is made in), stored as the stride and returned.
    // The arguments are not used.
    int calculateStride(int width, int bytesPerPixel, int alignment) override;

    // Re-creates at width × height with the source's type and copies the source rectangle
    // (x, y, width, height) onto the whole buffer, with the source's context. A rectangle
    // outside the source, or a source without an image, leaves the buffer unchanged. A size
    // below 1 × 1 copies no pixel: create answers it, and on success the buffer takes the
    // source's colour space and frame index. Copying from itself does nothing.
    void copyFrom(GLBuffer const& source, int x, int y, int width, int height);

    // The context; replacing it keeps the objects made in the old one (one share group).
    void setContext(std::shared_ptr<GLContext> context);
    std::shared_ptr<GLContext> getContext() const;
    // Without a context, asks the context factory for one; whether the buffer has one then.
    bool verifyContext();

    unsigned int getTextureHandle() const;
    unsigned int getFramebufferHandle() const;
    unsigned int getRenderbufferHandle() const;
    // Takes over the texture name as the own texture, deleting the previous one.
    void setTexture(unsigned int texture);

    // Without a context these do nothing.
    void bindTexture() const;
    void unbindTexture() const;
    // unbindFramebuffer restores the binding that bindFramebuffer found.
    void bindFramebuffer() const;
    void unbindFramebuffer() const;
    void bindRenderbuffer() const;
    void unbindRenderbuffer() const;

    // Invalidates the colour attachment (its pixels are undefined afterwards).
    void discardFramebuffer();
    void setColorAttachment(int attachment);
    int getColorAttachment() const;

    // GL_MAX_TEXTURE_SIZE of the context; 0 without one.
    int getMaxWidth() const;
    int getMaxHeight() const;
    // Null while the buffer has no context.
    RenderProperties* getRenderProperties() const;

    void setUsePBOBackbuffer(bool use) { usePBOBackbuffer = use; }
    bool getUsePBOBackbuffer() const { return usePBOBackbuffer; }
    // Nothing to resolve: the GL functions are linked.
    void getFunctionPointers();

    // The GL internal format of the own texture (0 for cache-backed or empty buffers).
    unsigned int getInternalFormat() const;

private:
    // Where a download writes: the first row and the distance between rows (a null row when
    // there is no destination).
    struct HostRows {
        std::uint8_t* data;
        int stride;
    };
    // The read behind both downloads. rows is asked for the destination only when pixels are
    // to be written, so a ring download that only starts its read leaves the destination
    // untouched; copied tells whether pixels were written.
    bool readImage(int width, int height, quarn::optional<AsyncParameters> const& async,
                   std::function<HostRows()> const& rows, bool& copied) const;
    // Whether a download of the whole image with these parameters goes through a ring that is
    // still filling (the ring is made or re-created as that download would).
    bool ringDownloadFills(quarn::optional<AsyncParameters> const& async) const;

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    bool usePBOBackbuffer = false;
};

namespace detail {
// Test hooks, process-wide: the 32-bit float types take their 16-bit float storage, and
// downloads read with the pairs ES always allows instead of the implementation's own.
void setForceHalfFloatStorageForTesting(bool force);
void setForceReadFallbackForTesting(bool force);
// How often discardFramebuffer was called in this process; counted in test builds only
// (always 0 otherwise).
long discardFramebufferCountForTesting();
}  // namespace detail

}  // namespace quarn::filterChain
