// The generated numerical routines of GeneratePSD: the Householder QR, sorting, order
// statistics, element-wise arithmetic and array builders. The Householder steps and the order
// statistics have one implementation each (HouseholderKernels, OrderStatistics), reached here
// under the generated names.
#include "core/filterchain/analysis/GeneratePSD.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/analysis/HouseholderKernels.h"
#include "core/filterchain/analysis/OrderStatistics.h"
#include "core/filterchain/analysis/detail/PsdSigmaEstimation.h"
#include "core/filterchain/analysis/detail/RowColumnNoise.h"

namespace quarn::filterChain {

namespace {

// qr and xgeqrf keep work (and qr also tau) in stack arrays of this length, so both refuse any
// other column count before a kernel runs.
constexpr int kQrColumns = 10;

// The product starts at 1, so a record without dimensions counts as one element, and a single size
// of 0 makes the count 0. Sizes {64, 3} give 192. It is formed in 64 bits, so that two large int
// sizes do not overflow while they are multiplied.
std::int64_t emxElementCountOf(int dimensionCount, int const* sizes) {
    std::int64_t count = 1;
    for (int i = 0; i < dimensionCount; ++i) count *= sizes[i];
    return count;
}

// Narrows the 64-bit count to int: the product of the sizes has to fit in an int for the result to
// be right.
template <typename Record>
int emxNumelOf(Record const* array) {
    return static_cast<int>(emxElementCountOf(array->dimensionCount, array->sizes));
}

// Gives `array` (of at least `count` dimensions) its first `count` sizes, 1 for every further
// dimension, and room for their product: a further size of 0 would leave no room for what the
// routine writes. Sizes the array refuses (a negative one, or a product beyond the largest
// array) leave its sizes as they were, so that a refused call changes nothing.
template <typename Record>
void setEmxSizes(Record* array, int const* sizes, std::size_t count, void (*grow)(Record*, int)) {
    // Read before the sizes change, because grow is told how many elements the array had under its
    // old shape.
    const int old = emxNumelOf(array);
    const auto dimensions = static_cast<std::size_t>(array->dimensionCount);
    std::vector<int> const kept(array->sizes, array->sizes + dimensions);
    // The new sizes go in before grow runs: grow receives just the record and the old count, so
    // the record is its source for the wanted shape. Sizes {64, n} on a three-dimensional array
    // become {64, n, 1}.
    std::copy(sizes, sizes + count, array->sizes);
    std::fill(array->sizes + count, array->sizes + dimensions, 1);
    try {
        grow(array, old);
    } catch (...) {
        std::copy(kept.begin(), kept.end(), array->sizes);
        throw;
    }
}

void resizeEmxReal32(emxArray_real32_T* array, std::initializer_list<int> sizes) {
    setEmxSizes(array, sizes.begin(), sizes.size(), emxEnsureCapacity_real32_T);
}

void resizeEmxReal(emxArray_real_T* array, std::initializer_list<int> sizes) {
    setEmxSizes(array, sizes.begin(), sizes.size(), emxEnsureCapacity_real_T);
}

// The routines write through sizes[0 … wanted − 1] and size their fixed work areas (tau[10],
// out[64]) from the shapes they were made for; another shape is refused before anything is
// read or written out of bounds. A result of more dimensions gets 1 for each further size.
void requireEmxDimensions(int dimensionCount, int wanted, char const* what) {
    if (dimensionCount < wanted) throw std::invalid_argument(std::string(what) + " has too few dimensions");
}

// An argument is read through its first `wanted` sizes: a further size other than 1 is another
// shape (one of 0 leaves no elements where the routine would read them).
template <typename Record>
void requireEmxArgument(Record const* array, int wanted, char const* what) {
    requireEmxDimensions(array->dimensionCount, wanted, what);
    for (int i = wanted; i < array->dimensionCount; ++i) {
        if (array->sizes[i] != 1) throw std::invalid_argument(std::string(what) + " has a further size other than 1");
    }
}

// Copies the sizes (and dimension count) of one record to another of the same dimension count;
// another count would write past the result's sizes.
template <typename From, typename To>
void copyEmxSizes(From const* from, To* to) {
    if (to->dimensionCount != from->dimensionCount) {
        throw std::invalid_argument("The result array's dimension count differs from the argument's");
    }
    std::memcpy(to->sizes, from->sizes, sizeof(int) * static_cast<std::size_t>(from->dimensionCount));
}

}  // namespace

// Factors a copy, so A keeps its values. Q and R get the economy shapes: m = 12 gives Q as 12 × 10
// and R as 10 × 10, while m = 4 gives Q as 4 × 4 and R as 4 × 10.
void GeneratePSD::qr(emxArray_real_T const* A, emxArray_real_T* Q, emxArray_real_T* R) {
    requireEmxArgument(A, 2, "qr's matrix");
    requireEmxDimensions(Q->dimensionCount, 2, "qr's Q");
    requireEmxDimensions(R->dimensionCount, 2, "qr's R");
    const int m = A->sizes[0];
    if (A->sizes[1] != kQrColumns) throw std::invalid_argument("qr factors matrices of 10 columns");
    std::vector<double> factor(A->elements, A->elements + static_cast<std::size_t>(m) * kQrColumns);
    double tau[kQrColumns] = {};
    double work[kQrColumns];
    const int k = m < kQrColumns ? m : kQrColumns;
    householder::xgeqrf(m, kQrColumns, factor.data(), m, tau, work);

    const int rRows = k;
    resizeEmxReal(R, {rRows, kQrColumns});
    // Below the diagonal the factor holds reflector tails, so R gets explicit zeros there. This
    // copy has to come before formQ, which turns the same storage into Q and destroys the
    // triangle.
    for (int j = 0; j < kQrColumns; ++j) {
        for (int i = 0; i < rRows; ++i) R->elements[i + rRows * j] = i <= j ? factor[i + static_cast<std::size_t>(m) * j] : 0.0;
    }
    // Both branches amount to min(m, 10), the same value as k, so formQ finds no extra unit
    // columns to start.
    const int qColumns = m >= kQrColumns + 1 ? kQrColumns : m;
    householder::formQ(m, qColumns, k, factor.data(), m, tau, work);
    resizeEmxReal(Q, {m, qColumns});
    std::memcpy(Q->elements, factor.data(), sizeof(double) * static_cast<std::size_t>(m) * qColumns);
}

// Unlike qr, this factors A's own elements: afterwards R lies on and above the diagonal and the
// reflector tails below it. k returns how many reflectors there are.
void GeneratePSD::xgeqrf(emxArray_real_T* A, double tau[10], int& k) {
    requireEmxArgument(A, 2, "xgeqrf's matrix");
    const int m = A->sizes[0];
    const int n = A->sizes[1];
    if (n != kQrColumns) throw std::invalid_argument("xgeqrf factors matrices of 10 columns");
    double work[kQrColumns];
    k = m < n ? m : n;
    // The kernel writes the first k entries and no more. With m = 4, tau[4] to tau[9] would
    // otherwise keep whatever the caller had in them.
    for (int i = 0; i < kQrColumns; ++i) tau[i] = 0.0;
    householder::xgeqrf(m, n, A->elements, m, tau, work);
}

double GeneratePSD::xzlarfg(int n, double& alpha, double* x, int ix0) { return householder::xzlarfg(n, alpha, x, ix0); }

void GeneratePSD::xzlarf(int m, int n, int iv0, double tau, double* C, int ic0, int ldc, double* work) {
    householder::xzlarf(m, n, iv0, tau, C, ic0, ldc, work);
}

// Runs the same kernel as xzlarf, so a change to that kernel reaches the callers of both names.
void GeneratePSD::b_xzlarf(int m, int n, int iv0, double tau, double* C, int ic0, int ldc, double* work) {
    householder::xzlarf(m, n, iv0, tau, C, ic0, ldc, work);
}

int GeneratePSD::ilazlc(int m, int n, double const* A, int ia0, int lda) { return householder::ilazlc(m, n, A, ia0, lda); }

void GeneratePSD::xgemv(int m, int n, double const* A, int ia0, int lda, double const* x, int ix0, double* y) {
    householder::xgemv(m, n, A, ia0, lda, x, ix0, y);
}

void GeneratePSD::xger(int m, int n, double alpha, int ix0, double const* y, double* A, int ia0, int lda) {
    householder::xger(m, n, alpha, ix0, y, A, ia0, lda);
}

void GeneratePSD::xscal(int n, double a, double* x, int ix0) { householder::xscal(n, a, x, ix0); }

double GeneratePSD::xnrm2(int n, double const* x, int ix0) { return householder::xnrm2(n, x, ix0); }

double GeneratePSD::rt_hypotd_snf(double a, double b) { return householder::rt_hypotd_snf(a, b); }

// The two scratch arrays match the fixed length of 10 handed to the kernel. The caller provides
// the values and room for 10 positions.
void GeneratePSD::sort(float x[10], int idx[10]) {
    int iwork[10];
    float xwork[10];
    orderStatistics::sortWithPositions(x, idx, 10, iwork, xwork);
}

void GeneratePSD::merge(int* idx, float* x, int offset, int np, int nq, int* iwork, float* xwork) {
    orderStatistics::merge(idx, x, offset, np, nq, iwork, xwork);
}

void GeneratePSD::sort3(float x1, float x2, float x3, int& j1, int& j2) { orderStatistics::sort3(x1, x2, x3, j1, j2); }

void GeneratePSD::b_sort3(int i1, float x1, int i2, float x2, int i3, float x3, int& j1, int& j2, int& j3) {
    orderStatistics::sort3Positions(i1, x1, i2, x2, i3, x3, j1, j2, j3);
}

// Takes the median of each of the 64 rows across the columns. An empty matrix still fills all 64
// outputs, each with what the kernel returns for zero values.
void GeneratePSD::median(emxArray_real32_T const* X, float out[64]) {
    requireEmxArgument(X, 2, "median's matrix");
    // Zero rows count as zero columns, so a 0 × n matrix passes the row check below and none of
    // its elements is read.
    const int columns = X->sizes[0] == 0 ? 0 : X->sizes[1];
    if (columns > 0 && X->sizes[0] != 64) throw std::invalid_argument("median takes 64 rows");
    std::vector<float> row(static_cast<std::size_t>(columns));
    for (int r = 0; r < 64; ++r) {
        // Storage is column-major, so the samples of a row lie 64 elements apart and are gathered
        // into a contiguous buffer: row 3 takes elements 3, 67, 131 and so on. Refilling it for
        // each row also keeps X independent of what the kernel does to the buffer.
        for (int c = 0; c < columns; ++c) row[c] = X->elements[r + static_cast<std::size_t>(64) * c];
        out[r] = orderStatistics::median(row.data(), columns, orderStatistics::MedianRule::generated);
    }
}

// The median is taken over all elements, whatever the shape. The kernel gets a copy, so the const
// argument keeps its order.
float GeneratePSD::b_median(emxArray_real32_T const* x) {
    const int n = emxNumelOf(x);
    std::vector<float> copy(x->elements, x->elements + n);
    return orderStatistics::median(copy.data(), n, orderStatistics::MedianRule::generated);
}

// Hands the caller's own buffer to the kernel, without the copy that b_median makes. A caller that
// still needs the order of v has to keep its own copy.
float GeneratePSD::vmedian(float* v, int n) {
    return orderStatistics::median(v, n, orderStatistics::MedianRule::generated);
}

void GeneratePSD::quickselect(float* v, int k, int n, float& value, int& first, int& last) {
    orderStatistics::quickselect(v, k, n, value, first, last);
}

void GeneratePSD::b_quickselect(float* v, int k, int n, float& value, int& first, int& last) {
    orderStatistics::quickselect(v, k, n, value, first, last);
}

void GeneratePSD::medmed(float* v, int n, int ia) { orderStatistics::medmed(v, n, ia); }

void GeneratePSD::b_medmed(float* v, int n, int ia) { orderStatistics::medmed(v, n, ia); }

int GeneratePSD::thirdOfFive(float const* v, int ia, int ib) { return orderStatistics::thirdOfFive(v, ia, ib); }

int GeneratePSD::b_thirdOfFive(float const* v, int ia, int ib) { return orderStatistics::thirdOfFive(v, ia, ib); }

int GeneratePSD::pivot(float* v, int& ip, int ia, int ib) { return orderStatistics::pivot(v, ip, ia, ib); }

int GeneratePSD::b_pivot(float* v, int& ip, int ia, int ib) { return orderStatistics::pivot(v, ip, ia, ib); }

void GeneratePSD::med3(float* v, int n, int ia, int ib) { orderStatistics::med3(v, n, ia, ib); }

void GeneratePSD::b_med3(float* v, int n, int ia, int ib) { orderStatistics::med3(v, n, ia, ib); }

// Settles the special cases before std::pow. A NaN operand gives NaN here in every case, whereas
// std::pow returns 1 for a NaN base with exponent 0 and for base 1 with a NaN exponent.
double GeneratePSD::rt_powd_snf(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return rtNaN;
    // With an infinite exponent the outcome depends on how |a| compares with 1: 0.5 gives 0 for +∞
    // and infinity for −∞, 2 gives the reverse, and both 1 and −1 give 1.
    if (std::isinf(b)) {
        const double magnitude = std::fabs(a);
        if (magnitude == 1.0) return 1.0;
        if (magnitude > 1.0) return b > 0.0 ? rtInf : 0.0;
        return b > 0.0 ? 0.0 : rtInf;
    }
    if (b == 0.0) return 1.0;
    if (b == 1.0) return a;
    if (b == -1.0) return 1.0 / a;
    if (b == 2.0) return a * a;
    // The test on a keeps negative bases away from sqrt; they fall through to the next check and
    // yield NaN.
    if (b == 0.5 && a >= 0.0) return std::sqrt(a);
    // A negative base with a fractional exponent has no real result, so −8 to the power 0.25 gives
    // NaN. With a whole exponent the call goes on to std::pow, and −8 to the power 3 gives −512.
    if (a < 0.0 && b > std::floor(b)) return rtNaN;
    return std::pow(a, b);
}

void GeneratePSD::power(emxArray_real_T const* x, double p, emxArray_real_T* y) {
    copyEmxSizes(x, y);
    // The count is a full int: a 16-bit count would wrap and leave the rest of a long vector out.
    const int n = emxNumelOf(x);
    // The old count is passed as 0 because nothing already in y is needed: the loop writes each of
    // the n elements.
    emxEnsureCapacity_real_T(y, 0);
    for (int i = 0; i < n; ++i) y->elements[i] = rt_powd_snf(x->elements[i], p);
}

// Gives what power gives for p = 2, where rt_powd_snf also returns a · a, but without the case
// checks on each element.
void GeneratePSD::b_power(emxArray_real_T const* x, emxArray_real_T* y) {
    copyEmxSizes(x, y);
    const int n = emxNumelOf(x);
    emxEnsureCapacity_real_T(y, 0);
    for (int i = 0; i < n; ++i) y->elements[i] = x->elements[i] * x->elements[i];
}

void GeneratePSD::c_power(float const x[64], float y[64]) {
    for (int i = 0; i < 64; ++i) y[i] = x[i] * x[i];
}

// Rounds to the nearest whole number, halves away from zero: 2.5 becomes 3 and −2.5 becomes −3.
double GeneratePSD::rt_roundd_snf(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;  // |x| ≥ 2^52, infinities and NaN
    // The bound of 0.5 matters as well as the formula: 0.49999999999999994 + 0.5 rounds to 1.0 in
    // double, so the floor of that sum would give 1 for a value below one half.
    if (x >= 0.5) return std::floor(x + 0.5);
    // Multiplying by zero keeps the sign, so −0.3 becomes −0. The value −0.5 itself fails this
    // test and goes on to ceil(−1.0), which is −1.
    if (x > -0.5) return x * 0.0;
    return std::ceil(x - 0.5);
}

void GeneratePSD::b_round(emxArray_real_T* x) {
    const int n = emxNumelOf(x);
    for (int i = 0; i < n; ++i) x->elements[i] = rt_roundd_snf(x->elements[i]);
}

void GeneratePSD::b_abs(emxArray_real32_T const* x, emxArray_real32_T* y) {
    copyEmxSizes(x, y);
    const int n = emxNumelOf(x);
    emxEnsureCapacity_real32_T(y, 0);
    for (int i = 0; i < n; ++i) y->elements[i] = std::fabs(x->elements[i]);
}

void GeneratePSD::c_abs(emxArray_real32_T const* x, emxArray_real32_T* y) { b_abs(x, y); }

// z takes the shape of x, and the elements are paired in storage order. Zero divisors follow IEEE
// arithmetic: 1/0 gives infinity and 0/0 gives NaN.
void GeneratePSD::rdivide(emxArray_real32_T const* x, emxArray_real32_T const* y, emxArray_real32_T* z) {
    const int n = emxNumelOf(x);
    // A shorter divisor would be read past its end.
    if (emxNumelOf(y) != n) throw std::invalid_argument("rdivide needs arrays of the same size");
    copyEmxSizes(x, z);
    emxEnsureCapacity_real32_T(z, 0);
    for (int i = 0; i < n; ++i) z->elements[i] = x->elements[i] / y->elements[i];
}

// In float the order of the additions decides the last bits, so a plain running loop put here in
// place of blockedSum could change results slightly.
float GeneratePSD::sum(float const* x, int n) { return detail::blockedSum(x, n); }

// Lays v out as n identical columns of 64 rows. With n = 0 the result is 64 × 0 and nothing is
// copied.
void GeneratePSD::b_repmat(float const v[64], int n, emxArray_real32_T* y) {
    requireEmxDimensions(y->dimensionCount, 2, "b_repmat's result");
    resizeEmxReal32(y, {64, n});
    for (int c = 0; c < n; ++c) std::memcpy(y->elements + static_cast<std::size_t>(64) * c, v, sizeof(float) * 64);
}

void GeneratePSD::c_repmat(float a, int n, emxArray_real32_T* y) {
    requireEmxDimensions(y->dimensionCount, 2, "c_repmat's result");
    resizeEmxReal32(y, {1, n});
    for (int c = 0; c < n; ++c) y->elements[c] = a;
}

// Makes a vector of n zeros. It calls setEmxSizes directly because one size is given; with n = 5 a
// two-dimensional y becomes 5 × 1.
void GeneratePSD::repmat(int n, emxArray_real32_T* y) {
    requireEmxDimensions(y->dimensionCount, 1, "repmat's result");
    setEmxSizes(y, &n, 1, emxEnsureCapacity_real32_T);
    for (int i = 0; i < n; ++i) y->elements[i] = 0.0f;
}

// Fills three ysize × xsize × 16 grids: X follows the column, Y the row, and Z holds the slice
// number from 1 to 16. With x = {10, 20, 30} and y = {1, 2}, the element at i = 1, j = 2, k = 0
// has index 1 + 2 · 2 = 5 and gets X = 30, Y = 2, Z = 1.
void GeneratePSD::meshgrid(double const* x, int xsize, double const* y, int ysize, emxArray_real_T* X,
                           emxArray_real_T* Y, emxArray_real_T* Z) {
    requireEmxDimensions(X->dimensionCount, 3, "meshgrid's X");
    requireEmxDimensions(Y->dimensionCount, 3, "meshgrid's Y");
    requireEmxDimensions(Z->dimensionCount, 3, "meshgrid's Z");
    // An empty or negative axis ends here with 0 × 0 × 1 grids, so no negative size reaches
    // resizeEmxReal.
    if (xsize <= 0 || ysize <= 0) {
        for (emxArray_real_T* grid : {X, Y, Z}) resizeEmxReal(grid, {0, 0, 1});
        return;
    }
    for (emxArray_real_T* grid : {X, Y, Z}) resizeEmxReal(grid, {ysize, xsize, 16});
    for (int k = 0; k < 16; ++k) {
        for (int j = 0; j < xsize; ++j) {
            for (int i = 0; i < ysize; ++i) {
                const std::size_t e = i + static_cast<std::size_t>(ysize) * (j + static_cast<std::size_t>(xsize) * k);
                X->elements[e] = x[j];
                Y->elements[e] = y[i];
                Z->elements[e] = k + 1;
            }
        }
    }
}

// Replaces a whole x by x!, looked up in a table that is built on the first call. The table covers
// 1! to 170!.
void GeneratePSD::factorial(double& x) {
    // Each entry is the double nearest the exact n!: the product is kept exact in decimal
    // limbs and rounded once by strtod. A running product of doubles would round at every
    // step and miss from 28! on.
    static const std::vector<double> table = [] {
        constexpr std::uint32_t kLimbBase = 1000000000u;
        std::vector<std::uint32_t> limbs{1};  // least significant first
        std::vector<double> values(170);
        std::string digits;
        for (std::uint32_t n = 1; n <= 170; ++n) {
            std::uint64_t carry = 0;
            for (std::uint32_t& limb : limbs) {
                std::uint64_t const product = static_cast<std::uint64_t>(limb) * n + carry;
                limb = static_cast<std::uint32_t>(product % kLimbBase);
                carry = product / kLimbBase;
            }
            // A carry that remains after the top limb becomes a new limb. At n = 13 the single
            // limb 479001600 gives 6227020800, so it becomes 227020800 and the carry 6 is
            // appended.
            for (; carry != 0; carry /= kLimbBase) limbs.push_back(static_cast<std::uint32_t>(carry % kLimbBase));
            digits = std::to_string(limbs.back());
            for (auto limb = limbs.rbegin() + 1; limb != limbs.rend(); ++limb) {
                std::string const part = std::to_string(*limb);
                // to_string drops leading zeros, which count inside the number for each limb but
                // the top one. 21! is 51 090942171 709440000: its middle limb prints as 90942171
                // and needs one zero in front.
                digits.append(9 - part.size(), '0').append(part);
            }
            values[n - 1] = std::strtod(digits.c_str(), nullptr);
        }
        return values;
    }();
    // Infinities, NaN and fractional values return unchanged.
    if (!std::isfinite(x) || x != std::floor(x)) return;
    // Zero and negative whole numbers give 1. Above 170 the result is infinity, because 171!
    // exceeds the largest double.
    if (x < 1.0) {
        x = 1.0;
    } else if (x > 170.0) {
        x = rtInf;
    } else {
        x = table[static_cast<int>(x) - 1];
    }
}

// Counts from both ends, so x must be sorted ascending with its NaNs last. For {−∞, 1, 2, +∞, NaN}
// front becomes 1, back 4 and plus 3, which gives one −∞, two finite values, one +∞ and one NaN.
void GeneratePSD::count_nonfinites(double const* x, int n, int& nMinusInf, int& nFinite, int& nPlusInf, int& nNaN) {
    int front = 0;
    while (front < n && x[front] == rtMinusInf) ++front;
    int back = n;
    while (back > front && std::isnan(x[back - 1])) --back;
    nNaN = n - back;
    // The NaNs have to be cut off first, since the +∞ values sit directly before them. Stopping at
    // front keeps the counted ranges from overlapping.
    int plus = back;
    while (plus > front && x[plus - 1] == rtInf) --plus;
    nPlusInf = back - plus;
    nMinusInf = front;
    nFinite = plus - front;
}

// Truncates towards zero, so −7 / 2 gives −3. A zero divisor saturates by the sign of a, with 0 /
// 0 giving the largest int.
int GeneratePSD::div_s32(int a, int b) {
    if (b == 0) return a >= 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    // Negating in unsigned arithmetic also works for the smallest int, whose magnitude 2^31 does
    // not fit in an int. The smallest int divided by −1 thus wraps back to itself and does not
    // overflow a signed division.
    const std::uint32_t magnitudeA = a < 0 ? 0u - static_cast<std::uint32_t>(a) : static_cast<std::uint32_t>(a);
    const std::uint32_t magnitudeB = b < 0 ? 0u - static_cast<std::uint32_t>(b) : static_cast<std::uint32_t>(b);
    const std::uint32_t quotient = magnitudeA / magnitudeB;
    const std::uint32_t result = (a < 0) != (b < 0) ? 0u - quotient : quotient;
    return static_cast<int>(result);
}

// The argument plays no part: the result is fixed at 2^−26, the square root of 2^−52.
double GeneratePSD::b_sqrt(double) { return 1.4901161193847656e-08; }

void GeneratePSD::c_sqrt(double& x) { x = 1.4901161193847656e-08; }

void GeneratePSD::nested_function_nested_function(double a, double& out) { out = a; }

// Reduces rows × columns × slices to one rows × columns plane. A two-dimensional x counts as a
// single slice, and n is passed on to meanOfSlices.
void GeneratePSD::mean(emxArray_real32_T const* x, emxArray_real32_T* y, float n) {
    requireEmxArgument(x, x->dimensionCount >= 3 ? 3 : 2, "mean's argument");
    requireEmxDimensions(y->dimensionCount, 2, "mean's result");
    const int rows = x->sizes[0];
    const int columns = x->sizes[1];
    const int slices = x->dimensionCount >= 3 ? x->sizes[2] : 1;
    resizeEmxReal32(y, {rows, columns});
    if (static_cast<std::int64_t>(rows) * columns == 0) return;
    // With no slices there is nothing to read, so the plane is filled with zeros and meanOfSlices
    // is not called.
    if (slices == 0) {
        std::memset(y->elements, 0, sizeof(float) * static_cast<std::size_t>(rows) * columns);
        return;
    }
    detail::meanOfSlices(x->elements, rows, columns, slices, n, y->elements);
}

}  // namespace quarn::filterChain
