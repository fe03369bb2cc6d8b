/*
 * Converts strided planes between 16-bit counts, floats and half-precision bits, one row at a
 * time. Each public conversion chooses a row function for the processor and hands it to
 * forEachRow, which checks both planes and then calls it for every row. The wider row functions
 * handle blocks of 16 values and pass what is left to the baseline row function for the same
 * conversion. That baseline also serves alone where the wider instructions are not available, so a
 * change to its rounding or clamping has to be matched in the wide one.
 */
#include "core/imageprocessing/Conversion.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>

#include "core/imageprocessing/detail/CpuFeatures.h"
#include "core/imageprocessing/detail/HalfFloat.h"
#include "core/imageprocessing/detail/Plane.h"

namespace quarn::imageProcessing {
namespace {

using detail::Plane;

// Interleaving with zero widens each count to 32 bits without sign extension, so 40000 stays
// positive in the signed integer-to-float step. Every count is below 2^24, so the floats are
// exact. Loads and stores are the unaligned kind, since a row may start at any element.
void u16RowToFloat(const std::uint16_t* src, float* dst, int width) {
    int x = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= width; x += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        _mm_storeu_ps(dst + x, _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)));
        _mm_storeu_ps(dst + x + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)));
    }
    for (; x < width; ++x) {
        dst[x] = static_cast<float>(src[x]);
    }
}

// Clamps to 0..65535 first (NaN to 0: max returns its second operand when one is NaN),
// then rounds in the current rounding mode, which is to nearest, ties to even.
inline __m128i clampedRound(__m128 v) {
    const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(65535.0f));
    return _mm_cvtps_epi32(clamped);
}

void floatRowToU16(const float* src, std::uint16_t* dst, int width) {
    int x = 0;
    // SSE2 has only a signed 32 -> 16 bit pack: move 0..65535 to -32768..32767 and back.
    const __m128i bias32 = _mm_set1_epi32(32768);
    // Flipping the top bit of a 16-bit lane adds 32768 back. For example, 40000 becomes 7232,
    // passes the signed pack unchanged, and 7232 xor 0x8000 is 40000 again.
    const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
    for (; x + 8 <= width; x += 8) {
        const __m128i lo = _mm_sub_epi32(clampedRound(_mm_loadu_ps(src + x)), bias32);
        const __m128i hi = _mm_sub_epi32(clampedRound(_mm_loadu_ps(src + x + 4)), bias32);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_xor_si128(_mm_packs_epi32(lo, hi), bias16));
    }
    for (; x < width; ++x) {
        float v = src[x];
        // The comparison is false for NaN, so NaN takes the 0 branch as in the vector loop. lrint
        // follows the current rounding mode just as the vector conversion does, so 2.5 gives 2 in
        // either loop under the default mode.
        v = v > 0.0f ? v : 0.0f;
        v = v < 65535.0f ? v : 65535.0f;
        dst[x] = static_cast<std::uint16_t>(std::lrint(v));
    }
}

void floatRowToHalf(const float* src, std::int16_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        dst[x] = static_cast<std::int16_t>(detail::floatToHalfBits(src[x]));
    }
}

// The signed element only carries the bits of a half. The cast keeps them unchanged: -16384 is
// passed on as 0xC000, the half for -2.0.
void halfRowToFloat(const std::int16_t* src, float* dst, int width) {
    for (int x = 0; x < width; ++x) {
        dst[x] = detail::halfBitsToFloat(static_cast<std::uint16_t>(src[x]));
    }
}

#if defined(__GNUC__)
// The target attributes let these functions use wider instructions while the rest of the file
// keeps its baseline. They may run only after a processor check, as an unsupported instruction
// would stop the program.
#define QUARN_HAVE_AVX2_PATH 1

__attribute__((target("avx2"))) void u16RowToFloatAvx2(const std::uint16_t* src, float* dst, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i lo = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
        const __m256i hi = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 8)));
        _mm256_storeu_ps(dst + x, _mm256_cvtepi32_ps(lo));
        _mm256_storeu_ps(dst + x + 8, _mm256_cvtepi32_ps(hi));
    }
    // The baseline row takes the last 0 to 15 values. With a width of 40, two blocks cover 32
    // values and the remaining 8 fill one SSE2 block.
    u16RowToFloat(src + x, dst + x, width - x);
}

// Eight lanes rounded, ready for the saturating pack: values above 65535 (+infinity too)
// become 65535 first; NaN stays NaN (min returns its second operand when one is NaN). The
// conversion turns NaN into INT_MIN, and the saturating pack gives 0 for it as for every
// negative value.
__attribute__((target("avx2"))) inline __m256i roundedForPack(__m256 v) {
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(65535.0f), v));
}

// The pack leaves values 0-3 of lo, 0-3 of hi, 4-7 of lo, then 4-7 of hi. The constant 0xD8 picks
// quarters 0, 2, 1, 3, which restores source order.
__attribute__((target("avx2"))) void floatRowToU16Avx2(const float* src, std::uint16_t* dst, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i lo = roundedForPack(_mm256_loadu_ps(src + x));
        const __m256i hi = roundedForPack(_mm256_loadu_ps(src + x + 8));
        // The pack works within 128-bit lanes; put the four quarters back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), packed);
    }
    floatRowToU16(src + x, dst + x, width - x);
}

__attribute__((target("avx,f16c"))) void floatRowToHalfF16c(const float* src, std::int16_t* dst, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // The rounding mode is given in the instruction itself, so the thread's current mode does
        // not affect these blocks.
        const __m128i lo = _mm256_cvtps_ph(_mm256_loadu_ps(src + x), _MM_FROUND_TO_NEAREST_INT);
        const __m128i hi = _mm256_cvtps_ph(_mm256_loadu_ps(src + x + 8), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 8), hi);
    }
    floatRowToHalf(src + x, dst + x, width - x);
}

__attribute__((target("avx,f16c"))) void halfRowToFloatF16c(const std::int16_t* src, float* dst, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 8));
        _mm256_storeu_ps(dst + x, _mm256_cvtph_ps(lo));
        _mm256_storeu_ps(dst + x + 8, _mm256_cvtph_ps(hi));
    }
    halfRowToFloat(src + x, dst + x, width - x);
}
#else
#define QUARN_HAVE_AVX2_PATH 0
#endif

template <typename S, typename D>
using RowFn = void (*)(const S*, D*, int);

// The AVX2 row where the processor (and the thread's ceiling) allows it.
template <typename S, typename D>
RowFn<S, D> pick(RowFn<S, D> avx2, RowFn<S, D> baseline) {
#if QUARN_HAVE_AVX2_PATH
    // This is evaluated once per conversion call, before the row loop starts, so all rows of a
    // plane use the same function.
    return detail::instructionSet() == detail::InstructionSet::avx2 ? avx2 : baseline;
#else
    (void)avx2;
    return baseline;
#endif
}

// Checks both planes, then runs `row` over every row. The uint16/float conversions take
// their planes as OpenCV matrices do (a negative height is no rows, see matrixPlane); the
// half conversions refuse a negative size.
enum class Heights { asMatrix, nonNegative };

template <typename S, typename D, typename Row>
void forEachRow(Heights heights, const S* src, int srcStride, D* dst, int dstStride, int width, int height, Row row) {
    const bool asMatrix = heights == Heights::asMatrix;
    const Plane<const S> in = asMatrix ? detail::matrixPlane(src, srcStride, width, height)
                                       : detail::plane(src, srcStride, width, height);
    // The destination is checked before the first row is converted, so a bad one throws with
    // nothing written.
    const Plane<D> out = asMatrix ? detail::matrixPlane(dst, dstStride, width, height)
                                  : detail::plane(dst, dstStride, width, height);
    if (in.empty()) {
        return;
    }
    for (int y = 0; y < in.height; ++y) {
        // Row functions get the width in elements, not the stride, and their block loops stop
        // before passing it, so padding after each row is neither read nor written.
        row(in.row(y), out.row(y), width);
    }
}

}  // namespace

void Conversion::convert(const std::uint16_t* src, int srcStride, float* dst, int dstStride, int width, int height) {
#if QUARN_HAVE_AVX2_PATH
    forEachRow(Heights::asMatrix, src, srcStride, dst, dstStride, width, height,
               pick<std::uint16_t, float>(u16RowToFloatAvx2, u16RowToFloat));
#else
    forEachRow(Heights::asMatrix, src, srcStride, dst, dstStride, width, height, u16RowToFloat);
#endif
}

void Conversion::convert(const float* src, int srcStride, std::uint16_t* dst, int dstStride, int width, int height) {
#if QUARN_HAVE_AVX2_PATH
    // Both candidates clamp to 0..65535, turn NaN into 0 and round by the current mode, so the
    // result does not depend on which one is picked.
    forEachRow(Heights::asMatrix, src, srcStride, dst, dstStride, width, height,
               pick<float, std::uint16_t>(floatRowToU16Avx2, floatRowToU16));
#else
    forEachRow(Heights::asMatrix, src, srcStride, dst, dstStride, width, height, floatRowToU16);
#endif
}

void Conversion::convertFloatToFloat16(const float* src, int srcStride, std::int16_t* dst, int dstStride, int width,
                                       int height) {
#if QUARN_HAVE_AVX2_PATH
    // The test is for F16C itself, not the AVX2 level that pick asks for, because the wide half
    // rows are built for AVX and F16C only.
    if (detail::cpuHasF16c()) {
        forEachRow(Heights::nonNegative, src, srcStride, dst, dstStride, width, height, floatRowToHalfF16c);
        return;
    }
#endif
    forEachRow(Heights::nonNegative, src, srcStride, dst, dstStride, width, height, floatRowToHalf);
}

void Conversion::convertFloat16ToFloat(const std::int16_t* src, int srcStride, float* dst, int dstStride, int width,
                                       int height) {
#if QUARN_HAVE_AVX2_PATH
    if (detail::cpuHasF16c()) {
        forEachRow(Heights::nonNegative, src, srcStride, dst, dstStride, width, height, halfRowToFloatF16c);
        return;
    }
#endif
    forEachRow(Heights::nonNegative, src, srcStride, dst, dstStride, width, height, halfRowToFloat);
}

}  // namespace quarn::imageProcessing
#undef QUARN_HAVE_AVX2_PATH
