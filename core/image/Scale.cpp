/*
 * Draws a palette as a one-pixel-wide column and passes the temperature span on to the frame's
 * basic data. The column is first filled in ycbcr601, the form in which the palette's colours are
 * copied, and converted only when another colour space is asked for.
 */
#include "core/image/Scale.h"

#include <stdexcept>

#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/cpu/colour/CPUConversionFilter.h"
#include "core/formats/BasicData.h"
#include "core/formats/Frame.h"
#include "core/formats/Palettedata.h"
#include "core/image/detail/FrameParts.h"

namespace quarn::image {
filterChain::CPUBuffer getFixedFullRangeScaleImage(palettes::Palette const& palette, ColorSpaceType space) {
    int const count = static_cast<int>(palette.paletteColors.size());
    filterChain::CPUBuffer image(1, count, filterChain::PixelType::u8c3);
    image.colorSpace = ColorSpaceType::ycbcr601;
    for (int i = 0; i < count; ++i) {
        palettes::PaletteColor const color = palette.paletteColors[static_cast<std::size_t>(i)];
        // Colour i goes to row count - 1 - i: of 256 colours, colour 255 lands in row 0 and colour
        // 0 in row 255.
        std::uint8_t* pixel = image.getData(0, count - 1 - i);
        pixel[0] = color.colorY;
        pixel[1] = color.colorCb;
        pixel[2] = color.colorCr;
    }
    if (space == ColorSpaceType::ycbcr601) return image;
    auto const conversion = filterChain::ConversionFilter::toConversionType(ColorSpaceType::ycbcr601, space);
    // An empty result means that no conversion leads from ycbcr601 to the space, so the request is
    // refused before any filter runs.
    if (!conversion) throw std::invalid_argument("Unsupported color space");
    // Three-byte targets convert in place; the four-byte ones need a buffer of their own.
    if (filterChain::ConversionFilter::getPixelType(space) == image.pixelType) {
        filterChain::throwOnFailure(filterChain::CPUConversionFilter::convertInline(*conversion, image, nullptr));
        return image;
    }
    filterChain::CPUBuffer converted;
    filterChain::throwOnFailure(filterChain::CPUConversionFilter::convert(*conversion, image, converted));
    return converted;
}

void Scale::setScale(ThermalValue const& min, ThermalValue const& max) { detail::basicDataOf(*frame_).setScale(min, max); }

ThermalValue Scale::getScaleMin() const { return detail::basicDataOf(*frame_).getScaleMin(); }

ThermalValue Scale::getScaleMax() const { return detail::basicDataOf(*frame_).getScaleMax(); }

filterChain::CPUBuffer Scale::getFixedFullRangeScaleImage(ColorSpaceType space) const {
    // The const pointer selects a const getPalettedata(), as this method only reads the frame.
    formats::Palettedata const* data = static_cast<formats::Frame const*>(frame_)->getPalettedata();
    if (data == nullptr) throw std::logic_error("No palette data available");
    // The image:: prefix is needed: without it the name would find this one-argument member
    // instead of the free function.
    return image::getFixedFullRangeScaleImage(data->getPalette(), space);
}

}  // namespace quarn::image
