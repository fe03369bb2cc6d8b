#pragma once

// A host image buffer that either owns its pixel memory (16-byte aligned, rows padded to a
// multiple of 16 bytes unless asked otherwise) or borrows memory someone else owns
// ("attached"), writable or read-only. Memory states: empty, owning, attached, attached
// read-only.
//
// Asynchronous copies (transfers given AsyncParameters) run on a pooled worker thread. The
// buffer waits for its pending copy before anything frees, replaces, writes or reads its
// memory through it, and before it is moved over or destroyed: the copy still reads or writes
// that memory, so freeing or replacing it under the copy would be a use after free, and
// writing or reading it meanwhile would mix pixels with the copy's. waitForCopyToFinish waits
// explicitly and reports the copy's outcome. The caller keeps the other side of a pending
// copy alive and unchanged until then.
//
// Memory attached read-only is never written: an upload, zero, assignment or assign first
// gives the buffer memory of its own. The caller handed that memory in as constant: writing
// through it could fault on read-only pages or change pixels its owner still relies on.

#include "core/filterchain/Buffer.h"
#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/CacheAlignedDeleter.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

namespace detail {
class CopyTask;
struct RowCopy;
}  // namespace detail

class GLBuffer;

class CPUBuffer : public Buffer {
public:
    using OwnedMemory = std::unique_ptr<std::uint8_t[], CacheAlignedDeleter<std::uint8_t>>;

    // A new empty CPUBuffer on the heap (the buffer factory's creator).
    static Buffer* create();

    CPUBuffer();
    // create with these arguments; a failed create leaves an empty buffer.
    CPUBuffer(int width, int height, PixelType pixelType, EnumFlags<Flag> flags = {});
    // Attaches the memory without copying (writable, or read-only); time stamp now.
    CPUBuffer(std::uint8_t* memory, int stride, int width, int height, PixelType pixelType);
    CPUBuffer(std::uint8_t const* memory, int stride, int width, int height, PixelType pixelType);
    // Deep copies: colour space and frame index of the source, fresh aligned memory, the
    // rows, time stamp now. The copy has its own mutex (none), device type and tag.
    CPUBuffer(CPUBuffer const& other);
    CPUBuffer(CPUBufferView const& other);
    CPUBuffer(CPUBufferSpan const& other);
    // Host copy of a GPU image: colour space and frame index, the same size and type, the
    // pixels downloaded synchronously, time stamp now. A failed download leaves the memory
    // allocated with undefined pixels.
    explicit CPUBuffer(GLBuffer const& other);
    // Buffers of these devices are never converted: an empty buffer and an error line.
    explicit CPUBuffer(CLBuffer const& other);
    explicit CPUBuffer(CUDABuffer const& other);
    // Takes over the memory, attachment state, pending copy and base fields; the source is
    // left empty and must only be destroyed or assigned.
    CPUBuffer(CPUBuffer&& other) noexcept;

    // Holding the mutex: create at the source's size and type, then colour space, frame
    // index, rows, time stamp now.
    CPUBuffer& operator=(CPUBuffer const& other);
    CPUBuffer& operator=(CPUBufferView const& other);
    CPUBuffer& operator=(CPUBufferSpan const& other);
    // The same as the GLBuffer constructor on this buffer, without holding the mutex.
    CPUBuffer& operator=(GLBuffer const& other);
    // An error line; the buffer is unchanged.
    CPUBuffer& operator=(CLBuffer const& other);
    CPUBuffer& operator=(CUDABuffer const& other);
    // Copies the base fields, waits for this buffer's pending copy, then takes over the
    // source's memory, attachment state and pending copy; frees what this buffer owned.
    CPUBuffer& operator=(CPUBuffer&& other) noexcept;

    // Waits for a pending copy, then frees owned memory.
    ~CPUBuffer() override;

    using Buffer::download;
    using Buffer::upload;

    // Does nothing and returns true when size and type are unchanged (an attachment stays
    // attached). Otherwise frees the memory and allocates stride × height bytes; false with
    // an error line for a size of 0 or below, a type without a size, a byte size beyond
    // 2^31 - 1 or a failed allocation, leaving the buffer empty.
    bool create(int width, int height, PixelType pixelType, EnumFlags<Flag> flags) override;
    // Negative strides or sizes give false with an error line (a size by create's, which also
    // empties the buffer, unless the buffer already has that shape in writable memory; memory
    // attached read-only is given up first, so create refuses such a shape as any other).
    bool upload(std::uint8_t const* data, int stride, int width, int height, PixelType pixelType,
                quarn::optional<AsyncParameters> async = {}) override;
    // A rectangle outside the image gives false with an error line, and nothing is copied. An
    // image no buffer can be made for (a size of 0 or below among them) is refused by create,
    // with its line, leaving the buffer empty, unless it is the buffer's own shape in writable
    // memory or the empty buffer's 0 × 0 (memory attached read-only is given up first, so
    // create refuses its shape as any other); otherwise the refusal comes before anything
    // changes.
    bool upload(std::uint8_t const* data, int stride, int x, int y, int w, int h, int width, int height,
                PixelType pixelType, quarn::optional<AsyncParameters> async = {}) override;
    // Writes at most height rows of at most min(stride, destination stride) bytes (and no
    // more than the pixel bytes of a row) to data.
    bool download(std::uint8_t* data, int stride, int width, int height,
                  quarn::optional<AsyncParameters> async = {}) const override;
    // Always synchronous; an OpenCV error is logged and gives false.
    bool download(cv::UMat& matrix, quarn::optional<AsyncParameters> async = {}) const override;

    std::uint8_t const* getData(bool finish = false) const override;
    // Logs "Casting read-only buffer to a writable buffer" for a read-only attachment.
    std::uint8_t* getData(bool finish = false) override;
    std::uint8_t const* getData(int x, int y, bool finish = false) const override;
    std::uint8_t* getData(int x, int y, bool finish = false) override;

    void release() override;
    void lock(BufferAccessType access) override;
    void unlock() override;
    void zero() override;
    std::unique_ptr<Buffer> clone() const override;
    // Copies a CPUBuffer, CPUBufferView, CPUBufferSpan or GLBuffer; std::invalid_argument
    // "Input Buffer type is not supported" for any other buffer.
    void assign(Buffer const& other) override;
    bool isSameType(Buffer const& other) const override;

    // Borrow memory without copying, freeing owned memory; always true.
    bool attach(void* memory, int stride, int width, int height, PixelType pixelType);
    bool attach(void const* memory, int stride, int width, int height, PixelType pixelType);
    // The matrix's data, first step, columns and rows; its pixel type by getBufferTypeFromOCV.
    void attach(cv::Mat& matrix);
    // Frees owned memory and drops the pointer; width, height, stride and type stay.
    void detach();
    bool isAttached() const;
    bool isAttachmentConst() const;
    // Frees owned memory; the buffer becomes empty with no geometry.
    void cleanup();

    // A block of stride × height bytes, 16-byte aligned: stride is the aligned stride when
    // align is set, else width × bytes per pixel. Null when width < 1, height < 1, the type
    // has no size, stride × height exceeds 2^31 - 1 or the allocation fails.
    OwnedMemory cacheAlignedMalloc(int width, int height, PixelType pixelType, int& stride, bool align,
                                   int memoryAlignment, int strideAlignment);

    // Waits for the last asynchronous copy and consumes its completion, raising what the
    // copy raised; std::future_error (no_state) when none is pending since the last call.
    void waitForCopyToFinish() const;

    // Windows on a rectangle: std::out_of_range "Subview must be smaller than its parent"
    // when it does not fit.
    CPUBufferView subarea(int x, int y, int w, int h) const;
    CPUBufferSpan subarea(int x, int y, int w, int h);

    // Windows on the whole buffer with its colour space and FrameId.
    operator CPUBufferView() const;
    operator CPUBufferSpan();

private:
    // Waits for a pending copy without consuming its completion: called before the memory is
    // freed, replaced, written or handed out, all of which the running copy would otherwise
    // meet (a use after free, or pixels mixed with the copy's).
    void waitForPendingCopy() const;
    // Frees owned memory and forgets the pointer and the read-only mark.
    void releaseMemory();
    // Before writing memory of the given geometry: a read-only attachment of that geometry
    // is replaced by memory of the buffer's own (with its pixels when keepPixels), so that no
    // write goes through memory the caller handed in as constant.
    bool prepareToWrite(int width, int height, PixelType pixelType, bool keepPixels);
    void deepCopyFrom(Buffer const& source, std::uint8_t const* sourceData);
    void copyFromGpu(GLBuffer const& source);
    CPUBuffer& assignFrom(Buffer const& source, std::uint8_t const* sourceData);
    // Runs the copy now, or (with async) waits for the pending copy and starts it on the pool.
    void runCopy(detail::RowCopy const& copy, quarn::optional<AsyncParameters> const& async) const;

    mutable std::shared_ptr<detail::CopyTask> copyFuture;  // the pending asynchronous copy
    std::uint8_t* data = nullptr;
    OwnedMemory ownedMemory;
    bool readOnlyAttachment = false;
};

// Copies height rows from src to dst: one block when the strides are equal, else
// min(srcStride, dstStride) bytes per row. width is not used.
void copyData(std::uint8_t const* src, int srcStride, std::uint8_t* dst, int dstStride, int width, int height);

}  // namespace quarn::filterChain
