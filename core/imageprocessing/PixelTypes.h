#pragma once

// Small pixel value types shared by the image-processing routines and their callers:
// plain, padding-free values that can be copied and compared as bytes.

#include <cstddef>
#include <cstdint>

namespace quarn {

// One pixel of N channels of type T, stored one after the other, so that an array of
// them is a packed sequence (a Channels<std::uint8_t, 3> occupies three bytes).
template <typename T, std::size_t N>
struct Channels {
    T values[N];

    constexpr T& operator[](std::size_t index) noexcept { return values[index]; }
    constexpr T const& operator[](std::size_t index) const noexcept { return values[index]; }

    friend constexpr bool operator==(Channels const& a, Channels const& b) noexcept {
        for (std::size_t i = 0; i < N; ++i) {
            if (!(a.values[i] == b.values[i])) {
                return false;
            }
        }
        return true;
    }
    friend constexpr bool operator!=(Channels const& a, Channels const& b) noexcept { return !(a == b); }
};

// One RGB pixel: red, green, blue.
struct Rgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

// One HSV pixel; the hue spans the whole circle in 0..255.
struct Hsv {
    std::uint8_t h;
    std::uint8_t s;
    std::uint8_t v;
};

// One YCbCr pixel: full range (JFIF) unless a routine names BT.601.
struct Ycbcr {
    std::uint8_t y;
    std::uint8_t cb;
    std::uint8_t cr;
};

constexpr bool operator==(Rgb a, Rgb b) noexcept { return a.r == b.r && a.g == b.g && a.b == b.b; }
constexpr bool operator!=(Rgb a, Rgb b) noexcept { return !(a == b); }
constexpr bool operator==(Hsv a, Hsv b) noexcept { return a.h == b.h && a.s == b.s && a.v == b.v; }
constexpr bool operator!=(Hsv a, Hsv b) noexcept { return !(a == b); }
constexpr bool operator==(Ycbcr a, Ycbcr b) noexcept { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }
constexpr bool operator!=(Ycbcr a, Ycbcr b) noexcept { return !(a == b); }

static_assert(sizeof(Channels<std::uint8_t, 3>) == 3, "three-byte pixels must be packed");
static_assert(sizeof(Channels<float, 2>) == 8, "two-float pixels must be packed");
static_assert(sizeof(Channels<float, 4>) == 16, "four-float pixels must be packed");
static_assert(sizeof(Rgb) == 3 && sizeof(Hsv) == 3 && sizeof(Ycbcr) == 3, "colour pixels must be three bytes");

}  // namespace quarn
