#pragma once

// Robust statistics of single-precision images for the normalization core.

#include <vector>

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// The frame-size scratch vectors of the robust statistics. A caller that computes them again
// and again (every pass of an iteration) keeps one, so that no call allocates or clears frame
// storage; the results never depend on what the vectors held.
struct RobustStatisticsScratch {
    std::vector<float> values;
    std::vector<float> selection;
    std::vector<float> rowFiltered;
    std::vector<unsigned char> rowCoverage;
};

// y (resized to x's size) = ((x − med) / mad) · 0.6745 for every element, med and mad the
// median and the median absolute deviation of the elements of x where mask is true. y may be x.
void norm01robust(emxArray_real32_T const* x, emxArray_boolean_T const* mask, emxArray_real32_T* y);
void norm01robust(emxArray_real32_T const* x, emxArray_boolean_T const* mask, emxArray_real32_T* y,
                  RobustStatisticsScratch& scratch);

// The noise level of an image: the median absolute finest diagonal wavelet detail (Daubechies,
// three vanishing moments, valid 6 × 6 support) over the windows wholly inside mask, divided
// by 0.67448974. x is scratch: it is left holding the detail array of max(rows − 5, 0) ×
// max(cols − 5, 0) values. NaN when no window counts.
float function_stdEst(emxArray_real32_T* x, emxArray_boolean_T const* mask);
float function_stdEst(emxArray_real32_T* x, emxArray_boolean_T const* mask, RobustStatisticsScratch& scratch);

// The high-pass decomposition taps k0 … k5 of that wavelet, in double precision.
extern double const waveletDetailTaps[6];

}  // namespace uas_crfn
