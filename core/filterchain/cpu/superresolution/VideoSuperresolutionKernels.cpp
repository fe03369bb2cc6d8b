#include "core/filterchain/cpu/superresolution/VideoSuperresolutionKernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <emmintrin.h>

#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain {

namespace {

constexpr int kVsrBlockPixels = 64;
constexpr int kVsrMaxGroup = 16;

// The distance of 8 rows of 8 floats, rowStep floats apart, to a reference block stored row
// after row.
float vsrBlockDistance(float const* candidate, std::ptrdiff_t rowStep, float const* reference) {
    return blockMatching::blockDistance(candidate, static_cast<int>(rowStep), 1, 1, reference);
}

// Σ (pixel − mean)² over a block stored row after row.
float vsrBlockDeviation(float const* block, float mean) {
    float lanes[8] = {};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            float const d = block[y * 8 + x] - mean;
            lanes[x] += d * d;
        }
    }
    return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

// The texture measure of a reference block: min(√deviation · factor · inverseRange, 1).
float vsrTexture(float const* block, float blockValue, float windowFactor, float inverseRange) {
    float const deviation = vsrBlockDeviation(block, 0.125f * blockValue);
    return std::min(std::sqrt(deviation) * windowFactor * inverseRange, 1.0f);
}

// The half-width of a search window in pixels: the product truncated, limited to ± the
// frame's larger side (a wider window reaches no further block), 0 for NaN.
int vsrSearchHalfWidth(float product, int width, int height) {
    if (std::isnan(product)) return 0;
    float const bound = static_cast<float>(std::max(width, height));
    return static_cast<int>(std::clamp(product, -bound, bound));
}

// ---- Fast path ----

float const* vsrRingPixel(RingPlane plane, int slot, int height, int row, int column) {
    return plane.row(static_cast<std::int64_t>(slot) * height + row) + column;
}

// Candidates taken eight at a time through the quick rejection.
constexpr int kVsrCandidateBatch = 8;

// Bit k set for each of the `count` (at most 8) block values whose squared gap to the
// reference's is not above `limit`: the candidates the quick rejection lets through. The worst
// listed distance only decreases during a search, so a candidate rejected against the limit at
// the start of its batch stays rejected.
unsigned vsrOpenCandidates(float const* values, int count, float reference, float limit) {
    if (count == kVsrCandidateBatch) {
        __m128 const centre = _mm_set1_ps(reference);
        __m128 const bound = _mm_set1_ps(limit);
        __m128 const low = _mm_sub_ps(_mm_loadu_ps(values), centre);
        __m128 const high = _mm_sub_ps(_mm_loadu_ps(values + 4), centre);
        // "Not greater than", so that a NaN gap is let through as in the scalar test.
        int const lowOpen = _mm_movemask_ps(_mm_cmpngt_ps(_mm_mul_ps(low, low), bound));
        int const highOpen = _mm_movemask_ps(_mm_cmpngt_ps(_mm_mul_ps(high, high), bound));
        return static_cast<unsigned>(lowOpen) | (static_cast<unsigned>(highOpen) << 4);
    }
    unsigned open = 0;
    for (int k = 0; k < count; ++k) {
        float const gap = values[k] - reference;
        if (!(gap * gap > limit)) open |= 1u << k;
    }
    return open;
}

// The eight distances of a fast match list held in two registers, so that the worst entry after
// a replacement is found without a pass through memory.
class VsrListedDistances {
public:
    explicit VsrListedDistances(float const* distances)
        : low_(_mm_loadu_ps(distances)), high_(_mm_loadu_ps(distances + 4)) {}

    // Entry k becomes value (distances[k] already holds it): returns the index of the largest
    // entry, the lowest on ties, as worstDistanceIndex does; a list holding NaN is left to it.
    int replace(int k, float value, float const* distances) {
        __m128 const broadcast = _mm_set1_ps(value);
        __m128i const lane = _mm_set1_epi32(k);
        __m128 const lowLane = _mm_castsi128_ps(_mm_cmpeq_epi32(lane, _mm_setr_epi32(0, 1, 2, 3)));
        __m128 const highLane = _mm_castsi128_ps(_mm_cmpeq_epi32(lane, _mm_setr_epi32(4, 5, 6, 7)));
        low_ = _mm_or_ps(_mm_and_ps(lowLane, broadcast), _mm_andnot_ps(lowLane, low_));
        high_ = _mm_or_ps(_mm_and_ps(highLane, broadcast), _mm_andnot_ps(highLane, high_));
        if (_mm_movemask_ps(_mm_cmpunord_ps(low_, high_)) != 0) return worstDistanceIndex(distances, 8);
        __m128 largest = _mm_max_ps(low_, high_);
        largest = _mm_max_ps(largest, _mm_shuffle_ps(largest, largest, _MM_SHUFFLE(1, 0, 3, 2)));
        largest = _mm_max_ps(largest, _mm_shuffle_ps(largest, largest, _MM_SHUFFLE(2, 3, 0, 1)));
        unsigned const equal = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(low_, largest))) |
                               (static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(high_, largest))) << 4);
        return __builtin_ctz(equal);
    }

private:
    __m128 low_;
    __m128 high_;
};

// One window search of the fast path; `skipCentre` for the current frame, `best` tracking for
// older ones (bestDistance starts at the threshold).
bool vsrFastWindowSearch(FastSearchFrame const& frame, FastReference const& reference, int age, int centreRow,
                         int centreColumn, bool skipCentre, FastMatchList& matches, float& bestDistance, int& bestRow,
                         int& bestColumn) {
    int const slot = frame.slotOfAge(age);
    int const firstRow = std::max(0, centreRow - reference.halfWidth);
    int const lastRow = std::min(frame.height - 8, centreRow + reference.halfWidth);
    int const firstColumn = std::max(0, centreColumn - reference.halfWidth);
    int const lastColumn = std::min(frame.width - 8, centreColumn + reference.halfWidth);
    std::ptrdiff_t const rowStep = frame.matching.stride / static_cast<std::ptrdiff_t>(sizeof(float));
    int worst = matches.worst();
    float worstDistance = matches.distances[worst];
    VsrListedDistances listed(matches.distances);
    bool found = false;
    for (int i = firstRow; i <= lastRow; ++i) {
        float const* values = vsrRingPixel(frame.blockValues, slot, frame.height, i, 0);
        for (int batch = firstColumn; batch <= lastColumn; batch += kVsrCandidateBatch) {
            int const count = std::min(kVsrCandidateBatch, lastColumn - batch + 1);
            unsigned open = vsrOpenCandidates(values + batch, count, reference.blockValue, worstDistance);
            while (open != 0) {
                int const j = batch + __builtin_ctz(open);
                open &= open - 1;
                if (skipCentre && i == centreRow && j == centreColumn) continue;
                // The worst distance may have dropped since the batch was opened.
                float const gap = values[j] - reference.blockValue;
                if (gap * gap > worstDistance) continue;
                float const distance = vsrBlockDistance(vsrRingPixel(frame.matching, slot, frame.height, i, j),
                                                        rowStep, reference.pixels);
                if (!(distance < worstDistance)) continue;
                matches.rows[worst] = i;
                matches.columns[worst] = j;
                matches.ages[worst] = age;
                matches.distances[worst] = distance;
                worst = listed.replace(worst, distance, matches.distances);
                worstDistance = matches.distances[worst];
                if (distance < bestDistance) {
                    bestDistance = distance;
                    bestRow = i;
                    bestColumn = j;
                    found = true;
                }
            }
        }
    }
    return found;
}

// The searches of one frame and the tracking of one reference block through the ring. They
// have internal linkage, so that a chunk compiled for AVX2 inlines all of them.
void vsrSearchCurrentFrame(FastSearchFrame const& frame, FastReference const& reference, int centreRow,
                           int centreColumn, FastMatchList& matches) {
    float unusedDistance = -1.0f;  // no candidate beats it: the current frame tracks no best
    int unusedRow = 0;
    int unusedColumn = 0;
    vsrFastWindowSearch(frame, reference, 0, centreRow, centreColumn, true, matches, unusedDistance, unusedRow,
                        unusedColumn);
}

bool vsrSearchOlderFrame(FastSearchFrame const& frame, FastReference const& reference, int age, int centreRow,
                         int centreColumn, float threshold, FastMatchList& matches, int& bestRow, int& bestColumn) {
    float bestDistance = threshold;
    return vsrFastWindowSearch(frame, reference, age, centreRow, centreColumn, false, matches, bestDistance, bestRow,
                               bestColumn);
}

bool vsrMatchReference(FastSearchFrame const& frame, FastMatchList& matches, int frameCount, float threshold,
                       float inverseRange, float windowFactor, float windowSize) {
    FastReference reference;
    reference.row = matches.rows[0];
    reference.column = matches.columns[0];
    for (int y = 0; y < 8; ++y) {
        std::memcpy(reference.pixels + 8 * y,
                    vsrRingPixel(frame.matching, frame.currentSlot, frame.height, reference.row + y, reference.column),
                    sizeof(float) * 8);
    }
    reference.blockValue =
        *vsrRingPixel(frame.blockValues, frame.currentSlot, frame.height, reference.row, reference.column);
    float const texture = vsrTexture(reference.pixels, reference.blockValue, windowFactor, inverseRange);
    // A block with a NaN pixel has no texture measure: it counts as flat and is not matched.
    // Kept NaN, the window's half-width from it would be an undefined conversion to int; taken
    // as 1, the widest window would be searched though every distance to the block is NaN and
    // no candidate can match it.
    if (!(texture >= 0.5f)) return false;
    reference.halfWidth = vsrSearchHalfWidth(texture * windowSize, frame.width, frame.height);
    vsrSearchCurrentFrame(frame, reference, reference.row, reference.column, matches);
    int centreRow = reference.row;
    int centreColumn = reference.column;
    for (int age = 1; age < frameCount; ++age) {
        if (!vsrSearchOlderFrame(frame, reference, age, centreRow, centreColumn, threshold, matches, centreRow,
                                 centreColumn)) {
            break;
        }
    }
    return true;
}

// The search geometry of rings given one by one.
FastSearchFrame vsrFrameOf(float const* matchingRing, int matchingStride, float const* meanRing, int meanStride,
                           int currentSlot, int ringLength, int width, int height) {
    FastSearchFrame frame;
    frame.matching = {matchingRing, matchingStride};
    frame.blockValues = {meanRing, meanStride};
    frame.currentSlot = currentSlot;
    frame.ringLength = ringLength;
    frame.width = width;
    frame.height = height;
    return frame;
}

// The pooled samples of the first `count` matches (at most the list's eight).
void vsrPoolSamples(RingPlane samples, int currentSlot, int ringLength, int height, FastMatchList const& matches,
                    float sums[64], float counts[64], int count = FastMatchList::kSize) {
    std::fill(sums, sums + 64, 0.0f);
    std::fill(counts, counts + 64, 0.0f);
    FastSearchFrame ring;
    ring.currentSlot = currentSlot;
    ring.ringLength = ringLength;
    for (int k = 0; k < count; ++k) {
        int const slot = ring.slotOfAge(matches.ages[k]);
        for (int y = 0; y < 8; ++y) {
            float const* row = vsrRingPixel(samples, slot, height, matches.rows[k] + y, matches.columns[k]);
            for (int x = 0; x < 8; ++x) {
                sums[y * 8 + x] += row[x];
                counts[y * 8 + x] += std::min(row[x], 1.0f);
            }
        }
    }
}

// One chunk of the parallel matcher: the pooled samples of its textured reference blocks, in
// grid order.
void vsrRecordChunk(ParallelBlockMatchSR::Settings const& settings, FastSearchFrame const& frame,
                    RingPlane samples, int chunk, ParallelBlockMatchSR::ChunkRecord& record) {
    record.count = 0;
    record.firstRow = frame.height;
    record.lastRow = -1;
    std::int64_t const begin = static_cast<std::int64_t>(chunk) * settings.chunkRows;
    std::int64_t const end = std::min<std::int64_t>(begin + settings.chunkRows, settings.blockRows);
    FastMatchList matches;
    for (std::int64_t y = begin; y < end; y += settings.step) {
        for (int x = 0; x < settings.blockColumns; x += settings.step) {
            matches.reset(static_cast<int>(y), x, settings.threshold);
            if (!vsrMatchReference(frame, matches, settings.frameCount, settings.threshold, settings.inverseRange,
                                   settings.windowFactor, settings.windowSize)) {
                continue;
            }
            // The storage of earlier frames is reused; it grows only past their largest count.
            if (record.count == record.blocks.size()) record.blocks.emplace_back();
            ParallelBlockMatchSR::PooledBlock& block = record.blocks[record.count++];
            vsrPoolSamples(samples, frame.currentSlot, frame.ringLength, frame.height, matches, block.sums,
                           block.counts);
            block.targets = 0;
            for (int k = 0; k < FastMatchList::kSize; ++k) {
                if (matches.ages[k] != 0) continue;
                block.targetRows[block.targets] = matches.rows[k];
                block.targetColumns[block.targets] = matches.columns[k];
                ++block.targets;
                record.firstRow = std::min(record.firstRow, matches.rows[k]);
                record.lastRow = std::max(record.lastRow, matches.rows[k] + 7);
            }
        }
    }
}

// ---- Full-complexity path ----

std::int64_t vsrStackIndex(int rows, int columns, int row, int column, int frame) {
    return (static_cast<std::int64_t>(row) - 1) + static_cast<std::int64_t>(rows) * (column - 1) +
           static_cast<std::int64_t>(rows) * columns * (static_cast<std::int64_t>(frame) - 1);
}

// Copies the 8 × 8 block at a stack index into a block of the group layout (8j + i).
void vsrGatherBlock(float const* stack, std::int64_t origin, int rows, float* block) {
    float const* column = stack + origin;
    for (int j = 0; j < 8; ++j) {
        std::memcpy(block + 8 * j, column, sizeof(float) * 8);
        column += rows;
    }
}

void vsrAddBlock(float* output, float* weights, std::int64_t origin, int rows, float const* block, float weight) {
    float* out = output + origin;
    float* sum = weights + origin;
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            out[i] += block[8 * j + i] * weight;
            sum[i] += weight;
        }
        out += rows;
        sum += rows;
    }
}

// One window search of a column-major stack: frame `frame` around the centre, half-width
// `half`, clipped to the block starts; the centre is left out with skipCentre. A candidate
// below the worst listed distance replaces it; the best such one below bestDistance goes to
// best (row, column).
struct VsrStackSearch {
    float const* frames;
    float const* blockValues;
    int columns;
    int rows;
    float const* reference;  // group layout
    float referenceValue;
    int* matches;
    float* distances;
    int n;
};

void vsrStackWindowSearch(VsrStackSearch const& s, int frame, int centreRow, int centreColumn, int half,
                          bool skipCentre, float& bestDistance, int best[2]) {
    int const firstRow = std::max(1, centreRow - half);
    int const lastRow = std::min(s.rows - 7, centreRow + half);
    int const firstColumn = std::max(1, centreColumn - half);
    int const lastColumn = std::min(s.columns - 7, centreColumn + half);
    int worst = worstDistanceIndex(s.distances, s.n);
    for (int i = firstRow; i <= lastRow; ++i) {
        for (int j = firstColumn; j <= lastColumn; ++j) {
            if (skipCentre && i == centreRow && j == centreColumn) continue;
            std::int64_t const origin = vsrStackIndex(s.rows, s.columns, i, j, frame);
            float const gap = s.blockValues[origin] - s.referenceValue;
            if (gap * gap > s.distances[worst]) continue;
            float const distance = vsrBlockDistance(s.frames + origin, s.rows, s.reference);
            if (!(distance < s.distances[worst])) continue;
            s.matches[worst] = i;
            s.matches[s.n + worst] = j;
            s.matches[2 * s.n + worst] = frame;
            s.distances[worst] = distance;
            worst = worstDistanceIndex(s.distances, s.n);
            if (distance < bestDistance) {
                bestDistance = distance;
                best[0] = i;
                best[1] = j;
            }
        }
    }
}

bool vsrIsGroupSize(int n) { return n == 1 || n == 2 || n == 4 || n == 8 || n == 16; }

void vsrRequireGroupSize(int n) {
    if (!vsrIsGroupSize(n)) throw std::invalid_argument("Group size must be 1, 2, 4, 8 or 16");
}

// The DST-I matrix from its four distinct magnitudes: sin(π p / 9) for p = (m + 1)(k + 1)
// taken modulo 18, negative on the second half-period, zero at p = 9.
struct VsrDstMatrix {
    float values[64];
    VsrDstMatrix() {
        constexpr float magnitudes[5] = {0.0f, 0.16122985f, 0.303013f, 0.4082483f, 0.46424282f};
        for (int k = 0; k < 8; ++k) {
            for (int m = 0; m < 8; ++m) {
                int const p = ((m + 1) * (k + 1)) % 18;
                float value = 0.0f;
                if (p > 0 && p < 9) value = magnitudes[std::min(p, 9 - p)];
                if (p > 9) value = -magnitudes[std::min(p - 9, 18 - p)];
                values[8 * k + m] = value;
            }
        }
    }
};

VsrDstMatrix const& vsrDst() {
    static VsrDstMatrix const matrix;
    return matrix;
}

// The 2-D DST-I of one block (group layout) from source into destination: along each run of 8,
// then across the runs.
void vsrDst2(float const* source, float* destination) {
    float const* s = vsrDst().values;
    float runs[64];
    for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 8; ++k) {
            float acc = 0.0f;
            for (int m = 0; m < 8; ++m) acc += s[8 * k + m] * source[8 * j + m];
            runs[8 * j + k] = acc;
        }
    }
    for (int k = 0; k < 8; ++k) {
        float acc[8] = {};
        for (int m = 0; m < 8; ++m) {
            float const c = s[8 * k + m];
            for (int i = 0; i < 8; ++i) acc[i] += c * runs[8 * m + i];
        }
        std::memcpy(destination + 8 * k, acc, sizeof acc);
    }
}

}  // namespace

// ---- Fast path ----

void FastMatchList::reset(int row, int column, float threshold) {
    for (int i = 0; i < kSize; ++i) {
        rows[i] = row;
        columns[i] = column;
        ages[i] = 0;
        distances[i] = i == 0 ? 0.0f : threshold;
    }
}

void fullSearchSRSameFrameFast(FastSearchFrame const& frame, FastReference const& reference, int centreRow,
                               int centreColumn, FastMatchList& matches) {
    vsrSearchCurrentFrame(frame, reference, centreRow, centreColumn, matches);
}

bool fullSearchSRFast(FastSearchFrame const& frame, FastReference const& reference, int age, int centreRow,
                      int centreColumn, float threshold, FastMatchList& matches, int& bestRow, int& bestColumn) {
    return vsrSearchOlderFrame(frame, reference, age, centreRow, centreColumn, threshold, matches, bestRow,
                               bestColumn);
}

bool vsrBlockMatchingFullFast(FastSearchFrame const& frame, FastMatchList& matches, int frameCount, float threshold,
                              float inverseRange, float windowFactor, float windowSize) {
    return vsrMatchReference(frame, matches, frameCount, threshold, inverseRange, windowFactor, windowSize);
}

bool vsrBlockMatchingFullFast(float const* matchingRing, int matchingStride, float const* meanRing, int meanStride,
                              FastMatchList& matches, int frameCount, float threshold, float inverseRange,
                              float windowFactor, float windowSize, int currentSlot, int ringLength, int width,
                              int height) {
    FastSearchFrame const frame =
        vsrFrameOf(matchingRing, matchingStride, meanRing, meanStride, currentSlot, ringLength, width, height);
    return vsrMatchReference(frame, matches, frameCount, threshold, inverseRange, windowFactor, windowSize);
}

void poolMatchedSamples(RingPlane samples, int currentSlot, int ringLength, int height, FastMatchList const& matches,
                        float sums[64], float counts[64]) {
    vsrPoolSamples(samples, currentSlot, ringLength, height, matches, sums, counts);
}

namespace {

// Adds rows firstY … lastY − 1 (0 … 8) of a pooled block at (row, column) into the sum planes.
void vsrAddPooledRows(float* output, int outputStride, float* weights, int weightsStride, int row, int column,
                      float const* sums, float const* counts, int firstY, int lastY) {
    for (int y = firstY; y < lastY; ++y) {
        float* out = reinterpret_cast<float*>(reinterpret_cast<char*>(output) +
                                              static_cast<std::int64_t>(row + y) * outputStride) +
                     column;
        float* weight = reinterpret_cast<float*>(reinterpret_cast<char*>(weights) +
                                                 static_cast<std::int64_t>(row + y) * weightsStride) +
                        column;
        for (int x = 0; x < 8; ++x) {
            out[x] += sums[y * 8 + x];
            weight[x] += counts[y * 8 + x];
        }
    }
}

void vsrAddPooled(float* output, int outputStride, float* weights, int weightsStride, int row, int column,
                  float const* sums, float const* counts) {
    vsrAddPooledRows(output, outputStride, weights, weightsStride, row, column, sums, counts, 0, 8);
}

// The adding of the recorded blocks over bands of rows of the sum planes. Each band walks every
// chunk's blocks in order and adds the rows of each target that fall inside it, so a pixel
// receives its sums in the serial order, and distinct bands write distinct rows.
class VsrSumBands : public cv::ParallelLoopBody {
public:
    VsrSumBands(ParallelBlockMatchSR::ChunkRecords const& records, float* output, int outputStride, float* weights,
                int weightsStride, int height, int bandRows)
        : records_(records),
          output_(output),
          outputStride_(outputStride),
          weights_(weights),
          weightsStride_(weightsStride),
          height_(height),
          bandRows_(bandRows),
          avx2_(detail::avx2Chosen()) {}

    void operator()(cv::Range const& bands) const override {
        for (int band = bands.start; band < bands.end; ++band) {
            int const top = band * bandRows_;
            int const bottom = std::min(top + bandRows_, height_);
            if (avx2_) {
                detail::runWithAvx2([&] { addBand(top, bottom); });
            } else {
                addBand(top, bottom);
            }
        }
    }

private:
    void addBand(int top, int bottom) const {
        for (ParallelBlockMatchSR::ChunkRecord const& record : records_) {
            if (record.lastRow < top || record.firstRow >= bottom) continue;
            for (std::size_t b = 0; b < record.count; ++b) {
                ParallelBlockMatchSR::PooledBlock const& block = record.blocks[b];
                for (int t = 0; t < block.targets; ++t) {
                    int const row = block.targetRows[t];
                    int const firstY = std::max(top - row, 0);
                    int const lastY = std::min(bottom - row, 8);
                    if (firstY >= lastY) continue;
                    vsrAddPooledRows(output_, outputStride_, weights_, weightsStride_, row, block.targetColumns[t],
                                     block.sums, block.counts, firstY, lastY);
                }
            }
        }
    }

    ParallelBlockMatchSR::ChunkRecords const& records_;
    float* output_;
    int outputStride_;
    float* weights_;
    int weightsStride_;
    int height_;
    int bandRows_;
    bool avx2_;
};

}  // namespace

void NL_SR(RingPlane samples, float* weights, int weightsStride, float* output, int outputStride, int currentSlot,
           int ringLength, int height, FastMatchList const& matches) {
    NL_SR(samples.data, samples.stride, weights, weightsStride, output, outputStride, currentSlot, ringLength, height,
          matches, FastMatchList::kSize, nullptr);
}

void NL_SR(float const* sampleRing, int sampleStride, float* weights, int weightsStride, float* output,
           int outputStride, int currentSlot, int ringLength, int height, FastMatchList const& matches, int count,
           std::recursive_mutex* lock) {
    int const listed = std::clamp(count, 0, FastMatchList::kSize);
    float sums[64];
    float counts[64];
    vsrPoolSamples({sampleRing, sampleStride}, currentSlot, ringLength, height, matches, sums, counts, listed);
    std::unique_lock<std::recursive_mutex> guard;
    if (lock != nullptr) guard = std::unique_lock<std::recursive_mutex>(*lock);
    for (int k = 0; k < listed; ++k) {
        if (matches.ages[k] != 0) continue;
        vsrAddPooled(output, outputStride, weights, weightsStride, matches.rows[k], matches.columns[k], sums, counts);
    }
}

ParallelBlockMatchSR::ParallelBlockMatchSR(Settings const& settings, FastSearchFrame const& frame, RingPlane samples,
                                           int chunks, ChunkRecords& records)
    : settings_(settings), frame_(frame), samples_(samples), avx2_(detail::avx2Chosen()), records_(records) {
    resetRecords(chunks);
}

void ParallelBlockMatchSR::resetRecords(int chunks) {
    records_.resize(static_cast<std::size_t>(std::max(chunks, 0)));
    // A chunk that never runs adds nothing.
    for (ChunkRecord& record : records_) {
        record.count = 0;
        record.lastRow = -1;
    }
}

namespace {

ParallelBlockMatchSR::Settings vsrSettingsOf(int blockColumns, int blockRows, int chunkRows, int frameCount,
                                             float threshold, float inverseRange, float windowFactor,
                                             float windowSize, int step) {
    // In the record's field order.
    return {blockColumns, blockRows, chunkRows, frameCount, threshold, inverseRange, windowFactor, windowSize, step};
}

int vsrChunksOf(int blockRows, int chunkRows) {
    if (blockRows < 1 || chunkRows < 1) return 0;
    return static_cast<int>((static_cast<std::int64_t>(blockRows) + chunkRows - 1) / chunkRows);
}

}  // namespace

ParallelBlockMatchSR::ParallelBlockMatchSR(int blockColumns, int blockRows, int chunkRows, int frameCount,
                                           float const* sampleRing, int sampleStride, float const* matchingRing,
                                           int matchingStride, float const* meanRing, int meanStride, float* weights,
                                           int weightsStride, float* output, int outputStride, float threshold,
                                           float inverseRange, float windowFactor, float windowSize, int currentSlot,
                                           int ringLength, int width, int height, std::recursive_mutex* lock,
                                           int step, ChunkRecords& records)
    : ParallelBlockMatchSR(vsrSettingsOf(blockColumns, blockRows, chunkRows, frameCount, threshold, inverseRange,
                                         windowFactor, windowSize, step),
                           vsrFrameOf(matchingRing, matchingStride, meanRing, meanStride, currentSlot, ringLength,
                                      width, height),
                           RingPlane{sampleRing, sampleStride}, vsrChunksOf(blockRows, chunkRows), records) {
    weights_ = weights;
    weightsStride_ = weightsStride;
    output_ = output;
    outputStride_ = outputStride;
    lock_ = lock;
}

ParallelBlockMatchSR::ParallelBlockMatchSR(int blockColumns, int blockRows, int chunkRows, int frameCount,
                                           float const* sampleRing, int sampleStride, float const* matchingRing,
                                           int matchingStride, float const* meanRing, int meanStride, float* weights,
                                           int weightsStride, float* output, int outputStride, float threshold,
                                           float inverseRange, float windowFactor, float windowSize, int currentSlot,
                                           int ringLength, int width, int height, std::recursive_mutex* lock,
                                           int step)
    : settings_(vsrSettingsOf(blockColumns, blockRows, chunkRows, frameCount, threshold, inverseRange, windowFactor,
                              windowSize, step)),
      frame_(vsrFrameOf(matchingRing, matchingStride, meanRing, meanStride, currentSlot, ringLength, width, height)),
      samples_{sampleRing, sampleStride},
      avx2_(detail::avx2Chosen()),
      ownRecords_(std::make_unique<ChunkRecords>()),
      records_(*ownRecords_),
      addsWhileRunning_(true),
      weights_(weights),
      weightsStride_(weightsStride),
      output_(output),
      outputStride_(outputStride),
      lock_(lock) {
    resetRecords(vsrChunksOf(blockRows, chunkRows));
}

void ParallelBlockMatchSR::operator()(cv::Range const& chunks) const {
    for (int chunk = chunks.start; chunk < chunks.end; ++chunk) {
        // A chunk outside the block rows (past the last, before the first, or any chunk when a
        // chunk has no rows) covers no block: it has no record, and reading or writing one for
        // it would run outside the records.
        if (chunk < 0 || static_cast<std::size_t>(chunk) >= records_.size()) continue;
        ChunkRecord& record = records_[static_cast<std::size_t>(chunk)];
        if (avx2_) {
            detail::runWithAvx2([&] { vsrRecordChunk(settings_, frame_, samples_, chunk, record); });
        } else {
            vsrRecordChunk(settings_, frame_, samples_, chunk, record);
        }
        if (addsWhileRunning_) addChunk(record);
    }
}

void ParallelBlockMatchSR::addChunk(ChunkRecord const& record) const {
    if (output_ == nullptr || weights_ == nullptr || record.count == 0) return;
    std::scoped_lock guard(lock_ != nullptr ? *lock_ : ownLock_);
    for (std::size_t b = 0; b < record.count; ++b) {
        PooledBlock const& block = record.blocks[b];
        for (int t = 0; t < block.targets; ++t) {
            vsrAddPooled(output_, outputStride_, weights_, weightsStride_, block.targetRows[t],
                         block.targetColumns[t], block.sums, block.counts);
        }
    }
}

void ParallelBlockMatchSR::addSums(float* output, int outputStride, float* weights, int weightsStride,
                                   int bands) const {
    int const height = frame_.height;
    if (height < 1) return;
    int bandRows = height;
    if (bands < 1) calculateChunkSize(height, bands, bandRows);
    bandRows = detail::chunkSizeFor(height, bands);
    bands = (height + bandRows - 1) / bandRows;
    VsrSumBands const body(records_, output, outputStride, weights, weightsStride, height, bandRows);
    parallelFor(bands, bandRows, body);
}

void ParallelBlockMatchSR::addSums() const {
    if (output_ == nullptr || weights_ == nullptr || addsWhileRunning_) return;
    std::unique_lock<std::recursive_mutex> guard;
    if (lock_ != nullptr) guard = std::unique_lock<std::recursive_mutex>(*lock_);
    addSums(output_, outputStride_, weights_, weightsStride_);
}

// ---- Full-complexity path ----

float const* VsrDstBasis::dstMatrix8() { return vsrDst().values; }

void Haar(float* source, float* destination, int n) {
    if (!vsrIsGroupSize(n)) return;
    blockMatching::haarForward(source, destination, n);
}

void iHaar(float const* source, float* destination, int n) {
    if (!vsrIsGroupSize(n)) return;
    blockMatching::haarInverse(source, destination, n);
}

// The transforms and the stages refuse the group sizes Haar leaves untransformed: the group
// (or the coefficients) would come back unchanged or unwritten and pass for a result, and
// beyond 16 blocks the stages' groups on the stack would be overrun.
void F_DST2_Haar1_8x8(float* group, float* scratch, int n) {
    vsrRequireGroupSize(n);
    for (int b = 0; b < n; ++b) vsrDst2(group + b * kVsrBlockPixels, scratch + b * kVsrBlockPixels);
    Haar(scratch, group, n);
}

void I_DST2_Haar1_8x8(float* group, float* scratch, int n) {
    vsrRequireGroupSize(n);
    iHaar(group, scratch, n);
    for (int b = 0; b < n; ++b) vsrDst2(scratch + b * kVsrBlockPixels, group + b * kVsrBlockPixels);
}

void FullSearchSR_MatLab(int* matches, float* distances, float const* frames, float const* blockValues, int columns,
                         int rows, float const* referenceBlock, int centreRow, int centreColumn, int best[2],
                         int frame, int n, float referenceValue, float threshold, float window) {
    best[0] = -1;
    best[1] = -1;
    float bestDistance = threshold;
    VsrStackSearch const search{frames, blockValues, columns, rows, referenceBlock, referenceValue, matches, distances, n};
    vsrStackWindowSearch(search, frame, centreRow, centreColumn, static_cast<int>(window), false, bestDistance, best);
}

int vsrBlockMatchingFullSR_MatLab(float const* frames, float const* blockValues, int columns, int rows, int* matches,
                                  int n, int referenceFrame, void const*, float frameCount, float window,
                                  float threshold, float inverseRange, float windowFactor, bool searchAll) {
    int const row = matches[0];
    int const column = matches[n];
    std::int64_t const origin = vsrStackIndex(rows, columns, row, column, referenceFrame);
    // The reference in the group layout (8j + i), the runs of 8 being the block's columns.
    float reference[64];
    vsrGatherBlock(frames, origin, rows, reference);
    float const referenceValue = blockValues[origin];
    int half = static_cast<int>(window);
    if (!searchAll) {
        float const texture = vsrTexture(reference, referenceValue, windowFactor, inverseRange);
        // A NaN texture (a NaN pixel in the block) counts as flat: no distance to it could rank
        // a candidate, and its half-width would be a NaN converted to int.
        if (!(texture >= 0.5f)) return 0;
        half = vsrSearchHalfWidth(texture * window, columns, rows);
    }
    // The listed distances on the stack for the group sizes of the transforms, so that a block
    // allocates nothing.
    float groupDistances[kVsrMaxGroup];
    std::vector<float> largeDistances;
    float* distances = groupDistances;
    if (n > kVsrMaxGroup) {
        largeDistances.resize(static_cast<std::size_t>(n));
        distances = largeDistances.data();
    }
    std::fill(distances, distances + n, threshold);
    distances[0] = 0.0f;
    // The reference frame, the reference itself skipped; it tracks no best.
    VsrStackSearch const search{frames, blockValues, columns, rows, reference, referenceValue, matches, distances, n};
    float noBest = -1.0f;
    int unused[2];
    vsrStackWindowSearch(search, referenceFrame, row, column, half, true, noBest, unused);
    auto const track = [&](int frame, int centre[2]) {
        int best[2];
        FullSearchSR_MatLab(matches, distances, frames, blockValues, columns, rows, reference, centre[0],
                            centre[1], best, frame, n, referenceValue, threshold, static_cast<float>(half));
        if (best[0] < 0) return false;
        centre[0] = best[0];
        centre[1] = best[1];
        return true;
    };
    int centre[2] = {row, column};
    for (int frame = referenceFrame + 1; static_cast<float>(frame) <= frameCount; ++frame) {
        if (!track(frame, centre)) break;
    }
    if (searchAll) {
        for (int frame = referenceFrame - 1; frame >= 1; --frame) {
            if (!track(frame, centre)) break;
        }
    }
    return 1;
}

void NL_SR_MatLab(float* output, float* weights, float const* samples, int columns, int rows, int const* matches,
                  int n) {
    float sums[64] = {};
    float counts[64] = {};
    std::int64_t const frameSize = static_cast<std::int64_t>(rows) * columns;
    for (int k = 0; k < n; ++k) {
        float const* block = samples + matches[k] + static_cast<std::int64_t>(rows) * matches[n + k] +
                             frameSize * matches[2 * n + k];
        for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 8; ++i) {
                float const value = block[static_cast<std::int64_t>(rows) * j + i];
                sums[8 * j + i] += value;
                counts[8 * j + i] += std::min(value, 1.0f);
            }
        }
    }
    for (int k = 0; k < n; ++k) {
        if (matches[2 * n + k] != 0) continue;
        std::int64_t const origin = matches[k] + static_cast<std::int64_t>(rows) * matches[n + k];
        for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 8; ++i) {
                output[origin + static_cast<std::int64_t>(rows) * j + i] += sums[8 * j + i];
                weights[origin + static_cast<std::int64_t>(rows) * j + i] += counts[8 * j + i];
            }
        }
    }
}

void HT_SR_MatLab(float* output, float* weights, float const* frames, int columns, int rows, float* group,
                  int const* matches, int n, float threshold0, float threshold1) {
    vsrRequireGroupSize(n);  // see F_DST2_Haar1_8x8
    for (int k = 0; k < n; ++k) {
        vsrGatherBlock(frames, vsrStackIndex(rows, columns, matches[k], matches[n + k], matches[2 * n + k]), rows,
                       group + k * kVsrBlockPixels);
    }
    float scratch[kVsrMaxGroup * kVsrBlockPixels];
    F_DST2_Haar1_8x8(group, scratch, n);
    float const first = threshold0 * threshold0;
    float const rest = threshold1 * threshold1;
    int kept = 1;
    for (int i = 1; i < n * kVsrBlockPixels; ++i) {
        float const square = group[i] * group[i];
        if ((i < kVsrBlockPixels ? first : rest) > square) {
            group[i] = 0.0f;
        } else {
            ++kept;
        }
    }
    I_DST2_Haar1_8x8(group, scratch, n);
    float const weight = 1.0f / static_cast<float>(kept);
    for (int k = 0; k < n; ++k) {
        vsrAddBlock(output, weights, vsrStackIndex(rows, columns, matches[k], matches[n + k], matches[2 * n + k]),
                    rows, group + k * kVsrBlockPixels, weight);
    }
}

void WF_SR_MatLab(float* output, float* weights, float const* noisy, float const* basic, int columns, int rows,
                  float* group, int const* matches, float sigma0, float sigma1, int n) {
    vsrRequireGroupSize(n);  // see F_DST2_Haar1_8x8
    float basicGroup[kVsrMaxGroup * kVsrBlockPixels];
    float noisyCoefficients[kVsrMaxGroup * kVsrBlockPixels];
    float basicCoefficients[kVsrMaxGroup * kVsrBlockPixels];
    for (int k = 0; k < n; ++k) {
        std::int64_t const origin = vsrStackIndex(rows, columns, matches[k], matches[n + k], matches[2 * n + k]);
        vsrGatherBlock(noisy, origin, rows, group + k * kVsrBlockPixels);
        vsrGatherBlock(basic, origin, rows, basicGroup + k * kVsrBlockPixels);
    }
    Haar(group, noisyCoefficients, n);
    Haar(basicGroup, basicCoefficients, n);
    float energy = 0.0f;
    for (int i = 0; i < n * kVsrBlockPixels; ++i) {
        float const sigma = i < kVsrBlockPixels ? sigma0 : sigma1;
        float const e2 = basicCoefficients[i] * basicCoefficients[i];
        float const denominator = sigma * sigma + e2;
        // 0/0 (σ and the pilot coefficient both 0) drops the coefficient: its factor is 0, the
        // limit as σ → 0 and the factor of a zero pilot coefficient at any σ > 0, instead of a
        // NaN spread over the whole group. A NaN σ or pilot coefficient gives a NaN factor, as
        // the formula does.
        float const factor = denominator == 0.0f ? 0.0f : e2 / denominator;
        noisyCoefficients[i] *= factor;
        energy += factor * factor;
    }
    // No factor at all (every pilot coefficient 0): 1/T would add 0 · ∞ = NaN to
    // output and ∞ to weights, so the group adds nothing.
    if (energy == 0.0f) return;
    iHaar(noisyCoefficients, group, n);
    float const weight = 1.0f / energy;
    for (int k = 0; k < n; ++k) {
        vsrAddBlock(output, weights, vsrStackIndex(rows, columns, matches[k], matches[n + k], matches[2 * n + k]),
                    rows, group + k * kVsrBlockPixels, weight);
    }
}

}  // namespace quarn::filterChain
