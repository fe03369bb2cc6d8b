/*
 * Computes absolute values, quotients and sums of absolute values over float planes, one row at a
 * time. The public methods describe the caller's memory as planes and hand each row to a row
 * function. That function works in SSE blocks where the rows allow it and finishes element by
 * element. The in-place forms call the general ones with the same plane as source and destination.
 */
#include "core/imageprocessing/Arithmetics.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "core/imageprocessing/detail/Plane.h"

namespace quarn::imageProcessing {
namespace {

using detail::Plane;

// Works on the bits, copied with memcpy because reading a float through an integer pointer would
// break the aliasing rules. For example -2.5f, 0xC0200000, becomes 0x40200000, which is 2.5f.
inline float clearSign(float v) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7FFFFFFFu;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The cast only relabels the mask's bits; a numeric conversion would give a different pattern and
// spoil the mask.
inline __m128 clearSign(__m128 v) noexcept {
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

// A destination row that starts inside a source row (other than at the same element)
// sees its own earlier writes; such rows go element by element, in order.
inline bool partlyOverlaps(const float* in, const float* out, int width) noexcept {
    // Compared as integers, since ordering pointers into unrelated arrays has no specified result
    // in C++.
    const auto a = reinterpret_cast<std::uintptr_t>(in);
    const auto b = reinterpret_cast<std::uintptr_t>(out);
    const auto bytes = static_cast<std::uintptr_t>(width) * sizeof(float);
    // With in at 1000, out at 1004 and a width of 4 (16 bytes), 1000 < 1020 and 1004 < 1016, so
    // the rows overlap. Equal addresses are let through because each element is then read before
    // it is overwritten.
    return a != b && a < b + bytes && b < a + bytes;
}

void absRow(const float* src, float* dst, int width) {
    int x = 0;
    if (!partlyOverlaps(src, dst, width)) {
        for (; x + 8 <= width; x += 8) {
            const __m128 lo = clearSign(_mm_loadu_ps(src + x));
            const __m128 hi = clearSign(_mm_loadu_ps(src + x + 4));
            _mm_storeu_ps(dst + x, lo);
            _mm_storeu_ps(dst + x + 4, hi);
        }
    }
    // Takes what the blocks left, 3 elements for a width of 11, or the whole row when the blocks
    // were skipped.
    for (; x < width; ++x) {
        dst[x] = clearSign(src[x]);
    }
}

void divRow(const float* a, const float* b, float* dst, int width) {
    int x = 0;
    // Either operand may be the destination itself, but a shifted overlap with just one of them
    // already rules out the blocks.
    if (!partlyOverlaps(a, dst, width) && !partlyOverlaps(b, dst, width)) {
        for (; x + 8 <= width; x += 8) {
            const __m128 lo = _mm_div_ps(_mm_loadu_ps(a + x), _mm_loadu_ps(b + x));
            const __m128 hi = _mm_div_ps(_mm_loadu_ps(a + x + 4), _mm_loadu_ps(b + x + 4));
            _mm_storeu_ps(dst + x, lo);
            _mm_storeu_ps(dst + x + 4, hi);
        }
    }
    for (; x < width; ++x) {
        dst[x] = a[x] / b[x];
    }
}

void absAddRow(const float* src, float* acc, int width) {
    int x = 0;
    if (!partlyOverlaps(src, acc, width)) {
        for (; x + 4 <= width; x += 4) {
            // The accumulator is both read and written at the same place, so only its overlap with
            // src matters.
            _mm_storeu_ps(acc + x, _mm_add_ps(_mm_loadu_ps(acc + x), clearSign(_mm_loadu_ps(src + x))));
        }
    }
    for (; x < width; ++x) {
        acc[x] = acc[x] + clearSign(src[x]);
    }
}

}  // namespace

void Arithmetics::abs(const float* src, int srcStride, float* dst, int dstStride, int width, int height) {
    if (width < 1 || height < 1) {
        return;
    }
    // Both planes are made before the first row is written, so an exception from either leaves the
    // destination untouched.
    const Plane<const float> in = detail::plane(src, srcStride, width, height);
    const Plane<float> out = detail::plane(dst, dstStride, width, height);
    for (int y = 0; y < in.height && !in.empty(); ++y) {
        absRow(in.row(y), out.row(y), width);
    }
}

void Arithmetics::abs(float* data, int stride, int width, int height) {
    abs(data, stride, data, stride, width, height);
}

void Arithmetics::div(const float* a, int aStride, const float* b, int bStride, float* dst, int dstStride, int width,
                      int height) {
    if (width < 1 || height < 1) {
        return;
    }
    const Plane<const float> numerator = detail::plane(a, aStride, width, height);
    const Plane<const float> denominator = detail::plane(b, bStride, width, height);
    const Plane<float> out = detail::plane(dst, dstStride, width, height);
    for (int y = 0; y < out.height && !out.empty(); ++y) {
        divRow(numerator.row(y), denominator.row(y), out.row(y), width);
    }
}

void Arithmetics::div(float* a, int aStride, const float* b, int bStride, int width, int height) {
    div(a, aStride, b, bStride, a, aStride, width, height);
}

void Arithmetics::absAdd(float* acc, int accStride, const float* src, int srcStride, int width, int height) {
    // There is no early return for small sizes as in abs and div: every size reaches detail::plane
    // first, and the loop condition then covers empty planes.
    const Plane<float> sum = detail::plane(acc, accStride, width, height);
    const Plane<const float> in = detail::plane(src, srcStride, width, height);
    for (int y = 0; y < sum.height && !sum.empty(); ++y) {
        absAddRow(in.row(y), sum.row(y), width);
    }
}

}  // namespace quarn::imageProcessing
