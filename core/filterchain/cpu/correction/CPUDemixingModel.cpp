// The demixing model: the cost of an estimate, its three moves and the helpers they share.
// Arrays are row-major: element (r, c) of a rows × cols array lies at r·cols + c.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/correction/CPUDemixingFilter.h"

namespace quarn::filterChain {

namespace {

constexpr float kDemixingSqrtTwoPi = 2.5066283f;
constexpr double kDemixingPi = 3.141592653589793;

// The profile grids of the bumps: 20 column positions over [0, 1.25] and 16 row positions
// over [0, 1].
float demixingColumnGrid(int k) { return static_cast<float>(k * 1.25 / 19.0); }
float demixingRowGrid(int k) { return static_cast<float>(k / 15.0); }

float demixingProfile(float d, float sigma) {
    float const z = d / sigma;
    return std::exp(-0.5f * (z * z)) / (sigma * kDemixingSqrtTwoPi);
}

// The doubled gradient of Y along rows (gr) and columns (gc).
void demixingGradient(float const* Y, int rows, int cols, float* gr, float* gc) {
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

// The mean of all elements: the mean of the column means. columnMeans has room for cols values.
float demixingMeanOfAll(float const* values, int rows, int cols, float* columnMeans) {
    CPUDemixingFilter::mean(values, rows, cols, columnMeans);
    return CPUDemixingFilter::b_mean(columnMeans, cols);
}

// Removes the plain mean of all elements from E: their sum in single precision, column by
// column and each column from row 0 down (the element order of a column-major array), divided
// by their count. (The cost's mean is another one: the mean of the column means.)
void demixingRemoveMean(float* E, int rows, int cols) {
    std::vector<float> columnMajor;
    columnMajor.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) columnMajor.push_back(E[r * cols + c]);
    }
    float const m = CPUDemixingFilter::b_mean(columnMajor.data(), rows * cols);
    for (int i = 0; i < rows * cols; ++i) E[i] -= m;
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

float CPUDemixingFilter::modf32(float value, float m) {
    if (value == 0.0f) return 0.0f;
    float r = std::fmod(value, m);
    if (r < 0.0f) r += m;
    if (r >= m) r = 0.0f;
    return r;
}

int CPUDemixingFilter::div_nzp_s32_floor(int numerator, int denominator) {
    int const quotient = numerator / denominator;
    bool const inexact = quotient * denominator != numerator;
    return inexact && ((numerator < 0) != (denominator < 0)) ? quotient - 1 : quotient;
}

void CPUDemixingFilter::mean(float const* values, int rows, int cols, float* columnMeans) {
    for (int c = 0; c < cols; ++c) {
        float column = 0.0f;
        for (int r = 0; r < rows; ++r) column += values[r * cols + c];
        columnMeans[c] = column / static_cast<float>(rows);
    }
}

float CPUDemixingFilter::combineVectorElements(float const* values, int count) {
    constexpr int kBlock = 1024;
    float total = 0.0f;
    for (int start = 0; start < count; start += kBlock) {
        int const end = std::min(start + kBlock, count);
        float block = values[start];
        for (int k = start + 1; k < end; ++k) block += values[k];
        total = start == 0 ? block : total + block;
    }
    return total;
}

float CPUDemixingFilter::b_mean(float const* values, int count) {
    return combineVectorElements(values, count) / static_cast<float>(count);
}

void CPUDemixingFilter::power(float const* values, float* squares, int count) {
    for (int i = 0; i < count; ++i) squares[i] = values[i] * values[i];
}

void CPUDemixingFilter::sum(float const values[9], float rowSums[3]) {
    for (int r = 0; r < 3; ++r) rowSums[r] = values[3 * r] + values[3 * r + 1] + values[3 * r + 2];
}

float CPUDemixingFilter::perturbationLocalBump(float const p[3], float const* E, float lambda1, float lambda2,
                                               float range, float const* X, float sigma, int rows, int cols) {
    std::vector<float> trial(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    localBump(p, sigma, range, rows, cols, trial.data());
    for (std::size_t i = 0; i < trial.size(); ++i) trial[i] += E[i];
    return demixingCostFunctional(X, trial.data(), rows, cols, lambda1, lambda2);
}

float CPUDemixingFilter::perturbationCornerBump(float const p[3], float const* E, float lambda1, float lambda2,
                                                float range, float const* X, float sigma, double corner, int rows,
                                                int cols) {
    std::vector<float> trial(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    cornerBump(p, sigma, corner, range, rows, cols, trial.data());
    for (std::size_t i = 0; i < trial.size(); ++i) trial[i] += E[i];
    return demixingCostFunctional(X, trial.data(), rows, cols, lambda1, lambda2);
}

float CPUDemixingFilter::perturbationGlobalDiffusion(double t, float const* E, float lambda1, float lambda2,
                                                     float const* X, double const* D, int rows, int cols) {
    std::vector<float> blend(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    diffuseNU(t, E, D, rows * cols, blend.data());
    return demixingCostFunctional(X, blend.data(), rows, cols, lambda1, lambda2);
}

float CPUDemixingFilter::demixingCostFunctional(float const* X, float const* E, int rows, int cols, float lambda1,
                                                float lambda2) {
    int const count = rows * cols;
    std::vector<float> scratch(static_cast<std::size_t>(count) * 3 + static_cast<std::size_t>(cols));
    float* Y = scratch.data();
    float* gr = Y + count;
    float* gc = gr + count;
    float* columnMeans = gc + count;
    for (int i = 0; i < count; ++i) Y[i] = X[i] - E[i];
    demixingGradient(Y, rows, cols, gr, gc);
    for (int i = 0; i < count; ++i) Y[i] = std::sqrt(gr[i] * gr[i] + gc[i] * gc[i]);
    float const m = demixingMeanOfAll(Y, rows, cols, columnMeans);
    demixingGradient(E, rows, cols, gr, gc);
    for (int i = 0; i < count; ++i) Y[i] = gr[i] * gr[i] + gc[i] * gc[i];
    float const q = demixingMeanOfAll(Y, rows, cols, columnMeans);
    return lambda1 * (m * m) + lambda2 * q;
}

void CPUDemixingFilter::localBump(float const p[3], float sigma, float range, int rows, int cols, float* out) {
    float hx[gridColumns];
    float hy[gridRows];
    for (int k = 0; k < gridColumns; ++k) hx[k] = round6(demixingProfile(demixingColumnGrid(k) - p[1], sigma));
    for (int k = 0; k < gridRows; ++k) hy[k] = round6(demixingProfile(demixingRowGrid(k) - p[2], sigma));
    for (int i = 0; i < rows * cols; ++i) out[i] = 0.0f;
    for (int r = 0; r < rows && r < gridRows; ++r) {
        for (int c = 0; c < cols && c < gridColumns; ++c) out[r * cols + c] = round5((p[0] * range * hy[r]) * hx[c]);
    }
}

void CPUDemixingFilter::cornerBump(float const p[3], float sigma, double corner, float range, int rows, int cols,
                                   float* out) {
    float const aspect = static_cast<float>(cols) / static_cast<float>(rows);
    float const ox =
        std::fabs(modf32(p[1] * static_cast<float>(rows) / static_cast<float>(cols), 2.0f)) * aspect / 3.0f;
    float const oy = std::fabs(modf32(p[2], 2.0f)) / 3.0f;
    float const mx = corner > 1.0 ? 1.0f : 0.0f;
    double myd = std::fmod(corner, 2.0);
    if (myd < 0.0) myd += 2.0;
    float const my = static_cast<float>(myd);
    float hx[gridColumns];
    float hy[gridRows];
    for (int k = 0; k < gridColumns; ++k) {
        hx[k] = round6(demixingProfile(std::fabs(ox + demixingColumnGrid(k) - (2.0f * ox + aspect) * mx), sigma));
    }
    for (int k = 0; k < gridRows; ++k) {
        hy[k] = round6(demixingProfile(std::fabs(oy + demixingRowGrid(k) - (2.0f * oy + 1.0f) * my), sigma));
    }
    float const amplitude = sigma * kDemixingSqrtTwoPi * p[0] * range;
    for (int i = 0; i < rows * cols; ++i) out[i] = 0.0f;
    for (int r = 0; r < rows && r < gridRows; ++r) {
        for (int c = 0; c < cols && c < gridColumns; ++c) out[r * cols + c] = fix5((amplitude * hy[r]) * hx[c]);
    }
}

void CPUDemixingFilter::smo(float const* E, int rows, int cols, double* D) {
    std::vector<double> A(static_cast<std::size_t>(rows) * cols, 0.0);
    for (int r = 1; r < rows - 1; ++r) {
        for (int c = 0; c < cols; ++c) {
            int const at = r * cols + c;
            A[at] = (E[at - cols] + E[at] + E[at + cols]) / 3.0f;
        }
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 1; c < cols - 1; ++c) {
            int const at = r * cols + c;
            D[at] = (A[at - 1] + A[at] + A[at + 1]) / 3.0;
        }
    }
    for (int c = 0; c < cols; ++c) D[c] = E[c];
    for (int c = 0; c < cols; ++c) D[(rows - 1) * cols + c] = E[(rows - 1) * cols + c];
    for (int r = 0; r < rows; ++r) D[r * cols] = E[r * cols];
    for (int r = 0; r < rows; ++r) D[r * cols + cols - 1] = E[r * cols + cols - 1];
}

void CPUDemixingFilter::diffuseNU(double t, float const* E, double const* D, int count, float* out) {
    double const w = std::atan(t) / kDemixingPi + 0.5;
    float const wf = static_cast<float>(w);
    for (int i = 0; i < count; ++i) out[i] = E[i] * wf + static_cast<float>((1.0 - w) * D[i]);
}

float CPUDemixingFilter::updateNUGlobalDiffusion(float const* X, float* E, int rows, int cols, float lambda1,
                                                 float lambda2, double* evaluations) {
    int const count = rows * cols;
    float const j0 = demixingCostFunctional(X, E, rows, cols, lambda1, lambda2);
    std::vector<double> D(static_cast<std::size_t>(count));
    smo(E, rows, cols, D.data());
    LineResult const fit = nelderMead1(
        [&](double t) { return perturbationGlobalDiffusion(t, E, lambda1, lambda2, X, D.data(), rows, cols); });
    if (evaluations != nullptr) *evaluations = fit.funcCount;
    if (!(fit.fval < j0)) return j0;
    diffuseNU(fit.t, E, D.data(), count, E);
    demixingRemoveMean(E, rows, cols);
    return fit.fval;
}

float CPUDemixingFilter::localBumpMove(float const* X, float* E, int rows, int cols, float lambda1, float lambda2,
                                       float range, float t) {
    c_rand(randList_data.data());
    auto const U = [&](float index) { return randList_data[static_cast<std::size_t>(modf32(index, 500.0f))]; };
    float const j0 = demixingCostFunctional(X, E, rows, cols, lambda1, lambda2);
    float const w = modf32(t, 500.0f) + 1.0f;
    double const q = U(w) * U(w + 1.0f);
    float const qf = static_cast<float>(q);
    float const rest = static_cast<float>(1.0 - q);
    float const root = std::sqrt(w);
    float const sigma = (5.0f + 1.0f / root) * qf + (2.0f / w + 0.4f / root + 1.0f / 30.0f) * rest;
    float const x0[3] = {0.0f, static_cast<float>(U(t + 1.0f)),
                         static_cast<float>(U(t) * static_cast<double>(cols) / static_cast<double>(rows))};
    SimplexResult fit{};
    nelder_mead_localbump(x0, E, lambda1, lambda2, range, X, sigma, rows, cols, fit.x, fit.fval, fit.exitflag,
                          fit.iterations, fit.funcCount);
    moveCounts_.local += 1;
    moveCounts_.localEvaluations += static_cast<long>(fit.funcCount);
    if (!(fit.fval < j0)) return j0;
    int const count = rows * cols;
    std::vector<float> trial(static_cast<std::size_t>(count));
    localBump(fit.x, sigma, range, rows, cols, trial.data());
    for (int i = 0; i < count; ++i) E[i] += trial[i];
    demixingRemoveMean(E, rows, cols);
    return fit.fval;
}

float CPUDemixingFilter::cornerBumpMove(float const* X, float* E, int rows, int cols, float lambda1, float lambda2,
                                        float range, float t) {
    c_rand(randList_data.data());
    randn(randnList_data.data());
    auto const index = [](float i) { return static_cast<std::size_t>(modf32(i, 500.0f)); };
    float const j0 = demixingCostFunctional(X, E, rows, cols, lambda1, lambda2);
    double const corner = rt_roundd(4.0 * randList_data[index(t + 1.0f)]) - 1.0;
    double const q = randList_data[index(t + 2.0f)] * randList_data[index(t + 3.0f)];
    float const qf = static_cast<float>(q);
    float const rest = static_cast<float>(1.0 - q);
    float const root = std::sqrt(t);
    float const sigma = (0.75f + 0.5f / root) * qf + 0.5f * (2.0f / t + 0.4f / root + 1.0f / 30.0f) * rest;
    float const x0[3] = {0.0f, std::fabs(sigma * static_cast<float>(std::fabs(randnList_data[index(t + 1.0f)])) / 10.0f),
                         std::fabs(sigma * static_cast<float>(std::fabs(randnList_data[index(t)])) / 10.0f)};
    SimplexResult fit{};
    nelder_mead_cornerbump(x0, E, lambda1, lambda2, range, X, sigma, corner, rows, cols, fit.x, fit.fval,
                           fit.exitflag, fit.iterations, fit.funcCount);
    moveCounts_.corner += 1;
    moveCounts_.cornerEvaluations += static_cast<long>(fit.funcCount);
    if (!(fit.fval < j0)) return j0;
    int const count = rows * cols;
    std::vector<float> trial(static_cast<std::size_t>(count));
    cornerBump(fit.x, sigma, corner, range, rows, cols, trial.data());
    for (int i = 0; i < count; ++i) E[i] += trial[i];
    demixingRemoveMean(E, rows, cols);
    return fit.fval;
}

float CPUDemixingFilter::videoDemixing(emxArray_real32_T const* X, emxArray_real32_T* E, float lambda1, float lambda2,
                                       float range, float t) {
    int const rows = X->sizes[0];
    int const cols = X->sizes[1];
    double const K = genrandu();
    if (K < 0.5) return localBumpMove(X->elements, E->elements, rows, cols, lambda1, lambda2, range, t);
    if (K <= 0.9) return cornerBumpMove(X->elements, E->elements, rows, cols, lambda1, lambda2, range, t);
    double evaluations = 0.0;
    float const cost = updateNUGlobalDiffusion(X->elements, E->elements, rows, cols, lambda1, lambda2, &evaluations);
    moveCounts_.diffusion += 1;
    moveCounts_.diffusionEvaluations += static_cast<long>(evaluations);
    return cost;
}

}  // namespace quarn::filterChain
