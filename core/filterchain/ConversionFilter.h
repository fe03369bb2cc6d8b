#pragma once

// The interface of the filters that convert a buffer from one colour space or pixel
// representation to another, chosen by one ConversionType, and the conversion map that the
// filters, the colorizers and the gain control share: which conversion joins two colour
// spaces, the colour spaces of a conversion, the pixel type of a colour space, and the check
// that a buffer is in the colour space a conversion expects.
//
// The class-level operations only read constant data and may run on any thread.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterResult.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/optional"

#include <map>
#include <utility>

namespace quarn {

// (source colour space, target colour space) -> the conversion between them.
using ConversionMap = std::map<std::pair<ColorSpaceType, ColorSpaceType>, ConversionType>;

// The 25 colour-space conversions, ordered by source and then target. No entry joins a
// colour space to itself, none has undefined or gray on either side, and ycbcr601 is only
// ever a source. Complete before the first call returns; never changed.
ConversionMap const& conversionTable();

}  // namespace quarn

namespace quarn::filterChain {

class Buffer;

class ConversionFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept devices and pixelTypes. One parameter: "conversionType"
    // (ConversionType, undefined), set through the virtual setConversionType. While the
    // filter is inactive, "input" passes on at "output".
    ConversionFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes);
    // The same, with the output pin accepting outputPixelTypes.
    ConversionFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> inputPixelTypes,
                     EnumFlags<PixelType> outputPixelTypes);
    ~ConversionFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    ConversionType getConversionType() const { return conversionType_; }
    // Stores a changed type and marks the filter dirty; no check of the value.
    virtual void setConversionType(ConversionType type);

    // The conversion from source to target; empty when the map has none.
    static quarn::optional<ConversionType> toConversionType(ColorSpaceType source, ColorSpaceType target);
    // The (source, target) pair of the conversion; (undefined, undefined) when the map has none.
    static std::pair<ColorSpaceType, ColorSpaceType> fromConversionType(ConversionType type);
    // The pixel type that holds the colour space; std::invalid_argument "Invalid
    // ColorSpaceType (<value>)" for a value outside the enumeration.
    static PixelType getPixelType(ColorSpaceType space);

    // Success unless the buffer's colour space is known and differs from the source colour
    // space of the conversion (a conversion outside the map accepts any buffer). A failure is
    // errc 2 without an origin: a buffer in another known colour space logs "Invalid input
    // buffer color space, expected <source> but got: <actual> (convertion type == <type>)",
    // and every failure is logged as a filter error.
    static FilterResult checkInputType(Buffer const& buffer, ConversionType type);
    // The same for the filter's own conversion type; a failure names this filter.
    FilterResult checkInputType(Buffer const& buffer) const;

private:
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    ConversionType conversionType_ = ConversionType::undefined;
};

}  // namespace quarn::filterChain
