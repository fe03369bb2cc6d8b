// The column-major array helpers of the video super-resolution filter's full-complexity path.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"
#include "core/filterchain/cpu/geometry/ColumnMajorResize.h"
#include "core/filterchain/cpu/superresolution/CPUVideoSuperresolutionFilter.h"

namespace quarn::filterChain {

namespace {

// The seven-tap Gaussian as a row kernel (along the rows) and as a column kernel.
constexpr float kVsrGaussRow[1][7] = {{0.1063f, 0.1403f, 0.1658f, 0.1752f, 0.1658f, 0.1403f, 0.1063f}};
constexpr float kVsrGaussColumn[7][1] = {{0.1063f}, {0.1403f}, {0.1658f}, {0.1752f}, {0.1658f}, {0.1403f}, {0.1063f}};
constexpr float kVsrGauss3x3[3][3] = {
    {0.0947f, 0.1183f, 0.0947f}, {0.1183f, 0.1478f, 0.1183f}, {0.0947f, 0.1183f, 0.0947f}};
constexpr int kVsrPhaseBlocks = 16;

// Gives out A's two-dimensional size (new storage zero-filled).
void vsrSizeLike(emxArray_real32_T const* a, emxArray_real32_T* out) {
    int const before = out->sizes[0] * out->sizes[1];
    out->sizes[0] = a->sizes[0];
    out->sizes[1] = a->sizes[1];
    emxEnsureCapacity_real32_T(out, before);
}

// out(r, c) = Σ over the taps of tap · A(r + dr, c + dc), zero outside A (kernel rows × columns,
// centred).
template <int KernelRows, int KernelColumns>
void vsrCorrelateZero(emxArray_real32_T const* a, float const (&kernel)[KernelRows][KernelColumns],
                      emxArray_real32_T* out) {
    vsrSizeLike(a, out);
    int const rows = a->sizes[0];
    int const columns = a->sizes[1];
    int const halfRows = KernelRows / 2;
    int const halfColumns = KernelColumns / 2;
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) {
            float sum = 0.0f;
            for (int dc = -halfColumns; dc <= halfColumns; ++dc) {
                int const column = c + dc;
                if (column < 0 || column >= columns) continue;
                for (int dr = -halfRows; dr <= halfRows; ++dr) {
                    int const row = r + dr;
                    if (row < 0 || row >= rows) continue;
                    sum += kernel[dr + halfRows][dc + halfColumns] *
                           a->elements[row + static_cast<std::int64_t>(rows) * column];
                }
            }
            out->elements[r + static_cast<std::int64_t>(rows) * c] = sum;
        }
    }
}

// 8 × 8 window sums / 8 of A into out at offset `origin` (an R × C frame of out).
void vsrWindowSums(emxArray_real32_T const* a, float* out) {
    int const rows = a->sizes[0];
    int const columns = a->sizes[1];
    for (int c = 0; c + 8 <= columns; ++c) {
        for (int r = 0; r + 8 <= rows; ++r) {
            float const* corner = a->elements + r + static_cast<std::int64_t>(rows) * c;
            float s = corner[0];
            for (int k = 1; k < 64; ++k) s += corner[(k % 8) + static_cast<std::int64_t>(rows) * (k / 8)];
            out[r + static_cast<std::int64_t>(rows) * c] = s * 0.015625f * 8.0f;
        }
    }
}

struct VsrPhaseTables {
    std::array<signed char, 1496> rows{};
    std::array<signed char, 1496> columns{};
    VsrPhaseTables() {
        std::size_t entry = 0;
        for (int step = 1; step <= kVsrPhaseBlocks; ++step) {
            for (int k = 0; k < step * step; ++k, ++entry) {
                if (step <= 5) {
                    // The phase orders of the multi-frame denoisers, which spread consecutive
                    // frames over the grid.
                    double pair[2];
                    GetShift(pair, static_cast<double>(k + 1), static_cast<double>(step));
                    rows[entry] = static_cast<signed char>(pair[0]);
                    columns[entry] = static_cast<signed char>(pair[1]);
                } else {
                    rows[entry] = static_cast<signed char>(k / step);
                    columns[entry] = static_cast<signed char>(k % step);
                }
            }
        }
    }
};

VsrPhaseTables const& vsrPhaseTables() {
    static VsrPhaseTables const tables;
    return tables;
}

}  // namespace

void CPUVideoSuperresolutionFilter::imresize(emxArray_real32_T const* a, double const target[2],
                                             emxArray_real32_T* out) {
    columnMajor::imresize(a, target, out);
}

void CPUVideoSuperresolutionFilter::contributions(int inLength, double outLength, double scale,
                                                  emxArray_real_T* weights, emxArray_int32_T* indices) {
    columnMajor::contributions(inLength, outLength, scale, weights, indices);
}

void CPUVideoSuperresolutionFilter::resizeAlongDim(emxArray_real32_T const* a, double axis,
                                                   emxArray_real_T const* weights, emxArray_int32_T const* indices,
                                                   emxArray_real32_T* out) {
    columnMajor::resizeAlongDim(a, axis, weights, indices, out);
}

void CPUVideoSuperresolutionFilter::convn(emxArray_real32_T const* a, emxArray_real32_T* out) {
    vsrCorrelateZero(a, kVsrGaussRow, out);
}

void CPUVideoSuperresolutionFilter::b_convn(emxArray_real32_T const* a, emxArray_real32_T* out) {
    vsrCorrelateZero(a, kVsrGaussColumn, out);
}

void CPUVideoSuperresolutionFilter::conv2(emxArray_real32_T const* a, emxArray_real32_T* out) {
    vsrCorrelateZero(a, kVsrGauss3x3, out);
}

void CPUVideoSuperresolutionFilter::getdcBuff(emxArray_real32_T const* a, emxArray_real32_T* out) {
    if (out->sizes[0] != a->sizes[0] || out->sizes[1] != a->sizes[1]) vsrSizeLike(a, out);
    vsrWindowSums(a, out->elements);
}

void CPUVideoSuperresolutionFilter::b_getdcBuff(emxArray_real32_T const* a, emxArray_real32_T* out, int slice) {
    std::int64_t const frame = static_cast<std::int64_t>(a->sizes[0]) * a->sizes[1];
    vsrWindowSums(a, out->elements + frame * (slice - 1));
}

void CPUVideoSuperresolutionFilter::rdivide(emxArray_real32_T const* a, emxArray_real32_T const* b,
                                            emxArray_real32_T* out) {
    vsrSizeLike(a, out);
    std::int64_t const count = static_cast<std::int64_t>(a->sizes[0]) * a->sizes[1];
    for (std::int64_t i = 0; i < count; ++i) out->elements[i] = a->elements[i] / b->elements[i];
}

void CPUVideoSuperresolutionFilter::bsxfun(emxArray_real_T const* a, emxArray_real_T const* b, emxArray_real_T* out) {
    columnMajor::bsxfun(a, b, out);
}

void CPUVideoSuperresolutionFilter::b_floor(emxArray_real_T* x) {
    std::int64_t count = 1;
    for (int d = 0; d < x->dimensionCount; ++d) count *= x->sizes[d];
    for (std::int64_t i = 0; i < count; ++i) x->elements[i] = std::floor(x->elements[i]);
}

double CPUVideoSuperresolutionFilter::b_mod(double x) {
    double const r = std::fmod(x, 4.0);
    return r == 0.0 ? 0.0 : r;
}

void CPUVideoSuperresolutionFilter::sort(double x[2], int index[2]) {
    if (x[0] <= x[1]) {
        index[0] = 1;
        index[1] = 2;
        return;
    }
    std::swap(x[0], x[1]);
    index[0] = 2;
    index[1] = 1;
}

int CPUVideoSuperresolutionFilter::div_s32_floor(int a, int b) {
    if (b == 0) return a < 0 ? std::numeric_limits<int>::min() : 1073741823;
    // Magnitudes in unsigned arithmetic, so −2³¹ has one.
    auto const magnitude = [](int v) {
        return v < 0 ? ~static_cast<unsigned>(v) + 1u : static_cast<unsigned>(v);
    };
    unsigned const ua = magnitude(a);
    unsigned const ub = magnitude(b);
    unsigned quotient = ua / ub;
    if ((a < 0) != (b < 0)) {
        if (ua - quotient * ub > 0u) ++quotient;
        return static_cast<int>(~quotient + 1u);
    }
    return static_cast<int>(quotient);
}

double CPUVideoSuperresolutionFilter::rt_roundd(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;
    if (x >= 0.5) return std::floor(x + 0.5);
    if (x > -0.5) return 0.0;
    return std::ceil(x - 0.5);
}

float CPUVideoSuperresolutionFilter::rt_roundf(float x) {
    if (!(std::fabs(x) < 8388608.0f)) return x;
    if (x >= 0.5f) return std::floor(x + 0.5f);
    if (x > -0.5f) return 0.0f;
    return std::ceil(x - 0.5f);
}

std::array<signed char, 1496> const& CPUVideoSuperresolutionFilter::iv0() { return vsrPhaseTables().rows; }

std::array<signed char, 1496> const& CPUVideoSuperresolutionFilter::iv1() { return vsrPhaseTables().columns; }

void CPUVideoSuperresolutionFilter::GetShift(double n, double out[2], double step) {
    // The tables hold steps 1 … 16 only: a step below 1 would take a modulo by 0 (a NaN turned
    // into an index), and a NaN or far-off frame number an index outside the step's block of
    // the tables, so the step and the index are both kept within them. Both are limited while
    // still floating point, as a NaN or a value past the integer's range has no integer to
    // become: a NaN step counts as step 1 and a NaN index takes the block's first phase.
    double const limited = step >= 1.0 ? std::min(step, static_cast<double>(kVsrPhaseBlocks)) : 1.0;
    int const c = static_cast<int>(limited);
    float const base = static_cast<float>((c - 1) * c * (2 * c - 1) / 6);
    float const period = static_cast<float>(c * c);
    float const offset = static_cast<float>(n - 1.0);
    float const k = offset - std::floor(offset / period) * period + base;
    auto const entry = static_cast<std::size_t>(k >= base ? std::min(k, base + period - 1.0f) : base);
    out[0] = iv0()[entry];
    out[1] = iv1()[entry];
}

}  // namespace quarn::filterChain
