#pragma once

// Order statistics of the generated numerical code, in single precision with 1-based positions
// (as the generated routines pass them): selection of the k-th smallest value, medians, and a
// stable sort that returns the original positions. One implementation serves the PSD
// estimation, the row/column noise computation and the registration search.

namespace quarn::filterChain::orderStatistics {

// The NaN of the generated code: a quiet NaN with the sign bit set (bits 0xFFC00000).
float signedNaN();

// Position (ia … ib, 1 to 5 elements) of their median: the first for 1 or 2 elements, the
// median of the first three for 3 or 4, the third smallest for 5; strict comparisons.
int thirdOfFive(const float* v, int ia, int ib);

// Partitions v(ia … ib) around the element at ip: the elements equal to or smaller than it
// first, then it, then the larger ones. ip receives the pivot's new position; returns how many
// other elements equal it.
int pivot(float* v, int& ip, int ia, int ib);

// Moves the median of v(ia), v(ia + (n − 1)/2) and v(ib) to position ia when n > 2.
void med3(float* v, int n, int ia, int ib);

// Brings the median of medians of v(ia … ia + n − 1) (groups of five, repeatedly) to ia.
void medmed(float* v, int n, int ia);

// The k-th smallest of v(1 … n), reordering v. first receives the position in sorted order of
// the first value equal to the result, last the position of the result. k outside 1 … n gives
// the signed NaN with first = last = 0.
void quickselect(float* v, int k, int n, float& value, int& first, int& last);

// How a median treats NaN and averages the two middle values a ≤ b of an even count.
enum class MedianRule {
    // Any NaN gives the signed NaN; average a + (b − a)/2, or (a + b)/2 when either is
    // infinite.
    generated,
    // Any NaN gives the first NaN found; average (a + b)·0.5 when a < 0 ≤ b or either is
    // infinite, else a + (b − a)·0.5.
    columnMedian,
};

// The median of v(1 … n); the signed NaN for n < 1. One to four values by comparisons; more
// by a selection that visits each value a few times (the values of v keep their order).
float median(float* v, int n, MedianRule rule);

// Positions (1 … 3) of the smallest and the second smallest of three values; ties keep the
// earlier position.
void sort3(float x1, float x2, float x3, int& j1, int& j2);

// The three positions ordered by their values; ties keep the given order.
void sort3Positions(int i1, float x1, int i2, float x2, int i3, float x3, int& j1, int& j2, int& j3);

// Merges the sorted runs x[offset … offset + np − 1] and x[offset + np … offset + np + nq − 1]
// (0-based offset) with their positions; the left run's value is taken while it is ≤ the
// right's. iwork and xwork hold at least np + nq elements.
void merge(int* idx, float* x, int offset, int np, int nq, int* iwork, float* xwork);

// Sorts x(1 … n) ascending and stably, NaN values last in their order, and writes in idx the
// 1-based position each value had before. iwork and xwork hold at least n elements.
void sortWithPositions(float* x, int* idx, int n, int* iwork, float* xwork);

}  // namespace quarn::filterChain::orderStatistics
