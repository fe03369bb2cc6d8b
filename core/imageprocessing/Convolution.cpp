#include "core/imageprocessing/Convolution.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/imageprocessing/detail/OpenCvPlane.h"
#include "core/imageprocessing/detail/Plane.h"

namespace quarn::imageProcessing {
namespace {

using detail::Plane;

// Kernels of this many taps or more go through correlateDirect: OpenCV's filter2D answers
// them through the DFT from 50 taps (130 with SSE3), whose rounding spreads over the
// whole plane (a single bright pixel leaves noise far beyond the kernel's reach).
constexpr int kDirectTaps = 50;

// The edge-extended correlation as a direct single-precision sum: the source with its
// border repeated, then every tap added row by row over each output row.
void correlateDirect(Plane<const float> const& in, Plane<float> const& out, const float* kernel, int kernelHeight,
                     int kernelWidth) {
    const cv::Mat source = detail::matOf(in, CV_32FC1);
    cv::Mat padded;
    cv::copyMakeBorder(source, padded, kernelHeight / 2, kernelHeight / 2, kernelWidth / 2, kernelWidth / 2,
                       cv::BORDER_REPLICATE);
    std::vector<float> sums(static_cast<std::size_t>(in.width));
    for (int y = 0; y < in.height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int i = 0; i < kernelHeight; ++i) {
            const float* row = padded.ptr<float>(y + i);
            for (int j = 0; j < kernelWidth; ++j) {
                const float k = kernel[static_cast<std::ptrdiff_t>(i) * kernelWidth + j];
                const float* taps = row + j;
                for (int x = 0; x < in.width; ++x) {
                    sums[static_cast<std::size_t>(x)] += k * taps[x];
                }
            }
        }
        std::copy(sums.begin(), sums.end(), out.row(y));
    }
}

// The square and M x N forms: a correlation with edge extension.
void correlateReplicate(const float* src, int srcStride, const float* kernel, float* dst, int dstStride, int width,
                        int height, int kernelHeight, int kernelWidth) {
    if (kernelHeight < 1 || kernelWidth < 1 || kernelHeight % 2 == 0 || kernelWidth % 2 == 0) {
        detail::throwBadArgument("Kernel sizes must be odd and positive");
    }
    if (kernel == nullptr) {
        detail::throwBadArgument("Kernel must not be null");
    }
    const Plane<const float> in = detail::plane(src, srcStride, width, height);
    const Plane<float> out = detail::plane(dst, dstStride, width, height);
    if (detail::overlaps(in, out)) {
        detail::throwBadArgument("Destination must not overlap the source");
    }
    if (in.empty()) {
        return;
    }
    const cv::Mat k(kernelHeight, kernelWidth, CV_32FC1, const_cast<float*>(kernel));
    const cv::Mat source = detail::matOf(in, CV_32FC1);
    // filter2D leaves out the taps that weigh 0, so an infinite or NaN pixel under one would
    // not reach the output (0 x inf is NaN): such a plane is summed directly, every tap.
    if (static_cast<long long>(kernelHeight) * kernelWidth >= kDirectTaps ||
        (cv::countNonZero(k) < k.rows * k.cols && !cv::checkRange(source))) {
        correlateDirect(in, out, kernel, kernelHeight, kernelWidth);
        return;
    }
    cv::Mat target = detail::matOf(out, CV_32FC1);
    cv::filter2D(source, target, CV_32F, k, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
}

// One seven-tap output: taps from the left-most (top-most) to the right-most, in order.
inline float sevenTaps(const float* kernel, float t0, float t1, float t2, float t3, float t4, float t5,
                       float t6) noexcept {
    float sum = kernel[6] * t0;
    sum += kernel[5] * t1;
    sum += kernel[4] * t2;
    sum += kernel[3] * t3;
    sum += kernel[2] * t4;
    sum += kernel[1] * t5;
    sum += kernel[0] * t6;
    return sum;
}

struct SevenTapPlanes {
    Plane<const float> in;
    Plane<float> out;
};

SevenTapPlanes sevenTapPlanes(const float* src, int srcStride, const float* kernel, float* dst, int dstStride,
                              int width, int height) {
    if (kernel == nullptr) {
        detail::throwBadArgument("Kernel must not be null");
    }
    SevenTapPlanes planes{detail::plane(src, srcStride, width, height), detail::plane(dst, dstStride, width, height)};
    // Each output reads three pixels on either side: written over its own source, a row
    // (or column) would read outputs already written in place of the pixels before it.
    if (detail::overlaps(planes.in, planes.out)) {
        detail::throwBadArgument("Destination must not overlap the source");
    }
    return planes;
}

}  // namespace

void Convolution::convolve3x3(const float* src, int srcStride, const float* kernel, float* dst, int dstStride,
                              int width, int height, bool /*flag*/) {
    correlateReplicate(src, srcStride, kernel, dst, dstStride, width, height, 3, 3);
}

void Convolution::convolve5x5(const float* src, int srcStride, const float* kernel, float* dst, int dstStride,
                              int width, int height, bool /*flag*/) {
    correlateReplicate(src, srcStride, kernel, dst, dstStride, width, height, 5, 5);
}

void Convolution::convolve7x7(const float* src, int srcStride, const float* kernel, float* dst, int dstStride,
                              int width, int height, bool /*flag*/) {
    correlateReplicate(src, srcStride, kernel, dst, dstStride, width, height, 7, 7);
}

void Convolution::convolve9x9(const float* src, int srcStride, const float* kernel, float* dst, int dstStride,
                              int width, int height, bool /*flag*/) {
    correlateReplicate(src, srcStride, kernel, dst, dstStride, width, height, 9, 9);
}

void Convolution::convolveMxN(const float* src, int srcStride, const float* kernel, float* dst, int dstStride,
                              int width, int height, int kernelHeight, int kernelWidth, bool /*flag*/) {
    correlateReplicate(src, srcStride, kernel, dst, dstStride, width, height, kernelHeight, kernelWidth);
}

void Convolution::convolveSeparable(const float* src, int srcStride, const float* kernelX, const float* kernelY,
                                    int kernelSize, float* dst, int dstStride, int width, int height) {
    if (kernelSize < 1) {
        detail::throwBadArgument("Kernel size must be positive");
    }
    if (kernelX == nullptr || kernelY == nullptr) {
        detail::throwBadArgument("Kernel must not be null");
    }
    const Plane<const float> in = detail::plane(src, srcStride, width, height);
    const Plane<float> out = detail::plane(dst, dstStride, width, height);
    if (in.empty()) {
        return;
    }
    const cv::Mat kx(kernelSize, 1, CV_32FC1, const_cast<float*>(kernelX));
    const cv::Mat ky(1, kernelSize, CV_32FC1, const_cast<float*>(kernelY));
    cv::Mat target = detail::matOf(out, CV_32FC1);
    cv::sepFilter2D(detail::matOf(in, CV_32FC1), target, -1, kx, ky, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);
}

void Convolution::convolve7x7SeparableX(const float* src, int srcStride, const float* kernel, float* dst,
                                        int dstStride, int width, int height) {
    if (height < 1) {
        return;  // no rows: nothing is read or written, so nothing is checked
    }
    const SevenTapPlanes p = sevenTapPlanes(src, srcStride, kernel, dst, dstStride, width, height);
    const int last = width - 1;
    const auto clamped = [last](const float* row, int x) { return row[std::clamp(x, 0, last)]; };
    for (int y = 0; y < p.in.height && !p.in.empty(); ++y) {
        const float* s = p.in.row(y);
        float* d = p.out.row(y);
        const auto edge = [&](int x) {
            d[x] = sevenTaps(kernel, clamped(s, x - 3), clamped(s, x - 2), clamped(s, x - 1), s[x], clamped(s, x + 1),
                             clamped(s, x + 2), clamped(s, x + 3));
        };
        // Clamped reads at the three columns of each edge (all columns of a narrow plane),
        // plain reads between them.
        const int interiorEnd = std::max(3, width - 3);
        for (int x = 0; x < std::min(3, width); ++x) {
            edge(x);
        }
        for (int x = 3; x < width - 3; ++x) {
            d[x] = sevenTaps(kernel, s[x - 3], s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]);
        }
        for (int x = interiorEnd; x < width; ++x) {
            edge(x);
        }
    }
}

void Convolution::convolve7x7SeparableY(const float* src, int srcStride, const float* kernel, float* dst,
                                        int dstStride, int width, int height) {
    if (width < 1) {
        return;  // no columns: nothing is read or written, so nothing is checked
    }
    const SevenTapPlanes p = sevenTapPlanes(src, srcStride, kernel, dst, dstStride, width, height);
    if (p.in.empty()) {
        return;
    }
    const int last = height - 1;
    for (int y = 0; y < height; ++y) {
        const float* r[7];
        for (int j = 0; j < 7; ++j) {
            r[j] = p.in.row(std::clamp(y + j - 3, 0, last));
        }
        float* d = p.out.row(y);
        for (int x = 0; x < width; ++x) {
            d[x] = sevenTaps(kernel, r[0][x], r[1][x], r[2][x], r[3][x], r[4][x], r[5][x], r[6][x]);
        }
    }
}

}  // namespace quarn::imageProcessing
