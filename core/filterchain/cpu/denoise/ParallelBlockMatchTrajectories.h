#pragma once

// The matching pass of the single-call multi-frame denoiser: for every reference block of the
// frame in stack slot 2 it tracks a trajectory through the stack (slot 0 the newest) with
// BlockMatchingFast or BlockMatchingFull, filters the trajectory's blocks by hard thresholding
// in the DCT-Haar domain into the numerator and weight stacks, and, when the group is static
// and the NUC gate is open, refines the NUC map along the trajectory. Writes to the shared
// stacks and maps happen under `mutex`.
//
// Caller keeps: trajectoryLength ≤ 8, framesBuffered > 2, frames of at least 8 × 8 pixels and
// valid 1-based positions in the lists.

#include <opencv2/core/utility.hpp>

#include <cstdint>
#include <mutex>

namespace quarn::filterChain {

// The fields both loop bodies share, in the order of their constructors.
struct TrajectoryPass {
    int numColPositions;
    int numRowPositions;
    float matchThreshold;
    double searchRadius;
    int chunkSize;
    int width;
    int height;
    int framesBuffered;
    std::int32_t const* colPositions;
    std::int32_t const* rowPositions;
    float const* frames;
    float* numerator;
    float* weight;
    float thresholdFactor;
    float sigmaRnd;
    float sigmaFpn;
    float sigmaEff;
    float sigmaLine;
    float const* psdRnd;
    float const* psdFpn;
    float const* psdLine;
    float const* rawFrames;
    float* nucMap;
    float const* nucConfidence;
    float* nucIncrement;
    std::recursive_mutex* mutex;
    int trajectoryLength;
    bool nucGate;
};

// Filters one trajectory of trajectoryLength slots (2 · trajectoryLength floats: rows, then
// columns; 0 where empty) by hard thresholding in the DCT-Haar domain and adds its blocks into
// the numerator and weight stacks (frame f of each stack of width × height frames at row
// f · height), each at its own frame and position, with the aggregation window divided by the
// number of retained coefficients. The thresholds take psdRnd · σr², psdFpn · σf² (scaled by
// the blocks' overlap with the reference block) and, for the first block, psdLine · σl² times
// the square of the number of blocks on the reference's row (countLinesByRows) or column;
// thresholdFactor multiplies their square roots. The aggregation holds *mutex when it is given.
// True when the group is still: the squared detail coefficients sum to less than twice their
// thresholds (false for a group of one block).
bool VBM4D_HT(float* numerator, float* weight, float const* frames, int width, int height, float const* trajectory,
              float const* psdRnd, float thresholdFactor, float sigmaRnd, float sigmaFpn, float sigmaLine,
              float const* psdFpn, float const* psdLine, int trajectoryLength, bool countLinesByRows,
              int referenceSlot, std::recursive_mutex* mutex);
// Refines the NUC map (with its confidence and increment maps, each one width × height frame)
// from the pairs of neighbouring blocks of a trajectory through the raw-frame stack, walking
// outwards from referenceSlot forwards, then backwards, up to the first empty slot; distances
// holds each slot's matching distance, matchThreshold and sigmaEff set the pairs' weights.
// The caller holds the pass's mutex.
void mvbnuc(float const* rawFrames, float* nucMap, float const* nucConfidence, float* nucIncrement, int width,
            int height, float const* trajectory, float const* distances, float matchThreshold, float sigmaEff,
            int trajectoryLength, int referenceSlot);

class ParallelBlockMatchFast : public cv::ParallelLoopBody {
public:
    explicit ParallelBlockMatchFast(TrajectoryPass const& pass) : pass_(pass) {}
    ~ParallelBlockMatchFast() override = default;
    void operator()(cv::Range const& range) const override;

private:
    TrajectoryPass pass_;
};

class ParallelBlockMatchFull : public cv::ParallelLoopBody {
public:
    explicit ParallelBlockMatchFull(TrajectoryPass const& pass) : pass_(pass) {}
    ~ParallelBlockMatchFull() override = default;
    void operator()(cv::Range const& range) const override;

private:
    TrajectoryPass pass_;
};

}  // namespace quarn::filterChain
