#pragma once

// The adaptive-shape kernels of visual-aided super-resolution: for each pixel of an estimate,
// how far the locally homogeneous region of the visual plane reaches in eight directions
// (directional local-polynomial residuals at three scales, then the
// intersection-of-confidence-intervals rule), and the averaging of the estimate over the
// star-shaped neighbourhoods built from eight triangular sectors with those reaches.
//
// Planes are float arrays of width × height with x fastest (element (x, y) at x + width × y).
// Directions K = 0 … 7 step (dx, dy) = (−1, 0), (−1, 1), (0, 1), (1, 1), (1, 0), (1, −1),
// (0, −1), (−1, −1), y growing downwards. Scale index s = 0 … 3 stands for the reach
// lpaScaleSet[s] = 1, 2, 3, 5 pixels (the centre counted).
//
// Responses: 8 direction blocks of 4 × N floats; slot s = 1, 2, 3 of direction K at
// K × 4N + s × N (slot 0 is never written and stands for 0). Scales: 8 blocks of N int32.
//
// Sector masks: 3 rows (planes of 2×, 4× and 8× the IR width) of kTriangleMaskRow int32; the
// block of sector t, second reach hB and first reach hA starts at
// t × 275 + (hB − 1) × 55 + (hA − 1) × 11 and holds the point count n (0 … 10) and n offsets
// o, the point lying at i − o from the centre i. Sector t lies between directions
// (t + 4) mod 8 (its first ray, which it holds) and (t + 5) mod 8 (which the next sector
// holds); the eight sectors and the centre never share a point.
//
// The kernels run sequentially on the caller's thread.

#include <cstdint>

#include "core/filterchain/analysis/EmxArray.h"

namespace quarn::filterChain {

inline constexpr int kTriangleMaskRow = 2200;
inline constexpr int lpaScaleSet[4] = {1, 2, 3, 5};

// Fills all three rows of masks from sizes, a 3 × 2 double array (column-major) whose row l
// holds the height and the width of the plane of mask row l; only the widths are used.
void buildTriangleMasks(emxArray_real_T const* sizes, int (*masks)[kTriangleMaskRow]);

// Helpers of the mask builder: the floored remainders by 2 and by 4, the rotation of a 9 × 9
// grid (row = dy + 4, column = dx + 4) counter-clockwise as displayed, k times, and rounding
// halfway cases away from zero.
double b_mod(double x);
double c_mod(double x);
void rot90(int const in[9][9], int k, int out[9][9]);
double rt_roundd(double x);

// The points (dx, dy) of the sector (t, hB, hA), in the masks' order: by dx from −4 to 4, then
// by dy. Reaches are 1, 2, 3 or 5; the count is at most 10.
struct SectorPoints {
    int count = 0;
    std::int8_t dx[10] = {};
    std::int8_t dy[10] = {};
};
SectorPoints const& sectorPoints(int t, int hB, int hA);

// The LPA residuals of the visual plane at reaches 2, 3 and 5 in the eight directions; pixels
// closer to an edge than the reach allows get 10000.
void function_AnisLPA8_omp(float const* visual, float* responses, int width, int height);

// The scale index of every direction and pixel: how many reaches beyond 1 keep the confidence
// intervals (half-widths gamma × sigma × the kernels' norms) intersecting.
void function_ICI8_omp(float const* responses, int* scales, int width, int height, float gamma, float sigma);

// Replaces estimate by the weighted mean of the averages of every adaptive shape that covers
// each pixel. A pixel already covered by overlapLimit shapes is no centre; sector points
// outside the plane are left out of a shape. The three work arrays hold N elements.
void function_AdaptiveShapeNA_omp(float* estimate, float* shapeAccumulator, float* shapeWeights, int* shapeCoverage,
                                  int const* scales, int width, int height, int overlapLimit, int maskRow,
                                  int const (*masks)[kTriangleMaskRow]);

}  // namespace quarn::filterChain
