#include "core/filterchain/cpu/LpaIciKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quarn::filterChain {

namespace {

constexpr int kLpaDx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kLpaDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// The LPA kernels by reach − 1 and tap: tap 0 is the smoothing weight minus 1, so each kernel
// gives the smoothed value minus the centre. Reaches 1 and 4 are not used.
constexpr float kLpaKernels[5][5] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {-0.35f, 0.35f, 0.0f, 0.0f, 0.0f},
    {-0.591667f, 0.333333f, 0.258333f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {-0.76f, 0.22f, 0.2f, 0.18f, 0.16f},
};

// The norms of the smoothing weights of reaches 2, 3 and 5: the confidence half-widths per
// unit of gamma × sigma.
constexpr float kIciNorms[3] = {0.73824114f, 0.58701164f, 0.45166358f};

// The value every response takes where the kernel would leave the plane.
constexpr float kLpaOutside = 10000.0f;

using SectorTriangleGrid = int[9][9];

// The base triangle of axis reach S and diagonal reach D, the axis ray pointing right and the
// diagonal up-right: row k (dy = −k) holds len(k) points from dx = k.
void baseSectorTriangle(int axisReach, int diagonalReach, SectorTriangleGrid grid) {
    std::memset(grid, 0, sizeof(SectorTriangleGrid));
    // q(2) is the double just above 1, so that an exact ratio of 1 truncates to 0.
    double const q = diagonalReach == 2 ? std::nextafter(1.0, 2.0) : diagonalReach == 3 ? 2.0 : 4.0;
    for (int k = 0; k < diagonalReach; ++k) {
        int const length = k == 0 ? axisReach
                                  : static_cast<int>(axisReach - k - k * static_cast<double>(axisReach - diagonalReach) / q);
        for (int dx = k; dx < k + length && dx <= 4; ++dx) grid[4 - k][dx + 4] = 1;
    }
}

SectorPoints sectorPointsFromGrid(SectorTriangleGrid const grid) {
    SectorPoints points;
    for (int dx = -4; dx <= 4; ++dx) {
        for (int dy = -4; dy <= 4; ++dy) {
            if (grid[dy + 4][dx + 4] == 0 || points.count == 10) continue;
            points.dx[points.count] = static_cast<std::int8_t>(dx);
            points.dy[points.count] = static_cast<std::int8_t>(dy);
            ++points.count;
        }
    }
    return points;
}

// Sector t with first reach hA and second reach hB.
SectorPoints buildSectorPoints(int t, int hB, int hA) {
    SectorTriangleGrid base;
    SectorTriangleGrid turned;
    if (b_mod(t) == 0.0) {
        // The first ray is an axis: it stays, the diagonal goes to the next sector.
        baseSectorTriangle(hA, hB, base);
        base[4][4] = 0;
        for (int k = 1; k <= 4; ++k) base[4 - k][4 + k] = 0;
        rot90(base, t / 2, turned);
    } else {
        // The first ray is a diagonal: it stays, the axis goes to the next sector.
        baseSectorTriangle(hB, hA, base);
        base[4][4] = 0;
        for (int i = 1; i <= 4; ++i) base[4][4 + i] = 0;
        SectorTriangleGrid transposed;
        for (int r = 0; r < 9; ++r) {
            for (int c = 0; c < 9; ++c) transposed[r][c] = base[c][r];
        }
        rot90(transposed, static_cast<int>(c_mod((t - 1) / 2 + 2)), turned);
    }
    return sectorPointsFromGrid(turned);
}

struct SectorPointsTable {
    SectorPoints sectors[8][5][5];  // [t][hB − 1][hA − 1]; reach 4 stays empty
};

SectorPointsTable buildSectorPointsTable() {
    SectorPointsTable table;
    for (int t = 0; t < 8; ++t) {
        for (int hB : lpaScaleSet) {
            for (int hA : lpaScaleSet) table.sectors[t][hB - 1][hA - 1] = buildSectorPoints(t, hB, hA);
        }
    }
    return table;
}

int triangleBlock(int t, int hB, int hA) { return t * 275 + (hB - 1) * 55 + (hA - 1) * 11; }

}  // namespace

double b_mod(double x) { return x - std::floor(x / 2.0) * 2.0; }

double c_mod(double x) { return x - std::floor(x / 4.0) * 4.0; }

void rot90(int const in[9][9], int k, int out[9][9]) {
    int current[9][9];
    std::memcpy(current, in, sizeof(current));
    int const turns = static_cast<int>(c_mod(k));
    for (int turn = 0; turn < turns; ++turn) {
        int next[9][9];
        // (dx, dy) → (dy, −dx): right turns to up as displayed with y downwards.
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) next[-dx + 4][dy + 4] = current[dy + 4][dx + 4];
        }
        std::memcpy(current, next, sizeof(current));
    }
    std::memcpy(out, current, sizeof(current));
}

double rt_roundd(double x) {
    // From 2^52 on every double is a whole number already.
    if (std::fabs(x) >= 4503599627370496.0) return x;
    return x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
}

SectorPoints const& sectorPoints(int t, int hB, int hA) {
    static SectorPointsTable const table = buildSectorPointsTable();
    return table.sectors[t][hB - 1][hA - 1];
}

void buildTriangleMasks(emxArray_real_T const* sizes, int (*masks)[kTriangleMaskRow]) {
    int const rows = sizes->sizes[0];
    for (int l = 0; l < 3; ++l) {
        int* row = masks[l];
        std::fill(row, row + kTriangleMaskRow, 0);
        int const width = static_cast<int>(rt_roundd(sizes->elements[l + rows]));
        for (int t = 0; t < 8; ++t) {
            for (int hB : lpaScaleSet) {
                for (int hA : lpaScaleSet) {
                    SectorPoints const& points = sectorPoints(t, hB, hA);
                    int* block = row + triangleBlock(t, hB, hA);
                    block[0] = points.count;
                    for (int m = 0; m < points.count; ++m) block[1 + m] = -(points.dx[m] + width * points.dy[m]);
                }
            }
        }
    }
}

void function_AnisLPA8_omp(float const* visual, float* responses, int width, int height) {
    std::size_t const n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (int direction = 0; direction < 8; ++direction) {
        for (int slot = 1; slot <= 3; ++slot) {
            int const reach = lpaScaleSet[slot];
            float const* kernel = kLpaKernels[reach - 1];
            float* out = responses + direction * 4 * n + slot * n;
            for (std::size_t i = 0; i < n; ++i) out[i] = kernel[0] * visual[i];
            std::ptrdiff_t const step = kLpaDx[direction] + static_cast<std::ptrdiff_t>(width) * kLpaDy[direction];
            for (int tap = 1; tap < reach; ++tap) {
                for (int y = reach - 1; y <= height - reach; ++y) {
                    for (int x = reach - 1; x <= width - reach; ++x) {
                        std::ptrdiff_t const p = x + static_cast<std::ptrdiff_t>(width) * y;
                        out[p] += kernel[tap] * visual[p + tap * step];
                    }
                }
            }
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    if (x < reach - 1 || x > width - reach || y < reach - 1 || y > height - reach) {
                        out[x + static_cast<std::ptrdiff_t>(width) * y] = kLpaOutside;
                    }
                }
            }
        }
    }
}

void function_ICI8_omp(float const* responses, int* scales, int width, int height, float gamma, float sigma) {
    std::size_t const n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    float const f = gamma * sigma;
    float const halfWidths[3] = {kIciNorms[0] * f, kIciNorms[1] * f, kIciNorms[2] * f};
    for (int direction = 0; direction < 8; ++direction) {
        float const* block = responses + direction * 4 * n;
        int* out = scales + direction * n;
        for (std::size_t i = 0; i < n; ++i) {
            float upper = f;
            float lower = -f;
            int count = 0;
            for (int slot = 1; slot <= 3; ++slot) {
                float const y = block[slot * n + i];
                float const top = y + halfWidths[slot - 1];
                float const bottom = y - halfWidths[slot - 1];
                // A NaN bound keeps the previous one.
                if (top < upper) upper = top;
                if (bottom > lower) lower = bottom;
                count += upper >= lower ? 1 : 0;
            }
            out[i] = count;
        }
    }
}

void function_AdaptiveShapeNA_omp(float* estimate, float* shapeAccumulator, float* shapeWeights, int* shapeCoverage,
                                  int const* scales, int width, int height, int overlapLimit, int maskRow,
                                  int const (*masks)[kTriangleMaskRow]) {
    std::int64_t const n = static_cast<std::int64_t>(width) * height;
    std::fill(shapeWeights, shapeWeights + std::max<std::int64_t>(n, 0), std::numeric_limits<float>::epsilon());
    std::fill(shapeAccumulator, shapeAccumulator + std::max<std::int64_t>(n, 0), 0.0f);
    std::fill(shapeCoverage, shapeCoverage + std::max<std::int64_t>(n, 0), 0);
    if (n < 1) return;
    int const* row = masks[maskRow];
    std::int64_t shape[81];
    for (std::int64_t i = 0; i < n; ++i) {
        if (shapeCoverage[i] >= overlapLimit) continue;
        int const x = static_cast<int>(i % width);
        int const y = static_cast<int>(i / width);
        // Sector points lie within 4 pixels of the centre: far enough from every edge, none
        // can leave the plane.
        bool const inner = x >= 4 && x < width - 4 && y >= 4 && y < height - 4;
        int length = 0;
        shape[length++] = i;
        float sum = estimate[i];
        for (int t = 0; t < 8; ++t) {
            int const sA = std::clamp(scales[((t + 4) % 8) * n + i], 0, 3);
            int const sB = std::clamp(scales[((t + 5) % 8) * n + i], 0, 3);
            int const hA = lpaScaleSet[sA];
            int const hB = lpaScaleSet[sB];
            int const* block = row + triangleBlock(t, hB, hA);
            SectorPoints const& points = sectorPoints(t, hB, hA);
            int const count = std::min(block[0], points.count);
            for (int m = 0; m < count; ++m) {
                // A point beyond an edge would wrap into another row or leave the plane.
                if (!inner) {
                    int const px = x + points.dx[m];
                    int const py = y + points.dy[m];
                    if (px < 0 || px >= width || py < 0 || py >= height) continue;
                }
                std::int64_t const k = i - block[1 + m];
                if (k < 0 || k >= n) continue;
                shape[length++] = k;
                sum += estimate[k];
            }
        }
        float const g = 1.0f / static_cast<float>(length);
        float const contribution = g * (sum * g);
        // The members are distinct pixels, so one pass gives what three passes in turn give.
        for (int m = 0; m < length; ++m) {
            shapeAccumulator[shape[m]] += contribution;
            shapeWeights[shape[m]] += g;
            shapeCoverage[shape[m]] += 1;
        }
    }
    for (std::int64_t i = 0; i < n; ++i) estimate[i] = shapeAccumulator[i] / shapeWeights[i];
}

}  // namespace quarn::filterChain
