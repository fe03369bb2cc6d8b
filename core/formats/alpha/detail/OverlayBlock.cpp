/*
 * Turns a rendered colour image into 3-byte YCbCr pixels behind a geometry record. The pixel type
 * and colour space are checked before anything is allocated. Pixels already in YCbCr are
 * downloaded straight into the new block; the others are read from host memory, after a copy if
 * they are not there yet, and converted row by row.
 */
#include "core/formats/alpha/detail/OverlayBlock.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferSpan.h"
#include "core/imageprocessing/detail/ColourRows.h"

namespace quarn::formats::alpha::detail {

namespace {

using quarn::ColorSpaceType;
using filterChain::PixelType;

// The name of an enumerator without its type ("u8c3" of "PixelType::u8c3").
template <typename E>
std::string overlayEnumeratorName(E value) {
    std::ostringstream text;
    text << value;
    std::string name = text.str();
    // In "PixelType::u8c3" the last separator is at 9, so the name starts at 11; text without a
    // separator is returned whole.
    std::size_t const separator = name.rfind("::");
    return separator == std::string::npos ? name : name.substr(separator + 2);
}

template <typename E, std::size_t N>
std::string overlayEnumeratorList(E const (&values)[N]) {
    std::string list = "[";
    for (std::size_t i = 0; i < N; ++i) list += (i == 0 ? "" : ", ") + overlayEnumeratorName(values[i]);
    return list + "]";
}

}  // namespace

GeometricInfoPtr overlayBlock(filterChain::Buffer const& overlay) {
    // These lists only feed the error texts; the conditions below repeat the accepted values, so
    // both must change together.
    constexpr PixelType kPixelTypes[] = {PixelType::u8c3, PixelType::u8c4};
    constexpr ColorSpaceType kColorSpaces[] = {ColorSpaceType::bgr, ColorSpaceType::bgra, ColorSpaceType::ycbcrJfif};
    if (overlay.pixelType != PixelType::u8c3 && overlay.pixelType != PixelType::u8c4) {
        throw std::invalid_argument("Overlay format " + overlayEnumeratorName(overlay.pixelType) +
                                    " is unsupported, available types are " + overlayEnumeratorList(kPixelTypes));
    }
    if (overlay.colorSpace != ColorSpaceType::bgr && overlay.colorSpace != ColorSpaceType::bgra &&
        overlay.colorSpace != ColorSpaceType::ycbcrJfif) {
        throw std::invalid_argument("Overlay color space " + overlayEnumeratorName(overlay.colorSpace) +
                                    " is unsupported, available types are " + overlayEnumeratorList(kColorSpaces));
    }
    GeometricInfoPtr block = allocateGeometricInfo(overlay.width, overlay.height, 3, GEOMETRIC_INFO_T{});
    filterChain::CPUBufferSpan target = asBufferSpan(block);
    if (overlay.colorSpace == ColorSpaceType::ycbcrJfif) {
        if (!overlay.download(target)) throw std::logic_error("Unable to download overlay buffer");
        return block;
    }
    // The overlay's pixels in host memory: its own, or a CPU copy of a device buffer.
    filterChain::CPUBuffer copy;
    std::uint8_t const* source = overlay.deviceType == filterChain::DeviceType::cpu ? overlay.getData() : nullptr;
    int stride = overlay.stride;
    if (source == nullptr) {
        // The copy's rows may be spaced differently from the overlay's, so its stride must replace
        // the overlay's along with the pointer.
        copy.assign(overlay);
        source = copy.getData();
        stride = copy.stride;
    }
    if (source == nullptr) throw std::logic_error("Unable to download overlay buffer");
    using imageProcessing::detail::ColourRowKind;
    // The pixel type alone picks the converter: a u8c4 overlay marked bgr is still read as
    // four-byte pixels.
    imageProcessing::detail::ColourRow const toYCbCr = imageProcessing::detail::colourRow(
        overlay.pixelType == PixelType::u8c4 ? ColourRowKind::bgraToYCbCrE : ColourRowKind::bgrToYCbCrE);
    for (int y = 0; y < overlay.height; ++y) {
        // The offset is computed in std::size_t: row 40000 at a stride of 60000 starts at
        // 2400000000, beyond a 32-bit int.
        toYCbCr(source + static_cast<std::size_t>(y) * stride, target.getDataMutable(0, y), overlay.width);
    }
    return block;
}

}  // namespace quarn::formats::alpha::detail
