#pragma once

// The opacity mask of the overlay's logo: the system's name, white where the mask is 255.

#include <cstdint>

#include "quarn/tools/Span.h"

namespace quarn::filterChain::detail {

inline constexpr int overlayLogoRows = 43;
inline constexpr int overlayLogoColumns = 123;

// overlayLogoRows rows of overlayLogoColumns bytes.
quarn::span<std::uint8_t const> overlayLogoMask();

}  // namespace quarn::filterChain::detail
