#include "core/filterchain/cpu/denoise/ParallelBlockMatchTrajectories.h"

#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quarn::filterChain {
namespace {

constexpr int kTrajReference = 2;
constexpr int kTrajMaxLength = 8;
constexpr float kTrajEpsilon = 1.1920929e-07f;

float const* trajFrame(TrajectoryPass const& pass, float const* stack, int slot) {
    return stack + static_cast<std::size_t>(slot) * static_cast<std::size_t>(pass.width) *
                       static_cast<std::size_t>(pass.height);
}

template <bool FullSearch>
void trajRun(TrajectoryPass const& pass, cv::Range const& range) {
    int const length = pass.trajectoryLength;
    for (int chunk = range.start; chunk < range.end; ++chunk) {
        int const first = chunk * pass.chunkSize;
        int const last = std::min(first + pass.chunkSize, pass.numRowPositions);
        for (int j = first; j < last; ++j) {
            for (int k = 0; k < pass.numColPositions; ++k) {
                float trajectory[2 * kTrajMaxLength] = {};
                float distances[kTrajMaxLength];
                std::fill(std::begin(distances), std::end(distances), pass.matchThreshold);
                trajectory[kTrajReference] = static_cast<float>(pass.rowPositions[j]);
                trajectory[length + kTrajReference] = static_cast<float>(pass.colPositions[k]);
                (FullSearch ? BlockMatchingFull : BlockMatchingFast)(pass.frames, pass.width, pass.height, trajectory,
                                                                     distances, pass.framesBuffered, length,
                                                                     kTrajReference, pass.matchThreshold,
                                                                     pass.searchRadius);
                if (VBM4D_HT(pass, trajectory, true) && pass.nucGate) {
                    std::lock_guard<std::recursive_mutex> guard(*pass.mutex);
                    mvbnuc(pass, trajectory, distances);
                }
            }
        }
    }
}

}  // namespace

bool VBM4D_HT(TrajectoryPass const& pass, float const* trajectory, bool lock) {
    int const length = pass.trajectoryLength;
    auto rowOf = [&](int slot) { return static_cast<int>(trajectory[slot]); };
    auto columnOf = [&](int slot) { return static_cast<int>(trajectory[length + slot]); };
    int first = (rowOf(0) == 0 ? 1 : 0) + (rowOf(1) == 0 ? 1 : 0);
    int end = kTrajReference;
    while (end < length && rowOf(end) != 0) ++end;
    int const span = end - first;
    int const used = blockMatching::powerOfTwoGroupSize(span);
    for (int cut = span - used; cut > 0; --cut) {
        if (end - 1 - kTrajReference >= kTrajReference - first) {
            --end;
        } else {
            ++first;
        }
    }
    int const referenceRow = rowOf(kTrajReference);
    int const referenceColumn = columnOf(kTrajReference);
    float group[kTrajMaxLength * 64];
    float work[kTrajMaxLength * 64];
    float total = 0.0f;
    float lines = 0.0f;
    for (int l = 0; l < used; ++l) {
        int const slot = first + l;
        blockMatching::copyBlock(trajFrame(pass, pass.frames, slot), pass.width, rowOf(slot), columnOf(slot),
                                 group + l * 64);
        float const share = static_cast<float>(std::max(8 - std::abs(columnOf(slot) - referenceColumn), 0) *
                                               std::max(8 - std::abs(rowOf(slot) - referenceRow), 0)) /
                            64.0f;
        total += share * share;
        lines += rowOf(slot) == referenceRow ? 1.0f : 0.0f;
    }
    F_DCT2_Haar1_8x8(group, work, used);
    float const o = static_cast<float>(used);
    float const rnd2 = pass.sigmaRnd * pass.sigmaRnd;
    float const fpn2 = pass.sigmaFpn * pass.sigmaFpn;
    float const line2 = pass.sigmaLine * pass.sigmaLine;
    float const lambda2 = pass.thresholdFactor * pass.thresholdFactor;
    float const shareSum = (total * total + o - total) / o;
    float const shareDetail = used > 1 ? 1.0f - total * (total - 1.0f) / (o * (o - 1.0f)) : 0.0f;
    int retained = 1;
    for (int k = 1; k < 64; ++k) {
        float const t0 = pass.psdLine[k] * lines * lines * line2 + pass.psdFpn[k] * fpn2 * shareSum + pass.psdRnd[k] * rnd2;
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
        float const t1 = pass.psdFpn[index] * fpn2 * shareDetail + pass.psdRnd[index] * rnd2;
        float const c2 = group[k] * group[k];
        energy += c2;
        noise += t1;
        if (c2 < lambda2 * t1) {
            group[k] = 0.0f;
        } else {
            ++retained;
        }
    }
    I_DCT2_Haar1_8x8(group, work, used);
    float const divisor = static_cast<float>(retained);
    for (int l = 0; l < used; ++l) {
        int const slot = first + l;
        std::size_t const offset = static_cast<std::size_t>(slot) * static_cast<std::size_t>(pass.width) *
                                   static_cast<std::size_t>(pass.height);
        if (lock) {
            std::lock_guard<std::recursive_mutex> guard(*pass.mutex);
            blockMatching::aggregateBlockDivided(pass.numerator + offset, pass.weight + offset, pass.width,
                                                 rowOf(slot), columnOf(slot), group + l * 64, divisor);
        } else {
            blockMatching::aggregateBlockDivided(pass.numerator + offset, pass.weight + offset, pass.width,
                                                 rowOf(slot), columnOf(slot), group + l * 64, divisor);
        }
    }
    return used > 1 && energy < 2.0f * noise;
}

void mvbnuc(TrajectoryPass const& pass, float const* trajectory, float const* distances) {
    int const length = pass.trajectoryLength;
    auto refine = [&](int near, int far) {
        int const nearRow = static_cast<int>(trajectory[near]);
        int const nearColumn = static_cast<int>(trajectory[length + near]);
        int const farRow = static_cast<int>(trajectory[far]);
        int const farColumn = static_cast<int>(trajectory[length + far]);
        if (nearRow == farRow && nearColumn == farColumn) return;
        float const f = std::min(
            0.1f * std::exp(-64.0f * (distances[far] - 128.0f * pass.sigmaEff * pass.sigmaEff) / pass.matchThreshold),
            0.1f);
        float const* nearFrame = trajFrame(pass, pass.rawFrames, near);
        float const* farFrame = trajFrame(pass, pass.rawFrames, far);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                std::size_t const p = static_cast<std::size_t>(nearRow - 1 + y) * pass.width + (nearColumn - 1 + x);
                std::size_t const q = static_cast<std::size_t>(farRow - 1 + y) * pass.width + (farColumn - 1 + x);
                float const cNear = pass.nucConfidence[p];
                float const cFar = pass.nucConfidence[q];
                if (cNear == 0.0f && cFar == 0.0f) continue;
                float const delta = nearFrame[p] - farFrame[q];
                float const nNear = pass.nucMap[p];
                float const nFar = pass.nucMap[q];
                pass.nucMap[p] = (cNear * nNear + f * (delta + nFar)) / (cNear + kTrajEpsilon + f);
                pass.nucMap[q] = (cFar * nFar + f * (nNear - delta)) / (cFar + kTrajEpsilon + f);
                pass.nucIncrement[p] = std::min(f + cNear, 1.0f);
                pass.nucIncrement[q] = std::min(f + cFar, 1.0f);
            }
        }
    };
    for (int near = kTrajReference; near + 1 < length && trajectory[near + 1] != 0.0f; ++near) refine(near, near + 1);
    for (int near = kTrajReference; near - 1 >= 0 && trajectory[near - 1] != 0.0f; --near) refine(near, near - 1);
}

void ParallelBlockMatchFast::operator()(cv::Range const& range) const { trajRun<false>(pass_, range); }

void ParallelBlockMatchFull::operator()(cv::Range const& range) const { trajRun<true>(pass_, range); }

}  // namespace quarn::filterChain
