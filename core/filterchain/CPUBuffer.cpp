#include "core/filterchain/CPUBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "core/filterchain/CreateUniqueLock.h"
#include "core/filterchain/detail/CopyWorker.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/HostPixels.h"
#include "core/filterchain/detail/LayerHooks.h"
#include "core/filterchain/detail/RowCopy.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn::filterChain {

namespace {

constexpr char createSignature[] =
    "virtual bool quarn::filterChain::CPUBuffer::create(int, int, quarn::filterChain::PixelType, "
    "EnumFlags<quarn::filterChain::Buffer::Flag>)";
constexpr char uploadSignature[] =
    "virtual bool quarn::filterChain::CPUBuffer::upload(const uint8_t *, int, int, int, "
    "quarn::filterChain::PixelType, quarn::optional<AsyncParameters>)";
constexpr char uploadRectangleSignature[] =
    "virtual bool quarn::filterChain::CPUBuffer::upload(const uint8_t *, int, int, int, int, int, int, int, "
    "quarn::filterChain::PixelType, quarn::optional<AsyncParameters>)";
constexpr char downloadSignature[] =
    "virtual bool quarn::filterChain::CPUBuffer::download(uint8_t *, int, int, int, "
    "quarn::optional<AsyncParameters>) const";
constexpr char downloadUMatSignature[] =
    "virtual bool quarn::filterChain::CPUBuffer::download(cv::UMat &, quarn::optional<AsyncParameters>) const";
constexpr char getDataSignature[] = "virtual uint8_t *quarn::filterChain::CPUBuffer::getData(bool)";
constexpr char getPixelSignature[] = "virtual uint8_t *quarn::filterChain::CPUBuffer::getData(int, int, bool)";
constexpr char fromClSignature[] = "quarn::filterChain::CPUBuffer::CPUBuffer(const quarn::filterChain::CLBuffer &)";
constexpr char fromCudaSignature[] =
    "quarn::filterChain::CPUBuffer::CPUBuffer(const quarn::filterChain::CUDABuffer &)";
constexpr char assignClSignature[] =
    "quarn::filterChain::CPUBuffer &quarn::filterChain::CPUBuffer::operator=(const quarn::filterChain::CLBuffer &)";
constexpr char assignCudaSignature[] =
    "quarn::filterChain::CPUBuffer &quarn::filterChain::CPUBuffer::operator=(const quarn::filterChain::CUDABuffer "
    "&)";

constexpr int hostAlignment = 16;

// Whether create can make a padded buffer of the shape: the limits cacheAlignedMalloc applies.
bool creatable(int w, int h, PixelType pt) {
    int const bytesPerPixel = Buffer::getBytesPerPixel(pt);
    if (w < 1 || h < 1 || bytesPerPixel == 0) return false;
    std::int64_t const row = detail::alignUp(static_cast<std::int64_t>(w) * bytesPerPixel, hostAlignment);
    return row * h <= std::numeric_limits<std::int32_t>::max();
}
constexpr char readOnlyWarning[] = "Casting read-only buffer to a writable buffer";

bool overlaps(std::uint8_t const* pointer, std::uint8_t const* begin, std::int64_t size) {
    auto const p = reinterpret_cast<std::uintptr_t>(pointer);
    auto const b = reinterpret_cast<std::uintptr_t>(begin);
    return begin != nullptr && p >= b && p - b < static_cast<std::uint64_t>(size);
}

}  // namespace

Buffer* CPUBuffer::create() { return new CPUBuffer(); }

CPUBuffer::CPUBuffer() : Buffer(DeviceType::cpu) {}

CPUBuffer::CPUBuffer(int w, int h, PixelType pt, EnumFlags<Flag> flags) : Buffer(DeviceType::cpu) {
    create(w, h, pt, flags);
}

CPUBuffer::CPUBuffer(std::uint8_t* memory, int s, int w, int h, PixelType pt) : Buffer(DeviceType::cpu) {
    attach(static_cast<void*>(memory), s, w, h, pt);
}

CPUBuffer::CPUBuffer(std::uint8_t const* memory, int s, int w, int h, PixelType pt) : Buffer(DeviceType::cpu) {
    attach(static_cast<void const*>(memory), s, w, h, pt);
}

CPUBuffer::CPUBuffer(CPUBuffer const& other) : Buffer(DeviceType::cpu) { deepCopyFrom(other, other.getData()); }

CPUBuffer::CPUBuffer(CPUBufferView const& other) : Buffer(DeviceType::cpu) { deepCopyFrom(other, other.getData()); }

CPUBuffer::CPUBuffer(CPUBufferSpan const& other) : Buffer(DeviceType::cpu) { deepCopyFrom(other, other.getData()); }

CPUBuffer::CPUBuffer(CLBuffer const&) : Buffer(DeviceType::cpu) {
    detail::logError(fromClSignature, "OpenCL isn't supported");
}

CPUBuffer::CPUBuffer(CUDABuffer const&) : Buffer(DeviceType::cpu) {
    detail::logError(fromCudaSignature, "CUDA isn't supported");
}

CPUBuffer::CPUBuffer(CPUBuffer&& other) noexcept
    : Buffer(std::move(other)),
      copyFuture(std::move(other.copyFuture)),
      data(std::exchange(other.data, nullptr)),
      ownedMemory(std::move(other.ownedMemory)),
      readOnlyAttachment(std::exchange(other.readOnlyAttachment, false)) {
    other.width = other.height = other.stride = 0;
    other.pixelType = PixelType::undefined;
}

CPUBuffer& CPUBuffer::operator=(CPUBuffer const& other) {
    if (this == &other) return *this;
    return assignFrom(other, other.getData());
}

CPUBuffer& CPUBuffer::operator=(CPUBufferView const& other) { return assignFrom(other, other.getData()); }

CPUBuffer& CPUBuffer::operator=(CPUBufferSpan const& other) { return assignFrom(other, other.getData()); }

CPUBuffer& CPUBuffer::operator=(CLBuffer const&) {
    detail::logError(assignClSignature, "OpenCL isn't supported");
    return *this;
}

CPUBuffer& CPUBuffer::operator=(CUDABuffer const&) {
    detail::logError(assignCudaSignature, "CUDA isn't supported");
    return *this;
}

CPUBuffer& CPUBuffer::operator=(CPUBuffer&& other) noexcept {
    if (this == &other) return *this;
    Buffer::operator=(other);
    waitForPendingCopy();
    copyFuture = std::move(other.copyFuture);
    data = std::exchange(other.data, nullptr);
    ownedMemory = std::move(other.ownedMemory);
    readOnlyAttachment = std::exchange(other.readOnlyAttachment, false);
    other.width = other.height = other.stride = 0;
    other.pixelType = PixelType::undefined;
    return *this;
}

CPUBuffer::~CPUBuffer() { waitForPendingCopy(); }

bool CPUBuffer::create(int w, int h, PixelType pt, EnumFlags<Flag> flags) {
    auto const lock = createUniqueLock(mutex);
    if (w == width && h == height && pt == pixelType) return true;
    waitForPendingCopy();  // a running copy still uses the memory freed below
    releaseMemory();
    width = height = stride = 0;
    pixelType = PixelType::undefined;
    OwnedMemory block =
        cacheAlignedMalloc(w, h, pt, stride, !flags.contains(Flag::noPadding), hostAlignment, hostAlignment);
    if (!block) {
        detail::logError(createSignature,
                         fmt::format("Failed to create the buffer with pixel type: {} dim: {}x{} and stride: {}",
                                     toOstreamString(pt), w, h, stride));
        return false;
    }
    ownedMemory = std::move(block);
    data = ownedMemory.get();
    width = w;
    height = h;
    pixelType = pt;
    updateTimeStamp();
    if (flags.contains(Flag::zeroFill)) {
        std::memset(data, 0, static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    }
    return true;
}

bool CPUBuffer::upload(std::uint8_t const* src, int srcStride, int w, int h, PixelType pt,
                       quarn::optional<AsyncParameters> async) {
    // A negative stride is refused here (rows would be read backwards from src); a negative
    // width or height is create's to refuse, with its line and an emptied buffer.
    if (!detail::checkNotNegative(uploadSignature, srcStride, 0, 0)) return false;
    auto const lock = createUniqueLock(mutex);
    waitForPendingCopy();  // a running copy still uses the memory re-created and written below
    if (!prepareToWrite(w, h, pt, false) || !create(w, h, pt, {})) return false;
    // create keeps a shape equal to the buffer's own even when no buffer could be made for it (a
    // writable attachment of a negative size): such a size is still no image to upload into, and
    // a true result would report an upload that copied nothing as done.
    if (!detail::checkNotNegative(uploadSignature, 0, w, h)) return false;
    if (src != nullptr && data != nullptr) {
        detail::RowCopy copy;
        copy.source = src;
        copy.sourceStride = srcStride;
        copy.destination = data;
        copy.destinationStride = stride;
        copy.rowBytes = detail::rowBytesFor(detail::rowPixelBytes(*this), srcStride, stride);
        copy.rows = height;
        copy.destinationOwnsPadding = ownedMemory != nullptr;
        runCopy(copy, async);
        // Only new contents get a new time stamp (for an asynchronous copy, before it ends).
        updateTimeStamp();
    }
    return true;
}

bool CPUBuffer::upload(std::uint8_t const* src, int srcStride, int x, int y, int w, int h, int imageWidth,
                       int imageHeight, PixelType pt, quarn::optional<AsyncParameters> async) {
    if (!detail::checkNotNegative(uploadRectangleSignature, srcStride, 0, 0)) return false;
    // A rectangle outside the image is refused, never copied: the copy would write past the
    // buffer's memory. For an image create can make it is refused before the buffer is
    // re-created, which would drop the buffer's pixels for a copy that cannot run. An image no
    // buffer can be made for (a size of 0 or below, a type without a size, too many bytes) is
    // create's to refuse (its line, an emptied buffer); when it is the buffer's own shape (a
    // writable attachment, or the empty buffer's 0x0) create keeps it, and the rectangle is
    // checked after. A read-only attachment is emptied first (prepareToWrite), so create
    // refuses its shape as any other.
    // The refusal is a false result with its line, as for every other refused upload, not an
    // exception out of the copy.
    bool const validImage = imageWidth >= 0 && imageHeight >= 0;
    bool const inside = x >= 0 && y >= 0 && w >= 0 && h >= 0 && static_cast<std::int64_t>(x) + w <= imageWidth &&
                        static_cast<std::int64_t>(y) + h <= imageHeight;
    auto const refuseOutside = [&] {
        detail::logError(uploadRectangleSignature,
                         fmt::format("The rectangle ({}, {}, {}, {}) lies outside the image of {}x{}", x, y, w, h,
                                     imageWidth, imageHeight));
        return false;
    };
    if (creatable(imageWidth, imageHeight, pt) && !inside) return refuseOutside();
    auto const bytesPerPixel = static_cast<std::int64_t>(getBytesPerPixel(pt));
    if (src != nullptr && validImage && srcStride < imageWidth * bytesPerPixel) {
        detail::logError(uploadRectangleSignature,
                         fmt::format("The stride {} is shorter than a row of {} pixels", srcStride, imageWidth));
        return false;
    }
    auto const lock = createUniqueLock(mutex);
    waitForPendingCopy();  // a running copy still uses the memory re-created and written below
    if (!prepareToWrite(imageWidth, imageHeight, pt, true) || !create(imageWidth, imageHeight, pt, {})) return false;
    if (!inside) return refuseOutside();
    if (src != nullptr && data != nullptr) {
        detail::RowCopy copy;
        copy.source = src + static_cast<std::int64_t>(srcStride) * y + x * bytesPerPixel;
        copy.sourceStride = srcStride;
        copy.destination = detail::pixelAddress(*this, data, x, y);
        copy.destinationStride = stride;
        copy.rowBytes = w * bytesPerPixel;
        copy.rows = h;
        runCopy(copy, async);
    }
    updateTimeStamp();
    return true;
}

bool CPUBuffer::download(std::uint8_t* dst, int dstStride, int w, int h,
                         quarn::optional<AsyncParameters> async) const {
    // Only the stride is checked: a negative width or height leaves no pixel to copy.
    if (!detail::checkNotNegative(downloadSignature, dstStride, 0, 0)) return false;
    auto const lock = createUniqueLock(mutex);
    waitForPendingCopy();  // a running upload still writes the rows read here
    detail::RowCopy const copy = detail::downloadCopy(*this, data, dst, dstStride, w, h);
    if (!detail::checkCopyMemory(downloadSignature, copy)) return false;
    runCopy(copy, async);
    return true;
}

bool CPUBuffer::download(cv::UMat& matrix, quarn::optional<AsyncParameters>) const {
    int const type = getOCVTypeFromBuffer(pixelType);
    if (type == -1) return false;
    waitForPendingCopy();  // a running upload still writes the rows read here
    if (data == nullptr && !isEmpty()) {
        detail::logError(downloadUMatSignature, "The buffer holds no memory");
        return false;
    }
    try {
        if (data == nullptr) {
            cv::Mat().copyTo(matrix);
        } else {
            cv::Mat const wrapped(height, width, type, const_cast<std::uint8_t*>(data), static_cast<std::size_t>(stride));
            wrapped.copyTo(matrix);
        }
    } catch (cv::Exception const& e) {
        detail::logError(downloadUMatSignature, fmt::format("Threw an exception: {}", e.what()));
        return false;
    }
    return true;
}

std::uint8_t const* CPUBuffer::getData(bool) const {
    waitForPendingCopy();  // the caller would read pixels a running copy still writes
    return data;
}

std::uint8_t* CPUBuffer::getData(bool) {
    if (isAttachmentConst()) detail::logWarning(getDataSignature, readOnlyWarning);
    waitForPendingCopy();  // the caller would use pixels a running copy still uses
    return data;
}

std::uint8_t const* CPUBuffer::getData(int x, int y, bool) const {
    waitForPendingCopy();  // the caller would read pixels a running copy still writes
    return detail::pixelAddress(*this, static_cast<std::uint8_t const*>(data), x, y);
}

std::uint8_t* CPUBuffer::getData(int x, int y, bool) {
    if (isAttachmentConst()) detail::logWarning(getPixelSignature, readOnlyWarning);
    waitForPendingCopy();  // the caller would use pixels a running copy still uses
    return detail::pixelAddress(*this, data, x, y);
}

void CPUBuffer::release() { delete this; }

void CPUBuffer::lock(BufferAccessType) {}

void CPUBuffer::unlock() {}

void CPUBuffer::zero() {
    auto const lock = createUniqueLock(mutex);
    waitForPendingCopy();  // a running copy still uses the memory written (or replaced) here
    if (data == nullptr || !prepareToWrite(width, height, pixelType, false)) return;
    if (ownedMemory != nullptr) {
        detail::zeroRows(data, stride, stride, height, true);
    } else {
        // Attached memory may be a window on a larger image: only its own pixels are ours.
        detail::zeroRows(data, stride, detail::rowBytesFor(detail::rowPixelBytes(*this), stride, stride), height,
                         false);
    }
}

std::unique_ptr<Buffer> CPUBuffer::clone() const { return std::make_unique<CPUBuffer>(*this); }

void CPUBuffer::assign(Buffer const& other) {
    if (auto const* buffer = dynamic_cast<CPUBuffer const*>(&other)) {
        *this = *buffer;
    } else if (auto const* view = dynamic_cast<CPUBufferView const*>(&other)) {
        *this = *view;
    } else if (auto const* span = dynamic_cast<CPUBufferSpan const*>(&other)) {
        *this = *span;
    } else if (!detail::assignFromGlBuffer(*this, other)) {
        throw std::invalid_argument("Input Buffer type is not supported");
    }
}

bool CPUBuffer::isSameType(Buffer const& other) const { return dynamic_cast<CPUBuffer const*>(&other) != nullptr; }

bool CPUBuffer::attach(void* memory, int s, int w, int h, PixelType pt) {
    attach(static_cast<void const*>(memory), s, w, h, pt);
    readOnlyAttachment = false;
    return true;
}

bool CPUBuffer::attach(void const* memory, int s, int w, int h, PixelType pt) {
    auto const lock = createUniqueLock(mutex);
    waitForPendingCopy();  // a running copy still uses the memory freed here
    releaseMemory();
    data = static_cast<std::uint8_t*>(const_cast<void*>(memory));
    readOnlyAttachment = true;
    stride = s;
    width = w;
    height = h;
    pixelType = pt;
    updateTimeStamp();
    return true;
}

void CPUBuffer::attach(cv::Mat& matrix) {
    attach(static_cast<void*>(matrix.data), static_cast<int>(matrix.step[0]), matrix.cols, matrix.rows,
           getBufferTypeFromOCV(matrix.type()));
}

void CPUBuffer::detach() {
    auto const lock = createUniqueLock(mutex);
    waitForPendingCopy();  // a running copy still uses the memory freed here
    releaseMemory();
    updateTimeStamp();
}

bool CPUBuffer::isAttached() const { return data != nullptr && ownedMemory == nullptr; }

bool CPUBuffer::isAttachmentConst() const { return isAttached() && readOnlyAttachment; }

void CPUBuffer::cleanup() {
    auto const lock = createUniqueLock(mutex);
    waitForPendingCopy();  // a running copy still uses the memory freed here
    releaseMemory();
    width = height = stride = 0;
    pixelType = PixelType::undefined;
}

CPUBuffer::OwnedMemory CPUBuffer::cacheAlignedMalloc(int w, int h, PixelType pt, int& s, bool align,
                                                     int memoryAlignment, int strideAlignment) {
    int const bytesPerPixel = getBytesPerPixel(pt);
    if (w < 1 || h < 1 || bytesPerPixel == 0) return nullptr;
    std::int64_t const rowLength = static_cast<std::int64_t>(w) * bytesPerPixel;
    bool const powerOfTwo = strideAlignment > 0 && (strideAlignment & (strideAlignment - 1)) == 0;
    std::int64_t const wanted = align && powerOfTwo ? detail::alignUp(rowLength, strideAlignment) : rowLength;
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    if (wanted > largest) return nullptr;
    s = static_cast<int>(wanted);
    if (wanted * h > largest) return nullptr;
    return OwnedMemory(static_cast<std::uint8_t*>(
        detail::cacheAlignedMalloc(static_cast<std::uint64_t>(wanted * h), memoryAlignment)));
}

void CPUBuffer::waitForCopyToFinish() const {
    if (!copyFuture) throw std::future_error(std::future_errc::no_state);
    auto const task = std::move(copyFuture);
    copyFuture.reset();
    task->get();
}

CPUBufferView CPUBuffer::subarea(int x, int y, int w, int h) const {
    return detail::makeSubarea<CPUBufferView>(*this, getData(), x, y, w, h);
}

CPUBufferSpan CPUBuffer::subarea(int x, int y, int w, int h) {
    return detail::makeSubarea<CPUBufferSpan>(*this, getData(), x, y, w, h);
}

CPUBuffer::operator CPUBufferView() const { return detail::makeWholeWindow<CPUBufferView>(*this, getData()); }

CPUBuffer::operator CPUBufferSpan() { return detail::makeWholeWindow<CPUBufferSpan>(*this, getData()); }

void CPUBuffer::waitForPendingCopy() const {
    if (copyFuture) copyFuture->wait();
}

void CPUBuffer::releaseMemory() {
    ownedMemory.reset();
    data = nullptr;
    readOnlyAttachment = false;
}

bool CPUBuffer::prepareToWrite(int w, int h, PixelType pt, bool keepPixels) {
    if (!isAttachmentConst() || w != width || h != height || pt != pixelType) return true;
    std::uint8_t const* const borrowed = data;
    int const borrowedStride = stride;
    data = nullptr;
    readOnlyAttachment = false;
    width = height = stride = 0;
    pixelType = PixelType::undefined;
    if (!create(w, h, pt, {})) return false;
    if (keepPixels) {
        detail::RowCopy copy;
        copy.source = borrowed;
        copy.sourceStride = borrowedStride;
        copy.destination = data;
        copy.destinationStride = stride;
        copy.rowBytes = detail::rowBytesFor(detail::rowPixelBytes(*this), borrowedStride, stride);
        copy.rows = height;
        detail::copyRows(copy);
    }
    return true;
}

namespace {

// Copies a host source's rows into the target's memory, which create has just given the
// source's shape, and stamps the time: only copied rows are new contents.
void copySourceRows(CPUBuffer& target, std::uint8_t* data, bool ownsPadding, Buffer const& source,
                    std::uint8_t const* sourceData) {
    detail::RowCopy copy;
    copy.source = sourceData;
    copy.sourceStride = source.stride;
    copy.destination = data;
    copy.destinationStride = target.stride;
    copy.rowBytes = detail::rowBytesFor(detail::rowPixelBytes(target), source.stride, target.stride);
    copy.rows = target.height;
    copy.destinationOwnsPadding = ownsPadding;
    detail::copyRows(copy);
    target.updateTimeStamp();
}

}  // namespace

void CPUBuffer::deepCopyFrom(Buffer const& source, std::uint8_t const* sourceData) {
    // A copy that cannot be made copies nothing: no rows and no labels of the source.
    if (!create(source.width, source.height, source.pixelType, {}) || sourceData == nullptr || data == nullptr) {
        return;
    }
    colorSpace = source.colorSpace;
    setFrameIndex(source.getFrameIndex());
    copySourceRows(*this, data, true, source, sourceData);
}

CPUBuffer& CPUBuffer::assignFrom(Buffer const& source, std::uint8_t const* sourceData) {
    auto const lock = createUniqueLock(mutex);
    waitForPendingCopy();  // a running copy still uses the memory re-created and written below
    bool const reshaped = source.width != width || source.height != height || source.pixelType != pixelType;
    if (reshaped && ownedMemory != nullptr &&
        overlaps(sourceData, data, static_cast<std::int64_t>(stride) * height)) {
        // The source is a window on this buffer's own memory, which create is about to free.
        CPUBuffer const copyOfSource(CPUBufferView(sourceData, source.stride, source.width, source.height,
                                                   source.pixelType));
        CPUBufferView window = copyOfSource;
        window.colorSpace = source.colorSpace;
        window.setFrameIndex(source.getFrameIndex());
        return assignFrom(window, std::as_const(window).getData());
    }
    bool const created = prepareToWrite(source.width, source.height, source.pixelType, false) &&
                         create(source.width, source.height, source.pixelType, {});
    // Without rows to copy nothing is copied: the labels and the time stamp stay as they were, so
    // a buffer that could not take the copy never claims to hold the source's frame.
    if (!created || sourceData == nullptr || data == nullptr) return *this;
    colorSpace = source.colorSpace;
    setFrameIndex(source.getFrameIndex());
    copySourceRows(*this, data, ownedMemory != nullptr, source, sourceData);
    return *this;
}

void CPUBuffer::runCopy(detail::RowCopy const& copy, quarn::optional<AsyncParameters> const& async) const {
    if (!async) {
        detail::copyRows(copy);
        return;
    }
    waitForPendingCopy();
    copyFuture = detail::startCopy(copy);
}

void copyData(std::uint8_t const* src, int srcStride, std::uint8_t* dst, int dstStride, int, int height) {
    detail::RowCopy copy;
    copy.source = src;
    copy.sourceStride = srcStride;
    copy.destination = dst;
    copy.destinationStride = dstStride;
    copy.rowBytes = detail::rowBytesFor(std::min(srcStride, dstStride), srcStride, dstStride);
    copy.rows = height;
    copy.destinationOwnsPadding = true;
    detail::copyRows(copy);
}

}  // namespace quarn::filterChain
