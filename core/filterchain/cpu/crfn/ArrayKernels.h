#pragma once

// The array kernels of the normalization core: grids and sequences, element-wise powers,
// broadcast arithmetic, sums and means, the standard deviation, an axis permutation, border
// extension and valid convolution. Arrays are column-major; the caller creates and frees every
// output, the kernel sets its extents and fills it.
//
// Results are defined to the bit: single-precision sums run in blocks of 1024 terms (the first
// block into the total, every later block on its own and then added), products are rounded
// before they are added (no fused multiply-add), and NaN and infinities follow IEEE arithmetic.
// A precondition that the callers must keep (whole non-negative pads, a first extent of 2 for
// b_permute) throws std::invalid_argument when broken.

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// X, Y: ny × nx with every row of X equal to x and every column of Y equal to y (x, y rows of
// nx and ny elements); both 0 × 0 when either is empty.
void meshgrid(emxArray_real_T const* x, emxArray_real_T const* y, emxArray_real_T* X, emxArray_real_T* Y);
void b_meshgrid(emxArray_real32_T const* x, emxArray_real32_T const* y, emxArray_real32_T* X, emxArray_real32_T* Y);

// The row 1 … d2 of floor(max(n, 0)) points (none for NaN).
void b_linspace(double d2, double n, emxArray_real_T* y);

// B: m × n × 4, each plane a copy of A.
void d_repmat(emxArray_boolean_T const* A, emxArray_boolean_T* B);

// y = x·x (single and double) and y = powf(x, 3) (single), element by element.
void power(emxArray_real32_T const* x, emxArray_real32_T* y);
void b_power(emxArray_real_T const* x, emxArray_real_T* y);
void e_power(emxArray_real32_T const* x, emxArray_real32_T* y);

// C(j, i) = A(j) + B(1, i): A a vector of ma, B a row of nb.
void bsxfun(emxArray_int32_T const* A, emxArray_int32_T const* B, emxArray_int32_T* C);
// C = A − B, A a vector broadcast along B's columns (a singleton row count spreads).
void b_bsxfun(emxArray_real_T const* A, emxArray_real_T const* B, emxArray_real_T* C);
// C = A ./ B, B a vector broadcast along A's columns.
void c_bsxfun(emxArray_real_T const* A, emxArray_real_T const* B, emxArray_real_T* C);

// Row sums of an m × n matrix, left to right, as a vector of m.
void sum(emxArray_real_T const* x, emxArray_real_T* y);
// Column means of an m × n matrix (sum top to bottom, divided by m) as a 1 × n row.
void mean(emxArray_real_T const* x, emxArray_real_T* y);
// The sum over the third index of an s0 × s1 × s2 array, in blocks of 1024 pages.
void f_sum(emxArray_real32_T const* x, emxArray_real32_T* y);
// The sample standard deviation (n − 1) of a vector, in single precision with a scaled norm.
float b_std(emxArray_real32_T const* x);

// Exchanges the second and third axes of a 2 × s1 × s2 array.
void b_permute(emxArray_real_T const* x, emxArray_real_T* y);

// A extended by pad[0] rows above and below and pad[1] columns left and right, repeating the
// border values.
void b_padarray(emxArray_real32_T const* A, double const pad[2], emxArray_real32_T* B);
// The valid two-dimensional convolution of A with K (the kernel flipped), each element summed
// over kernel columns, then kernel rows, ascending.
void b_conv2(emxArray_real32_T const* A, emxArray_real32_T const* K, emxArray_real32_T* C);

}  // namespace uas_crfn
