#pragma once

// Element-type conversions of strided planes (strides in bytes; 0 means packed rows):
// 16-bit counts to single-precision floats and back, and floats to IEEE half precision
// and back. Bad planes throw cv::Exception before anything is written; the 16-bit/float
// conversions take a negative height, as OpenCV does, as no rows (nothing is written).

#include <cstdint>

namespace quarn::imageProcessing {

class Conversion {
public:
    Conversion() = delete;

    // Every value exactly (each 16-bit value is a float); no scale, no offset.
    static void convert(const std::uint16_t* src, int srcStride, float* dst, int dstStride, int width, int height);
    // Each value rounded to the nearest integer, halves to even, saturated to 0..65535
    // (+infinity and everything above 65535 give 65535; NaN gives 0).
    static void convert(const float* src, int srcStride, std::uint16_t* dst, int dstStride, int width, int height);
    // IEEE binary16 bits of each value: round to nearest, ties to even; beyond 65504
    // rounds to infinity; NaN stays NaN.
    static void convertFloatToFloat16(const float* src, int srcStride, std::int16_t* dst, int dstStride, int width,
                                      int height);
    // The exact IEEE widening of each half.
    static void convertFloat16ToFloat(const std::int16_t* src, int srcStride, float* dst, int dstStride, int width,
                                      int height);
};

}  // namespace quarn::imageProcessing
