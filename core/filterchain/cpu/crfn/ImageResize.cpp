#include "core/filterchain/cpu/crfn/ImageResize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/filterchain/cpu/ColumnMajorResize.h"
#include "core/filterchain/cpu/crfn/ArrayKernels.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"

namespace uas_crfn {

namespace {

namespace columnMajor = quarn::filterChain::columnMajor;

using KernelValue = double (*)(double);

double cubicKernel(double d) {
    double const a = std::fabs(d);
    double const a2 = a * a;
    double const a3 = std::pow(a, 3.0);
    double const inner = a <= 1.0 ? 1.0 : 0.0;
    double const outer = (1.0 < a && a <= 2.0) ? 1.0 : 0.0;
    return ((1.5 * a3 - 2.5 * a2) + 1.0) * inner + (((2.5 * a2 - 0.5 * a3) - 4.0 * a) + 2.0) * outer;
}

double triangleKernel(double d) {
    double const rising = (-1.0 <= d && d < 0.0) ? 1.0 : 0.0;
    double const falling = (0.0 <= d && d <= 1.0) ? 1.0 : 0.0;
    return (d + 1.0) * rising + (1.0 - d) * falling;
}

// A double converted to int32 as the core converts: NaN gives 0, out-of-range values saturate.
int crfnToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// New empty one-dimensional arrays.
columnMajor::DoubleArray crfnDoubleVector() {
    emxArray_real_T* made = nullptr;
    emxInit_real_T(&made, 1);
    return columnMajor::DoubleArray(made);
}

columnMajor::IndexArray crfnIndexVector() {
    emxArray_int32_T* made = nullptr;
    emxInit_int32_T(&made, 1);
    return columnMajor::IndexArray(made);
}

void contributionsWith(int inLength, double outLength, double scale, double kernelWidth, KernelValue kernel,
                       emxArray_real_T* weights, emxArray_int32_T* indices) {
    int const samples = std::isnan(outLength) ? 1 : (outLength >= 1.0 ? crfnToInt32(std::floor(outLength)) : 0);
    if (samples == 0) {
        // No output sample (a length of 0, whose scale 0 would widen the kernel without end).
        detail::setExtents(weights, {0, 0});
        detail::setExtents(indices, {0, 0});
        return;
    }
    bool const shrinking = scale < 1.0;
    double const width = shrinking ? kernelWidth / scale : kernelWidth;
    int const candidates = crfnToInt32(std::ceil(width) + 2.0);

    columnMajor::DoubleArray const centres = crfnDoubleVector();
    columnMajor::IndexArray const left = crfnIndexVector();
    columnMajor::IndexArray const offsets = columnMajor::makeIndexArray();
    columnMajor::IndexArray const positions = columnMajor::makeIndexArray();
    columnMajor::DoubleArray const positionsAsDouble = columnMajor::makeDoubleArray();
    columnMajor::DoubleArray const values = columnMajor::makeDoubleArray();
    columnMajor::DoubleArray const totals = crfnDoubleVector();
    columnMajor::DoubleArray const normalised = columnMajor::makeDoubleArray();
    // Vectors of the samples: the centres u and the first candidate of each.
    detail::setExtents(centres.get(), {samples});
    detail::setExtents(left.get(), {samples});
    for (int j = 0; j < samples; ++j) {
        double const x = std::isnan(outLength) ? outLength : static_cast<double>(j + 1);
        double const u = 0.5 * (1.0 - 1.0 / scale) + x / scale;
        centres->elements[j] = u;
        left->elements[j] = crfnToInt32(std::floor(u - width * 0.5));
    }
    detail::setExtents(offsets.get(), {1, candidates});
    for (int k = 0; k < candidates; ++k) offsets->elements[k] = k;
    bsxfun(left.get(), offsets.get(), positions.get());
    detail::setExtents(positionsAsDouble.get(), {samples, candidates});
    int const count = samples * candidates;
    for (int e = 0; e < count; ++e) positionsAsDouble->elements[e] = positions->elements[e];
    b_bsxfun(centres.get(), positionsAsDouble.get(), values.get());
    for (int e = 0; e < count; ++e) {
        double d = values->elements[e];
        if (shrinking) d = d * scale;
        double value = kernel(d);
        if (shrinking) value = value * scale;
        values->elements[e] = value;
    }
    sum(values.get(), totals.get());
    c_bsxfun(values.get(), totals.get(), normalised.get());

    std::vector<int> kept;
    for (int k = 0; k < candidates; ++k) {
        bool active = false;
        for (int j = 0; j < samples && !active; ++j) {
            double const w = normalised->elements[j + static_cast<std::size_t>(samples) * k];
            active = w != 0.0 && !std::isnan(w);
        }
        if (active) kept.push_back(k);
    }
    int const keptCount = static_cast<int>(kept.size());
    detail::setExtents(weights, {keptCount, samples});
    detail::setExtents(indices, {keptCount, samples});
    for (int j = 0; j < samples; ++j) {
        for (int k = 0; k < keptCount; ++k) {
            std::size_t const from = static_cast<std::size_t>(j) + static_cast<std::size_t>(samples) * kept[k];
            std::size_t const to = static_cast<std::size_t>(k) + static_cast<std::size_t>(keptCount) * j;
            weights->elements[to] = normalised->elements[from];
            indices->elements[to] = columnMajor::mirroredIndex(positions->elements[from], inLength);
        }
    }
}

using ContributionTable = void (*)(int, double, double, emxArray_real_T*, emxArray_int32_T*);
using AlongDim = void (*)(emxArray_real32_T const*, double, emxArray_real_T const*, emxArray_int32_T const*,
                          emxArray_real32_T*);

void resizeWith(emxArray_real32_T const* A, double const outSize[2], ContributionTable table, AlongDim along,
                emxArray_real32_T* B) {
    double const m = A->sizes[0];
    double const n = A->sizes[1];
    double lengths[2];
    double scales[2];
    if (std::isnan(outSize[0])) {
        lengths[0] = std::ceil(outSize[1] * m / n);
        lengths[1] = std::ceil(outSize[1]);
        scales[0] = scales[1] = lengths[1] / n;
    } else if (std::isnan(outSize[1])) {
        lengths[0] = std::ceil(outSize[0]);
        lengths[1] = std::ceil(outSize[0] * n / m);
        scales[0] = scales[1] = lengths[0] / m;
    } else {
        lengths[0] = std::ceil(outSize[0]);
        lengths[1] = std::ceil(outSize[1]);
        scales[0] = lengths[0] / m;
        scales[1] = lengths[1] / n;
    }
    int const first = scales[1] < scales[0] ? 1 : 0;
    int const second = 1 - first;
    columnMajor::DoubleArray const weights = columnMajor::makeDoubleArray();
    columnMajor::IndexArray const indices = columnMajor::makeIndexArray();
    emxArray_real32_T* partial = nullptr;
    emxInit_real32_T(&partial, A->dimensionCount);
    columnMajor::FloatArray const partialOwner(partial);
    table(A->sizes[first], lengths[first], scales[first], weights.get(), indices.get());
    along(A, first + 1.0, weights.get(), indices.get(), partial);
    table(A->sizes[second], lengths[second], scales[second], weights.get(), indices.get());
    along(partial, second + 1.0, weights.get(), indices.get(), B);
}

}  // namespace

void contributions(int inLength, double outLength, double scale, emxArray_real_T* weights,
                   emxArray_int32_T* indices) {
    contributionsWith(inLength, outLength, scale, 4.0, &cubicKernel, weights, indices);
}

void b_contributions(int inLength, double outLength, double scale, emxArray_real_T* weights,
                     emxArray_int32_T* indices) {
    contributionsWith(inLength, outLength, scale, 2.0, &triangleKernel, weights, indices);
}

void resizeAlongDim(emxArray_real32_T const* in, double dim, emxArray_real_T const* weights,
                    emxArray_int32_T const* indices, emxArray_real32_T* out) {
    columnMajor::resizeAlongDim(in, dim, weights, indices, out);
}

void c_resizeAlongDim(emxArray_real32_T const* in, double dim, emxArray_real_T const* weights,
                      emxArray_int32_T const* indices, emxArray_real32_T* out) {
    int const rows = in->sizes[0];
    int const cols = in->sizes[1];
    int const samples = weights->sizes[1];
    int const outRows = dim == 1.0 ? samples : rows;
    int const outCols = dim == 1.0 ? cols : samples;
    // The planes are read through records over the input's memory before out is resized.
    std::vector<float> const source(in->elements, in->elements + static_cast<std::size_t>(rows) * cols * 4);
    detail::setExtents(out, {outRows, outCols, 4});
    columnMajor::FloatArray const plane = columnMajor::makeFloatArray();
    for (int p = 0; p < 4; ++p) {
        int sizes[2] = {rows, cols};
        emxArray_real32_T planeIn{const_cast<float*>(source.data()) + static_cast<std::size_t>(rows) * cols * p,
                                  sizes, rows * cols, 2, false};
        columnMajor::resizeAlongDim(&planeIn, dim, weights, indices, plane.get());
        std::copy(plane->elements, plane->elements + static_cast<std::size_t>(outRows) * outCols,
                  out->elements + static_cast<std::size_t>(outRows) * outCols * p);
    }
}

void imresize(emxArray_real32_T const* A, double const outSize[2], emxArray_real32_T* B) {
    resizeWith(A, outSize, &contributions, &resizeAlongDim, B);
}

void c_imresize(emxArray_real32_T const* A, double const outSize[2], emxArray_real32_T* B) {
    resizeWith(A, outSize, &b_contributions, &resizeAlongDim, B);
}

void d_imresize(emxArray_real32_T const* A, double const outSize[2], emxArray_real32_T* B) {
    resizeWith(A, outSize, &contributions, &c_resizeAlongDim, B);
}

}  // namespace uas_crfn
