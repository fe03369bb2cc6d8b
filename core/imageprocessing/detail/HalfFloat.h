#pragma once

// IEEE 754 binary32 <-> binary16 conversion of single values, bit for bit as the x86
// F16C instructions do it (round to nearest, ties to even; NaN stays a quiet NaN with
// the high payload bits kept). The plane routines use them where F16C is missing and
// for the ends of rows.

#include <cstdint>
#include <cstring>

namespace quarn::imageProcessing::detail {

inline std::uint16_t floatToHalfBits(float value) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) {  // NaN: quiet, high payload bits kept
        return static_cast<std::uint16_t>(sign | 0x7E00u | ((magnitude >> 13) & 0x3FFu));
    }
    if (magnitude >= 0x47800000u) {  // 65536 and above, infinity included
        return static_cast<std::uint16_t>(sign | 0x7C00u);
    }
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half: adding 0.5 aligns the ten mantissa bits of the
        // subnormal half at the bottom of the float, rounded to nearest even by the FPU.
        constexpr std::uint32_t kMagicBits = 0x3F000000u;  // 0.5f
        float magic;
        std::memcpy(&magic, &kMagicBits, sizeof magic);
        float aligned;
        std::memcpy(&aligned, &magnitude, sizeof aligned);
        aligned += magic;
        std::uint32_t alignedBits;
        std::memcpy(&alignedBits, &aligned, sizeof alignedBits);
        return static_cast<std::uint16_t>(sign | (alignedBits - kMagicBits));
    }
    // Normal half: rebias the exponent and round the 13 dropped bits to nearest even;
    // a carry out of the mantissa moves into the exponent (65520 and above become infinity).
    const std::uint32_t odd = (magnitude >> 13) & 1u;
    magnitude += 0xC8000FFFu + odd;  // -(112 << 23) + 0xFFF, modulo 2^32
    return static_cast<std::uint16_t>(sign | (magnitude >> 13));
}

inline float halfBitsToFloat(std::uint16_t half) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    const std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1Fu) {  // infinity, or NaN made quiet
        bits = sign | 0x7F800000u | (mantissa << 13) | (mantissa != 0 ? 0x00400000u : 0u);
    } else if (exponent == 0) {  // zero or subnormal: mantissa * 2^-24 is exact in single precision
        const float magnitude = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
        std::memcpy(&bits, &magnitude, sizeof bits);
        bits |= sign;
    } else {
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace quarn::imageProcessing::detail
