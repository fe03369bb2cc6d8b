#pragma once

// The estimation path of the PSD generator: a stack of 16 frames, freed of a smooth
// space-time trend by overlapping weighted quadratic fits, split into a fixed-pattern part (the
// temporal mean) and a random part, whose 8 × 8 Haar coefficients give robust noise levels and
// PSDs. Frames are column-major: pixel (r, c) of an H × W frame at r + H·c.

#include <vector>

#include "core/filterchain/analysis/EmxArray.h"

namespace quarn::filterChain::detail {

// The frames stack of one generator and what the estimation keeps between calls.
struct EstimationStack {
    EstimationStack() = default;
    EstimationStack(EstimationStack const&) = delete;
    EstimationStack& operator=(EstimationStack const&) = delete;
    ~EstimationStack();

    emxArray_real32_T* z = nullptr;  // H × W × 16, slice k (1-based) at H·W·(k − 1)
    bool z_not_empty = false;
    float count = 1.0f;  // the 1-based slice of the next frame

    // The orthonormal trend basis (10 columns, as floats) and the window weights, kept for the
    // window size they were made for.
    int basisRows = 0;
    int basisColumns = 0;
    std::vector<float> basis;
    std::vector<float> weights;

    // Work areas of the estimation, kept so that each estimation reuses their memory.
    std::vector<float> residual;
    std::vector<float> weightSum;
    std::vector<float> window;
    std::vector<float> fixedPattern;
    std::vector<float> coefficients;
};

// The float sum of x(1 … n) in blocks of 1024: each block added in order from its first
// element, the block totals added in order; 0 for no elements.
float blockedSum(float const* x, int n);

// z becomes an empty three-dimensional array; z_not_empty false.
void initEstimationStack(EstimationStack& stack);
// Releases z; the next frame makes a new stack.
void freeEstimationStack(EstimationStack& stack);

// Whether a frame of this size may be fed: at least 8 × 8; under 24 rows or columns only when
// square; the size of the stack once it exists.
bool estimationAcceptsSize(EstimationStack const& stack, int rows, int columns);

// Feeds one frame (the caller has checked it with estimationAcceptsSize and the frame count,
// 1 … 16, read on every call: lowered below the frames already stacked, the next frame
// completes the stack). Collecting calls zero the four outputs and clear done; the call that completes the
// stack fills them (PSDs row-major, 8·p + q) and sets done.
void estimatePsdsSigmas(EstimationStack& stack, float const* frame, int rows, int columns, int frameCount,
                        float* psdFpn, float* sigmaFpn, float* psdRnd, float* sigmaRnd, bool* done);

}  // namespace quarn::filterChain::detail
