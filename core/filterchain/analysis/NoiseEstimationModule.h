#pragma once

// Frame-by-frame estimation of the random and the fixed-pattern noise of a single-channel float
// image. The caller knows the shape of each kind of noise as an 8 × 8 PSD (entry (r, c) at
// 8·r + c, r the vertical and c the horizontal frequency; only entries 63, 7 and 56 are read)
// and keeps the current pair of standard deviations; each call refines that pair from the new
// frame. The module keeps the three highest-frequency coefficients of every 8 × 8 window (the
// bands HH, HL and LH) of the last maxFrames frames in a ring of buffers and fits both noise
// variances to their spatial and temporal statistics with a damped non-negative least-squares
// fit; with a single frame only the random noise is updated.
//
// Rules: a change of maxFrames rebuilds the ring on the next frame (the history is dropped);
// a frame under 8 × 8 pixels changes nothing; a band whose predicted deviation is 0 or not
// finite takes no part in the single-frame step.
//
// A member object of filters; one thread at a time.

#include <vector>

#include "core/filterchain/CPUBuffer.h"

namespace quarn::filterChain {

class NoiseEstimationModule {
public:
    NoiseEstimationModule();
    ~NoiseEstimationModule();
    NoiseEstimationModule(NoiseEstimationModule const&) = delete;
    NoiseEstimationModule& operator=(NoiseEstimationModule const&) = delete;

    // Weight of the previous estimate in every damped step (0.85 at first).
    void setDampingFactor(float dampingFactor);
    float getDampingFactor() const;
    // Frames of history, at least 1 (std::invalid_argument otherwise); 4 at first.
    void setMaxFrames(int maxFrames);
    int getMaxFrames() const;
    // The DCT kernel (true, at first) or the Haar kernel.
    void setUseDCTKernel(bool useDCTKernel);
    bool getUseDCTKernel() const;

    // Refines *sigmaRnd and *sigmaFpn from the width × height float plane at src, rows stride
    // bytes apart. resetHistory drops the history first, as a change of frame size does.
    void noiseEstimation(float const* src, int stride, float const* psdRnd, float const* psdFpn, float* sigmaRnd,
                         float* sigmaFpn, int width, int height, bool resetHistory);
    // The same for an f32c1 buffer (std::invalid_argument for any other pixel type).
    void noiseEstimation(CPUBuffer const& frame, float const* psdRnd, float const* psdFpn, float* sigmaRnd,
                         float* sigmaFpn, bool resetHistory);

    // Destroys the ring and forgets the history (the ring position stays).
    void reset();
    // Destroys the ring and keeps the frame count; the next frame starts over.
    void cleanup();
    // Advance the ring position by one, modulo maxFrames.
    void swap();
    void shiftNoiseEstBuffers();
    // The coefficient buffer of the frame `age` frames older than the newest (0: the newest);
    // std::out_of_range when the ring holds no such buffer.
    CPUBuffer const& getBuffer(int age) const;

    // The steps of noiseEstimation, usable alone. The last two need a ring made for frames of
    // that size (std::logic_error otherwise).
    void allocateNoiseEstBuffers(int width, int height, bool& reallocated);
    void bufferNoiseEstCoeffs(float const* src, int stride, int width, int height);
    void estNoiseVar(int numFrames, float const* psdRnd, float const* psdFpn, float sigmaRnd, float sigmaFpn,
                     float* outRnd, float* outFpn, float damping, int width, int height);

    // Plane kernels (no state; strides in bytes; single precision, taps added in order).
    // out(x, y) = Σ k=0..7 in(x + k, y)·t[k] for x < width − 7, every row.
    static void horizontalConv(float const* in, int inStride, float* out, int outStride, int width, int height,
                               bool useDCT);
    // out(x, y) = Σ k=0..7 in(x, y + k)·t[k] for x < width − 7, y < height − 7.
    static void verticalConv(float const* in, int inStride, float* out, int outStride, int width, int height,
                             bool useDCT);
    // Running 8-sample sums along each row, times 1/√8.
    static void horizontalBox(float const* in, int inStride, float* out, int outStride, int width, int height);
    // 8-sample sums down each column, times 1/√8, on the ranges of verticalConv.
    static void verticalBox(float const* in, int inStride, float* out, int outStride, int width, int height);
    static float absSum(float const* in, int stride, int width, int height);
    static float absDiffSum(float const* a, int strideA, float const* b, int strideB, int width, int height);

    // Least squares of the fit (double precision, 6 equations, column-major). qrsolve solves
    // A·x ≈ b for the 6 × sizeA[1] matrix A by Householder QR with column pivoting and stores
    // the number of columns in sizeX; columns beyond the rank get 0.
    static void qrsolve(double const* A, int const* sizeA, double const* b, double* x, int* sizeX);
    // The least-squares solution over the passive columns of the 6 × 2 matrix C; 0 elsewhere.
    static void LSQNACd(double const* C, bool const* passive, double const* d, double* z);
    // resid (d on entry) becomes d − C·x and w = Cᵀ·resid.
    static void UpdateWAndResid(double* w, double const* C, double const* x, double* resid);

private:
    friend struct NoiseEstimationModuleLayout;

    // The ring must have been made for frames of this size (std::logic_error otherwise).
    void requireRingFor(int width, int height) const;
    // The ring position of the frame `age` frames older than the newest.
    int slotOfAge(int age) const;

    int numFrames = 0;             // frames whose coefficients the ring holds, 0 … maxFrames
    float dampingFactor = 0.85f;   // weight of the previous estimate in every damped step
    int maxFrames = 4;             // ring buffers
    int ringIndex = 0;             // ring position of the newest frame
    bool useDCTKernel = true;      // the DCT kernel, else the Haar kernel
    CPUBuffer workBuffer;          // scratch plane of the frame's size, f32c1
    // maxFrames coefficient buffers of (width − 7) × 3·(height − 7) f32c1: the bands HH, HL
    // and LH one below the other.
    std::vector<CPUBuffer> coefficientRing;
};

}  // namespace quarn::filterChain
