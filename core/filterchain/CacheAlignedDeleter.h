#pragma once

#include "core/filterchain/AlignedMemory.h"

namespace quarn::filterChain {
namespace detail {

// Releases a block from cacheAlignedMalloc, e.g. as the deleter of
// std::unique_ptr<T[], CacheAlignedDeleter<T>>. Runs no destructors.
template <typename T>
struct CacheAlignedDeleter {
    void operator()(T* block) const noexcept { cacheAlignedFree(block); }
};

}  // namespace detail

using detail::CacheAlignedDeleter;

}  // namespace quarn::filterChain
