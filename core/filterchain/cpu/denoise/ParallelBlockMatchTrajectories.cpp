/*
 * Filters the reference blocks of one frame together with their matches in neighbouring frames,
 * and refines the NUC map from the same matches. trajRun takes a range of chunks, sets up a
 * trajectory and its distances in local arrays for each pair of row and column positions, and
 * passes them to the matcher. VBM4D_HT has to run next, because its verdict on stillness decides
 * whether mvbnuc runs. The output stacks and maps are shared between threads, so writes to them
 * take the mutex, while matching and the transforms run outside it.
 */
#include "core/filterchain/cpu/denoise/ParallelBlockMatchTrajectories.h"

#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quarn::filterChain {
namespace {

constexpr int kTrajReference = 2;
// Sizes the local arrays of trajRun and VBM4D_HT, so a longer trajectory would run past their
// ends.
constexpr int kTrajMaxLength = 8;
// Keeps the divisors in mvbnuc above zero when a confidence is 0 and the pair's weight has
// underflowed to 0.
constexpr float kTrajEpsilon = 1.1920929e-07f;

std::size_t trajFrameOffset(int width, int height, int slot) {
    return static_cast<std::size_t>(slot) * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

template <bool FullSearch>
void trajRun(TrajectoryPass const& pass, cv::Range const& range) {
    int const length = pass.trajectoryLength;
    for (int chunk = range.start; chunk < range.end; ++chunk) {
        int const first = chunk * pass.chunkSize;
        // The last chunk is clipped to the list: with chunkSize 4 and 10 row positions, chunk 2
        // covers j = 8 and 9.
        int const last = std::min(first + pass.chunkSize, pass.numRowPositions);
        for (int j = first; j < last; ++j) {
            for (int k = 0; k < pass.numColPositions; ++k) {
                float trajectory[2 * kTrajMaxLength] = {};
                float distances[kTrajMaxLength];
                // A slot whose distance stays at the full threshold gets next to no weight in
                // mvbnuc: 0.1 · exp(−64) when sigmaEff is 0.
                std::fill(std::begin(distances), std::end(distances), pass.matchThreshold);
                trajectory[kTrajReference] = static_cast<float>(pass.rowPositions[j]);
                // Columns follow the rows, so with length 5 the reference column sits at index 7.
                trajectory[length + kTrajReference] = static_cast<float>(pass.colPositions[k]);
                (FullSearch ? BlockMatchingFull : BlockMatchingFast)(pass.frames, pass.width, pass.height, trajectory,
                                                                     distances, pass.framesBuffered, length,
                                                                     kTrajReference, pass.matchThreshold,
                                                                     pass.searchRadius);
                bool const still =
                    VBM4D_HT(pass.numerator, pass.weight, pass.frames, pass.width, pass.height, trajectory,
                             pass.psdRnd, pass.thresholdFactor, pass.sigmaRnd, pass.sigmaFpn, pass.sigmaLine,
                             pass.psdFpn, pass.psdLine, length, true, kTrajReference, pass.mutex);
                if (still && pass.nucGate) {
                    // mvbnuc reads map values and writes them back, so the lock spans the whole
                    // call. The mutex must be set when nucGate is open, although VBM4D_HT also
                    // accepts null.
                    std::lock_guard<std::recursive_mutex> guard(*pass.mutex);
                    mvbnuc(pass.rawFrames, pass.nucMap, pass.nucConfidence, pass.nucIncrement, pass.width,
                           pass.height, trajectory, distances, pass.matchThreshold, pass.sigmaEff, length,
                           kTrajReference);
                }
            }
        }
    }
}

}  // namespace

// The first 64 coefficients of the transformed group are treated as the sum along the trajectory
// and the rest as differences between its blocks; the two parts therefore get separate noise
// models.
bool VBM4D_HT(float* numerator, float* weight, float const* frames, int width, int height, float const* trajectory,
              float const* psdRnd, float thresholdFactor, float sigmaRnd, float sigmaFpn, float sigmaLine,
              float const* psdFpn, float const* psdLine, int trajectoryLength, bool countLinesByRows,
              int referenceSlot, std::recursive_mutex* mutex) {
    int const length = trajectoryLength;
    int const reference = referenceSlot;
    auto rowOf = [&](int slot) { return static_cast<int>(trajectory[slot]); };
    auto columnOf = [&](int slot) { return static_cast<int>(trajectory[length + slot]); };
    // The span: the slots before the reference that hold a block (they are filled from the
    // reference outwards), then the reference and the filled slots after it.
    int first = 0;
    // Positions are 1-based, so row 0 can mark an empty slot. Counting the empty ones gives the
    // first filled slot only because they all lie at the front.
    for (int slot = 0; slot < reference; ++slot) first += rowOf(slot) == 0 ? 1 : 0;
    int end = reference;
    while (end < length && rowOf(end) != 0) ++end;
    int const span = end - first;
    int const used = blockMatching::powerOfTwoGroupSize(span);
    for (int cut = span - used; cut > 0; --cut) {
        // Drops slots from the longer side, and from the end on a tie, so the reference stays in.
        // With slots 0 to 4 filled, reference 2 and a group of 4, slot 4 goes.
        if (end - 1 - reference >= reference - first) {
            --end;
        } else {
            ++first;
        }
    }
    int const referenceRow = rowOf(reference);
    int const referenceColumn = columnOf(reference);
    float group[kTrajMaxLength * 64];
    float work[kTrajMaxLength * 64];
    float total = 0.0f;
    float lines = 0.0f;
    for (int l = 0; l < used; ++l) {
        int const slot = first + l;
        blockMatching::copyBlock(frames + trajFrameOffset(width, height, slot), width, rowOf(slot), columnOf(slot),
                                 group + l * 64);
        // The fraction of the 8 × 8 area shared with the reference block: a shift of 2 columns
        // gives 6 · 8 / 64 = 0.75. The reference itself adds 1, so total lies between 1 and used.
        float const share = static_cast<float>(std::max(8 - std::abs(columnOf(slot) - referenceColumn), 0) *
                                               std::max(8 - std::abs(rowOf(slot) - referenceRow), 0)) /
                            64.0f;
        total += share * share;
        bool const sameLine = countLinesByRows ? rowOf(slot) == referenceRow : columnOf(slot) == referenceColumn;
        lines += sameLine ? 1.0f : 0.0f;
    }
    F_DCT2_Haar1_8x8(group, work, used);
    float const o = static_cast<float>(used);
    float const rnd2 = sigmaRnd * sigmaRnd;
    float const fpn2 = sigmaFpn * sigmaFpn;
    float const line2 = sigmaLine * sigmaLine;
    // h², the count of blocks on the reference's line squared, is formed once: the first block's
    // line term is (psdLine · h²) · σl².
    float const lines2 = lines * lines;
    float const lambda2 = thresholdFactor * thresholdFactor;
    // Fixed-pattern noise moves with the position, not the scene. For 4 blocks at one position
    // total is 4, so shareSum is 4 and shareDetail 0: the pattern adds up in the sum and cancels
    // in the differences. With no overlap total is 1 and both are 1. A single block would divide
    // by zero in shareDetail, hence the test.
    float const shareSum = (total * total + o - total) / o;
    float const shareDetail = used > 1 ? 1.0f - total * (total - 1.0f) / (o * (o - 1.0f)) : 0.0f;
    // Starts at 1 for coefficient 0, which the loop below skips and so always keeps; the window's
    // divisor can therefore never be 0.
    int retained = 1;
    for (int k = 1; k < 64; ++k) {
        float const t0 = psdLine[k] * lines2 * line2 + psdFpn[k] * fpn2 * shareSum + psdRnd[k] * rnd2;
        if (group[k] * group[k] < lambda2 * t0) {
            group[k] = 0.0f;
        } else {
            ++retained;
        }
    }
    float energy = 0.0f;
    float noise = 0.0f;
    for (int k = 64; k < used * 64; ++k) {
        int const index = k % 64;
        float const t1 = psdFpn[index] * fpn2 * shareDetail + psdRnd[index] * rnd2;
        float const c2 = group[k] * group[k];
        // Summed before thresholding, so the stillness test sees the discarded coefficients too.
        energy += c2;
        noise += t1;
        if (c2 < lambda2 * t1) {
            group[k] = 0.0f;
        } else {
            ++retained;
        }
    }
    I_DCT2_Haar1_8x8(group, work, used);
    blockMatching::DividedWindow const divided(static_cast<float>(retained));
    for (int l = 0; l < used; ++l) {
        int const slot = first + l;
        std::size_t const offset = trajFrameOffset(width, height, slot);
        // Locked block by block, so other threads can add theirs in between.
        if (mutex != nullptr) {
            std::lock_guard<std::recursive_mutex> guard(*mutex);
            blockMatching::aggregateBlockDivided(numerator + offset, weight + offset, width, rowOf(slot),
                                                 columnOf(slot), group + l * 64, divided);
        } else {
            blockMatching::aggregateBlockDivided(numerator + offset, weight + offset, width, rowOf(slot),
                                                 columnOf(slot), group + l * 64, divided);
        }
    }
    return used > 1 && energy < 2.0f * noise;
}

// Each pair of blocks shows the same scene through different pixels, so a lasting difference
// between them is put down to the map. The walk reads the trajectory itself and also uses slots
// that VBM4D_HT cut from its group.
void mvbnuc(float const* rawFrames, float* nucMap, float const* nucConfidence, float* nucIncrement, int width,
            int height, float const* trajectory, float const* distances, float matchThreshold, float sigmaEff,
            int trajectoryLength, int referenceSlot) {
    int const length = trajectoryLength;
    auto refine = [&](int near, int far) {
        int const nearRow = static_cast<int>(trajectory[near]);
        int const nearColumn = static_cast<int>(trajectory[length + near]);
        int const farRow = static_cast<int>(trajectory[far]);
        int const farColumn = static_cast<int>(trajectory[length + far]);
        // At one position both blocks use the same map entries, so their difference says nothing
        // about the map.
        if (nearRow == farRow && nearColumn == farColumn) return;
        // The weight is capped at 0.1 up to a distance of 128 · sigmaEff² and decays beyond it:
        // matchThreshold / 64 further on it is 0.1 / e, about 0.037.
        float const f =
            std::min(0.1f * std::exp(-64.0f * (distances[far] - 128.0f * sigmaEff * sigmaEff) / matchThreshold), 0.1f);
        float const* nearFrame = rawFrames + trajFrameOffset(width, height, near);
        float const* farFrame = rawFrames + trajFrameOffset(width, height, far);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                std::size_t const p = static_cast<std::size_t>(nearRow - 1 + y) * width + (nearColumn - 1 + x);
                std::size_t const q = static_cast<std::size_t>(farRow - 1 + y) * width + (farColumn - 1 + x);
                float const cNear = nucConfidence[p];
                float const cFar = nucConfidence[q];
                if (cNear == 0.0f && cFar == 0.0f) continue;
                float const delta = nearFrame[p] - farFrame[q];
                // Both old values are read before either is written, so the two updates start from
                // the same state.
                float const nNear = nucMap[p];
                float const nFar = nucMap[q];
                // A weighted mean that pulls nNear − nFar towards delta. With both confidences
                // 0.9, f = 0.1, both map values 1 and delta 2, the near value becomes about 1.2
                // and the far one about 0.8.
                nucMap[p] = (cNear * nNear + f * (delta + nFar)) / (cNear + kTrajEpsilon + f);
                nucMap[q] = (cFar * nFar + f * (nNear - delta)) / (cFar + kTrajEpsilon + f);
                nucIncrement[p] = std::min(f + cNear, 1.0f);
                nucIncrement[q] = std::min(f + cFar, 1.0f);
            }
        }
    };
    for (int near = referenceSlot; near + 1 < length && trajectory[near + 1] != 0.0f; ++near) refine(near, near + 1);
    for (int near = referenceSlot; near - 1 >= 0 && trajectory[near - 1] != 0.0f; --near) refine(near, near - 1);
}

// The matcher is chosen at compile time; threads running this body only read pass_.
void ParallelBlockMatchFast::operator()(cv::Range const& range) const { trajRun<false>(pass_, range); }

void ParallelBlockMatchFull::operator()(cv::Range const& range) const { trajRun<true>(pass_, range); }

}  // namespace quarn::filterChain
