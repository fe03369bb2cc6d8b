#pragma once
// Per-pixel colour conversions between RGB, YCbCr (studio and full range) and
// HSV, in the integer forms of the ITU-R BT.601 matrices, and the blank pixel
// of a colour space.
//
// Every conversion reads its whole input before writing, so input and output
// may be the same pixel. Results are status codes (legacy/platform/ErrList.h).

#include <cstdint>

#include "legacy/platform/GeometricInfo.h"

// Pixel records; the members are the bytes in memory order.
struct YCBCR_T {
    std::uint8_t Y;
    std::uint8_t Cb;
    std::uint8_t Cr;
};

struct RGB_T {
    std::uint8_t R;
    std::uint8_t G;
    std::uint8_t B;
};

struct RGBA_T {
    std::uint8_t R;
    std::uint8_t G;
    std::uint8_t B;
    std::uint8_t A;
};

struct BGRA_T {
    std::uint8_t B;
    std::uint8_t G;
    std::uint8_t R;
    std::uint8_t A;
};

// One 16-bit word: bits 0 to 4 = R >> 3, bits 5 to 10 = G >> 2, bits 11 to 15 = B >> 3.
struct RGB565_T {
    std::uint16_t word;
};

struct HSV_T {
    std::uint16_t hue;          // degrees
    std::uint8_t saturation;    // 0 to 255
    std::uint8_t value;         // 0 to 255
};

static_assert(sizeof(YCBCR_T) == 3 && sizeof(RGB_T) == 3, "3-byte pixels");
static_assert(sizeof(RGBA_T) == 4 && sizeof(BGRA_T) == 4 && sizeof(HSV_T) == 4, "4-byte pixels");
static_assert(sizeof(RGB565_T) == 2, "RGB565 is one 16-bit word");

// YCbCr to RGB: full range in space 3, studio range in every other space; each
// channel is limited to 0..255. The alpha byte of RGBA_T and BGRA_T is left as it is.
unsigned int ConvertYCBCRtoRGB(const YCBCR_T* in, RGB_T* out, COLOR_SPACE_T space);
unsigned int ConvertYCBCRtoRGB(const YCBCR_T* in, RGBA_T* out, COLOR_SPACE_T space);
unsigned int ConvertYCBCRtoRGB(const YCBCR_T* in, BGRA_T* out, COLOR_SPACE_T space);
unsigned int ConvertYCBCRtoRGB(const YCBCR_T* in, RGB565_T* out, COLOR_SPACE_T space);

// RGB to YCbCr with the same choice of range. The alpha byte is ignored; RGB565
// expands to R = (word << 3) & 0xFF, G = (word >> 3) & 0xFC, B = (word >> 8) & 0xF8.
unsigned int ConvertRGBtoYCBCR(const RGB_T* in, YCBCR_T* out, COLOR_SPACE_T space);
unsigned int ConvertRGBtoYCBCR(const RGBA_T* in, YCBCR_T* out, COLOR_SPACE_T space);
unsigned int ConvertRGBtoYCBCR(const BGRA_T* in, YCBCR_T* out, COLOR_SPACE_T space);
unsigned int ConvertRGBtoYCBCR(const RGB565_T* in, YCBCR_T* out, COLOR_SPACE_T space);

unsigned int ConvertHSVtoRGB(const HSV_T* in, RGB_T* out);
unsigned int ConvertRGBtoHSV(const RGB_T* in, HSV_T* out);
// Through RGB.
unsigned int ConvertHSVtoYCBCR(const HSV_T* in, YCBCR_T* out, COLOR_SPACE_T space);
unsigned int ConvertYCBCRtoHSV(const YCBCR_T* in, HSV_T* out, COLOR_SPACE_T space);

// Studio range (0) to full range (3) or back; any other pair is refused with
// ERR_BAD_DATA and the output left alone. Results are limited to 0..255, so that
// values outside the studio range do not wrap around.
unsigned int ConvertYCBCRtoYCBCR(const YCBCR_T* in, YCBCR_T* out, COLOR_SPACE_T from, COLOR_SPACE_T to);

// Darkens by percent (0 to 100, else ERR_BAD_DATA): luma and the chroma's
// distance from 128 shrink to (100 - percent) %; in space 0 each component
// stays at least 16.
unsigned int DarkenYCBCR(unsigned percent, const YCBCR_T* in, YCBCR_T* out, COLOR_SPACE_T space);

// The blank (black) pixel of a space in `bytes` bytes (1 to 4). Spaces 0 and 3
// give {0x80}, {0x00, 0x80} or {0x00, 0x80, 0x80}; space 1 zero bytes; space 2
// three zero bytes; space 4 four zero bytes. A null pixel or 0 bytes gives
// ERR_BAD_PARAMETER, more than 4 ERR_UNSUPPORTED_TYPE, a size the space does
// not know ERR_UNSUPPORTED. Other spaces have no blank pixel: 0, nothing written.
unsigned int GetBlankPixel(COLOR_SPACE_T space, void* pixel, unsigned short bytes);
