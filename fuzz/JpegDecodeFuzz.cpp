// The CPU JPEG decode routine on arbitrary bytes: in every settings the filter accepts, a
// stream either decodes, is refused, or fails cleanly, without reading past its bytes.

#include <cstddef>
#include <cstdint>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/utility/JpegDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using quarn::filterChain::detail::JpegDecodeSettings;
    if (size < 1) return 0;
    // The first byte picks the settings; the rest is the stream.
    std::uint8_t const pick = data[0];
    JpegDecodeSettings settings;
    int const colorSpaces[] = {3, 2, 1, 0};
    settings.colorSpace = colorSpaces[pick & 3];
    settings.dctMethod = (pick >> 2) % 3;
    quarn::filterChain::CPUBuffer target;
    quarn::filterChain::detail::JpegImageShape shape;
    (void)quarn::filterChain::detail::readJpegShape(data + 1, size - 1, settings, shape);
    (void)quarn::filterChain::detail::decodeJpeg(data + 1, size - 1, settings, target);
    return 0;
}
