#pragma once

// The coarse response fit of one pass of the pair normalization: the working pair reduced to at
// most 52 × 64 pixels, its overlap under the current deformation map, and one or more simplex
// fits of the response, each in a freshly drawn random rotation of the parameter space.

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/crfn/ResponseFit.h"

namespace uas_crfn {

class RandomGenerator;

// The largest small copy the fit works on.
inline constexpr int coarseFitRows = 52;
inline constexpr int coarseFitColumns = 64;

// Fits response (8 singles: an (offset, gain root) pair per corner, the gain roots equal) to the
// working pair: reference A and source B (nr × nc), corner weights W (nr × nc × 4) and the map D
// (nr × nc, working pixels). Each of the repetitions draws 25 normal numbers from generator and
// starts from the previous repetition's result. A, B, W and D are not changed.
void coarseResponseFit(RandomGenerator& generator, emxArray_real32_T const* A, emxArray_real32_T const* B,
                       emxArray_real32_T const* W, emxArray_creal32_T const* D, float response[8], int repetitions);

// Copy the mask (or the map) into the holder's array: its extents and every element.
void nested_function_nested_function(emxArray_boolean_T const* mask, cell_wrap_11* holder);
void b_nested_function_nested_functi(emxArray_creal32_T const* map, cell_wrap_12* holder);

}  // namespace uas_crfn
