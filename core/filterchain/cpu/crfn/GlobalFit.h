#pragma once

// The global fit of a batch's pair responses: each pair leaves samples of both members, their
// corner weights and a relative response for its second member; the fit levels the pairs to a
// common mean, measures each pair's disagreement after correction and averages, frame by frame,
// the corrections of all slots (pair members) a frame owns, each weighted by the inverse of its
// disagreement. A response set is 2 × 4 doubles: per corner an offset and a gain.
//
// Broken pairs carry no weight: a pair whose disagreement is not finite gives both its slots
// weight 0 (a slot of weight 0 adds nothing to its frame's set, whatever its own set holds) and
// stays out of the median that weighs the first members; a pair without a finite level stays
// out of the common level; a frame whose slots all weigh 0 gets the identity set.
// Disagreements below 2⁻²³ are raised to it.

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// A, B: 256 × P samples of the first and second members; WA, WB: 256 × P × 4 their corner
// weights; R: 2 × 4 × P relative sets of the second members; S: F × 2P membership (slot k is the
// first member of pair k, slot P + k its second). out becomes 2 × 4 × 2P, every slot holding the
// set of the frame that owns it. Shapes outside that contract (an odd slot count, fewer than 256
// samples, fewer than P pages of R or of weights) throw std::invalid_argument.
void UAS_CRFN_GlobalFit_eml(emxArray_real32_T const* A, emxArray_real32_T const* B, emxArray_real32_T const* WA,
                            emxArray_real32_T const* WB, emxArray_real_T const* R, emxArray_boolean_T const* S,
                            emxArray_real_T* out);

// out (the size of X) = Σ_c W_c·(X·gain_c + offset_c) with the set q (offset1, gain1, …,
// offset4, gain4), in single precision, corners added in order. W must be X's size × 4
// (std::invalid_argument otherwise). out may be X itself.
void c_ICRFf_corners_w1234(emxArray_real32_T const* X, double const* q, emxArray_real32_T const* W,
                           emxArray_real32_T* out);

}  // namespace uas_crfn
