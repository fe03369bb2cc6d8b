/*
 * Two per-pixel byte operations, each in a copying and an in-place form: one neutralises bytes 1
 * and 2 of three-byte pixels, the other exchanges the bytes of 16-bit samples. A constructor keeps
 * the buffer views and the chunk size; the call operator passes its range, the chunk size and the
 * row bounds to forEachRow, whose callback runs a row function on row y. The row functions take 16
 * pixels per SSE2 step and finish the rest one by one, so a width need not be a multiple of 16.
 */
#include "core/filterchain/cpu/ParallelSimpleKernels.h"

#include <emmintrin.h>

#include <cassert>
#include <cstdint>

#include "core/filterchain/cpu/ParallelFor.h"
#include "core/filterchain/cpu/detail/KernelSupport.h"

namespace quarn::filterChain {
namespace {

using detail::rowOf;

// Keeps byte 0 of every three-byte pixel and sets bytes 1 and 2 to 128, 16 pixels (three
// registers) at a time; src may equal dst.
void blackAndWhiteRow(const std::uint8_t* src, std::uint8_t* dst, int count) noexcept {
    // 48 bytes is the shortest run that ends on both a register and a pixel boundary, so three
    // masks cover the pattern. In register 1, byte 2 is byte 18 of the run, a multiple of 3, and
    // is kept; bytes 0 and 1 of that register become 0x80.
    alignas(16) std::uint8_t keep[3][16];
    alignas(16) std::uint8_t fill[3][16];
    for (int v = 0; v < 3; ++v) {
        for (int j = 0; j < 16; ++j) {
            const bool luma = (16 * v + j) % 3 == 0;
            keep[v][j] = luma ? 0xFF : 0x00;
            fill[v][j] = luma ? 0x00 : 0x80;
        }
    }
    __m128i keepMask[3];
    __m128i fillMask[3];
    for (int v = 0; v < 3; ++v) {
        keepMask[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(keep[v]));
        fillMask[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(fill[v]));
    }
    int x = 0;
    // A step needs 16 whole pixels, so nothing past the row's last pixel is read or written: 35
    // pixels take two steps and leave three for the loop below.
    for (; x + 16 <= count; x += 16, src += 48, dst += 48) {
        for (int v = 0; v < 3; ++v) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * v),
                             _mm_or_si128(_mm_and_si128(in, keepMask[v]), fillMask[v]));
        }
    }
    for (; x < count; ++x, src += 3, dst += 3) {
        dst[0] = src[0];
        dst[1] = 128;
        dst[2] = 128;
    }
}

// Exchanges the bytes of count 16-bit samples; src may equal dst.
void endianSwapRow(const std::uint8_t* src, std::uint8_t* dst, int count) noexcept {
    int x = 0;
    for (; x + 16 <= count; x += 16, src += 32, dst += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        // Each 16-bit lane is shifted both ways and joined: 0x1234 gives 0x3400 and 0x0012, hence
        // 0x3412. Both registers are loaded before the first store.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                         _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8)));
    }
    for (; x < count; ++x, src += 2, dst += 2) {
        // Held back because with src equal to dst the next store overwrites src[0].
        const std::uint8_t first = src[0];
        dst[0] = src[1];
        dst[1] = first;
    }
}

}  // namespace

ParallelBlackAndWhite::ParallelBlackAndWhite(const CPUBufferView& source, const CPUBufferSpan& destination,
                                             int chunkSize)
    : source_(source), destination_(destination), chunkSize_(chunkSize) {
    // With NDEBUG defined these checks vanish, so the caller must itself pass three-byte source
    // pixels and a destination that holds the source's width and height.
    assert(detail::pixelBytesAre(source_, 3));
    assert(detail::holds(destination_, source_.width, source_.height, 3));
}

ParallelBlackAndWhite::~ParallelBlackAndWhite() = default;

void ParallelBlackAndWhite::operator()(const cv::Range& range) const {
    const int width = source_.width;
    if (width <= 0) {
        return;
    }
    detail::forEachRow(range, chunkSize_, 0, source_.height, [&](int y) {
        blackAndWhiteRow(rowOf<std::uint8_t>(source_, y), rowOf<std::uint8_t>(destination_, y), width);
    });
}

ParallelBlackAndWhiteInline::ParallelBlackAndWhiteInline(const CPUBufferSpan& buffer, int chunkSize)
    : buffer_(buffer), chunkSize_(chunkSize) {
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
        // One pointer serves as source and destination, which works because each group of bytes is
        // read before its place is written.
        blackAndWhiteRow(row, row, width);
    });
}

ParallelEndianSwap::ParallelEndianSwap(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize)
    : source_(source), destination_(destination), chunkSize_(chunkSize) {
    assert(detail::pixelBytesAre(source_, 2));
    assert(detail::holds(destination_, source_.width, source_.height, 2));
}

ParallelEndianSwap::~ParallelEndianSwap() = default;

void ParallelEndianSwap::operator()(const cv::Range& range) const {
    const int width = source_.width;
    if (width <= 0) {
        return;
    }
    detail::forEachRow(range, chunkSize_, 0, source_.height, [&](int y) {
        endianSwapRow(rowOf<std::uint8_t>(source_, y), rowOf<std::uint8_t>(destination_, y), width);
    });
}

ParallelEndianSwapInline::ParallelEndianSwapInline(const CPUBufferSpan& buffer, int chunkSize)
    : buffer_(buffer), chunkSize_(chunkSize) {
    assert(detail::pixelBytesAre(buffer_, 2));
}

ParallelEndianSwapInline::~ParallelEndianSwapInline() = default;

void ParallelEndianSwapInline::operator()(const cv::Range& range) const {
    const int width = buffer_.width;
    if (width <= 0) {
        return;
    }
    detail::forEachRow(range, chunkSize_, 0, buffer_.height, [&](int y) {
        std::uint8_t* row = rowOf<std::uint8_t>(buffer_, y);
        endianSwapRow(row, row, width);
    });
}

}  // namespace quarn::filterChain
