#pragma once

// One-based bilinear sampling of a column-major single-precision image, the sampler of the
// generated numerical code (lens distortion and registration search).

#include "core/filterchain/analysis/EmxArray.h"

namespace quarn::filterChain::detail {

// out (resized to Xq's size) = image sampled at the one-based points (Xq, Yq): 0 where
// x < 1, x > W, y < 1 or y > H (a NaN coordinate is none of these: it takes the last cell and
// gives NaN, or the value of a pair of equal neighbours); exact at integer points, the last
// row and column included; a pair of equal neighbours is taken without blending. image is
// H × W (sizes {H, W}); an image of one row or column is sampled along it, an empty one gives
// 0 everywhere. Xq and Yq have one size, else std::invalid_argument.
void interp2Local(emxArray_real32_T const* image, emxArray_real32_T const* Xq, emxArray_real32_T const* Yq,
                  emxArray_real32_T* out);

}  // namespace quarn::filterChain::detail
