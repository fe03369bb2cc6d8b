#pragma once

// Geometry of strided planes (strides in bytes, 0 meaning packed rows): resizing,
// transposing, bilinear sampling clamped to the borders, the half-pixel phase of integer
// down-sampling and the affine matrix of a rotation, zoom and translation about the centre.
// A scale is always output size divided by input size.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/imageprocessing/InterpolationType.h"
#include "core/imageprocessing/PixelTypes.h"

namespace quarn::imageProcessing {

// The OpenCV interpolation flag of a kind: nearest 0, linear 1, cubic 2, lanczos 4.
// std::logic_error "Unsupported interpolation type" for undefined, area and box, and
// "Invalid interpolation type" for any other value.
int getOpenCVInterpolationType(quarn::InterpolationType interpolation);

namespace detail {

// Clamps a coordinate to 0..last; NaN gives 0.
inline float clampCoordinate(float v, int last) noexcept {
    v = v > 0.0f ? v : 0.0f;
    const float top = static_cast<float>(last);
    return v < top ? v : top;
}

// Runs the clamped bilinear weighting on the four neighbours of (x, y); sample(i, j)
// reads column i of row j and blend(a, b, f) gives a + f * (b - a).
template <typename Result, typename Sample, typename Blend>
inline Result bilinearClamped(float x, float y, int width, int height, Sample sample, Blend blend) noexcept {
    x = clampCoordinate(x, width - 1);
    y = clampCoordinate(y, height - 1);
    const float fx0 = std::floor(x);
    const float fy0 = std::floor(y);
    const int x0 = static_cast<int>(fx0);
    const int y0 = static_cast<int>(fy0);
    const int x1 = x0 + 1 < width ? x0 + 1 : width - 1;
    const int y1 = y0 + 1 < height ? y0 + 1 : height - 1;
    const float fx = x - fx0;
    const float fy = y - fy0;
    const Result top = blend(sample(x0, y0), sample(x1, y0), fx);
    const Result bottom = blend(sample(x0, y1), sample(x1, y1), fx);
    return blend(top, bottom, fy);
}

template <typename T>
inline const T* rowAt(const T* data, int stride, int width, int y) noexcept {
    const std::ptrdiff_t step = stride != 0 ? stride : static_cast<std::ptrdiff_t>(width) * sizeof(T);
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(data) + y * step);
}

}  // namespace detail

class GeometricTransforms {
public:
    GeometricTransforms() = delete;

    // The source resampled to the destination's size with cv::resize. The kind is mapped
    // first, so an unsupported kind throws before any pixel is touched. An empty source or
    // destination throws cv::Exception, with nothing written.
    static void resize(const float* src, int srcStride, int srcWidth, int srcHeight, float* dst, int dstStride,
                       int dstWidth, int dstHeight, quarn::InterpolationType interpolation);
    static void resize(const std::uint16_t* src, int srcStride, int srcWidth, int srcHeight, std::uint16_t* dst,
                       int dstStride, int dstWidth, int dstHeight, quarn::InterpolationType interpolation);
    // dst(y, x) = src(x, y). The destination must be srcHeight wide and srcWidth high
    // (cv::Exception otherwise); one plane may be both only when it is square.
    static void transpose(const float* src, int srcStride, int srcWidth, int srcHeight, float* dst, int dstStride,
                          int dstWidth, int dstHeight);
    static void transpose(const std::uint16_t* src, int srcStride, int srcWidth, int srcHeight, std::uint16_t* dst,
                          int dstStride, int dstWidth, int dstHeight);

    // The plane sampled at (x, y) with bilinear weights in single precision, the position
    // clamped into the plane first (NaN reads index 0), so nothing outside the plane is
    // read. A plane without pixels gives 0.
    static float bilinearInterpolationClamp(const float* data, int stride, float x, float y, int width,
                                            int height) noexcept {
        if (width < 1 || height < 1) {
            return 0.0f;
        }
        return detail::bilinearClamped<float>(
            x, y, width, height, [&](int i, int j) { return detail::rowAt(data, stride, width, j)[i]; },
            [](float a, float b, float f) { return a + f * (b - a); });
    }
    // The same with the four neighbours as floats; the result truncated toward zero.
    static std::uint16_t bilinearInterpolationClamp(const std::uint16_t* data, int stride, float x, float y, int width,
                                                    int height) noexcept {
        if (width < 1 || height < 1) {
            return 0;
        }
        const float v = detail::bilinearClamped<float>(
            x, y, width, height,
            [&](int i, int j) { return static_cast<float>(detail::rowAt(data, stride, width, j)[i]); },
            [](float a, float b, float f) { return a + f * (b - a); });
        return static_cast<std::uint16_t>(v);
    }
    // Both channels with the same weights.
    static quarn::Channels<float, 2> bilinearInterpolationClamp(const quarn::Channels<float, 2>* data, int stride,
                                                                float x, float y, int width, int height) noexcept {
        if (width < 1 || height < 1) {
            return {{0.0f, 0.0f}};
        }
        using Pair = quarn::Channels<float, 2>;
        return detail::bilinearClamped<Pair>(
            x, y, width, height, [&](int i, int j) { return detail::rowAt(data, stride, width, j)[i]; },
            [](Pair const& a, Pair const& b, float f) {
                return Pair{{a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1])}};
            });
    }

    // Half-pixel phase of integer-factor down-sampling per axis: with n = trunc(1 / scale)
    // for a scale below 1 (negative ones included), 0.5 when n is even for nearest, or odd
    // for the other kinds; otherwise 0. A scale of 1 or more, NaN, and a scale whose
    // reciprocal is infinite (0 among them) keep 0.
    static void calculateShift(float scaleX, float scaleY, float& shiftX, float& shiftY,
                               quarn::InterpolationType interpolation);
    // (1 - f) * 0.5 + f * shift per axis, with f = 1 / scale and the shift above.
    static void calculateAdjustedShift(float scaleX, float scaleY, float& adjustedX, float& adjustedY,
                                       quarn::InterpolationType interpolation);
    static float calculateShiftFromAdjustedShift(float adjustedShift, float scale);
    // The 2 x 3 matrix that maps output pixels to source pixels for a rotation by `angle`
    // degrees, a zoom by `scale` and a translation about the image centre (source to output
    // when `invert`). cv::Exception for a size below 2 or a scale of 0 or not finite; a
    // negative scale zooms by its magnitude and turns by another half turn.
    static void calculateAffineTransform(float angle, float scale, float translationX, float translationY, int width,
                                         int height, int outputWidth, int outputHeight, double& m00, double& m01,
                                         double& m02, double& m10, double& m11, double& m12, bool invert);
};

}  // namespace quarn::imageProcessing
