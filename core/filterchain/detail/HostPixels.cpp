/*
 * Validates and carries out downloads from host memory into a caller's memory, and clears rows.
 * downloadWindow is the synchronous path: it checks the stride, lets downloadCopy clip the request
 * to the buffer, checks both pointers and then copies. Refused downloads log a line and give
 * false, whereas checkSubarea throws.
 */
#include "core/filterchain/detail/HostPixels.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/filterchain/detail/ErrorLog.h"

namespace quarn::filterChain::detail {

bool checkNotNegative(std::string_view signature, int stride, int width, int height) {
    if (stride >= 0 && width >= 0 && height >= 0) return true;
    logError(signature, "Dimensions must not be negative");
    return false;
}

void checkSubarea(Buffer const& parent, int x, int y, int w, int h) {
    // The sums are taken in 64 bits, since x + w could overflow an int and seem to fit. An empty
    // rectangle at the far edge, such as x = width with w = 0, is accepted.
    bool const fits = x >= 0 && y >= 0 && w >= 0 && h >= 0 &&
                      static_cast<std::int64_t>(x) + w <= parent.width &&
                      static_cast<std::int64_t>(y) + h <= parent.height;
    if (!fits) throw std::out_of_range("Subview must be smaller than its parent");
}

RowCopy downloadCopy(Buffer const& source, std::uint8_t const* data, std::uint8_t* destination,
                     int destinationStride, int width, int height) {
    RowCopy copy;
    copy.source = data;
    copy.sourceStride = source.stride;
    copy.destination = destination;
    copy.destinationStride = destinationStride;
    // At most the caller's width and height, and only pixel bytes per row: the destination is
    // never written past the rows and row length the caller gave.
    auto const pixelBytes = static_cast<std::int64_t>(std::min(width, source.width)) * source.getBytesPerPixel();
    // For example, 100 pixels of 4 bytes with strides of 512 and 384 give min(400, 512, 384) = 384
    // bytes.
    copy.rowBytes = rowBytesFor(pixelBytes, source.stride, destinationStride);
    copy.rows = std::max(0, std::min(height, source.height));
    copy.destinationOwnsPadding = false;
    return copy;
}

bool checkCopyMemory(std::string_view signature, RowCopy const& copy) {
    // An empty copy succeeds even with null memory, since nothing is read or written.
    if (copy.rows <= 0 || copy.rowBytes <= 0) return true;
    if (copy.source == nullptr) {
        logError(signature, "The buffer holds no memory");
        return false;
    }
    if (copy.destination == nullptr) {
        logError(signature, "The destination is nullptr");
        return false;
    }
    return true;
}

bool downloadWindow(std::string_view signature, Buffer const& source, std::uint8_t const* data,
                    std::uint8_t* destination, int destinationStride, int width, int height) {
    // Only the stride is checked: a negative width or height leaves no pixel to copy.
    if (!checkNotNegative(signature, destinationStride, 0, 0)) return false;
    RowCopy const copy = downloadCopy(source, data, destination, destinationStride, width, height);
    if (!checkCopyMemory(signature, copy)) return false;
    copyRows(copy);
    return true;
}

void zeroRows(std::uint8_t* data, std::int64_t stride, std::int64_t rowBytes, std::int64_t rows, bool ownsPadding) {
    if (data == nullptr || rows <= 0 || rowBytes <= 0) return;
    if (rowBytes == stride || ownsPadding) {
        // The last row ends after its pixel bytes: 3 rows with stride 16 and rowBytes 10 clear 2 *
        // 16 + 10 = 42 bytes.
        std::memset(data, 0, static_cast<std::size_t>((rows - 1) * stride + rowBytes));
        return;
    }
    for (std::int64_t row = 0; row < rows; ++row) std::memset(data + row * stride, 0, static_cast<std::size_t>(rowBytes));
}

}  // namespace quarn::filterChain::detail
