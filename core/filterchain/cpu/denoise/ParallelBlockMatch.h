#pragma once

// The matching pass of multi-frame (VBM4D) denoising, run over chunks of reference rows with
// cv::parallel_for_. For every reference block of the reference frame (window position
// futureFrames) it tracks the block through the neighbouring frames of the window, denoises the
// group of matched blocks by hard thresholding in the DCT-Haar domain, adds the estimates into
// the per-slot accumulators and, when the NUC gate is open and the group is static, refines the
// fixed-pattern offset map from the matched pixel pairs.
//
// Frames, accumulators and maps belong to the caller. Window slot s (1-based) of a window array
// occupies rows (s − 1) · height … s · height − 1 of a width-wide packed plane; slotOrder[p] is
// the slot of the frame received p calls ago. Every write to the shared accumulators and maps
// happens under `mutex`, one 8 × 8 block per lock; the order in which blocks reach it is not
// fixed, so sums may differ in their last bits from run to run.
//
// Caller keeps: numSlots ≤ 8, frames of at least 8 × 8 pixels, valid 1-based positions in the
// lists, futureFrames < numSlots, slotOrder filled for its first max(min(framesBuffered,
// numSlots), futureFrames + 1) positions (the newer frames are tracked whatever framesBuffered
// says; the older ones never past the last slot).

#include <opencv2/core/utility.hpp>

#include <cstdint>
#include <mutex>

namespace quarn::filterChain {

class ParallelBlockMatch : public cv::ParallelLoopBody {
public:
    ParallelBlockMatch(int givenNumColPositions, int givenNumRowPositions, bool givenUseFullSearch,
                       float givenMatchThreshold, int givenChunkSize, int givenWidth, int givenHeight,
                       int givenFramesBuffered, std::int32_t const* givenColPositions,
                       std::int32_t const* givenRowPositions, float const* givenFrameWindow,
                       float* givenNumeratorWindow, float* givenWeightWindow, float givenThresholdFactor,
                       float givenSigmaRnd, float givenSigmaFpn, float givenSigmaEff, float givenSigmaCol,
                       float givenSigmaRow, float const* givenPsdRnd, float const* givenPsdFpn,
                       float const* givenRawWindow, float* givenNucMap, float const* givenNucConfidence,
                       float* givenNucIncrement, std::recursive_mutex* givenMutex, int givenNumSlots,
                       int givenFutureFrames, bool givenNucGate, std::int32_t const* givenSlotOrder, int givenLatency);
    ~ParallelBlockMatch() override;

    void operator()(cv::Range const& range) const override;

    // The most frames a window holds.
    static constexpr int kMaxSlots = 8;

    // Tracks the block at (pos[futureFrames], pos[numSlots + futureFrames]) of the reference
    // frame through the window: towards newer positions, then older ones up to framesBuffered
    // − 1, each search starting where the previous position matched and comparing with the
    // reference block; a direction stops at the first position without a distance below
    // threshold. frames is a window array (slot s at rows (s − 1) · height …); pos holds
    // 2 · numSlots entries (rows, then columns; 0 where unmatched) and dist numSlots.
    static void blockMatchingFull(float const* frames, int width, int height, int* pos, float* dist, float threshold,
                                  double searchRadius, int framesBuffered, int numSlots, int futureFrames,
                                  std::int32_t const* slotOrder);
    static void blockMatchingFast(float const* frames, int width, int height, int* pos, float* dist, float threshold,
                                  double searchRadius, int framesBuffered, int numSlots, int futureFrames,
                                  std::int32_t const* slotOrder);
    // The exhaustive and the diamond search in frame slotIndex (from 0) of a frame stack, and
    // the large-diamond points to evaluate after a move (see FullSearch, FastSearch and
    // GetMaskFastSearch).
    static float fullSearch(int slotIndex, float const* frames, int width, int height, float const* referenceBlock,
                            float bestDistance, double searchRadius, int position[2]);
    static float fastSearch(int slotIndex, float const* frames, int width, int height, float const* referenceBlock,
                            float bestDistance, double searchRadius, int position[2]);
    static void getMaskFastSearch(short lastWinner, short mask[9]);

    // Hard thresholding of the group matched at pos (2 · numSlots entries, reference at
    // futureFrames): its run is cut to a power of two, its blocks are copied from the window
    // frames into group (8 · 64 floats), transformed, thresholded and transformed back, and the
    // first min(n, latency + 1) blocks are added into the numerator and weight windows of their
    // slots, one block per lock of mutex (no lock when mutex is null). True when the group's
    // temporal variation is within its noise (never for a group of one). A reference outside the
    // window (futureFrames < 0 or ≥ numSlots) forms no group: false, nothing added.
    static bool VBM4D_HTOptimized(float* numerator, float* weights, float const* frames, int width, int height,
                                  float* group, int const* pos, float thresholdFactor, float sigmaRnd,
                                  float sigmaFpn, float sigmaCol, float sigmaRow, float const* psdRnd,
                                  float const* psdFpn, int numSlots, int futureFrames,
                                  std::int32_t const* slotOrder, int latency, std::recursive_mutex* mutex);

    // Refines the NUC map from the pairs matched at pos against the reference at futureFrames,
    // pixel by pixel from the raw window; the caller holds the pass's mutex. Nothing changes for
    // a reference outside the window.
    static void mvbnucOptimized(float const* rawWindow, float* nucMap, float const* nucConfidence,
                                float* nucIncrement, int width, int height, int const* pos, float const* dist,
                                float matchThreshold, float sigmaEff, int numSlots, int futureFrames,
                                std::int32_t const* slotOrder);

private:
    int numColPositions;
    int numRowPositions;
    bool useFullSearch;
    float matchThreshold;
    int chunkSize;
    int width;
    int height;
    int framesBuffered;
    std::int32_t const* colPositions;
    std::int32_t const* rowPositions;
    float const* frameWindow;
    float* numeratorWindow;
    float* weightWindow;
    float thresholdFactor;
    float sigmaRnd;
    float sigmaFpn;
    float sigmaEff;
    float sigmaCol;
    float sigmaRow;
    float const* psdRnd;
    float const* psdFpn;
    float const* rawWindow;
    float* nucMap;
    float const* nucConfidence;
    float* nucIncrement;
    std::recursive_mutex* mutex;
    int numSlots;
    int futureFrames;
    bool nucGate;
    std::int32_t const* slotOrder;
    int latency;
};

}  // namespace quarn::filterChain
