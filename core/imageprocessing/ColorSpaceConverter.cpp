#include "core/imageprocessing/ColorSpaceConverter.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <opencv2/imgproc.hpp>

#include <utility>
#include <vector>

#include "core/imageprocessing/detail/ColourFormulas.h"
#include "core/imageprocessing/detail/CpuFeatures.h"
#include "core/imageprocessing/detail/OpenCvPlane.h"
#include "core/imageprocessing/detail/Plane.h"

#if defined(__GNUC__)
#define QUARN_TARGET_SSSE3 __attribute__((target("ssse3")))
#define QUARN_HAVE_SSSE3_PATH 1
#else
#define QUARN_TARGET_SSSE3
#define QUARN_HAVE_SSSE3_PATH 0
#endif

namespace quarn::imageProcessing {
namespace {

using detail::Bytes3;
using Byte = std::uint8_t;
using RowKernel = void (*)(const Byte* src, Byte* dst, int width);

// ---------------------------------------------------------------------------------------
// Layouts of the output of a row kernel: channel count, whether the three colour bytes are
// written in reverse order, and the fourth byte.

template <int Channels, bool Reversed, Byte Alpha = 0>
struct Layout {
    static constexpr int channels = Channels;
    static constexpr bool reversed = Reversed;
    static constexpr Byte alpha = Alpha;
};
using RgbOut = Layout<3, false>;
using BgrOut = Layout<3, true>;
using RgbaOut = Layout<4, false, 255>;
using BgraOut = Layout<4, true, 255>;
using RgbaAlpha15Out = Layout<4, false, 15>;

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
// Scalar rows (the SSE2 baseline and the ends of vectorised rows).

template <typename Out>
void yCbCrRowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += Out::channels) {
        put<Out>(d, detail::formulaA(s[0], s[1], s[2]));
    }
}

template <bool BgrInput>
void toYCbCrRowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 3) {
        put<RgbOut>(d, BgrInput ? detail::formulaB(s[2], s[1], s[0]) : detail::formulaB(s[0], s[1], s[2]));
    }
}

void jfifTo601RowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 3) {
        d[0] = detail::lumaJfifTo601(s[0]);
        d[1] = detail::chromaJfifTo601(s[1]);
        d[2] = detail::chromaJfifTo601(s[2]);
    }
}

void rec601ToJfifRowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 3) {
        d[0] = detail::luma601ToJfif(s[0]);
        d[1] = detail::chroma601ToJfif(s[1]);
        d[2] = detail::chroma601ToJfif(s[2]);
    }
}

// Four bytes in, three out (optionally reversed).
template <typename Out>
void dropRowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 3) {
        put<Out>(d, Bytes3{s[0], s[1], s[2]});
    }
}

// Three bytes in, four out (optionally reversed, with the layout's fourth byte).
template <typename Out>
void appendRowScalar(const Byte* s, Byte* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 4) {
        put<Out>(d, Bytes3{s[0], s[1], s[2]});
    }
}

// ---------------------------------------------------------------------------------------
// SSE2 pieces: 16 pixels in 16-bit lanes.

inline __m128i set16(int v) noexcept { return _mm_set1_epi16(static_cast<short>(v)); }

// Formula A on 16 pixels of 8-bit Y, Cb, Cr; results clamped by the saturating pack.
inline void formulaA16(__m128i y8, __m128i cb8, __m128i cr8, __m128i& r8, __m128i& g8, __m128i& b8) noexcept {
    const __m128i zero = _mm_setzero_si128();
    __m128i r[2], g[2], b[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i y = half == 0 ? _mm_unpacklo_epi8(y8, zero) : _mm_unpackhi_epi8(y8, zero);
        const __m128i cb = _mm_sub_epi16(half == 0 ? _mm_unpacklo_epi8(cb8, zero) : _mm_unpackhi_epi8(cb8, zero),
                                         set16(128));
        const __m128i cr = _mm_sub_epi16(half == 0 ? _mm_unpacklo_epi8(cr8, zero) : _mm_unpackhi_epi8(cr8, zero),
                                         set16(128));
        __m128i red = _mm_add_epi16(y, cr);
        red = _mm_add_epi16(red, _mm_srai_epi16(cr, 2));
        red = _mm_add_epi16(red, _mm_srai_epi16(cr, 3));
        r[half] = _mm_add_epi16(red, _mm_srai_epi16(cr, 5));
        const __m128i gTerm = _mm_add_epi16(_mm_mullo_epi16(cr, set16(23)), _mm_mullo_epi16(cb, set16(11)));
        g[half] = _mm_sub_epi16(y, _mm_srai_epi16(gTerm, 5));
        b[half] = _mm_add_epi16(y, _mm_srai_epi16(_mm_mullo_epi16(cb, set16(113)), 6));
    }
    r8 = _mm_packus_epi16(r[0], r[1]);
    g8 = _mm_packus_epi16(g[0], g[1]);
    b8 = _mm_packus_epi16(b[0], b[1]);
}

// Formula B on 16 pixels. All sums fit 16 bits (Y as unsigned, Cb and Cr as signed), so
// the wrapping 16-bit products and sums give the exact values.
inline void formulaB16(__m128i r8, __m128i g8, __m128i b8, __m128i& y8, __m128i& cb8, __m128i& cr8) noexcept {
    const __m128i zero = _mm_setzero_si128();
    __m128i y[2], cb[2], cr[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i r = half == 0 ? _mm_unpacklo_epi8(r8, zero) : _mm_unpackhi_epi8(r8, zero);
        const __m128i g = half == 0 ? _mm_unpacklo_epi8(g8, zero) : _mm_unpackhi_epi8(g8, zero);
        const __m128i b = half == 0 ? _mm_unpacklo_epi8(b8, zero) : _mm_unpackhi_epi8(b8, zero);
        const auto weighted = [&](int wr, int wg, int wb) {
            __m128i sum = _mm_add_epi16(_mm_mullo_epi16(r, set16(wr)), _mm_mullo_epi16(g, set16(wg)));
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(b, set16(wb)));
            return _mm_add_epi16(sum, set16(128));
        };
        y[half] = _mm_srli_epi16(weighted(76, 150, 29), 8);
        cb[half] = _mm_add_epi16(_mm_srai_epi16(weighted(-43, -84, 127), 8), set16(128));
        cr[half] = _mm_add_epi16(_mm_srai_epi16(weighted(127, -106, -21), 8), set16(128));
    }
    y8 = _mm_packus_epi16(y[0], y[1]);
    cb8 = _mm_packus_epi16(cb[0], cb[1]);
    cr8 = _mm_packus_epi16(cr[0], cr[1]);
}

// Four interleaved bytes per pixel from four planes of 16 bytes: 64 bytes.
inline void store4(Byte* d, __m128i c0, __m128i c1, __m128i c2, __m128i c3) noexcept {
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
// the constants of its channel. Lane l of group h holds byte 8h + l, channel (8h + l) % 3.
struct LaneConstants {
    __m128i centre, factor, magic, base;
};

template <typename ChannelValue>
inline __m128i perLane(int phase, ChannelValue value) noexcept {
    alignas(16) short lanes[8];
    for (int l = 0; l < 8; ++l) {
        lanes[l] = static_cast<short>(value((phase + l) % 3));
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// out = base + trunc(factor * (in - centre) / divisor), the quotient of the magnitude taken
// as (t * magic) >> 23 (exact for every t the formulas produce), then clamped to 0..255.
inline __m128i scaleTruncated(__m128i in16, LaneConstants const& k) noexcept {
    const __m128i v = _mm_sub_epi16(in16, k.centre);
    const __m128i sign = _mm_srai_epi16(v, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    const __m128i t = _mm_mullo_epi16(magnitude, k.factor);
    const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(t, k.magic), 7);
    return _mm_add_epi16(_mm_sub_epi16(_mm_xor_si128(q, sign), sign), k.base);
}

struct ChannelMap {
    int centre[3], factor[3], magic[3], base[3];  // by channel: Y, Cb, Cr
};
constexpr ChannelMap kJfifTo601{{0, 128, 128}, {219, 224, 224}, {0x8081, 0x8081, 0x8081}, {16, 128, 128}};
constexpr ChannelMap k601ToJfif{{16, 128, 128}, {255, 255, 255}, {38305, 37450, 37450}, {0, 128, 128}};

void channelMapRowSse2(const Byte* s, Byte* d, int n, ChannelMap const& map, RowKernel scalarTail) {
    LaneConstants constants[3];  // by phase: the channel of lane 0
    for (int phase = 0; phase < 3; ++phase) {
        constants[phase] = {perLane(phase, [&](int c) { return map.centre[c]; }),
                            perLane(phase, [&](int c) { return map.factor[c]; }),
                            perLane(phase, [&](int c) { return map.magic[c]; }),
                            perLane(phase, [&](int c) { return map.base[c]; })};
    }
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= n; i += 16, s += 48, d += 48) {
        for (int v = 0; v < 3; ++v) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * v));
            const __m128i lo = scaleTruncated(_mm_unpacklo_epi8(bytes, zero), constants[(16 * v) % 3]);
            const __m128i hi = scaleTruncated(_mm_unpackhi_epi8(bytes, zero), constants[(16 * v + 8) % 3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * v), _mm_packus_epi16(lo, hi));
        }
    }
    scalarTail(s, d, n - i);
}

void jfifTo601Row(const Byte* s, Byte* d, int n) { channelMapRowSse2(s, d, n, kJfifTo601, jfifTo601RowScalar); }
void rec601ToJfifRow(const Byte* s, Byte* d, int n) { channelMapRowSse2(s, d, n, k601ToJfif, rec601ToJfifRowScalar); }

// First and third byte of every four-byte pixel exchanged, the others kept.
void swapRow(const Byte* s, Byte* d, int n) {
    int i = 0;
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        const __m128i first = _mm_and_si128(_mm_srli_epi32(v, 16), low);
        const __m128i third = _mm_slli_epi32(_mm_and_si128(v, low), 16);
        const __m128i swapped = _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(first, third));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), swapped);
    }
    for (; i < n; ++i) {
        const Byte first = s[4 * i];
        const Byte third = s[4 * i + 2];
        d[4 * i] = third;
        d[4 * i + 1] = s[4 * i + 1];
        d[4 * i + 2] = first;
        d[4 * i + 3] = s[4 * i + 3];
    }
}

// ---------------------------------------------------------------------------------------
// SSSE3: three interleaved channels to three planes of 16 bytes and back.

#if QUARN_HAVE_SSSE3_PATH

struct ShuffleMasks {
    signed char gather[3][3][16];   // [channel][source vector]: bytes of that channel
    signed char scatter[3][3][16];  // [output vector][channel]: where that channel's bytes go
    signed char drop[2][16];        // [reversed]: four-byte pixels to three bytes
};

constexpr ShuffleMasks makeShuffleMasks() {
    ShuffleMasks m{};
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 3; ++v) {
            for (int j = 0; j < 16; ++j) {
                const int source = 3 * j + c - 16 * v;
                m.gather[c][v][j] = static_cast<signed char>(source >= 0 && source < 16 ? source : -128);
                const int byte = 16 * v + j;
                m.scatter[v][c][j] = static_cast<signed char>(byte % 3 == c ? byte / 3 : -128);
            }
        }
    }
    for (int r = 0; r < 2; ++r) {
        for (int j = 0; j < 16; ++j) {
            const int pixel = j / 3;
            const int channel = r != 0 ? 2 - j % 3 : j % 3;
            m.drop[r][j] = static_cast<signed char>(j < 12 ? 4 * pixel + channel : -128);
        }
    }
    return m;
}
constexpr ShuffleMasks kShuffle = makeShuffleMasks();

QUARN_TARGET_SSSE3 inline __m128i mask(const signed char* bytes) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

QUARN_TARGET_SSSE3 inline void load3(const Byte* s, __m128i& c0, __m128i& c1, __m128i& c2) noexcept {
    const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32))};
    __m128i* out[3] = {&c0, &c1, &c2};
    for (int c = 0; c < 3; ++c) {
        *out[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v[0], mask(kShuffle.gather[c][0])),
                                            _mm_shuffle_epi8(v[1], mask(kShuffle.gather[c][1]))),
                               _mm_shuffle_epi8(v[2], mask(kShuffle.gather[c][2])));
    }
}

QUARN_TARGET_SSSE3 inline void store3(Byte* d, __m128i c0, __m128i c1, __m128i c2) noexcept {
    for (int v = 0; v < 3; ++v) {
        const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c0, mask(kShuffle.scatter[v][0])),
                                                        _mm_shuffle_epi8(c1, mask(kShuffle.scatter[v][1]))),
                                           _mm_shuffle_epi8(c2, mask(kShuffle.scatter[v][2])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * v), bytes);
    }
}

template <typename Out>
QUARN_TARGET_SSSE3 inline void storeLayout(Byte* d, __m128i c0, __m128i c1, __m128i c2) noexcept {
    if (Out::reversed) {
        std::swap(c0, c2);
    }
    if constexpr (Out::channels == 4) {
        store4(d, c0, c1, c2, _mm_set1_epi8(static_cast<char>(Out::alpha)));
    } else {
        store3(d, c0, c1, c2);
    }
}

template <typename Out>
QUARN_TARGET_SSSE3 void yCbCrRowSsse3(const Byte* s, Byte* d, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16, s += 48, d += 16 * Out::channels) {
        __m128i y, cb, cr, r, g, b;
        load3(s, y, cb, cr);
        formulaA16(y, cb, cr, r, g, b);
        storeLayout<Out>(d, r, g, b);
    }
    yCbCrRowScalar<Out>(s, d, n - i);
}

template <bool BgrInput>
QUARN_TARGET_SSSE3 void toYCbCrRowSsse3(const Byte* s, Byte* d, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16, s += 48, d += 48) {
        __m128i c0, c1, c2, y, cb, cr;
        load3(s, c0, c1, c2);
        if (BgrInput) {
            formulaB16(c2, c1, c0, y, cb, cr);
        } else {
            formulaB16(c0, c1, c2, y, cb, cr);
        }
        store3(d, y, cb, cr);
    }
    toYCbCrRowScalar<BgrInput>(s, d, n - i);
}

template <typename Out>
QUARN_TARGET_SSSE3 void dropRowSsse3(const Byte* s, Byte* d, int n) {
    const __m128i m = mask(kShuffle.drop[Out::reversed ? 1 : 0]);
    int i = 0;
    for (; i + 16 <= n; i += 16, s += 64, d += 48) {
        __m128i p[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k)), m);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(p[0], _mm_slli_si128(p[1], 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                         _mm_or_si128(_mm_srli_si128(p[1], 4), _mm_slli_si128(p[2], 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32),
                         _mm_or_si128(_mm_srli_si128(p[2], 8), _mm_slli_si128(p[3], 4)));
    }
    dropRowScalar<Out>(s, d, n - i);
}

template <typename Out>
QUARN_TARGET_SSSE3 void appendRowSsse3(const Byte* s, Byte* d, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16, s += 48, d += 64) {
        __m128i c0, c1, c2;
        load3(s, c0, c1, c2);
        storeLayout<Out>(d, c0, c1, c2);
    }
    appendRowScalar<Out>(s, d, n - i);
}

#endif

// The SSSE3 kernel where the processor has it, otherwise the scalar one.
inline RowKernel pick(RowKernel ssse3, RowKernel scalar) noexcept {
#if QUARN_HAVE_SSSE3_PATH
    return detail::cpuHasSsse3() ? ssse3 : scalar;
#else
    (void)ssse3;
    return scalar;
#endif
}

#if QUARN_HAVE_SSSE3_PATH
#define QUARN_KERNEL(ssse3, scalar) pick(ssse3, scalar)
#else
#define QUARN_KERNEL(ssse3, scalar) (scalar)
#endif

// Checks both planes, then runs the kernel over every row.
void forEachRow(const Byte* src, int srcStride, int srcChannels, Byte* dst, int dstStride, int dstChannels, int width,
                int height, RowKernel kernel) {
    const detail::Plane<const Byte> in = detail::plane(src, srcStride, width, height, srcChannels);
    const detail::Plane<Byte> out = detail::plane(dst, dstStride, width, height, dstChannels);
    if (in.empty()) {
        return;
    }
    for (int y = 0; y < height; ++y) {
        kernel(in.row(y), out.row(y), width);
    }
}

// Checks a run of count packed three-byte pixels in and out.
bool checkRun(const Byte* src, Byte* dst, int count) {
    detail::plane(src, 0, count, 1, 3);
    detail::plane(dst, 0, count, 1, 3);
    return count > 0;
}

// cv::cvtColor between three-byte planes over the caller's memory. Passing one matrix
// object as source and destination makes OpenCV work on a copy of the source.
void cvtColorPlanes(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height, int code) {
    const detail::Plane<const Byte> in = detail::plane(src, srcStride, width, height, 3);
    const detail::Plane<Byte> out = detail::plane(dst, dstStride, width, height, 3);
    if (in.empty()) {
        return;
    }
    cv::Mat target = detail::matOf(out, CV_8UC3);
    if (in.data == out.data && in.stride == out.stride) {
        cv::cvtColor(target, target, code);
    } else {
        cv::cvtColor(detail::matOf(in, CV_8UC3), target, code);
    }
}

ColorSpaceConverter::Pixel pixelOf(Bytes3 b) noexcept { return {{b.a, b.b, b.c}}; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Plane forms.

void ColorSpaceConverter::RGBAToRGB(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    forEachRow(src, srcStride, 4, dst, dstStride, 3, width, height,
               QUARN_KERNEL(dropRowSsse3<RgbOut>, dropRowScalar<RgbOut>));
}

void ColorSpaceConverter::BGRAToBGR(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    RGBAToRGB(src, srcStride, dst, dstStride, width, height);
}

void ColorSpaceConverter::RGBToRGBA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 4, width, height,
               QUARN_KERNEL(appendRowSsse3<RgbaAlpha15Out>, appendRowScalar<RgbaAlpha15Out>));
}

void ColorSpaceConverter::BGRToBGRA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    RGBToRGBA(src, srcStride, dst, dstStride, width, height);
}

void ColorSpaceConverter::RGBToBGRA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 4, width, height,
               QUARN_KERNEL(appendRowSsse3<BgraOut>, appendRowScalar<BgraOut>));
}

void ColorSpaceConverter::RGBAToBGR(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    forEachRow(src, srcStride, 4, dst, dstStride, 3, width, height,
               QUARN_KERNEL(dropRowSsse3<BgrOut>, dropRowScalar<BgrOut>));
}

void ColorSpaceConverter::BGRAToRGB(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    RGBAToBGR(src, srcStride, dst, dstStride, width, height);
}

void ColorSpaceConverter::RGBAToBGRA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    forEachRow(src, srcStride, 4, dst, dstStride, 4, width, height, swapRow);
}

void ColorSpaceConverter::YCbCrToRGB(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height,
               QUARN_KERNEL(yCbCrRowSsse3<RgbOut>, yCbCrRowScalar<RgbOut>));
}

void ColorSpaceConverter::YCbCrToBGR(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height,
               QUARN_KERNEL(yCbCrRowSsse3<BgrOut>, yCbCrRowScalar<BgrOut>));
}

void ColorSpaceConverter::YCbCrToRGBA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                      int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 4, width, height,
               QUARN_KERNEL(yCbCrRowSsse3<RgbaOut>, yCbCrRowScalar<RgbaOut>));
}

void ColorSpaceConverter::YCbCrToBGRA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                      int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 4, width, height,
               QUARN_KERNEL(yCbCrRowSsse3<BgraOut>, yCbCrRowScalar<BgraOut>));
}

void ColorSpaceConverter::RGBToYCbCr(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height,
               QUARN_KERNEL(toYCbCrRowSsse3<false>, toYCbCrRowScalar<false>));
}

void ColorSpaceConverter::BGRToYCbCr(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height,
               QUARN_KERNEL(toYCbCrRowSsse3<true>, toYCbCrRowScalar<true>));
}

void ColorSpaceConverter::YCbCrJfifToYCbCr601(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                              int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height, jfifTo601Row);
}

void ColorSpaceConverter::YCbCr601ToYCbCrJfif(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                              int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height, rec601ToJfifRow);
}

void ColorSpaceConverter::RGBToHSV(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    cvtColorPlanes(src, srcStride, dst, dstStride, width, height, cv::COLOR_RGB2HSV_FULL);
}

void ColorSpaceConverter::BGRToHSV(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    cvtColorPlanes(src, srcStride, dst, dstStride, width, height, cv::COLOR_BGR2HSV_FULL);
}

void ColorSpaceConverter::HSVToRGB(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    cvtColorPlanes(src, srcStride, dst, dstStride, width, height, cv::COLOR_HSV2RGB_FULL);
}

void ColorSpaceConverter::HSVToBGR(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    cvtColorPlanes(src, srcStride, dst, dstStride, width, height, cv::COLOR_HSV2BGR_FULL);
}

void ColorSpaceConverter::HSVToYCbCr(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    // Both planes are checked before the temporary is made.
    const detail::Plane<const Byte> in = detail::plane(src, srcStride, width, height, 3);
    const detail::Plane<Byte> out = detail::plane(dst, dstStride, width, height, 3);
    if (in.empty()) {
        return;
    }
    std::vector<Byte> rgb(static_cast<std::size_t>(in.rowBytes()) * static_cast<std::size_t>(height));
    HSVToRGB(src, srcStride, rgb.data(), 0, width, height);
    RGBToYCbCr(rgb.data(), 0, out.data, dstStride, width, height);
}

void ColorSpaceConverter::YCbCrToHSV(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    YCbCrToRGB(src, srcStride, dst, dstStride, width, height);
    RGBToHSV(dst, dstStride, dst, dstStride, width, height);
}

// ---------------------------------------------------------------------------------------
// Run forms.

void ColorSpaceConverter::YCbCrToRGB(const Byte* src, Byte* dst, int count) {
    if (checkRun(src, dst, count)) {
        QUARN_KERNEL(yCbCrRowSsse3<RgbOut>, yCbCrRowScalar<RgbOut>)(src, dst, count);
    }
}

void ColorSpaceConverter::YCbCrToBGR(const Byte* src, Byte* dst, int count) {
    if (checkRun(src, dst, count)) {
        QUARN_KERNEL(yCbCrRowSsse3<BgrOut>, yCbCrRowScalar<BgrOut>)(src, dst, count);
    }
}

void ColorSpaceConverter::YCbCrToHSV(const Byte* src, Byte* dst, int count) {
    if (checkRun(src, dst, count)) {
        YCbCrToHSV(src, 0, dst, 0, count, 1);
    }
}

// ---------------------------------------------------------------------------------------
// Per-pixel forms.

quarn::Rgb ColorSpaceConverter::yCbCrToRgb(quarn::Ycbcr const& p) noexcept {
    const Bytes3 b = detail::formulaA(p.y, p.cb, p.cr);
    return {b.a, b.b, b.c};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::yCbCrToRgb(Pixel const& p) noexcept {
    return pixelOf(detail::formulaA(p[0], p[1], p[2]));
}

quarn::Ycbcr ColorSpaceConverter::rgbToYCbCr(quarn::Rgb const& p) noexcept {
    const Bytes3 b = detail::formulaB(p.r, p.g, p.b);
    return {b.a, b.b, b.c};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::rgbToYCbCr(Pixel const& p) noexcept {
    return pixelOf(detail::formulaB(p[0], p[1], p[2]));
}

quarn::Ycbcr ColorSpaceConverter::yCbCrJfifToYCbCr601(quarn::Ycbcr const& p) noexcept {
    return {detail::lumaJfifTo601(p.y), detail::chromaJfifTo601(p.cb), detail::chromaJfifTo601(p.cr)};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::yCbCrJfifToYCbCr601(Pixel const& p) noexcept {
    return {{detail::lumaJfifTo601(p[0]), detail::chromaJfifTo601(p[1]), detail::chromaJfifTo601(p[2])}};
}

quarn::Ycbcr ColorSpaceConverter::yCbCr601ToYCbCrJfif(quarn::Ycbcr const& p) noexcept {
    return {detail::luma601ToJfif(p.y), detail::chroma601ToJfif(p.cb), detail::chroma601ToJfif(p.cr)};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::yCbCr601ToYCbCrJfif(Pixel const& p) noexcept {
    return {{detail::luma601ToJfif(p[0]), detail::chroma601ToJfif(p[1]), detail::chroma601ToJfif(p[2])}};
}

quarn::Hsv ColorSpaceConverter::rgbToHsv(quarn::Rgb const& p) noexcept {
    const Bytes3 b = detail::rgbToHsvInteger(p.r, p.g, p.b);
    return {b.a, b.b, b.c};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::rgbToHsv(Pixel const& p) noexcept {
    return pixelOf(detail::rgbToHsvInteger(p[0], p[1], p[2]));
}

quarn::Rgb ColorSpaceConverter::hsvToRgb(quarn::Hsv const& p) noexcept {
    const Bytes3 b = detail::hsvToRgbFloat(p.h, p.s, p.v);
    return {b.a, b.b, b.c};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::hsvToRgb(Pixel const& p) noexcept {
    return pixelOf(detail::hsvToRgbFloat(p[0], p[1], p[2]));
}

quarn::Ycbcr ColorSpaceConverter::hsvToYCbCr(quarn::Hsv const& p) noexcept {
    const Bytes3 rgb = detail::hsvToRgbFloat(p.h, p.s, p.v);
    const Bytes3 b = detail::formulaB(rgb.a, rgb.b, rgb.c);
    return {b.a, b.b, b.c};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::hsvToYCbCr(Pixel const& p) noexcept {
    const Bytes3 rgb = detail::hsvToRgbFloat(p[0], p[1], p[2]);
    return pixelOf(detail::formulaB(rgb.a, rgb.b, rgb.c));
}

quarn::Hsv ColorSpaceConverter::yCbCrToHsv(quarn::Ycbcr const& p) noexcept {
    const Bytes3 rgb = detail::formulaA(p.y, p.cb, p.cr);
    const Bytes3 b = detail::rgbToHsvInteger(rgb.a, rgb.b, rgb.c);
    return {b.a, b.b, b.c};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::yCbCrToHsv(Pixel const& p) noexcept {
    const Bytes3 rgb = detail::formulaA(p[0], p[1], p[2]);
    return pixelOf(detail::rgbToHsvInteger(rgb.a, rgb.b, rgb.c));
}

quarn::Rgb ColorSpaceConverter::rgbToBgr(quarn::Rgb const& p) noexcept { return {p.b, p.g, p.r}; }

ColorSpaceConverter::Pixel ColorSpaceConverter::rgbToBgr(Pixel const& p) noexcept { return {{p[2], p[1], p[0]}}; }

quarn::Rgb ColorSpaceConverter::bgrToRgb(quarn::Rgb const& p) noexcept { return {p.b, p.g, p.r}; }

ColorSpaceConverter::Pixel ColorSpaceConverter::bgrToRgb(Pixel const& p) noexcept { return {{p[2], p[1], p[0]}}; }

}  // namespace quarn::imageProcessing
