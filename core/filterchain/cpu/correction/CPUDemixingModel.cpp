// The demixing model: the cost of an estimate, its three moves and the helpers they share.
// Arrays are records of the numeric runtime with the sizes {rows, cols}, row-major: element
// (r, c) lies at r·cols + c.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/correction/CPUDemixingFilter.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/cpu/geometry/ColumnMajorResize.h"

namespace quarn::filterChain {

namespace {

// Normalises the Gaussian in demixingProfile; cornerBump multiplies by it once more to take one
// such factor back out of its amplitude.
constexpr float kDemixingSqrtTwoPi = 2.5066283f;
constexpr double kDemixingPi = 3.141592653589793;

// A record over the caller's storage; the members that write such a record resize it to the
// size it has, so the storage stays in place.
using DemixingFloats = columnMajor::WrappedArray<emxArray_real32_T, float>;

int demixingRows(emxArray_real32_T const* array) { return array->sizes[0]; }
int demixingCols(emxArray_real32_T const* array) { return array->sizes[1]; }


// Gives a two-dimensional record the size rows × cols (the elements are not kept).
void demixingResize(emxArray_real32_T* array, int rows, int cols) {
    detail::resizeEmx(array, rows, cols, emxEnsureCapacity_real32_T);
}

void demixingResize(emxArray_real_T* array, int rows, int cols) {
    detail::resizeEmx(array, rows, cols, emxEnsureCapacity_real_T);
}

// One size of a bump array, given as a double: a whole number of elements from 0 up.
int demixingBumpSize(double size) {
    // The negated range test also rejects NaN, for which both comparisons are false. The upper
    // bound keeps the cast to int defined.
    if (!(size >= 0.0 && size <= 2147483647.0)) {
        throw std::invalid_argument("A bump's size must be a number of elements from 0 up");
    }
    return static_cast<int>(size);
}

// The profile grids of the bumps: 20 column positions over [0, 1.25] and 16 row positions
// over [0, 1].
float demixingColumnGrid(int k) { return static_cast<float>(k * 1.25 / 19.0); }
float demixingRowGrid(int k) { return static_cast<float>(k / 15.0); }

// Gaussian density at distance d, not scaled to a peak of 1: at d = 0 it is 1 / (sigma · 2.5066),
// so sigma 0.5 gives about 0.798 and a smaller sigma gives a higher peak. sigma must not be 0.
float demixingProfile(float d, float sigma) {
    float const z = d / sigma;
    return std::exp(-0.5f * (z * z)) / (sigma * kDemixingSqrtTwoPi);
}

// The doubled gradient of Y along rows (gr) and columns (gc).
void demixingGradient(float const* Y, int rows, int cols, float* gr, float* gc) {
    // Inner elements take next minus previous, which is twice the central difference; the borders
    // have one neighbour, so their one-sided difference is doubled to the same scale. A column 1,
    // 3, 7 gives gr = 4, 6, 8. Both sizes must be at least 2, because the branches for row 0 and
    // column 0 read the next row and column.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            int const at = r * cols + c;
            if (r == 0) {
                gr[at] = 2.0f * (Y[at + cols] - Y[at]);
            } else if (r == rows - 1) {
                gr[at] = 2.0f * (Y[at] - Y[at - cols]);
            } else {
                gr[at] = Y[at + cols] - Y[at - cols];
            }
            if (c == 0) {
                gc[at] = 2.0f * (Y[at + 1] - Y[at]);
            } else if (c == cols - 1) {
                gc[at] = 2.0f * (Y[at] - Y[at - 1]);
            } else {
                gc[at] = Y[at + 1] - Y[at - 1];
            }
        }
    }
}

// The mean of all elements: the mean of the column means. columnMeans views room for them.
float demixingMeanOfAll(emxArray_real32_T const* values, emxArray_real32_T* columnMeans) {
    // The columns are equally long, so this equals the plain mean except for rounding. The
    // two-step order decides the last bits of the cost, which the moves compare with a strict
    // less-than.
    CPUDemixingFilter::mean(values, columnMeans);
    return CPUDemixingFilter::b_mean(columnMeans);
}

// Removes the plain mean of all elements from E: their sum in single precision, column by
// column and each column from row 0 down (the element order of a column-major array), divided
// by their count. (The cost's mean is another one: the mean of the column means.)
void demixingRemoveMean(emxArray_real32_T* E) {
    // E is row-major, while b_mean adds in storage order, and a single precision sum depends on
    // that order. The elements are therefore copied column by column before they are averaged.
    int const rows = demixingRows(E);
    int const cols = demixingCols(E);
    std::vector<float> columnMajor;
    columnMajor.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) columnMajor.push_back(E->elements[r * cols + c]);
    }
    DemixingFloats all(columnMajor.data(), 1, rows * cols);
    float const m = CPUDemixingFilter::b_mean(&all.array);
    for (int i = 0; i < rows * cols; ++i) E->elements[i] -= m;
}

// The bump that draw writes into an array of E's size, in storage of its own (row-major).
template <typename Draw>
std::vector<float> demixingBumpFor(emxArray_real32_T const* E, Draw const& draw) {
    // The record only views the vector, and draw resizes it to the size it already has, so the
    // bump lands in the storage that is returned.
    int const rows = demixingRows(E);
    int const cols = demixingCols(E);
    std::vector<float> storage(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    DemixingFloats bump(storage.data(), rows, cols);
    double const size[2] = {static_cast<double>(rows), static_cast<double>(cols)};
    draw(size, &bump.array);
    return storage;
}

// The cost against X of E plus the bump that draw writes.
template <typename Draw>
float demixingBumpedCost(emxArray_real32_T const* E, emxArray_real32_T const* X, float lambda1, float lambda2,
                         Draw const& draw) {
    // E itself stays unchanged, so a search can call this for many trial bumps. The trial keeps
    // the bump's mean: the cost uses only differences between neighbours, so a constant offset
    // changes it by no more than rounding.
    std::vector<float> storage = demixingBumpFor(E, draw);
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] += E->elements[i];
    DemixingFloats trial(storage.data(), demixingRows(E), demixingCols(E));
    return CPUDemixingFilter::demixingCostFunctional(X, &trial.array, lambda1, lambda2);
}

// Adds the bump that draw writes to E and removes the mean.
template <typename Draw>
void demixingAddBump(emxArray_real32_T* E, Draw const& draw) {
    std::vector<float> const bump = demixingBumpFor(E, draw);
    for (std::size_t i = 0; i < bump.size(); ++i) E->elements[i] += bump[i];
    // Adding bumps would let the level of E drift without the cost noticing, since a constant has
    // no gradient. Removing the mean pins that level and leaves the cost found by the search valid
    // up to rounding.
    demixingRemoveMean(E);
}

}  // namespace

// Half away from zero. std::round is exact, where adding 0.5 first would carry the largest values
// below one half (0.49999997f, 0.49999999999999994) up to 1. From 2^23 (float) or 2^52 (double)
// on every value is whole already and comes back unchanged.
float CPUDemixingFilter::rt_roundf(float value) {
    if (std::fabs(value) >= 8388608.0f) return value;
    return std::round(value);
}

double CPUDemixingFilter::rt_roundd(double value) {
    if (std::fabs(value) >= 4503599627370496.0) return value;
    return std::round(value);
}

// Brings value into [0, m) for a positive m, which lets callers use the result as a list index.
// fmod keeps the sign of value, so -1 with m = 500 first gives -1 and then 499.
float CPUDemixingFilter::modf32(float value, float m) {
    if (value == 0.0f) return 0.0f;
    float r = std::fmod(value, m);
    if (r < 0.0f) r += m;
    // A tiny negative remainder can round up to m itself when m is added: -1e-9f + 500 is 500 in
    // single precision, one past the last valid index.
    if (r >= m) r = 0.0f;
    return r;
}

// Integer division truncates toward zero, so one is subtracted when the division is inexact and
// the signs differ: -7 / 2 gives -3 and becomes -4, while -8 / 2 stays -4. The denominator must
// not be 0.
int CPUDemixingFilter::div_nzp_s32_floor(int numerator, int denominator) {
    int const quotient = numerator / denominator;
    bool const inexact = quotient * denominator != numerator;
    return inexact && ((numerator < 0) != (denominator < 0)) ? quotient - 1 : quotient;
}

// Writes a 1 × cols record, adding each column from row 0 down in single precision. The output is
// resized before the values are read, so it has to be a different record.
void CPUDemixingFilter::mean(emxArray_real32_T const* values, emxArray_real32_T* columnMeans) {
    int const rows = demixingRows(values);
    int const cols = demixingCols(values);
    demixingResize(columnMeans, 1, cols);
    for (int c = 0; c < cols; ++c) {
        float column = 0.0f;
        for (int r = 0; r < rows; ++r) column += values->elements[r * cols + c];
        columnMeans->elements[c] = column / static_cast<float>(rows);
    }
}

// Sums blocks of 1024 elements separately and then adds up the block sums, so small elements are
// not added to one ever larger total. 2500 elements form the blocks 0–1023, 1024–2047 and
// 2048–2499. An empty array gives 0. Another block size would change the rounding of the result.
float CPUDemixingFilter::combineVectorElements(emxArray_real32_T const* values) {
    constexpr int kBlock = 1024;
    int const count = detail::numel(values);
    float const* elements = values->elements;
    float total = 0.0f;
    for (int start = 0; start < count; start += kBlock) {
        int const end = std::min(start + kBlock, count);
        float block = elements[start];
        for (int k = start + 1; k < end; ++k) block += elements[k];
        total = start == 0 ? block : total + block;
    }
    return total;
}

// An empty array gives 0 / 0, which is NaN, not 0.
float CPUDemixingFilter::b_mean(emxArray_real32_T const* values) {
    return combineVectorElements(values) / static_cast<float>(detail::numel(values));
}

void CPUDemixingFilter::power(emxArray_real32_T const* values, emxArray_real32_T* squares) {
    demixingResize(squares, demixingRows(values), demixingCols(values));
    int const count = detail::numel(values);
    for (int i = 0; i < count; ++i) squares->elements[i] = values->elements[i] * values->elements[i];
}

// Treats the nine values as a row-major 3 × 3 matrix: 1 to 9 in order give 6, 15 and 24.
void CPUDemixingFilter::sum(float const values[9], float rowSums[3]) {
    for (int r = 0; r < 3; ++r) rowSums[r] = values[3 * r] + values[3 * r + 1] + values[3 * r + 2];
}

// The objective of nelder_mead_localbump. p holds the amplitude, the column centre and the row
// centre; the other arguments stay fixed during a search.
float CPUDemixingFilter::perturbationLocalBump(float const p[3], emxArray_real32_T const* E, float lambda1,
                                               float lambda2, float range, emxArray_real32_T const* X, float sigma) {
    return demixingBumpedCost(E, X, lambda1, lambda2, [&](double const size[2], emxArray_real32_T* out) {
        localBump(p, sigma, range, size, out);
    });
}

// The objective of nelder_mead_cornerbump. p holds the amplitude and the column and row offsets
// beyond the corner; sigma and corner are chosen before the search and are not fitted.
float CPUDemixingFilter::perturbationCornerBump(float const p[3], emxArray_real32_T const* E, float lambda1,
                                                float lambda2, float range, emxArray_real32_T const* X, float sigma,
                                                double corner) {
    return demixingBumpedCost(E, X, lambda1, lambda2, [&](double const size[2], emxArray_real32_T* out) {
        cornerBump(p, sigma, corner, range, size, out);
    });
}

// D is the smoothed E and does not depend on t, so the caller computes it once for the whole line
// search. The blend goes to separate storage because E must stay intact between trials.
float CPUDemixingFilter::perturbationGlobalDiffusion(double t, emxArray_real32_T const* E, float lambda1,
                                                     float lambda2, emxArray_real32_T const* X,
                                                     emxArray_real_T const* D) {
    int const rows = demixingRows(E);
    int const cols = demixingCols(E);
    std::vector<float> storage(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    DemixingFloats blend(storage.data(), rows, cols);
    diffuseNU(t, E, D, &blend.array);
    return demixingCostFunctional(X, &blend.array, lambda1, lambda2);
}

// Returns lambda1 · (mean gradient length of X − E)² + lambda2 · mean squared gradient of E. The
// first term favours an estimate that leaves few edges in the difference, the second a smooth
// estimate. X must have the size of E. If X − E rises by 1 per column, the doubled gradient is 2
// everywhere, so m = 2 and the first term is 4 · lambda1.
float CPUDemixingFilter::demixingCostFunctional(emxArray_real32_T const* X, emxArray_real32_T const* E,
                                                float lambda1, float lambda2) {
    int const rows = demixingRows(E);
    int const cols = demixingCols(E);
    int const count = rows * cols;
    // One allocation holds four parts in a row: Y, gr and gc with count elements each, then cols
    // column means.
    std::vector<float> scratch(static_cast<std::size_t>(count) * 3 + static_cast<std::size_t>(cols));
    float* Y = scratch.data();
    float* gr = Y + count;
    float* gc = gr + count;
    DemixingFloats values(Y, rows, cols);
    DemixingFloats columnMeans(gc + count, 1, cols);
    for (int i = 0; i < count; ++i) Y[i] = X->elements[i] - E->elements[i];
    demixingGradient(Y, rows, cols, gr, gc);
    // Y can be overwritten here because the gradient of X − E is already held in gr and gc. The
    // values record views Y, so the mean below reads the new contents.
    for (int i = 0; i < count; ++i) Y[i] = std::sqrt(gr[i] * gr[i] + gc[i] * gc[i]);
    float const m = demixingMeanOfAll(&values.array, &columnMeans.array);
    demixingGradient(E->elements, rows, cols, gr, gc);
    for (int i = 0; i < count; ++i) Y[i] = gr[i] * gr[i] + gc[i] * gc[i];
    float const q = demixingMeanOfAll(&values.array, &columnMeans.array);
    return lambda1 * (m * m) + lambda2 * q;
}

// The bump is separable: a row profile hy around p[2] times a column profile hx around p[1],
// scaled by p[0] · range. Both profiles are densities, so before rounding the peak is p[0] · range
// / (2π · sigma²).
void CPUDemixingFilter::localBump(float const p[3], float sigma, float range, double const size[2],
                                  emxArray_real32_T* out) {
    int const rows = demixingBumpSize(size[0]);
    int const cols = demixingBumpSize(size[1]);
    float hx[gridColumns];
    float hy[gridRows];
    for (int k = 0; k < gridColumns; ++k) hx[k] = round6(demixingProfile(demixingColumnGrid(k) - p[1], sigma));
    for (int k = 0; k < gridRows; ++k) hy[k] = round6(demixingProfile(demixingRowGrid(k) - p[2], sigma));
    demixingResize(out, rows, cols);
    float* elements = out->elements;
    std::fill(elements, elements + detail::numel(out), 0.0f);
    // The profiles are indexed directly by row and column, not stretched to the array. A larger
    // array keeps zeros beyond the grid, and a smaller one cuts the bump off.
    for (int r = 0; r < rows && r < gridRows; ++r) {
        for (int c = 0; c < cols && c < gridColumns; ++c) {
            elements[r * cols + c] = round5((p[0] * range * hy[r]) * hx[c]);
        }
    }
}

// A Gaussian whose centre lies on or outside a corner, at distance ox from the column edge and oy
// from the row edge. The wrap modulo 2 and the division by 3 bound the offsets for whatever p the
// unconstrained search tries. With 16 rows, 20 columns and p[1] = 0.5, modf32 gives 0.4, and ox =
// 0.4 · 1.25 / 3 ≈ 0.167.
void CPUDemixingFilter::cornerBump(float const p[3], float sigma, double corner, float range, double const size[2],
                                   emxArray_real32_T* out) {
    int const rows = demixingBumpSize(size[0]);
    int const cols = demixingBumpSize(size[1]);
    // The aspect is a double, so the column offset and the column distances are formed in double
    // and rounded to single precision only as the profile's argument.
    double const aspect = static_cast<double>(cols) / static_cast<double>(rows);
    double const ox = static_cast<double>(std::fabs(modf32(p[1] * static_cast<float>(rows) / static_cast<float>(cols),
                                                           2.0f))) *
                      aspect / 3.0;
    float const oy = std::fabs(modf32(p[2], 2.0f)) / 3.0f;
    // corner selects the edges: mx = 1 is the last column edge (corners 2 and 3), my = 1 the last
    // row edge (odd corners). cornerBumpMove passes -1 to 3.
    float const mx = corner > 1.0 ? 1.0f : 0.0f;
    double myd = std::fmod(corner, 2.0);
    // fmod(-1, 2) is -1, so corner -1 needs this step to reach my = 1. It then draws the same bump
    // as corner 1.
    if (myd < 0.0) myd += 2.0;
    float const my = static_cast<float>(myd);
    float hx[gridColumns];
    float hy[gridRows];
    for (int k = 0; k < gridColumns; ++k) {
        // With mx = 0 the distance is ox + grid, a centre at -ox; with mx = 1 it is the distance
        // to aspect + ox, beyond the opposite edge. The rows below do the same with height 1.
        double const distance = std::fabs(ox + demixingColumnGrid(k) - (2.0 * ox + aspect) * mx);
        hx[k] = round6(demixingProfile(static_cast<float>(distance), sigma));
    }
    for (int k = 0; k < gridRows; ++k) {
        hy[k] = round6(demixingProfile(std::fabs(oy + demixingRowGrid(k) - (2.0f * oy + 1.0f) * my), sigma));
    }
    // sigma · √(2π) cancels the normalisation of one of the two profiles, so the peak scales with
    // 1 / sigma here and with 1 / sigma² in localBump.
    float const amplitude = sigma * kDemixingSqrtTwoPi * p[0] * range;
    demixingResize(out, rows, cols);
    float* elements = out->elements;
    std::fill(elements, elements + detail::numel(out), 0.0f);
    for (int r = 0; r < rows && r < gridRows; ++r) {
        for (int c = 0; c < cols && c < gridColumns; ++c) elements[r * cols + c] = fix5((amplitude * hy[r]) * hx[c]);
    }
}

// Writes the 3 × 3 box mean of E to D as a vertical pass into A and a horizontal pass into D; the
// border elements keep E's values. A single 9 amid zeros in a 3 × 3 array gives A = 3 and then D =
// 1 at the centre.
void CPUDemixingFilter::smo(emxArray_real32_T const* E, emxArray_real_T* D) {
    int const rows = demixingRows(E);
    int const cols = demixingCols(E);
    float const* e = E->elements;
    demixingResize(D, rows, cols);
    double* d = D->elements;
    std::vector<double> A(static_cast<std::size_t>(rows) * cols, 0.0);
    for (int r = 1; r < rows - 1; ++r) {
        for (int c = 0; c < cols; ++c) {
            int const at = r * cols + c;
            A[at] = (e[at - cols] + e[at] + e[at + cols]) / 3.0f;
        }
    }
    // The first and last rows of A are still zero, so what this pass writes to those rows of D is
    // wrong until the border copies replace it. Those copies must come last.
    for (int r = 0; r < rows; ++r) {
        for (int c = 1; c < cols - 1; ++c) {
            int const at = r * cols + c;
            d[at] = (A[at - 1] + A[at] + A[at + 1]) / 3.0;
        }
    }
    for (int c = 0; c < cols; ++c) d[c] = e[c];
    for (int c = 0; c < cols; ++c) d[(rows - 1) * cols + c] = e[(rows - 1) * cols + c];
    for (int r = 0; r < rows; ++r) d[r * cols] = e[r * cols];
    for (int r = 0; r < rows; ++r) d[r * cols + cols - 1] = e[r * cols + cols - 1];
}

// Blends E with weight w and D with weight 1 − w. The arctangent maps any finite t to a weight
// between 0 and 1: t = 0 gives 0.5 and t = 1 gives 0.75, so the line search needs no bounds.
void CPUDemixingFilter::diffuseNU(double t, emxArray_real32_T const* E, emxArray_real_T const* D,
                                  emxArray_real32_T* out) {
    double const w = std::atan(t) / kDemixingPi + 0.5;
    float const wf = static_cast<float>(w);
    int const count = detail::numel(E);
    // out may be E itself, as in updateNUGlobalDiffusion. That works because element i is read
    // before it is written and no other element depends on it.
    if (out != E) demixingResize(out, demixingRows(E), demixingCols(E));
    float const* e = E->elements;
    double const* d = D->elements;
    float* o = out->elements;
    for (int i = 0; i < count; ++i) o[i] = e[i] * wf + static_cast<float>((1.0 - w) * d[i]);
}

// Searches for the best blend of E with its smoothed copy and applies it only if it beats the
// current cost. Returns the cost of the E it leaves behind, up to the rounding of the mean
// removal.
float CPUDemixingFilter::updateNUGlobalDiffusion(emxArray_real32_T const* X, emxArray_real32_T* E, float lambda1,
                                                 float lambda2) {
    float const j0 = demixingCostFunctional(X, E, lambda1, lambda2);
    detail::EmxReal D = detail::newEmxReal();
    smo(E, D.get());
    LineResult const fit =
        nelderMead1([&](double t) { return perturbationGlobalDiffusion(t, E, lambda1, lambda2, X, D.get()); });
    // The negated test also rejects a NaN cost. E has not been touched yet, so j0 is still its
    // cost.
    if (!(fit.fval < j0)) return j0;
    diffuseNU(fit.t, E, D.get(), E);
    demixingRemoveMean(E);
    return fit.fval;
}

// Picks a random width and start position, fits the bump's amplitude and centre, and adds the bump
// to E only if the cost drops. t selects the entries of the freshly drawn list and, through w, the
// scale of the width.
float CPUDemixingFilter::localBumpMove(emxArray_real32_T const* X, emxArray_real32_T* E, float lambda1,
                                       float lambda2, float range, float t) {
    int const rows = demixingRows(X);
    int const cols = demixingCols(X);
    c_rand(randList_data.data());
    auto const U = [&](float index) { return randList_data[static_cast<std::size_t>(modf32(index, 500.0f))]; };
    float const j0 = demixingCostFunctional(X, E, lambda1, lambda2);
    // Lies in [1, 501), so the divisions and the root below are defined even when t is a multiple
    // of 500.
    float const w = modf32(t, 500.0f) + 1.0f;
    double const q = U(w) * U(w + 1.0f);
    float const qf = static_cast<float>(q);
    float const rest = static_cast<float>(1.0 - q);
    float const root = std::sqrt(w);
    // Mixes a wide and a narrow width by q. For w = 4 they are 5.5 and about 0.733, and q = 0.25
    // gives about 1.925. As a product of two uniform draws, q is more often small, which favours
    // the narrow one.
    float const sigma = (5.0f + 1.0f / root) * qf + (2.0f / w + 0.4f / root + 1.0f / 30.0f) * rest;
    float const x0[3] = {0.0f, static_cast<float>(U(t + 1.0f)),
                         static_cast<float>(U(t) * static_cast<double>(cols) / static_cast<double>(rows))};
    SimplexResult fit{};
    nelder_mead_localbump(x0, E, lambda1, lambda2, range, X, sigma, fit.x, fit.fval, fit.exitflag, fit.iterations,
                          fit.funcCount);
    // Counted before the acceptance test, so rejected moves and their evaluations are included.
    moveCounts_.local += 1;
    moveCounts_.localEvaluations += static_cast<long>(fit.funcCount);
    if (!(fit.fval < j0)) return j0;
    demixingAddBump(E, [&](double const size[2], emxArray_real32_T* out) { localBump(fit.x, sigma, range, size, out); });
    return fit.fval;
}

float CPUDemixingFilter::cornerBumpMove(emxArray_real32_T const* X, emxArray_real32_T* E, float lambda1,
                                        float lambda2, float range, float t) {
    // Both lists come from the same generator state, so swapping these two calls would change the
    // values in both.
    c_rand(randList_data.data());
    randn(randnList_data.data());
    auto const index = [](float i) { return static_cast<std::size_t>(modf32(i, 500.0f)); };
    float const j0 = demixingCostFunctional(X, E, lambda1, lambda2);
    // Rounding 4u gives 0 to 4, hence corners -1 to 3: u = 0.1 gives -1, 0.5 gives 1 and 0.95
    // gives 3. The two end values each cover half as much of the range of u as the others.
    double const corner = rt_roundd(4.0 * randList_data[index(t + 1.0f)]) - 1.0;
    double const q = randList_data[index(t + 2.0f)] * randList_data[index(t + 3.0f)];
    float const qf = static_cast<float>(q);
    float const rest = static_cast<float>(1.0 - q);
    float const root = std::sqrt(t);
    // Unlike in localBumpMove, t is used unwrapped, so it must be greater than 0. For t = 4 the
    // widths are 1 and about 0.367, and q = 0.25 gives about 0.525.
    float const sigma = (0.75f + 0.5f / root) * qf + 0.5f * (2.0f / t + 0.4f / root + 1.0f / 30.0f) * rest;
    // σ · |N| / 10 with the normal draw kept in double, rounded to single precision once.
    auto const start = [&](float i) {
        return static_cast<float>(std::fabs(static_cast<double>(sigma) * std::fabs(randnList_data[index(i)]) / 10.0));
    };
    // The amplitude starts at 0, so the search sets out from E without a bump. The offsets start
    // small and non-negative: sigma 0.525 with a draw of -1 gives 0.0525.
    float const x0[3] = {0.0f, start(t + 1.0f), start(t)};
    SimplexResult fit{};
    nelder_mead_cornerbump(x0, E, lambda1, lambda2, range, X, sigma, corner, fit.x, fit.fval, fit.exitflag,
                           fit.iterations, fit.funcCount);
    moveCounts_.corner += 1;
    moveCounts_.cornerEvaluations += static_cast<long>(fit.funcCount);
    if (!(fit.fval < j0)) return j0;
    demixingAddBump(E, [&](double const size[2], emxArray_real32_T* out) {
        cornerBump(fit.x, sigma, corner, range, size, out);
    });
    return fit.fval;
}

// Tries one move per call: local bump below 0.5, corner bump up to 0.9, diffusion above, so about
// 50, 40 and 10 percent of calls. This draw advances the generator before the move fills its own
// lists. E is updated in place, and the return value is its cost.
float CPUDemixingFilter::videoDemixing(emxArray_real32_T const* X, emxArray_real32_T* E, float lambda1, float lambda2,
                                       float range, float t) {
    double const K = genrandu();
    if (K < 0.5) return localBumpMove(X, E, lambda1, lambda2, range, t);
    if (K <= 0.9) return cornerBumpMove(X, E, lambda1, lambda2, range, t);
    moveCounts_.diffusion += 1;
    return updateNUGlobalDiffusion(X, E, lambda1, lambda2);
}

}  // namespace quarn::filterChain
