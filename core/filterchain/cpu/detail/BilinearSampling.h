#pragma once

// One-based bilinear sampling of a column-major single-precision image, the sampler of the
// generated numerical code (lens distortion and registration search).

#include "core/filterchain/analysis/EmxArray.h"

namespace quarn::filterChain::detail {

// out (resized to Xq's size) = image sampled at the one-based points (Xq, Yq): 0 outside
// 1 ≤ x ≤ W, 1 ≤ y ≤ H; exact at integer points, the last row and column included; a pair of
// equal neighbours is taken without blending. image is H × W (sizes {H, W}), at least 2 × 2,
// else std::invalid_argument; Xq and Yq have one size.
void interp2Local(emxArray_real32_T const* image, emxArray_real32_T const* Xq, emxArray_real32_T const* Yq,
                  emxArray_real32_T* out);

}  // namespace quarn::filterChain::detail
