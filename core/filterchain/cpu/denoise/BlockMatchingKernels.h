#pragma once

// The building blocks of the block-matching denoisers: the separable 8 × 8 DCT with an
// orthonormal Haar transform across a group of blocks, full and diamond block searches, the
// trackers that follow one block through a stack of frames or collect the best matches in one
// frame, the hard-thresholding and Wiener group filters of single-frame denoising, and the
// grid-shift schedule of multi-frame denoising.
//
// Conventions:
// - Images are packed single-channel float planes, `width` floats per row. A frame stack
//   holds frames of `height` rows one below the other: frame f starts at row f · height.
// - A block is 8 × 8 pixels, 64 floats row after row; a group is blocks one after another.
// - Block positions are 1-based top-left corners; a position is valid when 1 ≤ row ≤
//   height − 7 and 1 ≤ column ≤ width − 7, and 0 marks an empty slot.
// - The distance of two blocks is the sum of the 64 squared differences, in float.
// - A position table for at most n blocks is 2n ints: the rows, then the columns, filled
//   entries first.
// - A trajectory through T frames is 2T floats: the rows, then the columns; 0 where the block
//   was not found.
//
// The functions keep no state and trust their callers for valid positions, frames of at least
// 8 × 8 pixels and group sizes of 1, 2, 4, 8 or 16. A few cheap limits keep other input inside
// their tables: GetShift limits the step to 1 … 32, the group filters do nothing for an empty
// position table and read at most 16 entries, and GetMaskFastSearch takes a winner past the
// nine diamond points as a request for all nine. They may run on several threads at once when
// each thread has its own workspaces and writes disjoint or locked accumulators.

#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::filterChain {

// The forward transform of a group of n blocks (n = 1, 2, 4, 8 or 16), in place: the
// orthonormal 2-D DCT-II of each block (coefficient 8u + v for vertical frequency u and
// horizontal frequency v; (0, 0) is the block sum / 8) into work, then for each of the 64
// coefficients the orthonormal Haar transform of the n values back into group: the
// approximation first, then the details from the coarsest scale to the finest. work holds
// n · 64 floats.
void F_DCT2_Haar1_8x8(float* group, float* work, int n);
// The exact inverse of F_DCT2_Haar1_8x8 (up to float rounding).
void I_DCT2_Haar1_8x8(float* group, float* work, int n);

// Exhaustive search in frame frameIndex of the stack around position (row, column): rows
// max(row − R, 1) … min(height − 7, row + R + 1), columns likewise with width, R =
// floor(searchRadius); one position further down and right than up and left. A candidate
// becomes the best when its distance to referenceBlock is strictly below the best so far
// (initially bestDistance); position receives the best candidate. Returns the best distance,
// bestDistance and an unchanged position when nothing beats it.
float FullSearch(int frameIndex, float const* frames, int width, int height, float const* referenceBlock,
                 float bestDistance, double searchRadius, int position[2]);

// Diamond search with the same arguments and result: at most floor(searchRadius / 2)
// iterations of the large diamond (points chosen by GetMaskFastSearch after the first), then
// the small diamond once around the position reached. Only valid positions are evaluated.
float FastSearch(int frameIndex, float const* frames, int width, int height, float const* referenceBlock,
                 float bestDistance, double searchRadius, int position[2]);

// The large-diamond points to evaluate after a move: lastWinner is the index of the winning
// point plus one (0 asks for all nine); mask[i] becomes 1 for each point i to evaluate. The
// caller clears the mask first.
void GetMaskFastSearch(short lastWinner, short mask[9]);

// Tracks a block through numFrames frames of the stack, starting from the trajectory's entry
// for referenceFrame: backwards to frame 0 and then forwards to frame numFrames − 1, each step
// searching the next frame around the position found in the previous one with the block found
// there as reference and threshold as the initial best distance. A direction stops at the
// first frame without a distance below threshold; entries beyond keep their values. T is the
// trajectory length (the stride between its rows and columns).
void BlockMatchingFull(float const* frames, int width, int height, float* trajectory, float* distances, int numFrames,
                       int T, int referenceFrame, float threshold, float searchRadius);
void BlockMatchingFast(float const* frames, int width, int height, float* trajectory, float* distances, int numFrames,
                       int T, int referenceFrame, float threshold, float searchRadius);

// Tracks a block over frames given one pointer per frame (each width × height, packed), with
// integer positions: rows[k], columns[k] and distances[k] per frame, 0 where no match was
// found. Unlike BlockMatchingFull and BlockMatchingFast, every frame is compared with the block
// of referenceFrame itself, not with the block found in the neighbouring frame; each search
// starts from the neighbouring frame's position, and a direction stops at the first frame
// without a distance below threshold. fullSearch chooses FullSearch, else FastSearch.
void BlockMatchingTrack(float const* const* frames, int width, int height, int* rows, int* columns, float* distances,
                        int numFrames, int referenceFrame, float threshold, double searchRadius, bool fullSearch);

// Collects the n best blocks of image whose distance to referenceBlock is below threshold,
// searching rows max(row − R, 1) … min(height − 7, row + R) and columns likewise (a symmetric
// window, R = floor(searchRadius)) in row-major order. Equal distances keep scanning order.
// The found positions go best first into the table's first slots; other slots are untouched;
// distances receives the n sorted distances (3.4028235e38 where none).
void FullSearchSingleFrameSorted(int* positions, float* distances, float const* image, float const* referenceBlock,
                                 int const referencePosition[2], float threshold, int n, double searchRadius, int width,
                                 int height);
// Copies the reference block at the table's first row and column slots and runs
// FullSearchSingleFrameSorted from there.
void BlockMatchingFullSingleFrame(float const* image, int width, int height, int* positions, float* distances, int n,
                                  double searchRadius, float threshold);

// Hard thresholding of one group of single-frame denoising. The leading filled entries of the
// table (at most n ≤ 16) are cut to the largest power of two; their blocks of noisy are
// transformed; coefficient k of the first block (except its DC) is zeroed when its square is
// below (psd[k] + c² · linePsd[k]) · thresholdFactor, where c counts the group's blocks on the
// first block's row (countLinesByRows) or column, and every coefficient of the other blocks
// when its square is below psd[k] · thresholdFactor. The inverse-transformed blocks are added
// into numerator with the aggregation window / retained coefficients, and that weight into
// weight. group holds 16 · 64 floats. height is not read.
void BM3D_HT(float* numerator, float* weight, float const* noisy, int width, int height, float* group,
             int const* positions, float const* psd, float thresholdFactor, float const* linePsd, int n,
             bool countLinesByRows);

// Wiener filtering of one group: the same group cut and line count as BM3D_HT, from noisy and
// from the basic estimate; each noisy coefficient is multiplied by g = b² / (b² + P), b the
// basic estimate's coefficient and P the noise (psd[k] + c² · linePsd[k] for the first block,
// psd[k] for the others); a zero denominator gives g = 0. The filtered blocks are aggregated
// with the window / Σ g²; a group whose Σ g² is 0 adds nothing.
void BM3D_WF(float* numerator, float* weight, float const* noisy, float const* basic, int width, int height,
             float* noisyGroup, float* basicGroup, int const* positions, float const* psd, float const* linePsd, int n,
             bool countLinesByRows);

// The grid shift (row, column) of frame number t for step s: entry (t − 1) mod s² of the
// step's permutation of the s × s offsets, each starting with (0, 0), (h, h), (h, 0), (0, h),
// h = ceil(s / 2). s is truncated and limited to 1 … 32.
void GetShift(double out[2], double t, double s);

// Shared by the multi-frame denoisers.
namespace blockMatching {

// The 8 × 8 aggregation window, row-major: the outer product of 0.0916683674, 0.380916268,
// 0.744677544, 1, 1, 0.744677544, 0.380916268, 0.0916683674 with itself.
float const* aggregationWindow();
// The largest power of two not above count (1 … 16).
int powerOfTwoGroupSize(int count);
// Copies the block at the 1-based position (row, column) of a packed plane.
void copyBlock(float const* image, int width, int row, int column, float* block);
// The distance of the block at (row, column) of a packed plane to block: one sum per column
// of the block, then the eight sums pairwise. Inline, so that callers compiled for a wider
// instruction set vectorise it with the same bits.
inline float blockDistance(float const* image, int width, int row, int column, float const* block) {
    float const* source = image + static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width) + (column - 1);
    float sums[8] = {};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            float const d = source[x] - block[y * 8 + x];
            sums[x] += d * d;
        }
        source += width;
    }
    // ((s0 + s4) + (s1 + s5)) + ((s2 + s6) + (s3 + s7)) in three vector additions.
    __m128 const halves = _mm_add_ps(_mm_loadu_ps(sums), _mm_loadu_ps(sums + 4));
    __m128 const pairs = _mm_add_ps(halves, _mm_shuffle_ps(halves, halves, _MM_SHUFFLE(3, 3, 1, 1)));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
}
// The 1-based block positions along one axis for a grid of step `step` shifted by `shift`: 1,
// then shift + 1, shift + 1 + step, … up to and including last, then last (values may repeat).
std::vector<std::int32_t> gridPositions(int shift, int step, int last);
// The orthonormal Haar transform across a group of n blocks of 64 floats (n = 1, 2, 4, 8 or
// 16), at each position: the approximation first, then the details from the coarsest scale to
// the finest. values is overwritten with partial sums. haarInverse restores the blocks.
void haarForward(float* values, float* out, int n);
void haarInverse(float const* in, float* values, int n);
// Adds scale · window · block into numerator and scale · window into weight at (row, column).
void aggregateBlock(float* numerator, float* weight, int width, int row, int column, float const* block, float scale);
// The aggregation window divided by one divisor, each quotient rounded once: the weight that
// every block of a group adds, computed once for the group.
struct DividedWindow {
    explicit DividedWindow(float divisor);
    float divisor;
    float quotients[64];
};
// Adds block · window / divisor into numerator and window / divisor into weight at (row,
// column), each quotient rounded once (not multiplied by a rounded reciprocal).
void aggregateBlockDivided(float* numerator, float* weight, int width, int row, int column, float const* block,
                           DividedWindow const& window);

}  // namespace blockMatching

}  // namespace quarn::filterChain
