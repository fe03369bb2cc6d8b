#include "core/filterchain/cpu/geometry/ColumnMajorResize.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain::columnMajor {

namespace {

// Sets a two-dimensional array's sizes and grows its storage to hold them.
template <typename Array, typename Grow>
void growColumnMajorArray(Array* array, int rows, int cols, Grow grow) {
    int const oldCount = array->sizes[0] * array->sizes[1];
    array->sizes[0] = rows;
    array->sizes[1] = cols;
    grow(array, oldCount);
}

void growColumnMajorFloats(emxArray_real32_T* array, int rows, int cols) {
    growColumnMajorArray(array, rows, cols, &emxEnsureCapacity_real32_T);
}

void growColumnMajorDoubles(emxArray_real_T* array, int rows, int cols) {
    growColumnMajorArray(array, rows, cols, &emxEnsureCapacity_real_T);
}

void growColumnMajorIndices(emxArray_int32_T* array, int rows, int cols) {
    growColumnMajorArray(array, rows, cols, &emxEnsureCapacity_int32_T);
}

// The triangle kernel: 1 − |x| within [−1, 1], 0 outside.
double columnMajorTriangle(double x) {
    if (-1.0 <= x && x < 0.0) return x + 1.0;
    if (0.0 <= x && x <= 1.0) return 1.0 - x;
    return 0.0;
}

using ColumnMajorWrappedPlane = WrappedArray<emxArray_real32_T, float>;

// Every output is a sum over its taps, in order, starting from +0: sum ← sum + weight × sample,
// in double. The kernels below vectorise across neighbouring outputs only, each lane holding one
// output's own sum (IEEE multiply, then add, never fused), so the numbers are those of the plain
// loop. Only when two NaN operands meet does the hardware pick one by operand order, which the
// compiler is free to swap: once a pass is done, every output that came out NaN is summed again
// by columnMajorOrderedTapSum, which fixes that choice (a sum is NaN exactly when its single
// precision output is).

// Four neighbouring outputs' sums: two SSE registers, or one AVX register where the AVX2 code
// runs.
using ColumnMajorLanes = double __attribute__((vector_size(32)));
using ColumnMajorFloatLanes = float __attribute__((vector_size(16)));
constexpr int kColumnMajorLaneCount = 4;

// Loads four samples as doubles. (Written through a reference: a 32-byte vector returned by
// value would change the calling convention between the two instruction sets.)
[[gnu::always_inline]] inline void columnMajorLoadLanes(double const* at, ColumnMajorLanes& lanes) {
    std::memcpy(&lanes, at, sizeof lanes);
}

// Written lane by lane from memory: GCC makes that one vcvtps2pd from memory where AVX runs and
// two conversions of one load on SSE2, but splits __builtin_convertvector into two halves and an
// insert, and goes through the stack for lanes taken out of a float vector.
[[gnu::always_inline]] inline void columnMajorLoadLanes(float const* at, ColumnMajorLanes& lanes) {
    lanes = ColumnMajorLanes{at[0], at[1], at[2], at[3]};
}

// Transposes a 4 × 4 block: lane j of out[i] is lane i of in[j].
[[gnu::always_inline]] inline void columnMajorTranspose(ColumnMajorFloatLanes const (&in)[kColumnMajorLaneCount],
                                                        ColumnMajorFloatLanes (&out)[kColumnMajorLaneCount]) {
    ColumnMajorFloatLanes const low01 = __builtin_shufflevector(in[0], in[1], 0, 4, 1, 5);
    ColumnMajorFloatLanes const high01 = __builtin_shufflevector(in[0], in[1], 2, 6, 3, 7);
    ColumnMajorFloatLanes const low23 = __builtin_shufflevector(in[2], in[3], 0, 4, 1, 5);
    ColumnMajorFloatLanes const high23 = __builtin_shufflevector(in[2], in[3], 2, 6, 3, 7);
    out[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
    out[2] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
    out[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
}

// Row pass: the samples of this many neighbouring columns are interleaved into one tile of
// doubles, so that every tap of an output row is one contiguous multiply-add over the block.
// Eight with AVX, where four output positions are summed at once (in sixteen registers) and
// stored four to a column; sixteen with SSE, where one position is.
constexpr int kColumnMajorRowBlock = 8;
constexpr int kColumnMajorRowBlockSse = 16;
constexpr int columnMajorRowBlock(bool avx) { return avx ? kColumnMajorRowBlock : kColumnMajorRowBlockSse; }
// Column pass: rows summed at once, in registers (sixteen AVX registers hold 32 rows' sums;
// sixteen SSE registers hold half as many, and more would go through the stack).
constexpr int kColumnMajorColumnStrip = 32;
constexpr int kColumnMajorColumnStripSse = 16;

// The taps of one output position: weights[p] applies to the sample at
// base + (indices[p] − 1) × stride, p = 0 … count − 1. The taps of the next position follow
// at weights + count and indices + count.
struct ColumnMajorTaps {
    double const* weights;
    int const* indices;
    int count;
};

// A table's taps with the sample offsets of one pass: offset (index − 1) × stride for each
// index, so that the sums add them to their base without arithmetic of their own.
struct ColumnMajorTapOffsets {
    ColumnMajorTapOffsets(int const* indices, int count, int stride) : offsets(static_cast<std::size_t>(count)) {
        for (int e = 0; e < count; ++e) offsets[e] = (indices[e] - 1) * stride;
    }
    std::vector<int> offsets;
};

// The sums of Positions consecutive positions (from `taps`, whose offsets are `offsets`), each
// over 4 × Groups neighbouring outputs: tap p of a position reads them at base + offsets[p],
// consecutive.
template <int Positions, int Groups, typename Sample>
[[gnu::always_inline]] inline void columnMajorTapSums(Sample const* base, ColumnMajorTaps taps, int const* offsets,
                                                      ColumnMajorLanes (&sums)[Positions][Groups]) {
    for (auto& position : sums) {
        for (ColumnMajorLanes& group : position) group = ColumnMajorLanes{0.0, 0.0, 0.0, 0.0};
    }
    std::size_t const next = static_cast<std::size_t>(taps.count);
    for (int p = 0; p < taps.count; ++p) {
        for (int i = 0; i < Positions; ++i) {
            double const weight = taps.weights[next * i + p];
            Sample const* samples = base + offsets[next * i + p];
            for (int g = 0; g < Groups; ++g) {
                ColumnMajorLanes values;
                columnMajorLoadLanes(samples + kColumnMajorLaneCount * g, values);
                sums[i][g] += weight * values;
            }
        }
    }
}

// Notes whether any output a pass stores is NaN, from the registers being stored. (Lanes that
// are summed but not stored may be noted too; that only costs a needless look.)
class ColumnMajorNaNWatch {
public:
    [[gnu::always_inline]] void note(ColumnMajorFloatLanes values) { nan_ |= values != values; }
    bool seen() const { return (nan_[0] | nan_[1] | nan_[2] | nan_[3]) != 0; }

private:
    int __attribute__((vector_size(16))) nan_{};
};

// The sums made single precision, Groups × 4 of them, lane j stored at out + j × outStep. Only
// the first `count` lanes are stored.
template <int Groups>
[[gnu::always_inline]] inline void columnMajorStoreSums(ColumnMajorLanes const (&sums)[Groups], float* out,
                                                        std::size_t outStep, int count, ColumnMajorNaNWatch& watch) {
    ColumnMajorFloatLanes floats[Groups];
    for (int g = 0; g < Groups; ++g) {
        floats[g] = __builtin_convertvector(sums[g], ColumnMajorFloatLanes);
        watch.note(floats[g]);
    }
    if (outStep == 1 && count == kColumnMajorLaneCount * Groups) {
        // Each register stored straight (not gathered into an array first, which goes through the stack).
        for (int g = 0; g < Groups; ++g) std::memcpy(out + kColumnMajorLaneCount * g, &floats[g], sizeof floats[g]);
        return;
    }
    for (int lane = 0; lane < count; ++lane) {
        out[outStep * lane] = floats[lane / kColumnMajorLaneCount][lane % kColumnMajorLaneCount];
    }
}

// One output's sum, with a fixed choice between two NaN operands: the product takes the
// sample's NaN before the weight's, the sum takes the product's NaN before its own (the
// choice of the plain scalar loop on x86).
template <typename Sample>
double columnMajorOrderedTapSum(Sample const* base, std::size_t stride, ColumnMajorTaps taps) {
    double sum = 0.0;
    for (int p = 0; p < taps.count; ++p) {
        double const sample = base[stride * static_cast<std::size_t>(taps.indices[p] - 1)];
        double const weight = taps.weights[p];
        double const product = std::isnan(sample) ? sample : (std::isnan(weight) ? weight : sample * weight);
        sum = std::isnan(product) ? product : (std::isnan(sum) ? sum : sum + product);
    }
    return sum;
}

// The taps of output position k of a [taps, positions] table.
ColumnMajorTaps columnMajorTapsOf(double const* weights, int const* indices, int taps, int k) {
    std::size_t const first = static_cast<std::size_t>(taps) * static_cast<std::size_t>(k);
    return {weights + first, indices + first, taps};
}

// Rows r … r + 3 of four columns (from, from + stride, …) into four tile rows of doubles at
// to, to + block, …: widened on load and transposed as doubles (AVX), or transposed as floats
// and then widened (SSE, where a transpose of 32-byte vectors goes through the stack).
[[gnu::always_inline]] inline void columnMajorInterleaveWidened(float const* from, std::size_t stride, double* to) {
    constexpr int block = kColumnMajorRowBlock;
    ColumnMajorLanes c[kColumnMajorLaneCount];
    for (int lane = 0; lane < kColumnMajorLaneCount; ++lane) columnMajorLoadLanes(from + stride * lane, c[lane]);
    ColumnMajorLanes const even01 = __builtin_shufflevector(c[0], c[1], 0, 4, 2, 6);
    ColumnMajorLanes const odd01 = __builtin_shufflevector(c[0], c[1], 1, 5, 3, 7);
    ColumnMajorLanes const even23 = __builtin_shufflevector(c[2], c[3], 0, 4, 2, 6);
    ColumnMajorLanes const odd23 = __builtin_shufflevector(c[2], c[3], 1, 5, 3, 7);
    // Each row stored straight from its register (an array of them is copied through the stack).
    ColumnMajorLanes const row0 = __builtin_shufflevector(even01, even23, 0, 1, 4, 5);
    ColumnMajorLanes const row1 = __builtin_shufflevector(odd01, odd23, 0, 1, 4, 5);
    ColumnMajorLanes const row2 = __builtin_shufflevector(even01, even23, 2, 3, 6, 7);
    ColumnMajorLanes const row3 = __builtin_shufflevector(odd01, odd23, 2, 3, 6, 7);
    std::memcpy(to, &row0, sizeof row0);
    std::memcpy(to + block, &row1, sizeof row1);
    std::memcpy(to + 2 * block, &row2, sizeof row2);
    std::memcpy(to + 3 * block, &row3, sizeof row3);
}

[[gnu::always_inline]] inline void columnMajorInterleaveNarrow(float const* from, std::size_t stride, double* to) {
    constexpr int block = kColumnMajorRowBlockSse;
    ColumnMajorFloatLanes c[kColumnMajorLaneCount];
    for (int lane = 0; lane < kColumnMajorLaneCount; ++lane) std::memcpy(&c[lane], from + stride * lane, sizeof c[lane]);
    ColumnMajorFloatLanes row[kColumnMajorLaneCount];
    columnMajorTranspose(c, row);
    for (int i = 0; i < kColumnMajorLaneCount; ++i) {
        ColumnMajorLanes const values = __builtin_convertvector(row[i], ColumnMajorLanes);
        std::memcpy(to + static_cast<std::size_t>(i) * block, &values, sizeof values);
    }
}

// Interleaves `width` neighbouring columns of rows samples (column-major from `columns`) into
// tile rows of columnMajorRowBlock(Avx) doubles: tile[r × block + lane] = columns[r + rows × lane].
// A full block goes four rows at a time, by 4 × 4 transposes.
template <bool Avx>
void columnMajorInterleave(float const* columns, int rows, int width, double* tile) {
    constexpr int block = columnMajorRowBlock(Avx);
    std::size_t const stride = static_cast<std::size_t>(rows);
    int r = 0;
    if (width == block) {
        for (; r + kColumnMajorLaneCount <= rows; r += kColumnMajorLaneCount) {
            for (int half = 0; half < block; half += kColumnMajorLaneCount) {
                double* to = tile + static_cast<std::size_t>(r) * block + half;
                float const* from = columns + stride * half + r;
                if constexpr (Avx) {
                    columnMajorInterleaveWidened(from, stride, to);
                } else {
                    columnMajorInterleaveNarrow(from, stride, to);
                }
            }
        }
    }
    for (; r < rows; ++r) {
        double* row = tile + static_cast<std::size_t>(r) * block;
        for (int lane = 0; lane < width; ++lane) row[lane] = columns[r + stride * lane];
        // The lanes of a narrow block beyond its last column are summed but never stored.
        std::fill(row + width, row + block, 0.0);
    }
}

// Four positions' sums over a block of columns, made single precision and stored a column at a
// time: four consecutive floats at out + j × outStride for lane j < width.
[[gnu::always_inline]] inline void columnMajorStorePositionQuad(
    ColumnMajorLanes const (&sums)[kColumnMajorLaneCount][kColumnMajorRowBlock / kColumnMajorLaneCount], float* out,
    std::size_t outStride, int width, ColumnMajorNaNWatch& watch) {
    for (int g = 0; g < kColumnMajorRowBlock / kColumnMajorLaneCount; ++g) {
        ColumnMajorFloatLanes byPosition[kColumnMajorLaneCount];
        for (int i = 0; i < kColumnMajorLaneCount; ++i) {
            byPosition[i] = __builtin_convertvector(sums[i][g], ColumnMajorFloatLanes);
            watch.note(byPosition[i]);
        }
        ColumnMajorFloatLanes byColumn[kColumnMajorLaneCount];
        columnMajorTranspose(byPosition, byColumn);
        int const lanes = std::min(kColumnMajorLaneCount, width - kColumnMajorLaneCount * g);
        for (int j = 0; j < lanes; ++j) {
            std::memcpy(out + outStride * static_cast<std::size_t>(kColumnMajorLaneCount * g + j), &byColumn[j],
                        sizeof byColumn[j]);
        }
    }
}

// Resizes along dimension 1: each column of `target` (positions rows) from the same column
// of `source` (rows rows). Blocks of columns are interleaved into `tile` (rows × block) first.
// Returns whether an output may be NaN. With SSE only (half as many registers), each position is
// summed alone.
template <bool Avx>
bool columnMajorRowPass(float const* source, int rows, int cols, double const* weights, int const* indices,
                        int const* offsets, int taps, int positions, float* target, double* tile) {
    constexpr int block = columnMajorRowBlock(Avx);
    constexpr int groups = block / kColumnMajorLaneCount;
    std::size_t const outStride = static_cast<std::size_t>(positions);
    ColumnMajorNaNWatch watch;
    for (int first = 0; first < cols; first += block) {
        int const width = std::min(block, cols - first);
        columnMajorInterleave<Avx>(source + static_cast<std::size_t>(rows) * first, rows, width, tile);
        float* out = target + outStride * first;
        int k = 0;
        if constexpr (Avx) {
            for (; k + kColumnMajorLaneCount <= positions; k += kColumnMajorLaneCount) {
                ColumnMajorLanes sums[kColumnMajorLaneCount][groups];
                columnMajorTapSums(tile, columnMajorTapsOf(weights, indices, taps, k), offsets + taps * k, sums);
                columnMajorStorePositionQuad(sums, out + k, outStride, width, watch);
            }
        }
        for (; k < positions; ++k) {
            ColumnMajorLanes sums[1][groups];
            columnMajorTapSums(tile, columnMajorTapsOf(weights, indices, taps, k), offsets + taps * k, sums);
            columnMajorStoreSums(sums[0], out + k, outStride, width, watch);
        }
    }
    return watch.seen();
}

// Resizes along dimension 2: column k of `target` is the weighted sum of whole columns of
// `source` (rows rows each), a strip of rows at a time. Returns whether an output may be NaN.
template <bool Avx>
bool columnMajorColumnPass(float const* source, int rows, double const* weights, int const* indices,
                           int const* offsets, int taps, int positions, float* target) {
    std::size_t const stride = static_cast<std::size_t>(rows);
    ColumnMajorNaNWatch watch;
    for (int k = 0; k < positions; ++k) {
        ColumnMajorTaps const tapsOfK = columnMajorTapsOf(weights, indices, taps, k);
        int const* offsetsOfK = offsets + static_cast<std::size_t>(taps) * k;
        float* out = target + stride * k;
        int r = 0;
        // Rows in strips of 4 × Groups while that many remain.
        auto const strips = [&](auto groups) {
            constexpr int count = decltype(groups)::value * kColumnMajorLaneCount;
            for (; r + count <= rows; r += count) {
                ColumnMajorLanes sums[1][decltype(groups)::value];
                columnMajorTapSums(source + r, tapsOfK, offsetsOfK, sums);
                columnMajorStoreSums(sums[0], out + r, 1, count, watch);
            }
        };
        strips(std::integral_constant<int, (Avx ? kColumnMajorColumnStrip : kColumnMajorColumnStripSse) /
                                               kColumnMajorLaneCount>{});
        strips(std::integral_constant<int, 2>{});
        strips(std::integral_constant<int, 1>{});
        for (; r < rows; ++r) out[r] = static_cast<float>(columnMajorOrderedTapSum(source + r, stride, tapsOfK));
    }
    return watch.seen();
}

// Sums every NaN output of a pass again in the fixed order, a column at a time.
void columnMajorOrderNaNs(float const* source, int rows, bool alongRows, double const* weights, int const* indices,
                          int taps, int outRows, int outCols, float* target) {
    std::size_t const sourceStride = static_cast<std::size_t>(rows);
    for (int c = 0; c < outCols; ++c) {
        float* column = target + static_cast<std::size_t>(outRows) * c;
        if (std::none_of(column, column + outRows, [](float value) { return std::isnan(value); })) continue;
        for (int r = 0; r < outRows; ++r) {
            if (!std::isnan(column[r])) continue;
            column[r] = static_cast<float>(
                alongRows ? columnMajorOrderedTapSum(source + sourceStride * c, 1,
                                                     columnMajorTapsOf(weights, indices, taps, r))
                          : columnMajorOrderedTapSum(source + r, sourceStride,
                                                     columnMajorTapsOf(weights, indices, taps, c)));
        }
    }
}

}  // namespace

int mirroredIndexOutside(int j, int n) {
    if (n <= 0) {
        // No sample to mirror into: an index here would point outside the input.
        throw std::invalid_argument("resize: an empty dimension cannot be resized to a non-empty one");
    }
    if (1 <= j && j <= n) return j;
    std::int64_t const period = 2 * static_cast<std::int64_t>(n);
    std::int64_t r = (static_cast<std::int64_t>(j) - 1) % period;
    if (r < 0) r += period;
    int const position = static_cast<int>(r);  // 0 … 2n − 1
    return position < n ? position + 1 : 2 * n - position;
}

FloatArray makeFloatArray() {
    emxArray_real32_T* array = nullptr;
    emxInit_real32_T(&array, 2);
    return FloatArray(array);
}

DoubleArray makeDoubleArray() {
    emxArray_real_T* array = nullptr;
    emxInit_real_T(&array, 2);
    return DoubleArray(array);
}

IndexArray makeIndexArray() {
    emxArray_int32_T* array = nullptr;
    emxInit_int32_T(&array, 2);
    return IndexArray(array);
}

ScratchFloatArray::ScratchFloatArray(int dimensionCount, int const* sizes) {
    std::int64_t count = 1;
    for (int d = 0; d < dimensionCount; ++d) count *= std::max(sizes[d], 0);
    if (count > std::numeric_limits<int>::max()) throw std::bad_alloc();
    storage_.reset(new float[static_cast<std::size_t>(count)]);
    array_.reset(emxCreateWrapperND_real32_T(storage_.get(), dimensionCount, sizes));
}

void bsxfun(emxArray_real_T const* a, emxArray_real_T const* b, emxArray_real_T* out) {
    int const rows = a->sizes[0] == 1 ? b->sizes[0] : a->sizes[0];
    int const cols = a->sizes[1] == 1 ? b->sizes[1] : a->sizes[1];
    if ((a->sizes[0] != 1 && b->sizes[0] != 1 && a->sizes[0] != b->sizes[0]) ||
        (a->sizes[1] != 1 && b->sizes[1] != 1 && a->sizes[1] != b->sizes[1])) {
        throw std::invalid_argument("bsxfun: sizes do not agree");
    }
    // The operands are read before out is grown, so out may not be one of them.
    std::vector<double> result(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            int const ar = a->sizes[0] == 1 ? 0 : r;
            int const ac = a->sizes[1] == 1 ? 0 : c;
            int const br = b->sizes[0] == 1 ? 0 : r;
            int const bc = b->sizes[1] == 1 ? 0 : c;
            result[static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c] =
                a->elements[ar + a->sizes[0] * ac] - b->elements[br + b->sizes[0] * bc];
        }
    }
    growColumnMajorDoubles(out, rows, cols);
    std::copy(result.begin(), result.end(), out->elements);
}

void contributions(int inLength, double outLength, double scale, emxArray_real_T* weights,
                   emxArray_int32_T* indices) {
    int const positions = outLength < 1.0 ? 0 : static_cast<int>(std::floor(outLength));
    bool const shrinking = scale < 1.0;
    double const kernelWidth = shrinking ? 2.0 / scale : 2.0;
    int const taps = std::max(0, static_cast<int>(std::ceil(kernelWidth)) + 2);

    // Centres u (a column) and candidate indices (positions × taps), then x = u − index.
    DoubleArray const centres = makeDoubleArray();
    DoubleArray const candidates = makeDoubleArray();
    DoubleArray const distances = makeDoubleArray();
    growColumnMajorDoubles(centres.get(), positions, 1);
    growColumnMajorDoubles(candidates.get(), positions, taps);
    for (int k = 0; k < positions; ++k) {
        double const u = (k + 1) / scale + 0.5 * (1.0 - 1.0 / scale);
        centres->elements[k] = u;
        double const left = std::floor(u - kernelWidth / 2.0);
        for (int p = 0; p < taps; ++p) candidates->elements[k + positions * p] = left + p;
    }
    bsxfun(centres.get(), candidates.get(), distances.get());

    std::vector<double> w(static_cast<std::size_t>(positions) * taps);
    for (int k = 0; k < positions; ++k) {
        double sum = 0.0;
        for (int p = 0; p < taps; ++p) {
            double x = distances->elements[k + positions * p];
            if (shrinking) x *= scale;
            double t = columnMajorTriangle(x);
            if (shrinking) t *= scale;
            w[static_cast<std::size_t>(k) + static_cast<std::size_t>(positions) * p] = t;
            sum += t;
        }
        for (int p = 0; p < taps; ++p) w[static_cast<std::size_t>(k) + static_cast<std::size_t>(positions) * p] /= sum;
    }

    // Tap columns that weigh nothing anywhere are dropped.
    std::vector<int> kept;
    for (int p = 0; p < taps; ++p) {
        bool any = false;
        for (int k = 0; k < positions && !any; ++k) {
            any = w[static_cast<std::size_t>(k) + static_cast<std::size_t>(positions) * p] != 0.0;
        }
        if (any) kept.push_back(p);
    }
    int const keptTaps = static_cast<int>(kept.size());
    growColumnMajorDoubles(weights, keptTaps, positions);
    growColumnMajorIndices(indices, keptTaps, positions);
    for (int k = 0; k < positions; ++k) {
        for (int t = 0; t < keptTaps; ++t) {
            std::size_t const from = static_cast<std::size_t>(k) + static_cast<std::size_t>(positions) * kept[t];
            weights->elements[t + keptTaps * k] = w[from];
            indices->elements[t + keptTaps * k] =
                mirroredIndex(static_cast<int>(candidates->elements[from]), inLength);
        }
    }
}

void resizeAlongDim(emxArray_real32_T const* in, double dimension, emxArray_real_T const* weights,
                    emxArray_int32_T const* indices, emxArray_real32_T* out) {
    int const rows = in->sizes[0];
    int const cols = in->sizes[1];
    int const taps = weights->sizes[0];
    int const positions = weights->sizes[1];
    // The sums read a copy when out is in, whose storage growing would move.
    std::vector<float> copy;
    float const* source = in->elements;
    if (in == out) {
        copy.assign(in->elements, in->elements + static_cast<std::size_t>(rows) * cols);
        source = copy.data();
    }
    bool const alongRows = dimension == 1.0;
    int const outRows = alongRows ? positions : rows;
    int const outCols = alongRows ? cols : positions;
    growColumnMajorFloats(out, outRows, outCols);
    double const* w = weights->elements;
    int const* index = indices->elements;
    float* target = out->elements;
    bool const avx = detail::avx2Chosen();
    int const block = columnMajorRowBlock(avx);
    ColumnMajorTapOffsets const tapOffsets(index, taps * positions, alongRows ? block : rows);
    int const* offsets = tapOffsets.offsets.data();
    // The row pass's one scratch; every element is written before it is read.
    std::unique_ptr<double[]> const tile(
        alongRows ? new double[static_cast<std::size_t>(rows) * block] : nullptr);
    bool anyNaN = false;
    auto const pass = [&](auto withAvxType) {
        constexpr bool withAvx = decltype(withAvxType)::value;
        anyNaN = alongRows ? columnMajorRowPass<withAvx>(source, rows, cols, w, index, offsets, taps, positions,
                                                         target, tile.get())
                           : columnMajorColumnPass<withAvx>(source, rows, w, index, offsets, taps, positions, target);
    };
    if (avx) {
        detail::runWithAvx2([&] { pass(std::true_type{}); });
    } else {
        pass(std::false_type{});
    }
    if (anyNaN) columnMajorOrderNaNs(source, rows, alongRows, w, index, taps, outRows, outCols, target);
}

void imresize(emxArray_real32_T const* in, double const outputSize[2], emxArray_real32_T* out) {
    double const lengths[2] = {std::ceil(outputSize[0]), std::ceil(outputSize[1])};
    double const scales[2] = {lengths[0] / in->sizes[0], lengths[1] / in->sizes[1]};
    int const first = scales[0] <= scales[1] ? 0 : 1;
    int const second = 1 - first;
    DoubleArray const weights = makeDoubleArray();
    IndexArray const indices = makeIndexArray();
    contributions(in->sizes[first], lengths[first], scales[first], weights.get(), indices.get());
    int partialSizes[2] = {in->sizes[0], in->sizes[1]};
    partialSizes[first] = weights->sizes[1];
    ScratchFloatArray const partial(2, partialSizes);
    resizeAlongDim(in, first + 1.0, weights.get(), indices.get(), partial.get());
    contributions(in->sizes[second], lengths[second], scales[second], weights.get(), indices.get());
    resizeAlongDim(partial.get(), second + 1.0, weights.get(), indices.get(), out);
}

void Backprojection::apply(float* estimate, float const* ir, int width, int height, int irWidth, int irHeight,
                           emxArray_real32_T* scratchA, emxArray_real32_T* scratchB) {
    cv::transpose(cv::Mat(irHeight, irWidth, CV_32FC1, const_cast<float*>(ir)), transposedLow_);
    cv::Mat const estimateRows(height, width, CV_32FC1, estimate);
    cv::transpose(estimateRows, transposedHigh_);
    // A transposed plane of W × H row-major is the H × W column-major array.
    ColumnMajorWrappedPlane low(transposedLow_.ptr<float>(), irHeight, irWidth);
    ColumnMajorWrappedPlane high(transposedHigh_.ptr<float>(), height, width);

    double const lowSize[2] = {static_cast<double>(irHeight), static_cast<double>(irWidth)};
    imresize(&high.array, lowSize, scratchA);
    growColumnMajorFloats(scratchB, irHeight, irWidth);
    cv::Mat const reduced(irWidth, irHeight, CV_32FC1, scratchA->elements);
    cv::Mat residual(irWidth, irHeight, CV_32FC1, scratchB->elements);
    cv::subtract(transposedLow_, reduced, residual);
    double const highSize[2] = {static_cast<double>(height), static_cast<double>(width)};
    imresize(scratchB, highSize, scratchA);
    cv::add(transposedHigh_, cv::Mat(width, height, CV_32FC1, scratchA->elements), transposedHigh_);
    cv::Mat back = estimateRows;
    cv::transpose(transposedHigh_, back);
}

}  // namespace quarn::filterChain::columnMajor
