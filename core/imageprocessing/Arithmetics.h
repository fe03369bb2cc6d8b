#pragma once

// Element-wise operations on strided float planes (strides in bytes; 0 means packed
// rows). One width and height for all planes at the end. Source and destination may be
// the same plane. Bad planes throw cv::Exception before anything is written; abs and div
// return at once, touching nothing, for a width or height below 1.

namespace quarn::imageProcessing {

class Arithmetics {
public:
    Arithmetics() = delete;

    // dst = |src|: the sign bit cleared (-0 gives +0, a NaN keeps its payload).
    static void abs(const float* src, int srcStride, float* dst, int dstStride, int width, int height);
    static void abs(float* data, int stride, int width, int height);
    // dst = a / b, the plain IEEE quotient (x / 0 gives an infinity or NaN).
    static void div(const float* a, int aStride, const float* b, int bStride, float* dst, int dstStride, int width,
                    int height);
    static void div(float* a, int aStride, const float* b, int bStride, int width, int height);
    // acc = acc + |src|.
    static void absAdd(float* acc, int accStride, const float* src, int srcStride, int width, int height);
};

}  // namespace quarn::imageProcessing
