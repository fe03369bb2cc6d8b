#include "core/filterchain/cpu/kernels/ParallelCorrectionKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "core/filterchain/cpu/kernels/KernelScratch.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain {
namespace {

using Byte = std::uint8_t;
using detail::rowOf;

constexpr int clampIndex(int v, int last) noexcept { return v < 0 ? 0 : (v > last ? last : v); }

// ---------------------------------------------------------------------------------------
// Dead-pixel map.

struct DeadPixelSettings {
    int highDamping, mediumDamping, lowDamping, noDetectionDamping;
    int lowThreshold, mediumThreshold, highThreshold;
};

struct Direction {
    int dx, dy;
};
constexpr Direction kDirections[8] = {{-1, 0}, {1, -1}, {1, 0}, {-1, -1}, {-1, 1}, {1, 1}, {0, -1}, {0, 1}};

// The new map value from the counts of directions above the three thresholds.
inline Byte mapUpdate(int sumLow, int sumMed, int sumHigh, int old, DeadPixelSettings const& s) noexcept {
    int update = 0;
    int damping = s.noDetectionDamping;
    if (sumHigh >= 6 || sumMed >= 7 || sumLow >= 8) {
        update = 255;
        damping = sumHigh == 8 ? s.highDamping : (sumHigh == 7 || sumMed == 8) ? s.mediumDamping : s.lowDamping;
    }
    return static_cast<Byte>(((32 - damping) * update + damping * old) / 32);
}

// rows[2 + k] is image row y + k clamped to the image.
Byte deadPixelScalar(const std::uint16_t* const (&rows)[5], int x, int width, int old,
                     DeadPixelSettings const& s) noexcept {
    const int last = width - 1;
    const int c = rows[2][x];
    int sumLow = 0;
    int sumMed = 0;
    int sumHigh = 0;
    for (Direction const& d : kDirections) {
        const int near = rows[2 + d.dy][clampIndex(x + d.dx, last)];
        const int far = rows[2 + 2 * d.dy][clampIndex(x + 2 * d.dx, last)];
        const int opposite = rows[2 - d.dy][clampIndex(x - d.dx, last)];
        const int ls = std::abs(c - (2 * near - far)) - std::abs(opposite - (3 * near - 2 * far));
        sumLow += ls > s.lowThreshold ? 1 : 0;
        sumMed += ls > s.mediumThreshold ? 1 : 0;
        sumHigh += ls > s.highThreshold ? 1 : 0;
    }
    return mapUpdate(sumLow, sumMed, sumHigh, old, s);
}

QUARN_TARGET_AVX2 inline __m256i load8(const std::uint16_t* p) noexcept {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight pixels x … x + 7, from rows readable two columns beyond them on either side.
[[gnu::always_inline]] QUARN_TARGET_AVX2 inline void deadPixel8(const std::uint16_t* const (&rows)[5], int x, Byte* map,
                                  DeadPixelSettings const& s) noexcept {
    const __m256i c = load8(rows[2] + x);
    const __m256i low = _mm256_set1_epi32(s.lowThreshold);
    const __m256i medium = _mm256_set1_epi32(s.mediumThreshold);
    const __m256i high = _mm256_set1_epi32(s.highThreshold);
    __m256i sumLow = _mm256_setzero_si256();
    __m256i sumMed = _mm256_setzero_si256();
    __m256i sumHigh = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (Direction const& d : kDirections) {
        const __m256i near = load8(rows[2 + d.dy] + x + d.dx);
        const __m256i far = load8(rows[2 + 2 * d.dy] + x + 2 * d.dx);
        const __m256i opposite = load8(rows[2 - d.dy] + x - d.dx);
        const __m256i estimate1 = _mm256_sub_epi32(_mm256_add_epi32(near, near), far);
        const __m256i estimate2 = _mm256_add_epi32(estimate1, _mm256_sub_epi32(near, far));
        const __m256i ls = _mm256_sub_epi32(_mm256_abs_epi32(_mm256_sub_epi32(c, estimate1)),
                                            _mm256_abs_epi32(_mm256_sub_epi32(opposite, estimate2)));
        // The comparison masks are −1 where true.
        sumLow = _mm256_sub_epi32(sumLow, _mm256_cmpgt_epi32(ls, low));
        sumMed = _mm256_sub_epi32(sumMed, _mm256_cmpgt_epi32(ls, medium));
        sumHigh = _mm256_sub_epi32(sumHigh, _mm256_cmpgt_epi32(ls, high));
    }
    const __m256i detected = _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(sumHigh, _mm256_set1_epi32(5)),
                                                             _mm256_cmpgt_epi32(sumMed, _mm256_set1_epi32(6))),
                                             _mm256_cmpeq_epi32(sumLow, _mm256_set1_epi32(8)));
    const __m256i highCase = _mm256_cmpeq_epi32(sumHigh, _mm256_set1_epi32(8));
    const __m256i mediumCase = _mm256_or_si256(_mm256_cmpeq_epi32(sumHigh, _mm256_set1_epi32(7)),
                                               _mm256_cmpeq_epi32(sumMed, _mm256_set1_epi32(8)));
    __m256i damping =
        _mm256_blendv_epi8(_mm256_set1_epi32(s.lowDamping), _mm256_set1_epi32(s.mediumDamping), mediumCase);
    damping = _mm256_blendv_epi8(damping, _mm256_set1_epi32(s.highDamping), highCase);
    damping = _mm256_blendv_epi8(_mm256_set1_epi32(s.noDetectionDamping), damping, detected);
    const __m256i update = _mm256_and_si256(detected, _mm256_set1_epi32(255));
    const __m256i old = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(map + x)));
    const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_set1_epi32(32), damping), update),
                                         _mm256_mullo_epi32(damping, old));
    // Division by 32 truncating toward zero, then the low byte, as the scalar form stores it.
    const __m256i quotient = _mm256_srai_epi32(
        _mm256_add_epi32(sum, _mm256_and_si256(_mm256_srai_epi32(sum, 31), _mm256_set1_epi32(31))), 5);
    const __m256i bytes = _mm256_and_si256(quotient, _mm256_set1_epi32(255));
    const __m256i words = _mm256_packus_epi32(bytes, bytes);  // within halves: [0..3 0..3 | 4..7 4..7]
    const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    // packed holds 0..3, 0..3, 4..7, 4..7: keep the first of each pair of dwords.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(map + x), _mm_shuffle_epi32(packed, _MM_SHUFFLE(3, 1, 2, 0)));
}

// The widest spread (largest minus smallest value) of the five rows for which the 16-bit
// form is exact. Both differences in ls, c − 2·near + far and opposite − 3·near + 2·far,
// have coefficients that sum to zero, so they lie within ±3 × spread, and wrapping 16-bit
// arithmetic gives their true values while that fits: then |ls| ≤ 3 × spread too.
constexpr int kNarrowSpread = 32767 / 3;

// A threshold for 16-bit lanes: every ls of the 16-bit form lies in −32766 … 32766, so
// clamping the threshold to the 16-bit range changes no comparison.
constexpr std::int16_t narrowThreshold(int threshold) noexcept {
    return static_cast<std::int16_t>(threshold < -32768 ? -32768 : (threshold > 32767 ? 32767 : threshold));
}

struct Extremes {
    int lowest, highest;
};

QUARN_TARGET_AVX2 Extremes extremesOf(const std::uint16_t* row, int width) noexcept {
    __m256i lowest = _mm256_set1_epi16(-1);
    __m256i highest = _mm256_setzero_si256();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        lowest = _mm256_min_epu16(lowest, v);
        highest = _mm256_max_epu16(highest, v);
    }
    alignas(32) std::uint16_t lows[16];
    alignas(32) std::uint16_t highs[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), lowest);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), highest);
    int low = 65535;
    int high = 0;
    for (int k = 0; k < 16; ++k) {
        low = std::min<int>(low, lows[k]);
        high = std::max<int>(high, highs[k]);
    }
    for (; x < width; ++x) {
        low = std::min<int>(low, row[x]);
        high = std::max<int>(high, row[x]);
    }
    return {low, high};
}

constexpr int roundUpTo16(int v) noexcept { return (v + 15) / 16 * 16; }

// Copies of the image rows that the five-row windows read, each with two copies of its
// first value before it and copies of its last value after it up to whole 16-pixel steps
// (and two beyond): a clamped neighbour column becomes a plain offset, so every pixel of
// a row takes the vector steps. A window's rows lie within five consecutive image rows, so
// row r lives in slot r mod 5 and is copied once while the windows pass over it.
class PaddedRows {
public:
    static constexpr int kSlots = 5;

    // The 16-bit values of the slots of an image width wide.
    static std::size_t valueCount(int width) noexcept {
        return static_cast<std::size_t>(kSlots) * static_cast<std::size_t>(strideFor(width));
    }

    // Over kernel scratch holding valueCount(width) values.
    PaddedRows(int width, std::uint16_t* values) noexcept : width_(width), stride_(strideFor(width)), values_(values) {}

    // Image row r (its pixels from the returned pointer on), given its first pixel.
    QUARN_TARGET_AVX2 const std::uint16_t* row(int r, const std::uint16_t* source) noexcept {
        const int slot = r % kSlots;
        std::uint16_t* padded = values_ + static_cast<std::size_t>(slot) * stride_;
        if (rows_[slot] != r) {
            rows_[slot] = r;
            extremes_[slot] = extremesOf(source, width_);
            std::fill(padded, padded + 2, source[0]);
            std::copy(source, source + width_, padded + 2);
            std::fill(padded + 2 + width_, padded + stride_, source[width_ - 1]);
        }
        return padded + 2;
    }

    // The spread of the rows last returned for r0 … r4 (largest minus smallest value).
    int spread(const int (&rows)[5]) const noexcept {
        int lowest = 65535;
        int highest = 0;
        for (int r : rows) {
            Extremes const& e = extremes_[r % kSlots];
            lowest = std::min(lowest, e.lowest);
            highest = std::max(highest, e.highest);
        }
        return highest - lowest;
    }

private:
    static int strideFor(int width) noexcept { return roundUpTo16(width) + 4; }

    int width_;
    int stride_;
    std::uint16_t* values_;
    int rows_[kSlots] = {-1, -1, -1, -1, -1};
    Extremes extremes_[kSlots] = {};
};

// The vector path's working memory in one scratch slot: the padded rows, then a copy of the
// map row of whole 16-pixel steps.
struct DeadPixelScratch {
    static std::size_t rowsBytes(int width) noexcept { return PaddedRows::valueCount(width) * sizeof(std::uint16_t); }
    static std::size_t bytes(int width) noexcept {
        return rowsBytes(width) + static_cast<std::size_t>(roundUpTo16(width));
    }
};

QUARN_TARGET_AVX2 inline __m256i load16(const std::uint16_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QUARN_TARGET_AVX2 inline __m256i damping16(int damping) noexcept {
    return _mm256_set1_epi16(static_cast<std::int16_t>(damping));
}

// Sixteen pixels x … x + 15 in 16-bit lanes, rows read as deadPixel8 reads them:
// the same counts and map values as deadPixel8 where the window's spread is at most
// kNarrowSpread and the dampings lie in 0 … 32 (so the map sums stay in 0 … 8160).
[[gnu::always_inline]] QUARN_TARGET_AVX2 inline void deadPixel16(const std::uint16_t* const (&rows)[5], int x,
                                                                Byte* map, DeadPixelSettings const& s) noexcept {
    const __m256i c = load16(rows[2] + x);
    const __m256i low = _mm256_set1_epi16(narrowThreshold(s.lowThreshold));
    const __m256i medium = _mm256_set1_epi16(narrowThreshold(s.mediumThreshold));
    const __m256i high = _mm256_set1_epi16(narrowThreshold(s.highThreshold));
    __m256i sumLow = _mm256_setzero_si256();
    __m256i sumMed = _mm256_setzero_si256();
    __m256i sumHigh = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (Direction const& d : kDirections) {
        const __m256i near = load16(rows[2 + d.dy] + x + d.dx);
        const __m256i far = load16(rows[2 + 2 * d.dy] + x + 2 * d.dx);
        const __m256i opposite = load16(rows[2 - d.dy] + x - d.dx);
        const __m256i step = _mm256_sub_epi16(near, far);
        const __m256i estimate1 = _mm256_add_epi16(near, step);
        const __m256i estimate2 = _mm256_add_epi16(estimate1, step);
        const __m256i ls = _mm256_sub_epi16(_mm256_abs_epi16(_mm256_sub_epi16(c, estimate1)),
                                            _mm256_abs_epi16(_mm256_sub_epi16(opposite, estimate2)));
        sumLow = _mm256_sub_epi16(sumLow, _mm256_cmpgt_epi16(ls, low));
        sumMed = _mm256_sub_epi16(sumMed, _mm256_cmpgt_epi16(ls, medium));
        sumHigh = _mm256_sub_epi16(sumHigh, _mm256_cmpgt_epi16(ls, high));
    }
    const __m256i detected = _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi16(sumHigh, _mm256_set1_epi16(5)),
                                                             _mm256_cmpgt_epi16(sumMed, _mm256_set1_epi16(6))),
                                             _mm256_cmpeq_epi16(sumLow, _mm256_set1_epi16(8)));
    const __m256i highCase = _mm256_cmpeq_epi16(sumHigh, _mm256_set1_epi16(8));
    const __m256i mediumCase = _mm256_or_si256(_mm256_cmpeq_epi16(sumHigh, _mm256_set1_epi16(7)),
                                               _mm256_cmpeq_epi16(sumMed, _mm256_set1_epi16(8)));
    __m256i damping = _mm256_blendv_epi8(damping16(s.lowDamping), damping16(s.mediumDamping), mediumCase);
    damping = _mm256_blendv_epi8(damping, damping16(s.highDamping), highCase);
    damping = _mm256_blendv_epi8(damping16(s.noDetectionDamping), damping, detected);
    const __m256i update = _mm256_and_si256(detected, _mm256_set1_epi16(255));
    const __m256i old = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(map + x)));
    const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(_mm256_set1_epi16(32), damping), update),
                                         _mm256_mullo_epi16(damping, old));
    const __m256i quotient = _mm256_srli_epi16(sum, 5);
    // Within halves: [0..7 0..7 | 8..15 8..15]; the first and third quarters hold 0..15.
    const __m256i packed = _mm256_packus_epi16(quotient, quotient);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(map + x),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0))));
}

inline bool dampingInRange(int damping) noexcept { return damping >= 0 && damping <= 32; }

// The 16-bit form may run on this row.
inline bool narrowFormFits(int spread, DeadPixelSettings const& s) noexcept {
    return spread <= kNarrowSpread && dampingInRange(s.highDamping) && dampingInRange(s.mediumDamping) &&
           dampingInRange(s.lowDamping) && dampingInRange(s.noDetectionDamping);
}

// One row from padded rows, into a copy of the map row of whole 16-pixel steps (columns).
QUARN_TARGET_AVX2 void deadPixelRowAvx2(const std::uint16_t* const (&rowsIn)[5], bool narrow, Byte* map,
                                        int columns, DeadPixelSettings const& settings) noexcept {
    // Copies the map's byte stores cannot alias, so they stay in registers.
    const std::uint16_t* const rows[5] = {rowsIn[0], rowsIn[1], rowsIn[2], rowsIn[3], rowsIn[4]};
    const DeadPixelSettings s = settings;
    if (narrow) {
        for (int x = 0; x < columns; x += 16) {
            deadPixel16(rows, x, map, s);
        }
    } else {
        for (int x = 0; x < columns; x += 8) {
            deadPixel8(rows, x, map, s);
        }
    }
}

void deadPixelRowScalar(const std::uint16_t* const (&rows)[5], Byte* map, int width,
                        DeadPixelSettings const& s) noexcept {
    for (int x = 0; x < width; ++x) {
        map[x] = deadPixelScalar(rows, x, width, map[x], s);
    }
}

// ---------------------------------------------------------------------------------------
// Replacement.

// The neighbour columns of x in a map W wide: column 0 uses column 1 on both sides, the
// last column the one before it on both sides.
struct Neighbours {
    int left, right;
};
inline Neighbours neighboursOf(int x, int width) noexcept {
    if (x == 0) {
        return {1, 1};
    }
    if (x == width - 1) {
        return {x - 1, x - 1};
    }
    return {x - 1, x + 1};
}

// ---------------------------------------------------------------------------------------
// Lens correction.

// The sample point and its four neighbours, clamped into the image.
struct Bilinear {
    int x0, x1, y0, y1;
    float tx, ty;
};

inline Bilinear samplePoint(float sx, float sy, int width, int height) noexcept {
    sx = detail::clampOrZero(sx, 0.0f, static_cast<float>(width - 1));
    sy = detail::clampOrZero(sy, 0.0f, static_cast<float>(height - 1));
    const int ix = static_cast<int>(sx);
    const int iy = static_cast<int>(sy);
    return {ix, ix + 1 < width ? ix + 1 : width - 1, iy, iy + 1 < height ? iy + 1 : height - 1,
            sx - static_cast<float>(ix), sy - static_cast<float>(iy)};
}

// The plane's pixels by row, from its first byte and stride.
struct Rows {
    const std::uint8_t* base;
    std::ptrdiff_t stride;

    template <typename T>
    const T* row(int y) const noexcept {
        return reinterpret_cast<const T*>(base + stride * y);
    }
};

template <typename T>
inline float remapValue(Rows const& image, Bilinear const& b) noexcept {
    const T* top = image.row<T>(b.y0);
    const T* bottom = image.row<T>(b.y1);
    const float p00 = static_cast<float>(top[b.x0]);
    const float p10 = static_cast<float>(top[b.x1]);
    const float p01 = static_cast<float>(bottom[b.x0]);
    const float p11 = static_cast<float>(bottom[b.x1]);
    const float ty = b.ty;
    const float tx = b.tx;
    return (1.0f - tx) * (ty * p01 + (1.0f - ty) * p00) + tx * ((1.0f - ty) * p10 + ty * p11);
}

template <typename T>
inline T storeRemapped(float v) noexcept {
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        return detail::truncateToUint16(v);
    } else {
        return v;
    }
}

template <typename T>
void remapRowScalar(Rows const& pixels, int width, int height, const float* xs, const float* ys, float fy, T* out,
                    int from) noexcept {
    for (int x = from; x < width; ++x) {
        const Bilinear b = samplePoint(xs[x] + static_cast<float>(x), ys[x] + fy, width, height);
        out[x] = storeRemapped<T>(remapValue<T>(pixels, b));
    }
}

// The two horizontal neighbours of each lane's sample point as floats: p0 at x0 and p1 at
// x1 in the rows at the byte offsets. 16-bit pixels come as one 32-bit pair per lane,
// read from x0 (or from x0 − 1 at the last column), never past the row.
template <typename T>
QUARN_TARGET_AVX2 inline void neighbours8(const std::uint8_t* base, __m256i rowOffsets, __m256i x0, __m256i x1,
                                          __m256i lastColumn, __m256& p0, __m256& p1) noexcept {
    if constexpr (std::is_same_v<T, float>) {
        const __m256i four = _mm256_set1_epi32(4);
        p0 = _mm256_i32gather_ps(reinterpret_cast<const float*>(base),
                                 _mm256_add_epi32(rowOffsets, _mm256_mullo_epi32(x0, four)), 1);
        p1 = _mm256_i32gather_ps(reinterpret_cast<const float*>(base),
                                 _mm256_add_epi32(rowOffsets, _mm256_mullo_epi32(x1, four)), 1);
    } else {
        const __m256i atLast = _mm256_cmpeq_epi32(x0, lastColumn);
        const __m256i start = _mm256_add_epi32(x0, atLast);  // x0 − 1 at the last column
        const __m256i pair = _mm256_i32gather_epi32(reinterpret_cast<const int*>(base),
                                                    _mm256_add_epi32(rowOffsets, _mm256_add_epi32(start, start)), 1);
        const __m256i low = _mm256_and_si256(pair, _mm256_set1_epi32(0xFFFF));
        const __m256i high = _mm256_srli_epi32(pair, 16);
        p0 = _mm256_cvtepi32_ps(_mm256_blendv_epi8(low, high, atLast));
        p1 = _mm256_cvtepi32_ps(high);
    }
}

// Eight pixels at once, the same operations lane by lane; the scalar form ends the row.
// Needs a width of at least 2 and byte offsets below 2^31.
template <typename T>
QUARN_TARGET_AVX2 void remapRowAvx2(Rows const& pixels, int width, int height, const float* xs, const float* ys,
                                    float fy, T* out) noexcept {
    const __m256 lanes = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    const __m256 lastX = _mm256_set1_ps(static_cast<float>(width - 1));
    const __m256 lastY = _mm256_set1_ps(static_cast<float>(height - 1));
    const __m256i lastColumn = _mm256_set1_epi32(width - 1);
    const __m256i lastRow = _mm256_set1_epi32(height - 1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i stride = _mm256_set1_epi32(static_cast<int>(pixels.stride));
    const __m256 unit = _mm256_set1_ps(1.0f);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        // clampOrZero: max gives 0 for a NaN, then the last column or row.
        __m256 sx = _mm256_add_ps(_mm256_loadu_ps(xs + x), _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)), lanes));
        __m256 sy = _mm256_add_ps(_mm256_loadu_ps(ys + x), _mm256_set1_ps(fy));
        sx = _mm256_min_ps(_mm256_max_ps(sx, _mm256_setzero_ps()), lastX);
        sy = _mm256_min_ps(_mm256_max_ps(sy, _mm256_setzero_ps()), lastY);
        const __m256i ix = _mm256_cvttps_epi32(sx);
        const __m256i iy = _mm256_cvttps_epi32(sy);
        const __m256 tx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(ix));
        const __m256 ty = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(iy));
        const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(ix, one), lastColumn);
        const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(iy, one), lastRow);
        __m256 p00, p10, p01, p11;
        neighbours8<T>(pixels.base, _mm256_mullo_epi32(iy, stride), ix, x1, lastColumn, p00, p10);
        neighbours8<T>(pixels.base, _mm256_mullo_epi32(y1, stride), ix, x1, lastColumn, p01, p11);
        const __m256 rest = _mm256_sub_ps(unit, ty);
        const __m256 left = _mm256_add_ps(_mm256_mul_ps(ty, p01), _mm256_mul_ps(rest, p00));
        const __m256 right = _mm256_add_ps(_mm256_mul_ps(rest, p10), _mm256_mul_ps(ty, p11));
        const __m256 value =
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(unit, tx), left), _mm256_mul_ps(tx, right));
        if constexpr (std::is_same_v<T, float>) {
            _mm256_storeu_ps(out + x, value);
        } else {
            // truncateToUint16: the clamp in float (0 for a NaN), then truncation.
            const __m256 clamped = _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
            const __m256i whole = _mm256_cvttps_epi32(clamped);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1)));
        }
    }
    remapRowScalar<T>(pixels, width, height, xs, ys, fy, out, x);
}

template <typename T>
void remapRows(cv::Range const& range, int chunkSize, const CPUBufferView& image, const CPUBufferView& xMap,
               const CPUBufferView& yMap, const CPUBufferSpan& destination, bool avx2) {
    const int width = image.width;
    const int height = image.height;
    if (width <= 0) {
        return;
    }
    const Rows pixels{image.getData(), image.stride};
    // Gathers take 32-bit byte offsets from the first pixel.
    const bool vector = avx2 && width >= 2 && image.stride > 0 &&
                        static_cast<std::int64_t>(image.stride) * height < (std::int64_t{1} << 31);
    detail::forEachRow(range, chunkSize, 0, height, [&](int y) {
        const float* xs = rowOf<float>(xMap, y);
        const float* ys = rowOf<float>(yMap, y);
        T* out = rowOf<T>(destination, y);
        const float fy = static_cast<float>(y);
        if (vector) {
            remapRowAvx2<T>(pixels, width, height, xs, ys, fy, out);
        } else {
            remapRowScalar<T>(pixels, width, height, xs, ys, fy, out, 0);
        }
    });
}

}  // namespace

// ---------------------------------------------------------------------------------------

Parallel_DeadPixelMap::Parallel_DeadPixelMap(const CPUBufferView& ir, const CPUBufferSpan& map, int highDamping,
                                             int mediumDamping, int lowDamping, int noDetectionDamping,
                                             int dpkSpatialLowThreshold, int dpkSpatialMediumThreshold,
                                             int dpkSpatialHighThreshold, int chunkSize)
    : Parallel_DeadPixelMap(ir, map, CPUBufferSpan(), highDamping, mediumDamping, lowDamping, noDetectionDamping,
                            dpkSpatialLowThreshold, dpkSpatialMediumThreshold, dpkSpatialHighThreshold, chunkSize) {}

Parallel_DeadPixelMap::Parallel_DeadPixelMap(const CPUBufferView& ir, const CPUBufferSpan& map,
                                             const CPUBufferSpan& scratch, int highDamping, int mediumDamping,
                                             int lowDamping, int noDetectionDamping, int dpkSpatialLowThreshold,
                                             int dpkSpatialMediumThreshold, int dpkSpatialHighThreshold,
                                             int chunkSize)
    : ir_(ir),
      map_(map),
      scratch_(scratch),
      highDamping_(highDamping),
      mediumDamping_(mediumDamping),
      lowDamping_(lowDamping),
      noDetectionDamping_(noDetectionDamping),
      dpkSpatialLowThreshold_(dpkSpatialLowThreshold),
      dpkSpatialMediumThreshold_(dpkSpatialMediumThreshold),
      dpkSpatialHighThreshold_(dpkSpatialHighThreshold),
      chunkSize_(chunkSize),
      avx2_(detail::avx2Chosen()) {
    assert(detail::pixelBytesAre(ir_, 2));
    assert(detail::holds(map_, ir_.width, ir_.height, 1));
    assert(dampingInRange(highDamping) && dampingInRange(mediumDamping) && dampingInRange(lowDamping) &&
           dampingInRange(noDetectionDamping));
}

std::size_t Parallel_DeadPixelMap::scratchBytes(int width) {
    return width > 0 ? DeadPixelScratch::bytes(width) + detail::kKernelScratchAlignment : 0;
}

Parallel_DeadPixelMap::~Parallel_DeadPixelMap() = default;

void Parallel_DeadPixelMap::operator()(const cv::Range& range) const {
    const int width = ir_.width;
    const int last = ir_.height - 1;
    if (width <= 0) {
        return;
    }
    const DeadPixelSettings settings{highDamping_,           mediumDamping_,
                                     lowDamping_,            noDetectionDamping_,
                                     dpkSpatialLowThreshold_, dpkSpatialMediumThreshold_,
                                     dpkSpatialHighThreshold_};
    // The vector path works in the slot of the call's first chunk (calls hold disjoint chunks).
    std::uint8_t* const slot =
        avx2_ ? detail::kernelScratchSlot(scratch_, range.start, DeadPixelScratch::bytes(width)) : nullptr;
    if (slot == nullptr) {
        detail::forEachRow(range, chunkSize_, 0, ir_.height, [&](int y) {
            const std::uint16_t* const rows[5] = {
                rowOf<std::uint16_t>(ir_, clampIndex(y - 2, last)),
                rowOf<std::uint16_t>(ir_, clampIndex(y - 1, last)), rowOf<std::uint16_t>(ir_, y),
                rowOf<std::uint16_t>(ir_, clampIndex(y + 1, last)),
                rowOf<std::uint16_t>(ir_, clampIndex(y + 2, last))};
            deadPixelRowScalar(rows, rowOf<Byte>(map_, y), width, settings);
        });
        return;
    }
    const int columns = roundUpTo16(width);
    PaddedRows padded(width, reinterpret_cast<std::uint16_t*>(slot));
    Byte* const mapRow = slot + DeadPixelScratch::rowsBytes(width);
    detail::forEachRow(range, chunkSize_, 0, ir_.height, [&](int y) {
        const int indices[5] = {clampIndex(y - 2, last), clampIndex(y - 1, last), y, clampIndex(y + 1, last),
                                clampIndex(y + 2, last)};
        const std::uint16_t* rows[5];
        for (int k = 0; k < 5; ++k) {
            rows[k] = padded.row(indices[k], rowOf<std::uint16_t>(ir_, indices[k]));
        }
        Byte* map = rowOf<Byte>(map_, y);
        std::copy(map, map + width, mapRow);
        deadPixelRowAvx2(rows, narrowFormFits(padded.spread(indices), settings), mapRow, columns, settings);
        std::copy(mapRow, mapRow + width, map);
    });
}

Parallel_ReplaceDeadPixelsAverage::Parallel_ReplaceDeadPixelsAverage(const CPUBufferView& ir,
                                                                     const CPUBufferView& map,
                                                                     const CPUBufferSpan& destination,
                                                                     std::uint8_t deadPixelValue, int chunkSize)
    : ir_(ir), map_(map), destination_(destination), deadPixelValue_(deadPixelValue), chunkSize_(chunkSize) {
    assert(detail::pixelBytesAre(ir_, 2));
    assert(map_.width <= 0 || ir_.height <= 0 ||
           (ir_.width >= 2 && ir_.width >= map_.width && detail::holds(map_, map_.width, ir_.height, 1)));
    assert(detail::holds(destination_, map_.width, ir_.height, 2));
}

Parallel_ReplaceDeadPixelsAverage::~Parallel_ReplaceDeadPixelsAverage() = default;

void Parallel_ReplaceDeadPixelsAverage::operator()(const cv::Range& range) const {
    const int width = map_.width;
    const unsigned threshold = deadPixelValue_;
    detail::forEachRow(range, chunkSize_, 0, ir_.height, [&](int y) {
        const std::uint16_t* in = rowOf<std::uint16_t>(ir_, y);
        const Byte* marks = rowOf<Byte>(map_, y);
        std::uint16_t* out = rowOf<std::uint16_t>(destination_, y);
        for (int x = 0; x < width; ++x) {
            if (marks[x] > threshold) {
                const Neighbours n = neighboursOf(x, width);
                out[x] = static_cast<std::uint16_t>((static_cast<std::uint32_t>(in[n.left]) + in[n.right]) >> 1);
            } else {
                out[x] = in[x];
            }
        }
    });
}

Parallel_ReplaceDeadPixelsAverageInline::Parallel_ReplaceDeadPixelsAverageInline(const CPUBufferSpan& image,
                                                                                 const CPUBufferView& map,
                                                                                 std::uint8_t deadPixelValue,
                                                                                 int chunkSize)
    : image_(image), map_(map), deadPixelValue_(deadPixelValue), chunkSize_(chunkSize) {
    assert(detail::pixelBytesAre(image_, 2));
    assert(map_.width <= 0 || image_.height <= 0 ||
           (image_.width >= 2 && image_.width >= map_.width && detail::holds(map_, map_.width, image_.height, 1)));
}

Parallel_ReplaceDeadPixelsAverageInline::~Parallel_ReplaceDeadPixelsAverageInline() = default;

void Parallel_ReplaceDeadPixelsAverageInline::operator()(const cv::Range& range) const {
    const int width = map_.width;
    const unsigned threshold = deadPixelValue_;
    detail::forEachRow(range, chunkSize_, 0, image_.height, [&](int y) {
        std::uint16_t* pixels = rowOf<std::uint16_t>(image_, y);
        const Byte* marks = rowOf<Byte>(map_, y);
        for (int x = 0; x < width; ++x) {
            if (marks[x] > threshold) {
                const Neighbours n = neighboursOf(x, width);
                pixels[x] =
                    static_cast<std::uint16_t>((static_cast<std::uint32_t>(pixels[n.left]) + pixels[n.right]) >> 1);
            }
        }
    });
}

Parallel_ExpandLcfMap::Parallel_ExpandLcfMap(const CPUBufferView& image, const CPUBufferView& lcfMap,
                                             std::uint8_t fractionBits, int channel,
                                             const CPUBufferSpan& destination, int chunkSize)
    : image_(image),
      lcfMap_(lcfMap),
      fractionBits_(fractionBits),
      channel_(channel),
      destination_(destination),
      chunkSize_(chunkSize) {
    assert(channel == 0 || channel == 1);
    assert(image_.width <= 0 || image_.height <= 0 ||
           (detail::pixelBytesAre(lcfMap_, 2) && lcfMap_.height >= 2 && lcfMap_.width / 2 >= 2));
    assert(detail::holds(destination_, image_.width, image_.height, 4));
}

Parallel_ExpandLcfMap::~Parallel_ExpandLcfMap() = default;

void Parallel_ExpandLcfMap::operator()(const cv::Range& range) const {
    const int width = image_.width;
    const int height = image_.height;
    if (width <= 0) {
        return;
    }
    const int cells = lcfMap_.width / 2;
    // Grid coordinate of pixel i of n: i · span / (n − 1), multiplied before the division so that
    // the last pixel lands exactly on grid line `span` (a precomputed step can fall one ulp short
    // and pick the line before it).
    const float spanY = static_cast<float>(lcfMap_.height - 2);
    const float spanX = static_cast<float>(cells - 2);
    const float lastY = static_cast<float>(height - 1);
    const float lastX = static_cast<float>(width - 1);
    const float scale = static_cast<float>(static_cast<double>(width) / 240.0);
    // value / 2^f, the value read as a signed 16-bit number: exact in single precision up to
    // f = 149; from 150 on the unit 2^-f is below the smallest float, so it and every value
    // are 0. The exact values are then under 2^-134 before the width / 240 scale below, and
    // under 2^-126 pixel after it for any width up to 65535: displacements no frame can show.
    const float unit = std::ldexp(1.0f, -static_cast<int>(fractionBits_));
    const int channel = channel_;
    // The column coordinates depend on x alone: they are formed once per tile of columns (on the
    // stack) rather than once per pixel, with the same arithmetic, so every row reuses them.
    constexpr int kColumnTile = 256;
    int firstWord[kColumnTile];
    float weightX[kColumnTile];
    for (int tileStart = 0; tileStart < width; tileStart += kColumnTile) {
        const int tileWidth = std::min(kColumnTile, width - tileStart);
        for (int i = 0; i < tileWidth; ++i) {
            const float gx = width > 1 ? static_cast<float>(tileStart + i) * spanX / lastX : 0.0f;
            const int c0 = static_cast<int>(gx);
            firstWord[i] = channel + 2 * c0;
            weightX[i] = gx - static_cast<float>(c0);
        }
        detail::forEachRow(range, chunkSize_, 0, height, [&](int y) {
            const float gy = height > 1 ? static_cast<float>(y) * spanY / lastY : 0.0f;
            const int r0 = static_cast<int>(gy);
            const float ty = gy - static_cast<float>(r0);
            const std::int16_t* upper = rowOf<std::int16_t>(lcfMap_, r0);
            const std::int16_t* lower = rowOf<std::int16_t>(lcfMap_, r0 + 1);
            float* out = rowOf<float>(destination_, y) + tileStart;
            for (int i = 0; i < tileWidth; ++i) {
                const int m = firstWord[i];
                const float tx = weightX[i];
                const float a = static_cast<float>(upper[m]) * unit;
                const float b = static_cast<float>(upper[m + 2]) * unit;
                const float c = static_cast<float>(lower[m]) * unit;
                const float d = static_cast<float>(lower[m + 2]) * unit;
                out[i] = ((1.0f - tx) * ((1.0f - ty) * a + ty * c) + tx * ((1.0f - ty) * b + ty * d)) * scale;
            }
        });
    }
}

Parallel_ApplyLcfMap::Parallel_ApplyLcfMap(const CPUBufferView& image, const CPUBufferView& xMap,
                                           const CPUBufferView& yMap, const CPUBufferSpan& destination,
                                           int chunkSize)
    : image_(image),
      xMap_(xMap),
      yMap_(yMap),
      destination_(destination),
      chunkSize_(chunkSize),
      avx2_(detail::avx2Chosen()) {
    assert(detail::pixelBytesAre(image_, 2));
    assert(detail::holds(xMap_, image_.width, image_.height, 4));
    assert(detail::holds(yMap_, image_.width, image_.height, 4));
    assert(detail::holds(destination_, image_.width, image_.height, 2));
}

Parallel_ApplyLcfMap::~Parallel_ApplyLcfMap() = default;

void Parallel_ApplyLcfMap::operator()(const cv::Range& range) const {
    remapRows<std::uint16_t>(range, chunkSize_, image_, xMap_, yMap_, destination_, avx2_);
}

Parallel_ApplyLcfMap_32F_C1::Parallel_ApplyLcfMap_32F_C1(const CPUBufferView& image, const CPUBufferView& xMap,
                                                         const CPUBufferView& yMap, const CPUBufferSpan& destination,
                                                         int chunkSize)
    : image_(image),
      xMap_(xMap),
      yMap_(yMap),
      destination_(destination),
      chunkSize_(chunkSize),
      avx2_(detail::avx2Chosen()) {
    assert(detail::pixelBytesAre(image_, 4));
    assert(detail::holds(xMap_, image_.width, image_.height, 4));
    assert(detail::holds(yMap_, image_.width, image_.height, 4));
    assert(detail::holds(destination_, image_.width, image_.height, 4));
}

Parallel_ApplyLcfMap_32F_C1::~Parallel_ApplyLcfMap_32F_C1() = default;

void Parallel_ApplyLcfMap_32F_C1::operator()(const cv::Range& range) const {
    remapRows<float>(range, chunkSize_, image_, xMap_, yMap_, destination_, avx2_);
}

}  // namespace quarn::filterChain
