#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain {
namespace {

constexpr int kBmBlock = 64;
constexpr int kBmMaxGroup = 16;

// The orthonormal 8-point DCT-II matrix, bmDct[u][x] = c(u) · cos((2x + 1) · u · π / 16).
// The transform is a matrix product with the orthonormal scale in each pass, each cosine
// rounded once from double; a butterfly form with a doubled row pass and a quarter column pass
// gives the same transform and differs from it only in the last bits of float rounding.
struct BmDctMatrix {
    float forward[8][8];  // [u][x]
    float inverse[8][8];  // [x][u], the transpose
    BmDctMatrix() {
        double const pi = 3.14159265358979323846;
        for (int u = 0; u < 8; ++u) {
            double const scale = u == 0 ? std::sqrt(1.0 / 8.0) : 0.5;
            for (int x = 0; x < 8; ++x) {
                forward[u][x] = static_cast<float>(scale * std::cos((2 * x + 1) * u * pi / 16.0));
                inverse[x][u] = forward[u][x];
            }
        }
    }
};

BmDctMatrix const& bmDct() {
    static BmDctMatrix const matrix;
    return matrix;
}

// Eight floats of a block row, added and multiplied lane by lane: one AVX2 register, or two
// SSE2 registers in the baseline.
using BmRow = float __attribute__((vector_size(8 * sizeof(float))));

// C = M · X · Mᵀ for one block: rows first, then columns; each row is summed term by term
// from zero in the order of its terms.
void bmForwardDct(float const* in, float* out) {
    auto const& m = bmDct();
    BmRow rows[8];
    for (int r = 0; r < 8; ++r) {
        BmRow acc = {};
        for (int x = 0; x < 8; ++x) {
            BmRow basis;
            std::memcpy(&basis, m.inverse[x], sizeof basis);
            acc += in[r * 8 + x] * basis;
        }
        rows[r] = acc;
    }
    for (int u = 0; u < 8; ++u) {
        BmRow acc = {};
        for (int r = 0; r < 8; ++r) acc += m.forward[u][r] * rows[r];
        std::memcpy(out + u * 8, &acc, sizeof acc);
    }
}

// X = Mᵀ · C · M for one block.
void bmInverseDct(float const* in, float* out) {
    auto const& m = bmDct();
    BmRow rows[8];
    for (int u = 0; u < 8; ++u) {
        BmRow acc = {};
        for (int v = 0; v < 8; ++v) {
            BmRow basis;
            std::memcpy(&basis, m.forward[v], sizeof basis);
            acc += in[u * 8 + v] * basis;
        }
        rows[u] = acc;
    }
    for (int r = 0; r < 8; ++r) {
        BmRow acc = {};
        for (int u = 0; u < 8; ++u) acc += m.forward[u][r] * rows[u];
        std::memcpy(out + r * 8, &acc, sizeof acc);
    }
}

// 1/√m for a dyadic segment of m = 2^level blocks: each Haar output is the segment's sum (or
// the difference of its two half sums) multiplied once by the constant of its length.
constexpr float kBmHaarScale[5] = {1.0f, 0.70710677f, 0.5f, 0.35355338f, 0.25f};

int bmHaarLevels(int n) {
    int levels = 0;
    while ((1 << levels) < n) ++levels;
    return levels;
}

// The Haar transform across n blocks of `values` (modified), written into `out`: at each
// level the unscaled pair sums stay in `values` and the pair differences of a level of length
// L, scaled for their segment, go to blocks L/2 … L − 1 of out; the whole sum, scaled for n,
// goes to block 0.
void bmForwardHaar(float* values, float* out, int n) {
    int level = 0;
    for (int length = n; length > 1; length /= 2) {
        float const scale = kBmHaarScale[++level];
        int const half = length / 2;
        for (int i = 0; i < half; ++i) {
            float const* a = values + 2 * i * kBmBlock;
            float const* b = a + kBmBlock;
            float* detail = out + (half + i) * kBmBlock;
            float* sum = values + i * kBmBlock;
            for (int k = 0; k < kBmBlock; ++k) {
                float const x0 = a[k];
                float const x1 = b[k];
                detail[k] = (x0 - x1) * scale;
                sum[k] = x0 + x1;
            }
        }
    }
    float const scale = kBmHaarScale[level];
    for (int k = 0; k < kBmBlock; ++k) out[k] = values[k] * scale;
}

// The inverse of bmForwardHaar, the transpose of its matrix: each coefficient scaled once for
// its segment, then unscaled sums and differences from the coarsest level to the finest, from
// the coefficients in `in` into `values`.
void bmInverseHaar(float const* in, float* values, int n) {
    int level = bmHaarLevels(n);
    float const top = kBmHaarScale[level];
    for (int k = 0; k < kBmBlock; ++k) values[k] = in[k] * top;
    for (int length = 1; length < n; length *= 2, --level) {
        float const scale = kBmHaarScale[level];
        for (int i = length - 1; i >= 0; --i) {
            float const* detail = in + (length + i) * kBmBlock;
            float const* sum = values + i * kBmBlock;
            float* a = values + 2 * i * kBmBlock;
            float* b = a + kBmBlock;
            for (int k = 0; k < kBmBlock; ++k) {
                float const s = sum[k];
                float const d = detail[k] * scale;
                a[k] = s + d;
                b[k] = s - d;
            }
        }
    }
}

// The large diamond (index 0 is the centre) and the small diamond, as (row, column) offsets.
constexpr int LDSPy[9] = {0, 0, -1, -2, -1, 0, 1, 2, 1};
constexpr int LDSPx[9] = {0, -2, -1, 0, 1, 2, 1, 0, -1};
constexpr int SDSPy[4] = {0, -1, 0, 1};
constexpr int SDSPx[4] = {-1, 0, 1, 0};

// The points to evaluate after each winner of the large diamond.
constexpr std::array<std::array<short, 9>, 9> kBmDiamondMasks = {{
    {0, 1, 1, 1, 1, 0, 0, 1, 1},  // centre
    {0, 1, 1, 1, 0, 0, 0, 1, 1},  // left vertex
    {0, 1, 1, 1, 0, 0, 0, 0, 0},  // upper left
    {0, 1, 1, 1, 1, 1, 0, 0, 0},  // top vertex
    {0, 0, 0, 1, 1, 1, 0, 0, 0},  // upper right
    {0, 0, 0, 1, 1, 1, 1, 1, 0},  // right vertex
    {0, 0, 0, 0, 0, 1, 1, 1, 0},  // lower right
    {0, 1, 0, 0, 0, 1, 1, 1, 1},  // bottom vertex
    {0, 1, 0, 0, 0, 0, 0, 1, 1},  // lower left
}};

// c − LLUT16[c − 1] is the largest power of two not above c.
constexpr int LLUT16[16] = {0, 0, 1, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 0};

// One quadrant of the aggregation window; the window mirrors it in both axes.
constexpr float kBmWindowQuadrant[4][4] = {
    {0.00840308983f, 0.034917973f, 0.0682633743f, 0.0916683674f},
    {0.034917973f, 0.145097211f, 0.283659816f, 0.380916268f},
    {0.0682633743f, 0.283659816f, 0.554544687f, 0.744677544f},
    {0.0916683674f, 0.380916268f, 0.744677544f, 1.0f},
};

struct BmWindow {
    float values[kBmBlock];
    constexpr BmWindow() : values() {
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                values[r * 8 + c] = kBmWindowQuadrant[r < 4 ? r : 7 - r][c < 4 ? c : 7 - c];
            }
        }
    }
};

constexpr BmWindow kBmWindow{};

inline bool bmValidPosition(int row, int column, int width, int height) {
    return row >= 1 && row <= height - 7 && column >= 1 && column <= width - 7;
}

float bmFullSearchIn(float const* frame, int width, int height, float const* reference, float best, double radius,
                     int position[2]) {
    int const r = static_cast<int>(std::floor(radius));
    int const rowFirst = std::max(position[0] - r, 1);
    int const rowLast = std::min(height - 7, position[0] + r + 1);
    int const columnFirst = std::max(position[1] - r, 1);
    int const columnLast = std::min(width - 7, position[1] + r + 1);
    for (int row = rowFirst; row <= rowLast; ++row) {
        for (int column = columnFirst; column <= columnLast; ++column) {
            float const distance = blockMatching::blockDistance(frame, width, row, column, reference);
            if (distance < best) {
                best = distance;
                position[0] = row;
                position[1] = column;
            }
        }
    }
    return best;
}

float bmFastSearchIn(float const* frame, int width, int height, float const* reference, float best, double radius,
                     int position[2]) {
    int const steps = static_cast<int>(std::floor(radius * 0.5));
    int centreRow = position[0];
    int centreColumn = position[1];
    short lastWinner = 0;
    for (int step = 0; step < steps; ++step) {
        short mask[9] = {};
        GetMaskFastSearch(lastWinner, mask);
        int winner = -1;
        int bestRow = centreRow;
        int bestColumn = centreColumn;
        for (int i = 0; i < 9; ++i) {
            if (mask[i] == 0) continue;
            int const row = centreRow + LDSPy[i];
            int const column = centreColumn + LDSPx[i];
            if (!bmValidPosition(row, column, width, height)) continue;
            float const distance = blockMatching::blockDistance(frame, width, row, column, reference);
            if (distance < best) {
                best = distance;
                bestRow = row;
                bestColumn = column;
                winner = i;
            }
        }
        if (winner < 0) break;
        centreRow = bestRow;
        centreColumn = bestColumn;
        position[0] = bestRow;
        position[1] = bestColumn;
        lastWinner = static_cast<short>(winner + 1);
    }
    for (int i = 0; i < 4; ++i) {
        int const row = centreRow + SDSPy[i];
        int const column = centreColumn + SDSPx[i];
        if (!bmValidPosition(row, column, width, height)) continue;
        float const distance = blockMatching::blockDistance(frame, width, row, column, reference);
        if (distance < best) {
            best = distance;
            position[0] = row;
            position[1] = column;
        }
    }
    return best;
}

inline float bmSearchIn(bool fullSearch, float const* frame, int width, int height, float const* reference, float best,
                        double radius, int position[2]) {
    return fullSearch ? bmFullSearchIn(frame, width, height, reference, best, radius, position)
                      : bmFastSearchIn(frame, width, height, reference, best, radius, position);
}

// Tracking along a float trajectory of a frame stack; each step compares with the block found
// in the neighbouring frame.
void bmTrackStack(bool fullSearch, float const* frames, int width, int height, float* trajectory, float* distances,
                  int numFrames, int T, int referenceFrame, float threshold, double radius) {
    std::size_t const frameSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto frameAt = [&](int k) { return frames + frameSize * static_cast<std::size_t>(k); };
    float block[kBmBlock];
    for (int k = referenceFrame; k >= 1; --k) {
        int position[2] = {static_cast<int>(trajectory[k]), static_cast<int>(trajectory[T + k])};
        blockMatching::copyBlock(frameAt(k), width, position[0], position[1], block);
        float const distance = bmSearchIn(fullSearch, frameAt(k - 1), width, height, block, threshold, radius, position);
        if (!(distance < threshold)) break;
        trajectory[k - 1] = static_cast<float>(position[0]);
        trajectory[T + k - 1] = static_cast<float>(position[1]);
        distances[k - 1] = distance;
    }
    for (int k = referenceFrame + 1; k < numFrames; ++k) {
        int position[2] = {static_cast<int>(trajectory[k - 1]), static_cast<int>(trajectory[T + k - 1])};
        blockMatching::copyBlock(frameAt(k - 1), width, position[0], position[1], block);
        float const distance = bmSearchIn(fullSearch, frameAt(k), width, height, block, threshold, radius, position);
        if (!(distance < threshold)) break;
        trajectory[k] = static_cast<float>(position[0]);
        trajectory[T + k] = static_cast<float>(position[1]);
        distances[k] = distance;
    }
}

// The grid-shift permutations of steps 1 … 32, one after another.
struct BmShiftTable {
    std::vector<std::int8_t> rows;
    std::vector<std::int8_t> columns;
    BmShiftTable();
};

// Steps 1 to 5, as (row, column) pairs in order.
constexpr int kBmShiftLiteral[] = {
    0, 0,                                                                                      // s = 1
    0, 0, 1, 1, 1, 0, 0, 1,                                                                    // s = 2
    0, 0, 2, 2, 2, 0, 0, 2, 1, 1, 2, 1, 1, 2, 1, 0, 0, 1,                                      // s = 3
    0, 0, 2, 2, 2, 0, 0, 2, 1, 1, 3, 3, 3, 1, 1, 3, 1, 0, 3, 2, 3, 0, 1, 2, 2, 1, 0, 3, 0, 1,  // s = 4
    2, 3,                                                                                      //
    0, 0, 3, 3, 3, 0, 0, 3, 1, 1, 4, 4, 4, 1, 1, 4, 1, 0, 4, 3, 4, 0, 1, 3, 3, 1, 0, 4, 0, 1,  // s = 5
    3, 4, 2, 2, 4, 2, 2, 4, 2, 1, 2, 3, 3, 2, 1, 2, 2, 0, 0, 2,                                //
};

// The bits of value (below 2^bits) in reverse order.
unsigned bmReverseBits(unsigned value, int bits) {
    unsigned result = 0;
    for (int i = 0; i < bits; ++i) {
        result = (result << 1) | ((value >> i) & 1u);
    }
    return result;
}

BmShiftTable::BmShiftTable() {
    for (int pair = 0; pair < static_cast<int>(std::size(kBmShiftLiteral)) / 2; ++pair) {
        rows.push_back(static_cast<std::int8_t>(kBmShiftLiteral[2 * pair]));
        columns.push_back(static_cast<std::int8_t>(kBmShiftLiteral[2 * pair + 1]));
    }
    // Steps 6 to 32: the four corners of the half grid, (0, 0), (h, h), (h, 0), (0, h), then the
    // other offsets of the s × s grid taken from their row-major list in bit-reversed index
    // order, so that consecutive frames land far apart on the grid.
    for (int s = 6; s <= 32; ++s) {
        int const h = (s + 1) / 2;
        int const leading[4][2] = {{0, 0}, {h, h}, {h, 0}, {0, h}};
        std::vector<std::array<int, 2>> others;
        for (int row = 0; row < s; ++row) {
            for (int column = 0; column < s; ++column) {
                bool const isLeading = std::any_of(std::begin(leading), std::end(leading), [&](int const(&p)[2]) {
                    return p[0] == row && p[1] == column;
                });
                if (!isLeading) others.push_back({row, column});
            }
        }
        for (auto const& p : leading) {
            rows.push_back(static_cast<std::int8_t>(p[0]));
            columns.push_back(static_cast<std::int8_t>(p[1]));
        }
        int bits = 0;
        while ((1u << bits) < others.size()) ++bits;
        for (unsigned i = 0; i < (1u << bits); ++i) {
            unsigned const index = bmReverseBits(i, bits);
            if (index >= others.size()) continue;
            rows.push_back(static_cast<std::int8_t>(others[index][0]));
            columns.push_back(static_cast<std::int8_t>(others[index][1]));
        }
    }
}

BmShiftTable const& bmShiftTable() {
    static BmShiftTable const table;
    return table;
}

// The leading filled entries of a position table with n slots.
int bmFilledEntries(int const* positions, int n) {
    int count = 0;
    while (count < n && positions[count] != 0) ++count;
    return count;
}

// The number of the first `used` blocks on the first block's row (or column).
int bmLineShare(int const* positions, int n, int used, bool countLinesByRows) {
    int const* line = countLinesByRows ? positions : positions + n;
    int count = 0;
    for (int i = 0; i < used; ++i) count += line[i] == line[0] ? 1 : 0;
    return count;
}

}  // namespace

void F_DCT2_Haar1_8x8(float* group, float* work, int n) {
    // A block row of eight floats fills one AVX2 register.
    detail::runVectorised([&] {
        for (int b = 0; b < n; ++b) bmForwardDct(group + b * kBmBlock, work + b * kBmBlock);
    });
    if (n == 1) {
        std::memcpy(group, work, sizeof(float) * kBmBlock);
        return;
    }
    bmForwardHaar(work, group, n);
}

void I_DCT2_Haar1_8x8(float* group, float* work, int n) {
    if (n == 1) {
        std::memcpy(work, group, sizeof(float) * kBmBlock);
    } else {
        bmInverseHaar(group, work, n);
    }
    detail::runVectorised([&] {
        for (int b = 0; b < n; ++b) bmInverseDct(work + b * kBmBlock, group + b * kBmBlock);
    });
}

float FullSearch(int frameIndex, float const* frames, int width, int height, float const* referenceBlock,
                 float bestDistance, double searchRadius, int position[2]) {
    float const* frame =
        frames + static_cast<std::size_t>(frameIndex) * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return bmFullSearchIn(frame, width, height, referenceBlock, bestDistance, searchRadius, position);
}

float FastSearch(int frameIndex, float const* frames, int width, int height, float const* referenceBlock,
                 float bestDistance, double searchRadius, int position[2]) {
    float const* frame =
        frames + static_cast<std::size_t>(frameIndex) * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return bmFastSearchIn(frame, width, height, referenceBlock, bestDistance, searchRadius, position);
}

void GetMaskFastSearch(short lastWinner, short mask[9]) {
    // A winner past the nine points has no row in the mask table (reading one would run past
    // it): like 0, it asks for all nine.
    if (lastWinner <= 0 || lastWinner > 9) {
        for (int i = 0; i < 9; ++i) mask[i] = 1;
        return;
    }
    auto const& points = kBmDiamondMasks[static_cast<std::size_t>(lastWinner - 1)];
    for (int i = 0; i < 9; ++i) mask[i] = static_cast<short>(mask[i] | points[static_cast<std::size_t>(i)]);
}

void BlockMatchingFull(float const* frames, int width, int height, float* trajectory, float* distances, int numFrames,
                       int T, int referenceFrame, float threshold, float searchRadius) {
    bmTrackStack(true, frames, width, height, trajectory, distances, numFrames, T, referenceFrame, threshold,
                 searchRadius);
}

void BlockMatchingFast(float const* frames, int width, int height, float* trajectory, float* distances, int numFrames,
                       int T, int referenceFrame, float threshold, float searchRadius) {
    bmTrackStack(false, frames, width, height, trajectory, distances, numFrames, T, referenceFrame, threshold,
                 searchRadius);
}

void BlockMatchingTrack(float const* const* frames, int width, int height, int* rows, int* columns, float* distances,
                        int numFrames, int referenceFrame, float threshold, double searchRadius, bool fullSearch) {
    float reference[kBmBlock];
    blockMatching::copyBlock(frames[referenceFrame], width, rows[referenceFrame], columns[referenceFrame], reference);
    for (int k = referenceFrame - 1; k >= 0; --k) {
        int position[2] = {rows[k + 1], columns[k + 1]};
        float const distance =
            bmSearchIn(fullSearch, frames[k], width, height, reference, threshold, searchRadius, position);
        if (!(distance < threshold)) break;
        rows[k] = position[0];
        columns[k] = position[1];
        distances[k] = distance;
    }
    for (int k = referenceFrame + 1; k < numFrames; ++k) {
        int position[2] = {rows[k - 1], columns[k - 1]};
        float const distance =
            bmSearchIn(fullSearch, frames[k], width, height, reference, threshold, searchRadius, position);
        if (!(distance < threshold)) break;
        rows[k] = position[0];
        columns[k] = position[1];
        distances[k] = distance;
    }
}

void FullSearchSingleFrameSorted(int* positions, float* distances, float const* image, float const* referenceBlock,
                                 int const referencePosition[2], float threshold, int n, double searchRadius, int width,
                                 int height) {
    int const r = static_cast<int>(std::floor(searchRadius));
    int const rowFirst = std::max(referencePosition[0] - r, 1);
    int const rowLast = std::min(height - 7, referencePosition[0] + r);
    int const columnFirst = std::max(referencePosition[1] - r, 1);
    int const columnLast = std::min(width - 7, referencePosition[1] + r);
    // Each candidate goes straight into the sorted list of n in scanning order: the same
    // entries and ties as listing every candidate first, without a heap list per call that
    // could fail to be had.
    int foundRows[kBmMaxGroup];
    int foundColumns[kBmMaxGroup];
    for (int i = 0; i < n; ++i) {
        distances[i] = std::numeric_limits<float>::max();
        foundRows[i] = 0;
        foundColumns[i] = 0;
    }
    // A block row of eight distances fills one AVX2 register.
    detail::runVectorised([&] {
        for (int row = rowFirst; row <= rowLast; ++row) {
            for (int column = columnFirst; column <= columnLast; ++column) {
                float const distance = blockMatching::blockDistance(image, width, row, column, referenceBlock);
                if (!(distance < threshold) || !(distance < distances[n - 1])) continue;
                int slot = n - 1;
                while (slot > 0 && distances[slot - 1] > distance) {
                    distances[slot] = distances[slot - 1];
                    foundRows[slot] = foundRows[slot - 1];
                    foundColumns[slot] = foundColumns[slot - 1];
                    --slot;
                }
                distances[slot] = distance;
                foundRows[slot] = row;
                foundColumns[slot] = column;
            }
        }
    });
    for (int i = 0; i < n; ++i) {
        if (!(distances[i] < threshold)) continue;
        positions[i] = foundRows[i];
        positions[n + i] = foundColumns[i];
    }
}

void BlockMatchingFullSingleFrame(float const* image, int width, int height, int* positions, float* distances, int n,
                                  double searchRadius, float threshold) {
    float reference[kBmBlock];
    int const referencePosition[2] = {positions[0], positions[n]};
    blockMatching::copyBlock(image, width, referencePosition[0], referencePosition[1], reference);
    FullSearchSingleFrameSorted(positions, distances, image, reference, referencePosition, threshold, n, searchRadius,
                                width, height);
}

void BM3D_HT(float* numerator, float* weight, float const* noisy, int width, int /*height*/, float* group,
             int const* positions, float const* psd, float thresholdFactor, float const* linePsd, int n,
             bool countLinesByRows) {
    int const count = bmFilledEntries(positions, std::min(n, kBmMaxGroup));
    // An empty table has no group: cutting a count of 0 would read before the cut table and
    // filter the block at position 0, outside the image.
    if (count == 0) return;
    int const used = blockMatching::powerOfTwoGroupSize(count);
    for (int i = 0; i < used; ++i) {
        blockMatching::copyBlock(noisy, width, positions[i], positions[n + i], group + i * kBmBlock);
    }
    float const lines = static_cast<float>(bmLineShare(positions, n, used, countLinesByRows));
    float work[kBmMaxGroup * kBmBlock];
    F_DCT2_Haar1_8x8(group, work, used);
    int retained = 1;
    for (int k = 1; k < kBmBlock; ++k) {
        float const c = group[k];
        if (c * c < (psd[k] + lines * lines * linePsd[k]) * thresholdFactor) {
            group[k] = 0.0f;
        } else {
            ++retained;
        }
    }
    for (int k = kBmBlock; k < used * kBmBlock; ++k) {
        float const c = group[k];
        if (c * c < psd[k % kBmBlock] * thresholdFactor) {
            group[k] = 0.0f;
        } else {
            ++retained;
        }
    }
    I_DCT2_Haar1_8x8(group, work, used);
    blockMatching::DividedWindow const divided(static_cast<float>(retained));
    for (int i = 0; i < used; ++i) {
        blockMatching::aggregateBlockDivided(numerator, weight, width, positions[i], positions[n + i],
                                             group + i * kBmBlock, divided);
    }
}

void BM3D_WF(float* numerator, float* weight, float const* noisy, float const* basic, int width, int /*height*/,
             float* noisyGroup, float* basicGroup, int const* positions, float const* psd, float const* linePsd, int n,
             bool countLinesByRows) {
    int const count = bmFilledEntries(positions, std::min(n, kBmMaxGroup));
    // An empty table has no group: cutting a count of 0 would read before the cut table and
    // filter the block at position 0, outside the image.
    if (count == 0) return;
    int const used = blockMatching::powerOfTwoGroupSize(count);
    for (int i = 0; i < used; ++i) {
        blockMatching::copyBlock(noisy, width, positions[i], positions[n + i], noisyGroup + i * kBmBlock);
        blockMatching::copyBlock(basic, width, positions[i], positions[n + i], basicGroup + i * kBmBlock);
    }
    float const lines = static_cast<float>(bmLineShare(positions, n, used, countLinesByRows));
    float work[kBmMaxGroup * kBmBlock];
    F_DCT2_Haar1_8x8(noisyGroup, work, used);
    F_DCT2_Haar1_8x8(basicGroup, work, used);
    float energy = 0.0f;
    for (int k = 0; k < used * kBmBlock; ++k) {
        int const index = k % kBmBlock;
        float const b2 = basicGroup[k] * basicGroup[k];
        // The first block adds its line term last: (b² + psd) + c² · linePsd.
        float const denominator = k < kBmBlock ? b2 + psd[index] + lines * lines * linePsd[index] : b2 + psd[index];
        // A zero denominator (no signal where the noise model has no power) keeps nothing.
        float const gain = denominator != 0.0f ? b2 / denominator : 0.0f;
        noisyGroup[k] *= gain;
        energy += gain * gain;
    }
    if (!(energy > 0.0f)) return;
    I_DCT2_Haar1_8x8(noisyGroup, work, used);
    blockMatching::DividedWindow const divided(energy);
    for (int i = 0; i < used; ++i) {
        blockMatching::aggregateBlockDivided(numerator, weight, width, positions[i], positions[n + i],
                                             noisyGroup + i * kBmBlock, divided);
    }
}

void GetShift(double out[2], double t, double s) {
    // The tables hold steps 1 … 32 only: a larger step would read past them and a step below 1
    // would take a modulo by 0.
    int const step = std::clamp(static_cast<int>(s), 1, 32);
    int const first = (step - 1) * step * (2 * step - 1) / 6;  // 1² + … + (step − 1)²
    double const period = static_cast<double>(step) * step;
    // In double: exact for every frame number, where a float modulo rounds past 2^24.
    double offset = std::fmod(t - 1.0, period);
    if (offset < 0.0) offset += period;
    auto const& table = bmShiftTable();
    std::size_t const entry = static_cast<std::size_t>(first) + static_cast<std::size_t>(offset);
    out[0] = table.rows[entry];
    out[1] = table.columns[entry];
}

namespace {

// Adds the windowed block at (row, column): scaled by factor (weight window · factor, numerator
// that times the block) or divided by it (block · window / factor, and the weight window /
// factor taken from `quotients`, computed once per group).
template <bool Divide>
void bmAggregate(float* numerator, float* weight, int width, int row, int column, float const* block, float factor,
                 float const* quotients) {
    std::size_t const origin = static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width) + (column - 1);
    float* num = numerator + origin;
    float* den = weight + origin;
    float const* window = kBmWindow.values;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if constexpr (Divide) {
                float const w = window[y * 8 + x];
                num[x] += block[y * 8 + x] * w / factor;
                den[x] += quotients[y * 8 + x];
            } else {
                float const w = window[y * 8 + x] * factor;
                num[x] += w * block[y * 8 + x];
                den[x] += w;
            }
        }
        num += width;
        den += width;
    }
}

}  // namespace

namespace blockMatching {

float const* aggregationWindow() { return kBmWindow.values; }

void haarForward(float* values, float* out, int n) { bmForwardHaar(values, out, n); }

void haarInverse(float const* in, float* values, int n) { bmInverseHaar(in, values, n); }

int powerOfTwoGroupSize(int count) {
    // The cut table covers counts 1 … 16; other counts would read outside it.
    count = std::clamp(count, 1, kBmMaxGroup);
    return count - LLUT16[count - 1];
}

void copyBlock(float const* image, int width, int row, int column, float* block) {
    float const* source = image + static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width) + (column - 1);
    for (int y = 0; y < 8; ++y) {
        std::memcpy(block + y * 8, source, sizeof(float) * 8);
        source += width;
    }
}

std::vector<std::int32_t> gridPositions(int shift, int step, int last) {
    std::vector<std::int32_t> list{1};
    for (int p = shift + 1; p <= last; p += step) list.push_back(p);
    list.push_back(last);
    return list;
}

void aggregateBlock(float* numerator, float* weight, int width, int row, int column, float const* block, float scale) {
    bmAggregate<false>(numerator, weight, width, row, column, block, scale, nullptr);
}

DividedWindow::DividedWindow(float divisorOfGroup) : divisor(divisorOfGroup) {
    for (int k = 0; k < 64; ++k) quotients[k] = kBmWindow.values[k] / divisor;
}

void aggregateBlockDivided(float* numerator, float* weight, int width, int row, int column, float const* block,
                           DividedWindow const& window) {
    bmAggregate<true>(numerator, weight, width, row, column, block, window.divisor, window.quotients);
}

}  // namespace blockMatching

}  // namespace quarn::filterChain
