/*
 * Holds the table of colour-space conversions and the filter base that relies on it. The constant
 * rows become a map on first use; toConversionType looks it up by colour spaces,
 * fromConversionType searches it by conversion, and checkInputType uses that search to learn which
 * colour space a buffer must be in. The filter itself sets up its pins and stores the chosen
 * conversion; no pixels are converted here.
 */
#include "core/filterchain/ConversionFilter.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/ColorSpacePixelType.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn {

namespace {

// Enumerator values as plain integers, cast when the map is built. The row {2, 6, 1} means
// ycbcrJfif to bgra by ycbcrJfifToBgra.
struct ConversionRow {
    std::int32_t source;
    std::int32_t target;
    std::int32_t conversion;
};

// Constant data, ready before any code runs; the map is built from it on first use.
constexpr ConversionRow conversionRows[] = {
    {2, 6, 1},  {1, 6, 2},  {3, 6, 3},  {3, 4, 4},  {2, 3, 5},  {1, 3, 6},  {2, 5, 7},
    {1, 5, 8},  {2, 4, 9},  {1, 4, 10}, {2, 7, 12}, {7, 2, 13}, {6, 3, 22}, {4, 3, 23},
    {4, 5, 24}, {6, 5, 25}, {5, 6, 26}, {3, 2, 27}, {5, 2, 28}, {4, 2, 29}, {6, 2, 30},
    {3, 7, 31}, {5, 7, 32}, {7, 3, 33}, {7, 5, 34},
};

ConversionMap buildConversionMap() {
    ConversionMap map;
    for (auto const& row : conversionRows) {
        // emplace keeps the first entry of a key, so a second row with the same source and target
        // would be dropped silently.
        map.emplace(std::pair{static_cast<ColorSpaceType>(row.source), static_cast<ColorSpaceType>(row.target)},
                    static_cast<ConversionType>(row.conversion));
    }
    return map;
}

}  // namespace

ConversionMap const& conversionTable() {
    // A static local is initialised once, even when several threads make the first call together.
    static ConversionMap const map = buildConversionMap();
    return map;
}

}  // namespace quarn

namespace quarn::filterChain {

char const* ConversionFilter::getInterfaceName() { return "ConversionFilter"; }

ConversionFilter::ConversionFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes)
    : ConversionFilter(devices, pixelTypes, pixelTypes) {}

ConversionFilter::ConversionFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> inputPixelTypes,
                                   EnumFlags<PixelType> outputPixelTypes)
    : input_(addInputPin("input", this, devices, inputPixelTypes, {})),
      output_(addOutputPin("output", this, devices, outputPixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    getParameterRegistry().registerParameter("conversionType", this, &ConversionFilter::getConversionType,
                                             &ConversionFilter::setConversionType);
}

ConversionFilter::~ConversionFilter() = default;

char const* ConversionFilter::getDescription() const {
    return "A filter that will convert the input buffer to different color spaces";
}

void ConversionFilter::setConversionType(ConversionType type) { updateParameter(conversionType_, type); }

quarn::optional<ConversionType> ConversionFilter::toConversionType(ColorSpaceType source, ColorSpaceType target) {
    auto const& map = conversionTable();
    auto const found = map.find({source, target});
    if (found == map.end()) return {};
    return found->second;
}

std::pair<ColorSpaceType, ColorSpaceType> ConversionFilter::fromConversionType(ConversionType type) {
    // The map is keyed by colour spaces, so this direction is a linear search. Each conversion
    // stands in one row only, so the first match is the only one.
    for (auto const& [key, conversion] : conversionTable()) {
        if (conversion == type) return key;
    }
    return {ColorSpaceType::undefined, ColorSpaceType::undefined};
}

PixelType ConversionFilter::getPixelType(ColorSpaceType space) { return pixelTypeOfColorSpace(space); }

FilterResult ConversionFilter::checkInputType(Buffer const& buffer, ConversionType type) {
    ColorSpaceType const expected = fromConversionType(type).first;
    ColorSpaceType const actual = buffer.colorSpace;
    // For bgraToRgb the expected space is bgra. ushortToFloat has no row, so expected is undefined
    // and any buffer passes.
    if (expected == ColorSpaceType::undefined || actual == expected) return {};
    // A buffer whose own colour space is undefined fails too when the conversion expects one, but
    // without this line; only the filter error below is logged.
    if (actual != ColorSpaceType::undefined) {
        detail::logErrorLine(
            fmt::format("Invalid input buffer color space, expected {} but got: {} (convertion type == {})",
                        toOstreamString(expected), toOstreamString(actual), toOstreamString(type)));
    }
    // A static check has no filter to name, so the origin stays null.
    FilterResult const failure{make_error_code(errc::invalidInput), nullptr};
    logFilterError(failure);
    return failure;
}

FilterResult ConversionFilter::checkInputType(Buffer const& buffer) const {
    FilterResult result = checkInputType(buffer, conversionType_);
    // The failure has already been logged without an origin, so the filter set here reaches only
    // the caller. The cast is needed because this method is const and the result holds a non-const
    // pointer.
    if (!isSuccess(result)) result.filter = const_cast<ConversionFilter*>(this);
    return result;
}

}  // namespace quarn::filterChain
