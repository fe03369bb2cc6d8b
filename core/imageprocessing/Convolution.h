#pragma once

// Convolution of single-channel float planes with small kernels (strides in bytes, 0
// meaning packed rows; the destination has the size of the source). Bad planes and
// kernels throw cv::Exception before anything is written.

namespace quarn::imageProcessing {

class Convolution {
public:
    Convolution() = delete;

    // dst(x, y) = sum over i, j of kernel[i * n + j] * src(x + j - n/2, y + i - n/2), the
    // kernel row-major and not mirrored, pixels beyond the border repeating the nearest
    // edge pixel. The destination must not overlap the source. The flag has no effect.
    static void convolve3x3(const float* src, int srcStride, const float* kernel, float* dst, int dstStride, int width,
                            int height, bool flag);
    static void convolve5x5(const float* src, int srcStride, const float* kernel, float* dst, int dstStride, int width,
                            int height, bool flag);
    static void convolve7x7(const float* src, int srcStride, const float* kernel, float* dst, int dstStride, int width,
                            int height, bool flag);
    static void convolve9x9(const float* src, int srcStride, const float* kernel, float* dst, int dstStride, int width,
                            int height, bool flag);
    // The same with kernelHeight rows of kernelWidth values; both sizes odd.
    static void convolveMxN(const float* src, int srcStride, const float* kernel, float* dst, int dstStride, int width,
                            int height, int kernelHeight, int kernelWidth, bool flag);
    // kernelX along rows, then kernelY along columns, neither mirrored, borders reflected
    // without repeating the edge pixel (index -1 reads 1).
    static void convolveSeparable(const float* src, int srcStride, const float* kernelX, const float* kernelY,
                                  int kernelSize, float* dst, int dstStride, int width, int height);
    // dst(x, y) = sum over j = -3..3 of kernel[3 - j] * src(clamp(x + j), y), a true
    // (mirrored) convolution summed from the left-most tap; the Y pass likewise along columns.
    static void convolve7x7SeparableX(const float* src, int srcStride, const float* kernel, float* dst, int dstStride,
                                      int width, int height);
    static void convolve7x7SeparableY(const float* src, int srcStride, const float* kernel, float* dst, int dstStride,
                                      int width, int height);
};

}  // namespace quarn::imageProcessing
