#pragma once

// Estimates the noise of a thermal sensor from a short sequence of frames: 8 × 8 power spectral
// densities (PSDs) and noise levels of the random, fixed-pattern, row and column noise. Fed one
// frame per call until its completion flag is set. Two paths:
// - generatePSDsWithRowCol collects getNumPSDFrames() frames and then computes all eight fields
//   of a PSDs record (generatePSDs over the collected frames, which filters row and column noise
//   against this generator's sum histories);
// - generatePSDs(CPUBuffer const&, …) keeps a stack of 16 frames and estimates the random and
//   fixed-pattern fields robustly after removing a space-time trend (at most 16 frames a cycle).
// Frames enter through the filter factory's "CPUTransposeFilter" and, when not f32c1, the
// "CPUConversionFilter" (ushortToFloat), both run through connectors made by the constructor.
//
// Every PSD table that this class writes for the random and fixed-pattern noise is row-major:
// entry 8·p + q belongs to vertical frequency p and horizontal frequency q, as the noise model of
// the noise estimation and motion detection modules reads it. The row and column tables hold the
// spatial Haar index fastest (u + 8·v, v temporal).
//
// State: the collected frames, the row and column histories and the frame stack belong to each
// generator, so that two generators (two filters learning at once) neither reset nor race each
// other's state. A running row/column cycle completes at the frame count it started with or, when
// a lower one is set since, at the first call that brings the frames collected up to it (then
// on all the frames collected); its frames were allocated for the first count, so a raised count
// waits for the next cycle. The estimation path reads the count on every call.
// Frames must keep the size that the generator's cycle, histories and stack were made for.
//
// Errors: std::invalid_argument for refused input (nothing stored, no state changed);
// std::runtime_error when an internal filter fails. An exception from a computation discards the
// running cycle. One thread at a time per generator; generators are independent of each other.
//
// The static members are the generated numerical routines (column-major, 1-based positions);
// the non-finite constants below carry the sign bit on their NaNs.

#include <limits>
#include <memory>

#include "core/filterchain/CacheAlignedDeleter.h"
#include "core/filterchain/analysis/EmxArray.h"

namespace quarn::filterChain {

class CPUBuffer;
class FilterBufferSinkConnector;

namespace detail {
struct EstimationStack;
struct RowColumnHistories;
}  // namespace detail

// The result of both paths; every value a 32-bit float.
struct PSDs {
    float psdFpn[64] = {};
    float psdRnd[64] = {};
    float psdRow[64] = {};
    float psdCol[64] = {};
    float sigmaFpn = 0.0f;
    float sigmaRnd = 0.0f;
    float sigmaRow = 0.0f;
    float sigmaCol = 0.0f;
};

class GeneratePSD {
public:
    // Creates the two connectors (std::invalid_argument when the factory lacks a filter), sets
    // the conversion to ushortToFloat (18), 16 frames a cycle, empty histories and stack.
    GeneratePSD();
    ~GeneratePSD();
    GeneratePSD(GeneratePSD const&) = delete;
    GeneratePSD& operator=(GeneratePSD const&) = delete;

    int getNumPSDFrames() const;
    // 1 … 65,535 (std::invalid_argument otherwise); read from the next call (a count above the
    // running row/column cycle's counts from the next cycle).
    void setNumPSDFrames(int frameCount);

    // The row/column path: stores one u16c1 or f32c1 frame (at least 8 × 8, at most 65,535 on a
    // side); on the cycle's last frame fills all eight fields of psds and sets done, otherwise
    // clears done and leaves psds alone.
    void generatePSDsWithRowCol(CPUBuffer const& input, PSDs& psds, bool& done);

    // The row/column computation over `frames` (frameCount frames of rows × columns floats,
    // column-major, overwritten): scene removal, row and column spectra (NaN below 8 frames,
    // sigmaRow and sigmaCol 2.5), row and column cleaning, random and fixed-pattern spectra
    // (NaN, with their noise levels, when the frames hold no 8 × 8 window). Frames need at least
    // one row and one column. The outputs are written only when the computation succeeds.
    void generatePSDs(float* frames, unsigned short rows, unsigned short columns, unsigned short frameCount,
                      float* psdFpn, float& sigmaFpn, float* psdRnd, float& sigmaRnd, float* psdRow, float& sigmaRow,
                      float* psdCol, float& sigmaCol);

    // The estimation path: feeds one u16c1 or f32c1 frame (at least 24 × 24, or square and at
    // least 8 × 8); fills psdFpn, psdRnd, sigmaFpn and sigmaRnd and sets done on the call that
    // completes the stack, zeroes them and clears done on the others.
    void generatePSDs(CPUBuffer const& input, PSDs& psds, bool& done);

    // The generated core of the estimation path, on this generator's stack: frame is a
    // two-dimensional {rows, columns} column-major float array.
    void EstimatePSDs_sigmas_cg(emxArray_real32_T const* frame, float* psdFpn, float* sigmaFpn, float* psdRnd,
                                float* sigmaRnd, bool* done);
    // Makes the stack empty (it is sized by the next frame).
    void EstimatePSDs_sigmas_cg_init();
    // Releases the stack; the next frame makes a new one.
    void EstimatePSDs_sigmas_cg_free();
    // The same two as the module's start and end.
    void EstimatePSDs_sigmas_cg_initialize();
    void EstimatePSDs_sigmas_cg_terminate();

    // Temporal row and then column filtering of one rows × columns column-major frame against
    // this generator's histories, in place. thresholds[i + 8·t] belongs to spatial Haar index i
    // and temporal index t. A frame with fewer than 8 rows (columns) is left unchanged by the
    // row (column) pass; std::invalid_argument when the frame's size differs from the histories'.
    void rowcolfilt(emxArray_real32_T* frame, float const* rowThresholds, float const* colThresholds);
    // The row pass alone.
    void trnr(emxArray_real32_T* frame, float const* thresholds);

    // Non-finite constants of the generated code.
    static inline const double rtNaN = -std::numeric_limits<double>::quiet_NaN();
    static inline const double rtInf = std::numeric_limits<double>::infinity();
    static inline const double rtMinusInf = -std::numeric_limits<double>::infinity();
    static inline const float rtNaNF = -std::numeric_limits<float>::quiet_NaN();
    static inline const float rtInfF = std::numeric_limits<float>::infinity();
    static inline const float rtMinusInfF = -std::numeric_limits<float>::infinity();

    // Linear algebra, in double precision.
    // Economy-size QR of an m × 10 matrix: Q m × 10 and R 10 × 10 for m ≥ 11, else Q m × m and
    // R m × 10 (R upper triangular).
    static void qr(emxArray_real_T const* A, emxArray_real_T* Q, emxArray_real_T* R);
    // Householder factorisation in place of an m × 10 matrix; k = min(m, 10) reflectors.
    static void xgeqrf(emxArray_real_T* A, double tau[10], int& k);
    static double xzlarfg(int n, double& alpha, double* x, int ix0);
    static void xzlarf(int m, int n, int iv0, double tau, double* C, int ic0, int ldc, double* work);
    static void b_xzlarf(int m, int n, int iv0, double tau, double* C, int ic0, int ldc, double* work);
    static int ilazlc(int m, int n, double const* A, int ia0, int lda);
    static void xgemv(int m, int n, double const* A, int ia0, int lda, double const* x, int ix0, double* y);
    static void xger(int m, int n, double alpha, int ix0, double const* y, double* A, int ia0, int lda);
    static void xscal(int n, double a, double* x, int ix0);
    static double xnrm2(int n, double const* x, int ix0);
    static double rt_hypotd_snf(double a, double b);

    // Sorting: ascending, stable, NaN last; positions 1-based.
    static void sort(float x[10], int idx[10]);
    static void merge(int* idx, float* x, int offset, int np, int nq, int* iwork, float* xwork);
    static void sort3(float x1, float x2, float x3, int& j1, int& j2);
    static void b_sort3(int i1, float x1, int i2, float x2, int i3, float x3, int& j1, int& j2, int& j3);

    // Order statistics: NaN for no elements or any NaN; an even count averages the middle two.
    // The median of each of the 64 rows of a 64 × n matrix.
    static void median(emxArray_real32_T const* X, float out[64]);
    // The median of a 1 × n row (on a copy).
    static float b_median(emxArray_real32_T const* x);
    // The median of v(1 … n), reordering v.
    static float vmedian(float* v, int n);
    static void quickselect(float* v, int k, int n, float& value, int& first, int& last);
    static void b_quickselect(float* v, int k, int n, float& value, int& first, int& last);
    static void medmed(float* v, int n, int ia);
    static void b_medmed(float* v, int n, int ia);
    static int thirdOfFive(float const* v, int ia, int ib);
    static int b_thirdOfFive(float const* v, int ia, int ib);
    static int pivot(float* v, int& ip, int ia, int ib);
    static int b_pivot(float* v, int& ip, int ia, int ib);
    static void med3(float* v, int n, int ia, int ib);
    static void b_med3(float* v, int n, int ia, int ib);

    // Element-wise routines and array builders.
    static double rt_powd_snf(double a, double b);
    static void power(emxArray_real_T const* x, double p, emxArray_real_T* y);
    static void b_power(emxArray_real_T const* x, emxArray_real_T* y);
    static void c_power(float const x[64], float y[64]);
    // Rounding half away from zero; |x| ≥ 2^52, infinities and NaN unchanged.
    static double rt_roundd_snf(double x);
    static void b_round(emxArray_real_T* x);
    static void b_abs(emxArray_real32_T const* x, emxArray_real32_T* y);
    static void c_abs(emxArray_real32_T const* x, emxArray_real32_T* y);
    // z = x ./ y (std::invalid_argument when the element counts differ).
    static void rdivide(emxArray_real32_T const* x, emxArray_real32_T const* y, emxArray_real32_T* z);
    // Float sum in blocks of 1024.
    static float sum(float const* x, int n);
    static void b_repmat(float const v[64], int n, emxArray_real32_T* y);
    static void c_repmat(float a, int n, emxArray_real32_T* y);
    static void repmat(int n, emxArray_real32_T* y);
    // ny × nx × 16 grids X(i, j, k) = x(j), Y(i, j, k) = y(i), Z(i, j, k) = k; 0 × 0 × 1 when either
    // row is empty.
    static void meshgrid(double const* x, int xsize, double const* y, int ysize, emxArray_real_T* X,
                         emxArray_real_T* Y, emxArray_real_T* Z);
    // x! in place: non-integers and non-finite values unchanged, below 1 gives 1, above 170 +Inf.
    static void factorial(double& x);
    // Counts of −Inf, finite, +Inf and NaN elements of an ascending vector with NaN last.
    static void count_nonfinites(double const* x, int n, int& nMinusInf, int& nFinite, int& nPlusInf, int& nNaN);
    // Division rounded toward zero; a zero divisor gives the largest or smallest int.
    static int div_s32(int a, int b);
    // √ε = 2^-26, returned or stored; the generated code passes the double epsilon, which is not
    // read.
    static double b_sqrt(double x);
    static void c_sqrt(double& x);
    static void nested_function_nested_function(double a, double& out);
    // y(r, c) = (x(r, c, 1) + … + x(r, c, K)) / n over an H × W × K array.
    static void mean(emxArray_real32_T const* x, emxArray_real32_T* y, float n);

private:
    // Ends the running row/column cycle: the collected frames are freed.
    void discardCycle();
    // The input transposed (rows become columns) as packed f32c1 pixels.
    CPUBuffer const& transposedFrame(CPUBuffer const& input);

    std::unique_ptr<FilterBufferSinkConnector> transposeConnector;
    std::unique_ptr<FilterBufferSinkConnector> conversionConnector;
    std::unique_ptr<CPUBuffer> scratchBuffer;
    int numPSDFrames = 16;
    int collectedFrames = 0;
    // The frames of the running row/column cycle, column-major, back to back; absent between cycles.
    std::unique_ptr<float[], CacheAlignedDeleter<float>> frameBuffer;
    // The running row/column cycle's frame count and frame size.
    int cycleFrames = 0;
    int cycleRows = 0;
    int cycleColumns = 0;
    // The working state of the two paths, private to the generator.
    std::unique_ptr<detail::RowColumnHistories> histories;
    std::unique_ptr<detail::EstimationStack> stack;
};

}  // namespace quarn::filterChain
