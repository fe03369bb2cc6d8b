/*
 * Resamples column-major float planes with a triangle kernel and uses that to correct an enlarged
 * estimate against a low-resolution plane. imresize splits a resize into two one-dimensional
 * passes: contributions works out which input samples count at each output position, and
 * resizeAlongDim applies those weights. Backprojection::apply reduces the estimate, subtracts it
 * from the low-resolution plane, enlarges the difference and adds it back. Sample indices stay
 * 1-based until elements are read. Row-major images are transposed first, so that their memory
 * reads as column-major.
 */
#include "core/filterchain/cpu/ColumnMajorResize.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace quarn::filterChain::columnMajor {

namespace {

// Sets a two-dimensional array's sizes and grows its storage to hold them.
template <typename Array, typename Grow>
void growColumnMajorArray(Array* array, int rows, int cols, Grow grow) {
    // The old element count has to be taken before the sizes are overwritten, because grow
    // receives it together with the new sizes.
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

// A column-major array record over caller memory, without allocation.
struct ColumnMajorWrappedPlane {
    // array.sizes points at this object's own sizes member, so the record is valid only while the
    // wrapper lives. A copied wrapper would still point into the original, hence the deleted
    // copies. The elements remain the caller's.
    ColumnMajorWrappedPlane(float* data, int rows, int cols) : sizes{rows, cols} {
        array.elements = data;
        array.sizes = sizes;
        array.capacity = rows * cols;
        array.dimensionCount = 2;
        array.ownsElements = false;
    }
    ColumnMajorWrappedPlane(ColumnMajorWrappedPlane const&) = delete;
    ColumnMajorWrappedPlane& operator=(ColumnMajorWrappedPlane const&) = delete;

    int sizes[2];
    emxArray_real32_T array{};
};

}  // namespace

// Reflects a 1-based index into 1 … n with the edge sample repeated, by folding j onto a period of
// 2n. For n = 4, j = 0 gives r = −1, then 7, and returns 1; j = 5 returns 4 and j = 6 returns 3. n
// must be positive, as fmod by zero yields NaN.
int mirroredIndex(int j, int n) {
    double const period = 2.0 * n;
    double r = std::fmod(static_cast<double>(j) - 1.0, period);
    if (r < 0.0) r += period;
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

// Computes a − b, repeating a dimension of size 1 to match the other operand; contributions
// subtracts a positions × taps array from a single column this way.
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

// Weights and indices come out as kept taps × positions, so one position's taps lie next to each
// other. Halving 8 samples gives 6 taps: the first position has centre 1.5 and candidates −1 … 4,
// with weights 0, 0.125, 0.375, 0.375, 0.125, 0. The outer taps are zero at every position and are
// dropped, which leaves indices 1, 1, 2, 3 after mirroring.
void contributions(int inLength, double outLength, double scale, emxArray_real_T* weights,
                   emxArray_int32_T* indices) {
    int const positions = outLength < 1.0 ? 0 : static_cast<int>(std::floor(outLength));
    bool const shrinking = scale < 1.0;
    // When shrinking, the kernel is stretched by 1 / scale so that it averages the input samples
    // between output positions instead of skipping them.
    double const kernelWidth = shrinking ? 2.0 / scale : 2.0;
    // The floor in left can start the taps almost 1 below the kernel's window; with two extra
    // taps, the last one still reaches the window's far end.
    int const taps = std::max(0, static_cast<int>(std::ceil(kernelWidth)) + 2);

    // Centres u (a column) and candidate indices (positions × taps), then x = u − index.
    DoubleArray const centres = makeDoubleArray();
    DoubleArray const candidates = makeDoubleArray();
    DoubleArray const distances = makeDoubleArray();
    growColumnMajorDoubles(centres.get(), positions, 1);
    growColumnMajorDoubles(candidates.get(), positions, taps);
    for (int k = 0; k < positions; ++k) {
        // Maps a 1-based output position to input coordinates so that both grids share their outer
        // edges: at scale 2, position 1 lies at 0.75 and position 2 at 1.25.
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
        // Dividing by the sum makes each position's weights add up to 1, so a flat plane keeps its
        // level.
        for (int p = 0; p < taps; ++p) w[static_cast<std::size_t>(k) + static_cast<std::size_t>(positions) * p] /= sum;
    }

    // Tap columns that weigh nothing anywhere are dropped.
    std::vector<int> kept;
    // A column goes only if it is zero at every position, so the result stays rectangular. At
    // scale 1, one column of four survives.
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

// Dimension 1.0 changes the number of rows, any other value the number of columns. Sums stay in
// double and are narrowed to float once, after the last tap.
void resizeAlongDim(emxArray_real32_T const* in, double dimension, emxArray_real_T const* weights,
                    emxArray_int32_T const* indices, emxArray_real32_T* out) {
    // The sizes are read before out grows, because out may be this same record and growing
    // rewrites them.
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
    if (alongRows) {
        // Tap by tap over all positions of a column: every sum still adds its taps in order,
        // and the independent sums keep the adder busy.
        std::vector<double> columnSums(static_cast<std::size_t>(outRows));
        for (int c = 0; c < outCols; ++c) {
            float const* column = source + static_cast<std::size_t>(rows) * c;
            float* target = out->elements + static_cast<std::size_t>(outRows) * c;
            std::fill(columnSums.begin(), columnSums.end(), 0.0);
            for (int p = 0; p < taps; ++p) {
                for (int k = 0; k < outRows; ++k) {
                    columnSums[k] += w[p + taps * k] * column[index[p + taps * k] - 1];
                }
            }
            for (int k = 0; k < outRows; ++k) target[k] = static_cast<float>(columnSums[k]);
        }
        return;
    }
    // Along columns each output column is a weighted sum of whole input columns: summed over
    // the taps in order, a column of double sums at a time.
    std::vector<double> sums(static_cast<std::size_t>(rows));
    for (int k = 0; k < outCols; ++k) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int p = 0; p < taps; ++p) {
            double const weight = w[p + taps * k];
            float const* column = source + static_cast<std::size_t>(rows) * (index[p + taps * k] - 1);
            for (int r = 0; r < rows; ++r) sums[r] += weight * column[r];
        }
        float* target = out->elements + static_cast<std::size_t>(rows) * k;
        for (int r = 0; r < rows; ++r) target[r] = static_cast<float>(sums[r]);
    }
}

void imresize(emxArray_real32_T const* in, double const outputSize[2], emxArray_real32_T* out) {
    double const lengths[2] = {std::ceil(outputSize[0]), std::ceil(outputSize[1])};
    double const scales[2] = {lengths[0] / in->sizes[0], lengths[1] / in->sizes[1]};
    // The dimension with the smaller scale goes first, which leaves less data for the second pass:
    // 8 × 6 to 4 × 6 has scales 0.5 and 1, so partial becomes 4 × 6. A tie starts with the rows.
    int const first = scales[0] <= scales[1] ? 0 : 1;
    int const second = 1 - first;
    DoubleArray const weights = makeDoubleArray();
    IndexArray const indices = makeIndexArray();
    FloatArray const partial = makeFloatArray();
    contributions(in->sizes[first], lengths[first], scales[first], weights.get(), indices.get());
    resizeAlongDim(in, first + 1.0, weights.get(), indices.get(), partial.get());
    // in still gives the right length, since the first pass left this dimension alone. out is
    // written only after this, so it may be the same record as in.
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
    // These headers share the scratch arrays' elements, so they are made after the arrays have
    // grown, which can move the storage. reduced is of no use once scratchA is overwritten by the
    // second imresize.
    cv::Mat const reduced(irWidth, irHeight, CV_32FC1, scratchA->elements);
    cv::Mat residual(irWidth, irHeight, CV_32FC1, scratchB->elements);
    // residual already has the result's size and type, so OpenCV writes into scratchB instead of
    // allocating.
    cv::subtract(transposedLow_, reduced, residual);
    double const highSize[2] = {static_cast<double>(height), static_cast<double>(width)};
    imresize(scratchB, highSize, scratchA);
    cv::add(transposedHigh_, cv::Mat(width, height, CV_32FC1, scratchA->elements), transposedHigh_);
    // back shares estimate's memory and already has the transposed size and type, so the result
    // lands in the caller's buffer.
    cv::Mat back = estimateRows;
    cv::transpose(transposedHigh_, back);
}

}  // namespace quarn::filterChain::columnMajor
