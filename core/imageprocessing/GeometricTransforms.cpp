/*
 * Resizes and transposes strided planes through OpenCV and computes the phases and matrices that
 * describe a resampling. The float and 16-bit overloads only choose the OpenCV pixel type and pass
 * everything to one of two templates, which finish their checks before handing the planes to
 * OpenCV. The two forward shift calculations rest on one per-axis phase helper, and the affine
 * matrix is found from three point pairs. Nothing is kept between calls, so they can come in any
 * order.
 */
#include "core/imageprocessing/GeometricTransforms.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/imageprocessing/detail/OpenCvPlane.h"
#include "core/imageprocessing/detail/Plane.h"

namespace quarn::imageProcessing {
namespace {

using detail::Plane;

// T and type must describe the same pixel, CV_32FC1 for float and CV_16UC1 for 16-bit, because the
// compiler cannot check one against the other.
template <typename T>
void resizePlane(const T* src, int srcStride, int srcWidth, int srcHeight, T* dst, int dstStride, int dstWidth,
                 int dstHeight, quarn::InterpolationType interpolation, int type) {
    const int flag = getOpenCVInterpolationType(interpolation);
    const Plane<const T> in = detail::plane(src, srcStride, srcWidth, srcHeight);
    const Plane<T> out = detail::plane(dst, dstStride, dstWidth, dstHeight);
    if (in.empty()) {
        detail::throwBadArgument("Cannot resize an empty source");
    }
    if (out.empty()) {
        detail::throwBadArgument("Cannot resize into an empty destination");
    }
    // OpenCV reallocates an output whose size or type differs from what it needs. Giving target
    // the final size and type, and passing target.size() as the goal, keeps the result in the
    // caller's rows. The zero factors let OpenCV derive the scale from the two sizes.
    cv::Mat target = detail::matOf(out, type);
    cv::resize(detail::matOf(in, type), target, target.size(), 0.0, 0.0, flag);
}

template <typename T>
void transposePlane(const T* src, int srcStride, int srcWidth, int srcHeight, T* dst, int dstStride, int dstWidth,
                    int dstHeight, int type) {
    const Plane<const T> in = detail::plane(src, srcStride, srcWidth, srcHeight);
    const Plane<T> out = detail::plane(dst, dstStride, dstWidth, dstHeight);
    // Checked before the empty case, so mismatched sizes are refused even when there are no
    // pixels. A source 640 wide and 480 high needs a destination 480 wide and 640 high.
    if (dstWidth != srcHeight || dstHeight != srcWidth) {
        detail::throwBadArgument("Transposed plane must be as wide as the source is high and as high as it is wide");
    }
    if (in.empty()) {
        return;
    }
    // Equal start addresses mean an in-place request, which must be told apart from partial
    // overlap: the first can work by swapping pixels across the diagonal, the second would
    // overwrite source pixels not yet read.
    const bool samePlane = static_cast<const void*>(in.data) == static_cast<const void*>(out.data);
    if (samePlane && (srcWidth != srcHeight || in.stride != out.stride)) {
        detail::throwBadArgument("Only a square plane can be transposed in place");
    }
    if (!samePlane && detail::overlaps(in, out)) {
        detail::throwBadArgument("Destination must not overlap the source");
    }
    cv::Mat target = detail::matOf(out, type);
    if (samePlane) {
        // With the same matrix as input and output, OpenCV takes its in-place path, which needs a
        // square matrix.
        cv::transpose(target, target);
    } else {
        cv::transpose(detail::matOf(in, type), target);
    }
}

// The phase of one axis (see calculateShift).
float shiftOf(float scale, quarn::InterpolationType interpolation) {
    if (!(scale < 1.0f)) {  // 1 or more, or NaN
        return 0.0f;
    }
    const float n = std::trunc(1.0f / scale);
    // A scale of 0 (or one too small for its reciprocal) has an infinite factor, which has
    // no parity; its conversion to an integer would be undefined.
    if (!std::isfinite(n)) {
        return 0.0f;
    }
    // The parity is taken in floating point because n may be finite yet too large for an int. A
    // negative odd n leaves -1, which still counts as odd.
    const bool even = std::fmod(n, 2.0f) == 0.0f;
    const bool nearest = interpolation == quarn::InterpolationType::nearest;
    // True when both flags agree. A scale of 0.5 gives n = 2, so nearest yields 0.5 and linear 0;
    // a scale of 0.3 gives n = 3, so nearest yields 0 and linear 0.5.
    return (nearest == even) ? 0.5f : 0.0f;
}

struct Point2f {
    float x, y;
};

// Turns (a, b) by -theta in polar form, in single precision.
Point2f turn(float a, float b, float theta) {
    // A zero vector stays zero: its radius is 0 and atan2(0, 0) is 0, so no NaN arises.
    const float radius = std::sqrt(a * a + b * b);
    const float angle = std::atan2(b, a) - theta;
    return {radius * std::cos(angle), radius * std::sin(angle)};
}

}  // namespace

int getOpenCVInterpolationType(quarn::InterpolationType interpolation) {
    // Switching on the number sends values that match no enumerator to the default case. The
    // labels must follow the enum's numbering.
    switch (static_cast<std::uint32_t>(interpolation)) {
        case 1: return cv::INTER_NEAREST;
        case 2: return cv::INTER_LINEAR;
        case 3: return cv::INTER_CUBIC;
        case 4: return cv::INTER_LANCZOS4;
        case 0:
        case 5:
        case 6: throw std::logic_error("Unsupported interpolation type");
        default: throw std::logic_error("Invalid interpolation type");
    }
}

void GeometricTransforms::resize(const float* src, int srcStride, int srcWidth, int srcHeight, float* dst,
                                 int dstStride, int dstWidth, int dstHeight, quarn::InterpolationType interpolation) {
    resizePlane(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, interpolation, CV_32FC1);
}

void GeometricTransforms::resize(const std::uint16_t* src, int srcStride, int srcWidth, int srcHeight,
                                 std::uint16_t* dst, int dstStride, int dstWidth, int dstHeight,
                                 quarn::InterpolationType interpolation) {
    resizePlane(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, interpolation, CV_16UC1);
}

void GeometricTransforms::transpose(const float* src, int srcStride, int srcWidth, int srcHeight, float* dst,
                                    int dstStride, int dstWidth, int dstHeight) {
    transposePlane(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, CV_32FC1);
}

void GeometricTransforms::transpose(const std::uint16_t* src, int srcStride, int srcWidth, int srcHeight,
                                    std::uint16_t* dst, int dstStride, int dstWidth, int dstHeight) {
    transposePlane(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, CV_16UC1);
}

void GeometricTransforms::calculateShift(float scaleX, float scaleY, float& shiftX, float& shiftY,
                                         quarn::InterpolationType interpolation) {
    shiftX = shiftOf(scaleX, interpolation);
    shiftY = shiftOf(scaleY, interpolation);
}

void GeometricTransforms::calculateAdjustedShift(float scaleX, float scaleY, float& adjustedX, float& adjustedY,
                                                 quarn::InterpolationType interpolation) {
    const auto adjusted = [interpolation](float scale) {
        const float f = 1.0f / scale;
        // For a scale of 0.5, f is 2: nearest gives -0.5 + 2 * 0.5 = 0.5, and linear gives -0.5 +
        // 0 = -0.5.
        return (1.0f - f) * 0.5f + f * shiftOf(scale, interpolation);
    };
    adjustedX = adjusted(scaleX);
    adjustedY = adjusted(scaleY);
}

float GeometricTransforms::calculateShiftFromAdjustedShift(float adjustedShift, float scale) {
    const float t = 1.0f / scale;
    return adjustedShift + ((1.0f - t) * -0.5f) / t;
}

void GeometricTransforms::calculateAffineTransform(float angle, float scale, float translationX, float translationY,
                                                   int width, int height, int outputWidth, int outputHeight,
                                                   double& m00, double& m01, double& m02, double& m10, double& m11,
                                                   double& m12, bool invert) {
    // With a size below 2 the three reference points are not apart, and the matrix through
    // them comes out all zeros; a scale of 0 or one not finite makes every point infinite or
    // NaN. Either would be handed back as a matrix.
    if (width < 2 || height < 2 || outputWidth < 2 || outputHeight < 2) {
        detail::throwBadArgument("Image sizes must be at least 2");
    }
    if (!std::isfinite(scale) || scale == 0.0f) {
        detail::throwBadArgument("Scale must be finite and not 0");
    }
    const float theta = static_cast<float>(static_cast<double>(angle) * 3.141592653589793 / 180.0);
    const Point2f centre{static_cast<float>(width) * 0.5f, static_cast<float>(height) * 0.5f};
    // The widths alone set the ratio, which serves both axes. The output height therefore only
    // places the third reference point and does not stretch the rows.
    const float ratio = static_cast<float>(outputWidth) / static_cast<float>(width);
    const Point2f outputPoints[3] = {
        {0.0f, 0.0f}, {static_cast<float>(outputWidth - 1), 0.0f}, {0.0f, static_cast<float>(outputHeight - 1)}};
    // The translation is turned like the points but divided by neither scale nor ratio, so it
    // counts in source pixels whatever the zoom.
    const Point2f shift = turn(translationX, translationY, theta);
    cv::Point2f from[3];
    cv::Point2f to[3];
    for (int k = 0; k < 3; ++k) {
        // Output pixel to source pixel, then relative to the centre, then zoomed. With width 100,
        // outputWidth 200, scale 2 and no rotation or translation, output x = 0 gives -25 and
        // lands on 25, while x = 199 gives 24.75 and lands on 74.75; m00 is 49.75 / 199 = 0.25 and
        // m02 is 25.
        const float u = (outputPoints[k].x / ratio - centre.x) / scale;
        const float v = (outputPoints[k].y / ratio - centre.y) / scale;
        const Point2f turned = turn(u, v, theta);
        from[k] = cv::Point2f(outputPoints[k].x, outputPoints[k].y);
        to[k] = cv::Point2f(centre.x + (turned.x + shift.x), centre.y + (turned.y + shift.y));
    }
    // The argument order fixes the direction, output to source. The result is a 2 x 3 matrix of
    // doubles, as the element reads below require.
    cv::Mat matrix = cv::getAffineTransform(from, to);
    if (invert) {
        cv::Mat inverse;
        cv::invertAffineTransform(matrix, inverse);
        matrix = inverse;
    }
    const auto element = [&matrix](int r, int c) {
        // Rounding through float leaves the returned doubles with single precision only, also
        // after an inversion.
        return static_cast<double>(static_cast<float>(matrix.at<double>(r, c)));
    };
    m00 = element(0, 0);
    m01 = element(0, 1);
    m02 = element(0, 2);
    m10 = element(1, 0);
    m11 = element(1, 1);
    m12 = element(1, 2);
}

}  // namespace quarn::imageProcessing
