#include "core/filterchain/cpu/kernels/ParallelTrilateralKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "core/filterchain/cpu/kernels/KernelScratch.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"
#include "core/filterchain/cpu/superresolution/detail/RangeWeight.h"
#include "core/imageprocessing/GeometricTransforms.h"
#include "core/imageprocessing/Normalization.h"

namespace quarn::filterChain {
namespace {

using detail::rangeWeight;
using detail::rowOf;

// ---------------------------------------------------------------------------------------
// Exponential weights.

// exp_ps on N vectors of eight lanes: the same operations on every lane, so the same bits.
// Each step runs on all N vectors before the next, which lays the vectors' long dependency
// chains side by side for the processor to overlap. Two steps take a shorter form of the
// same values: n = floor(fx) in one rounding (truncation stepped down where it went up, as
// exp_ps has it, is the floor, and fx is never −0), and 2^n from the bits of
// n + (2^23 + 127), whose low 23 bits hold n + 127 exactly (n lies in −127 … 127).
template <int N>
QUARN_TARGET_AVX2 inline void expInPlace(__m256 (&v)[N]) noexcept {
    __m256 x[N], n[N], r[N];
    for (int k = 0; k < N; ++k) {
        x[k] = _mm256_max_ps(_mm256_set1_ps(-88.37626f), _mm256_min_ps(_mm256_set1_ps(88.37626f), v[k]));
    }
    for (int k = 0; k < N; ++k) {
        n[k] = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(x[k], _mm256_set1_ps(1.442695f)), _mm256_set1_ps(0.5f)));
    }
    for (int k = 0; k < N; ++k) {
        r[k] = _mm256_sub_ps(x[k], _mm256_mul_ps(n[k], _mm256_set1_ps(0.693359375f)));
    }
    for (int k = 0; k < N; ++k) {
        r[k] = _mm256_sub_ps(r[k], _mm256_mul_ps(n[k], _mm256_set1_ps(-2.1219444e-4f)));
    }
    for (int k = 0; k < N; ++k) {
        v[k] = _mm256_set1_ps(1.9875691e-4f);
    }
    for (float c : {1.3981999e-3f, 8.3334520e-3f, 4.1665796e-2f, 0.16666666f, 0.5f}) {
        for (int k = 0; k < N; ++k) {
            v[k] = _mm256_add_ps(_mm256_mul_ps(v[k], r[k]), _mm256_set1_ps(c));
        }
    }
    for (int k = 0; k < N; ++k) {
        const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v[k], _mm256_mul_ps(r[k], r[k])), r[k]),
                                       _mm256_set1_ps(1.0f));
        const __m256i biased = _mm256_castps_si256(_mm256_add_ps(n[k], _mm256_set1_ps(8388735.0f)));
        v[k] = _mm256_mul_ps(y, _mm256_castsi256_ps(_mm256_slli_epi32(biased, 23)));
    }
}

// Elements from `from` on, in groups of four, then the tail with std::exp; src may equal dst.
void expRowFrom(const float* src, float* dst, int count, float negativeFactor, int from) noexcept {
    const __m128 k = _mm_set1_ps(negativeFactor);
    int i = from;
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_ps(dst + i, imageProcessing::exp_ps(_mm_mul_ps(k, _mm_loadu_ps(src + i))));
    }
    for (; i < count; ++i) {
        dst[i] = std::exp(negativeFactor * src[i]);
    }
}

void expRowSse2(const float* src, float* dst, int count, float negativeFactor) noexcept {
    expRowFrom(src, dst, count, negativeFactor, 0);
}

QUARN_TARGET_AVX2 void expRowAvx2(const float* src, float* dst, int count, float negativeFactor) noexcept {
    const __m256 k = _mm256_set1_ps(negativeFactor);
    int i = 0;
    constexpr int kVectors = 8;
    for (; i + 8 * kVectors <= count; i += 8 * kVectors) {
        __m256 v[kVectors];
        for (int j = 0; j < kVectors; ++j) {
            v[j] = _mm256_mul_ps(k, _mm256_loadu_ps(src + i + 8 * j));
        }
        expInPlace(v);
        for (int j = 0; j < kVectors; ++j) {
            _mm256_storeu_ps(dst + i + 8 * j, v[j]);
        }
    }
    for (; i + 8 <= count; i += 8) {
        __m256 v[1] = {_mm256_mul_ps(k, _mm256_loadu_ps(src + i))};
        expInPlace(v);
        _mm256_storeu_ps(dst + i, v[0]);
    }
    expRowFrom(src, dst, count, negativeFactor, i);
}

// ---------------------------------------------------------------------------------------
// Clamped bilinear sampling, split into its two axes so that the row part is found once per
// destination row: the same operations as GeometricTransforms::bilinearInterpolationClamp.

struct Axis {
    int i0, i1;
    float f;
};

inline Axis axisOf(float v, int size) noexcept {
    v = imageProcessing::detail::clampCoordinate(v, size - 1);
    const float whole = std::floor(v);
    const int i0 = static_cast<int>(whole);
    return {i0, i0 + 1 < size ? i0 + 1 : size - 1, v - whole};
}

inline float lerp(float a, float b, float f) noexcept { return a + f * (b - a); }

// The two rows of one plane around a sample row.
struct RowPair {
    const float* top;
    const float* bottom;
    float f;
};

inline RowPair rowsOf(const CPUBufferView& plane, Axis const& y) noexcept {
    return {rowOf<float>(plane, y.i0), rowOf<float>(plane, y.i1), y.f};
}

inline float sample(RowPair const& rows, Axis const& x) noexcept {
    const float top = lerp(rows.top[x.i0], rows.top[x.i1], x.f);
    const float bottom = lerp(rows.bottom[x.i0], rows.bottom[x.i1], x.f);
    return lerp(top, bottom, rows.f);
}

// The four samples of a plane, in the order P00, P10, P01, P11.
struct Quad {
    float v[4];
};

struct PlaneRows {
    RowPair upper;  // rows around py
    RowPair lower;  // rows around py + 1

    Quad at(Axis const& x0, Axis const& x1) const noexcept {
        return {{sample(upper, x0), sample(upper, x1), sample(lower, x0), sample(lower, x1)}};
    }
};

// (i0·w0 + i1·w1 + i2·w2 + i3·w3) / (w0 + 1e−6 + w1 + w2 + w3), left to right.
inline float weightedMean(Quad const& i, Quad const& w) noexcept {
    const float numerator = i.v[0] * w.v[0] + i.v[1] * w.v[1] + i.v[2] * w.v[2] + i.v[3] * w.v[3];
    const float denominator = w.v[0] + 1e-6f + w.v[1] + w.v[2] + w.v[3];
    return numerator / denominator;
}

// The range-weighted mean of the best-quality variants.
inline float rangeWeightedMean(Quad const& image, Quad const& gradient, Quad const& alpha, float factor) noexcept {
    const float mean = weightedMean(image, alpha);
    Quad weights;
    for (int k = 0; k < 4; ++k) {
        const float d = image.v[k] - mean;
        weights.v[k] = alpha.v[k] * rangeWeight(-((d * d) * (gradient.v[k] * factor)));
    }
    return weightedMean(image, weights);
}

// The variants' last step, after the four samples of each plane.
enum class Finish { plain, normalized, best, bestNormalized, clamped };

template <Finish F>
using OutputOf = std::conditional_t<F == Finish::clamped, float, std::uint16_t>;

struct UpsampleParams {
    float stepX, stepY, shiftX, shiftY;
    float range, minimum, factor;  // as far as the variant has them
};

constexpr bool usesGradient(Finish f) noexcept { return f != Finish::plain && f != Finish::normalized; }

template <Finish F>
inline OutputOf<F> finishScalar(Quad const& i, Quad const& g, Quad const& a, UpsampleParams const& p) noexcept {
    if constexpr (F == Finish::plain) {
        return detail::truncateToUint16(weightedMean(i, a));
    } else if constexpr (F == Finish::normalized) {
        return detail::truncateToUint16(p.minimum + p.range * weightedMean(i, a));
    } else if constexpr (F == Finish::best) {
        return detail::truncateToUint16(rangeWeightedMean(i, g, a, p.factor));
    } else if constexpr (F == Finish::bestNormalized) {
        return detail::truncateToUint16(p.minimum + p.range * rangeWeightedMean(i, g, a, p.factor));
    } else {
        const float lowest = std::min(std::min(std::min(i.v[0], i.v[1]), i.v[2]), i.v[3]);
        const float highest = std::max(std::max(std::max(i.v[0], i.v[1]), i.v[2]), i.v[3]);
        return std::min(std::max(rangeWeightedMean(i, g, a, p.factor), lowest), highest);
    }
}

// One destination row: the sample rows of every plane and the image's size.
struct UpsampleRow {
    PlaneRows image, alpha, gradient;
    int width;  // of the image
};

template <Finish F>
inline OutputOf<F> pixelScalar(UpsampleRow const& row, int x, UpsampleParams const& p) noexcept {
    const float px = p.stepX * static_cast<float>(x) - p.shiftX;
    const Axis x0 = axisOf(px, row.width);
    const Axis x1 = axisOf(px + 1.0f, row.width);
    const Quad g = usesGradient(F) ? row.gradient.at(x0, x1) : Quad{};
    return finishScalar<F>(row.image.at(x0, x1), g, row.alpha.at(x0, x1), p);
}

// Destination columns from … outWidth − 1.
template <Finish F>
void upsampleRowScalar(UpsampleRow const& row, OutputOf<F>* out, int from, int outWidth,
                       UpsampleParams const& p) noexcept {
    for (int x = from; x < outWidth; ++x) {
        out[x] = pixelScalar<F>(row, x, p);
    }
}

// --- Eight destination pixels at once: the same operations lane by lane. ----------------

struct Axis8 {
    __m256i i0, i1;
    __m256 f;
};

QUARN_TARGET_AVX2 inline Axis8 axis8(__m256 v, int size) noexcept {
    // clampCoordinate: v > 0 ? v : 0 (NaN gives 0), then v < last ? v : last.
    v = _mm256_max_ps(v, _mm256_setzero_ps());
    v = _mm256_min_ps(v, _mm256_set1_ps(static_cast<float>(size - 1)));
    const __m256 whole = _mm256_floor_ps(v);
    const __m256i i0 = _mm256_cvttps_epi32(whole);
    return {i0, _mm256_min_epi32(_mm256_add_epi32(i0, _mm256_set1_epi32(1)), _mm256_set1_epi32(size - 1)),
            _mm256_sub_ps(v, whole)};
}

QUARN_TARGET_AVX2 inline __m256 lerp8(__m256 a, __m256 b, __m256 f) noexcept {
    return _mm256_add_ps(a, _mm256_mul_ps(f, _mm256_sub_ps(b, a)));
}

// The sample columns of eight destination columns: for the axes x0 and x1, the columns i0
// and i1 of each lane and the weight f. When every column lies in the window of eight
// values at `base`, the lanes read that window and the columns are stored less `base`;
// otherwise they gather.
struct alignas(32) ColumnBlock {
    std::int32_t columns[2][2][8];  // [x0, x1][i0, i1][lane]
    float f[2][8];
    int base;
    bool windowed;
};

// The blocks of destination columns 0 … columns − 1 (a multiple of eight), found once per
// call into columns / 8 blocks.
QUARN_TARGET_AVX2 void fillColumnBlocks(ColumnBlock* blocks, int width, int columns, UpsampleParams const& p) {
    // Indices grow with x when the step is not negative, so lane 0 and lane 7 bound them.
    const bool ascending = p.stepX >= 0.0f;
    const __m256 lanes = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    const int count = columns / 8;
    for (int b = 0; b < count; ++b) {
        const __m256 xs = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(8 * b)), lanes);
        const __m256 px = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(p.stepX), xs), _mm256_set1_ps(p.shiftX));
        const Axis8 axes[2] = {axis8(px, width), axis8(_mm256_add_ps(px, _mm256_set1_ps(1.0f)), width)};
        ColumnBlock& block = blocks[b];
        block.base = _mm256_cvtsi256_si32(axes[0].i0);
        const int top = _mm256_extract_epi32(axes[1].i1, 7);
        block.windowed = ascending && top - block.base < 8 && block.base + 8 <= width;
        const __m256i offset = _mm256_set1_epi32(block.windowed ? block.base : 0);
        for (int k = 0; k < 2; ++k) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(block.columns[k][0]), _mm256_sub_epi32(axes[k].i0, offset));
            _mm256_store_si256(reinterpret_cast<__m256i*>(block.columns[k][1]), _mm256_sub_epi32(axes[k].i1, offset));
            _mm256_store_ps(block.f[k], axes[k].f);
        }
    }
}

// The horizontal step of the bilinear weighting on one row at one axis of the block.
QUARN_TARGET_AVX2 inline __m256 horizontal8(const float* row, ColumnBlock const& block, int axis) noexcept {
    const __m256i i0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.columns[axis][0]));
    const __m256i i1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.columns[axis][1]));
    __m256 a, b;
    if (block.windowed) {
        const __m256 window = _mm256_loadu_ps(row + block.base);
        a = _mm256_permutevar8x32_ps(window, i0);
        b = _mm256_permutevar8x32_ps(window, i1);
    } else {
        a = _mm256_i32gather_ps(row, i0, 4);
        b = _mm256_i32gather_ps(row, i1, 4);
    }
    return lerp8(a, b, _mm256_load_ps(block.f[axis]));
}

struct Quad8 {
    __m256 v[4];
};

QUARN_TARGET_AVX2 inline __m256 weightedMean8(Quad8 const& i, Quad8 const& w) noexcept {
    __m256 numerator = _mm256_mul_ps(i.v[0], w.v[0]);
    numerator = _mm256_add_ps(numerator, _mm256_mul_ps(i.v[1], w.v[1]));
    numerator = _mm256_add_ps(numerator, _mm256_mul_ps(i.v[2], w.v[2]));
    numerator = _mm256_add_ps(numerator, _mm256_mul_ps(i.v[3], w.v[3]));
    __m256 denominator = _mm256_add_ps(w.v[0], _mm256_set1_ps(1e-6f));
    denominator = _mm256_add_ps(denominator, w.v[1]);
    denominator = _mm256_add_ps(denominator, w.v[2]);
    denominator = _mm256_add_ps(denominator, w.v[3]);
    return _mm256_div_ps(numerator, denominator);
}

// The negated arguments −((I − μ)² × (G × factor)) of the four samples' range weights,
// stored one vector of eight after the other.
QUARN_TARGET_AVX2 inline void storeRangeArguments8(Quad8 const& i, Quad8 const& g, __m256 mean, float factor,
                                                   float* arguments) noexcept {
    for (int k = 0; k < 4; ++k) {
        const __m256 d = _mm256_sub_ps(i.v[k], mean);
        // Negation flips the sign bit, as the scalar form's unary minus does.
        const __m256 argument = _mm256_xor_ps(
            _mm256_set1_ps(-0.0f), _mm256_mul_ps(_mm256_mul_ps(d, d), _mm256_mul_ps(g.v[k], _mm256_set1_ps(factor))));
        _mm256_storeu_ps(arguments + 8 * k, argument);
    }
}

// ν from the four samples' range weights, stored as storeRangeArguments8 put them.
QUARN_TARGET_AVX2 inline __m256 rangeWeightedMean8(Quad8 const& i, Quad8 const& a, const float* rangeWeights) noexcept {
    Quad8 weights;
    for (int k = 0; k < 4; ++k) {
        weights.v[k] = _mm256_mul_ps(a.v[k], _mm256_loadu_ps(rangeWeights + 8 * k));
    }
    return weightedMean8(i, weights);
}

// trunc to 16 bits after the clamp to 0 … 65535 (max gives 0 for a NaN).
QUARN_TARGET_AVX2 inline void storeUint16(std::uint16_t* out, __m256 v) noexcept {
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
    const __m256i whole = _mm256_cvttps_epi32(v);
    const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

template <Finish F>
QUARN_TARGET_AVX2 inline void finish8(Quad8 const& i, Quad8 const& a, UpsampleParams const& p,
                                      OutputOf<F>* out) noexcept {
    if constexpr (F == Finish::plain) {
        storeUint16(out, weightedMean8(i, a));
    } else {
        static_assert(F == Finish::normalized);
        storeUint16(out, _mm256_add_ps(_mm256_set1_ps(p.minimum),
                                       _mm256_mul_ps(_mm256_set1_ps(p.range), weightedMean8(i, a))));
    }
}

// The last step of the best-quality variants from ν.
template <Finish F>
QUARN_TARGET_AVX2 inline void finishRangeWeighted8(Quad8 const& i, __m256 nu, UpsampleParams const& p,
                                                   OutputOf<F>* out) noexcept {
    if constexpr (F == Finish::best) {
        storeUint16(out, nu);
    } else if constexpr (F == Finish::bestNormalized) {
        storeUint16(out, _mm256_add_ps(_mm256_set1_ps(p.minimum), _mm256_mul_ps(_mm256_set1_ps(p.range), nu)));
    } else {
        static_assert(F == Finish::clamped);
        // std::min(a, b) is min_ps(b, a) and std::max(a, b) is max_ps(b, a), ties and NaN alike.
        const __m256 lowest = _mm256_min_ps(i.v[3], _mm256_min_ps(i.v[2], _mm256_min_ps(i.v[1], i.v[0])));
        const __m256 highest = _mm256_max_ps(i.v[3], _mm256_max_ps(i.v[2], _mm256_max_ps(i.v[1], i.v[0])));
        _mm256_storeu_ps(out, _mm256_min_ps(highest, _mm256_max_ps(lowest, nu)));
    }
}

// The horizontal steps of one source row of one plane at the sample columns x0 and x1 of
// the blocks' destination columns, written to atX0 and atX1.
QUARN_TARGET_AVX2 void horizontalRowAvx2(const float* source, const ColumnBlock* blocks, int count, float* atX0,
                                         float* atX1) noexcept {
    for (int b = 0; b < count; ++b) {
        _mm256_storeu_ps(atX0 + 8 * b, horizontal8(source, blocks[b], 0));
        _mm256_storeu_ps(atX1 + 8 * b, horizontal8(source, blocks[b], 1));
    }
}

// The horizontal steps of the source rows of one plane, kept while destination rows reuse
// them: with up-sampling, each source row serves several destination rows in turn.
class HorizontalRows {
public:
    static constexpr int kSlots = 4;

    // The floats the slots of `columns` destination columns take.
    static std::size_t valueCount(int columns) noexcept {
        return static_cast<std::size_t>(kSlots) * 2 * static_cast<std::size_t>(columns);
    }

    // Over kernel scratch holding valueCount(columns) floats.
    HorizontalRows(const CPUBufferView& plane, const ColumnBlock* blocks, int columns, float* values) noexcept
        : plane_(plane), blocks_(blocks), columns_(columns), values_(values) {}

    struct Steps {
        const float* atX0;
        const float* atX1;
    };

    // Source row r, stepped. A destination row's source rows lie within four consecutive
    // rows (floor(py + 1) is at most floor(py) + 2), so slot r mod 4 never displaces another
    // row that the same destination row reads.
    QUARN_TARGET_AVX2 Steps row(int r) noexcept {
        const int slot = r % kSlots;
        if (rows_[slot] != r) {
            rows_[slot] = r;
            horizontalRowAvx2(rowOf<float>(plane_, r), blocks_, columns_ / 8, at(slot), at(slot) + columns_);
        }
        return {at(slot), at(slot) + columns_};
    }

private:
    float* at(int slot) noexcept { return values_ + static_cast<std::size_t>(slot) * 2 * columns_; }

    CPUBufferView plane_;
    const ColumnBlock* blocks_;
    int columns_;
    float* values_;
    int rows_[kSlots] = {-1, -1, -1, -1};
};

// The vector path's working memory in one scratch slot, for `columns` destination columns
// (a multiple of eight): the column blocks, the stepped rows of the image, alpha and gradient
// planes, and four range weights per column. Every part starts on a 32-byte boundary.
struct UpsampleScratch {
    ColumnBlock* blocks;
    float* imageRows;
    float* alphaRows;
    float* gradientRows;
    float* rangeWeights;

    static std::size_t blockBytes(int columns) noexcept {
        return static_cast<std::size_t>(columns / 8) * sizeof(ColumnBlock);
    }
    static std::size_t rowsBytes(int columns) noexcept { return HorizontalRows::valueCount(columns) * sizeof(float); }
    static std::size_t bytes(int columns) noexcept {
        return blockBytes(columns) + 3 * rowsBytes(columns) + 4 * static_cast<std::size_t>(columns) * sizeof(float);
    }
    static UpsampleScratch over(std::uint8_t* slot, int columns) noexcept {
        std::uint8_t* const rows = slot + blockBytes(columns);
        std::size_t const plane = rowsBytes(columns);
        return {reinterpret_cast<ColumnBlock*>(slot), reinterpret_cast<float*>(rows),
                reinterpret_cast<float*>(rows + plane), reinterpret_cast<float*>(rows + 2 * plane),
                reinterpret_cast<float*>(rows + 3 * plane)};
    }
};
static_assert(sizeof(ColumnBlock) % 32 == 0, "the stepped rows follow the blocks on a 32-byte boundary");

// The four samples of a plane from its stepped rows: P00 and P10 between the rows around
// py, P01 and P11 between those around py + 1.
struct SteppedPlane {
    HorizontalRows::Steps upperTop, upperBottom, lowerTop, lowerBottom;
    float upperFy, lowerFy;

    QUARN_TARGET_AVX2 Quad8 at(int x) const noexcept {
        const __m256 upper = _mm256_set1_ps(upperFy);
        const __m256 lower = _mm256_set1_ps(lowerFy);
        return {{lerp8(_mm256_loadu_ps(upperTop.atX0 + x), _mm256_loadu_ps(upperBottom.atX0 + x), upper),
                 lerp8(_mm256_loadu_ps(upperTop.atX1 + x), _mm256_loadu_ps(upperBottom.atX1 + x), upper),
                 lerp8(_mm256_loadu_ps(lowerTop.atX0 + x), _mm256_loadu_ps(lowerBottom.atX0 + x), lower),
                 lerp8(_mm256_loadu_ps(lowerTop.atX1 + x), _mm256_loadu_ps(lowerBottom.atX1 + x), lower)}};
    }
};

QUARN_TARGET_AVX2 SteppedPlane steppedPlane(HorizontalRows& rows, Axis const& y0, Axis const& y1) noexcept {
    return {rows.row(y0.i0), rows.row(y0.i1), rows.row(y1.i0), rows.row(y1.i1), y0.f, y1.f};
}

// Destination columns 0 … columns − 1 eight at a time from the stepped rows: the same
// operations as the scalar form, lane by lane.
template <Finish F>
QUARN_TARGET_AVX2 void upsampleRowAvx2(SteppedPlane const& image, SteppedPlane const& alpha, OutputOf<F>* out,
                                       int columns, UpsampleParams const& p) noexcept {
    for (int x = 0; x < columns; x += 8) {
        finish8<F>(image.at(x), alpha.at(x), p, out + x);
    }
}

// The same for the best-quality variants, in three passes over the row: the range weights'
// arguments of every pixel, then the weights, then ν. A pixel's exponentials wait on its μ
// and its ν on them; passes over the whole row let the exponentials of many pixels, which
// wait on nothing, run side by side. `weights` holds four floats per column.
template <Finish F>
QUARN_TARGET_AVX2 void upsampleRowRangeWeightedAvx2(SteppedPlane const& image, SteppedPlane const& gradient,
                                                    SteppedPlane const& alpha, OutputOf<F>* out, int columns,
                                                    UpsampleParams const& p, float* weights) noexcept {
    for (int x = 0; x < columns; x += 8) {
        const Quad8 i = image.at(x);
        storeRangeArguments8(i, gradient.at(x), weightedMean8(i, alpha.at(x)), p.factor, weights + 4 * x);
    }
    for (int k = 0; k < 4 * columns; k += 8) {
        _mm256_storeu_ps(weights + k, detail::rangeWeight8(_mm256_loadu_ps(weights + k)));
    }
    for (int x = 0; x < columns; x += 8) {
        const Quad8 i = image.at(x);
        finishRangeWeighted8<F>(i, rangeWeightedMean8(i, alpha.at(x), weights + 4 * x), p, out + x);
    }
}

// Every destination row of the chunks: the sample rows once per row, then the pixels. The
// vector path works in the scratch slot of the call's first chunk (calls hold disjoint
// chunks); without one the call takes the scalar path.
template <Finish F>
void upsampleRows(cv::Range const& range, int chunkSize, const CPUBufferView& image, const CPUBufferView* gradient,
                  const CPUBufferView& alpha, const CPUBufferSpan& destination, const CPUBufferSpan& scratch,
                  UpsampleParams const& p, bool avx2) {
    const int width = image.width;
    const int height = image.height;
    const int outWidth = destination.width;
    if (outWidth <= 0 || width <= 0 || height <= 0) {
        return;
    }
    // The x + 8 of a window and the float lane positions stay exact below 2^24.
    int vectorColumns = avx2 && outWidth < (1 << 24) ? outWidth - outWidth % 8 : 0;
    std::uint8_t* const slot =
        vectorColumns > 0 ? detail::kernelScratchSlot(scratch, range.start, UpsampleScratch::bytes(vectorColumns))
                          : nullptr;
    if (slot == nullptr) {
        vectorColumns = 0;
    }
    const UpsampleScratch work = slot != nullptr ? UpsampleScratch::over(slot, vectorColumns) : UpsampleScratch{};
    if (vectorColumns > 0) {
        fillColumnBlocks(work.blocks, width, vectorColumns, p);
    }
    HorizontalRows imageRows(image, work.blocks, vectorColumns, work.imageRows);
    HorizontalRows alphaRows(alpha, work.blocks, vectorColumns, work.alphaRows);
    HorizontalRows gradientRows(gradient != nullptr ? *gradient : image, work.blocks,
                                usesGradient(F) ? vectorColumns : 0, work.gradientRows);
    detail::forEachRow(range, chunkSize, 0, destination.height, [&](int y) {
        const float py = p.stepY * static_cast<float>(y) - p.shiftY;
        const Axis y0 = axisOf(py, height);
        const Axis y1 = axisOf(py + 1.0f, height);
        OutputOf<F>* out = rowOf<OutputOf<F>>(destination, y);
        if (vectorColumns > 0) {
            const SteppedPlane stepped = steppedPlane(imageRows, y0, y1);
            const SteppedPlane steppedAlpha = steppedPlane(alphaRows, y0, y1);
            if constexpr (usesGradient(F)) {
                const SteppedPlane steppedGradient = steppedPlane(gradientRows, y0, y1);
                upsampleRowRangeWeightedAvx2<F>(stepped, steppedGradient, steppedAlpha, out, vectorColumns, p,
                                                work.rangeWeights);
            } else {
                upsampleRowAvx2<F>(stepped, steppedAlpha, out, vectorColumns, p);
            }
        }
        UpsampleRow row{{rowsOf(image, y0), rowsOf(image, y1)}, {rowsOf(alpha, y0), rowsOf(alpha, y1)}, {}, width};
        if (gradient != nullptr) {
            row.gradient = {rowsOf(*gradient, y0), rowsOf(*gradient, y1)};
        }
        upsampleRowScalar<F>(row, out, vectorColumns, outWidth, p);
    });
}

// The planes hold the image's size, which is at least 1 × 1 when there is output.
[[maybe_unused]] bool planesFit(const CPUBufferView& image, std::initializer_list<const CPUBufferView*> others,
               const CPUBufferSpan& destination, int destinationBytes) {
    if (destination.width <= 0 || destination.height <= 0) {
        return true;
    }
    if (image.width < 1 || image.height < 1 || !detail::pixelBytesAre(image, 4) ||
        !detail::pixelBytesAre(destination, destinationBytes)) {
        return false;
    }
    return std::all_of(others.begin(), others.end(),
                       [&](const CPUBufferView* p) { return detail::holds(*p, image.width, image.height, 4); });
}

// ---------------------------------------------------------------------------------------
// Visual-aided 5 × 5 weighted mean.

// The window's rows: image rows y − 2 … y + 2 clamped into the image.
struct Window {
    const float* image[5];
    const float* weights[5];
};

inline std::uint16_t finishMean(float s, float wsum) noexcept {
    float value = wsum == 0.0f ? s : s / wsum;
    value = value > 0.0f ? value : 0.0f;  // NaN gives 0
    value = value < 65535.0f ? value : 65535.0f;
    return static_cast<std::uint16_t>(value);
}

inline std::uint16_t windowMean(Window const& w, int x, int last) noexcept {
    int columns[5];
    for (int c = 0; c < 5; ++c) {
        const int v = x + c - 2;
        columns[c] = v < 0 ? 0 : (v > last ? last : v);
    }
    float s = 0.0f;
    float wsum = 0.0f;
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            const float weight = w.weights[r][columns[c]];
            s += weight * w.image[r][columns[c]];
            wsum += weight;
        }
    }
    return finishMean(s, wsum);
}

// Eight destination pixels x … x + 7 whose windows lie inside the image's columns.
QUARN_TARGET_AVX2 inline void windowMean8(Window const& w, int x, std::uint16_t* out) noexcept {
    __m256 s = _mm256_setzero_ps();
    __m256 wsum = _mm256_setzero_ps();
    for (int r = 0; r < 5; ++r) {
        for (int c = -2; c <= 2; ++c) {
            const __m256 weight = _mm256_loadu_ps(w.weights[r] + x + c);
            s = _mm256_add_ps(s, _mm256_mul_ps(weight, _mm256_loadu_ps(w.image[r] + x + c)));
            wsum = _mm256_add_ps(wsum, weight);
        }
    }
    const __m256 zero = _mm256_setzero_ps();
    __m256 value = _mm256_blendv_ps(_mm256_div_ps(s, wsum), s, _mm256_cmp_ps(wsum, zero, _CMP_EQ_OQ));
    value = _mm256_max_ps(value, zero);  // the second operand for a NaN: 0
    value = _mm256_min_ps(value, _mm256_set1_ps(65535.0f));
    const __m256i whole = _mm256_cvttps_epi32(value);
    const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packed);
}

void windowRowScalar(Window const& w, std::uint16_t* out, int outWidth, int imageWidth) noexcept {
    for (int x = 0; x < outWidth; ++x) {
        out[x] = windowMean(w, x, imageWidth - 1);
    }
}

QUARN_TARGET_AVX2 void windowRowAvx2(Window const& w, std::uint16_t* out, int outWidth, int imageWidth) noexcept {
    const int last = imageWidth - 1;
    int x = 0;
    for (; x < outWidth && x < 2; ++x) {
        out[x] = windowMean(w, x, last);
    }
    // Window columns up to x + 7 + 2 must stay inside the image.
    const int vectorEnd = std::min(outWidth, imageWidth - 2);
    for (; x + 8 <= vectorEnd; x += 8) {
        windowMean8(w, x, out);
    }
    for (; x < outWidth; ++x) {
        out[x] = windowMean(w, x, last);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------

ParallelCalculateAlphaExp::ParallelCalculateAlphaExp(const CPUBufferView& source, const CPUBufferSpan& destination,
                                                     float factor, int chunkSize)
    : source_(source), destination_(destination), factor_(factor), chunkSize_(chunkSize), avx2_(detail::avx2Chosen()) {
    assert(detail::pixelBytesAre(source_, 4));
    assert(detail::holds(destination_, source_.width, source_.height, 4));
}

ParallelCalculateAlphaExp::~ParallelCalculateAlphaExp() = default;

void ParallelCalculateAlphaExp::operator()(const cv::Range& range) const {
    const int width = source_.width;
    if (width <= 0) {
        return;
    }
    const auto row = avx2_ ? expRowAvx2 : expRowSse2;
    detail::forEachRow(range, chunkSize_, 0, source_.height,
                       [&](int y) { row(rowOf<float>(source_, y), rowOf<float>(destination_, y), width, -factor_); });
}

ParallelCalculateAlphaExpInline::ParallelCalculateAlphaExpInline(const CPUBufferSpan& buffer, float factor,
                                                                 int chunkSize)
    : buffer_(buffer), factor_(factor), chunkSize_(chunkSize), avx2_(detail::avx2Chosen()) {
    assert(detail::pixelBytesAre(buffer_, 4));
}

ParallelCalculateAlphaExpInline::~ParallelCalculateAlphaExpInline() = default;

void ParallelCalculateAlphaExpInline::operator()(const cv::Range& range) const {
    const int width = buffer_.width;
    if (width <= 0) {
        return;
    }
    const auto row = avx2_ ? expRowAvx2 : expRowSse2;
    detail::forEachRow(range, chunkSize_, 0, buffer_.height, [&](int y) {
        float* values = rowOf<float>(buffer_, y);
        row(values, values, width, -factor_);
    });
}

ParallelTrilateralUpsampling::ParallelTrilateralUpsampling(const CPUBufferView& image, const CPUBufferView& alpha,
                                                           const CPUBufferSpan& destination, float stepX, float stepY,
                                                           float shiftX, float shiftY, int chunkSize)
    : ParallelTrilateralUpsampling(image, alpha, destination, CPUBufferSpan(), stepX, stepY, shiftX, shiftY,
                                   chunkSize) {}

ParallelTrilateralUpsampling::ParallelTrilateralUpsampling(const CPUBufferView& image, const CPUBufferView& alpha,
                                                           const CPUBufferSpan& destination,
                                                           const CPUBufferSpan& scratch, float stepX, float stepY,
                                                           float shiftX, float shiftY, int chunkSize)
    : image_(image),
      alpha_(alpha),
      destination_(destination),
      scratch_(scratch),
      stepX_(stepX),
      stepY_(stepY),
      chunkSize_(chunkSize),
      shiftX_(shiftX),
      shiftY_(shiftY),
      avx2_(detail::avx2Chosen()) {
    assert(planesFit(image_, {&alpha_}, destination_, 2));
}

ParallelTrilateralUpsampling::~ParallelTrilateralUpsampling() = default;

void ParallelTrilateralUpsampling::operator()(const cv::Range& range) const {
    upsampleRows<Finish::plain>(range, chunkSize_, image_, nullptr, alpha_, destination_, scratch_,
                                {stepX_, stepY_, shiftX_, shiftY_, 0.0f, 0.0f, 0.0f}, avx2_);
}

ParallelTrilateralUpsamplingNormalized::ParallelTrilateralUpsamplingNormalized(
    const CPUBufferView& image, const CPUBufferView& alpha, const CPUBufferSpan& destination, float range,
    float minimum, float stepX, float stepY, float shiftX, float shiftY, int chunkSize)
    : ParallelTrilateralUpsamplingNormalized(image, alpha, destination, CPUBufferSpan(), range, minimum, stepX, stepY,
                                             shiftX, shiftY, chunkSize) {}

ParallelTrilateralUpsamplingNormalized::ParallelTrilateralUpsamplingNormalized(
    const CPUBufferView& image, const CPUBufferView& alpha, const CPUBufferSpan& destination,
    const CPUBufferSpan& scratch, float range, float minimum, float stepX, float stepY, float shiftX, float shiftY,
    int chunkSize)
    : image_(image),
      alpha_(alpha),
      destination_(destination),
      scratch_(scratch),
      range_(range),
      minimum_(minimum),
      stepX_(stepX),
      stepY_(stepY),
      chunkSize_(chunkSize),
      shiftX_(shiftX),
      shiftY_(shiftY),
      avx2_(detail::avx2Chosen()) {
    assert(planesFit(image_, {&alpha_}, destination_, 2));
}

ParallelTrilateralUpsamplingNormalized::~ParallelTrilateralUpsamplingNormalized() = default;

void ParallelTrilateralUpsamplingNormalized::operator()(const cv::Range& range) const {
    upsampleRows<Finish::normalized>(range, chunkSize_, image_, nullptr, alpha_, destination_, scratch_,
                                     {stepX_, stepY_, shiftX_, shiftY_, range_, minimum_, 0.0f}, avx2_);
}

ParallelTrilateralBestQualityUpsampling::ParallelTrilateralBestQualityUpsampling(
    const CPUBufferView& image, const CPUBufferView& gradient, const CPUBufferView& alpha,
    const CPUBufferSpan& destination, float factor, float stepX, float stepY, float shiftX, float shiftY, int chunkSize)
    : ParallelTrilateralBestQualityUpsampling(image, gradient, alpha, destination, CPUBufferSpan(), factor, stepX,
                                              stepY, shiftX, shiftY, chunkSize) {}

ParallelTrilateralBestQualityUpsampling::ParallelTrilateralBestQualityUpsampling(
    const CPUBufferView& image, const CPUBufferView& gradient, const CPUBufferView& alpha,
    const CPUBufferSpan& destination, const CPUBufferSpan& scratch, float factor, float stepX, float stepY,
    float shiftX, float shiftY, int chunkSize)
    : image_(image),
      gradient_(gradient),
      alpha_(alpha),
      destination_(destination),
      scratch_(scratch),
      factor_(factor),
      stepX_(stepX),
      stepY_(stepY),
      chunkSize_(chunkSize),
      shiftX_(shiftX),
      shiftY_(shiftY),
      avx2_(detail::avx2Chosen()) {
    assert(planesFit(image_, {&gradient_, &alpha_}, destination_, 2));
}

ParallelTrilateralBestQualityUpsampling::~ParallelTrilateralBestQualityUpsampling() = default;

void ParallelTrilateralBestQualityUpsampling::operator()(const cv::Range& range) const {
    upsampleRows<Finish::best>(range, chunkSize_, image_, &gradient_, alpha_, destination_, scratch_,
                               {stepX_, stepY_, shiftX_, shiftY_, 0.0f, 0.0f, factor_}, avx2_);
}

ParallelTrilateralBestQualityUpsamplingNormalized::ParallelTrilateralBestQualityUpsamplingNormalized(
    const CPUBufferView& image, const CPUBufferView& gradient, const CPUBufferView& alpha,
    const CPUBufferSpan& destination, float range, float minimum, float factor, float stepX, float stepY, float shiftX,
    float shiftY, int chunkSize)
    : ParallelTrilateralBestQualityUpsamplingNormalized(image, gradient, alpha, destination, CPUBufferSpan(), range,
                                                        minimum, factor, stepX, stepY, shiftX, shiftY, chunkSize) {}

ParallelTrilateralBestQualityUpsamplingNormalized::ParallelTrilateralBestQualityUpsamplingNormalized(
    const CPUBufferView& image, const CPUBufferView& gradient, const CPUBufferView& alpha,
    const CPUBufferSpan& destination, const CPUBufferSpan& scratch, float range, float minimum, float factor,
    float stepX, float stepY, float shiftX, float shiftY, int chunkSize)
    : image_(image),
      gradient_(gradient),
      alpha_(alpha),
      destination_(destination),
      scratch_(scratch),
      range_(range),
      minimum_(minimum),
      factor_(factor),
      stepX_(stepX),
      stepY_(stepY),
      chunkSize_(chunkSize),
      shiftX_(shiftX),
      shiftY_(shiftY),
      avx2_(detail::avx2Chosen()) {
    assert(planesFit(image_, {&gradient_, &alpha_}, destination_, 2));
}

ParallelTrilateralBestQualityUpsamplingNormalized::~ParallelTrilateralBestQualityUpsamplingNormalized() = default;

void ParallelTrilateralBestQualityUpsamplingNormalized::operator()(const cv::Range& range) const {
    upsampleRows<Finish::bestNormalized>(range, chunkSize_, image_, &gradient_, alpha_, destination_, scratch_,
                                         {stepX_, stepY_, shiftX_, shiftY_, range_, minimum_, factor_}, avx2_);
}

ParallelTrilateralClampBilinearUpsampling::ParallelTrilateralClampBilinearUpsampling(
    const CPUBufferView& image, const CPUBufferView& gradient, const CPUBufferView& alpha, const CPUBufferView& unused,
    const CPUBufferSpan& destination, float factor, float stepX, float stepY, float shiftX, float shiftY, int chunkSize)
    : ParallelTrilateralClampBilinearUpsampling(image, gradient, alpha, unused, destination, CPUBufferSpan(), factor,
                                                stepX, stepY, shiftX, shiftY, chunkSize) {}

ParallelTrilateralClampBilinearUpsampling::ParallelTrilateralClampBilinearUpsampling(
    const CPUBufferView& image, const CPUBufferView& gradient, const CPUBufferView& alpha, const CPUBufferView& unused,
    const CPUBufferSpan& destination, const CPUBufferSpan& scratch, float factor, float stepX, float stepY,
    float shiftX, float shiftY, int chunkSize)
    : image_(image),
      gradient_(gradient),
      alpha_(alpha),
      unused_(unused),
      destination_(destination),
      scratch_(scratch),
      factor_(factor),
      stepX_(stepX),
      stepY_(stepY),
      chunkSize_(chunkSize),
      shiftX_(shiftX),
      shiftY_(shiftY),
      avx2_(detail::avx2Chosen()) {
    assert(planesFit(image_, {&gradient_, &alpha_}, destination_, 4));
}

ParallelTrilateralClampBilinearUpsampling::~ParallelTrilateralClampBilinearUpsampling() = default;

void ParallelTrilateralClampBilinearUpsampling::operator()(const cv::Range& range) const {
    upsampleRows<Finish::clamped>(range, chunkSize_, image_, &gradient_, alpha_, destination_, scratch_,
                                  {stepX_, stepY_, shiftX_, shiftY_, 0.0f, 0.0f, factor_}, avx2_);
}

ParallelVisAidedTrilateralSharp::ParallelVisAidedTrilateralSharp(const CPUBufferView& image,
                                                                 const CPUBufferView& weights,
                                                                 const CPUBufferSpan& destination, int chunkSize)
    : image_(image), weights_(weights), destination_(destination), chunkSize_(chunkSize), avx2_(detail::avx2Chosen()) {
    assert(planesFit(image_, {&weights_}, destination_, 2));
}

ParallelVisAidedTrilateralSharp::~ParallelVisAidedTrilateralSharp() = default;

void ParallelVisAidedTrilateralSharp::operator()(const cv::Range& range) const {
    const int width = image_.width;
    const int last = image_.height - 1;
    const int outWidth = destination_.width;
    if (outWidth <= 0 || width <= 0 || last < 0) {
        return;
    }
    const auto row = avx2_ ? windowRowAvx2 : windowRowScalar;
    detail::forEachRow(range, chunkSize_, 0, destination_.height, [&](int y) {
        Window window;
        for (int r = 0; r < 5; ++r) {
            const int v = y + r - 2;
            const int clamped = v < 0 ? 0 : (v > last ? last : v);
            window.image[r] = rowOf<float>(image_, clamped);
            window.weights[r] = rowOf<float>(weights_, clamped);
        }
        row(window, rowOf<std::uint16_t>(destination_, y), outWidth, width);
    });
}

std::size_t upsamplingScratchBytes(int destinationWidth) {
    const int columns =
        destinationWidth > 0 && destinationWidth < (1 << 24) ? destinationWidth - destinationWidth % 8 : 0;
    return columns > 0 ? UpsampleScratch::bytes(columns) + detail::kKernelScratchAlignment : 0;
}

}  // namespace quarn::filterChain
