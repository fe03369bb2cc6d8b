#pragma once

// The cost that steers the shading estimate of demixing, and the four kinds of candidate
// pattern it scores: a Gaussian bump anywhere, a radial bump centred beyond one image corner,
// a blend with a smoothed pattern and a quadratic curve applied to the pattern.
//
// Image and pattern are column-major single arrays of equal size, at least 2 × 2 (smaller
// arrays throw std::invalid_argument: the gradient needs two samples along each axis). The
// builders change none of their array arguments except the coefficient record of the response
// curve; NaN and infinities flow into the cost. Operations run in the stated precisions and
// orders, so results are reproducible to the bit.

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// Five times the squared mean gradient magnitude of A − B plus the mean squared gradient
// magnitude of B. Gradients take full (not halved) central differences inside and doubled
// one-sided differences at the borders.
float DemixingCostFunctional(emxArray_real32_T const* A, emxArray_real32_T const* B);

// v modulo 2 in [0, 2): NaN for NaN or an infinity, 0 for 0.
float mod2(float v);

// The cost of I against P plus a local Gaussian bump of width sigma: amplitude x(1)·range,
// centre (x(2), x(3)) wrapped into [0, 2L] × [0, 2], with x = Qᵀ·y (Q 3 × 3 column-major).
float PerturbationLocalBump(double const y[3], double const Q[9], emxArray_real32_T const* P,
                            emxArray_real32_T const* I, float sigma, float range);

// The cost of I against P plus a radial bump centred beyond corner 0 … 3 (first row and column,
// last row and first column, first row and last column, last row and column), offset by
// (x(2), x(3)) wrapped and divided by 3.
float PerturbationCornerBump(double const y[3], double const Q[9], emxArray_real32_T const* P,
                             emxArray_real32_T const* I, float sigma, float corner, float range);

// The cost of I against w·P + (1 − w)·S with w = atan(t)/π + 1/2.
float PerturbationGlobalDiffusion(double t, emxArray_real32_T const* P, emxArray_real32_T const* I,
                                  emxArray_real32_T const* S);

// Writes coef(1 … 2) = Mᵀ·y (M 2 × 2 column-major) and returns the cost of I against
// (P·coef(1) + coef(2))·P + coef(3).
float PerturbationGlobalResponse(double const y[2], double const M[4], emxArray_real32_T const* P, double coef[3],
                                 emxArray_real32_T const* I);

// The normalised grid axes of a rows × cols image: ys from 0 to 1 over the rows and xs from 0
// to the aspect L (cols / rows) over the columns, single precision, ends exact.
void demixingGridRows(int rows, int cols, float L, float* ys, float* xs);

}  // namespace uas_crfn
