#pragma once

#include <cstdint>

namespace quarn::filterChain::detail {

// How many bytes a copy of rows touches per row and how rows are laid out on each side.
struct RowCopy {
    std::uint8_t const* source = nullptr;
    std::int64_t sourceStride = 0;
    std::uint8_t* destination = nullptr;
    std::int64_t destinationStride = 0;
    std::int64_t rowBytes = 0;  // bytes copied per row (already limited to both strides)
    std::int64_t rows = 0;
    // Whether the bytes between the rows of the destination belong to the destination
    // (its own memory), so that equal strides may be copied as one block.
    bool destinationOwnsPadding = false;
};

// Copies the rows: one block when both strides are equal and the block touches nothing
// outside the destination's rows, else row by row. Overlapping memory is allowed.
void copyRows(RowCopy const& copy);

// length rounded up to a multiple of alignment (a power of two), in 64 bits.
constexpr std::int64_t alignUp(std::int64_t length, std::int64_t alignment) {
    return (length + alignment - 1) & -alignment;
}

// The number of bytes a row copy takes: the pixel bytes, at most each stride.
std::int64_t rowBytesFor(std::int64_t pixelBytes, std::int64_t sourceStride, std::int64_t destinationStride);

}  // namespace quarn::filterChain::detail
