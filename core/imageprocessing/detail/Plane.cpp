#include "core/imageprocessing/detail/Plane.h"

#include <limits>
#include <stdexcept>

namespace quarn::imageProcessing::detail {

void throwInvalidArgument(char const* message) {
    throw std::invalid_argument(message);
}

void checkSize(int width, int height) {
    if (width < 0 || height < 0) {
        throwInvalidArgument("Plane width and height must not be negative");
    }
}

std::ptrdiff_t checkedStride(void const* data, int stride, std::int64_t rowElements, int height,
                             std::size_t elementBytes) {
    const std::int64_t rowBytes = rowElements * static_cast<std::int64_t>(elementBytes);
    if (data == nullptr && rowElements > 0 && height > 0) {
        throwInvalidArgument("Plane data must not be null when the plane is not empty");
    }
    if (stride == 0) {
        if (rowBytes > std::numeric_limits<std::ptrdiff_t>::max() / (height > 0 ? height : 1)) {
            throwInvalidArgument("Plane is too large");
        }
        return static_cast<std::ptrdiff_t>(rowBytes);
    }
    if (stride < rowBytes) {
        throwInvalidArgument("Plane stride must not be below the row size");
    }
    if (static_cast<std::size_t>(stride) % elementBytes != 0) {
        throwInvalidArgument("Plane stride must be a multiple of the element size");
    }
    return stride;
}

}  // namespace quarn::imageProcessing::detail
