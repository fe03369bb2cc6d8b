/*
 * Allocates cache-aligned float blocks and fills them with copies of tables, handing ownership to
 * the caller.
 */
#include "core/filterchain/interfaces/detail/AlignedFloats.h"

#include <algorithm>
#include <new>

namespace quarn::filterChain::detail {

AlignedFloats tryAllocateAlignedFloats(std::size_t count) noexcept {
    void* block = cacheAlignedMalloc(count * sizeof(float), static_cast<int>(kCacheAlignment));
    return AlignedFloats(static_cast<float*>(block));
}

AlignedFloats copyToAlignedFloats(float const* values, std::size_t count) {
    AlignedFloats block = tryAllocateAlignedFloats(count);
    // Allocation reports failure only as an empty block, so this must come before the copy writes
    // through it.
    if (!block) throw std::bad_alloc();
    std::copy_n(values, count, block.get());
    return block;
}

}  // namespace quarn::filterChain::detail
