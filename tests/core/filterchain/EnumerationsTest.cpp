/*
 * Fixes the exact text printed for the enumerations of the filter chain and for sets of their
 * flags. toOstreamString renders the values while a case table is being built, and the loops then
 * compare finished strings. Named values, values without a name and combined flags are tested
 * separately, because each follows its own format.
 */
#include "core/filterchain/Enumerations.h"

#include <gtest/gtest.h>

#include <string>

#include "quarn/tools/ToOstreamString.h"

namespace quarn::filterChain {
namespace {

// Stores the rendered text instead of the value, so that one table can mix values of different
// enumeration types.
struct NameCase {
    std::string printed;
    char const* expected;
};

TEST(EnumerationPrinters, KnownValuesPrintTypeAndEnumerator) {
    NameCase const cases[] = {
        {toOstreamString(DeviceType::undefined), "DeviceType::undefined"},
        {toOstreamString(DeviceType::gpuOpengl), "DeviceType::gpuOpengl"},
        {toOstreamString(DeviceType::gpuCuda), "DeviceType::gpuCuda"},
        {toOstreamString(PixelType::undefined), "PixelType::undefined"},
        {toOstreamString(PixelType::u16c1), "PixelType::u16c1"},
        {toOstreamString(PixelType::f32c4), "PixelType::f32c4"},
        {toOstreamString(FilterType::sink), "FilterType::sink"},
        {toOstreamString(FilterType::pipeline), "FilterType::pipeline"},
        {toOstreamString(DataType::frameObject), "DataType::frameObject"},
        {toOstreamString(DataType::aiMetadata), "DataType::aiMetadata"},
        {toOstreamString(ColorSpaceType::ycbcrJfif), "ColorSpaceType::ycbcrJfif"},
        {toOstreamString(ColorSpaceType::gray), "ColorSpaceType::gray"},
        {toOstreamString(ColorDistribution::signalLinear), "ColorDistribution::signalLinear"},
        {toOstreamString(ConversionType::ushortToFloat), "ConversionType::ushortToFloat"},
        {toOstreamString(ConversionType::hsvToBgr), "ConversionType::hsvToBgr"},
        {toOstreamString(KernelType::kernel11x1), "KernelType::kernel11x1"},
        {toOstreamString(KernelType::kernel15x1), "KernelType::kernel15x1"},
    };
    // printed is a std::string, so this compares characters and not pointers.
    for (auto const& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST(EnumerationPrinters, OtherValuesPrintUnknownWithTheValue) {
    // The expected numbers also fix the signedness: the top bit of DeviceType prints as 2147483648
    // and not as a negative number, while -1 in FilterType and KernelType keeps its sign.
    NameCase const cases[] = {
        {toOstreamString(static_cast<DeviceType>(3)), "Unknown DeviceType 3"},
        {toOstreamString(static_cast<DeviceType>(0x80000000u)), "Unknown DeviceType 2147483648"},
        {toOstreamString(static_cast<PixelType>(2048)), "Unknown PixelType 2048"},
        {toOstreamString(static_cast<DataType>(16)), "Unknown DataType 16"},
        {toOstreamString(static_cast<FilterType>(6)), "Unknown FilterType 6"},
        {toOstreamString(static_cast<FilterType>(-1)), "Unknown FilterType -1"},
        {toOstreamString(static_cast<ColorSpaceType>(9)), "Unknown ColorSpaceType 9"},
        {toOstreamString(static_cast<ColorDistribution>(3)), "Unknown ColorDistribution 3"},
        {toOstreamString(static_cast<ConversionType>(35)), "Unknown ConversionType 35"},
        {toOstreamString(static_cast<KernelType>(-1)), "Unknown KernelType -1"},
        {toOstreamString(static_cast<KernelType>(22)), "Unknown KernelType 22"},
    };
    for (auto const& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST(EnumerationPrinters, FlagSetsListTheirBitsFromTheLowest) {
    // The order follows the bit values and not the order of the arguments, so cpu precedes
    // gpuOpengl although it is passed second. The value 1 | 16 | 32 is 49: bit 16 has no name, yet
    // it is listed in its place and the listing goes on to 32. A set holding just the top bit is a
    // negative int, but that bit still prints as a positive number.
    NameCase const cases[] = {
        {toOstreamString(EnumFlags<DeviceType>(DeviceType::gpuOpengl, DeviceType::cpu)),
         "[DeviceType::cpu, DeviceType::gpuOpengl]"},
        {toOstreamString(EnumFlags<DeviceType>()), "[]"},
        {toOstreamString(EnumFlags<PixelType>(PixelType::f32c4, PixelType::u16c1, PixelType::u8c3)),
         "[PixelType::u16c1, PixelType::u8c3, PixelType::f32c4]"},
        {toOstreamString(EnumFlags<DataType>::fromValue(1 | 16 | 32)),
         "[DataType::fff, Unknown DataType 16, DataType::frameObject]"},
        {toOstreamString(EnumFlags<PixelType>::fromValue(static_cast<int>(0x80000000u))),
         "[Unknown PixelType 2147483648]"},
    };
    for (auto const& c : cases) EXPECT_EQ(c.printed, c.expected);
}

}  // namespace
}  // namespace quarn::filterChain
