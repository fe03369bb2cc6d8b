#pragma once

// The block-matching kernels of multi-frame video super-resolution.
//
// Fast path (row-major planes, byte strides, 0-based positions): a ring holds ringLength frames
// of width × height pixels one below the other, frame slot s at rows s · height … The frame of
// age a (0 = current) sits in slot (currentSlot − a) mod ringLength. ParallelBlockMatchSR
// matches the 8 × 8 reference blocks of a grid of the current frame against blocks of the same
// and of older frames and pools the samples of each match list.
//
// Full-complexity path (column-major stacks): element (r, c, f), all 1-based, of a stack of
// R-row, C-column frames at (r − 1) + R · (c − 1) + R · C · (f − 1). A group holds n blocks of
// 64 floats; inside a block, element (row i, column j) sits at 8j + i, so one run of 8 floats
// is one block column. Match lists hold n rows, then n columns, then n frames.
//
// A block's distance to another is the sum of the 64 squared differences. Block values B (the
// window-sum planes) hold window sums divided by 8, so B / 8 is the block mean and (B − B')²
// bounds the distance from below well enough to skip most candidates.
//
// The kernels check no positions: callers pass positions whose blocks lie inside their frames.
// The full-complexity transforms and stages do check their group size (see F_DST2_Haar1_8x8).

#include <opencv2/core/utility.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn::filterChain {

// ---- Fast path ------------------------------------------------------------------------

// The distance limit of the fast matcher for a signal range: 0.2 · range², in single
// precision with the square formed first.
inline float fastMatchDistanceLimit(float range) { return 0.2f * (range * range); }

// The index of the largest of n distances, the lowest index on ties.
inline int worstDistanceIndex(float const* distances, int n) {
    int worst = 0;
    for (int i = 1; i < n; ++i) {
        if (distances[i] > distances[worst]) worst = i;
    }
    return worst;
}

// A match list of the fast path: entry 0 is the reference block at distance 0.
struct FastMatchList {
    static constexpr int kSize = 8;
    int rows[kSize] = {};
    int columns[kSize] = {};
    int ages[kSize] = {};
    float distances[kSize] = {};

    // Eight copies of (row, column, age 0); distance 0 first, `threshold` for the others.
    void reset(int row, int column, float threshold);
    // The entry with the largest distance, the lowest index on ties.
    int worst() const { return worstDistanceIndex(distances, kSize); }
};

// One ring plane: its first pixel and its row stride in bytes.
struct RingPlane {
    float const* data = nullptr;
    int stride = 0;

    float const* row(std::int64_t y) const {
        return reinterpret_cast<float const*>(reinterpret_cast<char const*>(data) + y * stride);
    }
};

// The frame geometry shared by the searches of one reference block.
struct FastSearchFrame {
    RingPlane matching;  // the blurred ring; blocks are compared here
    RingPlane blockValues;  // window sums / 8 of the blurred ring
    int currentSlot = 0;
    int ringLength = 1;
    int width = 0;
    int height = 0;

    int slotOfAge(int age) const {
        int const slot = currentSlot - age;
        return slot < 0 ? slot + ringLength : slot;
    }
};

// The searches of one reference block: the half-width of its window, its block value and its
// 64 pixels (row after row).
struct FastReference {
    int row = 0;
    int column = 0;
    int halfWidth = 0;
    float blockValue = 0.0f;
    float pixels[64] = {};
};

// The window search of the current frame around (centreRow, centreColumn), the centre skipped.
void fullSearchSRSameFrameFast(FastSearchFrame const& frame, FastReference const& reference, int centreRow,
                               int centreColumn, FastMatchList& matches);
// The window search of the frame of age `age` (≥ 1) around the centre; returns whether a
// candidate below `threshold` entered the list, and then the best such one in bestRow/Column.
bool fullSearchSRFast(FastSearchFrame const& frame, FastReference const& reference, int age, int centreRow,
                      int centreColumn, float threshold, FastMatchList& matches, int& bestRow, int& bestColumn);

// Builds the match list of the reference block at (matches.rows[0], matches.columns[0]) of the
// current frame (the list reset before): false for a flat block (texture measure below 0.5),
// otherwise the current frame is searched, then frames of age 1 … frameCount − 1 around the
// best position of the frame before, stopping at the first frame without a match.
bool vsrBlockMatchingFullFast(FastSearchFrame const& frame, FastMatchList& matches, int frameCount, float threshold,
                              float inverseRange, float windowFactor, float windowSize);
// The same with the rings, the slot, the ring length and the frame size given one by one.
bool vsrBlockMatchingFullFast(float const* matchingRing, int matchingStride, float const* meanRing, int meanStride,
                              FastMatchList& matches, int frameCount, float threshold, float inverseRange,
                              float windowFactor, float windowSize, int currentSlot, int ringLength, int width,
                              int height);

// The pooled samples of a match list: sums[i] = Σ over the matches of the sample at pixel i
// of the match's block (row after row), counts[i] = Σ min(sample, 1).
void poolMatchedSamples(RingPlane samples, int currentSlot, int ringLength, int height, FastMatchList const& matches,
                        float sums[64], float counts[64]);

// Pools a match list and adds the sums to output and the counts to weights at every match of
// age 0 (duplicates included).
void NL_SR(RingPlane samples, float* weights, int weightsStride, float* output, int outputStride, int currentSlot,
           int ringLength, int height, FastMatchList const& matches);
// The same over the first `count` matches of the list (a count beyond the list's eight counts
// as eight, one below 0 as 0), adding under `lock` when one is given.
void NL_SR(float const* sampleRing, int sampleStride, float* weights, int weightsStride, float* output,
           int outputStride, int currentSlot, int ringLength, int height, FastMatchList const& matches, int count,
           std::recursive_mutex* lock);

// The work body of the fast path over chunks of block rows. Chunk c takes the block rows
// c · chunkRows, + step, … below min((c + 1) · chunkRows, blockRows) and in each the block
// columns 0, step, … below blockColumns (chunkRows is a multiple of step, so every chunk
// starts on the grid). Each chunk records the pooled sums of its textured blocks; addSums()
// then adds them into the two sum planes chunk by chunk and in grid order, so the result is
// that of a serial run whatever the number of threads. The searches run with AVX2 where the
// constructing thread may use it, with the same bits as the baseline code.
class ParallelBlockMatchSR : public cv::ParallelLoopBody {
public:
    // The pooled samples of one textured reference block and its matches of age 0.
    struct PooledBlock {
        float sums[64];
        float counts[64];
        std::uint8_t targets = 0;
        int targetRows[FastMatchList::kSize];
        int targetColumns[FastMatchList::kSize];
    };
    // The blocks one chunk recorded in this frame: the first `count` of `blocks`, whose storage
    // is kept across frames, and the rows their targets cover (none when lastRow < firstRow).
    struct ChunkRecord {
        std::vector<PooledBlock> blocks;
        std::size_t count = 0;
        int firstRow = 0;
        int lastRow = -1;
    };
    // The records of every chunk. The caller keeps one across frames, so that each frame
    // reuses the storage of the frames before it.
    using ChunkRecords = std::vector<ChunkRecord>;

    struct Settings {
        int blockColumns = 0;  // width − 7
        int blockRows = 0;  // height − 7
        int chunkRows = 1;
        int frameCount = 1;
        float threshold = 0.0f;  // largest accepted block distance
        float inverseRange = 1.0f;
        float windowFactor = 10.0f;
        float windowSize = 15.0f;
        int step = 1;
    };

    ParallelBlockMatchSR(Settings const& settings, FastSearchFrame const& frame, RingPlane samples, int chunks,
                         ChunkRecords& records);
    // The body with its values one by one, in member order (ring pointers and strides pairwise).
    // It keeps its own records and adds each chunk's blocks into the two sum planes when the
    // chunk is done, holding `lock` while it adds (a mutex of its own when null, so that chunks
    // never add at the same time): the sums are complete when the run returns, in the order
    // the chunks finish. The chunks are those of the block rows:
    // (blockRows + chunkRows - 1) / chunkRows; a chunk outside them (any, for chunkRows < 1)
    // covers no block and adds nothing.
    ParallelBlockMatchSR(int blockColumns, int blockRows, int chunkRows, int frameCount, float const* sampleRing,
                         int sampleStride, float const* matchingRing, int matchingStride, float const* meanRing,
                         int meanStride, float* weights, int weightsStride, float* output, int outputStride,
                         float threshold, float inverseRange, float windowFactor, float windowSize, int currentSlot,
                         int ringLength, int width, int height, std::recursive_mutex* lock, int step);
    // The body with every value given one by one, ring pointers and strides pairwise, and the
    // two sum planes it adds into with addSums(); `lock` (none when null) is held while it adds.
    // The chunks are those of the block rows: (blockRows + chunkRows - 1) / chunkRows; a chunk
    // outside them (any, for chunkRows < 1) covers no block and records nothing.
    ParallelBlockMatchSR(int blockColumns, int blockRows, int chunkRows, int frameCount, float const* sampleRing,
                         int sampleStride, float const* matchingRing, int matchingStride, float const* meanRing,
                         int meanStride, float* weights, int weightsStride, float* output, int outputStride,
                         float threshold, float inverseRange, float windowFactor, float windowSize, int currentSlot,
                         int ringLength, int width, int height, std::recursive_mutex* lock, int step,
                         ChunkRecords& records);

    void operator()(cv::Range const& chunks) const override;

    // Adds every recorded block into the sum planes of the frame's height (strides in bytes).
    // Bands of rows are added in parallel, each taking the blocks in chunk and grid order, so
    // every pixel receives its sums in the order of a serial run whatever the band count
    // (0: one band per processor).
    void addSums(float* output, int outputStride, float* weights, int weightsStride, int bands = 0) const;
    // The same into the planes given at construction, under its lock; nothing without planes,
    // and nothing for a body that adds while it runs.
    void addSums() const;

private:
    void resetRecords(int chunks);
    void addChunk(ChunkRecord const& record) const;

    Settings settings_;
    FastSearchFrame frame_;
    RingPlane samples_;
    bool avx2_;
    // Set for the body that keeps its own records; records_ then refers to them.
    std::unique_ptr<ChunkRecords> ownRecords_;
    ChunkRecords& records_;
    bool addsWhileRunning_ = false;
    // Guards the sum planes of a body that adds while it runs and was given no lock.
    mutable std::recursive_mutex ownLock_;
    float* weights_ = nullptr;
    int weightsStride_ = 0;
    float* output_ = nullptr;
    int outputStride_ = 0;
    std::recursive_mutex* lock_ = nullptr;
};

// ---- Full-complexity path --------------------------------------------------------------

struct VsrKernelsTestAccess;

// The 8-point orthonormal DST-I, y(k) = √(2/9) Σ x(m) sin(π (m + 1)(k + 1) / 9): 64 floats,
// element (k, m) at 8k + m. The matrix is symmetric and its own inverse. The transforms below
// use it internally; the tests read it through VsrKernelsTestAccess.
class VsrDstBasis {
    friend struct VsrKernelsTestAccess;
    static float const* dstMatrix8();
};

// The orthonormal Haar transform of n blocks (n = 1, 2, 4, 8 or 16) across the group, at each
// of the 64 positions: output block 0 the sum / √n, then the details from the coarsest to the
// finest scale. iHaar is its inverse. source and destination are distinct groups of n blocks;
// source may be overwritten. Any other n transforms nothing: both groups stay as they were.
void Haar(float* source, float* destination, int n);
void iHaar(float const* source, float* destination, int n);

// The 3-D transform of a group in place: the 2-D DST-I of each block, then Haar across the
// group. scratch holds 64n floats. I_DST2_Haar1_8x8 is the inverse. Both, and the two stages
// below, throw std::invalid_argument for a group size other than 1, 2, 4, 8 or 16.
void F_DST2_Haar1_8x8(float* group, float* scratch, int n);
void I_DST2_Haar1_8x8(float* group, float* scratch, int n);

// The window search of one frame of the stack (frame `frame`, 1-based) around (centreRow,
// centreColumn), the centre included, with half-width trunc(window): a candidate below the
// worst listed distance replaces it, and the best candidate below `threshold` goes to best
// (row, column), which stays (−1, −1) when there is none.
void FullSearchSR_MatLab(int* matches, float* distances, float const* frames, float const* blockValues, int columns,
                         int rows, float const* referenceBlock, int centreRow, int centreColumn, int best[2],
                         int frame, int n, float referenceValue, float threshold, float window);

// Builds the match list of the reference block in entry 0 (the caller sets all n entries to
// it): without searchAll a flat block returns 0 and leaves the list; otherwise the reference
// frame is searched, then frames referenceFrame + 1 … frameCount, then (with searchAll) frames
// referenceFrame − 1 … 1, each around the best position of the frame before and stopping at
// the first frame without one. Returns 1. `motion` is not read.
int vsrBlockMatchingFullSR_MatLab(float const* frames, float const* blockValues, int columns, int rows, int* matches,
                                  int n, int referenceFrame, void const* motion, float frameCount, float window,
                                  float threshold, float inverseRange, float windowFactor, bool searchAll);

// Non-local pooling with 0-based positions (frame 0 the current frame): sums the n listed
// blocks of `samples` and their min(sample, 1), and adds both to output and weights (one
// R × C frame) at every listed position of frame 0.
void NL_SR_MatLab(float* output, float* weights, float const* samples, int columns, int rows, int const* matches,
                  int n);

// Collaborative hard thresholding of the listed blocks of `frames` (1-based positions): the
// group's 3-D transform, coefficients 1 … 63 below threshold0 and the others below threshold1
// zeroed (coefficient 0 always kept), the inverse, and each block added with weight 1/h at its
// own position, h = 1 + the number of kept coefficients besides 0. group holds 64n floats.
void HT_SR_MatLab(float* output, float* weights, float const* frames, int columns, int rows, float* group,
                  int const* matches, int n, float threshold0, float threshold1);

// Collaborative Wiener filtering: the listed blocks of `noisy` shrunk, in the Haar domain
// across the group, by e² / (σ² + e²) with e the coefficient of `basic` and σ = sigma0 for the
// first 64 coefficients and sigma1 for the others (a factor of 0 when both are 0, the limit as
// σ → 0), then added with weight 1/Σ factor² at their own positions; a group whose Σ factor²
// is 0 adds nothing, and a NaN σ or pilot coefficient (an infinite one gives ∞/∞) adds NaN
// blocks and weights. group holds 64n floats.
void WF_SR_MatLab(float* output, float* weights, float const* noisy, float const* basic, int columns, int rows,
                  float* group, int const* matches, float sigma0, float sigma1, int n);

}  // namespace quarn::filterChain
