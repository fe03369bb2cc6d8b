/*
 * Denoises 8 × 8 blocks by collaborative filtering across a window of frames, as the body of a
 * parallel loop. For each reference position a worker tracks the block through the window, filters
 * the matched blocks as one group and adds the estimates to shared accumulators; a group judged
 * static may then refine the offset map. The stages hand over through two stack arrays: pos, with
 * rows in its first numSlots entries and columns after them, and the distances. Row 0 means "no
 * match", which works because positions count from 1. Matching and filtering run in parallel,
 * while writes to the shared planes are serialized by the mutex.
 */
#include "core/filterchain/cpu/denoise/ParallelBlockMatch.h"

#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quarn::filterChain {
namespace {

// Keeps the divisors of the map update above zero when the pair weight underflows to 0 and one
// pixel has no confidence.
constexpr float kPbmEpsilon = 1.1920929e-07f;
constexpr double kPbmSearchRadius = 16.0;

// Lays out frame pointers in window order, so the tracker can index by position and needs no
// knowledge of slots. The bounds checks shared by both search variants live here.
void pbmTrackWindow(bool fullSearch, float const* frames, int width, int height, int* pos, float* dist,
                    float threshold, double searchRadius, int framesBuffered, int numSlots, int futureFrames,
                    std::int32_t const* slotOrder) {
    std::size_t const frameSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    float const* slotFrames[ParallelBlockMatch::kMaxSlots];
    // A direct step with a window smaller than maxFrames can count more frames than it has
    // slots: tracking stops at the last slot instead of reading slotOrder past its end and
    // writing row positions into the column half of pos.
    int const count = std::min(framesBuffered, numSlots);
    // The reference and the newer frames are tracked whatever the count says, so their frames
    // are set even when no more frames are counted than the reference's position. A reference
    // position outside the window (a direct pass given futureFrames < 0 or ≥ numSlots) matches
    // nothing and leaves pos and dist as they were: the reference block would otherwise be
    // read through slotOrder and the frame pointers past their ends.
    if (futureFrames < 0 || futureFrames >= numSlots) return;
    // With framesBuffered 1 and futureFrames 3, count is 1 but positions 0 to 3 are still filled,
    // since the tracker reads the reference and the newer frames.
    int const filled = std::max(count, futureFrames + 1);
    // Slots count from 1, so slot 3 starts two whole frames into the window.
    for (int p = 0; p < filled; ++p) slotFrames[p] = frames + frameSize * static_cast<std::size_t>(slotOrder[p] - 1);
    BlockMatchingTrack(slotFrames, width, height, pos, pos + numSlots, dist, count, futureFrames, threshold,
                       searchRadius, fullSearch);
}

// The frame of window position `position` in a window array (slot s at rows (s − 1) · height …).
template <typename Float>
Float* pbmSlotFrame(Float* window, int width, int height, std::int32_t const* slotOrder, int position) {
    std::size_t const frameSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return window + frameSize * static_cast<std::size_t>(slotOrder[position] - 1);
}

}  // namespace

// Stores the pointers without copying what they point to, so the buffers, lists and mutex must
// outlive the parallel loop that uses this body.
ParallelBlockMatch::ParallelBlockMatch(int givenNumColPositions, int givenNumRowPositions, bool givenUseFullSearch,
                                       float givenMatchThreshold, int givenChunkSize, int givenWidth, int givenHeight,
                                       int givenFramesBuffered, std::int32_t const* givenColPositions,
                                       std::int32_t const* givenRowPositions, float const* givenFrameWindow,
                                       float* givenNumeratorWindow, float* givenWeightWindow,
                                       float givenThresholdFactor, float givenSigmaRnd, float givenSigmaFpn,
                                       float givenSigmaEff, float givenSigmaCol, float givenSigmaRow,
                                       float const* givenPsdRnd, float const* givenPsdFpn, float const* givenRawWindow,
                                       float* givenNucMap, float const* givenNucConfidence, float* givenNucIncrement,
                                       std::recursive_mutex* givenMutex, int givenNumSlots, int givenFutureFrames,
                                       bool givenNucGate, std::int32_t const* givenSlotOrder, int givenLatency)
    : numColPositions(givenNumColPositions),
      numRowPositions(givenNumRowPositions),
      useFullSearch(givenUseFullSearch),
      matchThreshold(givenMatchThreshold),
      chunkSize(givenChunkSize),
      width(givenWidth),
      height(givenHeight),
      framesBuffered(givenFramesBuffered),
      colPositions(givenColPositions),
      rowPositions(givenRowPositions),
      frameWindow(givenFrameWindow),
      numeratorWindow(givenNumeratorWindow),
      weightWindow(givenWeightWindow),
      thresholdFactor(givenThresholdFactor),
      sigmaRnd(givenSigmaRnd),
      sigmaFpn(givenSigmaFpn),
      sigmaEff(givenSigmaEff),
      sigmaCol(givenSigmaCol),
      sigmaRow(givenSigmaRow),
      psdRnd(givenPsdRnd),
      psdFpn(givenPsdFpn),
      rawWindow(givenRawWindow),
      nucMap(givenNucMap),
      nucConfidence(givenNucConfidence),
      nucIncrement(givenNucIncrement),
      mutex(givenMutex),
      numSlots(givenNumSlots),
      futureFrames(givenFutureFrames),
      nucGate(givenNucGate),
      slotOrder(givenSlotOrder),
      latency(givenLatency) {}

ParallelBlockMatch::~ParallelBlockMatch() = default;

// The range counts chunks, not rows. Everything a block needs while matching and filtering is
// local to its iteration, so workers share nothing but the caller's planes.
void ParallelBlockMatch::operator()(cv::Range const& range) const {
    for (int chunk = range.start; chunk < range.end; ++chunk) {
        int const first = chunk * chunkSize;
        // The last chunk may be short: with 10 rows and chunkSize 4, chunk 2 covers rows 8 and 9.
        int const last = std::min(first + chunkSize, numRowPositions);
        for (int j = first; j < last; ++j) {
            for (int k = 0; k < numColPositions; ++k) {
                // Must start at zero for every block, because a leftover row from an earlier block
                // would read as a match.
                int pos[2 * kMaxSlots] = {};
                float distances[kMaxSlots];
                // Starting at the threshold means a candidate has to beat it to count as a match.
                std::fill(std::begin(distances), std::end(distances), matchThreshold);
                // Seeds the reference position before matching; the tracker reads its starting
                // block from here.
                pos[futureFrames] = rowPositions[j];
                pos[numSlots + futureFrames] = colPositions[k];
                float group[kMaxSlots * 64] = {};
                if (useFullSearch) {
                    blockMatchingFull(frameWindow, width, height, pos, distances, matchThreshold, kPbmSearchRadius,
                                      framesBuffered, numSlots, futureFrames, slotOrder);
                } else {
                    blockMatchingFast(frameWindow, width, height, pos, distances, matchThreshold, kPbmSearchRadius,
                                      framesBuffered, numSlots, futureFrames, slotOrder);
                }
                bool const isStatic = VBM4D_HTOptimized(
                    numeratorWindow, weightWindow, frameWindow, width, height, group, pos, thresholdFactor,
                    sigmaRnd, sigmaFpn, sigmaCol, sigmaRow, psdRnd, psdFpn, numSlots, futureFrames,
                    slotOrder, latency, mutex);
                if (isStatic && nucGate) {
                    // One lock spans the whole refinement because it reads map values and writes
                    // them back; interleaved pairs would lose updates. The mutex must therefore be
                    // non-null when the gate is open, although the filtering step accepts null.
                    std::lock_guard<std::recursive_mutex> guard(*mutex);
                    mvbnucOptimized(rawWindow, nucMap, nucConfidence, nucIncrement, width, height, pos,
                                    distances, matchThreshold, sigmaEff, numSlots, futureFrames, slotOrder);
                }
            }
        }
    }
}

// Differs from blockMatchingFast in the search flag alone, so both keep the same window limits and
// the same layout of pos.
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

// Noise variances are predicted per coefficient from how the matched blocks lie relative to the
// reference, and coefficients below the scaled prediction are zeroed. On return group holds the
// filtered pixels, no longer the copied input.
bool ParallelBlockMatch::VBM4D_HTOptimized(float* numerator, float* weights, float const* frames, int width,
                                           int height, float* group, int const* pos, float thresholdFactor,
                                           float sigmaRnd, float sigmaFpn, float sigmaCol, float sigmaRow,
                                           float const* psdRnd, float const* psdFpn, int numSlots, int futureFrames,
                                           std::int32_t const* slotOrder, int latency, std::recursive_mutex* mutex) {
    // A reference position outside the window (a direct call given futureFrames < 0 or ≥
    // numSlots) has no group, as matching then finds none: nothing is thresholded or added, and
    // slotOrder and pos are not read past their ends.
    if (futureFrames < 0 || futureFrames >= numSlots) return false;
    int const* rows = pos;
    int const* columns = pos + numSlots;
    // The matched run around the reference: positions first … last.
    int first = futureFrames;
    while (first > 0 && rows[first - 1] != 0) --first;
    // The run must be contiguous: the first row of 0 on either side ends it, and matches beyond
    // such a gap are ignored.
    int last = futureFrames;
    while (last + 1 < numSlots && rows[last + 1] != 0) ++last;
    int const run = last - first + 1;
    int const n = blockMatching::powerOfTwoGroupSize(run);
    // Trims the end farther from the reference, and the older end on a tie, so the reference stays
    // in the group. With the reference at 3, a run of 0 to 6 and n = 4, it drops 6, then 0, then
    // 5, leaving 1 to 4.
    for (int drop = run - n; drop > 0; --drop) {
        if (futureFrames - first <= last - futureFrames) {
            --last;
        } else {
            ++first;
        }
    }

    int const referenceRow = rows[futureFrames];
    int const referenceColumn = columns[futureFrames];
    // The work array lives on the stack, so the loop cannot fail to allocate it.
    float work[kMaxSlots * 64];
    // These three describe how much of the fixed noise the blocks share. The reference is in the
    // group and matches itself, so each ends up at least 1.
    float sameColumn = 0.0f;
    float sameRow = 0.0f;
    float overlap = 0.0f;
    for (int l = 0; l < n; ++l) {
        int const p = first + l;
        blockMatching::copyBlock(pbmSlotFrame(frames, width, height, slotOrder, p), width, rows[p], columns[p],
                                 group + l * 64);
        sameColumn += columns[p] == referenceColumn ? 1.0f : 0.0f;
        sameRow += rows[p] == referenceRow ? 1.0f : 0.0f;
        // Fraction of the reference block's area that this block covers. A shift of two columns
        // gives 6 · 8 / 64 = 0.75, which adds 0.5625 to overlap; a shift of 8 or more in either
        // direction gives 0.
        float const share = static_cast<float>(std::max(8 - std::abs(columns[p] - referenceColumn), 0) *
                                               std::max(8 - std::abs(rows[p] - referenceRow), 0)) /
                            64.0f;
        overlap += share * share;
    }
    F_DCT2_Haar1_8x8(group, work, n);

    float const nf = static_cast<float>(n);
    float const rnd2 = sigmaRnd * sigmaRnd;
    float const fpn2 = sigmaFpn * sigmaFpn;
    float const lambda2 = thresholdFactor * thresholdFactor;
    // Fixed-pattern noise adds up across blocks at the same place and cancels in their
    // differences. For n = 4 with all blocks in place, overlap is 4, so the sum share is 4 and the
    // detail share 0. With no overlap beyond the reference itself, overlap is 1 and both shares
    // are 1.
    float const fpnShareSum = (overlap * overlap + nf - overlap) / nf;
    // A group of one has no detail coefficients, and the formula would divide by zero.
    float const fpnShareDetail = n > 1 ? 1.0f - overlap * (overlap - 1.0f) / (nf * (nf - 1.0f)) : 0.0f;
    float t0[64];
    float t1[64];
    // t0 applies to the first 64 coefficients, the temporal sum, and t1 to the temporal details
    // after them.
    for (int k = 0; k < 64; ++k) {
        t0[k] = psdRnd[k] * rnd2 + psdFpn[k] * fpn2 * fpnShareSum;
        t1[k] = psdRnd[k] * rnd2 + psdFpn[k] * fpn2 * fpnShareDetail;
    }
    // Column noise goes to coefficients 1 to 7 and row noise to 8, 16, … 56, leaving the block
    // mean alone. It grows with the square of the count: three blocks in the reference column with
    // sigmaCol 2 add 9 · 4 = 36.
    for (int k = 1; k < 8; ++k) t0[k] += sameColumn * sameColumn * sigmaCol * sigmaCol;
    for (int k = 8; k < 64; k += 8) t0[k] += sameRow * sameRow * sigmaRow * sigmaRow;

    // Coefficient 0 carries the group mean and is never thresholded, so the count starts at 1 and
    // the division for scale below cannot be by zero.
    int retained = 1;
    for (int k = 1; k < 64; ++k) {
        float const c = group[k];
        // Comparing squares avoids a square root. With thresholdFactor 3 and a variance of 4,
        // coefficients with a magnitude below 6 are cleared.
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
        // Summed before the threshold can clear the coefficient, since the static test needs the
        // unfiltered variation.
        energy += c * c;
        variance += t;
        if (c * c < lambda2 * t) {
            group[k] = 0.0f;
        } else {
            ++retained;
        }
    }
    I_DCT2_Haar1_8x8(group, work, n);

    // Counts from the newest position of the run, not from the reference: with n = 4 and latency
    // 1, positions first and first + 1 are written.
    int const aggregated = std::min(n, latency + 1);
    // Sparser groups get a larger scale: 4 retained coefficients give 0.25, 100 give 0.01.
    float const scale = 1.0f / static_cast<float>(retained);
    for (int l = 0; l < aggregated; ++l) {
        int const p = first + l;
        float* numeratorFrame = pbmSlotFrame(numerator, width, height, slotOrder, p);
        float* weightFrame = pbmSlotFrame(weights, width, height, slotOrder, p);
        // Locking per block lets other workers add theirs in between. A null mutex suits callers
        // that run on one thread.
        if (mutex != nullptr) {
            std::lock_guard<std::recursive_mutex> guard(*mutex);
            blockMatching::aggregateBlock(numeratorFrame, weightFrame, width, rows[p], columns[p], group + l * 64,
                                          scale);
        } else {
            blockMatching::aggregateBlock(numeratorFrame, weightFrame, width, rows[p], columns[p], group + l * 64,
                                          scale);
        }
    }
    // Pure noise would give an energy close to the predicted variance, so up to twice that counts
    // as static. For n = 2 and a variance of 1 per coefficient, the limit is 128.
    return n > 1 && energy < 2.0f * variance;
}

// Two pixels showing the same scene content should differ by their offsets alone, so each matched
// pair pulls both map entries towards values that explain the raw difference. It visits all
// matched positions, including those trimmed from the filtered group.
void ParallelBlockMatch::mvbnucOptimized(float const* rawWindow, float* nucMap, float const* nucConfidence,
                                         float* nucIncrement, int width, int height, int const* pos, float const* dist,
                                         float matchThreshold, float sigmaEff, int numSlots, int futureFrames,
                                         std::int32_t const* slotOrder) {
    // No reference inside the window, no pairs: the map is left alone rather than read through
    // slotOrder and pos past their ends.
    if (futureFrames < 0 || futureFrames >= numSlots) return;
    int const* rows = pos;
    int const* columns = pos + numSlots;
    int const referenceRow = rows[futureFrames];
    int const referenceColumn = columns[futureFrames];
    float const* referenceRaw = pbmSlotFrame(rawWindow, width, height, slotOrder, futureFrames);
    for (int i = 0; i < numSlots; ++i) {
        if (i == futureFrames || rows[i] == 0) continue;
        // At an unmoved position both samples come from the same pixel, so their difference says
        // nothing about its offset.
        if (rows[i] == referenceRow && columns[i] == referenceColumn) continue;
        // Pair weight, capped at 0.1 and falling as the distance exceeds 128 · sigmaEff². With
        // matchThreshold 64 and sigmaEff 0.5 that level is 32, so a distance of 33 gives 0.1 ·
        // exp(−1), about 0.037.
        float const c =
            std::min(0.1f * std::exp(-64.0f / matchThreshold * (dist[i] - 128.0f * sigmaEff * sigmaEff)), 0.1f);
        float const* raw = pbmSlotFrame(rawWindow, width, height, slotOrder, i);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Positions count from 1 and the planes from 0: row 3, column 5 at width 640
                // starts at index 2 · 640 + 4 = 1284.
                std::size_t const p = static_cast<std::size_t>(referenceRow - 1 + y) * width + (referenceColumn - 1 + x);
                std::size_t const q = static_cast<std::size_t>(rows[i] - 1 + y) * width + (columns[i] - 1 + x);
                float const v = nucConfidence[p];
                float const w = nucConfidence[q];
                // Two pixels without confidence cannot inform each other; one with confidence is
                // enough to teach its partner.
                if (v == 0.0f && w == 0.0f) continue;
                float const d = referenceRaw[p] - raw[q];
                // Both old values are read before either is written, so the two updates stay
                // symmetric. Later pairs do see the new values, which makes the result depend on
                // the order of processing.
                float const a = nucMap[p];
                float const b = nucMap[q];
                // Weighted mean of the old offset and the one the partner implies. With v = w =
                // 0.9, c = 0.1, both offsets 0 and d = 2, the entries move to about 0.2 and −0.2.
                nucMap[p] = (v * a + c * (d + b)) / (c + (v + kPbmEpsilon));
                nucMap[q] = (w * b + c * (a - d)) / (c + (w + kPbmEpsilon));
                // Assigned rather than accumulated, so the last pair to touch a pixel sets its
                // value; the cap keeps it at 1 at most.
                nucIncrement[p] = std::min(c + v, 1.0f);
                nucIncrement[q] = std::min(c + w, 1.0f);
            }
        }
    }
}

}  // namespace quarn::filterChain
