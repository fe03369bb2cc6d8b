#pragma once

// The enumerations shared by the whole filter chain, with the text each value prints to a
// stream: "DeviceType::gpuOpengl" for a known value, "Unknown DeviceType 3" for any other.
// Sets of device, pixel and data types are quarn::EnumFlags and print as
// "[DeviceType::cpu, DeviceType::gpuOpengl]".

#include "quarn/tools/EnumFlags.h"

#include <cstdint>
#include <iosfwd>

namespace quarn {

// How the channels of a pixel are to be read.
enum class ColorSpaceType : std::int32_t {
    undefined = 0,
    ycbcr601 = 1,
    ycbcrJfif = 2,
    rgb = 3,
    rgba = 4,
    bgr = 5,
    bgra = 6,
    hsv = 7,
    gray = 8,
};

enum class ColorDistribution : std::int32_t {
    temperatureLinear = 0,
    histogramEqualization = 1,
    signalLinear = 2,
};

// Colour-space and element conversions of the conversion filters.
enum class ConversionType : std::int32_t {
    undefined = 0,
    ycbcrJfifToBgra = 1,
    ycbcr601ToBgra = 2,
    rgbToBgra = 3,
    rgbToRgba = 4,
    ycbcrJfifToRgb = 5,
    ycbcr601ToRgb = 6,
    ycbcrJfifToBgr = 7,
    ycbcr601ToBgr = 8,
    ycbcrJfifToRgba = 9,
    ycbcr601ToRgba = 10,
    ycbcrInterleavedToYcbcr = 11,
    ycbcrJfifToHsv = 12,
    hsvToYcbcrJfif = 13,
    ycbcrToPlanar420 = 14,
    ycbcrToPlanar420AndInterleavedNv12 = 15,
    ycbcrToInterleavedNv12 = 16,
    ycbcrToInterleavedNv16 = 17,
    ushortToFloat = 18,
    floatToUshort = 19,
    halfToFloat = 20,
    floatToHalf = 21,
    bgraToRgb = 22,
    rgbaToRgb = 23,
    rgbaToBgr = 24,
    bgraToBgr = 25,
    bgrToBgra = 26,
    rgbToYcbcrJfif = 27,
    bgrToYcbcrJfif = 28,
    rgbaToYcbcrJfif = 29,
    bgraToYcbcrJfif = 30,
    rgbToHsv = 31,
    bgrToHsv = 32,
    hsvToRgb = 33,
    hsvToBgr = 34,
};

// The shape of a convolution kernel, width by height.
enum class KernelType : std::int32_t {
    undefined = 0,
    kernel3x3 = 1,
    kernel1x3 = 2,
    kernel3x1 = 3,
    kernel5x5 = 4,
    kernel1x5 = 5,
    kernel5x1 = 6,
    kernel7x7 = 7,
    kernel1x7 = 8,
    kernel7x1 = 9,
    kernel8x8 = 10,
    kernel1x8 = 11,
    kernel8x1 = 12,
    kernel9x9 = 13,
    kernel1x9 = 14,
    kernel9x1 = 15,
    kernel11x11 = 16,
    kernel1x11 = 17,
    kernel11x1 = 18,
    kernel15x15 = 19,
    kernel1x15 = 20,
    kernel15x1 = 21,
};

std::ostream& operator<<(std::ostream& os, ColorSpaceType value);
std::ostream& operator<<(std::ostream& os, ColorDistribution value);
std::ostream& operator<<(std::ostream& os, ConversionType value);
std::ostream& operator<<(std::ostream& os, KernelType value);

namespace filterChain {

// Where a buffer or filter runs (flags).
enum class DeviceType : std::uint32_t {
    undefined = 0,
    cpu = 1,
    gpuOpengl = 2,
    gpuOpencl = 4,
    cpuOpencl = 8,
    gpuCuda = 16,
};

// The element type and channel count of a pixel (flags).
enum class PixelType : std::uint32_t {
    undefined = 0,
    u16c1 = 1,
    u16c2 = 2,
    u8c1 = 4,
    u8c3 = 8,
    u8c4 = 16,
    f32c1 = 32,
    f32c2 = 64,
    s16c1 = 128,
    s32c1 = 256,
    f16c1 = 512,
    f32c4 = 1024,
};

// The role of a filter.
enum class FilterType : std::int32_t {
    undefined = 0,
    source = 1,
    sink = 2,
    transform = 3,
    composite = 4,
    pipeline = 5,
};

// The kind of data object a pin carries (flags). The value 16 has no enumerator.
enum class DataType : std::uint32_t {
    undefined = 0,
    fff = 1,
    ir = 2,
    jpeg = 4,
    visual = 8,
    frameObject = 32,
    calibration = 64,
    colorLut = 128,
    parameters = 256,
    aiMetadata = 512,
};

std::ostream& operator<<(std::ostream& os, DeviceType value);
std::ostream& operator<<(std::ostream& os, PixelType value);
std::ostream& operator<<(std::ostream& os, FilterType value);
std::ostream& operator<<(std::ostream& os, DataType value);

// Flag sets: "[" then each set flag from the lowest bit upwards, separated by ", ", then "]".
std::ostream& operator<<(std::ostream& os, EnumFlags<DeviceType> const& flags);
std::ostream& operator<<(std::ostream& os, EnumFlags<PixelType> const& flags);
std::ostream& operator<<(std::ostream& os, EnumFlags<DataType> const& flags);

}  // namespace filterChain
}  // namespace quarn
