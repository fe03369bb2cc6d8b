#include "core/filterchain/detail/RowCopy.h"

#include <algorithm>
#include <cstring>

namespace quarn::filterChain::detail {

void copyRows(RowCopy const& copy) {
    if (copy.source == nullptr || copy.destination == nullptr || copy.rows <= 0 || copy.rowBytes <= 0) return;
    if (copy.source == copy.destination && copy.sourceStride == copy.destinationStride) return;
    auto const rows = static_cast<std::size_t>(copy.rows);
    auto const rowBytes = static_cast<std::size_t>(copy.rowBytes);
    // Row by row, only the pixel bytes, unless the destination owns its padding: the padding
    // of a caller's rows, or the pixels beside a window in a larger image, is not overwritten.
    if (copy.sourceStride == copy.destinationStride &&
        (copy.rowBytes == copy.sourceStride || copy.destinationOwnsPadding)) {
        // The last row ends after its pixel bytes, so no byte past either side is touched.
        auto const stride = static_cast<std::size_t>(copy.sourceStride);
        std::memmove(copy.destination, copy.source, (rows - 1) * stride + rowBytes);
        return;
    }
    std::uint8_t const* source = copy.source;
    std::uint8_t* destination = copy.destination;
    for (std::size_t row = 0; row < rows; ++row) {
        std::memmove(destination, source, rowBytes);
        source += copy.sourceStride;
        destination += copy.destinationStride;
    }
}

std::int64_t rowBytesFor(std::int64_t pixelBytes, std::int64_t sourceStride, std::int64_t destinationStride) {
    return std::max<std::int64_t>(0, std::min({pixelBytes, sourceStride, destinationStride}));
}

}  // namespace quarn::filterChain::detail
