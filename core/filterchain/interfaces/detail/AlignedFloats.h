#pragma once

// Float tables that an interface owns alone (noise spectra, custom kernels): 16-byte aligned
// blocks from the framework's aligned allocator, released through it.

#include "core/filterchain/CacheAlignedDeleter.h"

#include <cstddef>
#include <memory>

namespace quarn::filterChain::detail {

using AlignedFloats = std::unique_ptr<float[], CacheAlignedDeleter<float>>;

// A block of count floats (contents undefined); empty when the memory cannot be had.
AlignedFloats tryAllocateAlignedFloats(std::size_t count) noexcept;

// A block holding a copy of the count floats at values; std::bad_alloc when the memory
// cannot be had.
AlignedFloats copyToAlignedFloats(float const* values, std::size_t count);

}  // namespace quarn::filterChain::detail
