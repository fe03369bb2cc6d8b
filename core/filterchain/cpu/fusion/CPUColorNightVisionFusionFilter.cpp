#include "core/filterchain/cpu/fusion/CPUColorNightVisionFusionFilter.h"

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/fusion/detail/FusionInputs.h"
#include "core/filterchain/cpu/geometry/Resize.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"
#include "core/imageprocessing/ColorSpaceConverter.h"
#include "core/imageprocessing/Reduction.h"
#include "core/imageprocessing/detail/ColourFormulas.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace quarn::filterChain {

namespace {

using imageProcessing::ColorSpaceConverter;

// The fusion rules that this file computes; 16-bit infrared with an HSV visual image runs the
// shared colorization kernel.
enum class NightVisionRule {
    ycbcrFrom16Bit,  // stretched 16-bit intensity, V' truncated, through HSV and back
    ycbcrFrom8Bit,   // 8-bit intensity, integer weights, through HSV and back
    hsvFrom8Bit,     // 8-bit intensity, integer weights, hue and saturation copied
};

// The 8-bit HSV rule on whole blocks of 16 pixels: hue and saturation copied, value = (ir ×
// weight + (255 − weight) × value) >> 8 in 16-bit lanes. The samples are u8c1 (irStep 1) or
// the first bytes of u8c3 pixels (irStep 3). Returns the pixels done, a multiple of 16.
QUARN_TARGET_AVX2 int nightVisionHsv8Blocks(std::uint8_t const* ir, int irStep, std::uint8_t const* visual,
                                            std::uint8_t* out, int count, int weight) {
    __m128i const irWeight = _mm_set1_epi16(static_cast<short>(weight));
    __m128i const valueWeight = _mm_set1_epi16(static_cast<short>(weight ^ 255));
    __m128i const zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        __m128i samples[3];
        if (irStep == 1) {
            __m128i const pixels = _mm_loadu_si128(reinterpret_cast<__m128i const*>(ir + x));
            for (int k = 0; k < 3; ++k) {
                samples[k] = _mm_shuffle_epi8(pixels,
                                              _mm_load_si128(reinterpret_cast<__m128i const*>(detail::kSpreadToThirdBytes[k])));
            }
        } else {
            // The sample of a value at byte p is byte p − 2 of the infrared pixels.
            __m128i previous = zero;
            for (int k = 0; k < 3; ++k) {
                __m128i const current = _mm_loadu_si128(reinterpret_cast<__m128i const*>(ir + 3 * x + 16 * k));
                samples[k] = _mm_alignr_epi8(current, previous, 14);
                previous = current;
            }
        }
        for (int k = 0; k < 3; ++k) {
            __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(visual + 3 * x + 16 * k));
            __m128i const low = _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(samples[k], zero), irWeight),
                              _mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), valueWeight)),
                8);
            __m128i const high = _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(samples[k], zero), irWeight),
                              _mm_mullo_epi16(_mm_unpackhi_epi8(bytes, zero), valueWeight)),
                8);
            __m128i const fused = _mm_blendv_epi8(
                bytes, _mm_packus_epi16(low, high),
                _mm_load_si128(reinterpret_cast<__m128i const*>(detail::kThirdBytes[k])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * k), fused);
        }
    }
    return x;
}

// ---------------------------------------------------------------------------------------------
// The YCbCr rules on blocks of eight pixels, one pixel per 32-bit lane: the per-pixel integer
// formulas of YCbCr → RGB → HSV, the new value, and the single-precision HSV → RGB → YCbCr, each
// with the same operations in the same order as ColorSpaceConverter's, so every byte matches.

namespace nightVisionLanes {

// pshufb masks over eight three-byte pixels loaded as bytes 0…15 (low lane, pixels 0…3) and
// 8…23 (high lane, pixels 4…7 from its byte 4): channel c of each pixel into the low byte of its
// 32-bit lane; and the inverse, the low three bytes of each lane packed into the lane's first 12.
struct PixelLaneMasks {
    std::uint8_t spread[3][32];
    std::uint8_t pack[32];
};

constexpr PixelLaneMasks makePixelLaneMasks() {
    PixelLaneMasks m{};
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < 32; ++j) {
            int const lane = j / 16;
            int const pixel = (j % 16) / 4;
            m.spread[c][j] = static_cast<std::uint8_t>(j % 4 == 0 ? 4 * lane + 3 * pixel + c : 0x80);
        }
    }
    for (int j = 0; j < 32; ++j) {
        int const k = j % 16;
        m.pack[j] = static_cast<std::uint8_t>(k < 12 ? 4 * (k / 3) + k % 3 : 0x80);
    }
    return m;
}

alignas(32) constexpr PixelLaneMasks kPixelLanes = makePixelLaneMasks();

struct Lanes3 {
    __m256i a;
    __m256i b;
    __m256i c;
};

QUARN_TARGET_AVX2 inline __m256i maskOf(std::uint8_t const (&bytes)[32]) {
    return _mm256_load_si256(reinterpret_cast<__m256i const*>(bytes));
}

// Eight three-byte pixels (24 bytes, nothing read beyond them) as three channels of 32-bit lanes.
QUARN_TARGET_AVX2 inline Lanes3 loadPixels8(std::uint8_t const* pixels) {
    __m256i const bytes =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<__m128i const*>(pixels))),
                                _mm_loadu_si128(reinterpret_cast<__m128i const*>(pixels + 8)), 1);
    return {_mm256_shuffle_epi8(bytes, maskOf(kPixelLanes.spread[0])),
            _mm256_shuffle_epi8(bytes, maskOf(kPixelLanes.spread[1])),
            _mm256_shuffle_epi8(bytes, maskOf(kPixelLanes.spread[2]))};
}

// The first channel of eight three-byte pixels in 32-bit lanes.
QUARN_TARGET_AVX2 inline __m256i loadFirstBytes8(std::uint8_t const* pixels) { return loadPixels8(pixels).a; }

// Three channels of bytes in 32-bit lanes to eight three-byte pixels (24 bytes written).
QUARN_TARGET_AVX2 inline void storePixels8(std::uint8_t* pixels, Lanes3 const& channels) {
    __m256i const joined = _mm256_or_si256(
        channels.a, _mm256_or_si256(_mm256_slli_epi32(channels.b, 8), _mm256_slli_epi32(channels.c, 16)));
    __m256i const packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(joined, maskOf(kPixelLanes.pack)),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels + 16), _mm256_extracti128_si256(packed, 1));
}

QUARN_TARGET_AVX2 inline __m256i clampToByte(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

QUARN_TARGET_AVX2 inline __m256i times(__m256i v, int factor) {
    return _mm256_mullo_epi32(v, _mm256_set1_epi32(factor));
}

// Full-range YCbCr to RGB (the converter's integer formula).
QUARN_TARGET_AVX2 inline Lanes3 rgbOfYCbCr8(Lanes3 const& ycbcr) {
    __m256i const cb = _mm256_sub_epi32(ycbcr.b, _mm256_set1_epi32(128));
    __m256i const cr = _mm256_sub_epi32(ycbcr.c, _mm256_set1_epi32(128));
    __m256i const y = ycbcr.a;
    __m256i const red = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(y, cr), _mm256_srai_epi32(cr, 2)), _mm256_srai_epi32(cr, 3)),
        _mm256_srai_epi32(cr, 5));
    __m256i const green = _mm256_sub_epi32(y, _mm256_srai_epi32(_mm256_add_epi32(times(cr, 23), times(cb, 11)), 5));
    __m256i const blue = _mm256_add_epi32(y, _mm256_srai_epi32(times(cb, 113), 6));
    return {clampToByte(red), clampToByte(green), clampToByte(blue)};
}

// RGB to HSV with 256 hue steps per turn (the converter's integer form and its two tables).
QUARN_TARGET_AVX2 inline Lanes3 hsvOfRgb8(Lanes3 const& rgb) {
    __m256i const r = rgb.a;
    __m256i const g = rgb.b;
    __m256i const b = rgb.c;
    __m256i const greenOrBlue = _mm256_max_epi32(g, b);
    __m256i const v = _mm256_max_epi32(r, greenOrBlue);
    __m256i const d = _mm256_sub_epi32(v, _mm256_min_epi32(r, _mm256_min_epi32(g, b)));
    __m256i const rounding = _mm256_set1_epi32(2048);
    __m256i const saturationDivisor = _mm256_i32gather_epi32(imageProcessing::detail::kSaturationDivisors.data(), v, 4);
    __m256i const s = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d, saturationDivisor), rounding), 12);
    // r ≥ max(g, b): g − b; else g the largest: b − r + 2d; else r − g + 4d.
    __m256i const redLargest = _mm256_xor_si256(_mm256_cmpgt_epi32(greenOrBlue, r), _mm256_set1_epi32(-1));
    __m256i const greenLargest = _mm256_cmpeq_epi32(g, v);
    __m256i const fromRed = _mm256_sub_epi32(g, b);
    __m256i const fromGreen = _mm256_add_epi32(_mm256_sub_epi32(b, r), _mm256_slli_epi32(d, 1));
    __m256i const fromBlue = _mm256_add_epi32(_mm256_sub_epi32(r, g), _mm256_slli_epi32(d, 2));
    __m256i const h =
        _mm256_blendv_epi8(_mm256_blendv_epi8(fromBlue, fromGreen, greenLargest), fromRed, redLargest);
    __m256i const hueDivisor = _mm256_i32gather_epi32(imageProcessing::detail::kHueDivisors.data(), d, 4);
    __m256i const x = _mm256_add_epi32(_mm256_mullo_epi32(h, hueDivisor), rounding);
    __m256i const negative = _mm256_cmpgt_epi32(_mm256_setzero_si256(), x);
    __m256i const hue = _mm256_add_epi32(_mm256_srai_epi32(x, 12), _mm256_and_si256(negative, _mm256_set1_epi32(256)));
    return {clampToByte(hue), clampToByte(s), v};
}

// c × 255 rounded to an integer, halves away from zero, as the converter rounds: the truncated
// value plus the sign of a remainder of at least one half; then limited to a byte.
QUARN_TARGET_AVX2 inline __m256i byteOfUnit(__m256 c) {
    __m256 const value = _mm256_mul_ps(c, _mm256_set1_ps(255.0f));
    __m256i const whole = _mm256_cvttps_epi32(value);
    __m256 const rest = _mm256_sub_ps(value, _mm256_cvtepi32_ps(whole));
    __m256i const up = _mm256_castps_si256(_mm256_cmp_ps(rest, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    __m256i const down = _mm256_castps_si256(_mm256_cmp_ps(rest, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
    return clampToByte(_mm256_add_epi32(_mm256_sub_epi32(whole, up), down));
}

// The value of sector 0 … 4 where its lane's sector is that one, else that of sector 5 and up.
QUARN_TARGET_AVX2 inline __m256 bySector(__m256i const (&isSector)[5], __m256 s0, __m256 s1, __m256 s2, __m256 s3,
                                         __m256 s4, __m256 s5) {
    __m256 const values[5] = {s0, s1, s2, s3, s4};
    __m256 chosen = s5;
    for (int i = 0; i < 5; ++i) {
        chosen = _mm256_blendv_ps(chosen, values[i], _mm256_castsi256_ps(isSector[i]));
    }
    return chosen;
}

// HSV to RGB in single precision, H = 255 on the full circle (the converter's float form).
QUARN_TARGET_AVX2 inline Lanes3 rgbOfHsv8(Lanes3 const& hsv) {
    __m256 const k = _mm256_set1_ps(0.003921569f);
    __m256 const one = _mm256_set1_ps(1.0f);
    __m256 const hf = _mm256_mul_ps(_mm256_cvtepi32_ps(hsv.a), k);
    __m256 const sf = _mm256_mul_ps(_mm256_cvtepi32_ps(hsv.b), k);
    __m256 const vf = _mm256_mul_ps(_mm256_cvtepi32_ps(hsv.c), k);
    __m256 const x = _mm256_andnot_ps(_mm256_cmp_ps(hf, one, _CMP_EQ_OQ), _mm256_mul_ps(hf, _mm256_set1_ps(6.0f)));
    __m256 const sector = _mm256_floor_ps(x);
    __m256 const f = _mm256_sub_ps(x, sector);
    __m256 const p = _mm256_mul_ps(vf, _mm256_sub_ps(one, sf));
    __m256 const q = _mm256_mul_ps(vf, _mm256_sub_ps(one, _mm256_mul_ps(sf, f)));
    __m256 const t = _mm256_mul_ps(vf, _mm256_sub_ps(one, _mm256_mul_ps(sf, _mm256_sub_ps(one, f))));
    __m256i const whole = _mm256_cvttps_epi32(sector);
    __m256i isSector[5];
    for (int i = 0; i < 5; ++i) {
        isSector[i] = _mm256_cmpeq_epi32(whole, _mm256_set1_epi32(i));
    }
    return {byteOfUnit(bySector(isSector, vf, q, p, p, t, vf)), byteOfUnit(bySector(isSector, t, vf, vf, q, p, p)),
            byteOfUnit(bySector(isSector, p, p, t, vf, vf, q))};
}

// (kr × r + kg × g + kb × b + 128) >> 8.
QUARN_TARGET_AVX2 inline __m256i weightedSum(__m256i r, __m256i g, __m256i b, int kr, int kg, int kb) {
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(times(r, kr), times(g, kg)), times(b, kb)),
                         _mm256_set1_epi32(128)),
        8);
}

// RGB to full-range YCbCr (the converter's integer formula; every result lies in 0 … 255).
QUARN_TARGET_AVX2 inline Lanes3 yCbCrOfRgb8(Lanes3 const& rgb) {
    __m256i const r = rgb.a;
    __m256i const g = rgb.b;
    __m256i const b = rgb.c;
    __m256i const half = _mm256_set1_epi32(128);
    return {weightedSum(r, g, b, 76, 150, 29), _mm256_add_epi32(half, weightedSum(r, g, b, -43, -84, 127)),
            _mm256_add_epi32(half, weightedSum(r, g, b, 127, -106, -21))};
}

// Eight YCbCr pixels through HSV, their values replaced by newValues(x, V lanes), and back to
// YCbCr. Returns the pixels done, a multiple of 8.
template <typename NewValues>
QUARN_TARGET_AVX2 int yCbCrBlocks(std::uint8_t const* visual, std::uint8_t* out, int count,
                                  NewValues const& newValues) {
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        Lanes3 hsv = hsvOfRgb8(rgbOfYCbCr8(loadPixels8(visual + 3 * x)));
        hsv.c = newValues.lanes(x, hsv.c);
        storePixels8(out + 3 * x, yCbCrOfRgb8(rgbOfHsv8(hsv)));
    }
    return x;
}

}  // namespace nightVisionLanes

// The new value of the 16-bit rule: blend × stretched infrared + (1 − blend) × V, limited to
// 0 … 255 (NaN gives 0) and truncated.
class StretchedInfraredValue {
public:
    StretchedInfraredValue(std::uint16_t const* ir, float blend, float minimum, float scale)
        : ir_(ir), blend_(blend), visualWeight_(1.0f - blend), minimum_(minimum), scale_(scale) {}

    std::uint8_t operator()(int x, std::uint8_t v) const {
        float const stretched = scale_ * (static_cast<float>(ir_[x]) - minimum_);
        float const value = blend_ * stretched + visualWeight_ * static_cast<float>(v);
        return static_cast<std::uint8_t>(detail::clampOrZero(value, 0.0f, 255.0f));
    }

    // Pixels x … x + 7, their values in 32-bit lanes.
    QUARN_TARGET_AVX2 __m256i lanes(int x, __m256i v) const {
        __m256 const ir =
            _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(ir_ + x))));
        __m256 const stretched = _mm256_mul_ps(_mm256_set1_ps(scale_), _mm256_sub_ps(ir, _mm256_set1_ps(minimum_)));
        __m256 value = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(blend_), stretched),
                                     _mm256_mul_ps(_mm256_set1_ps(visualWeight_), _mm256_cvtepi32_ps(v)));
        value = _mm256_and_ps(value, _mm256_cmp_ps(value, value, _CMP_ORD_Q));
        value = _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
        return _mm256_cvttps_epi32(value);
    }

private:
    std::uint16_t const* ir_;
    float blend_;
    float visualWeight_;
    float minimum_;
    float scale_;
};

// The new value of the 8-bit rules: (ir × b + (255 − b) × V) >> 8; b + (255 − b) = 255 keeps the
// sum within 16 bits. The samples are u8c1 (step 1) or the first bytes of u8c3 pixels (step 3).
class WeightedInfraredValue {
public:
    WeightedInfraredValue(std::uint8_t const* ir, int step, int weight) : ir_(ir), step_(step), weight_(weight) {}

    std::uint8_t operator()(int x, std::uint8_t v) const { return weighted(ir_[step_ * x], v, weight_); }

    static std::uint8_t weighted(std::uint8_t ir, std::uint8_t v, int weight) {
        return static_cast<std::uint8_t>((ir * weight + (weight ^ 255) * v) >> 8);
    }

    // Pixels x … x + 7, their values in 32-bit lanes.
    QUARN_TARGET_AVX2 __m256i lanes(int x, __m256i v) const {
        __m256i const ir = step_ == 1 ? _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(ir_ + x)))
                                      : nightVisionLanes::loadFirstBytes8(ir_ + 3 * x);
        return _mm256_srli_epi32(
            _mm256_add_epi32(nightVisionLanes::times(ir, weight_), nightVisionLanes::times(v, weight_ ^ 255)), 8);
    }

private:
    std::uint8_t const* ir_;
    int step_;
    int weight_;
};

// ---------------------------------------------------------------------------------------------

// Over the infrared image's rows; the visual image and the destination have its size (u8c3).
// The infrared samples are u16c1 or, with irStep 1 or 3, the first byte of u8c1 or u8c3 pixels.
class ParallelNightVisionRows : public cv::ParallelLoopBody {
public:
    ParallelNightVisionRows(NightVisionRule rule, CPUBufferView const& ir, int irStep, CPUBufferView const& visual,
                            CPUBufferSpan const& destination, float blend, int weight, float minimum, float scale,
                            int chunkSize)
        : rule_(rule), ir_(ir), irStep_(irStep), visual_(visual), destination_(destination), blend_(blend),
          weight_(weight), minimum_(minimum), scale_(scale), chunkSize_(chunkSize), avx2_(detail::avx2Chosen()) {}

    void operator()(cv::Range const& range) const override {
        detail::forEachRow(range, chunkSize_, 0, ir_.height, [this](int y) {
            switch (rule_) {
                case NightVisionRule::ycbcrFrom16Bit: ycbcrFrom16BitRow(y); break;
                case NightVisionRule::ycbcrFrom8Bit: ycbcrFrom8BitRow(y); break;
                case NightVisionRule::hsvFrom8Bit: hsvFrom8BitRow(y); break;
            }
        });
    }

private:
    // A YCbCr row: each visual pixel through HSV, its value replaced by newValue(x, V), and back
    // to YCbCr; blocks of eight pixels where AVX2 runs, the converter for the rest.
    template <typename NewValue>
    void ycbcrRow(int y, NewValue const& newValue) const {
        auto const* visual = detail::rowOf<std::uint8_t>(visual_, y);
        auto* out = detail::rowOf<std::uint8_t>(destination_, y);
        int const done = avx2_ ? nightVisionLanes::yCbCrBlocks(visual, out, ir_.width, newValue) : 0;
        for (int x = done; x < ir_.width; ++x) {
            ColorSpaceConverter::Pixel hsv =
                ColorSpaceConverter::yCbCrToHsv({{visual[3 * x], visual[3 * x + 1], visual[3 * x + 2]}});
            hsv[2] = newValue(x, hsv[2]);
            ColorSpaceConverter::Pixel const ycbcr = ColorSpaceConverter::hsvToYCbCr(hsv);
            out[3 * x] = ycbcr[0];
            out[3 * x + 1] = ycbcr[1];
            out[3 * x + 2] = ycbcr[2];
        }
    }

    void ycbcrFrom16BitRow(int y) const {
        ycbcrRow(y, StretchedInfraredValue(detail::rowOf<std::uint16_t>(ir_, y), blend_, minimum_, scale_));
    }

    void ycbcrFrom8BitRow(int y) const {
        ycbcrRow(y, WeightedInfraredValue(detail::rowOf<std::uint8_t>(ir_, y), irStep_, weight_));
    }

    void hsvFrom8BitRow(int y) const {
        auto const* ir = detail::rowOf<std::uint8_t>(ir_, y);
        auto const* visual = detail::rowOf<std::uint8_t>(visual_, y);
        auto* out = detail::rowOf<std::uint8_t>(destination_, y);
        int const step = irStep_;
        int const done = avx2_ ? nightVisionHsv8Blocks(ir, step, visual, out, ir_.width, weight_) : 0;
        for (int x = done; x < ir_.width; ++x) {
            out[3 * x] = visual[3 * x];
            out[3 * x + 1] = visual[3 * x + 1];
            out[3 * x + 2] = WeightedInfraredValue::weighted(ir[step * x], visual[3 * x + 2], weight_);
        }
    }

    NightVisionRule rule_;
    CPUBufferView ir_;
    int irStep_;
    CPUBufferView visual_;
    CPUBufferSpan destination_;
    float blend_;
    int weight_;
    float minimum_;
    float scale_;
    int chunkSize_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

ColorFormat nightVisionFormatOf(PixelType pixelType) {
    switch (pixelType) {
        case PixelType::u16c1: return ColorFormat::u16c1;
        case PixelType::u8c1: return ColorFormat::u8c1;
        default: return ColorFormat::u8c3;
    }
}

// The extremes of a u16c1 image.
void nightVisionMinMax(CPUBuffer const& ir, std::uint16_t& minimum, std::uint16_t& maximum) {
    imageProcessing::Reduction::minMax(reinterpret_cast<std::uint16_t const*>(ir.getData()), ir.stride, minimum,
                                       maximum, ir.width, ir.height);
}

// 255 / (max − min); 0 for a flat frame, whose stretched intensity is then 0.
float nightVisionScale(std::uint16_t minimum, std::uint16_t maximum) {
    return maximum > minimum ? 255.0f / static_cast<float>(maximum - minimum) : 0.0f;
}

// trunc(255 × blend) with blend limited to [0, 1].
int nightVisionWeight(float blend) {
    double const limited = blend < 0.0f ? 0.0 : blend > 1.0f ? 1.0 : static_cast<double>(blend);
    return static_cast<int>(limited * 255.0);
}

}  // namespace

Filter* CPUColorNightVisionFusionFilter::create() {
    return static_cast<CPUFilter*>(new CPUColorNightVisionFusionFilter());
}

CPUColorNightVisionFusionFilter::CPUColorNightVisionFusionFilter()
    : ColorNightVisionFusionFilter(DeviceType::cpu),
      inputs_(std::make_unique<detail::FusionInputs>(
          nullptr, getInputPinIR(), EnumFlags<PixelType>(), getInputPinVisual(), PixelType::u8c3)) {
    // The infrared types are the pin's alone: the fusion refuses others with errc 3. The
    // visual image is read as u8c3 whatever the pin is given.
    getInputPinIR()->setPixelTypes(EnumFlags<PixelType>(PixelType::u16c1, PixelType::u8c1, PixelType::u8c3));
    // A refused buffer is not held: fused with the next image on the other pin, its rows (none,
    // or narrower than the three bytes a pixel is read as) would be read past their end.
    inputs_->setRefusalEmptiesSlot(true);
    inputs_->setCopyConvertedBuffers(true);
}

CPUColorNightVisionFusionFilter::~CPUColorNightVisionFusionFilter() = default;

void CPUColorNightVisionFusionFilter::release() { delete this; }

FilterResult CPUColorNightVisionFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    FilterResult const taken = inputs_->take(*this, object, pin);
    if (!isSuccess(taken) || !inputs_->complete()) return taken;
    CPUBuffer const* infrared = inputs_->first();
    CPUBuffer const* visual = inputs_->second();
    inputs_->clear();
    return update(infrared, visual);
}

FilterResult CPUColorNightVisionFusionFilter::fitImage(CPUBuffer const& image, int width, int height,
                                                      CPUBuffer const*& fitted) {
    fitted = &image;
    if (image.width == width && image.height == height) return {};
    // The resize filter is made on first demand: a colorizer builds this filter for every
    // graph, and most never fuse images of two sizes.
    if (!resizer_) {
        try {
            resizer_ = std::make_unique<FilterBufferSinkConnector>("CPUResizeFilter");
        } catch (std::invalid_argument const&) {
            return reportFailure(errc::executionFailed);  // the factory has no CPU resize filter
        }
        resizer_->setParameter(Parameter::fromEnum("interpolation", InterpolationType::linear));
    }
    resizer_->setParameter(Parameter("scaleFactorX", static_cast<float>(width) / static_cast<float>(image.width)));
    resizer_->setParameter(Parameter("scaleFactorY", static_cast<float>(height) / static_cast<float>(image.height)));
    auto const* resized = dynamic_cast<CPUBuffer const*>(resizer_->update(image));
    if (resized == nullptr) return reportFailure(errc::executionFailed);
    if (resized->width == width && resized->height == height) {
        fitted = resized;
        return {};
    }
    // The resize filter truncates factor × size, which can fall a pixel short.
    FilterResult const created = createOutput(exactSize_, width, height, image.pixelType);
    if (!isSuccess(created)) return created;
    exactSize_.colorSpace = image.colorSpace;
    resize(image, exactSize_, nightVisionFormatOf(image.pixelType), InterpolationType::linear,
           TargetSize::destination, {});
    fitted = &exactSize_;
    return {};
}

FilterResult CPUColorNightVisionFusionFilter::update(CPUBuffer const* infrared, CPUBuffer const* visual) {
    if (infrared == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    if (!isDirty() && infrared->getFrameId() == getSrcPreviousFrameIR() &&
        visual->getFrameId() == getSrcPreviousFrameVisual()) {
        return getOutputPin()->deliverInline(output_);
    }
    PixelType const irType = infrared->pixelType;
    float const blend = getBlending();
    bool const knownType = irType == PixelType::u16c1 || irType == PixelType::u8c1 || irType == PixelType::u8c3;
    // Checked before anything is resized or reshaped: a reshaped, unwritten output would be
    // delivered as the last result when the same pair comes again. A NaN weight is refused, as
    // its conversion to an integer weight or value is undefined.
    if (!knownType || std::isnan(blend)) return reportFailure(errc::invalidParameter);

    CPUBuffer const* ir = infrared;
    CPUBuffer const* vis = visual;
    FilterResult const fitted = getUseVisualDimensions() ? fitImage(*infrared, visual->width, visual->height, ir)
                                                         : fitImage(*visual, infrared->width, infrared->height, vis);
    if (!isSuccess(fitted)) return fitted;
    OutputShape const before = shapeOf(output_);
    FilterResult const created = createOutput(output_, ir->width, ir->height, PixelType::u8c3);
    if (!isSuccess(created)) {
        // The emptied output holds no result of the pair last fused into it: forgotten, the pair
        // arriving again is fused instead of answered with it as a success.
        if (lostLastResult(before, output_)) setSrcPreviousFrameIR(FrameId{});
        return created;
    }
    output_.colorSpace = visual->colorSpace;

    bool const ycbcr = visual->colorSpace == ColorSpaceType::ycbcrJfif;
    CPUBufferSpan const destination(output_);
    if (irType == PixelType::u16c1) {
        std::uint16_t minimum = 0;
        std::uint16_t maximum = 0;
        nightVisionMinMax(*ir, minimum, maximum);
        float const scale = nightVisionScale(minimum, maximum);
        if (ycbcr) {
            parallelFor<ParallelNightVisionRows>(ir->height, NightVisionRule::ycbcrFrom16Bit, *ir, 1, *vis,
                                                 destination, blend, 0, static_cast<float>(minimum), scale);
        } else {
            parallelFor<ParallelColorNightVisionHSVColorization>(ir->height, *ir, *vis, blend, destination,
                                                                 static_cast<float>(minimum), scale);
        }
    } else {
        int const irStep = irType == PixelType::u8c3 ? 3 : 1;
        parallelFor<ParallelNightVisionRows>(ir->height,
                                             ycbcr ? NightVisionRule::ycbcrFrom8Bit : NightVisionRule::hsvFrom8Bit,
                                             *ir, irStep, *vis, destination, blend, nightVisionWeight(blend), 0.0f,
                                             0.0f);
    }

    setSrcPreviousFrameIR(infrared->getFrameId());
    setSrcPreviousFrameVisual(visual->getFrameId());
    recordInPlaceResult(FrameId{});
    output_.updateTimeStamp();
    output_.setFrameIndex(infrared->getFrameIndex());
    setDirty(false);
    return getOutputPin()->deliverInline(output_);
}

}  // namespace quarn::filterChain
