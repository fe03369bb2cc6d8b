#pragma once

// Float tables that an interface owns alone (noise spectra, custom kernels): making and filling
// the aligned blocks of detail::AlignedFloats (core/filterchain/CacheAlignedDeleter.h).

#include "core/filterchain/CacheAlignedDeleter.h"

#include <cstddef>

namespace quarn::filterChain::detail {

// A block of count floats (contents undefined); empty when the memory cannot be had.
AlignedFloats tryAllocateAlignedFloats(std::size_t count) noexcept;

// A block holding a copy of the count floats at values; std::bad_alloc when the memory
// cannot be had.
AlignedFloats copyToAlignedFloats(float const* values, std::size_t count);

}  // namespace quarn::filterChain::detail
