#include "core/filterchain/ColorLut.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorSpacePixelType.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn::filterChain {

ColorLut::~ColorLut() = default;

void ColorLut::getSpanColors(CPUBuffer& out, int count, std::uint16_t low, std::uint16_t high) const {
    ColorSpaceType const colorSpace = getColorSpace();
    PixelType const pixelType = pixelTypeOfColorSpace(colorSpace);
    auto const lut = getConstLut();
    // A colour is three bytes: a narrower pixel would be written past its row. A colour space
    // without pixels is left to the allocation below, which cannot make such a span.
    int const pixelBytes = Buffer::getBytesPerPixel(pixelType);
    if (pixelBytes > 0 && pixelBytes < static_cast<int>(sizeof(Color))) {
        throw std::invalid_argument(fmt::format("A color span needs pixels of at least 3 bytes, not {}",
                                                toOstreamString(pixelType)));
    }
    // Memory attached read-only is not written (it may be read-only pages, or pixels its owner
    // still relies on): the span gets memory of its own.
    if (out.isAttachmentConst()) out.cleanup();
    if (!out.create(1, count, pixelType, Buffer::Flag::noPadding)) {
        throw std::runtime_error("Could not allocate color span buffer");
    }
    // Without colours there is no entry to read for any signal.
    if (lut.empty()) throw std::invalid_argument("The color table is empty");
    out.colorSpace = colorSpace;
    // The shift is kept within 0..31 (a shift of 32 or more is undefined) and the index within
    // the table, so a table shorter than the signal range is never read past its end.
    int const shift = std::clamp(getLutShift(), 0, 31);
    float const step = (static_cast<float>(high) - static_cast<float>(low)) / static_cast<float>(count);
    std::uint8_t* const rows = out.getData();
    for (int i = 0; i < count; ++i) {
        float const value = static_cast<float>(high) - step * static_cast<float>(i);
        auto const signal = static_cast<std::int32_t>(value);  // |value| <= 2 × 65535: no overflow
        std::size_t const index = std::min<std::size_t>(static_cast<std::uint32_t>(std::max(signal, 0)) >> shift,
                                                        lut.size() - 1);
        std::memcpy(rows + static_cast<std::int64_t>(i) * out.stride, lut[index].data(), sizeof(Color));
    }
}

}  // namespace quarn::filterChain
