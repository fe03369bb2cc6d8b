#pragma once

// Lens undistortion of one single-precision frame by backward mapping: every point of the
// corrected pixel grid goes once through the forward lens model (a radial polynomial in odd
// powers of the focal length and a decentering term about the principal point) and the frame is
// sampled there bilinearly. Positions outside the frame take the nearest border value; NaN
// results become 0.
//
// The grid has floor(s2) rows and floor(s1) columns (s1 along x, the columns) and is laid into
// the top-left corner of the output; a grid larger than the frame is clipped to it, so nothing
// is written outside the output. Geometry runs in double precision, samples in single.

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// out (resized to the frame's rows × columns, zero outside the grid) = frame corrected for the
// distortion of focal length f, image size s = (s1, s2), principal point offsets, radial
// coefficients k1 … k3 and decentering coefficients p1, p2. out must not be the frame
// (std::invalid_argument).
void Undistort(emxArray_real32_T const* frame, double f, double const s[2], double xpoff, double ypoff, double k1,
               double k2, double k3, double p1, double p2, emxArray_real32_T* out);

}  // namespace uas_crfn
