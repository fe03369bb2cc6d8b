#pragma once

// Mapping of strided planes (strides in bytes, 0 meaning packed rows) to 0..1 and back,
// a NaN check, and two four-lane vector functions of the CPU filters: the Cephes
// single-precision exponential and a square root from the reciprocal-square-root estimate.

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

namespace quarn::imageProcessing {

class Normalization {
public:
    Normalization() = delete;

    // False as soon as a value is NaN; an empty plane (a negative size too) is valid.
    static bool validateNaN(const float* data, int stride, int width, int height);
    // dst = (v - min) * (1 / (max - min)) with the plane's extremes, which are stored in
    // *min and *max. A constant plane gives NaN everywhere (0 times infinity).
    static void normalize(const std::uint16_t* src, int srcStride, float* dst, int dstStride, std::uint16_t* min,
                          std::uint16_t* max, int width, int height);
    static void normalize(const float* src, int srcStride, float* dst, int dstStride, float* min, float* max, int width,
                          int height);
    // dst = v * scale + offset, truncated toward zero and saturated to 0..65535 (NaN gives 0).
    static void denormalize(const float* src, int srcStride, std::uint16_t* dst, int dstStride, float offset,
                            float scale, int width, int height);
    static void denormalize(const float* src, int srcStride, float* dst, int dstStride, float offset, float scale,
                            int width, int height);
    static void denormalize(float* data, int stride, float offset, float scale, int width, int height);
};

// e^x per lane, the Cephes single-precision method: the input clamped to +-88.37626, so the
// result never becomes infinite; below about -87.69 it is 0; NaN stays NaN.
inline __m128 exp_ps(__m128 x) noexcept {
    // The clamp keeps a NaN (min and max return their second operand when one is NaN).
    x = _mm_min_ps(_mm_set1_ps(88.37626f), x);
    x = _mm_max_ps(_mm_set1_ps(-88.37626f), x);
    // n = floor(x * log2(e) + 0.5): truncate, then step down where truncation went up.
    const __m128 fx = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.442695f)), _mm_set1_ps(0.5f));
    const __m128i truncated = _mm_cvttps_epi32(fx);
    const __m128 t = _mm_cvtepi32_ps(truncated);
    const __m128 above = _mm_cmpgt_ps(t, fx);
    const __m128 n = _mm_sub_ps(t, _mm_and_ps(above, _mm_set1_ps(1.0f)));
    // r = x - n * ln 2, with ln 2 split in two parts.
    __m128 r = _mm_sub_ps(x, _mm_mul_ps(n, _mm_set1_ps(0.693359375f)));
    r = _mm_sub_ps(r, _mm_mul_ps(n, _mm_set1_ps(-2.1219444e-4f)));
    const __m128 z = _mm_mul_ps(r, r);
    __m128 p = _mm_set1_ps(1.9875691e-4f);
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.3981999e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(8.3334520e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(4.1665796e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.16666666f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.5f));
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p, z), r), _mm_set1_ps(1.0f));
    // 2^n from its bit pattern: (n + 127) << 23, never a shift of a negative value
    // (n >= -127 after the clamp; n = -127 gives the float with all bits 0).
    const __m128i biased = _mm_add_epi32(_mm_cvttps_epi32(n), _mm_set1_epi32(127));
    const __m128 power = _mm_castsi128_ps(_mm_slli_epi32(biased, 23));
    return _mm_mul_ps(y, power);
}

// sqrt(x) per lane as x times the reciprocal square root: the hardware estimate refined by
// one Newton-Raphson step, e1 = e0 * (3 - x * e0 * e0) / 2. 0 and negative inputs give NaN.
inline __m128 sqrt_ps(__m128 x) noexcept {
    const __m128 e0 = _mm_rsqrt_ps(x);
    const __m128 correction = _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_mul_ps(x, e0), e0));
    const __m128 e1 = _mm_mul_ps(_mm_mul_ps(e0, correction), _mm_set1_ps(0.5f));
    return _mm_mul_ps(x, e1);
}

}  // namespace quarn::imageProcessing
