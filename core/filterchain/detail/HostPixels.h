#pragma once

// Helpers shared by the host buffers (CPUBuffer, CPUBufferSpan, CPUBufferView).

#include "core/filterchain/Buffer.h"
#include "core/filterchain/detail/RowCopy.h"

#include <cstdint>
#include <string_view>

namespace quarn::filterChain::detail {

// False with the error line "Dimensions must not be negative" when any value is negative.
bool checkNotNegative(std::string_view signature, int stride, int width, int height);

// The address of pixel (x, y) of memory laid out as the buffer says; null for null memory.
template <typename Byte>
Byte* pixelAddress(Buffer const& buffer, Byte* data, int x, int y) {
    if (data == nullptr) return nullptr;
    return data + static_cast<std::int64_t>(buffer.stride) * y + static_cast<std::int64_t>(x) * buffer.getBytesPerPixel();
}

// std::out_of_range "Subview must be smaller than its parent" unless the rectangle lies
// inside the buffer.
void checkSubarea(Buffer const& parent, int x, int y, int w, int h);

// A window of the rectangle on the parent's memory: the parent's stride, pixel type, colour
// space and frame index, a new time stamp.
template <typename Window, typename Byte>
Window makeSubarea(Buffer const& parent, Byte* data, int x, int y, int w, int h) {
    checkSubarea(parent, x, y, w, h);
    Window window(pixelAddress(parent, data, x, y), parent.stride, w, h, parent.pixelType);
    window.colorSpace = parent.colorSpace;
    window.setFrameIndex(parent.getFrameIndex());
    return window;
}

// A window on the whole buffer with its colour space and FrameId.
template <typename Window, typename Byte>
Window makeWholeWindow(Buffer const& parent, Byte* data) {
    Window window(data, parent.stride, parent.width, parent.height, parent.pixelType);
    window.colorSpace = parent.colorSpace;
    window.setFrameId(parent.getFrameId());
    return window;
}

// The copy of a download from the buffer's memory into the caller's: at most the caller's
// rows, and per row at most the pixel bytes of both widths and both strides.
RowCopy downloadCopy(Buffer const& source, std::uint8_t const* data, std::uint8_t* destination,
                     int destinationStride, int width, int height);

// Checks and runs a synchronous download of a window (span or view) into the caller's memory.
bool downloadWindow(std::string_view signature, Buffer const& source, std::uint8_t const* data,
                    std::uint8_t* destination, int destinationStride, int width, int height);

// False with an error line when something is to be copied but either side has no memory.
bool checkCopyMemory(std::string_view signature, RowCopy const& copy);

// Sets the pixel bytes of each row to zero (the whole block when rows have no padding, or
// when the padding belongs to the memory's owner).
void zeroRows(std::uint8_t* data, std::int64_t stride, std::int64_t rowBytes, std::int64_t rows,
              bool ownsPadding);

// Pixel bytes of one row of the buffer.
inline std::int64_t rowPixelBytes(Buffer const& buffer) {
    return static_cast<std::int64_t>(buffer.width) * buffer.getBytesPerPixel();
}

}  // namespace quarn::filterChain::detail
