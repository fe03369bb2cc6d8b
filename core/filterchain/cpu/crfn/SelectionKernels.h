#pragma once

// Medians by quickselect and stable ascending sorts with NaN last, for the normalization core.
//
// Medians: NaN for an empty input or when any element is NaN; the mean of two middle values is
// a + (b − a)·0.5, or (a + b)·0.5 when either is infinite. Selection reorders the caller's
// scratch vector; a range that does not shrink fast enough switches to medians of medians of
// five, which keeps the worst case linear. Sorts are stable: non-NaN values ascend, equal values
// keep their order, NaN values follow in their input order. Positions are 1-based.

#include <vector>

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// The median of a vector of n singles (the input is not changed).
float median(emxArray_real32_T const* x);
// The median of the n singles at values (not changed), selected in scratch: a caller that takes
// many medians keeps scratch, so its storage is reused. The result never depends on what
// scratch held.
float median(float const* values, int n, std::vector<float>& scratch);
// The median of n doubles by the rule of median, the selection by b_quickselect's steps (the
// values are not changed).
double medianOfDoubles(double const* values, int n);
// The medians of the two columns of an m × 2 array.
void b_median(emxArray_real32_T const* x, float out[2]);

// The rank-th smallest of work(1 … count), reordering work: value, and the range firstRank …
// pivotIndex of ranks holding it. rank > count gives NaN and zero positions; rank < 1 throws
// std::invalid_argument.
void quickselect(emxArray_real32_T* work, int rank, int count, float* value, int* firstRank, int* pivotIndex);
void b_quickselect(emxArray_real_T* work, int rank, int count, double* value, int* firstRank, int* pivotIndex);

// The position of a median of work(first … last), one to five elements (1-based).
int thirdOfFive(emxArray_real32_T const* work, int first, int last);
int b_thirdOfFive(emxArray_real_T const* work, int first, int last);

// The stable order of four singles (x unchanged).
void sortIdx(float const x[4], int idx[4]);
// Sorts six doubles in place, with the positions they came from.
void c_sort(double x[6], int idx[6]);

// Merges in place the sorted runs of 2^level elements in x(offset + 1 … offset + n), carrying
// idx along; iwork and xwork are scratch vectors of at least n elements.
void merge_block(emxArray_int32_T* idx, emxArray_real32_T* x, int offset, int n, int level, emxArray_int32_T* iwork,
                 emxArray_real32_T* xwork);

// Sorts a vector of singles in place, ascending and stable, NaN last in their input order, with
// the positions the values came from in idx (resized to x's length). The order equals that of
// four-element presorting followed by block merges; a radix sort on order-keeping keys makes it.
void b_sort(emxArray_real32_T* x, emxArray_int32_T* idx);

}  // namespace uas_crfn
