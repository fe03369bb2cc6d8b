/*
 * Presents host pixels owned elsewhere as a Buffer that can be read but not changed. Pixels leave
 * through download, clone or the const getData forms, while the calls that would write or reshape
 * refuse, return null or do nothing. The constructors and subarea copy no pixels, so a view is
 * cheap to make but depends on memory it does not hold.
 */
#include "core/filterchain/CPUBufferView.h"

#include <opencv2/core.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/detail/HostPixels.h"

namespace quarn::filterChain {

namespace {

constexpr char viewDownloadSignature[] =
    "virtual bool quarn::filterChain::CPUBufferView::download(uint8_t *, int, int, int, "
    "quarn::optional<AsyncParameters>) const";

}  // namespace

CPUBufferView::CPUBufferView() : Buffer(DeviceType::cpu) { updateTimeStamp(); }

CPUBufferView::CPUBufferView(std::uint8_t const* memory, int s, int w, int h, PixelType pt)
    : Buffer(DeviceType::cpu, w, h, pt, {}), data(memory) {
    stride = s;
    updateTimeStamp();
}

// The view takes no share in the matrix's reference count, so the matrix or another holder of its
// data must outlive it. step[0] is the distance between rows in bytes, which exceeds columns times
// pixel size for a region cut from a wider matrix.
CPUBufferView::CPUBufferView(cv::Mat const& matrix)
    : CPUBufferView(matrix.data, static_cast<int>(matrix.step[0]), matrix.cols, matrix.rows,
                    getBufferTypeFromOCV(matrix.type())) {}

CPUBufferView::~CPUBufferView() = default;

bool CPUBufferView::create(int, int, PixelType, EnumFlags<Flag>) { return false; }

bool CPUBufferView::upload(std::uint8_t const*, int, int, int, PixelType, quarn::optional<AsyncParameters>) {
    return false;
}

bool CPUBufferView::upload(std::uint8_t const*, int, int, int, int, int, int, int, PixelType,
                           quarn::optional<AsyncParameters>) {
    return false;
}

bool CPUBufferView::download(std::uint8_t* dst, int dstStride, int w, int h, quarn::optional<AsyncParameters>) const {
    return detail::downloadWindow(viewDownloadSignature, *this, data, dst, dstStride, w, h);
}

std::uint8_t const* CPUBufferView::getData(bool) const { return data; }

// Overload resolution picks this form for any non-const view, even when the caller only wants to
// read; go through a const reference to get the address.
std::uint8_t* CPUBufferView::getData(bool) { return nullptr; }

std::uint8_t const* CPUBufferView::getData(int x, int y, bool) const { return detail::pixelAddress(*this, data, x, y); }

std::uint8_t* CPUBufferView::getData(int, int, bool) { return nullptr; }

void CPUBufferView::release() {}

void CPUBufferView::lock(BufferAccessType) {}

void CPUBufferView::unlock() {}

void CPUBufferView::zero() {}

std::unique_ptr<Buffer> CPUBufferView::clone() const { return std::make_unique<CPUBuffer>(*this); }

void CPUBufferView::assign(Buffer const&) {}

bool CPUBufferView::isSameType(Buffer const& other) const {
    return dynamic_cast<CPUBufferView const*>(&other) != nullptr;
}

CPUBufferView CPUBufferView::subarea(int x, int y, int w, int h) const {
    return detail::makeSubarea<CPUBufferView>(*this, data, x, y, w, h);
}

}  // namespace quarn::filterChain
