#pragma once

// Estimation of a frame's smooth sensor shading on the host processor. Each new frame is
// shrunk to a 20 × 16 grid by an internal resize stage, shifted so that its minimum is 0, and
// a randomised search fits a smooth estimate E to it: "numIterations" iterations, each one
// move (a Gaussian bump inside the grid, a bump centred beyond a corner, or a blend of E with
// its 3 × 3 smoothing) whose shape is fitted by Nelder-Mead and kept only when it lowers the
// cost λ1·mean(|∇(X − E)|)² + λ2·mean(|∇E|²). E starts at zero for every frame, is shifted to
// a minimum of 0 and up-sampled bilinearly (cell centres, border held) to the frame's size;
// that estimate, f32c1, is the output. "fval" receives the cost after each iteration.
//
// The random numbers come from an MT19937 generator of this filter's own, seeded with 5489 at
// construction, so one filter driven alone always gives the same sequence and filters on
// different threads do not disturb each other.
//
// The input is converted to f32c1 first (a u16c1 frame through the filter's conversion chain);
// the frame id kept for the repeat check is the converted buffer's.
//
// Refusals: errc 6 inactive, errc 2 for an empty input or one neither u16c1 nor f32c1 once
// converted, errc 7 when the resize stage yields no 20 × 16 frame (nothing changes then). One
// update at a time.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/correction/DemixingFilter.h"
#include "quarn/tools/PropagateConst.h"

struct emxArray_real32_T;
struct emxArray_real_T;

namespace quarn::filterChain {

class FilterBufferSinkConnector;

class CPUDemixingFilter : public CPUFilter, public DemixingFilter {
public:
    static Filter* create();

    // The model grid.
    static constexpr int gridColumns = 20;
    static constexpr int gridRows = 16;
    // Sizes of the lists of draws and of the ziggurat.
    static constexpr int drawCount = 500;
    static constexpr int zigguratLayers = 256;

    CPUDemixingFilter();
    ~CPUDemixingFilter() override;

    void release() override;

    // The model's routines below are members of the filter, public: they keep no state but the
    // generator state and the lists of draws, and the file-local helpers of the model's sources
    // (CPUDemixingModel.cpp, CPUDemixingSearch.cpp) call some of them. The move counts, kept
    // for reports, are private.
    //
    // --- Random numbers -------------------------------------------------------------------
    // MT19937 seeded with 5489 (also done by the constructor).
    void initRandomState();
    // The next two tempered 32-bit outputs.
    void genrand_uint32_vector(std::uint32_t out[2]);
    // A uniform draw in (0, 1) with 53 random bits, never 0.
    double genrandu();
    // A standard normal draw (ziggurat of 256 layers, with its tail beyond ±r).
    double normalDraw();
    double b_rand() { return genrandu(); }
    void c_rand(double values[drawCount]);
    void randn(double values[drawCount]);
    // The ziggurat tables X[0 … 256] and F[0 … 256] (15 significant digits).
    static double const* zigguratX();
    static double const* zigguratF();
    static constexpr double zigguratR = 3.65415288536101;

    // --- Nelder-Mead ----------------------------------------------------------------------
    struct SimplexSettings {
        float tolFun;
        float tolX;
        int maxIter;
        int maxFunEvals;
    };
    static constexpr SimplexSettings localBumpSettings{0.001f, 1e-7f, 80, 32};
    static constexpr SimplexSettings cornerBumpSettings{1e-5f, 1e-7f, 125, 250};
    struct SimplexResult {
        float x[3];
        float fval;
        double exitflag;
        double iterations;
        double funcCount;
    };
    // The three-parameter search in single precision (reflection 1, expansion 2, contraction
    // and shrink 0.5) from x0, whose zero coordinates are perturbed by 0.00025 and others by 5 %.
    static SimplexResult nelderMead3(float const x0[3], std::function<float(float const*)> const& cost,
                                     SimplexSettings const& settings);
    static void writeFit(SimplexResult const& fit, float xbest[3], float& fval, double& exitflag,
                         double& iterations, double& funcCount);
    struct LineResult {
        double t;
        float fval;
        double iterations;
        double funcCount;
    };
    // The one-parameter search from the simplex {0.5, 0.525}: TolFun 1e-5, TolX 1e-7, at most
    // 20 iterations and 40 evaluations (so at most 19 iterations and 42 evaluations run).
    static LineResult nelderMead1(std::function<float(double)> const& cost);

    // The fits of the bump moves: nelderMead3 on perturbationLocalBump (TolFun 0.001, at most
    // 80 iterations and 32 evaluations) and on perturbationCornerBump (TolFun 1e-5, at most 125
    // iterations and 250 evaluations), both with TolX 1e-7. exitflag is 1 when the tolerances
    // stopped the fit, else 0.
    static void nelder_mead_localbump(float const x0[3], emxArray_real32_T const* E, float lambda1, float lambda2,
                                      float range, emxArray_real32_T const* X, float sigma, float xbest[3],
                                      float& fval, double& exitflag, double& iterations, double& funcCount);
    static void nelder_mead_cornerbump(float const x0[3], emxArray_real32_T const* E, float lambda1, float lambda2,
                                       float range, emxArray_real32_T const* X, float sigma, double corner,
                                       float xbest[3], float& fval, double& exitflag, double& iterations,
                                       double& funcCount);

    // --- The model -------------------------------------------------------------------------
    // Every array of the model is a two-dimensional record of the numeric runtime with the sizes
    // {rows, cols}, its elements in row-major order: element (r, c) at r·cols + c. (The model
    // keeps the order of the frame's rows, not the column-major order of the generated routines:
    // its column means, gradients and smoothing are summed in this order.) X is the image, E the
    // estimate of the same size; arrays that a member writes are resized by it.
    //
    // The cost J(X, E).
    static float demixingCostFunctional(emxArray_real32_T const* X, emxArray_real32_T const* E, float lambda1,
                                        float lambda2);
    // One iteration t (from 1) on X and E (in/out); the cost after it.
    float videoDemixing(emxArray_real32_T const* X, emxArray_real32_T* E, float lambda1, float lambda2, float range,
                        float t);
    // The three moves, each returning the cost after it (J0 when rejected). moveCounts counts
    // the moves, and the cost evaluations of the two bump moves, for reports.
    float localBumpMove(emxArray_real32_T const* X, emxArray_real32_T* E, float lambda1, float lambda2, float range,
                        float t);
    float cornerBumpMove(emxArray_real32_T const* X, emxArray_real32_T* E, float lambda1, float lambda2, float range,
                         float t);
    static float updateNUGlobalDiffusion(emxArray_real32_T const* X, emxArray_real32_T* E, float lambda1,
                                         float lambda2);
    // Bump shapes over the fixed 20 × 16 profile grids: out becomes an array of size [R, C] =
    // {size[0], size[1]}, zero beyond the profiles (R ≤ 16, C ≤ 20 are covered). A size that is
    // negative, not a number or beyond int throws std::invalid_argument.
    static void localBump(float const p[3], float sigma, float range, double const size[2], emxArray_real32_T* out);
    static void cornerBump(float const p[3], float sigma, double corner, float range, double const size[2],
                           emxArray_real32_T* out);
    // The costs the fits minimise: J(X, E + localBump(p, σ, s)), J(X, E + cornerBump(p, σ,
    // corner, s)) and J(X, diffuseNU(t, E, D)).
    static float perturbationLocalBump(float const p[3], emxArray_real32_T const* E, float lambda1, float lambda2,
                                       float range, emxArray_real32_T const* X, float sigma);
    static float perturbationCornerBump(float const p[3], emxArray_real32_T const* E, float lambda1, float lambda2,
                                        float range, emxArray_real32_T const* X, float sigma, double corner);
    static float perturbationGlobalDiffusion(double t, emxArray_real32_T const* E, float lambda1, float lambda2,
                                             emxArray_real32_T const* X, emxArray_real_T const* D);
    // D becomes the 3 × 3 mean of E inside and E on the border, in double, of E's size.
    static void smo(emxArray_real32_T const* E, emxArray_real_T* D);
    // out becomes E·w + (1 − w)·D with w = atan(t)/π + 0.5, of E's size; out may be E itself.
    static void diffuseNU(double t, emxArray_real32_T const* E, emxArray_real_T const* D, emxArray_real32_T* out);
    // columnMeans becomes the [1, cols] column means of a [rows, cols] array (each column summed
    // from row 0 down, divided by rows); b_mean of them is the mean of the whole array.
    static void mean(emxArray_real32_T const* values, emxArray_real32_T* columnMeans);
    // The sum of the elements of a vector in float, formed in blocks of 1024 whose partial sums
    // are added in order (0 for no elements), and the mean of a vector: that sum / its count.
    static float combineVectorElements(emxArray_real32_T const* values);
    static float b_mean(emxArray_real32_T const* values);
    // squares becomes the element-wise square of values, of its size; the sums of the three rows
    // of a row-major 3 × 3 array.
    static void power(emxArray_real32_T const* values, emxArray_real32_T* squares);
    static void sum(float const values[9], float rowSums[3]);
    // Stable ascending sorts of four and of two values in place (a NaN is never smaller than
    // anything, so it stays where the insertion leaves it); order receives the position each
    // sorted value came from (0-based).
    static void sort(float values[4], int order[4]);
    static void b_sort(float values[2], int order[2]);

    // Roundings of the model: half away from zero, and toward zero.
    static float rt_roundf(float value);
    static double rt_roundd(double value);
    static float round6(float value) { return rt_roundf(value * 1.0e6f) / 1.0e6f; }
    static float round5(float value) { return rt_roundf(value * 1.0e5f) / 1.0e5f; }
    static float fix5(float value) { return std::trunc(value * 1.0e5f) / 1.0e5f; }
    // Floating-point remainder in [0, m).
    static float modf32(float value, float m);
    static int div_nzp_s32_floor(int numerator, int denominator);

    // The bilinear up-sampling of the 20 × 16 estimate to width × height, written row by row
    // without gaps: cells of width/20 × height/16 with the grid values at their centres and the
    // border rows and columns held. For 640 × 512 each cell is 32 × 32.
    static void upSampleImage(float const* estimate, float* output, int width, int height);
    static float calcVal(float a, float b, float d, float e, float fx, float fy);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // Tests and the benchmark read the move counts through it.
    friend struct DemixingFilterAccess;

    // Demixes a non-empty input, converted to f32c1 by the run, into output.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    // Moves since construction, and the cost evaluations of the bump moves' fits, for reports.
    struct MoveCounts {
        long local = 0, corner = 0, diffusion = 0;
        long localEvaluations = 0, cornerEvaluations = 0;
    };
    MoveCounts const& moveCounts() const { return moveCounts_; }

    // The filter's private implementation: it holds nothing today, and is made first.
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
    std::unique_ptr<FilterBufferSinkConnector> resize_;
    CPUBuffer output_;
    std::array<std::uint32_t, 625> state_{};
    std::array<double, drawCount> randList_data{};   // the uniform draws U of the last bump move
    std::array<double, drawCount> randnList_data{};  // the normal draws N of the last corner move
    MoveCounts moveCounts_;
};

}  // namespace quarn::filterChain
