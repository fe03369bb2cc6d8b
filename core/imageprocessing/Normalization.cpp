/*
 * Scales strided image planes so that their own minimum and maximum land on 0 and 1, and maps
 * scaled values back with a caller-given factor and offset. The forward direction first has
 * Reduction find the extremes, stores them through the caller's pointers, and derives the scale
 * from them before any pixel is written. Its 16-bit form takes an AVX2 path when the CPU check
 * reports it; the other mappings run one lambda per value through a shared row loop. The NaN check
 * stands apart: none of the mappings calls it.
 */
#include "core/imageprocessing/Normalization.h"

#include <immintrin.h>

#include <cmath>

#include "core/imageprocessing/Reduction.h"
#include "core/imageprocessing/detail/CpuFeatures.h"
#include "core/imageprocessing/detail/Plane.h"

namespace quarn::imageProcessing {
namespace {

using detail::Plane;

// Has to run before *min and *max are bound to the references that minMax writes through.
void checkOutput(const void* min, const void* max) {
    if (min == nullptr || max == nullptr) {
        detail::throwBadArgument("Minimum and maximum outputs must not be null");
    }
}

// Runs value(v) -> result over two planes of one size, row by row.
template <typename S, typename D, typename Value>
void mapPlanes(Plane<const S> const& in, Plane<D> const& out, Value value) {
    // Each value is read before its own slot is written, so source and destination may be the same
    // plane with the same stride.
    for (int y = 0; y < in.height && !in.empty(); ++y) {
        const S* s = in.row(y);
        D* d = out.row(y);
        for (int x = 0; x < in.width; ++x) {
            d[x] = value(s[x]);
        }
    }
}

// scale × (v − low) for the 16-bit values of a row, sixteen at a time with AVX2; returns the
// values done. Each lane takes the scalar form's steps in its order, so the bits agree.
__attribute__((target("avx2"))) int normalizeU16BlocksAvx2(const std::uint16_t* src, float* dst, int width,
                                                          float scale, float low) {
    const __m256 scaleV = _mm256_set1_ps(scale);
    const __m256 lowV = _mm256_set1_ps(low);
    int x = 0;
    // Stops before a block would pass the row's end: a width of 40 gives 32 here and leaves 8 to
    // the caller's scalar loop.
    for (; x + 16 <= width; x += 16) {
        // Unaligned loads and stores, since a row may start at any address.
        const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i more = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 8));
        const __m256 first = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(values));
        const __m256 second = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(more));
        _mm256_storeu_ps(dst + x, _mm256_mul_ps(scaleV, _mm256_sub_ps(first, lowV)));
        _mm256_storeu_ps(dst + x + 8, _mm256_mul_ps(scaleV, _mm256_sub_ps(second, lowV)));
    }
    return x;
}

// The range tests come before the cast because converting a float outside the target's range is
// undefined. 65534.9 becomes 65534, -3 becomes 0 and 70000 becomes 65535.
inline std::uint16_t saturatedTruncation(float v) noexcept {
    if (!(v > 0.0f)) {  // also NaN
        return 0;
    }
    if (v >= 65535.0f) {
        return 65535;
    }
    return static_cast<std::uint16_t>(v);
}

}  // namespace

bool Normalization::validateNaN(const float* data, int stride, int width, int height) {
    if (width < 1 || height < 1) {
        return true;  // no value, so no NaN
    }
    const Plane<const float> plane = detail::plane(data, stride, width, height);
    for (int y = 0; y < plane.height && !plane.empty(); ++y) {
        const float* row = plane.row(y);
        for (int x = 0; x < width; ++x) {
            if (std::isnan(row[x])) {
                return false;
            }
        }
    }
    return true;
}

void Normalization::normalize(const std::uint16_t* src, int srcStride, float* dst, int dstStride, std::uint16_t* min,
                              std::uint16_t* max, int width, int height) {
    checkOutput(min, max);
    const Plane<const std::uint16_t> in = detail::plane(src, srcStride, width, height);
    const Plane<float> out = detail::plane(dst, dstStride, width, height);
    Reduction::minMax(src, srcStride, *min, *max, width, height);
    if (in.empty()) {
        return;
    }
    // Subtracted as int, so the difference is exact up to 65535. With extremes 100 and 300 the
    // scale is 0.005, and 150 maps to 0.25.
    const float scale = 1.0f / static_cast<float>(static_cast<int>(*max) - static_cast<int>(*min));
    const float low = static_cast<float>(*min);
    // The AVX2 function may be entered only after this runtime check; a CPU without those
    // instructions would fault on it.
    const bool avx2 = detail::instructionSet() == detail::InstructionSet::avx2;
    for (int y = 0; y < in.height; ++y) {
        const std::uint16_t* s = in.row(y);
        float* d = out.row(y);
        // x starts at the count the vector blocks finished, or at 0 without AVX2, so the scalar
        // loop does just the rest.
        for (int x = avx2 ? normalizeU16BlocksAvx2(s, d, in.width, scale, low) : 0; x < in.width; ++x) {
            d[x] = scale * (static_cast<float>(s[x]) - low);
        }
    }
}

void Normalization::normalize(const float* src, int srcStride, float* dst, int dstStride, float* min, float* max,
                              int width, int height) {
    checkOutput(min, max);
    const Plane<const float> in = detail::plane(src, srcStride, width, height);
    const Plane<float> out = detail::plane(dst, dstStride, width, height);
    // Runs ahead of the empty test, so an empty plane still gets its extremes set, to 0 and 0.
    Reduction::minMax(src, srcStride, *min, *max, width, height);
    if (in.empty()) {
        return;
    }
    const float scale = 1.0f / (*max - *min);
    const float low = *min;
    mapPlanes(in, out, [scale, low](float v) { return scale * (v - low); });
}

// Undoes normalize when offset is the minimum and scale is max - min: 0.25 * 200 + 100 = 150.
// Since the result is truncated, not rounded, a float error just below a whole number lowers it by
// one.
void Normalization::denormalize(const float* src, int srcStride, std::uint16_t* dst, int dstStride, float offset,
                                float scale, int width, int height) {
    // Returns before the planes are built, so a negative size is a quiet no-op here.
    if (width < 1 || height < 1) {
        return;
    }
    const Plane<const float> in = detail::plane(src, srcStride, width, height);
    const Plane<std::uint16_t> out = detail::plane(dst, dstStride, width, height);
    mapPlanes(in, out, [offset, scale](float v) { return saturatedTruncation(v * scale + offset); });
}

void Normalization::denormalize(const float* src, int srcStride, float* dst, int dstStride, float offset, float scale,
                                int width, int height) {
    if (width < 1 || height < 1) {
        return;
    }
    const Plane<const float> in = detail::plane(src, srcStride, width, height);
    const Plane<float> out = detail::plane(dst, dstStride, width, height);
    mapPlanes(in, out, [offset, scale](float v) { return v * scale + offset; });
}

// Works in place by passing one plane as both source and destination.
void Normalization::denormalize(float* data, int stride, float offset, float scale, int width, int height) {
    denormalize(data, stride, data, stride, offset, scale, width, height);
}

}  // namespace quarn::imageProcessing
