#pragma once
// The geometric header in front of the pixels of every picture and pixel map,
// and the colour space of a picture.
//
// A picture (or map part) is one block of bytes: this 32-byte header, then
// imageWidth x imageHeight pixels of pixelSize bytes each, row by row with no
// padding between rows. The header is kept in the byte order of its writer; a
// reader recognises the other order by a zero low byte of pixelSize.

#include <cstddef>
#include <cstdint>

typedef struct _geometric_info_t {
    std::uint16_t pixelSize;      // bytes per pixel
    std::uint16_t imageWidth;     // pixels per row
    std::uint16_t imageHeight;    // rows
    std::uint16_t upperLeftX;
    std::uint16_t upperLeftY;
    std::uint16_t firstValidX;    // first valid column
    std::uint16_t lastValidX;     // last valid column
    std::uint16_t firstValidY;    // first valid row
    std::uint16_t lastValidY;     // last valid row
    std::uint16_t detectorDeep;   // bits per pixel of the detector
    std::uint16_t detectorID;
    std::uint16_t upSampling;
    std::uint16_t frameCtr;       // frame counter, low 16 bits
    std::uint16_t minMeasRadius;  // smallest measurement radius in pixels
    std::uint8_t stripeFields;
    std::uint8_t fraction;        // fraction bits of fixed-point values
    std::uint16_t frameCtr_MSB;   // frame counter, high 16 bits
} GEOMETRIC_INFO_T;

static_assert(sizeof(GEOMETRIC_INFO_T) == 32, "the geometric header is 32 bytes");
static_assert(offsetof(GEOMETRIC_INFO_T, imageWidth) == 2 && offsetof(GEOMETRIC_INFO_T, upperLeftX) == 6 &&
                  offsetof(GEOMETRIC_INFO_T, firstValidX) == 10 && offsetof(GEOMETRIC_INFO_T, detectorDeep) == 18 &&
                  offsetof(GEOMETRIC_INFO_T, frameCtr) == 24,
              "header layout");
static_assert(offsetof(GEOMETRIC_INFO_T, minMeasRadius) == 26, "header layout");
static_assert(offsetof(GEOMETRIC_INFO_T, stripeFields) == 28, "header layout");
static_assert(offsetof(GEOMETRIC_INFO_T, fraction) == 29, "header layout");
static_assert(offsetof(GEOMETRIC_INFO_T, frameCtr_MSB) == 30, "header layout");

// Colour space of a picture, 32-bit. The colour conversions treat 3 as YCbCr
// with full range (0 to 255 on every component) and every other value as YCbCr
// with studio range (luma 16 to 235, chroma 16 to 240); the blank pixel of the
// picture routines depends on the space (GetBlankPixel).
typedef std::uint32_t COLOR_SPACE_T;

// YCbCr with studio (video) range.
inline constexpr COLOR_SPACE_T COLOR_SPACE_YCBCR_STUDIO = 0;
// YCbCr with full range.
inline constexpr COLOR_SPACE_T COLOR_SPACE_YCBCR_FULL = 3;
