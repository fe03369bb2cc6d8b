/*
 * Sizes a byte buffer to one row per chunk and hands each chunk a pointer into its own row, moved
 * up to the alignment boundary. Preparation comes first, since a slot exists only for rows the
 * buffer already has.
 */
#include "core/filterchain/cpu/kernels/KernelScratch.h"

#include <limits>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferSpan.h"

namespace quarn::filterChain {

bool prepareKernelScratch(CPUBuffer& scratch, std::size_t bytes, int chunks) {
    // The upper bound keeps the cast of bytes to int lossless.
    if (chunks < 1 || bytes == 0 || bytes > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
        return false;
    }
    return scratch.create(static_cast<int>(bytes), chunks, PixelType::u8c1, {});
}

namespace detail {

std::uint8_t* kernelScratchSlot(CPUBufferSpan const& scratch, int chunk, std::size_t bytes) noexcept {
    if (chunk < 0 || chunk >= scratch.height || scratch.width <= 0 || scratch.getBytesPerPixel() != 1) {
        return nullptr;
    }
    std::uint8_t* row = scratch.getDataMutable(0, chunk);
    if (row == nullptr) return nullptr;
    auto const address = reinterpret_cast<std::uintptr_t>(row);
    // An address 16 past a boundary skips 48 bytes; an aligned one skips 0, as the outer modulo
    // turns 64 into 0.
    std::size_t const skip = (kKernelScratchAlignment - address % kKernelScratchAlignment) % kKernelScratchAlignment;
    if (skip + bytes > static_cast<std::size_t>(scratch.width)) return nullptr;
    return row + skip;
}

}  // namespace detail
}  // namespace quarn::filterChain
