#include "core/image/detail/SignalRows.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/imageprocessing/detail/CpuFeatures.h"

namespace quarn::image::detail {
namespace {

// The processor has AVX2 and no instruction-set ceiling of the calling thread forbids it.
[[maybe_unused]] bool signalRowsMayUseAvx2() noexcept {
    return ::quarn::imageProcessing::detail::instructionSet() == ::quarn::imageProcessing::detail::InstructionSet::avx2;
}

std::uint16_t const* signalRowAt(std::uint16_t const* first, std::ptrdiff_t stride, int r) noexcept {
    return reinterpret_cast<std::uint16_t const*>(reinterpret_cast<std::uint8_t const*>(first) + r * stride);
}

// Values, not positions, so that the compiler reduces a row many signals at a time (SSE2 in
// the baseline).
void scalarRowExtremes(std::uint16_t const* signals, int width, SignalExtremes& extremes) noexcept {
    std::uint16_t low = extremes.low;
    std::uint16_t high = extremes.high;
    for (int c = 0; c < width; ++c) {
        low = std::min(low, signals[c]);
        high = std::max(high, signals[c]);
    }
    extremes.low = low;
    extremes.high = high;
}

SignalExtremes baselineSignalExtremes(std::uint16_t const* first, std::ptrdiff_t stride, int width, int height) noexcept {
    SignalExtremes extremes;
    for (int r = 0; r < height; ++r) scalarRowExtremes(signalRowAt(first, stride, r), width, extremes);
    return extremes;
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QUARN_HAVE_AVX2_SIGNAL_ROWS 1

// Sixteen lanes of unsigned minima and maxima; each row's last width % 16 signals go through
// the scalar loop. Folding the lanes and the tail together gives the same two values as the
// baseline, since min and max do not depend on the order of their operands.
__attribute__((target("avx2"))) SignalExtremes avx2SignalExtremes(std::uint16_t const* first, std::ptrdiff_t stride,
                                                            int width, int height) noexcept {
    __m256i low = _mm256_set1_epi16(-1);
    __m256i high = _mm256_setzero_si256();
    SignalExtremes tail;
    int const blocks = width - width % 16;
    for (int r = 0; r < height; ++r) {
        std::uint16_t const* signals = signalRowAt(first, stride, r);
        for (int c = 0; c < blocks; c += 16) {
            __m256i const v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(signals + c));
            low = _mm256_min_epu16(low, v);
            high = _mm256_max_epu16(high, v);
        }
        scalarRowExtremes(signals + blocks, width - blocks, tail);
    }
    // Eight lanes of each, then one: minpos finds the least; the greatest is the complement
    // of the least complement.
    __m128i const low8 = _mm_min_epu16(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    __m128i const high8 = _mm_max_epu16(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1));
    __m128i const ones = _mm_set1_epi16(-1);
    auto const lanesLow = static_cast<std::uint16_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(low8)));
    auto const lanesHigh =
        static_cast<std::uint16_t>(~_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(high8, ones))));
    // Lanes that saw no signal still hold 0xffff and 0, which change neither result.
    return SignalExtremes{std::min(lanesLow, tail.low), std::max(lanesHigh, tail.high)};
}

// Eight lanes gathered from the table per step. A gather only copies the entries, so each
// value is the baseline's bit for bit.
__attribute__((target("avx2"))) void avx2LookUpSignals(std::uint16_t const* signals, int width, std::uint16_t low,
                                                       float const* table, float* target) noexcept {
    __m256i const offset = _mm256_set1_epi32(low);
    int c = 0;
    for (; c + 16 <= width; c += 16) {
        __m128i const first = _mm_loadu_si128(reinterpret_cast<__m128i const*>(signals + c));
        __m128i const second = _mm_loadu_si128(reinterpret_cast<__m128i const*>(signals + c + 8));
        __m256i const at1 = _mm256_sub_epi32(_mm256_cvtepu16_epi32(first), offset);
        __m256i const at2 = _mm256_sub_epi32(_mm256_cvtepu16_epi32(second), offset);
        _mm256_storeu_ps(target + c, _mm256_i32gather_ps(table, at1, 4));
        _mm256_storeu_ps(target + c + 8, _mm256_i32gather_ps(table, at2, 4));
    }
    for (; c < width; ++c) target[c] = table[signals[c] - low];
}
#else
#define QUARN_HAVE_AVX2_SIGNAL_ROWS 0
#endif

}  // namespace

SignalExtremes signalExtremes(std::uint16_t const* first, std::ptrdiff_t stride, int width, int height) noexcept {
    if (width <= 0 || height <= 0) return {};
#if QUARN_HAVE_AVX2_SIGNAL_ROWS
    if (signalRowsMayUseAvx2()) {
        return avx2SignalExtremes(first, stride, width, height);
    }
#endif
    return baselineSignalExtremes(first, stride, width, height);
}

void lookUpSignals(std::uint16_t const* signals, int width, std::uint16_t low, float const* table,
                   float* target) noexcept {
#if QUARN_HAVE_AVX2_SIGNAL_ROWS
    if (signalRowsMayUseAvx2()) {
        avx2LookUpSignals(signals, width, low, table, target);
        return;
    }
#endif
    for (int c = 0; c < width; ++c) target[c] = table[signals[c] - low];
}

}  // namespace quarn::image::detail
