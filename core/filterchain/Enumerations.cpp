/*
 * Writes enumeration values as text such as ColorSpaceType::rgb, for use in messages. Each
 * single-value operator holds a table of names and passes it to one of two printers:
 * printContiguous uses the value as an index, printFlag uses the position of the one set bit. The
 * order of a table must therefore follow the numbers of its enumeration, since nothing here checks
 * it. A value without a name is printed as Unknown with its type and number.
 */
#include "core/filterchain/Enumerations.h"

#include <cstddef>
#include <ostream>

#include "quarn/tools/FormatRange.h"

namespace quarn {

namespace {

// One name per value 0..N-1 of a contiguous enumeration.
template <typename E, std::size_t N>
std::ostream& printContiguous(std::ostream& os, E value, char const* typeName, char const* const (&names)[N]) {
    auto const raw = static_cast<std::int32_t>(value);
    // N is deduced from the table, so the bound moves with it: the nine colour space names cover 0
    // to 8, and 9 prints as "Unknown ColorSpaceType 9".
    if (raw >= 0 && static_cast<std::size_t>(raw) < N) return os << typeName << "::" << names[raw];
    return os << "Unknown " << typeName << ' ' << raw;
}

// A flag enumeration: 0 is names[0], bit b is names[b + 1].
template <typename E, std::size_t N>
std::ostream& printFlag(std::ostream& os, E value, char const* typeName, char const* const (&names)[N]) {
    auto const raw = static_cast<std::uint32_t>(value);
    // Zero has no set bit for the loop to find, so it is handled first.
    if (raw == 0) return os << typeName << "::" << names[0];
    // One slot belongs to zero, so N names cover N - 1 bits. DeviceType has six names and tests
    // bits 0 to 4; the value 4 is bit 2 and prints names[3], gpuOpencl.
    for (std::size_t bit = 0; bit + 1 < N; ++bit) {
        // The whole value must equal the bit, so a combination never prints as just one of its
        // flags. A null name marks a bit without an enumerator; streaming a null character pointer
        // would be undefined.
        if (raw == (std::uint32_t{1} << bit) && names[bit + 1] != nullptr) {
            return os << typeName << "::" << names[bit + 1];
        }
    }
    return os << "Unknown " << typeName << ' ' << raw;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, ColorSpaceType value) {
    // These positions are the numbers used in the rows of ConversionFilter.cpp: 2 is ycbcrJfif, 6
    // is bgra.
    static char const* const names[] = {"undefined", "ycbcr601", "ycbcrJfif", "rgb", "rgba",
                                        "bgr",       "bgra",     "hsv",       "gray"};
    return printContiguous(os, value, "ColorSpaceType", names);
}

std::ostream& operator<<(std::ostream& os, ColorDistribution value) {
    static char const* const names[] = {"temperatureLinear", "histogramEqualization", "signalLinear"};
    return printContiguous(os, value, "ColorDistribution", names);
}

std::ostream& operator<<(std::ostream& os, ConversionType value) {
    // Entries 11 and 14 to 21 have no row in the conversion table, but must keep their places
    // here, or each later name would move to a wrong number.
    static char const* const names[] = {"undefined",
                                        "ycbcrJfifToBgra",
                                        "ycbcr601ToBgra",
                                        "rgbToBgra",
                                        "rgbToRgba",
                                        "ycbcrJfifToRgb",
                                        "ycbcr601ToRgb",
                                        "ycbcrJfifToBgr",
                                        "ycbcr601ToBgr",
                                        "ycbcrJfifToRgba",
                                        "ycbcr601ToRgba",
                                        "ycbcrInterleavedToYcbcr",
                                        "ycbcrJfifToHsv",
                                        "hsvToYcbcrJfif",
                                        "ycbcrToPlanar420",
                                        "ycbcrToPlanar420AndInterleavedNv12",
                                        "ycbcrToInterleavedNv12",
                                        "ycbcrToInterleavedNv16",
                                        "ushortToFloat",
                                        "floatToUshort",
                                        "halfToFloat",
                                        "floatToHalf",
                                        "bgraToRgb",
                                        "rgbaToRgb",
                                        "rgbaToBgr",
                                        "bgraToBgr",
                                        "bgrToBgra",
                                        "rgbToYcbcrJfif",
                                        "bgrToYcbcrJfif",
                                        "rgbaToYcbcrJfif",
                                        "bgraToYcbcrJfif",
                                        "rgbToHsv",
                                        "bgrToHsv",
                                        "hsvToRgb",
                                        "hsvToBgr"};
    return printContiguous(os, value, "ConversionType", names);
}

std::ostream& operator<<(std::ostream& os, KernelType value) {
    // After undefined the names come in threes, square, 1xN and Nx1: 4, 5 and 6 are kernel5x5,
    // kernel1x5 and kernel5x1.
    static char const* const names[] = {"undefined",   "kernel3x3",   "kernel1x3",  "kernel3x1",  "kernel5x5",
                                        "kernel1x5",   "kernel5x1",   "kernel7x7",  "kernel1x7",  "kernel7x1",
                                        "kernel8x8",   "kernel1x8",   "kernel8x1",  "kernel9x9",  "kernel1x9",
                                        "kernel9x1",   "kernel11x11", "kernel1x11", "kernel11x1", "kernel15x15",
                                        "kernel1x15",  "kernel15x1"};
    return printContiguous(os, value, "KernelType", names);
}

namespace filterChain {

std::ostream& operator<<(std::ostream& os, DeviceType value) {
    static char const* const names[] = {"undefined", "cpu", "gpuOpengl", "gpuOpencl", "cpuOpencl", "gpuCuda"};
    return printFlag(os, value, "DeviceType", names);
}

// PixelType belongs to filterChain, so its operator stands there too, where argument-dependent
// lookup finds it from any namespace.
std::ostream& operator<<(std::ostream& os, PixelType value) {
    // Ordered by bit: u8c3 is names[4], so bit 3 and the value 8.
    static char const* const names[] = {"undefined", "u16c1", "u16c2", "u8c1",  "u8c3",  "u8c4",
                                        "f32c1",     "f32c2", "s16c1", "s32c1", "f16c1", "f32c4"};
    return printFlag(os, value, "PixelType", names);
}

std::ostream& operator<<(std::ostream& os, FilterType value) {
    static char const* const names[] = {"undefined", "source", "sink", "transform", "composite", "pipeline"};
    // Unlike its neighbours this enumeration counts up: 3 is transform, whereas printFlag would
    // see two bits and print Unknown.
    return printContiguous(os, value, "FilterType", names);
}

std::ostream& operator<<(std::ostream& os, DataType value) {
    // Bit 4 (the value 16) has no enumerator.
    static char const* const names[] = {"undefined",   "fff",         "ir",       "jpeg",       "visual", nullptr,
                                        "frameObject", "calibration", "colorLut", "parameters", "aiMetadata"};
    // The null entry keeps later names on their bits: frameObject is names[6], so bit 5 and the
    // value 32, while 16 prints as "Unknown DataType 16".
    return printFlag(os, value, "DataType", names);
}

// Sets need their own operators because printFlag names single bits only: cpu with gpuOpengl is 1
// + 2 = 3, which it would print as Unknown.
std::ostream& operator<<(std::ostream& os, EnumFlags<DeviceType> const& flags) { return formatRange(os, flags); }

std::ostream& operator<<(std::ostream& os, EnumFlags<PixelType> const& flags) { return formatRange(os, flags); }

std::ostream& operator<<(std::ostream& os, EnumFlags<DataType> const& flags) { return formatRange(os, flags); }

}  // namespace filterChain
}  // namespace quarn
