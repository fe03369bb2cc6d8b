#include "core/filterchain/cpu/crfn/ImageResize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "core/filterchain/cpu/geometry/ColumnMajorResize.h"

namespace uas_crfn {

namespace {

namespace columnMajor = quarn::filterChain::columnMajor;

std::uint64_t crfnBitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// a³ as std::pow(a, 3.0) gives it. A value of at most 17 significant bits and a moderate
// exponent has a cube of at most 51 bits, which a × a × a gives exactly, and so does pow (its
// error stays below one unit in the last place, so an exact double is returned as such). Only
// other values call pow. The kernels' distances are such values whenever the scale is a short
// binary fraction (halving, quartering).
double crfnCube(double a) {
    std::uint64_t const bits = crfnBitsOf(a);
    int const exponent = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t const fraction = bits & ((std::uint64_t{1} << 52) - 1);
    // 36 trailing zero bits of the 52-bit fraction leave 17 significant bits with the leading 1.
    bool const shortFraction = (fraction & ((std::uint64_t{1} << 36) - 1)) == 0;
    if (shortFraction && exponent > 1023 - 300 && exponent < 1023 + 300) return a * a * a;
    if (a == 0.0) return a * a * a;
    return std::pow(a, 3.0);
}

double cubicKernel(double d) {
    double const a = std::fabs(d);
    double const a2 = a * a;
    double const a3 = crfnCube(a);
    double const inner = a <= 1.0 ? 1.0 : 0.0;
    double const outer = ((1.0 < a) & (a <= 2.0)) ? 1.0 : 0.0;
    return ((1.5 * a3 - 2.5 * a2) + 1.0) * inner + (((2.5 * a2 - 0.5 * a3) - 4.0 * a) + 2.0) * outer;
}

double triangleKernel(double d) {
    double const rising = ((-1.0 <= d) & (d < 0.0)) ? 1.0 : 0.0;
    double const falling = ((0.0 <= d) & (d <= 1.0)) ? 1.0 : 0.0;
    return (d + 1.0) * rising + (1.0 - d) * falling;
}

// A double converted to int32 as the core converts: NaN gives 0, out-of-range values saturate.
int crfnToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// One sample's column of a table: the values of the kept candidates and their source positions
// (first + candidate, added as 32-bit integers wrap), mirrored into 1 … inLength. The outputs
// alias nothing that is read, so the candidates are not read again after every store.
void writeSampleTaps(double const* __restrict sampleValues, int first, int const* __restrict kept, int keptCount,
                     int inLength, double* __restrict weightsOut, int* __restrict indicesOut) {
    for (int k = 0; k < keptCount; ++k) weightsOut[k] = sampleValues[kept[k]];
    for (int k = 0; k < keptCount; ++k) {
        int const candidate = static_cast<int>(static_cast<unsigned>(first) + static_cast<unsigned>(kept[k]));
        indicesOut[k] = columnMajor::mirroredIndex(candidate, inLength);
    }
}

// The contribution table of one axis. Each sample's candidates are the positions left + k
// (k = 0 … candidates − 1, added as 32-bit integers wrap), whose distances u − position give
// kernel values (stretched and lowered when shrinking); each sample's values are divided by
// their sum, taken from the first candidate on. The kernel is a template argument so that it
// inlines into the loop over candidates.
template <typename Kernel>
void contributionsWith(int inLength, double outLength, double scale, double kernelWidth, Kernel kernel,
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

    // The first candidate of each sample, where its normalised values start (a sample's
    // candidates side by side) and which candidates weigh something (neither 0 nor NaN) for some
    // sample. The kernel values are a function of the distances alone: a sample whose distances
    // repeat the previous sample's bit for bit (every sample of a reduction by an integer factor)
    // takes the previous sample's values, which are computed and stored once.
    std::size_t const stride = static_cast<std::size_t>(candidates);
    std::vector<int> left(static_cast<std::size_t>(samples));
    std::vector<std::size_t> valuesAt(static_cast<std::size_t>(samples));
    std::vector<double> values;
    values.reserve(stride * 2);
    std::vector<double> distances(2 * stride);
    std::vector<unsigned char> active(stride, 0);
    for (int j = 0; j < samples; ++j) {
        double const x = std::isnan(outLength) ? outLength : static_cast<double>(j + 1);
        double const u = 0.5 * (1.0 - 1.0 / scale) + x / scale;
        int const first = crfnToInt32(std::floor(u - width * 0.5));
        left[j] = first;
        double* const sampleDistances = distances.data() + stride * static_cast<std::size_t>(j % 2);
        double const* const previousDistances = distances.data() + stride * static_cast<std::size_t>((j + 1) % 2);
        // Candidates added as 32-bit integers wrap; the loop has no exit, so that it runs over
        // several candidates at once.
        std::uint64_t differences = 0;
        for (int k = 0; k < candidates; ++k) {
            int const candidate = static_cast<int>(static_cast<unsigned>(first) + static_cast<unsigned>(k));
            double d = u - static_cast<double>(candidate);
            if (shrinking) d = d * scale;
            sampleDistances[k] = d;
            differences |= crfnBitsOf(d) ^ crfnBitsOf(previousDistances[k]);
        }
        if (j > 0 && differences == 0) {
            valuesAt[j] = valuesAt[j - 1];
            continue;
        }
        std::size_t const at = values.size();
        valuesAt[j] = at;
        values.resize(at + stride);
        double* const sampleValues = values.data() + at;
        for (int k = 0; k < candidates; ++k) {
            double value = kernel(sampleDistances[k]);
            if (shrinking) value = value * scale;
            sampleValues[k] = value;
        }
        double total = candidates > 0 ? sampleValues[0] : 0.0;
        for (int k = 1; k < candidates; ++k) total = total + sampleValues[k];
        for (int k = 0; k < candidates; ++k) sampleValues[k] /= total;
        for (int k = 0; k < candidates; ++k) {
            active[k] |= static_cast<unsigned char>(sampleValues[k] != 0.0 && !std::isnan(sampleValues[k]));
        }
    }

    std::vector<int> kept;
    kept.reserve(stride);
    for (int k = 0; k < candidates; ++k) {
        if (active[k] != 0) kept.push_back(k);
    }
    int const keptCount = static_cast<int>(kept.size());
    detail::setExtents(weights, {keptCount, samples});
    detail::setExtents(indices, {keptCount, samples});
    // Through locals: a store through the records' element pointers could change the records.
    double* const weightsOut = weights->elements;
    int* const indicesOut = indices->elements;
    for (int j = 0; j < samples; ++j) {
        std::size_t const to = static_cast<std::size_t>(keptCount) * j;
        writeSampleTaps(values.data() + valuesAt[j], left[j], kept.data(), keptCount, inLength, weightsOut + to,
                        indicesOut + to);
    }
}

// Records over column ranges of caller memory: the stripes of a pass that runs on several threads.
using FloatRange = columnMajor::WrappedArray<emxArray_real32_T, float>;
using WeightRange = columnMajor::WrappedArray<emxArray_real_T, double>;
using IndexRange = columnMajor::WrappedArray<emxArray_int32_T, int>;

// Below this many multiply-adds a pass stays on the calling thread: handing out stripes would
// cost more than they save (the working sizes of small frames).
constexpr double kStripedPassWork = 262144.0;
// The row pass interleaves eight columns at a time; its stripes hold whole groups of them.
constexpr int kRowPassColumnGroup = 8;

// Resamples one plane along dim (1 or 2) like columnMajor::resizeAlongDim, with the outputs
// split over OpenCV's threads where the pass is large enough: along the rows by ranges of
// columns, along the columns by ranges of output columns (the table's columns). Every output
// is the same sum over its taps, in the same order, whatever stripe computes it, so the
// results do not depend on the number of threads. in and out are distinct records.
void stripedResizeAlongDim(emxArray_real32_T const* in, double dim, emxArray_real_T const* weights,
                           emxArray_int32_T const* indices, emxArray_real32_T* out) {
    int const rows = in->sizes[0];
    int const cols = in->sizes[1];
    int const taps = weights->sizes[0];
    int const samples = weights->sizes[1];
    bool const alongRows = dim == 1.0;
    int const outRows = alongRows ? samples : rows;
    int const outCols = alongRows ? cols : samples;
    double const work = static_cast<double>(outRows) * static_cast<double>(outCols) * static_cast<double>(taps);
    // The ranges a pass can be split into: groups of columns, or output columns.
    int const units = alongRows ? (cols + kRowPassColumnGroup - 1) / kRowPassColumnGroup : samples;
    int const threads = cv::getNumThreads();
    if (in == out || threads <= 1 || work < kStripedPassWork || units < 2) {
        columnMajor::resizeAlongDim(in, dim, weights, indices, out);
        return;
    }
    detail::setExtents(out, {outRows, outCols});
    float* const source = in->elements;
    float* const target = out->elements;
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto const stripe = [&](cv::Range const& range) {
        try {
            if (alongRows) {
                int const first = range.start * kRowPassColumnGroup;
                int const last = std::min(cols, range.end * kRowPassColumnGroup);
                FloatRange const part(source + static_cast<std::size_t>(rows) * first, rows, last - first);
                FloatRange partOut(target + static_cast<std::size_t>(outRows) * first, outRows, last - first);
                columnMajor::resizeAlongDim(&part.array, dim, weights, indices, &partOut.array);
            } else {
                int const count = range.end - range.start;
                std::size_t const tableFirst = static_cast<std::size_t>(taps) * range.start;
                WeightRange const partWeights(weights->elements + tableFirst, taps, count);
                IndexRange const partIndices(indices->elements + tableFirst, taps, count);
                FloatRange partOut(target + static_cast<std::size_t>(rows) * range.start, rows, count);
                columnMajor::resizeAlongDim(in, dim, &partWeights.array, &partIndices.array, &partOut.array);
            }
        } catch (...) {
            std::scoped_lock const lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    int const stripes = std::min({units, threads, static_cast<int>(work / (kStripedPassWork / 2))});
    cv::parallel_for_(cv::Range(0, units), stripe, static_cast<double>(stripes));
    if (failure) std::rethrow_exception(failure);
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
    table(A->sizes[first], lengths[first], scales[first], weights.get(), indices.get());
    // The first pass writes every element of the intermediate array, which so needs no zeros.
    std::vector<int> partialSizes(A->sizes, A->sizes + A->dimensionCount);
    partialSizes[first] = weights->sizes[1];
    columnMajor::ScratchFloatArray const partial(A->dimensionCount, partialSizes.data());
    along(A, first + 1.0, weights.get(), indices.get(), partial.get());
    table(A->sizes[second], lengths[second], scales[second], weights.get(), indices.get());
    along(partial.get(), second + 1.0, weights.get(), indices.get(), B);
}

}  // namespace

void contributions(int inLength, double outLength, double scale, emxArray_real_T* weights,
                   emxArray_int32_T* indices) {
    contributionsWith(inLength, outLength, scale, 4.0, [](double d) { return cubicKernel(d); }, weights, indices);
}

void b_contributions(int inLength, double outLength, double scale, emxArray_real_T* weights,
                     emxArray_int32_T* indices) {
    contributionsWith(inLength, outLength, scale, 2.0, [](double d) { return triangleKernel(d); }, weights, indices);
}

void resizeAlongDim(emxArray_real32_T const* in, double dim, emxArray_real_T const* weights,
                    emxArray_int32_T const* indices, emxArray_real32_T* out) {
    stripedResizeAlongDim(in, dim, weights, indices, out);
}

void c_resizeAlongDim(emxArray_real32_T const* in, double dim, emxArray_real_T const* weights,
                      emxArray_int32_T const* indices, emxArray_real32_T* out) {
    int const rows = in->sizes[0];
    int const cols = in->sizes[1];
    int const samples = weights->sizes[1];
    int const outRows = dim == 1.0 ? samples : rows;
    int const outCols = dim == 1.0 ? cols : samples;
    // Each plane is resized from a record over its place in the input into a record over its
    // place in out; out may be in, whose storage growing would move, and is then read from a copy.
    std::vector<float> copy;
    float* source = in->elements;
    if (in == out) {
        copy.assign(in->elements, in->elements + static_cast<std::size_t>(rows) * cols * 4);
        source = copy.data();
    }
    detail::setExtents(out, {outRows, outCols, 4});
    int inSizes[2] = {rows, cols};
    int outSizes[2] = {outRows, outCols};
    for (int p = 0; p < 4; ++p) {
        columnMajor::FloatArray const planeIn(
            emxCreateWrapperND_real32_T(source + static_cast<std::size_t>(rows) * cols * p, 2, inSizes));
        columnMajor::FloatArray const planeOut(emxCreateWrapperND_real32_T(
            out->elements + static_cast<std::size_t>(outRows) * outCols * p, 2, outSizes));
        stripedResizeAlongDim(planeIn.get(), dim, weights, indices, planeOut.get());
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
