#pragma once

// Warping a single-precision image through a dense displacement field, for the normalization
// core.

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// out(i, j) = the bilinear interpolation of I at row i − U(i, j), column j − V(i, j), the
// neighbours clamped into the image (the border repeats); mask(i, j) is true where the
// neighbourhood keeps one pixel away from every edge without clamping. All four products are
// added even for a zero weight, so a NaN or infinite neighbour makes the pixel NaN. I, U and V
// must have one size (std::invalid_argument otherwise); out and mask take that size. Images
// must have fewer than 2^24 pixels.
void resample_ale_simple(emxArray_real32_T const* I, emxArray_real32_T const* U, emxArray_real32_T const* V,
                         emxArray_real32_T* out, emxArray_boolean_T* mask);

}  // namespace uas_crfn
