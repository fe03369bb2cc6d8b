/*
 * Overwrites the chroma of three-byte pixels or exchanges the bytes of 16-bit samples, row by row,
 * with SSE2 or AVX2. Each kernel picks its row function once, when it is constructed; operator()
 * then only turns chunk indices into rows through forEachRow and calls that function on each row.
 * The row functions form a cascade: the AVX2 form passes its leftover to the SSE2 form, which
 * passes its own to a scalar tail, so a row of any width is finished without touching bytes beyond
 * it. Counts passed down this chain are pixels or samples, not bytes.
 */
#include "core/filterchain/cpu/kernels/ParallelSimpleKernels.h"

#include <immintrin.h>

#include <cassert>
#include <cstdint>

#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain {
namespace {

using detail::rowOf;

// Byte masks of three-byte pixels seen through registers of 16 or 32 bytes: register v of
// a group of three starts at byte width·v of the pixels, so byte j is channel (width·v +
// j) mod 3. keep has 0xFF on luma bytes, fill 0x80 on chroma bytes.
template <int Width>
struct LumaMasks {
    // The row functions read these with aligned loads. Row 0 starts on a 32-byte boundary and the
    // others follow at multiples of Width, so each row is aligned for a register of Width bytes.
    alignas(32) std::uint8_t keep[3][Width];
    alignas(32) std::uint8_t fill[3][Width];
};

// Three registers are the shortest group that ends on a pixel boundary, since 16 and 32 are not
// multiples of 3. With Width 16, luma falls on bytes 0, 3, … 15 of register 0, on 2, 5, … 14 of
// register 1 (16 + 2 = 18) and on 1, 4, … 13 of register 2.
template <int Width>
constexpr LumaMasks<Width> makeLumaMasks() {
    // The loops set every byte, but before C++20 a constexpr function may not declare an
    // uninitialised variable.
    LumaMasks<Width> m{};
    for (int v = 0; v < 3; ++v) {
        for (int j = 0; j < Width; ++j) {
            const bool luma = (Width * v + j) % 3 == 0;
            m.keep[v][j] = luma ? 0xFF : 0x00;
            m.fill[v][j] = luma ? 0x00 : 0x80;
        }
    }
    return m;
}

constexpr LumaMasks<16> kMasks16 = makeLumaMasks<16>();
constexpr LumaMasks<32> kMasks32 = makeLumaMasks<32>();

// Finishes the pixels that do not fill a vector group; a count of 0 writes nothing.
void blackAndWhiteTail(const std::uint8_t* src, std::uint8_t* dst, int count) noexcept {
    for (int x = 0; x < count; ++x, src += 3, dst += 3) {
        dst[0] = src[0];
        dst[1] = 128;
        dst[2] = 128;
    }
}

// Keeps byte 0 of every three-byte pixel and sets bytes 1 and 2 to 128, 16 pixels (three
// registers) at a time; src may equal dst.
void blackAndWhiteRowSse2(const std::uint8_t* src, std::uint8_t* dst, int count) noexcept {
    int x = 0;
    // 16 pixels take 48 bytes; the bound keeps all three loads and stores inside the row.
    for (; x + 16 <= count; x += 16, src += 48, dst += 48) {
        for (int v = 0; v < 3; ++v) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * v));
            const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks16.keep[v]));
            const __m128i fill = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks16.fill[v]));
            // The AND clears the chroma bytes and the OR puts 0x80 there: (200, 90, 60) becomes
            // (200, 0, 0), then (200, 128, 128).
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * v), _mm_or_si128(_mm_and_si128(in, keep), fill));
        }
    }
    blackAndWhiteTail(src, dst, count - x);
}

// A row of 60 pixels takes one step of 32 here, one of 16 in the SSE2 form and 12 pixels in the
// tail. Call it only where AVX2 is available, which blackAndWhiteRow decides.
QUARN_TARGET_AVX2 void blackAndWhiteRowAvx2(const std::uint8_t* src, std::uint8_t* dst, int count) noexcept {
    int x = 0;
    for (; x + 32 <= count; x += 32, src += 96, dst += 96) {
        for (int v = 0; v < 3; ++v) {
            const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * v));
            const __m256i keep = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks32.keep[v]));
            const __m256i fill = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks32.fill[v]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * v),
                                _mm256_or_si256(_mm256_and_si256(in, keep), fill));
        }
    }
    blackAndWhiteRowSse2(src, dst, count - x);
}

void endianSwapTail(const std::uint8_t* src, std::uint8_t* dst, int count) noexcept {
    for (int x = 0; x < count; ++x, src += 2, dst += 2) {
        // Held back because src may equal dst: the next line would otherwise overwrite src[0]
        // before it is copied, leaving the second byte in both places.
        const std::uint8_t first = src[0];
        dst[0] = src[1];
        dst[1] = first;
    }
}

// Exchanges the bytes of count 16-bit samples; src may equal dst.
void endianSwapRowSse2(const std::uint8_t* src, std::uint8_t* dst, int count) noexcept {
    int x = 0;
    for (; x + 16 <= count; x += 16, src += 32, dst += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        // SSE2 has no byte shuffle, so two shifts do the exchange. They stay within each 16-bit
        // lane, and the right shift is logical, so a high top bit does not spread: 0x92F4 gives
        // 0xF400 | 0x0092 = 0xF492.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                         _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8)));
    }
    endianSwapTail(src, dst, count - x);
}

QUARN_TARGET_AVX2 void endianSwapRowAvx2(const std::uint8_t* src, std::uint8_t* dst, int count) noexcept {
    // The shuffle works on each 128-bit half separately with indices relative to that half, so the
    // pattern repeats instead of going on to 16 … 31.
    const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                           1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    int x = 0;
    for (; x + 32 <= count; x += 32, src += 64, dst += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_shuffle_epi8(a, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_shuffle_epi8(b, order));
    }
    // Fewer than 32 samples remain, and both pointers already stand at the first of them.
    endianSwapRowSse2(src, dst, count - x);
}

// Both forms produce the same bytes, so the choice affects speed only.
detail::ByteRowFunction blackAndWhiteRow() noexcept {
    return detail::avx2Chosen() ? blackAndWhiteRowAvx2 : blackAndWhiteRowSse2;
}

detail::ByteRowFunction endianSwapRow() noexcept {
    return detail::avx2Chosen() ? endianSwapRowAvx2 : endianSwapRowSse2;
}

}  // namespace

ParallelBlackAndWhite::ParallelBlackAndWhite(const CPUBufferView& source, const CPUBufferSpan& destination,
                                             int chunkSize)
    : source_(source), destination_(destination), chunkSize_(chunkSize), row_(blackAndWhiteRow()) {
    assert(detail::pixelBytesAre(source_, 3));
    assert(detail::holds(destination_, source_.width, source_.height, 3));
}

ParallelBlackAndWhite::~ParallelBlackAndWhite() = default;

void ParallelBlackAndWhite::operator()(const cv::Range& range) const {
    const int width = source_.width;
    if (width <= 0) {
        return;
    }
    // The source's size sets the limits; extra rows or columns of a larger destination keep their
    // contents.
    detail::forEachRow(range, chunkSize_, 0, source_.height, [&](int y) {
        row_(rowOf<std::uint8_t>(source_, y), rowOf<std::uint8_t>(destination_, y), width);
    });
}

ParallelBlackAndWhiteInline::ParallelBlackAndWhiteInline(const CPUBufferSpan& buffer, int chunkSize)
    : buffer_(buffer), chunkSize_(chunkSize), row_(blackAndWhiteRow()) {
    assert(detail::pixelBytesAre(buffer_, 3));
}

ParallelBlackAndWhiteInline::~ParallelBlackAndWhiteInline() = default;

void ParallelBlackAndWhiteInline::operator()(const cv::Range& range) const {
    const int width = buffer_.width;
    if (width <= 0) {
        return;
    }
    detail::forEachRow(range, chunkSize_, 0, buffer_.height, [&](int y) {
        std::uint8_t* row = rowOf<std::uint8_t>(buffer_, y);
        // In place works because each step loads its bytes before storing to the same positions,
        // and no later step reads them again.
        row_(row, row, width);
    });
}

ParallelEndianSwap::ParallelEndianSwap(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize)
    : source_(source), destination_(destination), chunkSize_(chunkSize), row_(endianSwapRow()) {
    assert(detail::pixelBytesAre(source_, 2));
    assert(detail::holds(destination_, source_.width, source_.height, 2));
}

ParallelEndianSwap::~ParallelEndianSwap() = default;

void ParallelEndianSwap::operator()(const cv::Range& range) const {
    const int width = source_.width;
    if (width <= 0) {
        return;
    }
    // Chunk sizes are rounded up, so the last chunks may be short or empty: 5 rows in 4 chunks
    // give size 2, chunk 2 handles only row 4 and chunk 3 none.
    detail::forEachRow(range, chunkSize_, 0, source_.height, [&](int y) {
        row_(rowOf<std::uint8_t>(source_, y), rowOf<std::uint8_t>(destination_, y), width);
    });
}

ParallelEndianSwapInline::ParallelEndianSwapInline(const CPUBufferSpan& buffer, int chunkSize)
    : buffer_(buffer), chunkSize_(chunkSize), row_(endianSwapRow()) {
    assert(detail::pixelBytesAre(buffer_, 2));
}

ParallelEndianSwapInline::~ParallelEndianSwapInline() = default;

// The exchange is its own inverse, so a second run over the same buffer undoes the first.
void ParallelEndianSwapInline::operator()(const cv::Range& range) const {
    const int width = buffer_.width;
    if (width <= 0) {
        return;
    }
    detail::forEachRow(range, chunkSize_, 0, buffer_.height, [&](int y) {
        std::uint8_t* row = rowOf<std::uint8_t>(buffer_, y);
        row_(row, row, width);
    });
}

}  // namespace quarn::filterChain
