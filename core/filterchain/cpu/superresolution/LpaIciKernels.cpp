#include "core/filterchain/cpu/superresolution/LpaIciKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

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

// The 9 × 9 window of places around a shape's centre, by dy then dx from −4 to 4.
constexpr int kShapeWindowSide = 9;
constexpr int kShapeWindowPlaces = kShapeWindowSide * kShapeWindowSide;
constexpr int kShapeWindowCentre = kShapeWindowPlaces / 2;

int shapeWindowPlace(int dx, int dy) { return (dy + 4) * kShapeWindowSide + dx + 4; }

// One sector of a mask row: its offsets in the row, the points they stand for (at most as
// many as both have) and the window places of those points. matchesPoints says that every
// offset is that of its point in a plane of the pass's width: around a centre 4 pixels or
// more from every edge the sector then covers exactly its window places.
struct ShapeSector {
    int count = 0;
    int const* offsets = nullptr;
    SectorPoints const* points = nullptr;
    bool matchesPoints = false;
    std::uint8_t window[kShapeWindowPlaces] = {};
};

// The sectors of one mask row by sector and reach indices, looked up once per pass.
class ShapeSectorTable {
public:
    ShapeSectorTable(int const* maskRow, int width) {
        for (int t = 0; t < 8; ++t) {
            for (int a = 0; a < 4; ++a) {
                for (int b = 0; b < 4; ++b) {
                    int const hA = lpaScaleSet[a];
                    int const hB = lpaScaleSet[b];
                    int const* block = maskRow + triangleBlock(t, hB, hA);
                    ShapeSector& sector = sectors_[t][a][b];
                    sector.points = &sectorPoints(t, hB, hA);
                    // A point is kept out of the plane by its (dx, dy), which an offset alone
                    // does not give once the plane is narrower than the 9-pixel window; counts
                    // beyond the sector's own points would have no position to check, and
                    // beyond 10 would read the next block.
                    sector.count = std::min(block[0], sector.points->count);
                    sector.offsets = block + 1;
                    sector.matchesPoints = true;
                    for (int m = 0; m < sector.count; ++m) {
                        int const dx = sector.points->dx[m];
                        int const dy = sector.points->dy[m];
                        sector.matchesPoints &= static_cast<std::int64_t>(sector.offsets[m]) ==
                                                -(dx + static_cast<std::int64_t>(width) * dy);
                        sector.window[shapeWindowPlace(dx, dy)] = 1;
                    }
                    allMatchPoints_ &= sector.matchesPoints;
                }
            }
        }
    }

    // Sector t with first reach index a and second reach index b (0 … 3 each).
    ShapeSector const& at(int t, int a, int b) const { return sectors_[t][a][b]; }

    // Every sector matches its points: a shape then holds each pixel of its window at most
    // once, and no other pixel.
    bool allMatchPoints() const { return allMatchPoints_; }

private:
    ShapeSector sectors_[8][4][4];
    bool allMatchPoints_ = true;
};

// The reach indices (0 … 3) of pixel i in the eight directions, two bits each: pixels with
// one code have the same shape.
int shapeReachCode(int const* scales, std::int64_t n, std::int64_t i) {
    int code = 0;
    for (int direction = 0; direction < 8; ++direction) {
        code |= std::clamp(scales[direction * n + i], 0, 3) << (2 * direction);
    }
    return code;
}

int shapeReachIndex(int code, int direction) { return (code >> (2 * (direction % 8))) & 3; }

// The running sums every shape adds its share to.
struct ShapeSums {
    float* accumulator;
    float* weights;
    int* coverage;
};

// One shape: the sum of the estimate over its pixels, added in their order (the centre, then
// sector by sector), and the pixels as offsets from the centre.
class ShapeMembers {
public:
    void gather(std::int64_t i, int code, float const* estimate, int width, int height, ShapeSectorTable const& table) {
        std::int64_t const n = static_cast<std::int64_t>(width) * height;
        int const x = static_cast<int>(i % width);
        int const y = static_cast<int>(i / width);
        // Sector points lie within 4 pixels of the centre: far enough from every edge, none
        // can leave the plane.
        bool const inner = x >= 4 && x < width - 4 && y >= 4 && y < height - 4;
        length_ = 0;
        offsets_[length_++] = 0;
        sum_ = estimate[i];
        for (int t = 0; t < 8; ++t) {
            ShapeSector const& sector = table.at(t, shapeReachIndex(code, t + 4), shapeReachIndex(code, t + 5));
            for (int m = 0; m < sector.count; ++m) {
                // A point beyond an edge would wrap into another row or leave the plane.
                if (!inner) {
                    int const px = x + sector.points->dx[m];
                    int const py = y + sector.points->dy[m];
                    if (px < 0 || px >= width || py < 0 || py >= height) continue;
                }
                std::int64_t const k = i - sector.offsets[m];
                if (k < 0 || k >= n) continue;
                offsets_[length_++] = -sector.offsets[m];
                sum_ += estimate[k];
            }
        }
    }

    void spread(std::int64_t i, ShapeSums const& sums) const {
        float const g = 1.0f / static_cast<float>(length_);
        float const contribution = g * (sum_ * g);
        // The members are distinct pixels, so one pass gives what three passes in turn give.
        for (int m = 0; m < length_; ++m) {
            std::int64_t const k = i + offsets_[m];
            sums.accumulator[k] += contribution;
            sums.weights[k] += g;
            sums.coverage[k] += 1;
        }
    }

private:
    float sum_ = 0.0f;
    int length_ = 0;
    std::int32_t offsets_[kShapeWindowPlaces];  // the centre and 8 sectors of at most 10 points
};

// kLanes consecutive centres of one row with one shape whose sectors match their points, all
// 4 pixels or more from every edge: each lane's sum adds the same pixels in the same order as
// ShapeMembers does, and every pixel receives the lanes' shares in the order of their centres,
// as one centre after the other would give them.
class ShapeLaneGroup {
public:
    static constexpr int kLanes = 8;
    // Lane-wise IEEE operations: one AVX2 register, or two SSE2 registers in the baseline.
    using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
    using Ints = int __attribute__((vector_size(kLanes * sizeof(int))));

    // True when the centres from i on qualify; codes holds their reach codes.
    static bool fits(int x, int y, int width, int height, int const* codes, ShapeSectorTable const& table) {
        if (x < 4 || x + kLanes > width - 4 || y < 4 || y >= height - 4) return false;
        for (int lane = 1; lane < kLanes; ++lane) {
            if (codes[lane] != codes[0]) return false;
        }
        for (int t = 0; t < 8; ++t) {
            if (!table.at(t, shapeReachIndex(codes[0], t + 4), shapeReachIndex(codes[0], t + 5)).matchesPoints) {
                return false;
            }
        }
        return true;
    }

    template <typename Lanes, typename T>
    static void addTo(T* target, Lanes const& values) {
        Lanes lanes;
        std::memcpy(&lanes, target, sizeof lanes);
        lanes += values;
        std::memcpy(target, &lanes, sizeof lanes);
    }

    void run(std::int64_t i, int code, float const* estimate, int width, ShapeSectorTable const& table,
             ShapeSums const& sums) {
        std::uint8_t window[kShapeWindowPlaces] = {};
        window[kShapeWindowCentre] = 1;
        int length = 1;
        Floats sum;
        std::memcpy(&sum, estimate + i, sizeof sum);
        for (int t = 0; t < 8; ++t) {
            ShapeSector const& sector = table.at(t, shapeReachIndex(code, t + 4), shapeReachIndex(code, t + 5));
            for (int m = 0; m < sector.count; ++m) {
                Floats point;
                std::memcpy(&point, estimate + (i - sector.offsets[m]), sizeof point);
                sum += point;
            }
            for (int p = 0; p < kShapeWindowPlaces; ++p) window[p] |= sector.window[p];
            length += sector.count;
        }
        float const g = 1.0f / static_cast<float>(length);
        Floats const contribution = g * (sum * g);
        Floats const share = Floats{} + g;
        Ints const one = Ints{} + 1;
        // Pixel k lies at place k − c of centre c: along a window row the later centres meet
        // it at the lower places, so the places are taken from right to left. The rows take
        // turns, so that a place's sums are stored well before the next place reloads them.
        std::int64_t const corner = i - 4 - 4 * static_cast<std::int64_t>(width);
        for (int d = kShapeWindowSide - 1; d >= 0; --d) {
            for (int r = 0; r < kShapeWindowSide; ++r) {
                if (window[r * kShapeWindowSide + d] == 0) continue;
                std::int64_t const k = corner + r * static_cast<std::int64_t>(width) + d;
                addTo(sums.accumulator + k, contribution);
                addTo(sums.weights + k, share);
                addTo(sums.coverage + k, one);
            }
        }
    }
};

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
    // Compared against one half first: x + 0.5 itself rounds up for the double just below it.
    if (x >= 0.5) return std::floor(x + 0.5);
    if (x > -0.5) return x * 0.0;
    return std::ceil(x - 0.5);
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
    ShapeSectorTable const sectors(masks[maskRow], width);
    ShapeSums const sums{shapeAccumulator, shapeWeights, shapeCoverage};
    ShapeMembers members;
    // Where every sector matches its points, a pixel lies in at most 81 shapes (those centred
    // in its window), so a limit beyond that makes every pixel a centre.
    if (overlapLimit <= kShapeWindowPlaces || !sectors.allMatchPoints()) {
        for (std::int64_t i = 0; i < n; ++i) {
            if (shapeCoverage[i] >= overlapLimit) continue;
            members.gather(i, shapeReachCode(scales, n, i), estimate, width, height, sectors);
            members.spread(i, sums);
        }
    } else {
        // Every pixel is a centre: runs of centres with one shape go lane by lane.
        std::vector<int> codes(static_cast<std::size_t>(width) + ShapeLaneGroup::kLanes);
        detail::runVectorised([&] {
            ShapeLaneGroup group;
            for (int y = 0; y < height; ++y) {
                std::int64_t const rowStart = static_cast<std::int64_t>(width) * y;
                for (int x = 0; x < width; ++x) codes[x] = shapeReachCode(scales, n, rowStart + x);
                int x = 0;
                while (x < width) {
                    std::int64_t const i = rowStart + x;
                    if (ShapeLaneGroup::fits(x, y, width, height, codes.data() + x, sectors)) {
                        group.run(i, codes[x], estimate, width, sectors, sums);
                        x += ShapeLaneGroup::kLanes;
                    } else {
                        members.gather(i, codes[x], estimate, width, height, sectors);
                        members.spread(i, sums);
                        ++x;
                    }
                }
            }
        });
    }
    for (std::int64_t i = 0; i < n; ++i) estimate[i] = shapeAccumulator[i] / shapeWeights[i];
}

}  // namespace quarn::filterChain
