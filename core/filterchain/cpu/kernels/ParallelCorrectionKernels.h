#pragma once

// Row kernels of the raw infrared corrections: the dead-pixel map and the replacement of
// dead pixels by their horizontal mean, and lens correction (expansion of a coarse
// fixed-point displacement map, and bilinear resampling through the expanded maps).
//
// Caller keeps (asserted by each constructor): the dead-pixel map has the IR image's size
// and the four dampings lie in 0 … 32; the replacement's map is no wider and no shorter
// than the image; the expansion has a correction map of at least 2 rows and 2 cells
// (4 values) per row and a destination of the image's size; the remapping's maps and
// destination have at least the image's size.

#include <opencv2/core/utility.hpp>

#include <cstddef>
#include <cstdint>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"

namespace quarn::filterChain {

// Updates the dead-pixel map (u8c1) from one IR frame (u16c1) of the same size. For each
// pixel c, in each of the eight directions (left, up-right, right, up-left, down-left,
// down-right, up, down) with near, far and opposite the neighbours one step, two steps and
// one step back (coordinates clamped to the image): ls = |c − (2·near − far)| −
// |opposite − (3·near − 2·far)| in 32-bit integers. sumLow, sumMed, sumHigh count the ls
// strictly above the low, medium and high thresholds. sumHigh ≥ 6, sumMed ≥ 7 or sumLow
// ≥ 8 detects the pixel: update 255 with highDamping when sumHigh = 8, else mediumDamping
// when sumHigh = 7 or sumMed = 8, else lowDamping; otherwise update 0 with
// noDetectionDamping. map = ((32 − damping) × update + damping × map) / 32, truncated.
//
// The AVX2 path keeps padded copies of the rows it reads in kernel scratch (KernelScratch.h)
// that the caller prepares with scratchBytes(IR width) bytes per chunk; without a slot for a
// call's chunks that call takes the scalar path. The kernel allocates nothing.
class Parallel_DeadPixelMap : public cv::ParallelLoopBody {
public:
    Parallel_DeadPixelMap(const CPUBufferView& ir, const CPUBufferSpan& map, int highDamping, int mediumDamping,
                          int lowDamping, int noDetectionDamping, int dpkSpatialLowThreshold,
                          int dpkSpatialMediumThreshold, int dpkSpatialHighThreshold, int chunkSize);
    Parallel_DeadPixelMap(const CPUBufferView& ir, const CPUBufferSpan& map, const CPUBufferSpan& scratch,
                          int highDamping, int mediumDamping, int lowDamping, int noDetectionDamping,
                          int dpkSpatialLowThreshold, int dpkSpatialMediumThreshold, int dpkSpatialHighThreshold,
                          int chunkSize);
    ~Parallel_DeadPixelMap() override;
    void operator()(const cv::Range& range) const override;

    // The scratch bytes one chunk needs for an IR image of this width.
    static std::size_t scratchBytes(int width);

private:
    CPUBufferView ir_;
    CPUBufferSpan map_;
    CPUBufferSpan scratch_;
    int highDamping_;
    int mediumDamping_;
    int lowDamping_;
    int noDetectionDamping_;
    int dpkSpatialLowThreshold_;
    int dpkSpatialMediumThreshold_;
    int dpkSpatialHighThreshold_;
    int chunkSize_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

// Destination (u16c1) = (IR(l) + IR(r)) >> 1 where map > deadPixelValue, else IR, for the
// IR's rows and the map's columns (W of them): l = x − 1 and r = x + 1, except that column
// 0 uses column 1 on both sides and the last column W − 1 uses W − 2 on both sides. A map
// one column wide uses column 1: its only column is also the last, whose rule would read
// column −1, before the row. Caller keeps: an IR image at least 2 pixels wide.
class Parallel_ReplaceDeadPixelsAverage : public cv::ParallelLoopBody {
public:
    Parallel_ReplaceDeadPixelsAverage(const CPUBufferView& ir, const CPUBufferView& map,
                                      const CPUBufferSpan& destination, std::uint8_t deadPixelValue, int chunkSize);
    ~Parallel_ReplaceDeadPixelsAverage() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView ir_;
    CPUBufferView map_;
    CPUBufferSpan destination_;
    std::uint8_t deadPixelValue_;
    int chunkSize_;
};

// The same rule on the image itself, column by column from left to right: a marked pixel
// right of a replaced one averages with the value just written.
class Parallel_ReplaceDeadPixelsAverageInline : public cv::ParallelLoopBody {
public:
    Parallel_ReplaceDeadPixelsAverageInline(const CPUBufferSpan& image, const CPUBufferView& map,
                                            std::uint8_t deadPixelValue, int chunkSize);
    ~Parallel_ReplaceDeadPixelsAverageInline() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferSpan image_;
    CPUBufferView map_;
    std::uint8_t deadPixelValue_;
    int chunkSize_;
};

// Expands one channel (0: x, 1: y) of a correction map (u16c1, Mw values by Mh rows,
// C = Mw / 2 interleaved cells per row, each value signed 16-bit with fractionBits fraction
// bits) to a float displacement for every pixel of the W × H image (the image view gives
// only its size): gy = y × (Mh − 2) / (H − 1) and gx = x × (C − 2) / (W − 1) in single
// precision, multiplied before the division so that the last row and column land exactly on
// grid row Mh − 2 and cell C − 2 (a step divided first can fall one ulp short and pick the
// row or cell before); r0 = trunc(gy), c0 = trunc(gx), ty = gy − r0, tx = gx − c0; a, b, c,
// d the values of cells c0, c0 + 1 in rows r0, r0 + 1; destination (f32c1) = ((1 − tx) ×
// ((1 − ty)·a + ty·c) + tx × ((1 − ty)·b + ty·d)) × s with s = W / 240 (double, rounded to
// float). A dimension of 1 steps by 0: its 0 / 0 would give a NaN coordinate, whose
// truncation picks an arbitrary cell, outside the map.
class Parallel_ExpandLcfMap : public cv::ParallelLoopBody {
public:
    Parallel_ExpandLcfMap(const CPUBufferView& image, const CPUBufferView& lcfMap, std::uint8_t fractionBits,
                          int channel, const CPUBufferSpan& destination, int chunkSize);
    ~Parallel_ExpandLcfMap() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView image_;
    CPUBufferView lcfMap_;
    std::uint8_t fractionBits_;
    int channel_;
    CPUBufferSpan destination_;
    int chunkSize_;
};

// Resamples the image (u16c1) through the displacement maps (f32c1): sx = xmap + x and
// sy = ymap + y clamped into [0, W − 1] × [0, H − 1] (NaN gives 0); ix = trunc(sx),
// tx = sx − ix and likewise for y; p00, p10, p01, p11 the pixels at (ix, iy), (ix + 1, iy),
// (ix, iy + 1), (ix + 1, iy + 1) with ix + 1 and iy + 1 clamped to the last column and
// row; destination = trunc((1 − tx) × (ty·p01 + (1 − ty)·p00) + tx × ((1 − ty)·p10 +
// ty·p11)), all in single precision.
class Parallel_ApplyLcfMap : public cv::ParallelLoopBody {
public:
    Parallel_ApplyLcfMap(const CPUBufferView& image, const CPUBufferView& xMap, const CPUBufferView& yMap,
                         const CPUBufferSpan& destination, int chunkSize);
    ~Parallel_ApplyLcfMap() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView image_;
    CPUBufferView xMap_;
    CPUBufferView yMap_;
    CPUBufferSpan destination_;
    int chunkSize_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

// The same on a float image (f32c1), the result stored without truncation.
class Parallel_ApplyLcfMap_32F_C1 : public cv::ParallelLoopBody {
public:
    Parallel_ApplyLcfMap_32F_C1(const CPUBufferView& image, const CPUBufferView& xMap, const CPUBufferView& yMap,
                                const CPUBufferSpan& destination, int chunkSize);
    ~Parallel_ApplyLcfMap_32F_C1() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView image_;
    CPUBufferView xMap_;
    CPUBufferView yMap_;
    CPUBufferSpan destination_;
    int chunkSize_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

}  // namespace quarn::filterChain
