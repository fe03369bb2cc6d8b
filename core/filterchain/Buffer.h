#pragma once

// The abstract image buffer that filters read and write: a rectangle of pixels of one
// PixelType that lives on one device. Implementations: CPUBuffer, CPUBufferSpan and
// CPUBufferView (host memory), GLBuffer (OpenGL ES textures).

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Object.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/Span.h"
#include "quarn/tools/optional"

#include <cstdint>
#include <memory>
#include <mutex>

namespace cv {
class Mat;
class UMat;
}  // namespace cv

namespace quarn {

// Byte spans of the transfer operations.
using Bytes = span<std::uint8_t const>;
using WritableBytes = span<std::uint8_t>;

}  // namespace quarn

namespace quarn::filterChain {

class CPUBufferView;
class CPUBufferSpan;
// Buffer kinds of the OpenCL and CUDA devices; this system has no implementation of them.
class CLBuffer;
class CUDABuffer;

class Buffer : public Object {
public:
    // Bits of the flags given to create.
    enum class Flag : int {
        noPadding = 1,  // the stride is exactly width × bytes per pixel
        zeroFill = 2,   // the new memory is set to zero
    };

    // The optional transfer setting: absent means a synchronous transfer, complete when the
    // call returns; present means the copy may still run after the call returns.
    struct AsyncParameters {
        int numBuffers = 0;  // transfer buffers an asynchronous transfer may use
    };

    // The kind of access announced to lock (no implementation here consults it).
    enum class BufferAccessType : int { read = 0, write = 1, readWrite = 2 };

    explicit Buffer(DeviceType deviceType);
    // Sets device type, width, height and pixel type; the flags are not kept.
    Buffer(DeviceType deviceType, int width, int height, PixelType pixelType, EnumFlags<Flag> flags);
    // Copies and moves of the base copy the FrameId and every field, the mutex included.
    Buffer(Buffer const&) = default;
    Buffer(Buffer&&) = default;
    Buffer& operator=(Buffer const&) = default;
    Buffer& operator=(Buffer&&) = default;
    ~Buffer() override;

    // Makes the buffer hold memory for the given size and type.
    virtual bool create(int width, int height, PixelType pixelType, EnumFlags<Flag> flags) = 0;

    // Replaces the contents with height rows read from data, stride bytes apart.
    virtual bool upload(std::uint8_t const* data, int stride, int width, int height, PixelType pixelType,
                        quarn::optional<AsyncParameters> async = {}) = 0;
    // Makes the buffer width × height of the type and copies the rectangle (x, y, w, h) of
    // the source image into the same rectangle of the buffer.
    virtual bool upload(std::uint8_t const* data, int stride, int x, int y, int w, int h, int width, int height,
                        PixelType pixelType, quarn::optional<AsyncParameters> async = {}) = 0;
    virtual bool upload(CPUBufferView const& view, quarn::optional<AsyncParameters> async = {});
    // The pixel type comes from the matrix type; a type without one gives false.
    virtual bool upload(cv::Mat const& matrix, quarn::optional<AsyncParameters> async = {});
    virtual bool upload(cv::UMat const& matrix, quarn::optional<AsyncParameters> async = {});

    // Writes the buffer's rows to data, stride bytes apart.
    virtual bool download(std::uint8_t* data, int stride, int width, int height,
                          quarn::optional<AsyncParameters> async = {}) const = 0;
    virtual bool download(CPUBufferSpan span, quarn::optional<AsyncParameters> async = {}) const;
    // Shapes the matrix as height × width of the buffer's OpenCV type (unless it already is)
    // and downloads into it; false for a pixel type without an OpenCV type.
    virtual bool download(cv::Mat& matrix, quarn::optional<AsyncParameters> async = {}) const;
    // Base form: only shapes the matrix and returns false.
    virtual bool download(cv::UMat& matrix, quarn::optional<AsyncParameters> async = {}) const;

    // The start of the pixel memory, or null when it is not reachable from the host.
    // finish asks a device buffer to complete pending device work first.
    virtual std::uint8_t const* getData(bool finish = false) const = 0;
    virtual std::uint8_t* getData(bool finish = false) = 0;
    // The address of pixel (x, y); no bounds check.
    virtual std::uint8_t const* getData(int x, int y, bool finish = false) const = 0;
    virtual std::uint8_t* getData(int x, int y, bool finish = false) = 0;

    // Ends the life of a buffer created on the heap (spans and views do nothing).
    virtual void release() = 0;
    virtual void lock(BufferAccessType access) = 0;
    virtual void unlock() = 0;
    virtual void zero() = 0;
    virtual std::unique_ptr<Buffer> clone() const = 0;
    virtual void assign(Buffer const& other) = 0;
    // True when other is of the implementation's own class.
    virtual bool isSameType(Buffer const& other) const = 0;

    virtual void setBufferType(std::uint64_t type);
    virtual std::uint64_t getBufferType() const;
    // The row length rounded up to a multiple of alignment (a power of two). Not const: an
    // implementation may keep the stride it computes (the GL buffer does).
    virtual int calculateStride(int width, int bytesPerPixel, int alignment);

    // Validating transfers over byte spans: std::invalid_argument "Dimensions must not be
    // negative" or "Span size must be at least stride * height", else the raw transfer.
    bool upload(quarn::Bytes data, int stride, int width, int height, PixelType pixelType,
                quarn::optional<AsyncParameters> async = {});
    bool download(quarn::WritableBytes data, int stride, int width, int height,
                  quarn::optional<AsyncParameters> async = {}) const;

    int getBytesPerPixel() const { return getBytesPerPixel(pixelType); }
    // 0 for undefined and for any value outside the table.
    static int getBytesPerPixel(PixelType pixelType);
    // The OpenCV matrix type, or -1 with an error line.
    static int getOCVTypeFromBuffer(PixelType pixelType);
    // The pixel type of an OpenCV matrix type (flags masked with 0xfff); undefined with an
    // error line for the types that have no way back.
    static PixelType getBufferTypeFromOCV(int type);

    bool isEmpty() const { return width == 0 || height == 0; }
    void changeDeviceType(DeviceType type) { deviceType = type; }

    int width = 0;
    int height = 0;
    int stride = 0;  // bytes from one row to the next; 0 until memory exists
    PixelType pixelType = PixelType::undefined;
    ColorSpaceType colorSpace = ColorSpaceType::undefined;
    std::recursive_mutex* mutex = nullptr;  // not owned; held by transfers when set
    DeviceType deviceType = DeviceType::undefined;
    std::uint64_t bufferType = 0;  // stored for the owner, never interpreted
};

// Empty (a synchronous transfer) when isBlocking, otherwise holding numBuffers.
quarn::optional<Buffer::AsyncParameters> createAsyncParameters(bool isBlocking, int numBuffers);

}  // namespace quarn::filterChain
