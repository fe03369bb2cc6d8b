#pragma once

// Antialiased bilinear resizing of two-dimensional float arrays in column-major order (the
// dynamic arrays of the generated numerical code: element (r, c), counted from 1, at
// (r − 1) + (c − 1) × rows), and the back-projection step built on it.
//
// Resizing runs one dimension at a time through a contribution table per dimension: for each
// output position, the taps (source indices, counted from 1) and their weights. A triangle
// kernel of width 2 interpolates; when shrinking by a scale s < 1 the kernel is widened to
// 2 / s and scaled by s, so every output averages the samples it covers. Indices beyond a
// border mirror back into the array, repeating the edge sample. Tap columns whose weights are
// zero for every position are dropped. Weights are double, samples float.
//
// The arrays are grown with the runtime's emxEnsureCapacity; its errors (std::bad_alloc)
// pass on.

#include <opencv2/core/mat.hpp>

#include <memory>

#include "core/filterchain/analysis/EmxArray.h"

namespace quarn::filterChain::columnMajor {

// Owners of runtime arrays, released with the runtime's emxFree.
struct EmxReal32Release {
    void operator()(emxArray_real32_T* array) const noexcept { emxFree_real32_T(&array); }
};
struct EmxRealRelease {
    void operator()(emxArray_real_T* array) const noexcept { emxFree_real_T(&array); }
};
struct EmxInt32Release {
    void operator()(emxArray_int32_T* array) const noexcept { emxFree_int32_T(&array); }
};
using FloatArray = std::unique_ptr<emxArray_real32_T, EmxReal32Release>;
using DoubleArray = std::unique_ptr<emxArray_real_T, EmxRealRelease>;
using IndexArray = std::unique_ptr<emxArray_int32_T, EmxInt32Release>;

// New empty two-dimensional arrays.
FloatArray makeFloatArray();
DoubleArray makeDoubleArray();
IndexArray makeIndexArray();

// A record of the given sizes over owned storage that is not zero-filled: for the output of a
// pass, which writes every element before anything reads it. Its storage holds the given sizes,
// so a pass writing an output of those sizes into it keeps that storage.
class ScratchFloatArray {
public:
    ScratchFloatArray(int dimensionCount, int const* sizes);
    emxArray_real32_T* get() const noexcept { return array_.get(); }

private:
    std::unique_ptr<float[]> storage_;
    FloatArray array_;
};

// Index j (counted from 1, any integer) mirrored into 1 … n: element mod(j − 1, 2n) + 1 of
// 1, 2, …, n, n, n − 1, …, 1, so that positions beyond a border repeat the edge sample.
// Throws std::invalid_argument for n < 1 (no sample to mirror into). Inline for the indices
// inside, which need no mirroring; the table builders call it for every tap.
int mirroredIndexOutside(int j, int n);
inline int mirroredIndex(int j, int n) { return 1 <= j && j <= n ? j : mirroredIndexOutside(j, n); }

// The contribution table of one dimension: inLength source samples, floor(outLength) output
// positions (none below 1), scale = output / input length. weights and indices get the size
// [taps, positions]; column k holds the taps of output position k + 1.
void contributions(int inLength, double outLength, double scale, emxArray_real_T* weights,
                   emxArray_int32_T* indices);

// Applies a contribution table along dimension 1 (rows) or 2 (columns): out gets in's size
// with that dimension replaced by the number of positions, each element the sum over the
// taps, in order, of weight × sample, summed in double. Without taps the elements are 0. in
// and out may be the same array.
void resizeAlongDim(emxArray_real32_T const* in, double dimension, emxArray_real_T const* weights,
                    emxArray_int32_T const* indices, emxArray_real32_T* out);

// Resizes in to [ceil(outputSize[0]), ceil(outputSize[1])]: the dimension with the smaller
// scale first (rows first on equal scales), each with its own contribution table.
void imresize(emxArray_real32_T const* in, double const outputSize[2], emxArray_real32_T* out);

// a − b element by element, a singleton dimension of either spreading over the other's
// (a column minus a row gives a matrix). Two-dimensional arrays whose sizes agree or are 1.
void bsxfun(emxArray_real_T const* a, emxArray_real_T const* b, emxArray_real_T* out);

// A two-dimensional column-major array record over caller memory (rows × cols elements from
// data), without allocation, for the routines here that take records. The memory outlives the
// record.
template <typename Array, typename Element>
struct WrappedArray {
    WrappedArray(Element* data, int rows, int cols) : sizes{rows, cols} {
        array.elements = data;
        array.sizes = sizes;
        array.capacity = rows * cols;
        array.dimensionCount = 2;
        array.ownsElements = false;
    }
    WrappedArray(WrappedArray const&) = delete;
    WrappedArray& operator=(WrappedArray const&) = delete;

    int sizes[2];
    Array array{};
};

// One back-projection step on packed row-major float planes:
// estimate ← estimate + up(ir − down(estimate)), both resizes by imresize on the transposed
// (column-major) planes. The transposed planes are kept between calls; scratchA and scratchB
// are the caller's arrays, grown as needed.
class Backprojection {
public:
    void apply(float* estimate, float const* ir, int width, int height, int irWidth, int irHeight,
               emxArray_real32_T* scratchA, emxArray_real32_T* scratchB);

private:
    cv::Mat transposedLow_;
    cv::Mat transposedHigh_;
};

}  // namespace quarn::filterChain::columnMajor
