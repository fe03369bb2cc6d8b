#pragma once

#include "core/filterchain/AlignedMemory.h"

#include <memory>

namespace quarn::filterChain {
namespace detail {

// Releases a block from cacheAlignedMalloc, e.g. as the deleter of
// std::unique_ptr<T[], CacheAlignedDeleter<T>>. Runs no destructors.
template <typename T>
struct CacheAlignedDeleter {
    void operator()(T* block) const noexcept { cacheAlignedFree(block); }
};

// Float tables that an object owns alone (noise spectra, custom kernels): 16-byte aligned
// blocks from the aligned allocator, released through it.
using AlignedFloats = std::unique_ptr<float[], CacheAlignedDeleter<float>>;

}  // namespace detail

using detail::CacheAlignedDeleter;

}  // namespace quarn::filterChain
