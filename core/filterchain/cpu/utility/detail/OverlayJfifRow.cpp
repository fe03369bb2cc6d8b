#include "core/filterchain/cpu/utility/detail/OverlayJfifRow.h"

#include <immintrin.h>

#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"
#include "core/imageprocessing/detail/ColourFormulas.h"

namespace quarn::filterChain::detail {
namespace {

using Byte = std::uint8_t;

// The colour bytes are read before any is written, so out may be image.
template <int PixelBytes>
void overlayJfifPixels(Byte const* image, Byte const* overlay, Byte* out, int count, OverlayWeights weights) noexcept {
    for (int x = 0; x < count; ++x, image += PixelBytes, overlay += 4, out += PixelBytes) {
        imageProcessing::detail::Bytes3 const rgb =
            imageProcessing::detail::formulaJfifInPlace(image[0], image[1], image[2]);
        imageProcessing::detail::Bytes3 const blended = imageProcessing::detail::formulaE(
            blendOverlayChannel(rgb.a, overlay[0], weights), blendOverlayChannel(rgb.b, overlay[1], weights),
            blendOverlayChannel(rgb.c, overlay[2], weights));
        bool const covered = overlay[3] != 0;
        Byte const kept[3] = {image[0], image[1], image[2]};
        out[0] = covered ? blended.a : kept[0];
        out[1] = covered ? blended.b : kept[1];
        out[2] = covered ? blended.c : kept[2];
        if constexpr (PixelBytes == 4) out[3] = image[3];
    }
}

// ---------------------------------------------------------------------------------------
// AVX2: eight pixels a step, one per 32-bit lane (pixels 0 … 3 in the low half, 4 … 7 in the
// high half), each channel blended in single precision as the scalar form does.

// Eight three-byte pixels (24 bytes, none read beyond them) as lanes of bytes 0, 1, 2 and 0.
QUARN_TARGET_AVX2 inline __m256i loadThreeBytePixels(Byte const* s) noexcept {
    __m128i const first = _mm_loadu_si128(reinterpret_cast<__m128i const*>(s));
    __m128i const last = _mm_loadu_si128(reinterpret_cast<__m128i const*>(s + 8));
    __m256i const bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(first), last, 1);
    __m256i const spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    return _mm256_shuffle_epi8(bytes, spread);
}

// The first three bytes of eight lanes as 24 bytes; nothing after them is written.
QUARN_TARGET_AVX2 inline void storeThreeBytePixels(Byte* d, __m256i pixels) noexcept {
    __m256i const pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    __m256i const packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, pack),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(packed, 1));
}

// Byte `index` of every lane.
template <int Index>
QUARN_TARGET_AVX2 inline __m256i byteOfLanes(__m256i lanes) noexcept {
    return _mm256_and_si256(_mm256_srli_epi32(lanes, 8 * Index), _mm256_set1_epi32(0xFF));
}

// roundToByte(image weight × image + overlay weight × overlay) on lanes of 0 … 255.
QUARN_TARGET_AVX2 inline __m256i blendedLanes(__m256i image, __m256i overlay, __m256 imageWeight,
                                              __m256 overlayWeight) noexcept {
    __m256 const sum = _mm256_add_ps(_mm256_mul_ps(imageWeight, _mm256_cvtepi32_ps(image)),
                                     _mm256_mul_ps(overlayWeight, _mm256_cvtepi32_ps(overlay)));
    __m256 const clamped = _mm256_min_ps(_mm256_max_ps(sum, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(clamped, _mm256_set1_ps(kAlmostHalf)));
}

// Two 16-bit factors as the pair of every lane, for _mm256_madd_epi16.
QUARN_TARGET_AVX2 inline __m256i factorPair(short low, short high) noexcept {
    return _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(static_cast<unsigned short>(high)) << 16) |
                                              static_cast<unsigned short>(low)));
}

// Y + ((chroma sum + constant) >> 8) limited to 0 … 255: the in-place JFIF formula, whose
// 256Y passes the shift whole.
QUARN_TARGET_AVX2 inline __m256i jfifChannel(__m256i luma, __m256i chromaSum, int constant) noexcept {
    __m256i const shifted = _mm256_srai_epi32(_mm256_add_epi32(chromaSum, _mm256_set1_epi32(constant)), 8);
    __m256i const v = _mm256_add_epi32(luma, shifted);
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Lanes of Y, Cb, Cr in bytes 0, 1, 2 to lanes of R, G, B (0 … 255) by the in-place JFIF
// formula; the chroma pairs (Cb, Cr) feed the multiply-adds.
QUARN_TARGET_AVX2 inline void rgbLanes(__m256i pixels, __m256i& r, __m256i& g, __m256i& b) noexcept {
    __m256i const luma = byteOfLanes<0>(pixels);
    __m256i const cr = _mm256_and_si256(pixels, _mm256_set1_epi32(0xFF0000));
    __m256i const chroma = _mm256_or_si256(byteOfLanes<1>(pixels), cr);
    r = jfifChannel(luma, _mm256_madd_epi16(chroma, factorPair(0, 359)), -45813);
    g = jfifChannel(luma, _mm256_madd_epi16(chroma, factorPair(-88, -183)), 34796);
    b = jfifChannel(luma, _mm256_madd_epi16(chroma, factorPair(454, 0)), -57937);
}

// R, G, B lanes of 0 … 255 to lanes of Y, Cb, Cr in bytes 0, 1, 2 and 0 in byte 3. Each sum
// pairs (R, G) and (B, 128) in multiply-adds; the unsigned saturating pack limits to 0 … 255.
QUARN_TARGET_AVX2 inline __m256i yCbCrLanes(__m256i r, __m256i g, __m256i b) noexcept {
    __m256i const redGreen = _mm256_or_si256(r, _mm256_slli_epi32(g, 16));
    __m256i const blueOne = _mm256_or_si256(b, _mm256_set1_epi32(128 << 16));
    __m256i const y = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(redGreen, factorPair(77, 150)),
                                                         _mm256_madd_epi16(blueOne, factorPair(29, 1))),
                                        8);
    __m256i const cb = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(redGreen, factorPair(-43, -85)),
                                                          _mm256_madd_epi16(blueOne, factorPair(128, 257))),
                                         8);
    __m256i const cr = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(redGreen, factorPair(128, -107)),
                                                          _mm256_madd_epi16(blueOne, factorPair(-21, 257))),
                                         8);
    // Per half: Y of its four pixels, then Cb, Cr, Cr; then each pixel's three bytes together.
    __m256i const bytes = _mm256_packus_epi16(_mm256_packs_epi32(y, cb), _mm256_packs_epi32(cr, cr));
    __m256i const byPixel = _mm256_setr_epi8(0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1,  //
                                             0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1);
    return _mm256_shuffle_epi8(bytes, byPixel);
}

template <int PixelBytes>
QUARN_TARGET_AVX2 void overlayJfifPixelsAvx2(Byte const* image, Byte const* overlay, Byte* out, int count,
                                             OverlayWeights weights) noexcept {
    __m256 const imageWeight = _mm256_set1_ps(weights.image);
    __m256 const overlayWeight = _mm256_set1_ps(weights.overlay);
    // Bytes taken from the image whatever the coverage: a four-byte pixel's last.
    __m256i const alwaysKept = _mm256_set1_epi32(PixelBytes == 4 ? static_cast<int>(0xFF000000u) : 0);
    int x = 0;
    for (; x + 8 <= count; x += 8, image += 8 * PixelBytes, overlay += 32, out += 8 * PixelBytes) {
        __m256i const pixels = PixelBytes == 4 ? _mm256_loadu_si256(reinterpret_cast<__m256i const*>(image))
                                               : loadThreeBytePixels(image);
        __m256i const drawn = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(overlay));
        __m256i r, g, b;
        rgbLanes(pixels, r, g, b);
        r = blendedLanes(r, byteOfLanes<0>(drawn), imageWeight, overlayWeight);
        g = blendedLanes(g, byteOfLanes<1>(drawn), imageWeight, overlayWeight);
        b = blendedLanes(b, byteOfLanes<2>(drawn), imageWeight, overlayWeight);
        __m256i const uncovered = _mm256_cmpeq_epi32(_mm256_srli_epi32(drawn, 24), _mm256_setzero_si256());
        __m256i const result = _mm256_blendv_epi8(yCbCrLanes(r, g, b), pixels, _mm256_or_si256(uncovered, alwaysKept));
        if constexpr (PixelBytes == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), result);
        } else {
            storeThreeBytePixels(out, result);
        }
    }
    overlayJfifPixels<PixelBytes>(image, overlay, out, count - x, weights);
}

}  // namespace

OverlayJfifRow overlayJfifRowScalar(int pixelBytes) noexcept {
    return pixelBytes == 4 ? overlayJfifPixels<4> : overlayJfifPixels<3>;
}

OverlayJfifRow overlayJfifRow(int pixelBytes) noexcept {
    if (!avx2Chosen()) return overlayJfifRowScalar(pixelBytes);
    return pixelBytes == 4 ? overlayJfifPixelsAvx2<4> : overlayJfifPixelsAvx2<3>;
}

}  // namespace quarn::filterChain::detail
