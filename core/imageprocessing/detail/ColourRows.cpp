/*
 * Converts rows of interleaved three- or four-byte pixels between YCbCr, RGB and related byte
 * layouts, with scalar, SSE2, SSSE3 and AVX2 kernels that give the same bytes. Outside code enters
 * through colourRow, which takes the kernels of one kind from kernelsOf and returns the best one
 * that instructionSet() allows. A typical vector kernel splits a block into one register per
 * channel, applies the formula on wider lanes, narrows with saturation and interleaves again. What
 * is left of the row goes to the next narrower kernel and finally to the scalar row, so a
 * formula's vector and scalar forms must agree bit for bit.
 */
#include "core/imageprocessing/detail/ColourRows.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include <type_traits>
#include <utility>

#include "core/imageprocessing/detail/ColourFormulas.h"

#if !defined(__GNUC__)
#error "The colour row kernels use GCC/Clang vector extensions and target attributes"
#endif

// Enables the instruction set for one function, so the rest of the unit can be built for the
// baseline. A function marked this way may run only on a processor that has the set, which is why
// these kernels are reached through the tier choice in colourRow.
#define QUARN_TARGET_SSSE3 __attribute__((target("ssse3")))
#define QUARN_TARGET_AVX2 __attribute__((target("avx2")))

namespace quarn::imageProcessing::detail {
namespace {

using Byte = std::uint8_t;

// ---------------------------------------------------------------------------------------
// Output layouts: channel count, whether the three colour bytes are written in reverse
// order, and the fourth byte.

template <int Channels, bool Reversed, Byte Alpha = 0>
struct Layout {
    static constexpr int channels = Channels;
    static constexpr bool reversed = Reversed;
    // Read only by four-channel layouts; the three-channel ones leave it at 0 and never write it.
    static constexpr Byte alpha = Alpha;
};
using RgbOut = Layout<3, false>;
using BgrOut = Layout<3, true>;
using RgbaOut = Layout<4, false, 255>;
using BgraOut = Layout<4, true, 255>;
using RgbaAlpha15Out = Layout<4, false, 15>;

// Takes the pixel by value, so all three colour bytes are already held when the first one is
// written. Reversal exchanges the outer two bytes and leaves the middle one in place; with three
// channels d[3] is not touched, as it belongs to the next pixel.
template <typename L>
inline void put(Byte* d, Bytes3 p) noexcept {
    d[0] = L::reversed ? p.c : p.a;
    d[1] = p.b;
    d[2] = L::reversed ? p.a : p.c;
    if constexpr (L::channels == 4) {
        d[3] = L::alpha;
    }
}

// ---------------------------------------------------------------------------------------
// Scalar rows: the reference, and the ends of vectorised rows.

// The YCbCr to RGB formulas, by name, so that the rows can be templates over them.
struct JfifFormula {
    static constexpr Bytes3 apply(int y, int cb, int cr) noexcept { return formulaA(y, cb, cr); }
};
// Besides naming the scalar form, the type selects the vector path: anything other than
// JfifFormula goes through the 32-bit multiply-adds, with constants from maddConstantsOf that must
// match those of the scalar formula.
struct JfifInPlaceFormula {
    static constexpr Bytes3 apply(int y, int cb, int cr) noexcept { return formulaJfifInPlace(y, cb, cr); }
};
// maddConstantsOf recognises this type by name to pick the studio constants for the vector rows.
struct StudioFormula {
    static constexpr Bytes3 apply(int y, int cb, int cr) noexcept { return formulaStudio(y, cb, cr); }
};

// Every pixel's three bytes are read before any is written, so src may equal dst when
// input and output pixels have the same size.
template <typename Out, typename Formula = JfifFormula>
void yCbCrRowScalar(const Byte* s, Byte* d, int n) {
    // A count of zero does nothing, so the vector rows can pass their remainder here
    // unconditionally.
    for (int i = 0; i < n; ++i, s += 3, d += Out::channels) {
        put<Out>(d, Formula::apply(s[0], s[1], s[2]));
    }
}

// The RGB to YCbCr formulas, by name: each gives its pixel form and its form on vectors of
// 16-bit lanes (below).
struct FormulaBToYCbCr;
// The declarations suffice for the default template arguments below; the bodies are needed only
// once a row is instantiated, which happens in kernelsOf after both types are defined.
struct FormulaEToYCbCr;

// BgrInput changes only which source byte is handed over as red and which as blue. InChannels
// changes only the step through the source: with 4, the fourth byte of a pixel is skipped unread.
template <bool BgrInput, int InChannels = 3, typename Formula = FormulaBToYCbCr>
void toYCbCrRowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += InChannels, d += 3) {
        put<RgbOut>(d, BgrInput ? Formula::pixel(s[2], s[1], s[0]) : Formula::pixel(s[0], s[1], s[2]));
    }
}

// Finishes the rows of channelMapRow and so must match kJfifTo601. Luma 255 becomes 16 + 219 =
// 235; chroma 0 becomes 128 + (−28672 / 255) = 128 − 112 = 16, because the division truncates
// toward zero.
void jfifTo601RowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 3) {
        d[0] = lumaJfifTo601(s[0]);
        d[1] = chromaJfifTo601(s[1]);
        d[2] = chromaJfifTo601(s[2]);
    }
}

// Inputs outside the studio range are clamped: luma 0 gives −4080 / 219 = −18 and is stored as 0,
// luma 255 gives 278 and is stored as 255. Must match k601ToJfif.
void rec601ToJfifRowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 3) {
        d[0] = luma601ToJfif(s[0]);
        d[1] = chroma601ToJfif(s[1]);
        d[2] = chroma601ToJfif(s[2]);
    }
}

// The output is shorter than the input and each pixel is read before it is written, so a forward
// pass with dst equal to src never overwrites a pixel still to be read.
template <typename Out>
void dropRowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 3) {
        put<Out>(d, Bytes3{s[0], s[1], s[2]});
    }
}

// The output grows faster than the input, so dst must not equal src: writing the first pixel's
// four bytes would already destroy the first byte of the second pixel.
template <typename Out>
void appendRowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 4) {
        put<Out>(d, Bytes3{s[0], s[1], s[2]});
    }
}

void swapRowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 4) {
        // Both outer bytes are held before the first write, which lets the exchange work when s
        // and d are the same row.
        const Byte first = s[0];
        const Byte third = s[2];
        d[0] = third;
        d[1] = s[1];
        d[2] = first;
        d[3] = s[3];
    }
}

// ---------------------------------------------------------------------------------------
// Formulas A, B and E on vectors of 16-bit lanes, for any vector width. All sums of A fit a
// signed 16-bit lane; those of B fit an unsigned (Y) or signed (Cb, Cr) lane, so wrapping
// unsigned arithmetic followed by the shift of the right signedness gives the exact values.
// Written with vector operators only, so they take the instruction set of their caller; the
// vectors pass by reference, since a 32-byte vector by value would need AVX at the call.

typedef std::uint16_t U16x8 __attribute__((vector_size(16)));
// A cast between the signed and unsigned type of one width keeps the bits. It only chooses whether
// a following >> copies the sign or shifts in zeros.
typedef std::int16_t S16x8 __attribute__((vector_size(16)));
typedef std::uint16_t U16x16 __attribute__((vector_size(32)));
typedef std::int16_t S16x16 __attribute__((vector_size(32)));

// Works in wrapping unsigned lanes and leaves the results unclamped: with y = 0 and cr = 0 the red
// lane holds −180 as a bit pattern. The caller's narrow reads the lanes as signed and clamps them,
// as clampByte does in formulaA.
template <typename U, typename S>
[[gnu::always_inline]] inline void lanesA(const U& y, const U& cbIn, const U& crIn, U& r, U& g, U& b) noexcept {
    // Inputs below 128 wrap, for example 0 becomes 65408; read as signed, that is −128 again.
    const U cb = cbIn - 128;
    const U cr = crIn - 128;
    // The three shifts of cr must be arithmetic. On the unsigned lanes they would shift zeros into
    // negative values and break the result for cr below 128.
    const S signedCr = (S)cr;
    r = y + cr + (U)(signedCr >> 2) + (U)(signedCr >> 3) + (U)(signedCr >> 5);
    // The whole sum is shifted once, as in formulaA; shifting the two products separately would
    // round each down and could differ by one.
    g = y - (U)((S)(cr * 23 + cb * 11) >> 5);
    b = y + (U)((S)(cb * 113) >> 6);
}

// Gives results already in 0..255 without clamping. The weights of Y sum to 255, so white gives
// 65025 + 128 = 65153, which fits only an unsigned lane, hence the logical shift. The chroma sums
// run from −32257 to 32513 and need the signed shift.
template <typename U, typename S>
[[gnu::always_inline]] inline void lanesB(const U& r, const U& g, const U& b, U& y, U& cb, U& cr) noexcept {
    y = (r * 76 + g * 150 + b * 29 + 128) >> 8;
    cb = (U)((S)(b * 127 - r * 43 - g * 84 + 128) >> 8) + 128;
    cr = (U)((S)(r * 127 - g * 106 - b * 21 + 128) >> 8) + 128;
}

// Formula E: the chroma sums less 256 lie in 0 … 65280, so they fit an unsigned lane, and
// (sum >> 8) = ((sum − 256) >> 8) + 1; the saturating narrowing limits 256 to 255.
template <typename U, typename S>
[[gnu::always_inline]] inline void lanesE(const U& r, const U& g, const U& b, U& y, U& cb, U& cr) noexcept {
    // White gives 256 * 255 + 128 = 65408, still inside an unsigned lane, and 255 after the shift.
    y = (r * 77 + g * 150 + b * 29 + 128) >> 8;
    // Intermediate differences may wrap below zero; adding 32640 brings the total back into range.
    // Pure blue gives 32640 + 32640 = 65280, then 255 + 1 = 256, which narrow limits to 255.
    // Yellow (255, 255, 0) gives 0, then 1.
    cb = ((b * 128 - r * 43 - g * 85 + 32640) >> 8) + 1;
    cr = ((r * 128 - g * 107 - b * 21 + 32640) >> 8) + 1;
}

// Ties the two forms of one formula together. The body of a vector row uses lanes and its end uses
// pixel, so a change to one needs the same change to the other, or a pixel's value would depend on
// its position in the row.
struct FormulaBToYCbCr {
    static constexpr Bytes3 pixel(int r, int g, int b) noexcept { return formulaB(r, g, b); }
    // S appears in no parameter and cannot be deduced, so callers have to name both lane types.
    template <typename U, typename S>
    [[gnu::always_inline]] static void lanes(const U& r, const U& g, const U& b, U& y, U& cb, U& cr) noexcept {
        lanesB<U, S>(r, g, b, y, cb, cr);
    }
};
// Has the same two members as FormulaBToYCbCr, so it can replace it as the Formula argument of the
// scalar and vector rows.
struct FormulaEToYCbCr {
    static constexpr Bytes3 pixel(int r, int g, int b) noexcept { return formulaE(r, g, b); }
    template <typename U, typename S>
    [[gnu::always_inline]] static void lanes(const U& r, const U& g, const U& b, U& y, U& cb, U& cr) noexcept {
        lanesE<U, S>(r, g, b, y, cb, cr);
    }
};

// ---------------------------------------------------------------------------------------
// SSE2: 16 pixels of one channel per register.

inline void widen(__m128i bytes, U16x8& lo, U16x8& hi) noexcept {
    // Interleaving with zero puts each byte in the low half of a 16-bit lane, so the lanes hold
    // 0..255. Pixels 0..7 go to lo and 8..15 to hi, the order in which narrow joins them again.
    const __m128i zero = _mm_setzero_si128();
    lo = (U16x8)_mm_unpacklo_epi8(bytes, zero);
    hi = (U16x8)_mm_unpackhi_epi8(bytes, zero);
}

// Saturates each signed lane to 0..255.
inline __m128i narrow(U16x8 lo, U16x8 hi) noexcept { return _mm_packus_epi16((__m128i)lo, (__m128i)hi); }

inline void formulaA16(__m128i y8, __m128i cb8, __m128i cr8, __m128i& r8, __m128i& g8, __m128i& b8) noexcept {
    U16x8 y[2], cb[2], cr[2], r[2], g[2], b[2];
    widen(y8, y[0], y[1]);
    widen(cb8, cb[0], cb[1]);
    widen(cr8, cr[0], cr[1]);
    // The two rounds handle the lower and the upper eight pixels, since 16 bytes widen to two
    // registers.
    for (int h = 0; h < 2; ++h) {
        lanesA<U16x8, S16x8>(y[h], cb[h], cr[h], r[h], g[h], b[h]);
    }
    r8 = narrow(r[0], r[1]);
    g8 = narrow(g[0], g[1]);
    b8 = narrow(b[0], b[1]);
}

// Expects red, green and blue in that order; rows with BGR input exchange the outer registers
// before calling.
template <typename Formula = FormulaBToYCbCr>
inline void toYCbCr16(__m128i r8, __m128i g8, __m128i b8, __m128i& y8, __m128i& cb8, __m128i& cr8) noexcept {
    U16x8 r[2], g[2], b[2], y[2], cb[2], cr[2];
    widen(r8, r[0], r[1]);
    widen(g8, g[0], g[1]);
    widen(b8, b[0], b[1]);
    for (int h = 0; h < 2; ++h) {
        Formula::template lanes<U16x8, S16x8>(r[h], g[h], b[h], y[h], cb[h], cr[h]);
    }
    // narrow reads its lanes as signed. That is harmless here because the lanes hold at most 256
    // after the shifts, well below 32768.
    y8 = narrow(y[0], y[1]);
    cb8 = narrow(cb[0], cb[1]);
    cr8 = narrow(cr[0], cr[1]);
}

// The in-place JFIF and the studio formulas need 32-bit sums: (k·Y + a·Cb + b·Cr + c) >> 8
// per channel, formed with multiply-adds of 16-bit pairs. Their results lie within
// −300 … 500, so the saturating packs give exactly sat().
struct MaddConstants {
    // Multiplies Y in all three channels. The factors are 16-bit because the multiply-add
    // instruction takes pairs of signed 16-bit lanes, and they carry their signs, so the products
    // are only ever added.
    short luma;
    short redCr, greenCb, greenCr, blueCb;
    // Added as 32-bit lanes after the multiply-adds, since values such as −45813 do not fit 16
    // bits.
    int redConstant, greenConstant, blueConstant;
};
// Must equal the numbers in formulaJfifInPlace. Mid grey stays grey: with Y, Cb and Cr at 128, red
// is (32768 + 45952 − 45813) >> 8 = 32907 >> 8 = 128.
constexpr MaddConstants kJfifInPlaceConstants{256, 359, -88, -183, 454, -45813, 34796, -57937};
// Must equal the numbers in formulaStudio. With neutral chroma, Y = 16 gives red (4768 + 52352 −
// 56937) >> 8 = 183 >> 8 = 0, and Y = 235 gives 65445 >> 8 = 255.
constexpr MaddConstants kStudioConstants{298, 409, -100, -208, 517, -56937, 34813, -70766};

// Any type other than StudioFormula receives the in-place constants, so a further formula with its
// own numbers needs its own case here.
template <typename Formula>
constexpr MaddConstants maddConstantsOf() noexcept {
    return std::is_same_v<Formula, StudioFormula> ? kStudioConstants : kJfifInPlaceConstants;
}

// Fills each 32-bit lane with two factors, the first in the low half, where the unpacks below put
// their first operand. The unsigned casts stop a negative first factor from spreading its sign
// over the second: pairOf(256, −88) gives 0xFFA80100.
inline __m128i pairOf(short first, short second) noexcept {
    return _mm_set1_epi32(static_cast<int>((static_cast<unsigned>(static_cast<unsigned short>(second)) << 16) |
                                           static_cast<unsigned short>(first)));
}

// Eight pixels in 16-bit lanes to eight results in 16-bit lanes.
inline void maddFormula8(__m128i y, __m128i cb, __m128i cr, MaddConstants const& k, __m128i& r, __m128i& g,
                         __m128i& b) noexcept {
    const __m128i zero = _mm_setzero_si128();
    // Puts each Y next to its Cr, so that one multiply-add yields luma * Y + redCr * Cr as a
    // 32-bit sum per pixel. Index 0 holds pixels 0..3, index 1 holds 4..7.
    const __m128i yCr[2] = {_mm_unpacklo_epi16(y, cr), _mm_unpackhi_epi16(y, cr)};
    const __m128i yCb[2] = {_mm_unpacklo_epi16(y, cb), _mm_unpackhi_epi16(y, cb)};
    // Green depends on three inputs, but a multiply-add sums only two products. The Cr product is
    // therefore formed on its own, paired with zero, and added afterwards.
    const __m128i crZero[2] = {_mm_unpacklo_epi16(cr, zero), _mm_unpackhi_epi16(cr, zero)};
    __m128i red[2], green[2], blue[2];
    for (int h = 0; h < 2; ++h) {
        // The shift is arithmetic, so negative sums round toward minus infinity just as >> does in
        // the scalar formulas.
        red[h] = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(yCr[h], pairOf(k.luma, k.redCr)), _mm_set1_epi32(k.redConstant)), 8);
        green[h] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yCb[h], pairOf(k.luma, k.greenCb)),
                                                              _mm_madd_epi16(crZero[h], pairOf(k.greenCr, 0))),
                                                _mm_set1_epi32(k.greenConstant)),
                                  8);
        blue[h] = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(yCb[h], pairOf(k.luma, k.blueCb)), _mm_set1_epi32(k.blueConstant)), 8);
    }
    // Narrowing to signed 16 bits changes no value, as the results are far inside that range.
    // Negative results survive to this point; the byte pack in the caller turns them into 0.
    r = _mm_packs_epi32(red[0], red[1]);
    g = _mm_packs_epi32(green[0], green[1]);
    b = _mm_packs_epi32(blue[0], blue[1]);
}

template <typename Formula>
inline void maddFormula16(__m128i y8, __m128i cb8, __m128i cr8, __m128i& r8, __m128i& g8, __m128i& b8) noexcept {
    // Resolved at compile time from the formula type, so there is no choice left to make per
    // pixel.
    constexpr MaddConstants k = maddConstantsOf<Formula>();
    const __m128i zero = _mm_setzero_si128();
    __m128i r[2], g[2], b[2];
    maddFormula8(_mm_unpacklo_epi8(y8, zero), _mm_unpacklo_epi8(cb8, zero), _mm_unpacklo_epi8(cr8, zero), k, r[0],
                 g[0], b[0]);
    maddFormula8(_mm_unpackhi_epi8(y8, zero), _mm_unpackhi_epi8(cb8, zero), _mm_unpackhi_epi8(cr8, zero), k, r[1],
                 g[1], b[1]);
    // The clamp to 0..255 happens here, for both halves at once, and joins pixels 0..7 with 8..15.
    r8 = _mm_packus_epi16(r[0], r[1]);
    g8 = _mm_packus_epi16(g[0], g[1]);
    b8 = _mm_packus_epi16(b[0], b[1]);
}

// Sixteen pixels of any YCbCr formula.
template <typename Formula>
inline void yCbCrFormula16(__m128i y8, __m128i cb8, __m128i cr8, __m128i& r8, __m128i& g8, __m128i& b8) noexcept {
    // Formula A fits 16-bit lanes and so handles eight pixels per operation; the other formulas
    // need 32-bit sums and take the multiply-add path.
    if constexpr (std::is_same_v<Formula, JfifFormula>) {
        formulaA16(y8, cb8, cr8, r8, g8, b8);
    } else {
        maddFormula16<Formula>(y8, cb8, cr8, r8, g8, b8);
    }
}

// Four interleaved bytes per pixel from four registers of 16 bytes: 64 bytes.
inline void store4(Byte* d, __m128i c0, __m128i c1, __m128i c2, __m128i c3) noexcept {
    // Two rounds of interleaving: bytes first, giving pairs c0 c1 and c2 c3, then 16-bit pairs,
    // giving c0 c1 c2 c3 for each pixel. The lo registers hold pixels 0..7 and hi 8..15, so the
    // four stores below run in pixel order.
    const __m128i lo01 = _mm_unpacklo_epi8(c0, c1);
    const __m128i hi01 = _mm_unpackhi_epi8(c0, c1);
    const __m128i lo23 = _mm_unpacklo_epi8(c2, c3);
    const __m128i hi23 = _mm_unpackhi_epi8(c2, c3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_unpacklo_epi16(hi01, hi23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), _mm_unpackhi_epi16(hi01, hi23));
}

// Formulas C and D act on each byte by its channel alone, so they run on the interleaved
// bytes directly: 48 bytes (16 pixels) as six groups of eight 16-bit lanes, each lane with
// the constants of its channel. Lane l of a group starting at byte k is channel (k + l) % 3.
struct ChannelMap {
    int centre[3], factor[3], magic[3], base[3];  // by channel: Y, Cb, Cr
};
// out = base + trunc(factor * (in - centre) / divisor), the quotient of the magnitude taken
// as (t * magic) >> 23, which is exact for every t these formulas produce.
constexpr ChannelMap kJfifTo601{{0, 128, 128}, {219, 224, 224}, {0x8081, 0x8081, 0x8081}, {16, 128, 128}};
// Each magic number is 2^23 over the divisor, rounded up: 8388608 / 219 gives 38305 and 8388608 /
// 224 gives 37450. The largest t is 255 * 239 = 60945, which still fits an unsigned 16-bit lane;
// larger factors could break that.
constexpr ChannelMap k601ToJfif{{16, 128, 128}, {255, 255, 255}, {38305, 37450, 37450}, {0, 128, 128}};

// The four arrays of a ChannelMap spread over eight lanes for one starting channel.
struct LaneConstants {
    __m128i centre, factor, magic, base;
};

// Phase is the channel of lane 0: phase 1 gives Cb, Cr, Y, Cb, Cr, Y, Cb, Cr. Magic numbers above
// 32767 turn negative as short but keep their bits, and the multiplication that uses them reads
// unsigned lanes.
inline __m128i perLane(int phase, const int (&byChannel)[3]) noexcept {
    // The aligned load below requires this alignment.
    alignas(16) short lanes[8];
    for (int l = 0; l < 8; ++l) {
        lanes[l] = static_cast<short>(byChannel[(phase + l) % 3]);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// Divides the magnitude and puts the sign back afterwards, because the scalar division truncates
// toward zero while a plain shift would round negatives down. For JFIF chroma 0: v = −128, t = 128
// * 224 = 28672, q = 112, result 128 − 112 = 16.
inline __m128i scaleTruncated(__m128i in16, LaneConstants const& k) noexcept {
    const __m128i v = _mm_sub_epi16(in16, k.centre);
    // All ones for a negative lane and zero otherwise. Exclusive-or followed by subtracting this
    // value negates just the negative lanes.
    const __m128i sign = _mm_srai_epi16(v, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    const __m128i t = _mm_mullo_epi16(magnitude, k.factor);
    // The high half of the product is a shift by 16, and 7 more make 23. Both steps are unsigned
    // because the high half can exceed 32767, for example 35621 for t = 60945 with magic 38305.
    const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(t, k.magic), 7);
    // May leave 0..255 when going from studio to full range; the pack in channelMapRow does the
    // clamping.
    return _mm_add_epi16(_mm_sub_epi16(_mm_xor_si128(q, sign), sign), k.base);
}

// scalarEnd must compute the same mapping as map. Each register is loaded before the same offset
// is stored, so s and d may be the same row.
void channelMapRow(const Byte* s, Byte* d, int n, ChannelMap const& map, ColourRow scalarEnd) {
    LaneConstants constants[3];  // by the channel of lane 0
    for (int phase = 0; phase < 3; ++phase) {
        constants[phase] = {perLane(phase, map.centre), perLane(phase, map.factor), perLane(phase, map.magic),
                            perLane(phase, map.base)};
    }
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    // A block of 48 bytes is a whole number of pixels, so each block starts at channel 0 and the
    // same phases apply again.
    for (; i + 16 <= n; i += 16, s += 48, d += 48) {
        for (int v = 0; v < 3; ++v) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * v));
            // The three registers start at channels 0, 1 and 2, and their upper halves, eight
            // bytes later, at channels 2, 0 and 1.
            const __m128i lo = scaleTruncated(_mm_unpacklo_epi8(bytes, zero), constants[(16 * v) % 3]);
            const __m128i hi = scaleTruncated(_mm_unpackhi_epi8(bytes, zero), constants[(16 * v + 8) % 3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * v), _mm_packus_epi16(lo, hi));
        }
    }
    scalarEnd(s, d, n - i);
}

void jfifTo601RowSse2(const Byte* s, Byte* d, int n) { channelMapRow(s, d, n, kJfifTo601, jfifTo601RowScalar); }
// The map and the scalar row passed together have to describe the same conversion, as they share
// one row.
void rec601ToJfifRowSse2(const Byte* s, Byte* d, int n) {
    channelMapRow(s, d, n, k601ToJfif, rec601ToJfifRowScalar);
}

void swapRowSse2(const Byte* s, Byte* d, int n) {
    // Keeps the second and fourth byte of each pixel, which on this little-endian platform are
    // bits 8..15 and 24..31. Bytes 1, 2, 3, 4 load as 0x04030201 and leave as 0x04010203, that is
    // 3, 2, 1, 4.
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        const __m128i first = _mm_and_si128(_mm_srli_epi32(v, 16), low);
        const __m128i third = _mm_slli_epi32(_mm_and_si128(v, low), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i),
                         _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(first, third)));
    }
    // Unlike most rows here, the loop leaves s and d at the row start, so the offset is added for
    // the remaining pixels, at most three.
    swapRowScalar(s + 4 * i, d + 4 * i, n - i);
}

// ---------------------------------------------------------------------------------------
// SSSE3: three interleaved channels to three registers of 16 bytes and back.

struct ShuffleMasks {
    signed char gather[3][3][16];   // [channel][source register]: bytes of that channel
    signed char scatter[3][3][16];  // [output register][channel]: where that channel's bytes go
    signed char drop[2][16];        // [reversed]: four-byte pixels to three bytes
    signed char swap[16];           // four-byte pixels with the first and third byte exchanged
    signed char spread[2][16];      // [reversed]: four three-byte pixels to four bytes each, the fourth 0
    signed char channelsOf4[16];    // four four-byte pixels to four bytes of each channel
};

// Builds the byte-shuffle tables at compile time. An entry with its top bit set, here −128, makes
// the shuffle write 0, so partial results can be joined with a plain OR.
constexpr ShuffleMasks makeShuffleMasks() {
    ShuffleMasks m{};
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 3; ++v) {
            for (int j = 0; j < 16; ++j) {
                // Byte c of pixel j sits at 3 * j + c in the block; subtracting 16 * v makes that
                // an index into register v, and it counts only if it lies in 0..15. Channel 1 of
                // pixel 5 is byte 16, thus index 0 of register 1.
                const int source = 3 * j + c - 16 * v;
                m.gather[c][v][j] = static_cast<signed char>(source >= 0 && source < 16 ? source : -128);
                // The inverse of gather: output byte 16 belongs to channel 16 % 3 = 1 and pixel 16
                // / 3 = 5, so output register 1 takes its first byte from index 5 of channel 1.
                const int byte = 16 * v + j;
                m.scatter[v][c][j] = static_cast<signed char>(byte % 3 == c ? byte / 3 : -128);
            }
        }
    }
    for (int r = 0; r < 2; ++r) {
        for (int j = 0; j < 16; ++j) {
            const int channel = r != 0 ? 2 - j % 3 : j % 3;
            // Twelve colour bytes are packed at the bottom and the top four cleared, which
            // dropRowSsse3 relies on when it joins neighbours with OR. Reversed, the entries begin
            // 2, 1, 0, 6, 5, 4.
            m.drop[r][j] = static_cast<signed char>(j < 12 ? 4 * (j / 3) + channel : -128);
        }
    }
    for (int r = 0; r < 2; ++r) {
        for (int j = 0; j < 16; ++j) {
            const int channel = j % 4;
            // For the fourth byte this value is meaningless and is replaced by −128 below, leaving
            // a zero into which the alpha byte is ORed. Reversed, the entries begin 2, 1, 0, −128,
            // 5.
            const int source = 3 * (j / 4) + (r != 0 ? 2 - channel : channel);
            m.spread[r][j] = static_cast<signed char>(channel == 3 ? -128 : source);
        }
    }
    for (int j = 0; j < 16; ++j) {
        const int channel = j % 4;
        m.swap[j] = static_cast<signed char>(j - channel + (channel == 0 ? 2 : channel == 2 ? 0 : channel));
        // Transposes the 4 by 4 bytes: the entries run 0, 4, 8, 12, 1, 5, 9, 13 and so on, which
        // puts four bytes of one channel in each 32-bit word.
        m.channelsOf4[j] = static_cast<signed char>(4 * (j % 4) + j / 4);
    }
    return m;
}
constexpr ShuffleMasks kShuffle = makeShuffleMasks();

// Loads unaligned, since the signed char tables carry no 16-byte alignment.
inline __m128i mask(const signed char* bytes) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// For each output byte just one of the three masks selects a source and the other two give 0, so
// OR assembles the result. It serves both directions: gather masks turn registers into a channel,
// scatter masks turn channels into a register.
QUARN_TARGET_SSSE3 inline __m128i gather3(const __m128i (&v)[3], const signed char (&masks)[3][16]) noexcept {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v[0], mask(masks[0])), _mm_shuffle_epi8(v[1], mask(masks[1]))),
                        _mm_shuffle_epi8(v[2], mask(masks[2])));
}

// Reads exactly 48 bytes, so the callers' test for 16 whole pixels keeps it inside the row.
QUARN_TARGET_SSSE3 inline void load3(const Byte* s, __m128i& c0, __m128i& c1, __m128i& c2) noexcept {
    const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32))};
    c0 = gather3(v, kShuffle.gather[0]);
    c1 = gather3(v, kShuffle.gather[1]);
    c2 = gather3(v, kShuffle.gather[2]);
}

QUARN_TARGET_SSSE3 inline void store3(Byte* d, __m128i c0, __m128i c1, __m128i c2) noexcept {
    const __m128i c[3] = {c0, c1, c2};
    for (int v = 0; v < 3; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * v), gather3(c, kShuffle.scatter[v]));
    }
}

template <typename Out>
QUARN_TARGET_SSSE3 inline void storeLayout(Byte* d, __m128i c0, __m128i c1, __m128i c2) noexcept {
    // Exchanges the local copies only, as the registers were passed by value.
    if (Out::reversed) {
        std::swap(c0, c2);
    }
    if constexpr (Out::channels == 4) {
        store4(d, c0, c1, c2, _mm_set1_epi8(static_cast<char>(Out::alpha)));
    } else {
        store3(d, c0, c1, c2);
    }
}

template <typename Out, typename Formula = JfifFormula>
QUARN_TARGET_SSSE3 void yCbCrRowSsse3(const Byte* s, Byte* d, int n) {
    int i = 0;
    // The whole block is loaded before anything is stored, so three-byte output may replace its
    // own input. Four-byte output may not, because it runs ahead of the source.
    for (; i + 16 <= n; i += 16, s += 48, d += 16 * Out::channels) {
        __m128i y, cb, cr, r, g, b;
        load3(s, y, cb, cr);
        yCbCrFormula16<Formula>(y, cb, cr, r, g, b);
        storeLayout<Out>(d, r, g, b);
    }
    yCbCrRowScalar<Out, Formula>(s, d, n - i);
}

// Sixteen four-byte pixels to three registers of their first three bytes.
QUARN_TARGET_SSSE3 inline void load4(const Byte* s, __m128i& c0, __m128i& c1, __m128i& c2) noexcept {
    // After this shuffle, word c of p[k] holds channel c of the four pixels in source register k.
    const __m128i byChannel = mask(kShuffle.channelsOf4);
    __m128i p[4];
    for (int k = 0; k < 4; ++k) {
        p[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k)), byChannel);
    }
    // t0 and t2 collect the words of channels 0 and 1, t1 and t3 those of channels 2 and 3. The
    // 64-bit unpacks then join four words of one channel in pixel order.
    const __m128i t0 = _mm_unpacklo_epi32(p[0], p[1]);
    const __m128i t1 = _mm_unpackhi_epi32(p[0], p[1]);
    const __m128i t2 = _mm_unpacklo_epi32(p[2], p[3]);
    const __m128i t3 = _mm_unpackhi_epi32(p[2], p[3]);
    c0 = _mm_unpacklo_epi64(t0, t2);
    c1 = _mm_unpackhi_epi64(t0, t2);
    // The upper halves of t1 and t3 hold the fourth channel, which is not used.
    c2 = _mm_unpacklo_epi64(t1, t3);
}

template <bool BgrInput, typename Formula = FormulaBToYCbCr>
QUARN_TARGET_SSSE3 void fourToYCbCrRowSsse3(const Byte* s, Byte* d, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16, s += 64, d += 48) {
        __m128i c0, c1, c2, y, cb, cr;
        load4(s, c0, c1, c2);
        // Brings the channels into the red, green, blue order that toYCbCr16 expects.
        if (BgrInput) {
            std::swap(c0, c2);
        }
        toYCbCr16<Formula>(c0, c1, c2, y, cb, cr);
        store3(d, y, cb, cr);
    }
    // The template argument 4 keeps the scalar step at four source bytes per pixel; the default of
    // 3 would misread the remainder.
    toYCbCrRowScalar<BgrInput, 4, Formula>(s, d, n - i);
}

// Differs from the four-byte row in the load and the source step alone; the scalar end takes at
// most 15 pixels.
template <bool BgrInput, typename Formula = FormulaBToYCbCr>
QUARN_TARGET_SSSE3 void toYCbCrRowSsse3(const Byte* s, Byte* d, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16, s += 48, d += 48) {
        __m128i c0, c1, c2, y, cb, cr;
        load3(s, c0, c1, c2);
        if (BgrInput) {
            std::swap(c0, c2);
        }
        toYCbCr16<Formula>(c0, c1, c2, y, cb, cr);
        store3(d, y, cb, cr);
    }
    toYCbCrRowScalar<BgrInput, 3, Formula>(s, d, n - i);
}

template <typename Out>
QUARN_TARGET_SSSE3 void dropRowSsse3(const Byte* s, Byte* d, int n) {
    // Reversal is part of the mask, so both output orders run the same instructions.
    const __m128i m = mask(kShuffle.drop[Out::reversed ? 1 : 0]);
    int i = 0;
    for (; i + 16 <= n; i += 16, s += 64, d += 48) {
        __m128i p[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k)), m);
        }
        // Joins four 12-byte pieces into three full registers. The first takes 12 bytes of p[0]
        // and 4 of p[1], the second the other 8 of p[1] and 8 of p[2], the third the last 4 of
        // p[2] and all 12 of p[3].
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(p[0], _mm_slli_si128(p[1], 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                         _mm_or_si128(_mm_srli_si128(p[1], 4), _mm_slli_si128(p[2], 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32),
                         _mm_or_si128(_mm_srli_si128(p[2], 8), _mm_slli_si128(p[3], 4)));
    }
    dropRowScalar<Out>(s, d, n - i);
}

// The fourth byte of every four-byte pixel, the other bytes 0.
template <typename Out>
constexpr int kAlphaWord = static_cast<int>(static_cast<unsigned>(Out::alpha) << 24);

// Four pixels per shuffle: a 16-byte load takes four three-byte pixels and the four bytes
// after them, which must still lie in the row, so the blocks stop two pixels early.
template <typename Out>
QUARN_TARGET_SSSE3 void appendRowSsse3(const Byte* s, Byte* d, int n) {
    const __m128i spread = mask(kShuffle.spread[Out::reversed ? 1 : 0]);
    const __m128i alpha = _mm_set1_epi32(kAlphaWord<Out>);
    int i = 0;
    // Six pixels are 18 bytes and cover the 16-byte load; five would be 15, one byte short. At
    // most five pixels are left for the scalar row.
    for (; i + 6 <= n; i += 4, s += 12, d += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_shuffle_epi8(pixels, spread), alpha));
    }
    appendRowScalar<Out>(s, d, n - i);
}

// ---------------------------------------------------------------------------------------
// AVX2: two groups of 16 pixels at once, one in each 128-bit half of a register, so the
// in-lane shuffles of the SSSE3 code serve unchanged.

QUARN_TARGET_AVX2 inline __m256i loadHalves(const Byte* first, const Byte* second) noexcept {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second));
    // The widening cast leaves the upper half undefined, and the insert fills it.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

QUARN_TARGET_AVX2 inline void storeHalves(Byte* first, Byte* second, __m256i v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second), _mm256_extracti128_si256(v, 1));
}

// Repeats the mask in both halves, since the 256-bit byte shuffle indexes within each half
// separately.
QUARN_TARGET_AVX2 inline __m256i mask2(const signed char* bytes) noexcept {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

QUARN_TARGET_AVX2 inline __m256i gather3x2(const __m256i (&v)[3], const signed char (&masks)[3][16]) noexcept {
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(v[0], mask2(masks[0])), _mm256_shuffle_epi8(v[1], mask2(masks[1]))),
        _mm256_shuffle_epi8(v[2], mask2(masks[2])));
}

// 32 pixels of three bytes: pixels 0..15 in the low halves, 16..31 in the high halves.
QUARN_TARGET_AVX2 inline void load3x2(const Byte* s, __m256i& c0, __m256i& c1, __m256i& c2) noexcept {
    // Each register joins the same position of two 48-byte blocks, s + 16 * v and s + 48 + 16 * v,
    // so the gather masks built for a single block apply to both halves.
    const __m256i v[3] = {loadHalves(s, s + 48), loadHalves(s + 16, s + 64), loadHalves(s + 32, s + 80)};
    c0 = gather3x2(v, kShuffle.gather[0]);
    c1 = gather3x2(v, kShuffle.gather[1]);
    c2 = gather3x2(v, kShuffle.gather[2]);
}

QUARN_TARGET_AVX2 inline void store3x2(Byte* d, __m256i c0, __m256i c1, __m256i c2) noexcept {
    const __m256i c[3] = {c0, c1, c2};
    for (int v = 0; v < 3; ++v) {
        // The mirror image of load3x2: low halves fill the first 48 bytes and high halves the
        // second 48.
        storeHalves(d + 16 * v, d + 48 + 16 * v, gather3x2(c, kShuffle.scatter[v]));
    }
}

QUARN_TARGET_AVX2 inline void store4x2(Byte* d, __m256i c0, __m256i c1, __m256i c2, __m256i c3) noexcept {
    const __m256i lo01 = _mm256_unpacklo_epi8(c0, c1);
    const __m256i hi01 = _mm256_unpackhi_epi8(c0, c1);
    const __m256i lo23 = _mm256_unpacklo_epi8(c2, c3);
    const __m256i hi23 = _mm256_unpackhi_epi8(c2, c3);
    // The low halves hold pixels 0..15, which occupy the first 64 bytes of output, so the matching
    // high half goes 64 bytes further on.
    storeHalves(d, d + 64, _mm256_unpacklo_epi16(lo01, lo23));
    storeHalves(d + 16, d + 80, _mm256_unpackhi_epi16(lo01, lo23));
    storeHalves(d + 32, d + 96, _mm256_unpacklo_epi16(hi01, hi23));
    storeHalves(d + 48, d + 112, _mm256_unpackhi_epi16(hi01, hi23));
}

// Unpacking works within each half: lo receives pixels 0..7 and 16..23, hi receives 8..15 and
// 24..31. The pack in narrow also works per half and undoes this, so no permutation is needed,
// provided the two are used as a pair.
QUARN_TARGET_AVX2 inline void widen(__m256i bytes, U16x16& lo, U16x16& hi) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    lo = (U16x16)_mm256_unpacklo_epi8(bytes, zero);
    hi = (U16x16)_mm256_unpackhi_epi8(bytes, zero);
}

QUARN_TARGET_AVX2 inline __m256i narrow(U16x16 lo, U16x16 hi) noexcept {
    return _mm256_packus_epi16((__m256i)lo, (__m256i)hi);
}

QUARN_TARGET_AVX2 inline void formulaA32(__m256i y8, __m256i cb8, __m256i cr8, __m256i& r8, __m256i& g8,
                                         __m256i& b8) noexcept {
    U16x16 y[2], cb[2], cr[2], r[2], g[2], b[2];
    widen(y8, y[0], y[1]);
    widen(cb8, cb[0], cb[1]);
    widen(cr8, cr[0], cr[1]);
    for (int h = 0; h < 2; ++h) {
        lanesA<U16x16, S16x16>(y[h], cb[h], cr[h], r[h], g[h], b[h]);
    }
    r8 = narrow(r[0], r[1]);
    g8 = narrow(g[0], g[1]);
    b8 = narrow(b[0], b[1]);
}

// Follows toYCbCr16 step for step with 16 lanes per vector; both call the same lanes function,
// which is what keeps their results equal.
template <typename Formula = FormulaBToYCbCr>
QUARN_TARGET_AVX2 inline void toYCbCr32(__m256i r8, __m256i g8, __m256i b8, __m256i& y8, __m256i& cb8,
                                         __m256i& cr8) noexcept {
    U16x16 r[2], g[2], b[2], y[2], cb[2], cr[2];
    widen(r8, r[0], r[1]);
    widen(g8, g[0], g[1]);
    widen(b8, b[0], b[1]);
    for (int h = 0; h < 2; ++h) {
        Formula::template lanes<U16x16, S16x16>(r[h], g[h], b[h], y[h], cb[h], cr[h]);
    }
    y8 = narrow(y[0], y[1]);
    cb8 = narrow(cb[0], cb[1]);
    cr8 = narrow(cr[0], cr[1]);
}

QUARN_TARGET_AVX2 inline __m256i pairOf2(short first, short second) noexcept {
    return _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(static_cast<unsigned short>(second)) << 16) |
                                              static_cast<unsigned short>(first)));
}

// The same sums as maddFormula8, for eight pixels in each half. A change to the arithmetic has to
// be made in both, because a row may pass from one to the other.
QUARN_TARGET_AVX2 inline void maddFormula8x2(__m256i y, __m256i cb, __m256i cr, MaddConstants const& k, __m256i& r,
                                             __m256i& g, __m256i& b) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i yCr[2] = {_mm256_unpacklo_epi16(y, cr), _mm256_unpackhi_epi16(y, cr)};
    const __m256i yCb[2] = {_mm256_unpacklo_epi16(y, cb), _mm256_unpackhi_epi16(y, cb)};
    const __m256i crZero[2] = {_mm256_unpacklo_epi16(cr, zero), _mm256_unpackhi_epi16(cr, zero)};
    __m256i red[2], green[2], blue[2];
    for (int h = 0; h < 2; ++h) {
        red[h] = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(yCr[h], pairOf2(k.luma, k.redCr)), _mm256_set1_epi32(k.redConstant)),
            8);
        green[h] = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(yCb[h], pairOf2(k.luma, k.greenCb)),
                                              _mm256_madd_epi16(crZero[h], pairOf2(k.greenCr, 0))),
                             _mm256_set1_epi32(k.greenConstant)),
            8);
        blue[h] = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(yCb[h], pairOf2(k.luma, k.blueCb)), _mm256_set1_epi32(k.blueConstant)),
            8);
    }
    r = _mm256_packs_epi32(red[0], red[1]);
    g = _mm256_packs_epi32(green[0], green[1]);
    b = _mm256_packs_epi32(blue[0], blue[1]);
}

// The unpacks and packs stay within 128-bit halves, so each half keeps its pixels.
template <typename Formula>
QUARN_TARGET_AVX2 inline void yCbCrFormula32(__m256i y8, __m256i cb8, __m256i cr8, __m256i& r8, __m256i& g8,
                                             __m256i& b8) noexcept {
    if constexpr (std::is_same_v<Formula, JfifFormula>) {
        formulaA32(y8, cb8, cr8, r8, g8, b8);
    } else {
        constexpr MaddConstants k = maddConstantsOf<Formula>();
        const __m256i zero = _mm256_setzero_si256();
        __m256i r[2], g[2], b[2];
        maddFormula8x2(_mm256_unpacklo_epi8(y8, zero), _mm256_unpacklo_epi8(cb8, zero),
                       _mm256_unpacklo_epi8(cr8, zero), k, r[0], g[0], b[0]);
        maddFormula8x2(_mm256_unpackhi_epi8(y8, zero), _mm256_unpackhi_epi8(cb8, zero),
                       _mm256_unpackhi_epi8(cr8, zero), k, r[1], g[1], b[1]);
        r8 = _mm256_packus_epi16(r[0], r[1]);
        g8 = _mm256_packus_epi16(g[0], g[1]);
        b8 = _mm256_packus_epi16(b[0], b[1]);
    }
}

// 32 four-byte pixels: pixels 0..15 in the low halves, 16..31 in the high halves.
QUARN_TARGET_AVX2 inline void load4x2(const Byte* s, __m256i& c0, __m256i& c1, __m256i& c2) noexcept {
    const __m256i byChannel = mask2(kShuffle.channelsOf4);
    __m256i p[4];
    for (int k = 0; k < 4; ++k) {
        // The second address is 64 bytes, or 16 four-byte pixels, beyond the first.
        p[k] = _mm256_shuffle_epi8(loadHalves(s + 16 * k, s + 64 + 16 * k), byChannel);
    }
    const __m256i t0 = _mm256_unpacklo_epi32(p[0], p[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(p[0], p[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(p[2], p[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(p[2], p[3]);
    c0 = _mm256_unpacklo_epi64(t0, t2);
    c1 = _mm256_unpackhi_epi64(t0, t2);
    c2 = _mm256_unpacklo_epi64(t1, t3);
}

template <bool BgrInput, typename Formula = FormulaBToYCbCr>
QUARN_TARGET_AVX2 void fourToYCbCrRowAvx2(const Byte* s, Byte* d, int n) {
    int i = 0;
    // Takes 32 pixels per step, 128 bytes in and 96 out. The remainder of at most 31 goes to the
    // SSSE3 row, which can do one more block of 16 before the scalar end.
    for (; i + 32 <= n; i += 32, s += 128, d += 96) {
        __m256i c0, c1, c2, y, cb, cr;
        load4x2(s, c0, c1, c2);
        if (BgrInput) {
            std::swap(c0, c2);
        }
        toYCbCr32<Formula>(c0, c1, c2, y, cb, cr);
        store3x2(d, y, cb, cr);
    }
    fourToYCbCrRowSsse3<BgrInput, Formula>(s, d, n - i);
}

template <typename Out, typename Formula = JfifFormula>
QUARN_TARGET_AVX2 void yCbCrRowAvx2(const Byte* s, Byte* d, int n) {
    int i = 0;
    for (; i + 32 <= n; i += 32, s += 96, d += 32 * Out::channels) {
        __m256i y, cb, cr, r, g, b;
        load3x2(s, y, cb, cr);
        yCbCrFormula32<Formula>(y, cb, cr, r, g, b);
        // Reversed layouts need only red and blue exchanged before interleaving; the stores
        // themselves know nothing of the order.
        if (Out::reversed) {
            std::swap(r, b);
        }
        if constexpr (Out::channels == 4) {
            store4x2(d, r, g, b, _mm256_set1_epi8(static_cast<char>(Out::alpha)));
        } else {
            store3x2(d, r, g, b);
        }
    }
    yCbCrRowSsse3<Out, Formula>(s, d, n - i);
}

template <bool BgrInput, typename Formula = FormulaBToYCbCr>
QUARN_TARGET_AVX2 void toYCbCrRowAvx2(const Byte* s, Byte* d, int n) {
    int i = 0;
    for (; i + 32 <= n; i += 32, s += 96, d += 96) {
        __m256i c0, c1, c2, y, cb, cr;
        load3x2(s, c0, c1, c2);
        if (BgrInput) {
            std::swap(c0, c2);
        }
        toYCbCr32<Formula>(c0, c1, c2, y, cb, cr);
        store3x2(d, y, cb, cr);
    }
    toYCbCrRowSsse3<BgrInput, Formula>(s, d, n - i);
}

QUARN_TARGET_AVX2 void swapRowAvx2(const Byte* s, Byte* d, int n) {
    // One shuffle replaces the masks and shifts of the SSE2 row: the entries 2, 1, 0, 3 exchange
    // the first and third byte and keep the second and fourth.
    const __m256i m = mask2(kShuffle.swap);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), _mm256_shuffle_epi8(v, m));
    }
    swapRowSse2(s + 4 * i, d + 4 * i, n - i);
}

// Eight pixels per shuffle, four in each half, sixteen per step; the SSSE3 row takes the rest.
template <typename Out>
QUARN_TARGET_AVX2 void appendRowAvx2(const Byte* s, Byte* d, int n) {
    const __m256i spread = mask2(kShuffle.spread[Out::reversed ? 1 : 0]);
    const __m256i alpha = _mm256_set1_epi32(kAlphaWord<Out>);
    int i = 0;
    // The last load starts at byte 36 and ends at byte 52. Seventeen pixels are only 51 bytes, so
    // at least 18 must remain for a step that converts 16.
    for (; i + 18 <= n; i += 16, s += 48, d += 64) {
        // The halves start 12 bytes, or four pixels, apart, so their loads overlap by four bytes
        // that the spread mask ignores.
        const __m256i first = loadHalves(s, s + 12);
        const __m256i second = loadHalves(s + 24, s + 36);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_or_si256(_mm256_shuffle_epi8(first, spread), alpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32),
                            _mm256_or_si256(_mm256_shuffle_epi8(second, spread), alpha));
    }
    appendRowSsse3<Out>(s, d, n - i);
}

// ---------------------------------------------------------------------------------------

// The kernels of one kind by tier; a missing entry falls back to the tier below.
struct Kernels {
    // Indexed directly by the value of instructionSet(), so the order of the entries has to follow
    // that enumeration.
    ColourRow byTier[3];  // sse2 (always present), ssse3, avx2
};

// Naming a kernel here is also what instantiates its templates. The entries of one kind must give
// identical bytes, since the choice between them depends on the processor alone.
Kernels kernelsOf(ColourRowKind kind) noexcept {
    switch (kind) {
        case ColourRowKind::yCbCrToRgb:
            return {{yCbCrRowScalar<RgbOut>, yCbCrRowSsse3<RgbOut>, yCbCrRowAvx2<RgbOut>}};
        case ColourRowKind::yCbCrToBgr:
            return {{yCbCrRowScalar<BgrOut>, yCbCrRowSsse3<BgrOut>, yCbCrRowAvx2<BgrOut>}};
        case ColourRowKind::yCbCrToRgba:
            return {{yCbCrRowScalar<RgbaOut>, yCbCrRowSsse3<RgbaOut>, yCbCrRowAvx2<RgbaOut>}};
        case ColourRowKind::yCbCrToBgra:
            return {{yCbCrRowScalar<BgraOut>, yCbCrRowSsse3<BgraOut>, yCbCrRowAvx2<BgraOut>}};
        case ColourRowKind::rgbToYCbCr:
            return {{toYCbCrRowScalar<false>, toYCbCrRowSsse3<false>, toYCbCrRowAvx2<false>}};
        case ColourRowKind::bgrToYCbCr:
            return {{toYCbCrRowScalar<true>, toYCbCrRowSsse3<true>, toYCbCrRowAvx2<true>}};
        case ColourRowKind::jfifTo601:
            // The first entry already uses SSE2 vectors, and with no higher entries it serves all
            // tiers.
            return {{jfifTo601RowSse2, nullptr, nullptr}};
        case ColourRowKind::rec601ToJfif:
            return {{rec601ToJfifRowSse2, nullptr, nullptr}};
        case ColourRowKind::dropFourth:
            // Without an AVX2 entry, an AVX2 processor uses the SSSE3 row.
            return {{dropRowScalar<RgbOut>, dropRowSsse3<RgbOut>, nullptr}};
        case ColourRowKind::swapDropFourth:
            return {{dropRowScalar<BgrOut>, dropRowSsse3<BgrOut>, nullptr}};
        case ColourRowKind::appendAlpha15:
            // Keeps the byte order and writes 15 as the fourth byte, while reverseAppend255
            // reverses the colours and writes 255.
            return {{appendRowScalar<RgbaAlpha15Out>, appendRowSsse3<RgbaAlpha15Out>, appendRowAvx2<RgbaAlpha15Out>}};
        case ColourRowKind::reverseAppend255:
            return {{appendRowScalar<BgraOut>, appendRowSsse3<BgraOut>, appendRowAvx2<BgraOut>}};
        case ColourRowKind::swapFirstThird:
            // The gap means that a processor with SSSE3 but not AVX2 gets the SSE2 row.
            return {{swapRowSse2, nullptr, swapRowAvx2}};
        case ColourRowKind::rgbaToYCbCr:
            // The 4 is the source step of the scalar row; the fourToYCbCr rows have it built in.
            return {{toYCbCrRowScalar<false, 4>, fourToYCbCrRowSsse3<false>, fourToYCbCrRowAvx2<false>}};
        case ColourRowKind::bgraToYCbCr:
            return {{toYCbCrRowScalar<true, 4>, fourToYCbCrRowSsse3<true>, fourToYCbCrRowAvx2<true>}};
        case ColourRowKind::jfifInPlaceToRgb:
            return {{yCbCrRowScalar<RgbOut, JfifInPlaceFormula>, yCbCrRowSsse3<RgbOut, JfifInPlaceFormula>,
                     yCbCrRowAvx2<RgbOut, JfifInPlaceFormula>}};
        case ColourRowKind::jfifInPlaceToBgr:
            return {{yCbCrRowScalar<BgrOut, JfifInPlaceFormula>, yCbCrRowSsse3<BgrOut, JfifInPlaceFormula>,
                     yCbCrRowAvx2<BgrOut, JfifInPlaceFormula>}};
        case ColourRowKind::studioToRgb:
            return {{yCbCrRowScalar<RgbOut, StudioFormula>, yCbCrRowSsse3<RgbOut, StudioFormula>,
                     yCbCrRowAvx2<RgbOut, StudioFormula>}};
        case ColourRowKind::studioToBgr:
            return {{yCbCrRowScalar<BgrOut, StudioFormula>, yCbCrRowSsse3<BgrOut, StudioFormula>,
                     yCbCrRowAvx2<BgrOut, StudioFormula>}};
        case ColourRowKind::studioToRgba:
            return {{yCbCrRowScalar<RgbaOut, StudioFormula>, yCbCrRowSsse3<RgbaOut, StudioFormula>,
                     yCbCrRowAvx2<RgbaOut, StudioFormula>}};
        case ColourRowKind::studioToBgra:
            return {{yCbCrRowScalar<BgraOut, StudioFormula>, yCbCrRowSsse3<BgraOut, StudioFormula>,
                     yCbCrRowAvx2<BgraOut, StudioFormula>}};
        case ColourRowKind::bgrToYCbCrE:
            return {{toYCbCrRowScalar<true, 3, FormulaEToYCbCr>, toYCbCrRowSsse3<true, FormulaEToYCbCr>,
                     toYCbCrRowAvx2<true, FormulaEToYCbCr>}};
        case ColourRowKind::bgraToYCbCrE:
            return {{toYCbCrRowScalar<true, 4, FormulaEToYCbCr>, fourToYCbCrRowSsse3<true, FormulaEToYCbCr>,
                     fourToYCbCrRowAvx2<true, FormulaEToYCbCr>}};
    }
    // Reached only by a value outside the cases above; colourRow then returns a null pointer.
    return {{nullptr, nullptr, nullptr}};
}

}  // namespace

// Searches downward from the processor's tier and takes the first entry present. For jfifTo601 on
// an AVX2 processor, tiers 2 and 1 are empty, so the loop ends and entry 0 is returned.
ColourRow colourRow(ColourRowKind kind) noexcept {
    const Kernels kernels = kernelsOf(kind);
    for (int tier = static_cast<int>(instructionSet()); tier > 0; --tier) {
        if (kernels.byTier[tier] != nullptr) {
            return kernels.byTier[tier];
        }
    }
    return kernels.byTier[0];
}

}  // namespace quarn::imageProcessing::detail
#undef QUARN_TARGET_SSSE3
#undef QUARN_TARGET_AVX2
