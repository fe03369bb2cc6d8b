#pragma once

// Conversions of 8-bit colour pixels between RGB, BGR, RGBA, BGRA, full-range (JFIF)
// YCbCr, BT.601 studio-range YCbCr and HSV, in three forms:
// - plane forms (src, srcStride, dst, dstStride, width, height): interleaved bytes,
//   strides in bytes, 0 meaning packed rows; bad planes throw cv::Exception
//   before anything is written;
// - run forms (src, dst, count): count packed three-byte pixels;
// - per-pixel forms, taking the named struct or three bytes in a Channels.
// YCbCr without a suffix is full range; "601" is BT.601. The integer formulas give the
// same bits in every form. The HSV plane and run forms use OpenCV's full-range hue
// (256 steps per turn); the per-pixel forms use their own integer and single-precision
// forms, so round trips between the two kinds are not exact. The OpenCV-based HSV plane
// forms take a negative height as no rows, as OpenCV does for two matrices; HSVToYCbCr
// and YCbCrToHSV (its HSV step converts in place, which OpenCV refuses) refuse it.

#include <cstdint>

#include "core/imageprocessing/PixelTypes.h"

namespace quarn::imageProcessing {

class ColorSpaceConverter {
public:
    using Pixel = quarn::Channels<std::uint8_t, 3>;

    ColorSpaceConverter() = delete;

    // Plane forms: byte reorders.
    static void RGBAToRGB(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                          int height);
    static void BGRAToBGR(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                          int height);
    // Fourth byte 15.
    static void RGBToRGBA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                          int height);
    static void BGRToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                          int height);
    // Three bytes reversed, fourth byte 255.
    static void RGBToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                          int height);
    // First and third byte swapped, fourth dropped.
    static void RGBAToBGR(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                          int height);
    static void BGRAToRGB(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                          int height);
    // First and third byte swapped, fourth kept.
    static void RGBAToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                           int height);

    // Plane forms: YCbCr.
    static void YCbCrToRGB(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                           int height);
    static void YCbCrToBGR(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                           int height);
    static void YCbCrToRGBA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                            int height);
    static void YCbCrToBGRA(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                            int height);
    static void RGBToYCbCr(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                           int height);
    static void BGRToYCbCr(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                           int height);
    static void YCbCrJfifToYCbCr601(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride,
                                    int width, int height);
    static void YCbCr601ToYCbCrJfif(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride,
                                    int width, int height);

    // Plane forms: HSV (OpenCV's full-range hue).
    static void RGBToHSV(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height);
    static void BGRToHSV(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height);
    static void HSVToRGB(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height);
    static void HSVToBGR(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                         int height);
    static void HSVToYCbCr(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                           int height);
    static void YCbCrToHSV(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                           int height);

    // Run forms over count packed three-byte pixels.
    static void YCbCrToRGB(const std::uint8_t* src, std::uint8_t* dst, int count);
    static void YCbCrToBGR(const std::uint8_t* src, std::uint8_t* dst, int count);
    static void YCbCrToHSV(const std::uint8_t* src, std::uint8_t* dst, int count);

    // Per-pixel forms.
    static quarn::Rgb yCbCrToRgb(quarn::Ycbcr const& pixel) noexcept;
    static Pixel yCbCrToRgb(Pixel const& pixel) noexcept;
    static quarn::Ycbcr rgbToYCbCr(quarn::Rgb const& pixel) noexcept;
    static Pixel rgbToYCbCr(Pixel const& pixel) noexcept;
    static quarn::Ycbcr yCbCrJfifToYCbCr601(quarn::Ycbcr const& pixel) noexcept;
    static Pixel yCbCrJfifToYCbCr601(Pixel const& pixel) noexcept;
    static quarn::Ycbcr yCbCr601ToYCbCrJfif(quarn::Ycbcr const& pixel) noexcept;
    static Pixel yCbCr601ToYCbCrJfif(Pixel const& pixel) noexcept;
    // Own integer form, 256 hue steps per turn.
    static quarn::Hsv rgbToHsv(quarn::Rgb const& pixel) noexcept;
    static Pixel rgbToHsv(Pixel const& pixel) noexcept;
    // Own single-precision form, H = 255 on the full circle.
    static quarn::Rgb hsvToRgb(quarn::Hsv const& pixel) noexcept;
    static Pixel hsvToRgb(Pixel const& pixel) noexcept;
    static quarn::Ycbcr hsvToYCbCr(quarn::Hsv const& pixel) noexcept;
    static Pixel hsvToYCbCr(Pixel const& pixel) noexcept;
    static quarn::Hsv yCbCrToHsv(quarn::Ycbcr const& pixel) noexcept;
    static Pixel yCbCrToHsv(Pixel const& pixel) noexcept;
    // Both exchange the first and the third byte.
    static quarn::Rgb rgbToBgr(quarn::Rgb const& pixel) noexcept;
    static Pixel rgbToBgr(Pixel const& pixel) noexcept;
    static quarn::Rgb bgrToRgb(quarn::Rgb const& pixel) noexcept;
    static Pixel bgrToRgb(Pixel const& pixel) noexcept;
};

}  // namespace quarn::imageProcessing
