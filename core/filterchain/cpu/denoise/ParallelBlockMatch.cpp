#include "core/filterchain/cpu/denoise/ParallelBlockMatch.h"

#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quarn::filterChain {
namespace {

constexpr float kPbmEpsilon = 1.1920929e-07f;
constexpr double kPbmSearchRadius = 16.0;

void pbmTrackWindow(bool fullSearch, float const* frames, int width, int height, int* pos, float* dist,
                    float threshold, double searchRadius, int framesBuffered, int numSlots, int futureFrames,
                    std::int32_t const* slotOrder) {
    std::size_t const frameSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    float const* slotFrames[ParallelBlockMatch::kMaxSlots];
    int const count = std::min(framesBuffered, numSlots);
    for (int p = 0; p < count; ++p) slotFrames[p] = frames + frameSize * static_cast<std::size_t>(slotOrder[p] - 1);
    BlockMatchingTrack(slotFrames, width, height, pos, pos + numSlots, dist, count, futureFrames, threshold,
                       searchRadius, fullSearch);
}

}  // namespace

ParallelBlockMatch::ParallelBlockMatch(int numColPositions, int numRowPositions, bool useFullSearch,
                                       float matchThreshold, int chunkSize, int width, int height, int framesBuffered,
                                       std::int32_t const* colPositions, std::int32_t const* rowPositions,
                                       float const* frameWindow, float* numeratorWindow, float* weightWindow,
                                       float thresholdFactor, float sigmaRnd, float sigmaFpn, float sigmaEff,
                                       float sigmaCol, float sigmaRow, float const* psdRnd, float const* psdFpn,
                                       float const* rawWindow, float* nucMap, float const* nucConfidence,
                                       float* nucIncrement, std::recursive_mutex* mutex, int numSlots,
                                       int futureFrames, bool nucGate, std::int32_t const* slotOrder, int latency)
    : numColPositions_(numColPositions),
      numRowPositions_(numRowPositions),
      useFullSearch_(useFullSearch),
      matchThreshold_(matchThreshold),
      chunkSize_(chunkSize),
      width_(width),
      height_(height),
      framesBuffered_(framesBuffered),
      colPositions_(colPositions),
      rowPositions_(rowPositions),
      frameWindow_(frameWindow),
      numeratorWindow_(numeratorWindow),
      weightWindow_(weightWindow),
      thresholdFactor_(thresholdFactor),
      sigmaRnd_(sigmaRnd),
      sigmaFpn_(sigmaFpn),
      sigmaEff_(sigmaEff),
      sigmaCol_(sigmaCol),
      sigmaRow_(sigmaRow),
      psdRnd_(psdRnd),
      psdFpn_(psdFpn),
      rawWindow_(rawWindow),
      nucMap_(nucMap),
      nucConfidence_(nucConfidence),
      nucIncrement_(nucIncrement),
      mutex_(mutex),
      numSlots_(numSlots),
      futureFrames_(futureFrames),
      nucGate_(nucGate),
      slotOrder_(slotOrder),
      latency_(latency) {}

ParallelBlockMatch::~ParallelBlockMatch() = default;

float const* ParallelBlockMatch::slotFrame(float const* window, int position) const {
    std::size_t const frameSize = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    return window + frameSize * static_cast<std::size_t>(slotOrder_[position] - 1);
}

float* ParallelBlockMatch::slotFrame(float* window, int position) const {
    std::size_t const frameSize = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    return window + frameSize * static_cast<std::size_t>(slotOrder_[position] - 1);
}

void ParallelBlockMatch::operator()(cv::Range const& range) const {
    for (int chunk = range.start; chunk < range.end; ++chunk) {
        int const first = chunk * chunkSize_;
        int const last = std::min(first + chunkSize_, numRowPositions_);
        for (int j = first; j < last; ++j) {
            for (int k = 0; k < numColPositions_; ++k) {
                int pos[2 * kMaxSlots] = {};
                int* rows = pos;
                int* columns = pos + numSlots_;
                float distances[kMaxSlots];
                std::fill(std::begin(distances), std::end(distances), matchThreshold_);
                rows[futureFrames_] = rowPositions_[j];
                columns[futureFrames_] = colPositions_[k];
                if (useFullSearch_) {
                    blockMatchingFull(frameWindow_, width_, height_, pos, distances, matchThreshold_, kPbmSearchRadius,
                                      framesBuffered_, numSlots_, futureFrames_, slotOrder_);
                } else {
                    blockMatchingFast(frameWindow_, width_, height_, pos, distances, matchThreshold_, kPbmSearchRadius,
                                      framesBuffered_, numSlots_, futureFrames_, slotOrder_);
                }
                bool const isStatic = VBM4D_HTOptimized(rows, columns, true);
                if (isStatic && nucGate_) {
                    std::lock_guard<std::recursive_mutex> guard(*mutex_);
                    mvbnucOptimized(rows, columns, distances);
                }
            }
        }
    }
}

void ParallelBlockMatch::blockMatchingFull(float const* frames, int width, int height, int* pos, float* dist,
                                           float threshold, double searchRadius, int framesBuffered, int numSlots,
                                           int futureFrames, std::int32_t const* slotOrder) {
    pbmTrackWindow(true, frames, width, height, pos, dist, threshold, searchRadius, framesBuffered, numSlots,
                   futureFrames, slotOrder);
}

void ParallelBlockMatch::blockMatchingFast(float const* frames, int width, int height, int* pos, float* dist,
                                           float threshold, double searchRadius, int framesBuffered, int numSlots,
                                           int futureFrames, std::int32_t const* slotOrder) {
    pbmTrackWindow(false, frames, width, height, pos, dist, threshold, searchRadius, framesBuffered, numSlots,
                   futureFrames, slotOrder);
}

float ParallelBlockMatch::fullSearch(int slotIndex, float const* frames, int width, int height,
                                     float const* referenceBlock, float bestDistance, double searchRadius,
                                     int position[2]) {
    return FullSearch(slotIndex, frames, width, height, referenceBlock, bestDistance, searchRadius, position);
}

float ParallelBlockMatch::fastSearch(int slotIndex, float const* frames, int width, int height,
                                     float const* referenceBlock, float bestDistance, double searchRadius,
                                     int position[2]) {
    return FastSearch(slotIndex, frames, width, height, referenceBlock, bestDistance, searchRadius, position);
}

void ParallelBlockMatch::getMaskFastSearch(short lastWinner, short mask[9]) { GetMaskFastSearch(lastWinner, mask); }

bool ParallelBlockMatch::VBM4D_HTOptimized(int const* rows, int const* columns, bool lock) const {
    // The matched run around the reference: positions first … last.
    int first = futureFrames_;
    while (first > 0 && rows[first - 1] != 0) --first;
    int last = futureFrames_;
    while (last + 1 < numSlots_ && rows[last + 1] != 0) ++last;
    int const run = last - first + 1;
    int const n = blockMatching::powerOfTwoGroupSize(run);
    for (int drop = run - n; drop > 0; --drop) {
        if (futureFrames_ - first <= last - futureFrames_) {
            --last;
        } else {
            ++first;
        }
    }

    int const referenceRow = rows[futureFrames_];
    int const referenceColumn = columns[futureFrames_];
    float group[kMaxSlots * 64];
    float work[kMaxSlots * 64];
    float sameColumn = 0.0f;
    float sameRow = 0.0f;
    float overlap = 0.0f;
    for (int l = 0; l < n; ++l) {
        int const p = first + l;
        blockMatching::copyBlock(slotFrame(frameWindow_, p), width_, rows[p], columns[p], group + l * 64);
        sameColumn += columns[p] == referenceColumn ? 1.0f : 0.0f;
        sameRow += rows[p] == referenceRow ? 1.0f : 0.0f;
        float const share = static_cast<float>(std::max(8 - std::abs(columns[p] - referenceColumn), 0) *
                                               std::max(8 - std::abs(rows[p] - referenceRow), 0)) /
                            64.0f;
        overlap += share * share;
    }
    F_DCT2_Haar1_8x8(group, work, n);

    float const nf = static_cast<float>(n);
    float const rnd2 = sigmaRnd_ * sigmaRnd_;
    float const fpn2 = sigmaFpn_ * sigmaFpn_;
    float const lambda2 = thresholdFactor_ * thresholdFactor_;
    float const fpnShareSum = (overlap * overlap + nf - overlap) / nf;
    float const fpnShareDetail = n > 1 ? 1.0f - overlap * (overlap - 1.0f) / (nf * (nf - 1.0f)) : 0.0f;
    float t0[64];
    float t1[64];
    for (int k = 0; k < 64; ++k) {
        t0[k] = psdRnd_[k] * rnd2 + psdFpn_[k] * fpn2 * fpnShareSum;
        t1[k] = psdRnd_[k] * rnd2 + psdFpn_[k] * fpn2 * fpnShareDetail;
    }
    for (int k = 1; k < 8; ++k) t0[k] += sameColumn * sameColumn * sigmaCol_ * sigmaCol_;
    for (int k = 8; k < 64; k += 8) t0[k] += sameRow * sameRow * sigmaRow_ * sigmaRow_;

    int retained = 1;
    for (int k = 1; k < 64; ++k) {
        float const c = group[k];
        if (c * c < lambda2 * t0[k]) {
            group[k] = 0.0f;
        } else {
            ++retained;
        }
    }
    float energy = 0.0f;
    float variance = 0.0f;
    for (int k = 64; k < n * 64; ++k) {
        float const c = group[k];
        float const t = t1[k % 64];
        energy += c * c;
        variance += t;
        if (c * c < lambda2 * t) {
            group[k] = 0.0f;
        } else {
            ++retained;
        }
    }
    I_DCT2_Haar1_8x8(group, work, n);

    int const aggregated = std::min(n, latency_ + 1);
    float const scale = 1.0f / static_cast<float>(retained);
    for (int l = 0; l < aggregated; ++l) {
        int const p = first + l;
        float* numerator = slotFrame(numeratorWindow_, p);
        float* weight = slotFrame(weightWindow_, p);
        if (lock) {
            std::lock_guard<std::recursive_mutex> guard(*mutex_);
            blockMatching::aggregateBlock(numerator, weight, width_, rows[p], columns[p], group + l * 64, scale);
        } else {
            blockMatching::aggregateBlock(numerator, weight, width_, rows[p], columns[p], group + l * 64, scale);
        }
    }
    return n > 1 && energy < 2.0f * variance;
}

void ParallelBlockMatch::mvbnucOptimized(int const* rows, int const* columns, float const* distances) const {
    int const referenceRow = rows[futureFrames_];
    int const referenceColumn = columns[futureFrames_];
    float const* referenceRaw = slotFrame(rawWindow_, futureFrames_);
    for (int i = 0; i < numSlots_; ++i) {
        if (i == futureFrames_ || rows[i] == 0) continue;
        if (rows[i] == referenceRow && columns[i] == referenceColumn) continue;
        float const c = std::min(
            0.1f * std::exp(-64.0f / matchThreshold_ * (distances[i] - 128.0f * sigmaEff_ * sigmaEff_)), 0.1f);
        float const* raw = slotFrame(rawWindow_, i);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                std::size_t const p = static_cast<std::size_t>(referenceRow - 1 + y) * width_ + (referenceColumn - 1 + x);
                std::size_t const q = static_cast<std::size_t>(rows[i] - 1 + y) * width_ + (columns[i] - 1 + x);
                float const v = nucConfidence_[p];
                float const w = nucConfidence_[q];
                if (v == 0.0f && w == 0.0f) continue;
                float const d = referenceRaw[p] - raw[q];
                float const a = nucMap_[p];
                float const b = nucMap_[q];
                nucMap_[p] = (v * a + c * (d + b)) / (c + (v + kPbmEpsilon));
                nucMap_[q] = (w * b + c * (a - d)) / (c + (w + kPbmEpsilon));
                nucIncrement_[p] = std::min(c + v, 1.0f);
                nucIncrement_[q] = std::min(c + w, 1.0f);
            }
        }
    }
}

}  // namespace quarn::filterChain
