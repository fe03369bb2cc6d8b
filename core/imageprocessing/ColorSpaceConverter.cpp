/*
 * Converts pixels between RGB and BGR orders with or without a fourth channel, two YCbCr ranges,
 * and HSV. Plane conversions check the caller's memory and run a row kernel over it, except those
 * between RGB or BGR and HSV, which go through OpenCV. Conversions between YCbCr and HSV are
 * chained through RGB. The per-pixel forms apply the formulas directly to one value and need no
 * checks. Nothing is kept between calls.
 */
#include "core/imageprocessing/ColorSpaceConverter.h"

#include <opencv2/imgproc.hpp>

#include <vector>

#include "core/imageprocessing/detail/ColourFormulas.h"
#include "core/imageprocessing/detail/ColourRows.h"
#include "core/imageprocessing/detail/OpenCvPlane.h"
#include "core/imageprocessing/detail/Plane.h"

namespace quarn::imageProcessing {
namespace {

using detail::Bytes3;
using detail::ColourRowKind;
using Byte = std::uint8_t;

// Checks both planes, then runs the kernel over every row; a plane without pixels (a
// negative size too) has nothing to convert. The swap reorders run here as well: they are
// byte shuffles, with no OpenCV matrix to refuse a negative size, like the other reorders.
void forEachRow(const Byte* src, int srcStride, int srcChannels, Byte* dst, int dstStride, int dstChannels, int width,
                int height, ColourRowKind kind) {
    // Comes before the plane checks, so a call with no pixels returns without its pointers or
    // strides being looked at.
    if (width < 1 || height < 1) {
        return;
    }
    // Each side has its own channel count because the rows differ in length: 10 pixels take 40
    // bytes with four channels but 30 with three.
    const detail::Plane<const Byte> in = detail::plane(src, srcStride, width, height, srcChannels);
    const detail::Plane<Byte> out = detail::plane(dst, dstStride, width, height, dstChannels);
    if (in.empty()) {
        return;
    }
    // The kernel is looked up once for the whole plane; it takes the width in pixels, not bytes.
    const detail::ColourRow row = detail::colourRow(kind);
    for (int y = 0; y < height; ++y) {
        row(in.row(y), out.row(y), width);
    }
}

// Checks a run of count packed three-byte pixels in and out; false when there are none.
bool checkRun(const Byte* src, Byte* dst, int count) {
    if (count < 1) {
        return false;
    }
    // Called only for their checks, so the returned planes are dropped. A run is described as one
    // packed row: stride 0, width count, height 1.
    detail::plane(src, 0, count, 1, 3);
    detail::plane(dst, 0, count, 1, 3);
    return true;
}

// cv::cvtColor between three-byte planes over the caller's memory. An in-place conversion
// passes one matrix object as source and destination: OpenCV converts in place only that
// way (it copies the source first); two headers over the same bytes would rest on the
// order of its inner loops, which it does not promise. A negative height is a plane
// without rows, as for two OpenCV matrices over the planes (see matrixPlane).
void cvtColorPlanes(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height, int code) {
    const detail::Plane<const Byte> in = detail::matrixPlane(src, srcStride, width, height, 3);
    const detail::Plane<Byte> out = detail::matrixPlane(dst, dstStride, width, height, 3);
    if (in.empty()) {
        return;
    }
    // The header already has the size and type that cvtColor asks of its destination, so OpenCV
    // keeps this memory instead of allocating its own, and the result lands in the caller's plane.
    cv::Mat target = detail::matOf(out, CV_8UC3);
    // The stride must match as well: the same start with another stride puts later rows elsewhere,
    // so one matrix could not describe both planes.
    if (in.data == out.data && in.stride == out.stride) {
        cv::cvtColor(target, target, code);
    } else {
        cv::cvtColor(detail::matOf(in, CV_8UC3), target, code);
    }
}

// Turns a formula's result into the array form, keeping the component order.
ColorSpaceConverter::Pixel pixelOf(Bytes3 b) noexcept { return {{b.a, b.b, b.c}}; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Plane forms.

void ColorSpaceConverter::RGBAToRGB(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    forEachRow(src, srcStride, 4, dst, dstStride, 3, width, height,
               ColourRowKind::dropFourth);
}

// Can share the RGBA conversion because the colour order is the same on both sides: which of the
// outer channels is red makes no difference.
void ColorSpaceConverter::BGRAToBGR(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    RGBAToRGB(src, srcStride, dst, dstStride, width, height);
}

void ColorSpaceConverter::RGBToRGBA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 4, width, height,
               ColourRowKind::appendAlpha15);
}

// As with BGRAToBGR, the colour order does not change, so the RGB form serves for BGR too.
void ColorSpaceConverter::BGRToBGRA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    RGBToRGBA(src, srcStride, dst, dstStride, width, height);
}

void ColorSpaceConverter::RGBToBGRA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 4, width, height,
               ColourRowKind::reverseAppend255);
}

void ColorSpaceConverter::RGBAToBGR(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    forEachRow(src, srcStride, 4, dst, dstStride, 3, width, height,
               ColourRowKind::swapDropFourth);
}

// Exchanging the first and third channels is the same operation in both directions, so the RGBA
// form does this one as well.
void ColorSpaceConverter::BGRAToRGB(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    RGBAToBGR(src, srcStride, dst, dstStride, width, height);
}

void ColorSpaceConverter::RGBAToBGRA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    forEachRow(src, srcStride, 4, dst, dstStride, 4, width, height, ColourRowKind::swapFirstThird);
}

void ColorSpaceConverter::YCbCrToRGB(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height,
               ColourRowKind::yCbCrToRgb);
}

void ColorSpaceConverter::YCbCrToBGR(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height,
               ColourRowKind::yCbCrToBgr);
}

void ColorSpaceConverter::YCbCrToRGBA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                      int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 4, width, height,
               ColourRowKind::yCbCrToRgba);
}

void ColorSpaceConverter::YCbCrToBGRA(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                      int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 4, width, height,
               ColourRowKind::yCbCrToBgra);
}

void ColorSpaceConverter::RGBToYCbCr(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height,
               ColourRowKind::rgbToYCbCr);
}

void ColorSpaceConverter::BGRToYCbCr(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height,
               ColourRowKind::bgrToYCbCr);
}

void ColorSpaceConverter::YCbCrJfifToYCbCr601(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                              int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height, ColourRowKind::jfifTo601);
}

void ColorSpaceConverter::YCbCr601ToYCbCrJfif(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                              int height) {
    forEachRow(src, srcStride, 3, dst, dstStride, 3, width, height, ColourRowKind::rec601ToJfif);
}

void ColorSpaceConverter::RGBToHSV(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    // The _FULL code spreads the hue circle over the whole byte: pure green, 120 degrees, is
    // stored as 85, where the plain code would store 60.
    cvtColorPlanes(src, srcStride, dst, dstStride, width, height, cv::COLOR_RGB2HSV_FULL);
}

void ColorSpaceConverter::BGRToHSV(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    cvtColorPlanes(src, srcStride, dst, dstStride, width, height, cv::COLOR_BGR2HSV_FULL);
}

void ColorSpaceConverter::HSVToRGB(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    // Has to be a _FULL code to match RGBToHSV: the plain code reads hue in steps of two degrees
    // and would take a stored 85 as 170 degrees instead of about 120.
    cvtColorPlanes(src, srcStride, dst, dstStride, width, height, cv::COLOR_HSV2RGB_FULL);
}

void ColorSpaceConverter::HSVToBGR(const Byte* src, int srcStride, Byte* dst, int dstStride, int width, int height) {
    cvtColorPlanes(src, srcStride, dst, dstStride, width, height, cv::COLOR_HSV2BGR_FULL);
}

void ColorSpaceConverter::HSVToYCbCr(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    // Both planes are checked before the temporary is made; a negative height is refused
    // here (a temporary of width x height pixels cannot be made for it).
    const detail::Plane<const Byte> in = detail::plane(src, srcStride, width, height, 3);
    const detail::Plane<Byte> out = detail::plane(dst, dstStride, width, height, 3);
    if (in.empty()) {
        return;
    }
    // Holds the intermediate RGB picture in packed rows, hence stride 0 in both calls below; 640 x
    // 480 pixels take 1920 x 480 = 921600 bytes. The factors are widened before the
    // multiplication, so a large plane does not overflow int.
    std::vector<Byte> rgb(static_cast<std::size_t>(in.rowBytes()) * static_cast<std::size_t>(height));
    HSVToRGB(src, srcStride, rgb.data(), 0, width, height);
    RGBToYCbCr(rgb.data(), 0, out.data, dstStride, width, height);
}

void ColorSpaceConverter::YCbCrToHSV(const Byte* src, int srcStride, Byte* dst, int dstStride, int width,
                                     int height) {
    // The HSV step converts the destination in place, and OpenCV's in-place conversion
    // copies its source first, which refuses a matrix of negative height: so is it here,
    // before anything is written.
    if (height < 0) {
        detail::checkSize(width, height);
    }
    // The destination itself holds the intermediate RGB, which works without a temporary because
    // RGB and HSV both take three bytes per pixel. The second call passes the same pointer and
    // stride twice, so cvtColorPlanes takes its one-matrix branch.
    YCbCrToRGB(src, srcStride, dst, dstStride, width, height);
    RGBToHSV(dst, dstStride, dst, dstStride, width, height);
}

// ---------------------------------------------------------------------------------------
// Run forms.

void ColorSpaceConverter::YCbCrToRGB(const Byte* src, Byte* dst, int count) {
    // A count below 1 does nothing, without looking at the pointers; otherwise the kernel handles
    // the run as a single row.
    if (checkRun(src, dst, count)) {
        detail::colourRow(ColourRowKind::yCbCrToRgb)(src, dst, count);
    }
}

void ColorSpaceConverter::YCbCrToBGR(const Byte* src, Byte* dst, int count) {
    if (checkRun(src, dst, count)) {
        detail::colourRow(ColourRowKind::yCbCrToBgr)(src, dst, count);
    }
}

void ColorSpaceConverter::YCbCrToHSV(const Byte* src, Byte* dst, int count) {
    YCbCrToHSV(src, 0, dst, 0, count, 1);  // one row of count pixels; the plane form checks it
}

// ---------------------------------------------------------------------------------------
// Per-pixel forms.

quarn::Rgb ColorSpaceConverter::yCbCrToRgb(quarn::Ycbcr const& p) noexcept {
    // formulaA takes luma, then Cb, then Cr, and yields red, green, blue in a, b, c.
    const Bytes3 b = detail::formulaA(p.y, p.cb, p.cr);
    return {b.a, b.b, b.c};
}

// The array form expects Y, Cb, Cr. A PaletteColor stores Cr before Cb, so its components must be
// reordered first: {67, 216, 98} has to be passed as 67, 98, 216.
ColorSpaceConverter::Pixel ColorSpaceConverter::yCbCrToRgb(Pixel const& p) noexcept {
    return pixelOf(detail::formulaA(p[0], p[1], p[2]));
}

quarn::Ycbcr ColorSpaceConverter::rgbToYCbCr(quarn::Rgb const& p) noexcept {
    // The counterpart of formulaA: red, green, blue go in and Y, Cb, Cr come out.
    const Bytes3 b = detail::formulaB(p.r, p.g, p.b);
    return {b.a, b.b, b.c};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::rgbToYCbCr(Pixel const& p) noexcept {
    return pixelOf(detail::formulaB(p[0], p[1], p[2]));
}

// Each channel is rescaled on its own, with no trip through RGB, because JFIF and BT.601 share the
// same colour matrix and differ only in range. Luma has its own scale (full 0 to 255 against 16 to
// 235), while Cb and Cr share one.
quarn::Ycbcr ColorSpaceConverter::yCbCrJfifToYCbCr601(quarn::Ycbcr const& p) noexcept {
    return {detail::lumaJfifTo601(p.y), detail::chromaJfifTo601(p.cb), detail::chromaJfifTo601(p.cr)};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::yCbCrJfifToYCbCr601(Pixel const& p) noexcept {
    return {{detail::lumaJfifTo601(p[0]), detail::chromaJfifTo601(p[1]), detail::chromaJfifTo601(p[2])}};
}

// Going to the 601 range and back cannot restore every byte: the 256 luma levels of the full range
// have to share the 220 levels from 16 to 235.
quarn::Ycbcr ColorSpaceConverter::yCbCr601ToYCbCrJfif(quarn::Ycbcr const& p) noexcept {
    return {detail::luma601ToJfif(p.y), detail::chroma601ToJfif(p.cb), detail::chroma601ToJfif(p.cr)};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::yCbCr601ToYCbCrJfif(Pixel const& p) noexcept {
    return {{detail::luma601ToJfif(p[0]), detail::chroma601ToJfif(p[1]), detail::chroma601ToJfif(p[2])}};
}

quarn::Hsv ColorSpaceConverter::rgbToHsv(quarn::Rgb const& p) noexcept {
    // The plane forms get HSV from OpenCV and not from this formula, so a change to it alters
    // single pixels only and the two would have to be kept in agreement.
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
    // The intermediate RGB is held in bytes, as in the plane form, so it is already rounded when
    // formulaB receives it.
    const Bytes3 rgb = detail::hsvToRgbFloat(p.h, p.s, p.v);
    const Bytes3 b = detail::formulaB(rgb.a, rgb.b, rgb.c);
    return {b.a, b.b, b.c};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::hsvToYCbCr(Pixel const& p) noexcept {
    const Bytes3 rgb = detail::hsvToRgbFloat(p[0], p[1], p[2]);
    return pixelOf(detail::formulaB(rgb.a, rgb.b, rgb.c));
}

quarn::Hsv ColorSpaceConverter::yCbCrToHsv(quarn::Ycbcr const& p) noexcept {
    // RGB is only a stepping stone here, since the HSV formula takes no YCbCr; the order of the
    // two steps cannot be exchanged.
    const Bytes3 rgb = detail::formulaA(p.y, p.cb, p.cr);
    const Bytes3 b = detail::rgbToHsvInteger(rgb.a, rgb.b, rgb.c);
    return {b.a, b.b, b.c};
}

ColorSpaceConverter::Pixel ColorSpaceConverter::yCbCrToHsv(Pixel const& p) noexcept {
    const Bytes3 rgb = detail::formulaA(p[0], p[1], p[2]);
    return pixelOf(detail::rgbToHsvInteger(rgb.a, rgb.b, rgb.c));
}

// The result is still a quarn::Rgb, but its r member now holds blue: {10, 20, 30} becomes {30, 20,
// 10}. The caller has to remember which order a value is in.
quarn::Rgb ColorSpaceConverter::rgbToBgr(quarn::Rgb const& p) noexcept { return {p.b, p.g, p.r}; }

ColorSpaceConverter::Pixel ColorSpaceConverter::rgbToBgr(Pixel const& p) noexcept { return {{p[2], p[1], p[0]}}; }

// The same exchange as rgbToBgr, since the swap is its own inverse; applying both gives back the
// original pixel.
quarn::Rgb ColorSpaceConverter::bgrToRgb(quarn::Rgb const& p) noexcept { return {p.b, p.g, p.r}; }

ColorSpaceConverter::Pixel ColorSpaceConverter::bgrToRgb(Pixel const& p) noexcept { return {{p[2], p[1], p[0]}}; }

}  // namespace quarn::imageProcessing
