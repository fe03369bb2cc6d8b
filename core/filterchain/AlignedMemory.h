#pragma once

#include <cstdint>

namespace quarn::filterChain::detail {

// Every block is aligned to this many bytes, whatever alignment a caller asks for.
inline constexpr std::uint64_t kCacheAlignment = 16;

// A block of `size` bytes aligned to 16 bytes (the `alignment` argument is not consulted);
// null when the allocation fails. A size of 0 gives a unique non-null block.
void* cacheAlignedMalloc(std::uint64_t size, int alignment);

// Releases a block from cacheAlignedMalloc; null is accepted.
void cacheAlignedFree(void* block) noexcept;

}  // namespace quarn::filterChain::detail
