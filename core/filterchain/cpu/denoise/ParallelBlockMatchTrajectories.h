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

// Filters one trajectory (reference in slot 2) into the stacks; true when static.
bool VBM4D_HT(TrajectoryPass const& pass, float const* trajectory, bool lock);
// Refines the NUC map along a trajectory (the caller holds the mutex).
void mvbnuc(TrajectoryPass const& pass, float const* trajectory, float const* distances);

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
