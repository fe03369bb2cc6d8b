/*
 * Colours IR images through a look-up table, mixes IR with visual pixels, blends pairs of images
 * and fills a colour table along a transfer function. The image classes store views and parameters
 * at construction, assert their sizes, and when called pass rows to detail::forEachRow, which runs
 * a plain row function per row. Classes with an AVX2 path record detail::avx2Chosen() when
 * constructed, so the path is fixed for the object's life. Vector functions do whole blocks and
 * leave the remaining pixels to a narrower or scalar form, which has to round identically. Tables
 * are held by pointer and must outlive the object.
 */
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <utility>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain {
namespace {

using Byte = std::uint8_t;
using detail::rowOf;

// The table has an entry for every 16-bit signal shifted right by shift.
[[maybe_unused]] bool tableCovers(const ColorLut& lut) noexcept {
    // The shift is tested before it is used, because shifting a 32-bit value by 32 or more is
    // undefined. A shift of 0 needs 65536 entries, a shift of 8 needs 65535 >> 8 = 255 plus one,
    // so 256. A larger table passes as well.
    const int shift = lut.getLutShift();
    return shift >= 0 && shift <= 31 && lut.getConstLut().size() >= (65535u >> shift) + 1u;
}

using Color = quarn::Channels<Byte, 3>;
// colorsOf reinterprets the table, and the row functions step through it three bytes at a time, so
// padding in the entry type would shift every colour after the first.
static_assert(sizeof(ColorLut::Color) == sizeof(Color), "table entries are three packed bytes");

// The table's entries as packed three-byte colours.
inline const Color* colorsOf(const ColorLut::Color* table) noexcept { return reinterpret_cast<const Color*>(table); }

// ---------------------------------------------------------------------------------------
// sat(round(wa × a + wb × b)) on bytes: the products and the sum in single precision, the
// result clamped to 0 … 255 in float (NaN gives 0), then rounded halves away from zero.

inline Byte blendByte(Byte a, Byte b, float wa, float wb) noexcept {
    // With a = 100, b = 50 and weights 0.25 and 0.75 the sum is 25 + 37.5 = 62.5, stored as 63.
    // The weights need not add up to one; the clamp takes care of sums outside the byte range.
    return detail::roundToByte(wa * static_cast<float>(a) + wb * static_cast<float>(b));
}

// Four bytes as four int lanes, blended and rounded as roundToByte does; the lanes stay in
// 0 … 255.
inline __m128i blend4(__m128i a, __m128i b, __m128 wa, __m128 wb) noexcept {
    // Multiply and add stay separate, as in blendByte. A fused multiply-add rounds once instead of
    // twice, so a pixel near a half could differ between the vector blocks and the scalar tail of
    // one row.
    const __m128 sum = _mm_add_ps(_mm_mul_ps(wa, _mm_cvtepi32_ps(a)), _mm_mul_ps(wb, _mm_cvtepi32_ps(b)));
    // max returns its second operand for a NaN: 0.
    const __m128 clamped = _mm_min_ps(_mm_max_ps(sum, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    // After the clamp no lane is negative, so the truncation acts as a floor and one positive
    // constant is enough. The signed differences in transferEntries8 need the constant with the
    // sign of the value instead.
    return _mm_cvttps_epi32(_mm_add_ps(clamped, _mm_set1_ps(detail::kAlmostHalf)));
}

// Sixteen bytes blended.
inline __m128i blend16(__m128i a, __m128i b, __m128 wa, __m128 wb) noexcept {
    // Interleaving with zero widens the unsigned bytes to 16 and then 32 bits without sign
    // extension. Low and high halves are kept apart at both steps, so the packs below put the
    // bytes back in their original order.
    const __m128i zero = _mm_setzero_si128();
    const __m128i a16[2] = {_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero)};
    const __m128i b16[2] = {_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero)};
    __m128i words[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i lo = blend4(_mm_unpacklo_epi16(a16[h], zero), _mm_unpacklo_epi16(b16[h], zero), wa, wb);
        const __m128i hi = blend4(_mm_unpackhi_epi16(a16[h], zero), _mm_unpackhi_epi16(b16[h], zero), wa, wb);
        // The lanes hold 0 … 255, so neither this signed pack nor the unsigned one after the loop
        // saturates anything; they only narrow.
        words[h] = _mm_packs_epi32(lo, hi);
    }
    return _mm_packus_epi16(words[0], words[1]);
}

// Blends eight bytes and leaves them as eight 32-bit lanes for blend32 to pack. The 64-bit loads
// read exactly the eight bytes used, so a block of 32 touches no byte beyond itself. Clamp,
// constant and truncation follow blend4, which finishes the same rows.
QUARN_TARGET_AVX2 inline __m256i blend8(const Byte* a, const Byte* b, __m256 wa, __m256 wb) noexcept {
    const __m256i a32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    const __m256i b32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    const __m256 sum =
        _mm256_add_ps(_mm256_mul_ps(wa, _mm256_cvtepi32_ps(a32)), _mm256_mul_ps(wb, _mm256_cvtepi32_ps(b32)));
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(sum, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(clamped, _mm256_set1_ps(detail::kAlmostHalf)));
}

// Thirty-two bytes blended, in order.
QUARN_TARGET_AVX2 inline __m256i blend32(const Byte* a, const Byte* b, __m256 wa, __m256 wb) noexcept {
    // The four groups are independent; their order matters only to the packs below, whose
    // permutation assumes r0 to r3 in this sequence.
    const __m256i r0 = blend8(a, b, wa, wb);
    const __m256i r1 = blend8(a + 8, b + 8, wa, wb);
    const __m256i r2 = blend8(a + 16, b + 16, wa, wb);
    const __m256i r3 = blend8(a + 24, b + 24, wa, wb);
    // The packs work within 128-bit halves; the permutation restores the byte order.
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(r0, r1), _mm256_packs_epi32(r2, r3));
    // After the packs the four-byte groups lie as r0 low, r1 low, r2 low, r3 low, then r0 high, r1
    // high, r2 high, r3 high. Taking groups 0, 4, 1, 5, 2, 6, 3, 7 puts each low half directly
    // before its own high half.
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Reference form and last step of the vector rows. The count is in bytes, not pixels, and a count
// of zero or less writes nothing. Each output byte depends only on the two input bytes at the same
// index.
void blendRowScalar(const Byte* a, const Byte* b, Byte* d, int count, float wa, float wb) noexcept {
    for (int i = 0; i < count; ++i) {
        d[i] = blendByte(a[i], b[i], wa, wb);
    }
}

// Blends blocks of 16 bytes with unaligned loads and stores, so rows may start at any address. The
// up to 15 bytes left go to the scalar form, which avoids reading or writing past the end of the
// row.
void blendRowSse2(const Byte* a, const Byte* b, Byte* d, int count, float wa, float wb) noexcept {
    const __m128 va = _mm_set1_ps(wa);
    const __m128 vb = _mm_set1_ps(wb);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), blend16(x, y, va, vb));
    }
    blendRowScalar(a + i, b + i, d + i, count - i, wa, wb);
}

// Blends blocks of 32 bytes and hands the rest to the SSE2 row, which may take one more block of
// 16 before its scalar tail. A row of 50 bytes is done as 32 + 16 + 2.
QUARN_TARGET_AVX2 void blendRowAvx2(const Byte* a, const Byte* b, Byte* d, int count, float wa, float wb) noexcept {
    const __m256 va = _mm256_set1_ps(wa);
    const __m256 vb = _mm256_set1_ps(wb);
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), blend32(a + i, b + i, va, vb));
    }
    blendRowSse2(a + i, b + i, d + i, count - i, wa, wb);
}

// Alpha blending of four-byte pixels: blended where the overlay's byte 3 is non-zero, the
// base elsewhere, byte 3 set to 255.
void alphaRowScalar(const Byte* base, const Byte* overlay, Byte* d, int count, float wb, float wo) noexcept {
    // Byte 3 of the overlay acts as a switch and not as a weight: 1 and 255 give the same blend,
    // and only 0 keeps the base colour. The mixing ratio comes from wb and wo alone.
    for (int i = 0; i < count; ++i, base += 4, overlay += 4, d += 4) {
        if (overlay[3] != 0) {
            for (int c = 0; c < 3; ++c) {
                d[c] = blendByte(base[c], overlay[c], wb, wo);
            }
        } else {
            d[0] = base[0];
            d[1] = base[1];
            d[2] = base[2];
        }
        d[3] = 255;
    }
}

// Chooses per pixel between the base and the blended colour. Masking the overlay to its top byte,
// which is byte 3 in memory order, and comparing with zero gives a lane of ones where the overlay
// is absent; and, andnot and or then merge the two without a branch. The final or forces byte 3 to
// 255, so it does not matter that the blend also ran over the alpha bytes.
inline __m128i alphaSelect(__m128i base, __m128i overlay, __m128i blended) noexcept {
    const __m128i alphaByte = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i uncovered = _mm_cmpeq_epi32(_mm_and_si128(overlay, alphaByte), _mm_setzero_si128());
    const __m128i chosen = _mm_or_si128(_mm_and_si128(uncovered, base), _mm_andnot_si128(uncovered, blended));
    return _mm_or_si128(chosen, alphaByte);
}

// Handles four pixels per step, blending all 16 bytes and letting alphaSelect drop the results
// that are not wanted. The pointers advance with the loop, so the scalar tail gets them as they
// stand and only its count is reduced by i.
void alphaRowSse2(const Byte* base, const Byte* overlay, Byte* d, int count, float wb, float wo) noexcept {
    const __m128 vb = _mm_set1_ps(wb);
    const __m128 vo = _mm_set1_ps(wo);
    int i = 0;
    for (; i + 4 <= count; i += 4, base += 16, overlay += 16, d += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(overlay));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), alphaSelect(x, y, blend16(x, y, vb, vo)));
    }
    alphaRowScalar(base, overlay, d, count - i, wb, wo);
}

// Eight-pixel form of alphaRowSse2, which takes over for the up to seven pixels left. The
// selection is written out here because alphaSelect works on 128-bit registers.
QUARN_TARGET_AVX2 void alphaRowAvx2(const Byte* base, const Byte* overlay, Byte* d, int count, float wb,
                                    float wo) noexcept {
    const __m256 vb = _mm256_set1_ps(wb);
    const __m256 vo = _mm256_set1_ps(wo);
    const __m256i alphaByte = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 8 <= count; i += 8, base += 32, overlay += 32, d += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(overlay));
        const __m256i blended = blend32(base, overlay, vb, vo);
        const __m256i uncovered = _mm256_cmpeq_epi32(_mm256_and_si256(y, alphaByte), _mm256_setzero_si256());
        // The byte-wise blend takes x where the top bit of the mask byte is set. Each mask lane is
        // all ones or all zeros, so the four bytes of a pixel are chosen together.
        const __m256i chosen = _mm256_blendv_epi8(blended, x, uncovered);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_or_si256(chosen, alphaByte));
    }
    alphaRowSse2(base, overlay, d, count - i, wb, wo);
}

// ---------------------------------------------------------------------------------------

// Vantix luminance: IR Y plus trunc(alpha × d) limited to the studio range, d the visual
// luma minus the blurred one clamped to −128 … 127. alpha comes from vantixAlpha, so the
// product stays within ±2^15 and its conversion is exact.
inline Byte vantixLuma(int irY, int visual, int blurred, float alpha) noexcept {
    // With an IR luma of 100, visual 140, blurred 120 and alpha 1.5, d is 20 and the result 130.
    // With d = −3 the product −4.5 truncates toward zero to −4, giving 96. The final limit applies
    // even when d is 0, so an IR luma of 240 comes out as 235.
    int d = visual - blurred;
    d = d < -128 ? -128 : (d > 127 ? 127 : d);
    const int y = irY + static_cast<int>(alpha * static_cast<float>(d));
    return static_cast<Byte>(y < 16 ? 16 : (y > 235 ? 235 : y));
}

// The Vantix alpha limited to ±256 (NaN gives 0). Every result stays as it was: for
// |alpha| ≥ 256 any d ≠ 0 moves the luma by 256 or more, onto the same end of 16 … 235,
// and d = 0 adds nothing; a NaN product would have added 0.
inline float vantixAlpha(float alpha) noexcept { return detail::clampOrZero(alpha, -256.0f, 256.0f); }

// Every byte store may alias any object, so the row loops are functions of their values.
template <int VisualStep>
void vantixRow(const Byte* ir, const Byte* blurred, const Byte* visual, float alpha, Byte* out, int count) noexcept {
    // VisualStep is the pixel size of the visual and blurred rows, 3 or 1 in the uses below. Only
    // the first byte of their pixels is read, so for three-byte pixels that byte must be the luma.
    // The IR and output rows advance by three bytes in either case.
    for (int x = 0; x < count; ++x, ir += 3, out += 3, blurred += VisualStep, visual += VisualStep) {
        // Both chroma bytes come from the IR pixel; the visual image contributes detail to the
        // luma only.
        const Byte cb = ir[1];
        const Byte cr = ir[2];
        out[0] = vantixLuma(ir[0], *visual, *blurred, alpha);
        out[1] = cb;
        out[2] = cr;
    }
}

// Copies the first two bytes of the visual pixel and mixes the third with the scaled signal. For a
// signal of 2600, offset 1000, scale 0.125, blend 0.5 and a visual value of 80, the scaled signal
// is 200 and the result 100 + 40 = 140. Only the final sum is clamped, so a scaled signal above
// 255 still pulls the mix upward.
void nightVisionRow(const std::uint16_t* ir, const Byte* visual, Byte* out, int count, float blend, float offset,
                    float scale) noexcept {
    const float rest = 1.0f - blend;
    for (int x = 0; x < count; ++x, visual += 3, out += 3) {
        const float signal = static_cast<float>(ir[x]);
        const float value = ((signal - offset) * scale) * blend + rest * static_cast<float>(visual[2]);
        const Byte h = visual[0];
        const Byte sat = visual[1];
        out[0] = h;
        out[1] = sat;
        out[2] = detail::roundToByte(value);
    }
}

// Eight night-vision values from eight 16-bit signals and eight value bytes (the low eight of
// values8), with the scalar form's operations in its order, as eight 16-bit lanes.
QUARN_TARGET_AVX2 inline __m128i nightVision8(__m128i signals16, __m128i values8, __m256 blend, __m256 rest,
                                              __m256 offset, __m256 scale) noexcept {
    // The byte widening uses only the low eight bytes of values8, which is why the caller shifts
    // its register down by eight bytes for the second half.
    const __m256 signal = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(signals16));
    const __m256 value = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(values8));
    __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(signal, offset), scale), blend),
                             _mm256_mul_ps(rest, value));
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));  // NaN gives 0
    const __m256i r = _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(detail::kAlmostHalf)));
    // The two 128-bit halves are packed as separate operands, so the eight lanes stay in order and
    // no permutation is needed, unlike the 256-bit packs in blend32. The lanes already lie in 0 …
    // 255.
    return _mm_packus_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
}

// Loads one of the 16-byte masks used for gathering, spreading and selecting third bytes. The load
// is an aligned one, so the mask tables must sit on 16-byte boundaries; an unaligned table would
// fault.
QUARN_TARGET_AVX2 inline __m128i thirdBytesMask(const std::uint8_t* mask) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
}

// nightVisionRow on whole blocks of 16 pixels; returns the pixels done, a multiple of 16.
QUARN_TARGET_AVX2 int nightVisionBlocksAvx2(const std::uint16_t* ir, const Byte* visual, Byte* out, int count,
                                           float blend, float offset, float scale) noexcept {
    // Sixteen three-byte pixels fill exactly three 16-byte registers. Their third bytes sit at
    // offsets 2, 5, … 47 of the 48, so five fall into the first register, five into the second and
    // six into the third.
    const __m256 blendV = _mm256_set1_ps(blend);
    const __m256 restV = _mm256_set1_ps(1.0f - blend);
    const __m256 offsetV = _mm256_set1_ps(offset);
    const __m256 scaleV = _mm256_set1_ps(scale);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        __m128i blocks[3];
        __m128i values = _mm_setzero_si128();
        for (int k = 0; k < 3; ++k) {
            blocks[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(visual + 3 * x + 16 * k));
            // The or works only because each gather mask leaves zero in the positions filled by
            // the other two blocks. Afterwards values holds the 16 third bytes in pixel order.
            values = _mm_or_si128(values, _mm_shuffle_epi8(blocks[k], thirdBytesMask(detail::kGatherThirdBytes[k])));
        }
        const __m128i low = nightVision8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ir + x)), values, blendV,
                                         restV, offsetV, scaleV);
        const __m128i high = nightVision8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ir + x + 8)),
                                          _mm_srli_si128(values, 8), blendV, restV, offsetV, scaleV);
        // Low pixels come first, so byte n of fused belongs to pixel x + n, the order the
        // spreading masks start from.
        const __m128i fused = _mm_packus_epi16(low, high);
        for (int k = 0; k < 3; ++k) {
            const __m128i spread = _mm_shuffle_epi8(fused, thirdBytesMask(detail::kSpreadToThirdBytes[k]));
            // The select writes the new value into the third bytes and keeps the other two bytes
            // of each pixel as loaded. The three blocks were read before the first of these
            // stores.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * k),
                             _mm_blendv_epi8(blocks[k], spread, thirdBytesMask(detail::kThirdBytes[k])));
        }
    }
    return x;
}

// A colour is three bytes, and the table's entries lie packed. An entry is read with one
// four-byte load and its three bytes kept, except the table's last entry, which has no byte
// behind it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "colours are assembled in little-endian words");

// Returns one colour in bits 0 … 23 with the top byte zero, which lets colorizeRowPortable join
// neighbours with shifts and ors. lastEntry comes from the shift and not from the table's size, so
// it marks the highest entry a signal can reach.
inline std::uint32_t entryBytes(const Byte* entries, unsigned entry, unsigned lastEntry) noexcept {
    const Byte* e = entries + 3 * static_cast<std::size_t>(entry);
    // With a shift of 8 the last entry, 255, covers bytes 765 … 767. A four-byte load there would
    // also touch byte 768, just behind a table of 256 entries.
    if (entry != lastEntry) {
        std::uint32_t colour;
        // Entries begin at multiples of three and are mostly unaligned, so the word is read with
        // memcpy and not through an integer pointer.
        std::memcpy(&colour, e, sizeof colour);
        return colour & 0xFFFFFFu;
    }
    return static_cast<std::uint32_t>(e[0]) | static_cast<std::uint32_t>(e[1]) << 8 |
           static_cast<std::uint32_t>(e[2]) << 16;
}

// Four pixels at a time: their twelve bytes are assembled in registers and written with one
// eight-byte and one four-byte store. (One store per pixel, each overlapping the next pixel,
// cost more than the table look-ups themselves, even with the table in the first-level cache.)
void colorizeRowPortable(const std::uint16_t* ir, const Byte* entries, int shift, Byte* out, int count) noexcept {
    // The highest index any 16-bit signal can produce at this shift; entryBytes compares against
    // it to decide how many bytes it may load.
    const unsigned lastEntry = 65535u >> shift;
    int x = 0;
    for (; x + 4 <= count; x += 4) {
        const std::uint64_t c0 = entryBytes(entries, static_cast<unsigned>(ir[x]) >> shift, lastEntry);
        const std::uint64_t c1 = entryBytes(entries, static_cast<unsigned>(ir[x + 1]) >> shift, lastEntry);
        const std::uint64_t c2 = entryBytes(entries, static_cast<unsigned>(ir[x + 2]) >> shift, lastEntry);
        const std::uint32_t c3 = entryBytes(entries, static_cast<unsigned>(ir[x + 3]) >> shift, lastEntry);
        // Colours 0 and 1 fill bits 0 … 47, and the first two bytes of colour 2 fill the remaining
        // 16. Its third byte opens the next word, with colour 3 above it. The first three colours
        // are held in 64 bits because these shifts would lose them in 32.
        const std::uint64_t low = c0 | c1 << 24 | c2 << 48;
        const std::uint32_t high = static_cast<std::uint32_t>(c2 >> 16) | c3 << 8;
        Byte* target = out + 3 * static_cast<std::size_t>(x);
        // Eight and four bytes make exactly the 12 of four pixels, so this loop may run up to the
        // end of the row without spilling into the bytes behind it.
        std::memcpy(target, &low, sizeof low);
        std::memcpy(target + sizeof low, &high, sizeof high);
    }
    // Up to three pixels are left. Copying exactly three bytes keeps both the table read and the
    // row write within bounds, so the last entry needs no special case here.
    for (; x < count; ++x) {
        std::memcpy(out + 3 * static_cast<std::size_t>(x), entries + 3 * (static_cast<std::size_t>(ir[x]) >> shift), 3);
    }
}

// The colours of eight signals, one per 32-bit lane (the fourth byte 0), gathered from the
// table. The last entry's lane loads from one byte earlier and shifts that byte out, so no
// load reaches past the table; lastEntry is at least 1.
QUARN_TARGET_AVX2 inline __m256i gatherColours8(const Byte* entries, const std::uint16_t* ir, __m128i shift,
                                                __m256i lastEntry) noexcept {
    // Signals are widened as unsigned before the shift, so values from 32768 up do not turn into
    // negative gather offsets.
    const __m256i index =
        _mm256_srl_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ir))), shift);
    const __m256i isLast = _mm256_cmpeq_epi32(index, lastEntry);  // -1 in the last entry's lanes
    // Three times the index is the entry's byte offset, and adding the −1 of isLast moves only the
    // last entry back by one. With a shift of 8, index 255 gives 765 − 1 = 764, so the load covers
    // bytes 764 … 767.
    const __m256i offset = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(index, index), index), isLast);
    const __m256i loaded = _mm256_i32gather_epi32(reinterpret_cast<const int*>(entries), offset, 1);
    // Shifting right by eight drops the extra leading byte in the last entry's lanes. In the other
    // lanes the unwanted byte is the fourth, the start of the next entry, and the shuffle below
    // leaves it out.
    const __m256i colours = _mm256_blendv_epi8(loaded, _mm256_srli_epi32(loaded, 8), isLast);
    // Bytes 0 … 2 of each lane to the front of its 128-bit half: twelve bytes, then zeros.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(colours, pack);
}

// Blocks of 8 pixels with AVX2 gathers; returns the pixels done, a multiple of 8 (none when
// every signal shares entry 0). A block is written with two 16-byte stores whose last four
// bytes are zeros: the next block's store overwrites them, and the blocks stop where the
// last store would reach past the row, leaving at least two pixels to the caller.
QUARN_TARGET_AVX2 int colorizeBlocksAvx2(const std::uint16_t* ir, const Byte* entries, int shift, Byte* out,
                                         int count) noexcept {
    const int lastEntry = 65535 >> shift;
    // From a shift of 16 on, the last entry is also entry 0. Its load would begin one byte before
    // the table, so such rows are left entirely to the portable form.
    if (lastEntry < 1) {
        return 0;
    }
    const __m128i shiftV = _mm_cvtsi32_si128(shift);
    const __m256i lastV = _mm256_set1_epi32(lastEntry);
    int x = 0;
    // A block of eight pixels stores 12 + 16 = 28 bytes although only 24 are its own, so ten
    // pixels, or 30 bytes, must remain. A row of 640 stops after x = 624 with 632 pixels done and
    // 8 left.
    for (; x + 10 <= count; x += 8) {
        const __m256i colours = gatherColours8(entries, ir + x, shiftV, lastV);
        Byte* target = out + 3 * static_cast<std::size_t>(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(colours));
        // Starts 12 bytes in and so replaces the four zeros left by the store before it. Swapping
        // the two stores would leave those zeros in pixels 4 and 5 of the block.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 12), _mm256_extracti128_si256(colours, 1));
    }
    return x;
}

// Blocks of 8 pixels with AVX2 gathers of four-byte entries; returns the pixels done, a
// multiple of 8.
QUARN_TARGET_AVX2 int colorizeFourBytesAvx2(const std::uint16_t* ir, const Byte* entries, int shift, int first,
                                            Byte* out, int count) noexcept {
    // Each gather reads exactly one four-byte entry, so the table's last entry needs no special
    // load, and a block stores exactly 32 bytes. This loop can therefore run closer to the row's
    // end than the three-byte one.
    const __m128i shiftV = _mm_cvtsi32_si128(shift);
    const __m256i firstV = _mm256_set1_epi32(first);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i signals = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ir + x)));
        // The table begins with the entry for first. With a shift of 4 and first = 100, signal
        // 1650 gives 103 and reads entry 3. The index is not limited here, so a signal must shift
        // to at least first and to an entry the table holds.
        const __m256i index = _mm256_sub_epi32(_mm256_srl_epi32(signals, shiftV), firstV);
        const __m256i colours = _mm256_i32gather_epi32(reinterpret_cast<const int*>(entries), index, 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * static_cast<std::size_t>(x)), colours);
    }
    return x;
}

// out[x] = entries[(ir[x] >> shift) - first], four bytes each, for the count pixels of a row.
void colorizeFourBytesRow(const std::uint16_t* ir, const Byte* entries, int shift, int first, Byte* out, int count,
                          bool avx2) noexcept {
    // Without AVX2 the scalar loop starts at 0 and does the entire row; with it, at most seven
    // pixels are left.
    const int done = avx2 ? colorizeFourBytesAvx2(ir, entries, shift, first, out, count) : 0;
    for (int x = done; x < count; ++x) {
        std::memcpy(out + 4 * static_cast<std::size_t>(x),
                    entries + 4 * static_cast<std::size_t>((ir[x] >> shift) - first), 4);
    }
}

// out[x] = table[ir[x] >> shift] for the count pixels of a row.
void colorizeRow(const std::uint16_t* ir, const Color* table, int shift, Color* out, int count, bool avx2) noexcept {
    if (count <= 0) {
        return;
    }
    const auto* entries = reinterpret_cast<const Byte*>(table);
    auto* target = reinterpret_cast<Byte*>(out);
    const int done = avx2 ? colorizeBlocksAvx2(ir, entries, shift, target, count) : 0;
    // From ten pixels up the AVX2 blocks leave between two and nine pixels; shorter rows come here
    // whole, as done is then 0. The IR pointer advances by done elements, the output by three
    // bytes for each.
    colorizeRowPortable(ir + done, entries, shift, target + 3 * static_cast<std::size_t>(done), count - done);
}

// The table's colour inside low … high, the visual pixel elsewhere, chosen without a
// branch (the signals of a frame mix freely).
void thermalRow(const std::uint16_t* ir, const Color* table, int shift, unsigned low, unsigned high,
                const Color* visual, Color* out, int count) noexcept {
    // Both limits belong to the range and are compared with the unshifted signal: with 1000 …
    // 2000, signal 2000 takes the table's colour and 2001 the visual pixel. If low is above high,
    // the whole row is visual.
    for (int x = 0; x < count; ++x) {
        const unsigned s = ir[x];
        // The bitwise and evaluates both comparisons; a logical and could bring back the branch
        // this loop avoids.
        const std::uintptr_t inside = static_cast<std::uintptr_t>((s >= low) & (s <= high));
        // Subtracting 1 from 0 in unsigned arithmetic gives all ones, subtracting 0 gives zero, so
        // the mask keeps one address whole and clears the other.
        const std::uintptr_t mask = 0 - inside;
        // The entry's address is formed for signals outside the range too, so the table has to
        // cover every 16-bit signal and not just low … high. Only the address that is chosen gets
        // read.
        const std::uintptr_t colour = reinterpret_cast<std::uintptr_t>(&table[s >> shift]);
        const std::uintptr_t pixel = reinterpret_cast<std::uintptr_t>(&visual[x]);
        out[x] = *reinterpret_cast<const Color*>((colour & mask) | (pixel & ~mask));
    }
}

// A float index truncated toward zero: NaN and negatives give 0, huge values 2^30. Truncated
// as it is, a segment of -1 or below would give a negative index, read before the table.
inline int toIndex(float v) noexcept {
    // The negated test also catches NaN, for which every ordered comparison is false. Converting
    // NaN to int would be undefined.
    if (!(v > 0.0f)) {
        return 0;
    }
    // The limit is tested before the cast because converting a float beyond the range of int is
    // undefined. 2^30 is exact in both types.
    return v < 1073741824.0f ? static_cast<int>(v) : 1073741824;
}

// Entries first … end − 1 of the colour table along the transfer function.
void transferEntries(int first, int end, float offset, float limit, const quarn::Channels<float, 2>* transferFunction,
                     Color* destination, const Color* palette, const quarn::Channels<float, 2>* entries) noexcept {
    // Entry j holds a position and a segment; the segment selects a start value and slope, and the
    // line gives a palette coordinate u. With position 3.25, segment 2, value 10, offset 0.25 and
    // slope 2, u is 10.25 + 0.25 × 2 = 10.75. The result lies 0.75 of the way from palette[9] to
    // palette[10]; channel values 100 and 120 give 115.
    for (int j = first; j < end; ++j) {
        const float position = entries[j][0];
        const float segment = entries[j][1];
        const quarn::Channels<float, 2>& piece = transferFunction[toIndex(segment)];
        float u = (piece[0] + offset) + (position - (segment + 1.0f)) * piece[1];
        // Written as a negated comparison so that a NaN coordinate is replaced as well. With a
        // limit of 256, u = 300 becomes 255, which keeps the index f below the limit.
        if (!(u < limit)) {
            u = limit - 1.0f;
        }
        // Colour f − 1 is read below, so f has to be at least 1. This test follows the upper one
        // because a limit below 2 makes limit − 1 smaller than 1.
        if (!(u >= 1.0f)) {
            u = 1.0f;
        }
        // Beyond any valid palette (the limit is at most 2^24) nothing is converted out of
        // range either.
        u = u < 16777216.0f ? u : 16777215.0f;
        // u ≥ 1 here (NaN became 1), so truncation is its floor.
        const int f = toIndex(u);
        // The fraction lies in 0 … 1, with 1 excluded. At 0 the colour is exactly palette[f − 1],
        // so coordinate 1 stands for the first palette entry.
        const float t = u - static_cast<float>(f);
        const Color upper = palette[f];
        const Color lower = palette[f - 1];
        Color result;
        for (int c = 0; c < 3; ++c) {
            const float difference = static_cast<float>(static_cast<int>(upper[c]) - static_cast<int>(lower[c]));
            // The step is rounded before the lower colour is added, which is not the same as
            // rounding the sum. From 120 to 115 at t = 0.5 the step −2.5 becomes −3 and gives 117,
            // while rounding 117.5 would give 118. The vector form keeps the same order.
            const float w = detail::roundHalfAway(t * difference) + static_cast<float>(lower[c]);
            result[c] = static_cast<std::uint8_t>(detail::clampOrZero(w, 0.0f, 255.0f));
        }
        destination[j] = result;
    }
}

// Eight entries j … j + 7 with AVX2: the same operations lane by lane. Palette colours are
// gathered as four bytes that end with the colour (or start with it for colour f − 1), so
// no byte outside the palette is read: f ≥ 1 always.
QUARN_TARGET_AVX2 inline void transferEntries8(int j, float offset, float limit,
                                               const quarn::Channels<float, 2>* transferFunction, Color* destination,
                                               const Color* palette,
                                               const quarn::Channels<float, 2>* entries) noexcept {
    // Reads eight consecutive position and segment pairs, so entries j … j + 7 must exist;
    // transferEntriesAvx2 calls this only while they do.
    const float* pairs = &entries[j][0];
    const __m256 a = _mm256_loadu_ps(pairs);      // p0 n0 p1 n1 p2 n2 p3 n3
    const __m256 b = _mm256_loadu_ps(pairs + 8);  // p4 n4 … p7 n7
    // The shuffle takes the even floats within each 128-bit half and gives p0 p1 p4 p5, p2 p3 p6
    // p7. Exchanging the two middle pairs restores p0 … p7.
    const __m256 position =
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
    // The same rearrangement for the odd floats, the segments. Both vectors must end in entry
    // order, since the colours are stored in lane order.
    const __m256 segment =
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
    // toIndex: NaN and negatives give 0 (no read before the table), at most 2^30.
    const __m256i piece = _mm256_cvttps_epi32(
        _mm256_min_ps(_mm256_max_ps(segment, _mm256_setzero_ps()), _mm256_set1_ps(1073741824.0f)));
    const float* table = &transferFunction[0][0];
    __m256 value;
    __m256 slope;
    const int firstPiece = _mm256_cvtsi256_si32(piece);
    // The mask is −1 only when all 32 comparison bytes are set, which means all eight segment
    // indices are equal.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(piece, _mm256_set1_epi32(firstPiece))) == -1) {
        // One segment for all eight, as along a gain control's table where a bin spans many
        // entries: its two values are loaded once instead of gathered.
        value = _mm256_broadcast_ss(table + 2 * static_cast<std::ptrdiff_t>(firstPiece));
        slope = _mm256_broadcast_ss(table + 2 * static_cast<std::ptrdiff_t>(firstPiece) + 1);
    } else {
        // A segment is a pair of floats, so its value lies at float 2 × index and its slope one
        // float later.
        const __m256i twice = _mm256_add_epi32(piece, piece);
        value = _mm256_i32gather_ps(table, twice, 4);
        slope = _mm256_i32gather_ps(table + 1, twice, 4);
    }
    __m256 u =
        _mm256_add_ps(_mm256_add_ps(value, _mm256_set1_ps(offset)),
                      _mm256_mul_ps(_mm256_sub_ps(position, _mm256_add_ps(segment, _mm256_set1_ps(1.0f))), slope));
    // The ordered comparison is false for NaN, so such a lane takes limit − 1 just as the negated
    // scalar test does. The three replacements must run in the scalar order, each testing the
    // result of the one before.
    u = _mm256_blendv_ps(_mm256_set1_ps(limit - 1.0f), u, _mm256_cmp_ps(u, _mm256_set1_ps(limit), _CMP_LT_OQ));
    u = _mm256_blendv_ps(_mm256_set1_ps(1.0f), u, _mm256_cmp_ps(u, _mm256_set1_ps(1.0f), _CMP_GE_OQ));
    u = _mm256_blendv_ps(_mm256_set1_ps(16777215.0f), u, _mm256_cmp_ps(u, _mm256_set1_ps(16777216.0f), _CMP_LT_OQ));
    // Every lane is now within 1 … 16777215, so this conversion cannot overflow and truncation
    // equals the floor.
    const __m256i f = _mm256_cvttps_epi32(u);
    const __m256 t = _mm256_sub_ps(u, _mm256_cvtepi32_ps(f));
    // Byte offset of colour f. For f = 1 it is 3: the upper load covers bytes 2 … 5 and the lower
    // one bytes 0 … 3. For the palette's last colour the upper load ends on that colour's last
    // byte.
    const __m256i offsets = _mm256_add_epi32(f, _mm256_add_epi32(f, f));  // 3f
    const auto* bytes = reinterpret_cast<const int*>(palette);
    // Colour f in bytes 1 … 3, colour f − 1 in bytes 0 … 2.
    const __m256i upper = _mm256_i32gather_epi32(bytes, _mm256_sub_epi32(offsets, _mm256_set1_epi32(1)), 1);
    const __m256i lower = _mm256_i32gather_epi32(bytes, _mm256_sub_epi32(offsets, _mm256_set1_epi32(3)), 1);
    const __m256i low8 = _mm256_set1_epi32(0xFF);
    __m256i result = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
        // The upper load starts one byte before its colour, so channel c sits one byte higher than
        // in the lower load.
        const __m256i up = _mm256_and_si256(_mm256_srli_epi32(upper, 8 * (c + 1)), low8);
        const __m256i down = _mm256_and_si256(_mm256_srli_epi32(lower, 8 * c), low8);
        const __m256 product = _mm256_mul_ps(t, _mm256_cvtepi32_ps(_mm256_sub_epi32(up, down)));
        // roundHalfAway: truncate product ± kAlmostHalf.
        const __m256 half = _mm256_blendv_ps(_mm256_set1_ps(detail::kAlmostHalf), _mm256_set1_ps(-detail::kAlmostHalf),
                                             _mm256_cmp_ps(product, _mm256_setzero_ps(), _CMP_LT_OQ));
        const __m256 rounded = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_add_ps(product, half)));
        __m256 w = _mm256_add_ps(rounded, _mm256_cvtepi32_ps(down));
        w = _mm256_min_ps(_mm256_max_ps(w, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));  // NaN gives 0
        // w has been limited to 0 … 255, so each channel stays within its own byte of the lane and
        // the or cannot disturb the others.
        result = _mm256_or_si256(result, _mm256_slli_epi32(_mm256_cvttps_epi32(w), 8 * c));
    }
    // Three bytes of each lane, packed: 12 bytes per half.
    const __m256i compact = _mm256_shuffle_epi8(
        result, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    // The stores below write 8 + 4 + 8 + 4 = 24 bytes, exactly eight colours. A full 16-byte store
    // would spill into the entries behind them, which may belong to a chunk another thread is
    // filling.
    auto* out = reinterpret_cast<std::uint8_t*>(destination + j);
    const __m128i first = _mm256_castsi256_si128(compact);
    const __m128i second = _mm256_extracti128_si256(compact, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), first);
    const int firstTail = _mm_extract_epi32(first, 2);
    std::memcpy(out + 8, &firstTail, 4);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), second);
    const int secondTail = _mm_extract_epi32(second, 2);
    std::memcpy(out + 20, &secondTail, 4);
}

// Fills the range in groups of eight and leaves up to seven entries to transferEntries. Indices
// stay absolute and an entry depends on no neighbour, so the division into chunks and groups does
// not affect the colours.
QUARN_TARGET_AVX2 void transferEntriesAvx2(int first, int end, float offset, float limit,
                                           const quarn::Channels<float, 2>* transferFunction, Color* destination,
                                           const Color* palette, const quarn::Channels<float, 2>* entries) noexcept {
    int j = first;
    for (; j + 8 <= end; j += 8) {
        transferEntries8(j, offset, limit, transferFunction, destination, palette, entries);
    }
    transferEntries(j, end, offset, limit, transferFunction, destination, palette, entries);
}

}  // namespace

// ---------------------------------------------------------------------------------------

ParallelIRColorization::ParallelIRColorization(const CPUBufferView& ir, const ColorLut& lut,
                                               const CPUBufferSpan& destination, int chunkSize)
    : ir_(ir),
      lut_(&lut),
      destination_(destination),
      chunkSize_(chunkSize),
      avx2_(detail::avx2Chosen()) {
    // These conditions are checked only in builds with asserts; otherwise the caller alone
    // guarantees them. The table is kept by address and its data is fetched when the body runs, so
    // it must stay alive and unchanged until the loop has finished.
    assert(tableCovers(lut));
    assert(detail::pixelBytesAre(ir_, 2));
    assert(detail::holds(destination_, ir_.width, ir_.height, 3));
}

ParallelIRColorization::~ParallelIRColorization() = default;

// Fetches the table's address and shift once, then colours the rows that detail::forEachRow
// derives from the range, limited to the IR image's height. Rows share only read-only data, so
// different ranges can run at the same time.
void ParallelIRColorization::operator()(const cv::Range& range) const {
    const int width = ir_.width;
    const Color* table = colorsOf(lut_->getConstLut().data());
    const int shift = lut_->getLutShift();
    detail::forEachRow(range, chunkSize_, 0, ir_.height, [&](int y) {
        colorizeRow(rowOf<std::uint16_t>(ir_, y), table, shift, rowOf<Color>(destination_, y), width, avx2_);
    });
}

// Returns the smallest and largest signal of the image: 300, 500 and 400 give {300, 500}. An image
// without pixels returns the start values {65535, 0}, recognisable by a low above the high.
std::pair<std::uint16_t, std::uint16_t> irSignalBounds(const CPUBufferView& ir) {
    assert(detail::pixelBytesAre(ir, 2));
    std::uint16_t low = 0xffff;
    std::uint16_t high = 0;
    detail::runVectorised([&] {
        for (int y = 0; y < ir.height; ++y) {
            const std::uint16_t* signals = rowOf<std::uint16_t>(ir, y);
            // The extremes of a row are gathered in locals and merged once per row, so the inner
            // loop does not write to the captured results.
            std::uint16_t rowLow = 0xffff;
            std::uint16_t rowHigh = 0;
            for (int x = 0; x < ir.width; ++x) {
                rowLow = signals[x] < rowLow ? signals[x] : rowLow;
                rowHigh = signals[x] > rowHigh ? signals[x] : rowHigh;
            }
            low = std::min(low, rowLow);
            high = std::max(high, rowHigh);
        }
    });
    return {low, high};
}

// Keeps the address of the entries without taking their number, so the caller ensures that the
// table stays alive and that each signal, shifted and less first, falls on one of its entries. The
// asserts cover the shift, first and the buffer sizes.
ParallelIRColorizationFourBytes::ParallelIRColorizationFourBytes(const CPUBufferView& ir, const std::uint8_t* entries,
                                                                 int shift, int first,
                                                                 const CPUBufferSpan& destination, int chunkSize)
    : ir_(ir),
      entries_(entries),
      shift_(shift),
      first_(first),
      destination_(destination),
      chunkSize_(chunkSize),
      avx2_(detail::avx2Chosen()) {
    assert(shift_ >= 0 && shift_ <= 31 && first_ >= 0);
    assert(detail::pixelBytesAre(ir_, 2));
    assert(detail::holds(destination_, ir_.width, ir_.height, 4));
}

ParallelIRColorizationFourBytes::~ParallelIRColorizationFourBytes() = default;

// Copies whole four-byte entries, so the fourth byte of an output pixel comes from the table and
// is not set here.
void ParallelIRColorizationFourBytes::operator()(const cv::Range& range) const {
    const int width = ir_.width;
    detail::forEachRow(range, chunkSize_, 0, ir_.height, [&](int y) {
        colorizeFourBytesRow(rowOf<std::uint16_t>(ir_, y), entries_, shift_, first_, rowOf<Byte>(destination_, y),
                             width, avx2_);
    });
}

ParallelThermalColorization::ParallelThermalColorization(const CPUBufferView& ir, const ColorLut& lut,
                                                         const CPUBufferView& visual, std::uint16_t minSignal,
                                                         std::uint16_t maxSignal, const CPUBufferSpan& destination,
                                                         int chunkSize)
    : ir_(ir),
      lut_(&lut),
      visual_(visual),
      minSignal_(minSignal),
      maxSignal_(maxSignal),
      destination_(destination),
      chunkSize_(chunkSize) {
    assert(tableCovers(lut));
    assert(detail::pixelBytesAre(ir_, 2));
    // The IR image fixes the size of the result; the visual image and the destination may be
    // larger, and their surplus is ignored.
    assert(detail::holds(visual_, ir_.width, ir_.height, 3));
    assert(detail::holds(destination_, ir_.width, ir_.height, 3));
}

ParallelThermalColorization::~ParallelThermalColorization() = default;

void ParallelThermalColorization::operator()(const cv::Range& range) const {
    const int width = ir_.width;
    const Color* table = colorsOf(lut_->getConstLut().data());
    const int shift = lut_->getLutShift();
    // Both limits are widened to unsigned once, matching the type in which thermalRow compares the
    // signals.
    const unsigned low = minSignal_;
    const unsigned high = maxSignal_;
    detail::forEachRow(range, chunkSize_, 0, ir_.height, [&](int y) {
        thermalRow(rowOf<std::uint16_t>(ir_, y), table, shift, low, high, rowOf<Color>(visual_, y),
                   rowOf<Color>(destination_, y), width);
    });
}

ParallelPipColorization::ParallelPipColorization(const CPUBufferView& ir, const ColorLut& lut,
                                                 const CPUBufferSpan& destination, int firstFusionX, int lastFusionX,
                                                 int firstFusionY, int lastFusionY, int chunkSize)
    : ir_(ir),
      lut_(&lut),
      destination_(destination),
      firstFusionX_(firstFusionX),
      lastFusionX_(lastFusionX),
      firstFusionY_(firstFusionY),
      lastFusionY_(lastFusionY),
      chunkSize_(chunkSize),
      avx2_(detail::avx2Chosen()) {
    assert(tableCovers(lut));
    // An empty rectangle passes without any check of the buffers. Otherwise the last column and
    // row are inclusive, hence the + 1: a last column of 319 needs a width of at least 320.
    assert(firstFusionX > lastFusionX || firstFusionY > lastFusionY ||
           (firstFusionX >= 0 && firstFusionY >= 0 && detail::holds(ir_, lastFusionX + 1, lastFusionY + 1, 2) &&
            detail::holds(destination_, lastFusionX + 1, lastFusionY + 1, 3)));
}

ParallelPipColorization::~ParallelPipColorization() = default;

// Colours only the given rectangle and leaves the destination untouched elsewhere, so whatever it
// held before remains visible around it. An inverted rectangle returns before the table is looked
// at.
void ParallelPipColorization::operator()(const cv::Range& range) const {
    if (firstFusionX_ > lastFusionX_ || firstFusionY_ > lastFusionY_) {
        return;
    }
    const Color* table = colorsOf(lut_->getConstLut().data());
    const int shift = lut_->getLutShift();
    const int first = firstFusionX_;
    const int last = lastFusionX_;
    detail::forEachRow(range, chunkSize_, firstFusionY_, lastFusionY_ + 1, [&](int y) {
        // Both rows are advanced by the same number of pixels, so an IR pixel keeps its column in
        // the destination. Columns 10 to 19 make 19 − 10 + 1 = 10 pixels.
        colorizeRow(rowOf<std::uint16_t>(ir_, y) + first, table, shift, rowOf<Color>(destination_, y) + first,
                    last - first + 1, avx2_);
    });
}

ParallelBlendingYCbCrColorization::ParallelBlendingYCbCrColorization(const CPUBufferView& first,
                                                                     const CPUBufferView& second, float blend,
                                                                     const CPUBufferSpan& destination, int chunkSize)
    : first_(first),
      second_(second),
      blend_(blend),
      destination_(destination),
      chunkSize_(chunkSize),
      avx2_(detail::avx2Chosen()) {
    assert(detail::pixelBytesAre(first_, 3));
    assert(detail::holds(second_, first_.width, first_.height, 3));
    assert(detail::holds(destination_, first_.width, first_.height, 3));
}

ParallelBlendingYCbCrColorization::~ParallelBlendingYCbCrColorization() = default;

void ParallelBlendingYCbCrColorization::operator()(const cv::Range& range) const {
    if (first_.width <= 0) {
        return;
    }
    // The three channels are blended alike, so the row functions work on a plain run of bytes and
    // need no notion of pixels.
    const int bytes = 3 * first_.width;
    const auto row = avx2_ ? blendRowAvx2 : blendRowSse2;
    detail::forEachRow(range, chunkSize_, 0, first_.height, [&](int y) {
        const float b = blend_;
        // blend_ is the weight of the first image and the second gets the rest: with 0.25, bytes
        // 200 and 100 give 50 + 75 = 125.
        const float c = 1.0f - b;
        row(rowOf<Byte>(first_, y), rowOf<Byte>(second_, y), rowOf<Byte>(destination_, y), bytes, b, c);
    });
}

ParallelAlphaBlending::ParallelAlphaBlending(const CPUBufferView& base, const CPUBufferView& overlay,
                                             float baseWeight, float overlayWeight, const CPUBufferSpan& destination,
                                             int chunkSize)
    : base_(base),
      overlay_(overlay),
      baseWeight_(baseWeight),
      overlayWeight_(overlayWeight),
      destination_(destination),
      chunkSize_(chunkSize),
      avx2_(detail::avx2Chosen()) {
    // The base image fixes the size. Four-byte pixels are required for all three buffers, since
    // the overlay's byte 3 is tested and the destination's is written.
    assert(detail::pixelBytesAre(base_, 4));
    assert(detail::holds(overlay_, base_.width, base_.height, 4));
    assert(detail::holds(destination_, base_.width, base_.height, 4));
}

ParallelAlphaBlending::~ParallelAlphaBlending() = default;

// Passes the two weights on as given and does not make them add up to one: weights 0.5 and 0.75 on
// two bytes of 200 give 250, and larger sums stop at 255.
void ParallelAlphaBlending::operator()(const cv::Range& range) const {
    if (base_.width <= 0) {
        return;
    }
    const int width = base_.width;
    const auto row = avx2_ ? alphaRowAvx2 : alphaRowSse2;
    detail::forEachRow(range, chunkSize_, 0, base_.height, [&](int y) {
        row(rowOf<Byte>(base_, y), rowOf<Byte>(overlay_, y), rowOf<Byte>(destination_, y), width, baseWeight_,
            overlayWeight_);
    });
}

ParallelColorNightVisionHSVColorization::ParallelColorNightVisionHSVColorization(
    const CPUBufferView& ir, const CPUBufferView& visual, float blend, const CPUBufferSpan& destination, float offset,
    float scale, int chunkSize)
    : ir_(ir),
      visual_(visual),
      blend_(blend),
      destination_(destination),
      offset_(offset),
      scale_(scale),
      chunkSize_(chunkSize),
      avx2_(detail::avx2Chosen()) {
    assert(detail::pixelBytesAre(ir_, 2));
    assert(detail::holds(visual_, ir_.width, ir_.height, 3));
    assert(detail::holds(destination_, ir_.width, ir_.height, 3));
}

ParallelColorNightVisionHSVColorization::~ParallelColorNightVisionHSVColorization() = default;

void ParallelColorNightVisionHSVColorization::operator()(const cv::Range& range) const {
    const int width = ir_.width;
    detail::forEachRow(range, chunkSize_, 0, ir_.height, [&](int y) {
        const std::uint16_t* ir = rowOf<std::uint16_t>(ir_, y);
        const Byte* visual = rowOf<Byte>(visual_, y);
        Byte* out = rowOf<Byte>(destination_, y);
        // The blocks cover a multiple of 16 pixels, or none without AVX2. In a row of 100 pixels
        // they do 96 and the scalar row the last 4.
        const int done = avx2_ ? nightVisionBlocksAvx2(ir, visual, out, width, blend_, offset_, scale_) : 0;
        // ir points to 16-bit elements and moves by pixels, while the visual and output pointers
        // address bytes and move by three for each pixel.
        nightVisionRow(ir + done, visual + 3 * done, out + 3 * done, width - done, blend_, offset_, scale_);
    });
}

ParallelVantixYCbCrColorization::ParallelVantixYCbCrColorization(const CPUBufferView& ir,
                                                                 const CPUBufferView& blurredVisual,
                                                                 const CPUBufferView& visual, float alpha,
                                                                 const CPUBufferSpan& destination, int chunkSize)
    : ir_(ir),
      blurredVisual_(blurredVisual),
      visual_(visual),
      alpha_(alpha),
      destination_(destination),
      chunkSize_(chunkSize) {
    assert(detail::pixelBytesAre(ir_, 3));
    assert(detail::holds(blurredVisual_, ir_.width, ir_.height, 3));
    assert(detail::holds(visual_, ir_.width, ir_.height, 3));
    assert(detail::holds(destination_, ir_.width, ir_.height, 3));
}

ParallelVantixYCbCrColorization::~ParallelVantixYCbCrColorization() = default;

void ParallelVantixYCbCrColorization::operator()(const cv::Range& range) const {
    const int width = ir_.width;
    // Limited once, before any row runs: vantixLuma converts its product to int without a check
    // and depends on this bound.
    const float alpha = vantixAlpha(alpha_);
    detail::forEachRow(range, chunkSize_, 0, ir_.height, [&](int y) {
        vantixRow<3>(rowOf<Byte>(ir_, y), rowOf<Byte>(blurredVisual_, y), rowOf<Byte>(visual_, y), alpha,
                  rowOf<Byte>(destination_, y), width);
    });
}

ParallelVantixYCbCrColorization8uC1::ParallelVantixYCbCrColorization8uC1(const CPUBufferView& ir,
                                                                         const CPUBufferView& blurredVisual,
                                                                         const CPUBufferView& visual, float alpha,
                                                                         const CPUBufferSpan& destination,
                                                                         int chunkSize)
    : ir_(ir),
      blurredVisual_(blurredVisual),
      visual_(visual),
      alpha_(alpha),
      destination_(destination),
      chunkSize_(chunkSize) {
    assert(detail::pixelBytesAre(ir_, 3));
    // The visual and blurred images have one byte per pixel here, while the IR image and the
    // destination keep three.
    assert(detail::holds(blurredVisual_, ir_.width, ir_.height, 1));
    assert(detail::holds(visual_, ir_.width, ir_.height, 1));
    assert(detail::holds(destination_, ir_.width, ir_.height, 3));
}

ParallelVantixYCbCrColorization8uC1::~ParallelVantixYCbCrColorization8uC1() = default;

// Same calculation as the three-byte class, with a step of 1 through the visual and blurred planes
// so that each of their bytes counts as one pixel's luma.
void ParallelVantixYCbCrColorization8uC1::operator()(const cv::Range& range) const {
    const int width = ir_.width;
    const float alpha = vantixAlpha(alpha_);
    detail::forEachRow(range, chunkSize_, 0, ir_.height, [&](int y) {
        vantixRow<1>(rowOf<Byte>(ir_, y), rowOf<Byte>(blurredVisual_, y), rowOf<Byte>(visual_, y), alpha,
                  rowOf<Byte>(destination_, y), width);
    });
}

Parallel_CalculateMaximumTransferFunctionSlope::Parallel_CalculateMaximumTransferFunctionSlope(
    float offset, float paletteLimit, const quarn::Channels<float, 2>* transferFunction,
    quarn::Channels<std::uint8_t, 3>* destination, const quarn::Channels<std::uint8_t, 3>* palette,
    const quarn::Channels<float, 2>* entries, int firstEntry, int endEntry, int chunkSize)
    : offset_(offset),
      paletteLimit_(paletteLimit),
      transferFunction_(transferFunction),
      destination_(destination),
      palette_(palette),
      entries_(entries),
      firstEntry_(firstEntry),
      endEntry_(endEntry),
      chunkSize_(chunkSize),
      avx2_(detail::avx2Chosen()) {
    // An empty entry range is accepted even with null pointers. Otherwise the limit must exceed 1,
    // since the interpolation reads a colour and the one before it. Up to 2^24 a float still holds
    // every whole number, so palette positions stay distinct.
    assert(firstEntry >= endEntry ||
           (firstEntry >= 0 && transferFunction != nullptr && destination != nullptr && palette != nullptr &&
            entries != nullptr && paletteLimit > 1.0f && paletteLimit <= 16777216.0f));
}

Parallel_CalculateMaximumTransferFunctionSlope::~Parallel_CalculateMaximumTransferFunctionSlope() = default;

void Parallel_CalculateMaximumTransferFunctionSlope::operator()(const cv::Range& range) const {
    // A chunk size of zero or less would describe no entries, so the call does nothing.
    if (chunkSize_ <= 0) {
        return;
    }
    for (int chunk = range.start; chunk < range.end; ++chunk) {
        // The range counts chunks, not entries. Entries 10 … 99 in chunks of 40 give 10 … 49, 50 …
        // 89 and 90 … 99. The product is formed in 64 bits because a chunk number times the chunk
        // size may exceed int.
        const std::int64_t begin = firstEntry_ + static_cast<std::int64_t>(chunk) * chunkSize_;
        const std::int64_t end = std::min<std::int64_t>(begin + chunkSize_, endEntry_);
        // A chunk beyond the end has its begin above the limited end and is skipped. For the
        // others both bounds lie between firstEntry_ and endEntry_, so narrowing them to int loses
        // nothing.
        if (begin < end) {
            (avx2_ ? transferEntriesAvx2 : transferEntries)(static_cast<int>(begin), static_cast<int>(end), offset_,
                                                            paletteLimit_, transferFunction_,
                            destination_, palette_, entries_);
        }
    }
}

}  // namespace quarn::filterChain
