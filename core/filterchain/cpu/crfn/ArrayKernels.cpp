/*
 * Computes matrix operations on column-major arrays, where element (i, j) of an array with m rows
 * sits at i + m·j. The public functions keep no state between calls and do not depend on one
 * another. Apart from the standard deviation, which returns a plain float, they read the input
 * extents, set the output's extents and only then take its element pointer and fill it. Helpers in
 * the unnamed namespace hold what several functions share: the grid and element-wise loops, the
 * broadcast row rule and the block length for single-precision sums. The order of additions is
 * part of the result, so loops may be reordered only where each element still receives its terms
 * in the same sequence.
 */
#include "core/filterchain/cpu/crfn/ArrayKernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/CrfnTypes.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "core/filterchain/cpu/crfn/detail/ScaledNorm.h"

namespace uas_crfn {

namespace {

using detail::extent;
using detail::setExtents;

// Shared by f_sum and b_std. Changing it moves the block boundaries and so the rounding of long
// sums: 2500 terms are split into 0 to 1023, 1024 to 2047 and 2048 to 2499.
constexpr int crfnSumBlock = 1024;

// Counts come from the second extent alone, so both inputs must be rows; a column vector would be
// taken as a single point.
template <typename Array>
void meshgridOf(Array const* x, Array const* y, Array* X, Array* Y) {
    int const nx = x->sizes[1];
    int const ny = y->sizes[1];
    if (nx == 0 || ny == 0) {
        setExtents(X, {0, 0});
        setExtents(Y, {0, 0});
        return;
    }
    setExtents(X, {ny, nx});
    setExtents(Y, {ny, nx});
    for (int j = 0; j < nx; ++j) {
        for (int i = 0; i < ny; ++i) {
            // The cast widens the product before it is formed, so a large grid does not overflow
            // int. With ny = 3, row 1 of column 2 is element 1 + 3·2 = 7.
            std::size_t const at = static_cast<std::size_t>(i) + static_cast<std::size_t>(ny) * j;
            X->elements[at] = x->elements[j];
            Y->elements[at] = y->elements[i];
        }
    }
}

template <typename Array, typename Element>
void elementwise(Array const* x, Array* y, Element (*operation)(Element)) {
    setExtents(y, {x->sizes[0], x->sizes[1]});
    int const count = x->sizes[0] * x->sizes[1];
    for (int k = 0; k < count; ++k) y->elements[k] = operation(x->elements[k]);
}

float crfnSquareF(float v) { return v * v; }
double crfnSquare(double v) { return v * v; }
// The cube goes through pow, not v·v·v, whose intermediate rounding could change the last bit.
float crfnCubeF(float v) { return std::pow(v, 3.0f); }

// Rows of a broadcast result: the other operand's count when one is 1, else the smaller.
int broadcastRows(int ma, int mb) {
    // A single row spreads even onto none: 1 and 0 give 0 rows, 1 and 5 give 5, while 4 and 6 give
    // 4.
    if (mb == 1) return ma;
    if (ma == 1) return mb;
    return std::min(ma, mb);
}

// A pad as a count, refused (std::invalid_argument) unless it is a whole number from 0 to 1e9.
// A negative pad would give negative extents, a huge one overflow the padded extents, and a
// fractional one a result size that its whole-count index lists do not match: each makes the
// gather below write outside the result.
double crfnWhole(double value) {
    // The negated comparison also catches NaN, which fails every ordering test. Infinity equals
    // its own floor and is stopped by the upper limit.
    if (!(value >= 0.0) || value != std::floor(value) || value > 1.0e9) {
        throw std::invalid_argument("b_padarray: a pad must be a whole number >= 0");
    }
    return value;
}

// Rows r0 … r0 + Rows − 1 of column c of the valid convolution of A with K. Each element
// adds its products to 0 in the order kernel column l, then kernel row k.
template <int Rows>
void crfnConvolveValidRows(emxArray_real32_T const* A, emxArray_real32_T const* K, int c, int r0, float* out) {
    int const ma = A->sizes[0];
    int const mk = K->sizes[0];
    int const nk = K->sizes[1];
    float sums[Rows] = {};
    for (int l = 0; l < nk; ++l) {
        // The kernel is flipped by walking the source backwards: weight (k, l) meets source row r0
        // + i + mk − 1 − k and column c + nk − 1 − l. For mk = 3 and output row 0, k = 0 reads row
        // 2 and k = 2 reads row 0. The caller must keep r0 + Rows within the valid rows, or the
        // reads leave the column.
        float const* sourceColumn = A->elements + static_cast<std::size_t>(ma) * (c + nk - 1 - l) + r0 + (mk - 1);
        float const* weights = K->elements + static_cast<std::size_t>(mk) * l;
        for (int k = 0; k < mk; ++k) {
            float const weight = weights[k];
            float const* source = sourceColumn - k;
            for (int i = 0; i < Rows; ++i) {
                // Kept as a statement of its own: written as one expression with the addition, it
                // could be fused by a compiler that contracts within expressions, which changes
                // the rounding.
                float const product = weight * source[i];
                sums[i] += product;
            }
        }
    }
    std::copy(sums, sums + Rows, out + r0);
}

}  // namespace

void meshgrid(emxArray_real_T const* x, emxArray_real_T const* y, emxArray_real_T* X, emxArray_real_T* Y) {
    meshgridOf(x, y, X, Y);
}

void b_meshgrid(emxArray_real32_T const* x, emxArray_real32_T const* y, emxArray_real32_T* X,
                emxArray_real32_T* Y) {
    meshgridOf(x, y, X, Y);
}

void b_linspace(double d2, double n, emxArray_real_T* y) {
    // NaN is tested first because converting it to int is undefined. A count of 4.7 becomes 4 and
    // a negative one 0.
    int const count = std::isnan(n) ? 0 : static_cast<int>(std::floor(std::max(n, 0.0)));
    setExtents(y, {1, count});
    if (count < 1) return;
    double* out = y->elements;
    // The end point is stored rather than computed, so it is exactly d2. Being written before the
    // start, it is also the value of a one-point sequence.
    out[count - 1] = d2;
    if (count < 2) return;
    out[0] = 1.0;
    if (count < 3) return;
    double const steps = static_cast<double>(count) - 1.0;
    // For a negative d2 of extreme size, both end points are divided by the step count separately
    // and combined at each point, instead of taking their difference first.
    if (d2 < 0.0 && std::fabs(d2) > 8.988465674311579e307) {
        double const a = 1.0 / steps;
        double const b = d2 / steps;
        for (int k = 1; k <= count - 2; ++k) out[k] = (b * k + 1.0) - a * k;
    } else {
        // For d2 = 10 and four points, steps is 3 and delta is 3, which gives 1, 4, 7, 10.
        double const delta = (d2 - 1.0) / steps;
        for (int k = 1; k <= count - 2; ++k) out[k] = delta * k + 1.0;
    }
}

void d_repmat(emxArray_boolean_T const* A, emxArray_boolean_T* B) {
    int const m = A->sizes[0];
    int const n = A->sizes[1];
    setExtents(B, {m, n, 4});
    std::size_t const plane = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    for (int p = 0; p < 4; ++p) std::copy(A->elements, A->elements + plane, B->elements + plane * p);
}

void power(emxArray_real32_T const* x, emxArray_real32_T* y) { elementwise(x, y, &crfnSquareF); }

void b_power(emxArray_real_T const* x, emxArray_real_T* y) { elementwise(x, y, &crfnSquare); }

void e_power(emxArray_real32_T const* x, emxArray_real32_T* y) { elementwise(x, y, &crfnCubeF); }

// The index into B advances by its row count, so only the first row of B is read.
void bsxfun(emxArray_int32_T const* A, emxArray_int32_T const* B, emxArray_int32_T* C) {
    int const ma = A->sizes[0];
    int const nb = B->sizes[1];
    setExtents(C, {ma, nb});
    for (int i = 0; i < nb; ++i) {
        for (int j = 0; j < ma; ++j) {
            // Wrapping addition, as 32-bit integers add.
            C->elements[j + ma * i] = static_cast<int>(static_cast<unsigned>(A->elements[j]) +
                                                       static_cast<unsigned>(B->elements[i * B->sizes[0]]));
        }
    }
}

void b_bsxfun(emxArray_real_T const* A, emxArray_real_T const* B, emxArray_real_T* C) {
    int const ma = A->sizes[0];
    int const mb = B->sizes[0];
    int const nb = B->sizes[1];
    int const rows = broadcastRows(ma, mb);
    setExtents(C, {rows, nb});
    for (int i = 0; i < nb; ++i) {
        int const bi = nb == 1 ? 0 : i;
        for (int j = 0; j < rows; ++j) {
            double const a = A->elements[ma == 1 ? 0 : j];
            // The stride is B's own row count, not the result's: with 4 rows in A and 6 in B,
            // column i still starts at 6·i and its last two rows are ignored.
            double const b = B->elements[(mb == 1 ? 0 : j) + mb * bi];
            C->elements[j + rows * i] = a - b;
        }
    }
}

void c_bsxfun(emxArray_real_T const* A, emxArray_real_T const* B, emxArray_real_T* C) {
    int const ma = A->sizes[0];
    int const na = A->sizes[1];
    int const mb = B->sizes[0];
    int const rows = broadcastRows(ma, mb);
    setExtents(C, {rows, na});
    for (int i = 0; i < na; ++i) {
        for (int j = 0; j < rows; ++j) {
            // A zero divisor is not intercepted: it yields an infinity, or NaN for 0 / 0.
            C->elements[j + rows * i] = A->elements[(ma == 1 ? 0 : j) + ma * i] / B->elements[mb == 1 ? 0 : j];
        }
    }
}

void sum(emxArray_real_T const* x, emxArray_real_T* y) {
    int const m = x->sizes[0];
    int const n = x->sizes[1];
    setExtents(y, {m});
    if (m == 0 || n == 0) {
        std::fill(y->elements, y->elements + m, 0.0);
        return;
    }
    // Whole columns are added in turn, which walks memory in order yet still sums each row from
    // left to right.
    std::copy(x->elements, x->elements + m, y->elements);
    for (int j = 1; j < n; ++j) {
        double const* column = x->elements + static_cast<std::size_t>(m) * j;
        for (int i = 0; i < m; ++i) y->elements[i] += column[i];
    }
}

void mean(emxArray_real_T const* x, emxArray_real_T* y) {
    int const m = x->sizes[0];
    int const n = x->sizes[1];
    setExtents(y, {1, n});
    for (int j = 0; j < n; ++j) {
        double total = 0.0;
        if (m > 0) {
            double const* column = x->elements + static_cast<std::size_t>(m) * j;
            total = column[0];
            for (int i = 1; i < m; ++i) total += column[i];
        }
        // With no rows this is 0 / 0, so each column's mean is NaN.
        y->elements[j] = total / static_cast<double>(m);
    }
}

void f_sum(emxArray_real32_T const* x, emxArray_real32_T* y) {
    int const s0 = x->sizes[0];
    int const s1 = extent(x, 1);
    int const s2 = extent(x, 2);
    setExtents(y, {s0, s1});
    std::size_t const page = static_cast<std::size_t>(s0) * static_cast<std::size_t>(s1);
    if (page == 0) return;
    if (s2 == 0) {
        std::fill(y->elements, y->elements + page, 0.0f);
        return;
    }
    auto const pageOf = [&](int k) { return x->elements + page * static_cast<std::size_t>(k); };
    // Every page is added element by element, so the loops run along the page.
    auto const addPages = [&](float* total, int first, int last) {
        std::copy(pageOf(first), pageOf(first) + page, total);
        for (int k = first + 1; k < last; ++k) {
            float const* source = pageOf(k);
            for (std::size_t e = 0; e < page; ++e) total[e] += source[e];
        }
    };
    addPages(y->elements, 0, std::min(s2, crfnSumBlock));
    if (s2 <= crfnSumBlock) return;
    std::vector<float> block(page);
    for (int first = crfnSumBlock; first < s2; first += crfnSumBlock) {
        // The buffer needs no clearing between blocks, because addPages starts by copying the
        // block's first page over it.
        addPages(block.data(), first, std::min(s2, first + crfnSumBlock));
        for (std::size_t e = 0; e < page; ++e) y->elements[e] += block[e];
    }
}

float b_std(emxArray_real32_T const* x) {
    int const n = x->sizes[0];
    float const* v = x->elements;
    if (n == 0) return rtNaNF;
    // A single finite value has no spread; an infinity or NaN gives NaN, as its deviation from
    // itself would.
    if (n == 1) return std::isfinite(v[0]) ? 0.0f : rtNaNF;
    float total = v[0];
    for (int k = 1; k < std::min(n, crfnSumBlock); ++k) total += v[k];
    for (int first = crfnSumBlock; first < n; first += crfnSumBlock) {
        float block = v[first];
        for (int k = first + 1; k < std::min(n, first + crfnSumBlock); ++k) block += v[k];
        total += block;
    }
    float const average = total / static_cast<float>(n);
    float const norm =
        detail::scaledNorm(n, 1.29246971e-26f, [v, average](int k) { return std::fabs(v[k] - average); });
    // Lengths 0 and 1 have returned above, so the divisor is at least 1.
    return norm / std::sqrt(static_cast<float>(n - 1));
}

void b_permute(emxArray_real_T const* x, emxArray_real_T* y) {
    // Refused: any other first extent would read past x, which holds fewer than 2·s1·s2 elements.
    if (x->sizes[0] != 2) throw std::invalid_argument("b_permute: the first extent must be 2");
    int const s1 = extent(x, 1);
    int const s2 = extent(x, 2);
    setExtents(y, {2, s2, s1});
    // When either axis has length 1, exchanging them leaves the linear order unchanged and a
    // straight copy is enough.
    if (s1 == 1 || s2 == 1) {
        std::copy(x->elements, x->elements + 2 * s1 * s2, y->elements);
        return;
    }
    for (int k = 0; k < s2; ++k) {
        for (int j = 0; j < s1; ++j) {
            // With s1 = 3 and s2 = 2, the pair at j = 1, k = 1 moves from offset 2·(1 + 3·1) = 8
            // to 2·(1 + 2·1) = 6. The arrays must be distinct, or elements not yet read would be
            // overwritten.
            for (int i = 0; i < 2; ++i) y->elements[i + 2 * (k + s2 * j)] = x->elements[i + 2 * (j + s1 * k)];
        }
    }
}

void b_padarray(emxArray_real32_T const* A, double const pad[2], emxArray_real32_T* B) {
    // Both pads are checked before B is touched, so a refused pad leaves it as it was.
    int const padRows = static_cast<int>(crfnWhole(pad[0]));
    int const padColumns = static_cast<int>(crfnWhole(pad[1]));
    int const m = A->sizes[0];
    int const n = A->sizes[1];
    int const rows = m + 2 * padRows;
    int const columns = n + 2 * padColumns;
    setExtents(B, {rows, columns});
    // An empty source has no border to repeat, so the result is zeros. The return also keeps a
    // length of 0 from the clamp below, whose upper bound would be −1.
    if (m == 0 || n == 0) {
        std::fill(B->elements, B->elements + static_cast<std::size_t>(rows) * columns, 0.0f);
        return;
    }
    // Source positions: pad ones, 1 … m, pad copies of m (likewise for the columns).
    auto const sourceList = [](int length, int padding) {
        std::vector<int> list(static_cast<std::size_t>(length + 2 * padding));
        for (std::size_t k = 0; k < list.size(); ++k) {
            // The stored positions count from zero: length 3 with padding 2 gives 0, 0, 0, 1, 2,
            // 2, 2.
            list[k] = std::clamp(static_cast<int>(k) - padding, 0, length - 1);
        }
        return list;
    };
    std::vector<int> const rowSource = sourceList(m, padRows);
    std::vector<int> const columnSource = sourceList(n, padColumns);
    for (int j = 0; j < columns; ++j) {
        float const* column = A->elements + static_cast<std::size_t>(m) * columnSource[j];
        float* target = B->elements + static_cast<std::size_t>(rows) * j;
        for (int i = 0; i < rows; ++i) target[i] = column[rowSource[i]];
    }
}

void b_conv2(emxArray_real32_T const* A, emxArray_real32_T const* K, emxArray_real32_T* C) {
    int const ma = A->sizes[0];
    int const na = A->sizes[1];
    int const mk = K->sizes[0];
    int const nk = K->sizes[1];
    // Length 5 with kernel length 3 leaves 3 positions, and a kernel longer than the source leaves
    // none. An empty kernel axis keeps the source length, and the result is then filled with
    // zeros.
    auto const validLength = [](int a, int k) { return k == 0 ? a : (a < k ? 0 : a - k + 1); };
    int const rows = validLength(ma, mk);
    int const columns = validLength(na, nk);
    setExtents(C, {rows, columns});
    if (mk == 0 || nk == 0) {
        std::fill(C->elements, C->elements + static_cast<std::size_t>(rows) * columns, 0.0f);
        return;
    }
    // Blocks of 32 output rows, then of 4, then single rows: each block's sums stay in
    // registers across all products and the block runs across independent output elements.
    for (int c = 0; c < columns; ++c) {
        float* out = C->elements + static_cast<std::size_t>(rows) * c;
        int r0 = 0;
        // For 39 rows this takes rows 0 to 31, the next loop 32 to 35 and the last one 36 to 38.
        // The block size does not affect the values, since each element adds its products in the
        // same order.
        for (; r0 + 32 <= rows; r0 += 32) crfnConvolveValidRows<32>(A, K, c, r0, out);
        for (; r0 + 4 <= rows; r0 += 4) crfnConvolveValidRows<4>(A, K, c, r0, out);
        for (; r0 < rows; ++r0) crfnConvolveValidRows<1>(A, K, c, r0, out);
    }
}

}  // namespace uas_crfn
