#pragma once

// Row kernels of trilateral up-sampling and of the visual-aided weighted mean: exponential
// confidence weights, four up-sampling variants and a clamped one, and a 5 × 5 weighted
// mean. Planes are one float per pixel unless stated; rows and columns are those of the
// destination (of the source for the exponential weights).
//
// Up-sampling: destination pixel (x, y) samples the low-resolution planes at
// P00 = (px, py), P10 = (px + 1, py), P01 = (px, py + 1), P11 = (px + 1, py + 1), with
// px = stepX × x − shiftX and py = stepY × y − shiftY, each plane with clamped bilinear
// interpolation (GeometricTransforms::bilinearInterpolationClamp) at the image's width and
// height. μ = (I00·A00 + I10·A10 + I01·A01 + I11·A11) / (A00 + 1e−6 + A10 + A01 + A11), the
// sums left to right in single precision. The best-quality variants weight each sample
// again by exp(−((I − μ)² × (G × factor))) (the standard exponential) into ν.
//
// 16-bit results are truncated after a clamp in float to 0 … 65535 (NaN gives 0), so a
// normalised mean outside that range, or a negative mean, stores the nearest end.
//
// Caller keeps (asserted): image, gradient and alpha planes of one size, at least 1 × 1
// when the destination has pixels; weights of the image's size; destinations of the pixel
// size named.
//
// The AVX2 paths of the up-sampling kernels keep stepped source rows in kernel scratch
// (KernelScratch.h) that the caller prepares with upsamplingScratchBytes(destination width)
// bytes per chunk and hands to the constructor after the destination; without a slot for a
// call's chunks that call takes the scalar path, which gives the same bits. The kernels
// allocate nothing.

#include <opencv2/core/utility.hpp>

#include <cstddef>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"

namespace quarn::filterChain {

// The scratch bytes one chunk of an up-sampling kernel needs for a destination this wide.
std::size_t upsamplingScratchBytes(int destinationWidth);

// destination = exp(−factor × source): the whole groups of four counted from the start of
// each row with the vector exponential exp_ps (or its eight-lane twin, which gives the
// same bits), the last width mod 4 elements with std::exp.
class ParallelCalculateAlphaExp : public cv::ParallelLoopBody {
public:
    ParallelCalculateAlphaExp(const CPUBufferView& source, const CPUBufferSpan& destination, float factor,
                              int chunkSize);
    ~ParallelCalculateAlphaExp() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView source_;
    CPUBufferSpan destination_;
    float factor_;
    int chunkSize_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

// The same in place.
class ParallelCalculateAlphaExpInline : public cv::ParallelLoopBody {
public:
    ParallelCalculateAlphaExpInline(const CPUBufferSpan& buffer, float factor, int chunkSize);
    ~ParallelCalculateAlphaExpInline() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferSpan buffer_;
    float factor_;
    int chunkSize_;
    bool avx2_;
};

// destination (u16c1) = trunc(μ).
class ParallelTrilateralUpsampling : public cv::ParallelLoopBody {
public:
    ParallelTrilateralUpsampling(const CPUBufferView& image, const CPUBufferView& alpha,
                                 const CPUBufferSpan& destination, float stepX, float stepY, float shiftX, float shiftY,
                                 int chunkSize);
    ParallelTrilateralUpsampling(const CPUBufferView& image, const CPUBufferView& alpha,
                                 const CPUBufferSpan& destination, const CPUBufferSpan& scratch, float stepX,
                                 float stepY, float shiftX, float shiftY, int chunkSize);
    ~ParallelTrilateralUpsampling() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView image_;
    CPUBufferView alpha_;
    CPUBufferSpan destination_;
    CPUBufferSpan scratch_;
    float stepX_;
    float stepY_;
    int chunkSize_;
    float shiftX_;
    float shiftY_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

// destination (u16c1) = trunc(minimum + range × μ).
class ParallelTrilateralUpsamplingNormalized : public cv::ParallelLoopBody {
public:
    ParallelTrilateralUpsamplingNormalized(const CPUBufferView& image, const CPUBufferView& alpha,
                                           const CPUBufferSpan& destination, float range, float minimum, float stepX,
                                           float stepY, float shiftX, float shiftY, int chunkSize);
    ParallelTrilateralUpsamplingNormalized(const CPUBufferView& image, const CPUBufferView& alpha,
                                           const CPUBufferSpan& destination, const CPUBufferSpan& scratch, float range,
                                           float minimum, float stepX, float stepY, float shiftX, float shiftY,
                                           int chunkSize);
    ~ParallelTrilateralUpsamplingNormalized() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView image_;
    CPUBufferView alpha_;
    CPUBufferSpan destination_;
    CPUBufferSpan scratch_;
    float range_;
    float minimum_;
    float stepX_;
    float stepY_;
    int chunkSize_;
    float shiftX_;
    float shiftY_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

// destination (u16c1) = trunc(ν).
class ParallelTrilateralBestQualityUpsampling : public cv::ParallelLoopBody {
public:
    ParallelTrilateralBestQualityUpsampling(const CPUBufferView& image, const CPUBufferView& gradient,
                                            const CPUBufferView& alpha, const CPUBufferSpan& destination, float factor,
                                            float stepX, float stepY, float shiftX, float shiftY, int chunkSize);
    ParallelTrilateralBestQualityUpsampling(const CPUBufferView& image, const CPUBufferView& gradient,
                                            const CPUBufferView& alpha, const CPUBufferSpan& destination,
                                            const CPUBufferSpan& scratch, float factor, float stepX, float stepY,
                                            float shiftX, float shiftY, int chunkSize);
    ~ParallelTrilateralBestQualityUpsampling() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView image_;
    CPUBufferView gradient_;
    CPUBufferView alpha_;
    CPUBufferSpan destination_;
    CPUBufferSpan scratch_;
    float factor_;
    float stepX_;
    float stepY_;
    int chunkSize_;
    float shiftX_;
    float shiftY_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

// destination (u16c1) = trunc(minimum + range × ν).
class ParallelTrilateralBestQualityUpsamplingNormalized : public cv::ParallelLoopBody {
public:
    ParallelTrilateralBestQualityUpsamplingNormalized(const CPUBufferView& image, const CPUBufferView& gradient,
                                                      const CPUBufferView& alpha, const CPUBufferSpan& destination,
                                                      float range, float minimum, float factor, float stepX,
                                                      float stepY, float shiftX, float shiftY, int chunkSize);
    ParallelTrilateralBestQualityUpsamplingNormalized(const CPUBufferView& image, const CPUBufferView& gradient,
                                                      const CPUBufferView& alpha, const CPUBufferSpan& destination,
                                                      const CPUBufferSpan& scratch, float range, float minimum,
                                                      float factor, float stepX, float stepY, float shiftX,
                                                      float shiftY, int chunkSize);
    ~ParallelTrilateralBestQualityUpsamplingNormalized() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView image_;
    CPUBufferView gradient_;
    CPUBufferView alpha_;
    CPUBufferSpan destination_;
    CPUBufferSpan scratch_;
    float range_;
    float minimum_;
    float factor_;
    float stepX_;
    float stepY_;
    int chunkSize_;
    float shiftX_;
    float shiftY_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

// destination (f32c1) = ν clamped to the range of the four image samples: min(max(ν,
// min(I00, I10, I01, I11)), max(I00, I10, I01, I11)), minimum and maximum formed pairwise
// in that order. The fourth view is not read.
class ParallelTrilateralClampBilinearUpsampling : public cv::ParallelLoopBody {
public:
    ParallelTrilateralClampBilinearUpsampling(const CPUBufferView& image, const CPUBufferView& gradient,
                                              const CPUBufferView& alpha, const CPUBufferView& unused,
                                              const CPUBufferSpan& destination, float factor, float stepX, float stepY,
                                              float shiftX, float shiftY, int chunkSize);
    ParallelTrilateralClampBilinearUpsampling(const CPUBufferView& image, const CPUBufferView& gradient,
                                              const CPUBufferView& alpha, const CPUBufferView& unused,
                                              const CPUBufferSpan& destination, const CPUBufferSpan& scratch,
                                              float factor, float stepX, float stepY, float shiftX, float shiftY,
                                              int chunkSize);
    ~ParallelTrilateralClampBilinearUpsampling() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView image_;
    CPUBufferView gradient_;
    CPUBufferView alpha_;
    CPUBufferView unused_;
    CPUBufferSpan destination_;
    CPUBufferSpan scratch_;
    float factor_;
    float stepX_;
    float stepY_;
    int chunkSize_;
    float shiftX_;
    float shiftY_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

// destination (u16c1) pixel (x, y) = S / Wsum over the 5 × 5 window of image pixels around
// (x, y), S = Σ weight × image and Wsum = Σ weight accumulated row by row, left to right,
// from 0, in single precision; S itself when Wsum is 0; then clamped to 0 … 65535 (NaN
// gives 0) and truncated. Every window offset, the +1 row and column included, is clamped
// into the image (the border pixel repeats).
class ParallelVisAidedTrilateralSharp : public cv::ParallelLoopBody {
public:
    ParallelVisAidedTrilateralSharp(const CPUBufferView& image, const CPUBufferView& weights,
                                    const CPUBufferSpan& destination, int chunkSize);
    ~ParallelVisAidedTrilateralSharp() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView image_;
    CPUBufferView weights_;
    CPUBufferSpan destination_;
    int chunkSize_;
    bool avx2_;
};

}  // namespace quarn::filterChain
