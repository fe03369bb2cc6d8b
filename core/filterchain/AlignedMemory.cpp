#include "core/filterchain/AlignedMemory.h"

#include <cstdlib>
#include <limits>

namespace quarn::filterChain::detail {

void* cacheAlignedMalloc(std::uint64_t size, int /*alignment*/) {
    // aligned_alloc wants a multiple of the alignment; round up without overflowing.
    if (size > std::numeric_limits<std::size_t>::max() - (kCacheAlignment - 1)) {
        return nullptr;
    }
    std::size_t rounded = static_cast<std::size_t>((size + kCacheAlignment - 1) & ~(kCacheAlignment - 1));
    if (rounded == 0) {
        rounded = kCacheAlignment;
    }
    return std::aligned_alloc(kCacheAlignment, rounded);
}

void cacheAlignedFree(void* block) noexcept {
    std::free(block);
}

}  // namespace quarn::filterChain::detail
