/*
 * Turns bad plane arguments into one kind of exception and settles the bytes between row starts;
 * the size check must run first, since the stride check relies on a non-negative width.
 */
#include "core/imageprocessing/detail/Plane.h"

#include <opencv2/core.hpp>

#include <limits>

namespace quarn::imageProcessing::detail {

void throwBadArgument(char const* message) {
    // The routines hand planes to OpenCV, which refuses a bad one with cv::Exception: a
    // plane refused before it gets there is refused the same way.
    cv::error(cv::Error::StsBadArg, message, __func__, __FILE__, __LINE__);
}

void checkSize(int width, int height) {
    if (width < 0 || height < 0) {
        throwBadArgument("Plane width and height must not be negative");
    }
}

std::ptrdiff_t checkedStride(void const* data, int stride, std::int64_t rowElements, int height,
                             std::size_t elementBytes) {
    const std::int64_t rowBytes = rowElements * static_cast<std::int64_t>(elementBytes);
    if (data == nullptr && rowElements > 0 && height != 0) {
        throwBadArgument("Plane data must not be null when the plane is not empty");
    }
    if (stride == 0) {
        // Dividing the limit by the height keeps the test itself from overflowing; a height of
        // zero or less divides by 1.
        if (rowBytes > std::numeric_limits<std::ptrdiff_t>::max() / (height > 0 ? height : 1)) {
            throwBadArgument("Plane is too large");
        }
        return static_cast<std::ptrdiff_t>(rowBytes);
    }
    if (stride < rowBytes) {
        throwBadArgument("Plane stride must not be below the row size");
    }
    // Negative strides were refused above, so the cast keeps the value. With three four-byte
    // elements per row, 10 is already too short, 14 fails here and 16 passes.
    if (static_cast<std::size_t>(stride) % elementBytes != 0) {
        throwBadArgument("Plane stride must be a multiple of the element size");
    }
    return stride;
}

}  // namespace quarn::imageProcessing::detail
