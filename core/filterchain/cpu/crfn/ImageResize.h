#pragma once

// Antialiased separable resizing of single-precision images for the normalization core: a
// cubic convolution kernel of width 4 (Keys, a = −0.5) or a triangle kernel of width 2. When
// an axis shrinks, the kernel is stretched by the inverse scale and lowered by the scale, so
// every input sample contributes. Positions beyond a border mirror back into the image.
//
// Output size (rows, cols): either may be NaN, then it follows from the other so the aspect
// ratio stays. The axis with the smaller scale is resampled first (rows first on a tie).
// Weights, positions and sums are double; only the stored samples are single precision.
// Column-major; the caller creates and frees the outputs; the input is not changed.

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// Cubic (imresize), triangle (c_imresize) and cubic over an m × n × 4 stack (d_imresize).
void imresize(emxArray_real32_T const* A, double const outSize[2], emxArray_real32_T* B);
void c_imresize(emxArray_real32_T const* A, double const outSize[2], emxArray_real32_T* B);
void d_imresize(emxArray_real32_T const* A, double const outSize[2], emxArray_real32_T* B);

// The contribution table of one axis of inLength samples resampled to floor(outLength)
// samples at scale: weights and 1-based source positions, one column per output sample, with
// the candidate rows whose weights are all 0 or NaN removed. Cubic and triangle.
void contributions(int inLength, double outLength, double scale, emxArray_real_T* weights,
                   emxArray_int32_T* indices);
void b_contributions(int inLength, double outLength, double scale, emxArray_real_T* weights,
                     emxArray_int32_T* indices);

// Resamples along dim (1 or 2) with a table; c_resizeAlongDim does so for each of four planes.
void resizeAlongDim(emxArray_real32_T const* in, double dim, emxArray_real_T const* weights,
                    emxArray_int32_T const* indices, emxArray_real32_T* out);
void c_resizeAlongDim(emxArray_real32_T const* in, double dim, emxArray_real_T const* weights,
                      emxArray_int32_T const* indices, emxArray_real32_T* out);

}  // namespace uas_crfn
