/*
 * Wraps host pixels that belong to someone else in the Buffer interface, so that they can be read
 * and written in place. Construction, subarea and the conversion to CPUBufferView record only an
 * address and a shape; upload, download and zero then work row by row on that memory through the
 * helpers in detail. Operations that would have to own or reshape the memory refuse or do nothing.
 * The time stamp is set at construction and again after each successful upload.
 */
#include "core/filterchain/CPUBufferSpan.h"

#include <fmt/format.h>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/HostPixels.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn::filterChain {

namespace {

// Handed to the checks and to logError, so that an error line names the method that refused the
// call.
constexpr char spanUploadSignature[] =
    "virtual bool quarn::filterChain::CPUBufferSpan::upload(const uint8_t *, int, int, int, "
    "quarn::filterChain::PixelType, quarn::optional<AsyncParameters>)";
constexpr char spanDownloadSignature[] =
    "virtual bool quarn::filterChain::CPUBufferSpan::download(uint8_t *, int, int, int, "
    "quarn::optional<AsyncParameters>) const";

}  // namespace

CPUBufferSpan::CPUBufferSpan() : Buffer(DeviceType::cpu) { updateTimeStamp(); }

CPUBufferSpan::CPUBufferSpan(std::uint8_t* memory, int s, int w, int h, PixelType pt)
    : Buffer(DeviceType::cpu, w, h, pt, {}), data(memory) {
    // The base constructor is given the shape but no stride. The stride is in bytes and may exceed
    // a row's pixel bytes when the window lies inside a wider image.
    stride = s;
    updateTimeStamp();
}

CPUBufferSpan::~CPUBufferSpan() = default;

bool CPUBufferSpan::create(int, int, PixelType, EnumFlags<Flag>) { return false; }

bool CPUBufferSpan::upload(std::uint8_t const* src, int srcStride, int w, int h, PixelType pt,
                           quarn::optional<AsyncParameters>) {
    // A negative width or height is refused below as a size that does not match.
    if (!detail::checkNotNegative(spanUploadSignature, srcStride, 0, 0)) return false;
    // The span cannot reallocate, so another shape is refused before a byte is written: for a 640
    // x 480 span even 640 x 479 fails, although it would fit.
    if (w != width || h != height || pt != pixelType) {
        detail::logError(spanUploadSignature,
                         fmt::format("CPUBufferSpan requires exact match in width({} [{}]), height({} [{}]) and "
                                     "pixel type({} [{}])",
                                     width, w, height, h, toOstreamString(pixelType), toOstreamString(pt)));
        return false;
    }
    detail::RowCopy copy;
    copy.source = src;
    copy.sourceStride = srcStride;
    copy.destination = data;
    copy.destinationStride = stride;
    copy.rowBytes = detail::rowBytesFor(detail::rowPixelBytes(*this), srcStride, stride);
    copy.rows = height;
    detail::copyRows(copy);
    // Comes after the copy; a refused upload has returned earlier and keeps the old stamp.
    updateTimeStamp();
    return true;
}

bool CPUBufferSpan::upload(std::uint8_t const*, int, int, int, int, int, int, int, PixelType,
                           quarn::optional<AsyncParameters>) {
    return false;
}

bool CPUBufferSpan::download(std::uint8_t* dst, int dstStride, int w, int h, quarn::optional<AsyncParameters>) const {
    return detail::downloadWindow(spanDownloadSignature, *this, data, dst, dstStride, w, h);
}

std::uint8_t const* CPUBufferSpan::getData(bool) const { return data; }

std::uint8_t* CPUBufferSpan::getData(bool) { return data; }

std::uint8_t const* CPUBufferSpan::getData(int x, int y, bool) const { return getDataMutable(x, y); }

std::uint8_t* CPUBufferSpan::getData(int x, int y, bool) { return getDataMutable(x, y); }

// In a const method the pointer member is const but the bytes it points to are not, so a writable
// address needs no cast.
std::uint8_t* CPUBufferSpan::getDataMutable(bool) const { return data; }

std::uint8_t* CPUBufferSpan::getDataMutable(int x, int y, bool) const { return detail::pixelAddress(*this, data, x, y); }

// There is nothing to free, and the span still points at its pixels afterwards.
void CPUBufferSpan::release() {}

void CPUBufferSpan::lock(BufferAccessType) {}

void CPUBufferSpan::unlock() {}

// Only the pixel bytes of each row: a span's rows may lie inside a larger image, whose pixels
// beside the span must not be cleared.
void CPUBufferSpan::zero() {
    // Only one buffer is involved, so its stride fills both stride arguments of rowBytesFor.
    detail::zeroRows(data, stride, detail::rowBytesFor(detail::rowPixelBytes(*this), stride, stride), height, false);
}

// The result is a CPUBuffer and not another span, so it stays valid when the window's memory is
// gone.
std::unique_ptr<Buffer> CPUBufferSpan::clone() const { return std::make_unique<CPUBuffer>(*this); }

void CPUBufferSpan::assign(Buffer const&) {}

// Also true for a class derived from CPUBufferSpan; a CPUBufferView gives false.
bool CPUBufferSpan::isSameType(Buffer const& other) const {
    return dynamic_cast<CPUBufferSpan const*>(&other) != nullptr;
}

// The result shares this span's pixels: writes through it show here, and it depends on the memory,
// not on this span object.
CPUBufferSpan CPUBufferSpan::subarea(int x, int y, int w, int h) const {
    return detail::makeSubarea<CPUBufferSpan>(*this, data, x, y, w, h);
}

// The cast adds const, so the view is built from a read-only pointer. CPUBufferView offers no
// conversion back.
CPUBufferSpan::operator CPUBufferView() const {
    return detail::makeWholeWindow<CPUBufferView>(*this, static_cast<std::uint8_t const*>(data));
}

}  // namespace quarn::filterChain
