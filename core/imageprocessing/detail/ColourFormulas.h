#pragma once

// The per-pixel colour formulas, in 32-bit signed integer arithmetic (>> on a negative
// value rounds toward minus infinity, as the compilers we build with define it), and the
// single-precision HSV to RGB algorithm. The vectorised plane code gives the same bits.

#include <array>
#include <cmath>
#include <cstdint>

namespace quarn::imageProcessing::detail {

struct Bytes3 {
    std::uint8_t a;
    std::uint8_t b;
    std::uint8_t c;
};

constexpr std::uint8_t clampByte(int v) noexcept {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Full-range (JFIF) YCbCr to RGB.
constexpr Bytes3 formulaA(int y, int cb, int cr) noexcept {
    cb -= 128;
    cr -= 128;
    return {clampByte(y + cr + (cr >> 2) + (cr >> 3) + (cr >> 5)), clampByte(y - ((23 * cr + 11 * cb) >> 5)),
            clampByte(y + ((113 * cb) >> 6))};
}

// RGB to full-range (JFIF) YCbCr; every result lies in 0..255 without clamping.
constexpr Bytes3 formulaB(int r, int g, int b) noexcept {
    return {static_cast<std::uint8_t>((76 * r + 150 * g + 29 * b + 128) >> 8),
            static_cast<std::uint8_t>(128 + ((-43 * r - 84 * g + 127 * b + 128) >> 8)),
            static_cast<std::uint8_t>(128 + ((127 * r - 106 * g - 21 * b + 128) >> 8))};
}

// RGB to full-range YCbCr with weights that sum to 256 and the chroma offset and rounding half
// folded into one constant. Every sum is non-negative; only the chroma of pure blue and pure
// red reach 256, which the limit brings to 255.
constexpr Bytes3 formulaE(int r, int g, int b) noexcept {
    const auto limited = [](int v) { return static_cast<std::uint8_t>(v > 255 ? 255 : v); };
    return {limited((77 * r + 150 * g + 29 * b + 128) >> 8), limited((-43 * r - 85 * g + 128 * b + 32896) >> 8),
            limited((128 * r - 107 * g - 21 * b + 32896) >> 8)};
}

// Full-range (JFIF) YCbCr to RGB with the constants of the in-place conversion: the
// factors 1.402, 0.344, 0.714 and 1.772 scaled by 256, the chroma offsets and a rounding
// half folded into the constant terms. May differ from formula A by one or two.
constexpr Bytes3 formulaJfifInPlace(int y, int cb, int cr) noexcept {
    return {clampByte((256 * y + 359 * cr - 45813) >> 8), clampByte((256 * y - 88 * cb - 183 * cr + 34796) >> 8),
            clampByte((256 * y + 454 * cb - 57937) >> 8)};
}

// BT.601 studio-range YCbCr to RGB: the factors 1.164, 1.596, 0.391, 0.813 and 2.018
// scaled by 256, the offsets of Y − 16 and the chroma and a rounding half folded in.
constexpr Bytes3 formulaStudio(int y, int cb, int cr) noexcept {
    return {clampByte((298 * y + 409 * cr - 56937) >> 8), clampByte((298 * y - 100 * cb - 208 * cr + 34813) >> 8),
            clampByte((298 * y + 517 * cb - 70766) >> 8)};
}

// Full range to BT.601 studio range; the divisions truncate toward zero.
constexpr std::uint8_t lumaJfifTo601(int y) noexcept { return static_cast<std::uint8_t>(16 + (219 * y) / 255); }
constexpr std::uint8_t chromaJfifTo601(int c) noexcept {
    return static_cast<std::uint8_t>(128 + (224 * (c - 128)) / 255);
}

// BT.601 studio range to full range; the divisions truncate toward zero, then clamp.
constexpr std::uint8_t luma601ToJfif(int y) noexcept { return clampByte((255 * (y - 16)) / 219); }
constexpr std::uint8_t chroma601ToJfif(int c) noexcept { return clampByte(128 + (255 * (c - 128)) / 224); }

// The two tables of the integer RGB to HSV form, computed in double and truncated.
constexpr std::array<std::int32_t, 256> makeSaturationDivisors() {
    std::array<std::int32_t, 256> table{};
    for (int i = 1; i < 256; ++i) {
        table[i] = static_cast<std::int32_t>(1044480.0 / i);  // 255 * 4096 / i
    }
    return table;
}
constexpr std::array<std::int32_t, 256> makeHueDivisors() {
    std::array<std::int32_t, 256> table{};
    for (int i = 1; i < 256; ++i) {
        table[i] = static_cast<std::int32_t>(1048576.0 / (6.0 * i));  // 256 * 4096 / (6 * i)
    }
    return table;
}
inline constexpr std::array<std::int32_t, 256> kSaturationDivisors = makeSaturationDivisors();
inline constexpr std::array<std::int32_t, 256> kHueDivisors = makeHueDivisors();
static_assert(kSaturationDivisors[255] == 4096 && kSaturationDivisors[254] == 4112);
static_assert(kHueDivisors[1] == 174762 && kHueDivisors[253] == 690 && kHueDivisors[255] == 685);

// RGB to HSV with 256 hue steps per turn (own integer form).
constexpr Bytes3 rgbToHsvInteger(int r, int g, int b) noexcept {
    const int v = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int m = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const int d = v - m;
    const int s = (d * kSaturationDivisors[v] + 2048) >> 12;
    int h = 0;
    if (r >= (g > b ? g : b)) {
        h = g - b;
    } else if (g == v) {
        h = b - r + 2 * d;
    } else {
        h = r - g + 4 * d;
    }
    const int x = h * kHueDivisors[d] + 2048;
    const int hue = (x >> 12) + (x < 0 ? 256 : 0);
    return {clampByte(hue), clampByte(s), static_cast<std::uint8_t>(v)};
}

// std::round to an int (halves away from zero) without the library call, which the compiler
// does not inline: the truncated value plus the sign of a remainder of at least one half. The
// remainder is exact below 2^23; above it there is none.
inline int roundedToInt(float value) noexcept {
    const int whole = static_cast<int>(value);
    const float rest = value - static_cast<float>(whole);
    return whole + (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
}

// HSV to RGB in single precision, H = 255 on the full circle.
inline Bytes3 hsvToRgbFloat(int h, int s, int v) noexcept {
    constexpr float k = 0.003921569f;
    const float hf = static_cast<float>(h) * k;
    const float sf = static_cast<float>(s) * k;
    const float vf = static_cast<float>(v) * k;
    const float x = hf == 1.0f ? 0.0f : hf * 6.0f;
    const float sector = std::floor(x);
    const float f = x - sector;
    const float p = vf * (1.0f - sf);
    const float q = vf * (1.0f - sf * f);
    const float t = vf * (1.0f - sf * (1.0f - f));
    float rgb[3];
    switch (static_cast<int>(sector)) {
        case 0: rgb[0] = vf, rgb[1] = t, rgb[2] = p; break;
        case 1: rgb[0] = q, rgb[1] = vf, rgb[2] = p; break;
        case 2: rgb[0] = p, rgb[1] = vf, rgb[2] = t; break;
        case 3: rgb[0] = p, rgb[1] = q, rgb[2] = vf; break;
        case 4: rgb[0] = t, rgb[1] = p, rgb[2] = vf; break;
        default: rgb[0] = vf, rgb[1] = p, rgb[2] = q; break;
    }
    const auto channel = [](float c) { return clampByte(roundedToInt(c * 255.0f)); };
    return {channel(rgb[0]), channel(rgb[1]), channel(rgb[2])};
}

}  // namespace quarn::imageProcessing::detail
