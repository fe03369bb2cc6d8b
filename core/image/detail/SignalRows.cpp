#include "core/image/detail/SignalRows.h"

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

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QUARN_HAVE_AVX2_SIGNAL_ROWS 1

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
